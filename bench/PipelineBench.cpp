// The pipeline from one picture file to another, as the tool's batch form and the Python
// module's run it on each file (on the calling thread): band by band against the held form
// (the whole picture read, the chain, the whole picture written) on the same file in the same
// run, PNG into PNG (RGB, and RGBA) and JPEG into JPEG, the input carrying metadata (an ICC
// profile and text) that goes through. The peak memory column shows what the bands spare; the
// files live in the system's temporary folder, and the rows count CPU time, as the file rows do.
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "pipeline/Pipeline.h"
#include "platform/Graphics.h"

namespace {

namespace fs = std::filesystem;

fs::path BenchFile(const std::string& Name) {
  return fs::temp_directory_path() / ("vistrel-bench-pipeline-" + Name);
}

// A PNG chunk: length, type, data, CRC.
std::vector<std::uint8_t> Chunk(const char (&Type)[5], const std::string& Data) {
  std::string B;
  const auto Put32 = [&](std::uint32_t V) {
    for (int K = 3; K >= 0; --K)
      B += static_cast<char>(V >> (8 * K));
  };
  Put32(static_cast<std::uint32_t>(Data.size()));
  B += std::string(Type, 4) + Data;
  std::uint32_t Crc = 0xFFFFFFFFu;
  for (std::size_t I = 4; I < B.size(); ++I) {
    Crc ^= static_cast<std::uint8_t>(B[I]);
    for (int K = 0; K < 8; ++K)
      Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
  }
  Put32(~Crc);
  return std::vector<std::uint8_t>(B.begin(), B.end());
}

// The input of a format, with text that every write carries (a JPEG's comment, a PNG's tEXt);
// with Alpha (a PNG) translucent in bands, as a cut-out is, which the run carries in RGBA.
fs::path Input(const std::string& Format, bench::TSize Size, bool Alpha) {
  const fs::path Path =
      BenchFile("in-" + std::to_string(Size.Width) + (Alpha ? "-alpha." : ".") + Format);
  platform::TBitmap B;
  bench::FillRandom(B, Size);
  // Smooth enough to compress as a photograph does, not as noise.
  for (std::int32_t Y = 0; Y < Size.Height; ++Y)
    for (std::int32_t X = 0; X < 3 * Size.Width; ++X)
      B.ScanLine(Y)[X] = static_cast<std::uint8_t>(X / 7 + Y / 5 + (B.ScanLine(Y)[X] & 15));
  if (Alpha) {
    B.SetHasAlpha(true);
    for (std::int32_t Y = 0; Y < Size.Height; ++Y)
      for (std::int32_t X = 0; X < Size.Width; ++X)
        B.AlphaLine(Y)[X] = static_cast<std::uint8_t>((X / 64 + Y / 64) % 3 == 0 ? 0 : X + Y);
  }
  platform::TPictureMetadata M;
  if (Format == "png") {
    M.Format = platform::TPictureFormat::Png;
    M.Blocks.push_back(Chunk("tEXt", std::string("Title") + '\0' + "A benchmark"));
  } else {
    M.Format = platform::TPictureFormat::Jpeg;
    const std::string Comment = "A benchmark";
    const std::string Segment =
        std::string("\xFF\xFE\0", 3) + static_cast<char>(Comment.size() + 2) + Comment;
    M.Blocks.emplace_back(Segment.begin(), Segment.end());
  }
  B.SetMetadata(M);
  B.SaveToFile(Path);
  return Path;
}

void RunFile(benchmark::State& State, const std::string& Format, bench::TSize Size, bool Bands,
             bool Alpha) {
  Pipeline::TSource Source;
  Source.File = Input(Format, Size, Alpha);
  Pipeline::TTarget Target;
  Target.File = BenchFile("out." + Format);
  const std::vector<Pipeline::TStep> Chain = Vistrl::Ops::ParseChain(
      {"erode", "1", "add", "9"}, {"the benchmark", "a picture file", "file"});
  Pipeline::TOptions Options;
  Options.Threads = 0;
  Options.Bands = Bands;
  std::string Failed;
  bench::ResetPeakResident();
  for (auto _ : State) {
    const Pipeline::TOutcome Outcome = Pipeline::Run(Source, Target, Chain, Options, Failed);
    if (Outcome.Banded != Bands) State.SkipWithError("the run took the other form");
  }
  fs::remove(Target.File);
  fs::remove(Source.File);
}

const bool Registered = [] {
  for (const std::string Format : {"png", "rgba png", "jpg"})
    for (const bench::TSize Size : {bench::Large, bench::Small})
      for (const bool Bands : {true, false}) {
        const bool Alpha = Format == "rgba png";
        bench::AddRow(
            {std::string("pipeline ") + (Bands ? "bands " : "held ") + Format + " erode 1 add 9",
             bench::TMode::Other,
             Size,
             {}},
            [=](benchmark::State& State) {
              RunFile(State, Alpha ? "png" : Format, Size, Bands, Alpha);
            });
      }
  return true;
}();

}  // namespace
