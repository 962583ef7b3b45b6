// The row filters of PNG files and the channel orders around them, for PngStream.cpp. They
// live in a file of their own, compiled for speed, as a photograph's filtering costs as much as
// a fast deflate of it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::png_filters {

// Out[i] = Row[i] minus Paeth's predictor of it from the byte to its left (Bpp bytes back),
// the one above and the one above to the left; Up is the row above, nullptr for the first row
// (a row of zeros).
void PaethFilter(const std::uint8_t* Row, const std::uint8_t* Up, std::size_t Bytes,
                 std::size_t Bpp, std::uint8_t* Out);

// Out[i] = Row[i] minus the byte to its left (filter 1, Sub).
void SubFilter(const std::uint8_t* Row, std::size_t Bytes, std::size_t Bpp, std::uint8_t* Out);

// Out[i] = Row[i] minus the byte above (filter 2, Up).
void UpFilter(const std::uint8_t* Row, const std::uint8_t* Up, std::size_t Bytes,
              std::uint8_t* Out);

// How well a filtered row should deflate, the smaller the better: the sum of its bytes'
// distances from zero taken as signed, libpng's measure for choosing a row's filter.
std::uint64_t FilterCost(const std::uint8_t* Filtered, std::size_t Bytes);

// Writes to Out the row of Bpp bytes a pixel (3 or 4) under whichever of Sub, Up and Paeth
// FilterCost prefers (the first of them on a tie) and returns its type; Up is the row above,
// nullptr for the first row, where the choice is between no filter and Sub. The measures are taken
// in one pass and only the winner is written.
std::uint8_t FilterBest(const std::uint8_t* Row, const std::uint8_t* Up, std::size_t Bytes,
                        std::size_t Bpp, std::uint8_t* Out);
// FilterBest on the narrowest vectors of the build alone (SSE2 on x86-64), where FilterBest
// takes AVX2 on processors that have it: the tests hold both to the rule.
std::uint8_t FilterBestNarrow(const std::uint8_t* Row, const std::uint8_t* Up, std::size_t Bytes,
                              std::size_t Bpp, std::uint8_t* Out);

// Undoes filter Type (0 to 4) in place, Up being the row above as it was stored (zeros for the
// first row); false for a type that does not exist.
bool Unfilter(std::uint8_t Type, std::uint8_t* Row, const std::uint8_t* Up, std::size_t Bytes,
              std::size_t Bpp);

// Unfilter(4, ...) on Count rows one after another, Stride bytes apart from Row on, Up the row
// above the first: the rows are undone side by side, which hides the wait of each pixel for
// the one to its left.
void UnPaethRows(std::uint8_t* Row, std::size_t Stride, std::size_t Count, const std::uint8_t* Up,
                 std::size_t Bytes, std::size_t Bpp);
// UnPaethRows on the narrowest vectors of the build alone, where UnPaethRows takes AVX2 on
// processors that have it: the tests hold both to the rule.
void UnPaethRowsNarrow(std::uint8_t* Row, std::size_t Stride, std::size_t Count,
                       const std::uint8_t* Up, std::size_t Bytes, std::size_t Bpp);

// Three bytes a pixel, the first and the third exchanged.
void SwapRedBlue(const std::uint8_t* From, std::size_t Pixels, std::uint8_t* To);

// Blue, green, red and alpha to RGBA: Alpha is the row's alpha (Pixels bytes) where From has
// three bytes a pixel, nullptr where it has four, the fourth the alpha.
void BgraToRgba(const std::uint8_t* From, const std::uint8_t* Alpha, std::size_t Pixels,
                std::uint8_t* To);

// RGBA to blue, green, red: alpha dropped.
void RgbaToBgr(const std::uint8_t* From, std::size_t Pixels, std::uint8_t* To);

}  // namespace platform::png_filters
