// The bands against the held form: the same bytes for every family of operations, on
// pictures whose height is no multiple of the band, from PNG and JPEG into PNG and JPEG, on
// one thread and several; and the chains and files they leave to the held form.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "component/Vistrl.h"
#include "pipeline/Pipeline.h"
#include "platform/Graphics.h"
#include "support/Djpeg.h"
#include "support/FaultyAllocation.h"
#include "support/Folder.h"

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<char>;

TBytes ReadAll(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// The words the tests' chains are refused in.
constexpr Vistrl::Ops::TFront Front{"the test", "a picture file", "file"};

std::vector<Pipeline::TStep> ParseChain(const std::vector<std::string>& Words) {
  return Vistrl::Ops::ParseChain(Words, Front);
}

void LoadPictures(std::vector<Pipeline::TStep>& Chain) {
  std::string Failed;
  Pipeline::LoadPictures(Chain, Failed);
}

std::vector<std::string> Words(const std::string& Text) {
  std::vector<std::string> W;
  std::string Word;
  for (const char C : Text + " ")
    if (C == ' ') {
      if (!Word.empty()) W.push_back(Word);
      Word.clear();
    } else {
      Word += C;
    }
  return W;
}

class Bands : public testing_support::TFolderTest {
 protected:
  void SetUp() override {
    TFolderTest::SetUp();
    // Smooth shading with noise: the morphology's majorities and the JPEG's blocks both see
    // something to work on.
    std::mt19937 Random(4);
    for (const char* Name : {"first", "second"}) {
      platform::TBitmap B;
      B.SetSize(W, H);
      for (std::int32_t Y = 0; Y < H; ++Y)
        for (std::int32_t X = 0; X < 3 * W; ++X)
          B.ScanLine(Y)[X] =
              static_cast<std::uint8_t>(X * 2 + Y * 3 + static_cast<int>(Random() % 40));
      B.SaveToFile(Dir / (std::string(Name) + ".png"));
      B.SaveToFile(Dir / (std::string(Name) + ".jpg"));
    }
  }

  // The held form: one read, the chain on the whole picture, one write.
  void Held(const fs::path& In, const fs::path& Out, std::vector<Pipeline::TStep> Chain) {
    LoadPictures(Chain);
    Vistrl::TVistrel V(nullptr);
    V.Bitmap()->LoadFromFile(In);
    V.SetPixelAccess(true);
    Vistrl::Ops::Run(V, Chain);
    V.SetPixelAccess(false);
    V.Bitmap()->SaveToFile(Out);
  }

  // SECOND names the second picture, of the form Second; Held, that it is read before.
  std::vector<Pipeline::TStep> Chain(const std::string& Text, const std::string& Second = "png",
                                     bool Held = true) {
    std::vector<std::string> Typed = Words(Text);
    for (std::string& Word : Typed)
      if (Word == "SECOND") Word = (Dir / ("second." + Second)).string();
    std::vector<Pipeline::TStep> C = ParseChain(Typed);
    if (Held) LoadPictures(C);
    return C;
  }

  static constexpr std::int32_t W = 37, H = 53;  // 53 rows: bands of 7 end on a short one
};

TEST_F(Bands, BandsGiveTheHeldFormsBytes) {
  const char* const Chains[] = {
      "not",
      "add 20 multiply 1.3 xor 0x5A shr 1",
      "mirror horizontal",
      "erode 1",
      "dilate 3",
      "opening 2",
      "closing 1 erode 2",
      "blend over SECOND 0.7 0.3",
      "blend-premultiplied atop SECOND 0.5 1 erode 1",
      "square mirror horizontal dilate 1 subtract-from 255",
  };
  for (const char* Text : Chains)
    for (const char* In : {"first.png", "first.jpg"})
      for (const char* Out : {"out.png", "out.jpg"})
        // The second picture as PNG or JPEG; read in step or held before.
        for (const std::string Second : {"png", "jpg"}) {
          const fs::path Expected = Dir / ("held-" + std::string(Out));
          Held(Dir / In, Expected, Chain(Text, Second));
          // Each band's bytes are the held form's, so the held file speaks for them.
          if (fs::path(Out).extension() == ".jpg") {
            EXPECT_EQ(testing_support::DjpegFault(Expected), "") << Text << ", " << In;
          }
          for (const std::int32_t Band : {1, 7, 64})
            for (const int Threads : {0, 1, 3}) {
              SCOPED_TRACE(std::string(Text) + ", " + In + " to " + Out + ", second " + Second +
                           ", bands of " + std::to_string(Band) + ", " + std::to_string(Threads) +
                           " threads");
              if ((Band == 7) != (Second == "jpg")) continue;
              Pipeline::TOptions Options;
              Options.Threads = Threads;
              Options.BandRows = Band;
              fs::path Failed;
              ASSERT_TRUE(Pipeline::RunBanded(Dir / In, Dir / Out,
                                              Chain(Text, Second, Threads == 1), Options, Failed));
              EXPECT_TRUE(Failed.empty());
              EXPECT_EQ(ReadAll(Dir / Out), ReadAll(Expected));
            }
        }
}

// A picture read with alpha goes band by band on four channels into a PNG, with the held
// form's bytes: translucent, and opaque throughout (kept as RGBA either way, as the bands
// must choose before they see a pixel), each family of operations, a second picture with
// alpha or without, read in step or held before. Its other ends (JPEG, which composites it,
// and Flatten) and an RGB picture with a second picture with alpha stay held, to the same
// bytes.
TEST_F(Bands, PicturesWithAlphaGiveTheHeldFormsBytes) {
  std::mt19937 Random(9);
  const auto WithAlpha = [&](const char* From, const fs::path& To, bool Opaque) {
    platform::TBitmap B;
    B.LoadFromFile(Dir / From);
    B.SetHasAlpha(true);
    B.SetKeepsOpaqueAlpha(true);
    if (!Opaque)
      for (std::int32_t Y = 0; Y < H; ++Y)
        for (std::int32_t X = 0; X < W; ++X) {
          const int Kind = (X / 5 + Y / 4) % 3;
          B.AlphaLine(Y)[X] =
              static_cast<std::uint8_t>(Kind == 0   ? 0
                                        : Kind == 1 ? 255
                                                    : static_cast<int>(Random() % 256));
        }
    B.SaveToFile(To);
  };
  WithAlpha("first.png", Dir / "alpha.png", false);
  WithAlpha("first.png", Dir / "opaque-alpha.png", true);
  WithAlpha("second.png", Dir / "second.alpha.png", false);
  const struct {
    const char* Chain;
    const char* In;
    const char* Second;  // what SECOND names: second.<Second>
    const char* Out;
    bool Flatten, Banded;
  } Cases[] = {
      {"not", "alpha.png", "png", "out.png", false, true},
      {"add 20 multiply 1.3 xor 0x5A shr 1", "alpha.png", "png", "out.png", false, true},
      {"mirror horizontal erode 1", "alpha.png", "png", "out.png", false, true},
      {"dilate 3", "alpha.png", "png", "out.png", false, true},
      {"opening 2 closing 1", "opaque-alpha.png", "png", "out.png", false, true},
      {"blend over SECOND 0.7 0.3", "alpha.png", "alpha.png", "out.png", false, true},
      {"blend over SECOND 0.7 0.3", "alpha.png", "png", "out.png", false, true},
      {"blend in SECOND 1 1", "opaque-alpha.png", "alpha.png", "out.png", false, true},
      {"blend-premultiplied atop SECOND 0.5 1 erode 1", "alpha.png", "jpg", "out.png", false, true},
      {"square blend xor SECOND 1 0.75 dilate 1", "opaque-alpha.png", "alpha.png", "out.png", false,
       true},
      {"erode 1", "alpha.png", "png", "out.jpg", false, false},
      {"erode 1", "alpha.png", "png", "out.png", true, false},
      {"blend over SECOND 0.7 0.3", "first.png", "alpha.png", "out.png", false, false},
  };
  // A front's own Apply, as the tool's: on the held buffer where it is held, on the whole
  // bitmap with alpha otherwise.
  const Pipeline::TApply Apply = [](Vistrl::TVistrel& V, const std::vector<Pipeline::TStep>& S) {
    if (V.PixelAccess())
      Vistrl::Ops::Run(V, S);
    else
      Vistrl::Ops::RunWhole(V, S);
  };
  for (const auto& C : Cases)
    for (const std::int32_t Band : {1, 7, 64})
      for (const int Threads : {0, 1, 3})
        for (const bool Before : {false, true}) {
          SCOPED_TRACE(std::string(C.Chain) + ", " + C.In + " to " + C.Out + ", second " +
                       C.Second + (C.Flatten ? ", flattened" : "") + ", bands of " +
                       std::to_string(Band) + ", " + std::to_string(Threads) + " threads" +
                       (Before ? ", second read before" : ", second read in step"));
          Pipeline::TOptions Options;
          // Once in each size of band, through a front's Apply.
          if (Threads == 1 && Before) Options.Apply = Apply;
          Options.Threads = Threads;
          Options.BandRows = Band;
          Options.Flatten = C.Flatten;
          Pipeline::TSource Source;
          Source.File = Dir / C.In;
          Pipeline::TTarget Target;
          Target.File = Dir / ("held-" + std::string(C.Out));
          std::string Failed;
          Options.Bands = false;
          EXPECT_FALSE(
              Pipeline::Run(Source, Target, Chain(C.Chain, C.Second, Before), Options, Failed)
                  .Banded);
          Target.File = Dir / C.Out;
          Options.Bands = true;
          EXPECT_EQ(Pipeline::Run(Source, Target, Chain(C.Chain, C.Second, Before), Options, Failed)
                        .Banded,
                    C.Banded);
          EXPECT_EQ(ReadAll(Dir / C.Out), ReadAll(Dir / ("held-" + std::string(C.Out))));
          if (fs::path(C.Out).extension() == ".png") {
            platform::TBitmap Written;
            Written.LoadFromFile(Dir / C.Out);
            const bool ReadWithAlpha = std::string(C.In) != "first.png";
            EXPECT_EQ(Written.HasAlpha(), (ReadWithAlpha && !C.Flatten) || Written.Translucent());
          }
        }
}

TEST_F(Bands, TheWholePictureIsLeftToTheHeldForm) {
  platform::TBitmap B;
  B.LoadFromFile(Dir / "first.png");
  B.SaveToFile(Dir / "first.bmp");
  platform::TBitmap Small;
  Small.SetSize(W, H - 1);
  Small.SaveToFile(Dir / "small.png");
  const struct {
    const char* Chain;
    const char* In;
    const char* Out;
  } Cases[] = {
      {"mirror vertical", "first.png", "out.png"},
      {"not mirror both", "first.jpg", "out.png"},
      {"not", "first.bmp", "out.png"},  // rows stored bottom up
      {"not", "first.png", "out.bmp"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Chain + std::string(", ") + C.In + " to " + C.Out);
    fs::path Failed;
    EXPECT_FALSE(Pipeline::RunBanded(Dir / C.In, Dir / C.Out, Chain(C.Chain), {}, Failed));
    EXPECT_FALSE(fs::exists(Dir / C.Out));
  }
  // A second picture of another size: the held form refuses it with the component's words.
  std::vector<Pipeline::TStep> Mismatch =
      ParseChain(Words("blend over " + (Dir / "small.png").string() + " 1 1"));
  LoadPictures(Mismatch);
  fs::path Failed;
  EXPECT_FALSE(Pipeline::RunBanded(Dir / "first.png", Dir / "out.png", Mismatch, {}, Failed));
}

TEST_F(Bands, AFailureNamesItsFileAndWritesNothing) {
  // The rows cut short: the read fails half way, after bands have been written.
  const TBytes Png = ReadAll(Dir / "first.png");
  {
    std::ofstream Cut(Dir / "cut.png", std::ios::binary);
    Cut.write(Png.data(), static_cast<std::streamsize>(Png.size() / 2));
  }
  Pipeline::TOptions Options;
  Options.BandRows = 5;
  Options.Threads = 2;
  fs::path Failed;
  EXPECT_THROW(
      Pipeline::RunBanded(Dir / "cut.png", Dir / "out.png", Chain("erode 1"), Options, Failed),
      platform::EInvalidGraphic);
  EXPECT_EQ(Failed, Dir / "cut.png");
  EXPECT_FALSE(fs::exists(Dir / "out.png"));
  // A second picture read in step that is cut short names itself.
  fs::copy_file(Dir / "cut.png", Dir / "second-cut.png");
  std::vector<Pipeline::TStep> Blend =
      ParseChain(Words("blend over " + (Dir / "second-cut.png").string() + " 1 1"));
  EXPECT_THROW(Pipeline::RunBanded(Dir / "first.png", Dir / "out.png", Blend, Options, Failed),
               platform::EInvalidGraphic);
  EXPECT_EQ(Failed, Dir / "second-cut.png");
  fs::remove(Dir / "second-cut.png");
  // An output folder that is not there.
  EXPECT_THROW(Pipeline::RunBanded(Dir / "first.png", Dir / "none" / "out.png", Chain("not"),
                                   Options, Failed),
               platform::Exception);
  EXPECT_EQ(Failed, Dir / "none" / "out.png");
  // No temporary file is left beside the pictures the test made.
  EXPECT_EQ(Names(), (std::vector<std::string>{"cut.png", "first.jpg", "first.png", "second.jpg",
                                               "second.png"}));
}

// Every allocation of the reading thread failing in turn, the band's own among them: the run
// raises, writes nothing and leaves no thread behind; the threads that wait
// for bands are stopped rather than waited on for ever.
TEST_F(Bands, EachAllocationOfTheReaderFailingInTurnStopsTheRun) {
  const fs::path Out = Dir / "out.png";
  Held(Dir / "first.png", Dir / "held.png", Chain("erode 1"));
  const TBytes Expected = ReadAll(Dir / "held.png");
  fs::remove(Dir / "held.png");
  // A run that waits for ever fails the test instead of hanging it.
  struct TWatchdog {
    std::mutex Lock;
    std::condition_variable Ended;
    bool Over = false;
    std::thread Thread{[this] {
      std::unique_lock<std::mutex> Guard(Lock);
      if (!Ended.wait_for(Guard, std::chrono::minutes(2), [this] { return Over; })) {
        std::fprintf(stderr, "a run stopped by a failed allocation never ended\n");
        std::_Exit(1);
      }
    }};
    ~TWatchdog() {
      {
        std::lock_guard<std::mutex> Guard(Lock);
        Over = true;
      }
      Ended.notify_all();
      Thread.join();
    }
  } Watchdog;
  std::vector<Pipeline::TStep> C = Chain("erode 1");
  Pipeline::TOptions Options;
  Options.BandRows = 5;
  Options.Threads = 2;
  bool Completed = false;
  std::uint32_t Failures = 0;
  for (std::uint32_t N = 1; !Completed && N < 100000; ++N) {
    fs::path Failed;
    bool Threw = false;
    testing_support::FailAllocation(N);
    try {
      Completed = Pipeline::RunBanded(Dir / "first.png", Out, C, Options, Failed);
    } catch (const std::exception&) {
      Threw = true;
    }
    testing_support::FailAllocation(0);
    if (!Threw) continue;
    ++Failures;
    ASSERT_FALSE(fs::exists(Out)) << "allocation " << N;
  }
  ASSERT_TRUE(Completed);
  EXPECT_GT(Failures, 10u);
  EXPECT_EQ(ReadAll(Out), Expected);
  EXPECT_EQ(Names(), (std::vector<std::string>{"first.jpg", "first.png", "out.png", "second.jpg",
                                               "second.png"}));
}

}  // namespace
