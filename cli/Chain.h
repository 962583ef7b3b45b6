// The tool's side of the table of operations: the chain's steps read from the command line,
// their second pictures read from files.
#pragma once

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

}  // namespace cli
