// A chain of the table's operations carried from one picture file to another, for every front
// (the tool, the Python module, the benchmarks): the picture read, the chain run, the result
// written, band by band where the chain and the files allow it, so that a large picture is
// never held whole and the cores share the work, and held whole otherwise; the same bytes
// either way, metadata and all. Progress is told as the bands are written, and a run can be
// stopped from another thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "component/VistrlOperations.h"
#include "platform/pictures/PictureMetadata.h"

namespace Pipeline {

using Vistrl::Ops::TStep;

// The picture of a file, whatever its name says: the format is the one its first bytes name
// (TBitmap::LoadFromFile), and what it says besides its pixels comes with it.
std::shared_ptr<platform::TBitmap> LoadPicture(const std::filesystem::path& File);

// Reads the second picture of every step that names one and has none yet (LoadPicture), once
// per file. What the read raises passes through; Failed then holds the word naming the file.
void LoadPictures(std::vector<TStep>& Chain, std::string& Failed);

// A run stopped by its caller (TOptions::Cancel): nothing was written.
class ECancelled : public platform::Exception {
 public:
  ECancelled() : platform::Exception("Cancelled") {}
};

// Rows of the picture written so far, of Rows in all.
using TProgress = std::function<void(std::int32_t Done, std::int32_t Rows)>;
// How the chain runs on V: on a band, its buffer held (Vistrl::Ops::Run if none); in the held
// form, on its whole bitmap, its buffer not held (Vistrl::Ops::RunWhole, which carries alpha
// where the pictures have it, if none); on a band of a picture with alpha as in the held form,
// its buffer not held, the band's bitmap with alpha.
using TApply = std::function<void(Vistrl::TVistrel& V, const std::vector<TStep>& Chain)>;

struct TOptions {
  // Bands worked on at once, each on a thread of the run's own besides the writer's, and the
  // PNG writer's threads; 0: read, chain and write band after band on the calling thread, for
  // a caller that already keeps every core busy with other files (and the worker threads of
  // the operations as they are set).
  int Threads = 1;
  std::int32_t JpegQuality = 90;  // of a JPEG output
  std::int32_t BandRows = 0;      // rows of a band; 0: about a megabyte of pixels
  bool Strip = false;             // write no metadata
  // Whether a symbolic link or a file with other hard links at the output is written through
  // (TBitmap::SaveToFile's FollowLinks).
  bool FollowLinks = true;
  bool Bands = true;  // false: always the held form
  // With Flatten the result is composited over Background and written without alpha;
  // otherwise a result with alpha keeps it, and a JPEG output, which has none, is composited
  // over Background all the same (TOutcome::Composited).
  bool Flatten = false;
  std::uint32_t Background = 0xFFFFFF;  // 0xRRGGBB: white
  TApply Apply;
  // Called after each band is written, on the thread that writes (one at a time), and once at
  // the end of the held form. What it raises stops the run.
  TProgress Progress;
  // Read before each band: once set, the run stops with ECancelled, writing nothing.
  const std::atomic<bool>* Cancel = nullptr;
};

// Runs Chain on Input and writes Output band by band, with the bytes the held form (one read,
// the chain on the whole picture, one write of Metadata with it) gives, when the chain and the
// files allow it: every step reaches a bounded number of rows (no vertical mirror), Input
// opens with a row reader (platform/pictures/PictureRows.h: a JPEG, or an 8-bit RGB(A) PNG
// that is not interlaced), Output is named .png, .jpg or .jpeg, and every second picture is
// as large as Input (the held form refuses one that is not). An RGBA PNG goes into a .png
// alone, without Flatten, and is written as RGBA however opaque, as the held form
// writes a picture read with alpha; a second picture with alpha goes with such an input
// alone. Metadata is written into Output
// as it stands: the blocks of Output's format (platform::MetadataFor's). A second picture the
// chain holds already (LoadPictures) is used as it is; one only named is read in step with
// Input where its form allows, whole otherwise. Returns false, having written nothing, when
// they do not; raises what the held form would raise otherwise, Failed then naming the file.
bool RunBanded(const std::filesystem::path& Input, const std::filesystem::path& Output,
               const std::vector<TStep>& Chain, const TOptions& Options,
               std::filesystem::path& Failed, const platform::TPictureMetadata& Metadata = {});

// Where a run reads its picture: a file, or a stream read whole from its position.
struct TSource {
  std::filesystem::path File;
  std::istream* Stream = nullptr;
  std::string Shown;  // what failures call it; the file's name if empty
};

// Where a run writes its result, in Format: a file (saved as TBitmap::SaveToFile saves it),
// or a stream. A file's format, if none is given, is the one its extension names, as
// TBitmap::SaveToFile chooses it.
struct TTarget {
  std::filesystem::path File;
  std::ostream* Stream = nullptr;
  std::optional<platform::TPictureFormat> Format;
  std::string Shown;
};

struct TOutcome {
  bool Banded = false;  // whether the run went band by band
  // What of Input's metadata Output does not carry (TPictureMetadata::Dropped); none with
  // Strip.
  std::vector<std::string> Dropped;
  // Whether a result with transparency went into a JPEG output composited over
  // TOptions::Background without Flatten asking for it.
  bool Composited = false;
};

// The chain from Source to Target: band by band (RunBanded) when both are files and it
// allows, otherwise one read, the chain on one held picture, one write. Second pictures not
// held yet are read first (LoadPictures). The metadata that Target's format has a place for
// goes through unless Options.Strip says not. Raises what fails, Failed then naming the file
// (a Shown name, or a second picture's word).
TOutcome Run(const TSource& Source, const TTarget& Target, std::vector<TStep> Chain,
             const TOptions& Options, std::string& Failed);

}  // namespace Pipeline
