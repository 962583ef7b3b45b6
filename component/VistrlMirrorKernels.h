// The row kernels of Mirror: the plain ones, and vector ones that move the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Vistrl::detail {

// Rows A and B, of Bytes bytes each, trade places.
void SwapRowsPlain(std::uint8_t* A, std::uint8_t* B, std::size_t Bytes);
void SwapRowsSse2(std::uint8_t* A, std::uint8_t* B, std::size_t Bytes);
void SwapRowsAvx2(std::uint8_t* A, std::uint8_t* B, std::size_t Bytes);

// Pixel c of row A trades places with pixel Width - 1 - c of row B, for every c from 0 to
// Width - 1; A and B are two different rows of Width pixels.
void SwapRowsReversedPlain(std::uint8_t* A, std::uint8_t* B, std::int32_t Width);
void SwapRowsReversedSse2(std::uint8_t* A, std::uint8_t* B, std::int32_t Width);
void SwapRowsReversedAvx2(std::uint8_t* A, std::uint8_t* B, std::int32_t Width);

// Reverses the order of the Width pixels of one row; a middle pixel stays.
void ReversePixelsPlain(std::uint8_t* Row, std::int32_t Width);
void ReversePixelsSse2(std::uint8_t* Row, std::int32_t Width);
void ReversePixelsAvx2(std::uint8_t* Row, std::int32_t Width);

// The vector kernels touch the bytes of the rows' pixels only, never the bytes around them.
// The Avx2 ones may only be called where CpuHasAvx2().
struct TMirrorRowFunctions {
  void (*SwapRows)(std::uint8_t*, std::uint8_t*, std::size_t);
  void (*SwapRowsReversed)(std::uint8_t*, std::uint8_t*, std::int32_t);
  void (*ReversePixels)(std::uint8_t*, std::int32_t);
};
// The best for this processor.
TMirrorRowFunctions MirrorRowFunctions() noexcept;

}  // namespace Vistrl::detail
