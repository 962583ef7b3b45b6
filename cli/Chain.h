// The tool's side of the table of operations: the chain's steps read from the command line,
// their second pictures read from files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "component/VistrlOperations.h"

namespace cli {

using Vistrl::Ops::EChainError;
using Vistrl::Ops::TStep;

// The tool's words in the table's refusals.
inline constexpr Vistrl::Ops::TFront Front{"vistrel --help", "a picture file", "file"};

// Reads a chain typed on the command line.
inline std::vector<TStep> ParseChain(const std::vector<std::string>& Words) {
  return Vistrl::Ops::ParseChain(Words, Front);
}

// Reads the second picture of every blend step, once per file. Raises what
// TBitmap::LoadFromFile raises; Failed is then the file.
void LoadPictures(std::vector<TStep>& Chain, std::filesystem::path& Failed);

// Runs the chain on the component, whose buffer the caller holds. A blend whose second
// picture has another size is refused with the component's message and both sizes.
void Apply(Vistrl::TVistrel& V, const std::vector<TStep>& Chain);

// What a held run does with alpha: with Flatten (--flatten, --background) the result is
// composited over Background and written without alpha; otherwise a picture with alpha keeps
// it, and a JPEG file, which has none, gets it composited over Background all the same.
struct TAlphaOptions {
  bool Flatten = false;
  std::uint32_t Background = 0xFFFFFF;  // 0xRRGGBB: white
};

// Runs the chain on V's bitmap held whole. Where neither it nor a blend's second picture has
// alpha, through the component (Apply). Otherwise on four channels (Vistrl::Rows), alpha
// carried by every step as the four-channel kernels carry it, a blend compositing with each
// pixel's alpha, a picture without alpha taken as opaque; the bitmap then has alpha. Then,
// with Options.Flatten, the result is composited over Options.Background and loses its alpha,
// and Options.Background is what a JPEG file is composited over. Refusals as Apply's.
void ApplyHeld(Vistrl::TVistrel& V, const std::vector<TStep>& Chain, const TAlphaOptions& Options);

// "#RRGGBB" of a colour 0xRRGGBB.
std::string ColourText(std::uint32_t Colour);
// Reads a colour given as "#RRGGBB", "RRGGBB" or one of a few names (white, black, grey or
// gray, red, green, blue); raises EChainError for Option otherwise.
std::uint32_t ReadColour(const std::string& Option, const std::string& Text);

// The line said once where a picture with transparency is written as a JPEG file and
// composited over Background ("" where it has none to lose): "vistrel: Output: JPEG has no
// transparency: composited over #FFFFFF", with its line feed.
std::string JpegCompositeNote(const platform::TBitmap& Picture, const std::string& Output,
                              platform::TPictureFormat Written);

}  // namespace cli
