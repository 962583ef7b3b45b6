// The single-file form on a large picture: reading, the chain and writing overlap band by
// band, so that the picture is never held whole and the cores share the work.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "cli/Chain.h"

namespace cli {

struct TStreamOptions {
  int Threads = 1;                // bands worked on at once, and the PNG writer's threads
  std::int32_t JpegQuality = 90;  // of a JPEG output
  std::int32_t BandRows = 0;      // rows of a band; 0: about a megabyte of pixels
};

// Runs Chain on Input and writes Output band by band, with the bytes the held form (one
// read, the chain on the whole picture, one write) gives, when the chain and the files allow
// it: every step reaches a bounded number of rows (no vertical mirror), Input is a JPEG or an
// 8-bit RGB(A) PNG that is not interlaced, Output is named .png, .jpg or .jpeg, and every
// second picture is as large as Input (the held form refuses one that is not). A second
// picture the chain holds already (cli::LoadPictures) is used as it is; one only named is
// read in step with Input where its form allows, whole otherwise. Returns false, having
// written nothing, when they do not; raises what the held form would raise otherwise, Failed
// then naming the file.
bool RunStreamed(const std::filesystem::path& Input, const std::filesystem::path& Output,
                 const std::vector<TStep>& Chain, const TStreamOptions& Options,
                 std::filesystem::path& Failed);

}  // namespace cli
