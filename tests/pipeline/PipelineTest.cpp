// The pipeline as the fronts call it: metadata carried band by band with the held form's
// bytes, progress, cancellation, and runs side by side on the threads of a batch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "component/Vistrl.h"
#include "pipeline/Pipeline.h"
#include "platform/Graphics.h"
#include "support/Folder.h"
#include "support/MetadataBlocks.h"
#include "support/Pictures.h"

namespace {

namespace fs = std::filesystem;
using testing_support::PngChunk;
using testing_support::TBlock;
using testing_support::Text;

TBlock ReadAll(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return TBlock(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& Path, const TBlock& Bytes) {
  std::ofstream Out(Path, std::ios::binary);
  Out.write(reinterpret_cast<const char*>(Bytes.data()),
            static_cast<std::streamsize>(Bytes.size()));
}

std::vector<std::string> ChunkTypes(const TBlock& File) {
  std::vector<std::string> Types;
  for (const TBlock& C : testing_support::PngChunks(File))
    Types.push_back(testing_support::ChunkType(C));
  return Types;
}

std::vector<Pipeline::TStep> Chain(const std::string& Text) {
  return Vistrl::Ops::ParseChain(Vistrl::Ops::SplitChainText(Text),
                                 {"the test", "a picture file", "file"});
}

class Pipelines : public testing_support::TFolderTest {
 protected:
  void SetUp() override {
    TFolderTest::SetUp();
    platform::TBitmap B;
    B.SetSize(W, H);
    testing_support::FillPattern(B, 3);
    B.SaveToFile(Dir / "plain.png");
    B.SaveToFile(Dir / "plain.jpg");
    // A PNG with gamma, EXIF and text before its rows, a second gamma chunk (dropped, and said
    // so), and text after the rows, where a reader of the rows meets it only at the end. (The
    // JPEG's profile becomes a PNG's iCCP chunk on the way.)
    const TBlock Exif = testing_support::ExifSegment(6);
    const TBlock Tiff(Exif.begin() + 10, Exif.end());  // past the marker, length and "Exif\0\0"
    const TBlock Png = ReadAll(Dir / "plain.png");
    TBlock WithBlocks = testing_support::Inserted(
        Png, testing_support::PngInsertAt,
        {PngChunk("gAMA", {0, 0, 0xB1, 0x8F}), PngChunk("gAMA", {0, 0, 0xB1, 0x8F}),
         PngChunk("eXIf", Tiff),
         PngChunk("tEXt", Text(std::string("Title") + '\0' + "Before the rows"))});
    WithBlocks = testing_support::Inserted(
        WithBlocks, WithBlocks.size() - 12,
        {PngChunk("tEXt", Text(std::string("Comment") + '\0' + "After the rows"))});
    WriteAll(Dir / "meta.png", WithBlocks);
    const TBlock Jpeg = ReadAll(Dir / "plain.jpg");
    WriteAll(Dir / "meta.jpg",
             testing_support::Inserted(
                 Jpeg, testing_support::JpegInsertAt(Jpeg),
                 {Exif, testing_support::IccSegment(1, 1, testing_support::IccProfile(300)),
                  testing_support::JpegSegment(0xFE, Text("a comment"))}));
  }

  Pipeline::TOutcome Run(const std::string& In, const std::string& Out, const std::string& Steps,
                         const Pipeline::TOptions& Options) {
    Pipeline::TSource Source;
    Source.File = Dir / In;
    Pipeline::TTarget Target;
    Target.File = Dir / Out;
    std::string Failed;
    return Pipeline::Run(Source, Target, Chain(Steps), Options, Failed);
  }

  static constexpr std::int32_t W = 29, H = 41;
};

// The bands carry what the file says besides its pixels as the held form does, text after a
// PNG's rows among it (the held form's save puts every block before the rows): the same
// bytes, the same notes on what was not carried, and the same bytes as a bitmap read and
// saved with the metadata as it was read.
TEST_F(Pipelines, MetadataGoesThroughTheBandsAsThroughTheHeldForm) {
  for (const char* In : {"meta.png", "meta.jpg"})
    for (const char* Out : {"out.png", "out.jpg"})
      for (const bool Strip : {false, true})
        for (const int Threads : {0, 2}) {
          SCOPED_TRACE(std::string(In) + " to " + Out + (Strip ? ", stripped" : "") + ", " +
                       std::to_string(Threads) + " threads");
          Pipeline::TOptions Options;
          Options.Strip = Strip;
          Options.Threads = Threads;
          Options.BandRows = 6;
          Options.Bands = false;
          const Pipeline::TOutcome Held = Run(In, "held-" + std::string(Out), "erode 1", Options);
          EXPECT_FALSE(Held.Banded);
          Options.Bands = true;
          const Pipeline::TOutcome Banded = Run(In, Out, "erode 1", Options);
          EXPECT_TRUE(Banded.Banded);
          const TBlock Written = ReadAll(Dir / Out);
          EXPECT_EQ(Written, ReadAll(Dir / ("held-" + std::string(Out))));
          EXPECT_EQ(Banded.Dropped, Held.Dropped);
          if (!Strip) {
            // As a program of its own would read and save the picture.
            Vistrl::TVistrel V(nullptr);
            V.Bitmap()->LoadFromFile(Dir / In);
            V.SetPixelAccess(true);
            V.Erode(1);
            V.SetPixelAccess(false);
            V.Bitmap()->SaveToFile(Dir / ("own-" + std::string(Out)));
            EXPECT_EQ(Written, ReadAll(Dir / ("own-" + std::string(Out))));
          }
          if (std::string(In) == "meta.png" && std::string(Out) == "out.png") {
            const std::vector<std::string> Types = ChunkTypes(Written);
            const auto Texts = std::count(Types.begin(), Types.end(), "tEXt");
            EXPECT_EQ(Texts, Strip ? 0 : 2);
            EXPECT_EQ(std::count(Types.begin(), Types.end(), "eXIf"), Strip ? 0 : 1);
            // The second gamma chunk is named, unless nothing is written.
            EXPECT_EQ(Banded.Dropped.empty(), Strip);
          }
        }
}

// Progress comes band by band, rows only ever more, and ends with every row; the held form
// tells it once, at the end.
TEST_F(Pipelines, ProgressCountsTheRowsWritten) {
  for (const bool Bands : {true, false})
    for (const int Threads : {0, 3}) {
      SCOPED_TRACE(std::string(Bands ? "bands" : "held") + ", " + std::to_string(Threads) +
                   " threads");
      std::vector<std::int32_t> Seen;
      Pipeline::TOptions Options;
      Options.Bands = Bands;
      Options.Threads = Threads;
      Options.BandRows = 8;
      Options.Progress = [&](std::int32_t Done, std::int32_t Rows) {
        EXPECT_EQ(Rows, H);
        Seen.push_back(Done);
      };
      Run("meta.png", "out.png", "not", Options);
      ASSERT_FALSE(Seen.empty());
      EXPECT_TRUE(std::is_sorted(Seen.begin(), Seen.end()));
      EXPECT_EQ(std::adjacent_find(Seen.begin(), Seen.end()), Seen.end());
      EXPECT_EQ(Seen.back(), H);
      EXPECT_EQ(Seen.size(), Bands ? static_cast<std::size_t>((H + 7) / 8) : 1u);
    }
}

// A run cancelled before it starts, or by another thread half way, stops with ECancelled and
// leaves nothing behind: no output, no temporary file.
TEST_F(Pipelines, ACancelledRunWritesNothing) {
  const std::vector<std::string> Before = Names();
  for (const bool Bands : {true, false})
    for (const int Threads : {0, 2})
      for (const bool HalfWay : {false, true}) {
        SCOPED_TRACE(std::string(Bands ? "bands" : "held") + ", " + std::to_string(Threads) +
                     " threads" + (HalfWay ? ", half way" : ", at once"));
        std::atomic<bool> Cancel{!HalfWay};
        Pipeline::TOptions Options;
        Options.Bands = Bands;
        Options.Threads = Threads;
        Options.BandRows = 4;
        Options.Cancel = &Cancel;
        // Half way: set after the first band is written, as a caller's other thread might.
        Options.Progress = [&](std::int32_t, std::int32_t) { Cancel = true; };
        if (!Bands && HalfWay) {
          // The held form writes once: cancelled as it runs the chain, it writes nothing.
          Options.Progress = nullptr;
          Options.Apply = [&](Vistrl::TVistrel& V, const std::vector<Pipeline::TStep>& Steps) {
            Vistrl::Ops::Run(V, Steps);
            Cancel = true;
          };
        }
        EXPECT_THROW(Run("meta.png", "out.png", "dilate 1", Options), Pipeline::ECancelled);
        EXPECT_EQ(Names(), Before);
      }
}

// The files of a batch, each run on the thread that took it (no threads of the run's own):
// every output has its held bytes, and the operations' worker count, which the runs share, is
// as it was.
TEST_F(Pipelines, RunsSideBySideLeaveTheWorkerCountAlone) {
  Pipeline::TOptions Held;
  Held.Bands = false;
  Run("meta.png", "held.png", "closing 1 add 9", Held);
  const TBlock Expected = ReadAll(Dir / "held.png");
  const int Workers = Vistrl::WorkerThreads();
  Vistrl::SetWorkerThreads(3);
  {
    std::vector<std::jthread> Crew;
    for (int T = 0; T < 4; ++T)
      Crew.emplace_back([this, T] {
        Pipeline::TOptions Options;
        Options.Threads = 0;
        Options.BandRows = 5;
        for (int K = 0; K < 3; ++K)
          EXPECT_TRUE(Run("meta.png", "out" + std::to_string(T) + "-" + std::to_string(K) + ".png",
                          "closing 1 add 9", Options)
                          .Banded);
      });
  }
  EXPECT_EQ(Vistrl::WorkerThreads(), 3);
  Vistrl::SetWorkerThreads(Workers);
  for (int T = 0; T < 4; ++T)
    for (int K = 0; K < 3; ++K)
      EXPECT_EQ(ReadAll(Dir / ("out" + std::to_string(T) + "-" + std::to_string(K) + ".png")),
                Expected);
}

// A file is read by what its first bytes say, whatever its name: a PNG named .jpg goes band by
// band as the PNG it is, and a JPEG named .png too.
TEST_F(Pipelines, AnInputIsReadByItsFirstBytes) {
  fs::copy_file(Dir / "meta.png", Dir / "png-named.jpg");
  fs::copy_file(Dir / "meta.jpg", Dir / "jpeg-named.png");
  Pipeline::TOptions Options;
  EXPECT_TRUE(Run("png-named.jpg", "a.png", "not", Options).Banded);
  EXPECT_TRUE(Run("jpeg-named.png", "b.png", "not", Options).Banded);
  Options.Bands = false;
  Run("meta.png", "held-a.png", "not", Options);
  Run("meta.jpg", "held-b.png", "not", Options);
  EXPECT_EQ(ReadAll(Dir / "a.png"), ReadAll(Dir / "held-a.png"));
  EXPECT_EQ(ReadAll(Dir / "b.png"), ReadAll(Dir / "held-b.png"));
}

}  // namespace
