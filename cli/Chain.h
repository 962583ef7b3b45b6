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

// Runs the chain on the component: on its held buffer where the caller holds it, otherwise on
// its whole bitmap with alpha carried (Vistrl::Ops::RunWhole). A blend whose second picture
// has another size is refused with the component's message and both sizes.
void Apply(Vistrl::TVistrel& V, const std::vector<TStep>& Chain);

// What a run does with alpha (Pipeline::TOptions::Flatten and Background): with Flatten
// (--flatten, --background) the result is composited over Background and written without
// alpha; otherwise a picture with alpha keeps it, and a JPEG file, which has none, gets it
// composited over Background all the same.
struct TAlphaOptions {
  bool Flatten = false;
  std::uint32_t Background = 0xFFFFFF;  // 0xRRGGBB: white
};

// "#RRGGBB" of a colour 0xRRGGBB.
std::string ColourText(std::uint32_t Colour);
// Reads a colour given as "#RRGGBB", "RRGGBB" or one of a few names (white, black, grey or
// gray, red, green, blue); raises EChainError for Option otherwise.
std::uint32_t ReadColour(const std::string& Option, const std::string& Text);

// The line said once where a picture with transparency is written as a JPEG file and
// composited over Background: "vistrel: Output: JPEG has no transparency: composited over
// #FFFFFF", with its line feed.
std::string JpegCompositeNote(const std::string& Output, std::uint32_t Background);

}  // namespace cli
