// The batch form: one chain over many pictures, each written as DIR/NAME, in parallel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "cli/Chain.h"

namespace cli {

struct TBatchOptions {
  std::filesystem::path OutDir;
  int Jobs = 0;  // 0: every core
  bool Overwrite = false;
  std::int32_t JpegQuality = 90;
  bool Strip = false;  // write no metadata
  // The format of every output, whose name then takes its extension; none: each input's.
  std::optional<platform::TPictureFormat> Format;
  TAlphaOptions Alpha;
};

// Every core the process may run on.
int CoreCount();

// Runs Chain on every input and writes the result as OutDir / its file name, the format
// chosen by that name (or Options.Format). A file that fails is reported in one line and the others
// go on; the result is the number of files that failed (or could not be started). Progress goes to
// standard error, and at the end one line "N written, M failed in T".
std::size_t RunBatch(const std::vector<std::filesystem::path>& Inputs,
                     const std::vector<TStep>& Chain, const TBatchOptions& Options);

}  // namespace cli
