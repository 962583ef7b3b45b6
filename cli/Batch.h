// The batch form: one chain over many pictures, each written as DIR/NAME, in parallel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "cli/Chain.h"

namespace cli {

struct TBatchOptions {
  std::filesystem::path OutDir;
  int Jobs = 0;  // 0: every core
  bool Overwrite = false;
  std::int32_t JpegQuality = 90;
};

// Every core the process may run on.
int CoreCount();

// Runs Chain on every input and writes the result as OutDir / its file name, the format
// chosen by that name. A file that fails is reported in one line and the others go on; the
// result is the number of files that failed (or could not be started).
std::size_t RunBatch(const std::vector<std::filesystem::path>& Inputs,
                     const std::vector<TStep>& Chain, const TBatchOptions& Options);

}  // namespace cli
