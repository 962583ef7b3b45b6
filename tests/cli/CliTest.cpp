// The vistrel program, run as a user runs it, on pictures the tests write: its results
// against the component's own, its refusals, the batch form, a full disk, PNG and JPEG.
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "component/Vistrl.h"
#include "component/VistrlOperations.h"
#include "fuzz/PictureWriters.h"
#include "platform/Graphics.h"
#include "platform/pictures/PngStream.h"
#include "support/Djpeg.h"
#include "support/MetadataBlocks.h"
#include "support/Pictures.h"

namespace {

namespace fs = std::filesystem;
using platform::TBitmap;
using Vistrl::TVistrel;

// The outcome of one RunTool call. Code stays -1 unless the shell ended by itself with an exit
// status, and Err is the whole text the program wrote to standard error.
struct TRun {
  int Code = -1;
  std::string Err;
  // Splits Err at line feeds. The line feed that ends the text opens no further line, so "a\n"
  // gives one line and an empty Err gives none, while a blank line in the middle counts. The tests
  // that ask for exactly one line rest on this.
  std::vector<std::string> ErrLines() const {
    std::vector<std::string> Lines;
    std::istringstream In(Err);
    for (std::string L; std::getline(In, L);)
      Lines.push_back(L);
    return Lines;
  }
};

// Makes S one word for the shell. Inside single quotes only the quote itself is special, so each
// one closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An
// empty string becomes '', which the shell still passes on as an argument; the refusal cases with
// an empty word need that.
std::string Quote(const std::string& S) {
  std::string Q = "'";
  for (const char C : S)
    Q += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Q + "'";
}

// Returns the whole file as bytes, pictures included. A file that cannot be opened gives an empty
// string and no error, so a caller for whom absence matters has to check for it separately.
std::string ReadText(const fs::path& P) {
  std::ifstream In(P, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// Runs the program in Dir with Args; Env is put before it on the shell's line.
TRun RunTool(const fs::path& Dir, const std::vector<std::string>& Args,
             const std::string& Env = "") {
  // Env is left unquoted because the shell has to read it as an assignment in front of the
  // command, as in LC_ALL=de_DE.UTF-8. The program is started inside Dir, so the tests can pass
  // plain names such as in.bmp.
  std::string Line = "cd " + Quote(Dir.string()) + " && " + Env + " " + Quote(VISTREL_PROGRAM);
  for (const std::string& A : Args)
    Line += " " + Quote(A);
  // Standard input is empty and standard output is thrown away; a test that looks at what the
  // program prints there uses Shell instead. The path of stderr.txt includes Dir, so it does not
  // depend on where the program runs.
  Line += " </dev/null >/dev/null 2>" + Quote((Dir / "stderr.txt").string());
  const int Status = std::system(Line.c_str());
  TRun R;
  // The status from std::system is a wait status and not an exit code. A shell that was itself
  // ended by a signal gives -1, which matches no code the tests expect.
  R.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  R.Err = ReadText(Dir / "stderr.txt");
  // Removed before returning, because some tests compare the full list of names in the folder and
  // this file would show up there.
  fs::remove(Dir / "stderr.txt");
  return R;
}

// A 24-bit picture filled from Seed. The same size and seed have to give the same pixels each
// time: the last test of the file fills two pictures from seed 8 and expects equal output from
// them.
std::unique_ptr<TBitmap> Picture(std::int32_t W, std::int32_t H, std::uint32_t Seed) {
  auto B = std::make_unique<TBitmap>();
  B->SetSize(W, H);
  testing_support::FillPattern(*B, Seed);
  return B;
}

// A picture without sharp edges, which JPEG keeps close to.
std::unique_ptr<TBitmap> Smooth(std::int32_t W, std::int32_t H) {
  auto B = std::make_unique<TBitmap>();
  B->SetSize(W, H);
  // Two channels rise across and down the picture and the third follows the diagonal around 128.
  // At 160 by 120 the third runs from 99 to 167. A picture wider than 512 would push it past 255,
  // and the cast would wrap it to 0 and bring in the sharp edge this picture is meant to avoid.
  for (std::int32_t Y = 0; Y < H; ++Y)
    for (std::int32_t X = 0; X < W; ++X)
      testing_support::PutPixel(
          *B, X, Y,
          {static_cast<std::uint8_t>(X * 255 / W), static_cast<std::uint8_t>(Y * 255 / H),
           static_cast<std::uint8_t>(128 + (X - Y) / 4)});
  return B;
}

// The same call reads BMP, PNG and JPEG, and also piped.out, whose name tells nothing about its
// format. It is used on the program's outputs and on the inputs alike.
std::unique_ptr<TBitmap> Load(const fs::path& P) {
  auto B = std::make_unique<TBitmap>();
  B->LoadFromFile(P);
  return B;
}

// Pixels equal; padding is not compared.
::testing::AssertionResult SamePixels(const TBitmap& A, const TBitmap& B) {
  // The sizes are checked first because the loops below run over A's size, and would read outside
  // B if B were smaller.
  if (A.Width() != B.Width() || A.Height() != B.Height())
    return ::testing::AssertionFailure()
           << A.Width() << "x" << A.Height() << " against " << B.Width() << "x" << B.Height();
  // Three bytes a pixel are compared and the first difference ends the search with its position.
  // Alpha plays no part here; tests that care about it compare Bgra or the alpha lines.
  for (std::int32_t Y = 0; Y < A.Height(); ++Y)
    for (std::int32_t X = 0; X < A.Width(); ++X)
      if (std::memcmp(A.ScanLine(Y) + 3 * X, B.ScanLine(Y) + 3 * X, 3) != 0)
        return ::testing::AssertionFailure() << "pixel (" << X << ", " << Y << ") differs";
  return ::testing::AssertionSuccess();
}

// What the component itself makes of the picture in file In.
std::unique_ptr<TBitmap> Expected(const fs::path& In, const std::function<void(TVistrel&)>& Call) {
  // The component loads the very file the program is given, so both start from the same decoded
  // pixels, even when the input is a JPEG.
  TVistrel V(nullptr);
  V.Bitmap()->LoadFromFile(In);
  Call(V);
  auto Result = std::make_unique<TBitmap>();
  // V is gone when the function returns, so its bitmap is assigned to one that the caller owns.
  Result->Assign(V.Bitmap());
  return Result;
}

// Gives each test a new, empty folder of its own and removes it afterwards. RunTool and Shell work
// inside that folder, so relative names in the arguments mean files in FDir, and no test sees what
// another one left behind.
class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen letters over the six X in place, which is why the template is a
    // string that can be changed and not a literal.
    std::string Template = (fs::temp_directory_path() / "vistrel-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(Template.data()), nullptr);
    // Set only once the folder exists. A failure in the line above ends SetUp, and googletest then
    // does not run the test's body.
    FDir = Template;
  }
  void TearDown() override {
    // With an error code the removal does not throw, so a folder that cannot be cleared does not
    // turn a passed test into a failed one.
    std::error_code Ignored;
    fs::remove_all(FDir, Ignored);
  }
  // Makes the folders in Name first, so that names such as in/p1.bmp work, and returns the full
  // path. SaveToFile is given nothing but the path, and the tests count on a .png, .jpg or .jpeg
  // name giving a file of that format.
  fs::path Save(const std::string& Name, const TBitmap& B) {
    const fs::path P = FDir / Name;
    fs::create_directories(P.parent_path());
    B.SaveToFile(P);
    return P;
  }

  fs::path FDir;
};

// Odd sizes, so that every row has padding and morphology and mirror have a middle.
constexpr std::int32_t W = 37, H = 23;

// One operation said twice: Words as they stand on the command line after the two file names, and
// Call as the matching call on the component. The second parameter of Call is the second picture,
// which only the blends use.
struct TOperationCase {
  std::vector<std::string> Words;
  std::function<void(TVistrel&, TBitmap*)> Call;
};

// Runs the program once for each case and compares its output, pixel by pixel, with what the
// component makes of the same in.bmp inside the test. The second picture goes to the program as a
// file name and to the component as a loaded bitmap.
TEST_F(Cli, EveryOperationGivesTheComponentsBytes) {
  const fs::path In = Save("in.bmp", *Picture(W, H, 1));
  const fs::path SecondFile = Save("second.bmp", *Picture(W, H, 2));
  const auto Second = Load(SecondFile);
  using namespace Vistrl;
  // The table also covers the ways a number may be written: $1F and 0xF0 are hexadecimal, so $1F
  // has to equal 31, and -2e-1 has to equal -0.2. The subtract-from cases are Subtract with its
  // flag set. Values past a byte, such as 300, -32768 or a shift by 33, have to be passed on
  // unchanged.
  const std::vector<TOperationCase> Cases = {
      {{"add", "20"}, [](TVistrel& V, TBitmap*) { V.Add(20); }},
      {{"add", "-32768"}, [](TVistrel& V, TBitmap*) { V.Add(-32768); }},
      // Blanks around an argument are dropped on both sides alike.
      {{"add", " 5 "}, [](TVistrel& V, TBitmap*) { V.Add(5); }},
      {{"subtract", "$1F"}, [](TVistrel& V, TBitmap*) { V.Subtract(31, false); }},
      {{"subtract", "-40"}, [](TVistrel& V, TBitmap*) { V.Subtract(-40, false); }},
      {{"subtract-from", "255"}, [](TVistrel& V, TBitmap*) { V.Subtract(255, true); }},
      {{"subtract-from", "300"}, [](TVistrel& V, TBitmap*) { V.Subtract(300, true); }},
      {{"multiply", "1.5"}, [](TVistrel& V, TBitmap*) { V.Multiply(1.5f); }},
      {{"multiply", "0.3"}, [](TVistrel& V, TBitmap*) { V.Multiply(0.3f); }},
      {{"multiply", "-2e-1"}, [](TVistrel& V, TBitmap*) { V.Multiply(-0.2f); }},
      {{"square"}, [](TVistrel& V, TBitmap*) { V.Square(); }},
      {{"and", "0xF0"}, [](TVistrel& V, TBitmap*) { V.LogicalAnd(0xF0); }},
      {{"or", "15"}, [](TVistrel& V, TBitmap*) { V.LogicalOr(15); }},
      {{"xor", "$A5"}, [](TVistrel& V, TBitmap*) { V.LogicalXor(0xA5); }},
      {{"not"}, [](TVistrel& V, TBitmap*) { V.LogicalNot(); }},
      {{"shl", "33"}, [](TVistrel& V, TBitmap*) { V.ShiftLeft(33); }},
      {{"shr", "3"}, [](TVistrel& V, TBitmap*) { V.ShiftRight(3); }},
      {{"mirror", "vertical"}, [](TVistrel& V, TBitmap*) { V.Mirror(mkVertical); }},
      {{"mirror", "horizontal"}, [](TVistrel& V, TBitmap*) { V.Mirror(mkHorizontal); }},
      {{"mirror", "both"}, [](TVistrel& V, TBitmap*) { V.Mirror(mkBoth); }},
      {{"erode", "1"}, [](TVistrel& V, TBitmap*) { V.Erode(1); }},
      {{"dilate", "2"}, [](TVistrel& V, TBitmap*) { V.Dilate(2); }},
      {{"opening", "1"}, [](TVistrel& V, TBitmap*) { V.Opening(1); }},
      {{"closing", "1"}, [](TVistrel& V, TBitmap*) { V.Closing(1); }},
      {{"blend", "over", "second.bmp", "0.6", "0.9"},
       [](TVistrel& V, TBitmap* S) { V.AlphaBlend(S, aoOver, 0.6f, 0.9f, false); }},
      {{"blend", "in", "second.bmp", "0.3", "1"},
       [](TVistrel& V, TBitmap* S) { V.AlphaBlend(S, aoIn, 0.3f, 1.0f, false); }},
      {{"blend", "out", "second.bmp", "0.7", "0.4"},
       [](TVistrel& V, TBitmap* S) { V.AlphaBlend(S, aoOut, 0.7f, 0.4f, false); }},
      {{"blend", "atop", "second.bmp", "0.6", "0.3"},
       [](TVistrel& V, TBitmap* S) { V.AlphaBlend(S, aoAtop, 0.6f, 0.3f, false); }},
      {{"blend", "xor", "second.bmp", "0.5", "0.5"},
       [](TVistrel& V, TBitmap* S) { V.AlphaBlend(S, aoXor, 0.5f, 0.5f, false); }},
      {{"blend", "plus", "second.bmp", "1", "0.25"},
       [](TVistrel& V, TBitmap* S) { V.AlphaBlend(S, aoPlus, 1.0f, 0.25f, false); }},
      {{"blend-premultiplied", "over", "second.bmp", "0.7", "0.5"},
       [](TVistrel& V, TBitmap* S) { V.AlphaBlend(S, aoOver, 0.7f, 0.5f, true); }},
      {{"blend-premultiplied", "plus", "second.bmp", "1", "1"},
       [](TVistrel& V, TBitmap* S) { V.AlphaBlend(S, aoPlus, 1.0f, 1.0f, true); }},
  };
  for (const TOperationCase& Case : Cases) {
    std::string Name;
    for (const std::string& Word : Case.Words)
      Name += Word + " ";
    SCOPED_TRACE(Name);
    // Each case writes to the same out.bmp. The single-file form replaces an existing output
    // without being asked, as long as the output is not one of its inputs.
    std::vector<std::string> Args = {"in.bmp", "out.bmp"};
    Args.insert(Args.end(), Case.Words.begin(), Case.Words.end());
    const TRun R = RunTool(FDir, Args);
    // This stops the whole test, since after a failed run out.bmp would still hold the previous
    // case's result and the comparison would say nothing.
    ASSERT_EQ(R.Code, 0) << R.Err;
    // A successful single-file run is silent. Any note or warning fails the case.
    EXPECT_EQ(R.Err, "");
    EXPECT_TRUE(SamePixels(*Load(FDir / "out.bmp"),
                           *Expected(In, [&](TVistrel& V) { Case.Call(V, Second.get()); })));
  }
}

// A chain runs on one held buffer and gives what the calls give one after the other; the
// numbers are read with "." whatever the locale says.
TEST_F(Cli, AChainGivesTheCallsInOrderWhateverTheLocale) {
  const fs::path In = Save("in.bmp", *Picture(W, H, 3));
  const fs::path SecondFile = Save("second.bmp", *Picture(W, H, 4));
  const auto Second = Load(SecondFile);
  // One component object takes the calls in the order of the words in Args below. Several of these
  // steps do not commute, for example Add before Multiply, so a chain run in another order shows
  // up as different pixels.
  const auto Want = Expected(In, [&](TVistrel& V) {
    V.Add(5);
    V.Multiply(1.25f);
    V.Mirror(Vistrl::mkHorizontal);
    V.Erode(1);
    V.AlphaBlend(Second.get(), Vistrl::aoAtop, 0.6f, 0.9f, false);
    V.LogicalNot();
  });
  const std::vector<std::string> Args = {
      "in.bmp", "out.bmp", "add",   "5",    "multiply",   "1.25", "mirror", "horizontal",
      "erode",  "1",       "blend", "atop", "second.bmp", "0.6",  "0.9",    "not"};
  // The first pass has no setting, and the other two choose locales that write decimals with a
  // comma. Where such a locale is not installed the variable has nothing to select, and the pass
  // then proves less.
  for (const std::string Env : {"", "LC_ALL=de_DE.UTF-8", "LC_ALL=fr_FR.UTF-8"}) {
    SCOPED_TRACE(Env);
    // Without this, a run that wrote nothing would be compared with the file the previous locale
    // left.
    fs::remove(FDir / "out.bmp");
    const TRun R = RunTool(FDir, Args, Env);
    ASSERT_EQ(R.Code, 0) << R.Err;
    EXPECT_TRUE(SamePixels(*Load(FDir / "out.bmp"), *Want));
  }
  // The locale's own separator is no separator of the tool's.
  const TRun R = RunTool(FDir, {"in.bmp", "comma.bmp", "multiply", "1,5"}, "LC_ALL=de_DE.UTF-8");
  // Under the German locale 1,5 is still no number, so it is refused as a mistake in the command,
  // code 2, and no output file appears.
  EXPECT_EQ(R.Code, 2);
  EXPECT_FALSE(fs::exists(FDir / "comma.bmp"));
}

// The vector code and the worker threads change the speed, never the bytes. The picture is
// large enough for the rows to be split among the workers. (Not run under ThreadSanitizer:
// the worker threads hand work over inside oneTBB's library, which it does not see.)
TEST_F(Cli, EveryVectorTargetAndThreadCountGivesTheSameBytes) {
  // The size avoids even splits: a row is 3 * 1031 = 3093 bytes, which leaves a remainder for any
  // vector of two or more bytes, and 517 rows divide evenly by neither 2 nor 7 threads. So the
  // ends of rows and the uneven shares of the workers are exercised too.
  const fs::path In = Save("in.bmp", *Picture(1031, 517, 8));
  // One reference, worked out in the test's own process, serves all the runs below. The chain
  // joins a point operation, a morphology step and a mirror.
  const auto Want = Expected(In, [](TVistrel& V) {
    V.Multiply(0.7f);
    V.Dilate(2);
    V.Mirror(Vistrl::mkBoth);
  });
  const std::vector<std::string> Chain = {"multiply", "0.7", "dilate", "2", "mirror", "both"};
  // Each entry is either empty or an option with its value. Vector targets are tried with the
  // default thread count and thread counts with the default target; the two are not combined. The
  // target names are asked from the component, so the list follows the build and the processor.
  std::vector<std::vector<std::string>> Options;
  for (const std::string& Target : Vistrl::VectorTargets())
    Options.push_back({"--vector-target", Target});
  for (const char* Threads : {"1", "2", "7"})
    Options.push_back({"--threads", Threads});
  Options.push_back({});  // every core
  for (const std::vector<std::string>& Option : Options) {
    std::vector<std::string> Args = Option;
    // Taken before the file names are added, when Args holds only the option. Reading Args[0] and
    // Args[1] relies on each option that is not empty having exactly two words.
    SCOPED_TRACE(Args.empty() ? std::string("defaults") : Args[0] + " " + Args[1]);
    Args.insert(Args.end(), {"in.bmp", "out.bmp"});
    Args.insert(Args.end(), Chain.begin(), Chain.end());
    fs::remove(FDir / "out.bmp");
    const TRun R = RunTool(FDir, Args);
    ASSERT_EQ(R.Code, 0) << R.Err;
    EXPECT_TRUE(SamePixels(*Load(FDir / "out.bmp"), *Want));
  }
}

// A command line that has to be refused. Code is 2 for a mistake in the command itself and 1 when
// a file or folder turns out unusable. Subject is the word or phrase that must follow "vistrel: "
// in the message.
struct TRefusal {
  std::vector<std::string> Args;
  int Code;
  std::string Subject;
};

// Every refusal is one line naming what is wrong, and comes before any file is written.
TEST_F(Cli, RefusalsAreOneLineAndWriteNothing) {
  Save("in.bmp", *Picture(W, H, 5));
  Save("second.bmp", *Picture(W, H, 6));
  Save("small.bmp", *Picture(W - 1, H, 7));
  // Many values lie just past a limit. 1001 is one above the passes allowed, 2147483648 one above
  // a 32-bit integer, and 1e39 fits a double but no float. $FFFF is 65535 and must not wrap to -1.
  // 1.00000006 is closer to the next float above 1 than to 1, so it stays out of range after
  // rounding. Input and output count as the same file also when spelled ./in.bmp.
  const std::vector<TRefusal> Cases = {
      {{"in.bmp", "out.bmp", "add", "32768"}, 2, "add"},
      {{"in.bmp", "out.bmp", "add", "-32769"}, 2, "add"},
      {{"in.bmp", "out.bmp", "subtract", "$FFFF"}, 2, "subtract"},
      {{"in.bmp", "out.bmp", "subtract-from", "$FFFFFFFF"}, 2, "subtract-from"},
      {{"in.bmp", "out.bmp", "and", "256"}, 2, "and"},
      {{"in.bmp", "out.bmp", "xor", "-1"}, 2, "xor"},
      {{"in.bmp", "out.bmp", "shl", "0x100"}, 2, "shl"},
      {{"in.bmp", "out.bmp", "erode", "2147483648"}, 2, "erode"},
      {{"in.bmp", "out.bmp", "erode", "1001"}, 2, "erode"},
      {{"in.bmp", "out.bmp", "closing", "-1"}, 2, "closing"},
      {{"in.bmp", "out.bmp", "add", "20", "30"}, 2, "add"},
      {{"in.bmp", "out.bmp", "dilate", "1.5"}, 2, "dilate"},
      {{"in.bmp", "out.bmp", "multiply", "1e39"}, 2, "multiply"},
      {{"in.bmp", "out.bmp", "multiply", "x"}, 2, "multiply"},
      {{"in.bmp", "out.bmp", "mirror", "sideways"}, 2, "mirror"},
      {{"in.bmp", "out.bmp", "not", "add"}, 2, "add"},
      {{"in.bmp", "out.bmp", "not", "frobnicate"}, 2, "frobnicate"},
      {{"in.bmp", "out.bmp"}, 2, "OPERATION"},
      {{"in.bmp", "out.bmp", "not", ""}, 2, "OPERATION"},
      {{"in.bmp", "out.bmp", "blend", "under", "second.bmp", "1", "1"}, 2, "blend"},
      {{"in.bmp", "out.bmp", "blend", "over", "second.bmp", "1"}, 2, "blend"},
      {{"in.bmp", "out.bmp", "blend", "over", "second.bmp", "5", "1"}, 2, "blend"},
      {{"in.bmp", "out.bmp", "blend", "over", "second.bmp", "1", "-1"}, 2, "blend"},
      {{"in.bmp", "out.bmp", "blend", "over", "second.bmp", "1.00000006", "1"}, 2, "blend"},
      {{"in.bmp", "out.bmp", "blend", "over", "", "1", "1"}, 2, "blend"},
      {{"in.bmp", "out.bmp", "not", "blend", "over", "missing.bmp", "1", "1"}, 1, "missing.bmp"},
      {{"missing.bmp", "out.bmp", "not"}, 1, "missing.bmp"},
      {{"second.bmp", "out.bmp", "not", "blend", "over", "small.bmp", "1", "1"}, 1, "second.bmp"},
      {{"--no-such-option", "in.bmp", "out.bmp", "not"}, 2, "command line"},
      {{"--out-dir", "batch", "in.bmp", "--bogus", "--", "not"}, 2, "command line"},
      {{"--", "in.bmp"}, 2, "command line"},
      {{"--out-dir", "batch", "in.bmp", "not"}, 2, "command line"},
      {{"--out-dir", "batch", "-j", "0", "in.bmp", "--", "not"}, 2, "-j"},
      {{"--out-dir", "batch", "in.bmp", "--", "add", "1e3"}, 2, "add"},
      {{"in.bmp", "out.tif", "not"}, 2, "out.tif"},
      {{"--quality", "101", "in.bmp", "out.jpg", "not"}, 2, "--quality"},
      {{"--vector-target", "NOSUCH", "in.bmp", "out.bmp", "not"}, 2, "--vector-target"},
      {{"--threads", "0", "in.bmp", "out.bmp", "not"}, 2, "--threads"},
      {{"help", "erode", "extra"}, 2, "help"},
      {{"help", "erode", "dilate"}, 2, "help"},
      {{"in.bmp", "in.bmp", "not"}, 2, "in.bmp"},
      {{"in.bmp", "./in.bmp", "not"}, 2, "./in.bmp"},
      {{"in.bmp", "second.bmp", "blend", "over", "second.bmp", "1", "1"}, 2, "second.bmp"},
      {{"--out-dir", "second.bmp", "in.bmp", "--", "not"}, 1, "--out-dir"},
      {{"--out-dir", "second.bmp/sub", "in.bmp", "--", "not"}, 1, "--out-dir"},
      {{"--out-dir", "batch", "in.bmp", "--", "blend", "over", "missing.bmp", "1", "1"},
       1,
       "missing.bmp"},
  };
  for (const TRefusal& Case : Cases) {
    std::string Name;
    for (const std::string& A : Case.Args)
      Name += A + " ";
    SCOPED_TRACE(Name);
    // No cleaning up is needed between the cases: a refused run must leave the folder as it was,
    // and the list of names below checks just that each time.
    const TRun R = RunTool(FDir, Case.Args);
    EXPECT_EQ(R.Code, Case.Code);
    const std::vector<std::string> Lines = R.ErrLines();
    ASSERT_EQ(Lines.size(), 1u) << R.Err;
    // Searching backwards from position 0 can only match at the very start, so this asks whether
    // the line begins with the text. The same idiom is used throughout these tests.
    EXPECT_EQ(Lines[0].rfind("vistrel: " + Case.Subject + ": ", 0), 0u) << Lines[0];
    std::vector<std::string> Names;
    // The whole folder is listed and not only the output name, so a leftover temporary file or a
    // batch folder made too early fails as well. The names are sorted because the iterator gives
    // them in no fixed order.
    for (const auto& E : fs::directory_iterator(FDir))
      Names.push_back(E.path().filename().string());
    std::sort(Names.begin(), Names.end());
    EXPECT_EQ(Names, (std::vector<std::string>{"in.bmp", "second.bmp", "small.bmp"}));
  }
}

// A mistake in a chain reads as the table says it on every front, with the tool's own words
// for its help and for a second picture; Python's tests hold its messages to these.
TEST_F(Cli, ChainMistakesReadInTheTablesWordsAndNameTheToolsHelp) {
  // The full text of each message is compared, so a change of wording in the table has to be made
  // here as well. No picture is saved: in.bmp and b.png do not exist, and still the mistake in the
  // chain has to be what is reported, with code 2. The chain is therefore checked before a file is
  // opened.
  const struct {
    std::vector<std::string> Chain;
    const char* Says;
  } Cases[] = {
      {{"add", "40000"}, "add: '40000' is outside -32768 to 32767 (N)"},
      {{"erode", "1001"}, "erode: '1001' is outside 0 to 1000 (N)"},
      {{"blend", "over", "b.png", "5", "1"}, "blend: '5' is outside 0 to 1 (ALPHA1)"},
      {{"frobnicate", "3"}, "frobnicate: unknown operation (see vistrel --help)"},
      {{}, "OPERATION: no operation given (see vistrel --help)"},
      {{"not", " "}, "OPERATION: an empty word is no operation (see vistrel --help)"},
      {{"blend", "over", "", "1", "1"}, "blend: SECOND names no file"},
      {{"blend", "over"},
       "blend: missing argument SECOND (blend OPERATOR SECOND ALPHA1 ALPHA2; SECOND is a "
       "picture file)"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Says);
    std::vector<std::string> Args{"in.bmp", "out.bmp"};
    Args.insert(Args.end(), C.Chain.begin(), C.Chain.end());
    const TRun R = RunTool(FDir, Args);
    EXPECT_EQ(R.Code, 2);
    // Comparing the whole list checks two things together, the exact text and that no second line
    // follows it.
    EXPECT_EQ(R.ErrLines(), std::vector<std::string>{std::string("vistrel: ") + C.Says});
  }
}

// The single-file form replaces a picture it reads only when told to, and then with the
// chain's result; the batch form makes its folder with those above it.
TEST_F(Cli, OverwriteLetsTheSingleFormReplaceItsInputAndOutDirIsMade) {
  // The negative is worked out before the program runs, because the run replaces the file it is
  // made from.
  const fs::path In = Save("in.bmp", *Picture(W, H, 5));
  const auto Negative = Expected(In, [](TVistrel& V) { V.LogicalNot(); });
  EXPECT_EQ(RunTool(FDir, {"--overwrite", "in.bmp", "in.bmp", "not"}).Code, 0);
  EXPECT_TRUE(SamePixels(*Load(In), *Negative));

  // By now in.bmp holds the negative, and Expected reads it as it is at this point. The batch
  // result is thus the negative of the negative, which has the pixels first saved.
  const TRun R = RunTool(FDir, {"--out-dir", "a/b/c", "in.bmp", "--", "not"});
  EXPECT_EQ(R.Code, 0) << R.Err;
  // Checked with an assertion so that a missing file is reported as such and is not handed to the
  // loader below.
  ASSERT_TRUE(fs::is_regular_file(FDir / "a" / "b" / "c" / "in.bmp"));
  EXPECT_TRUE(SamePixels(*Load(FDir / "a" / "b" / "c" / "in.bmp"),
                         *Expected(In, [](TVistrel& V) { V.LogicalNot(); })));
}

// The program is started through std::system directly, because RunTool discards standard output
// and the text to be checked is written there.
TEST_F(Cli, HelpListsEveryOperationAndVersionIsTheProjects) {
  const fs::path Out = FDir / "help.txt";
  const std::string Line = Quote(VISTREL_PROGRAM) + " --help >" + Quote(Out.string());
  ASSERT_EQ(std::system(Line.c_str()), 0);
  const std::string Help = ReadText(Out);
  // The list is written out here and not taken from the component's table, so an operation that
  // falls out of the table is noticed.
  for (const char* Op : {"add N",
                         "subtract N",
                         "subtract-from N",
                         "multiply F",
                         "square",
                         "and M",
                         "or M",
                         "xor M",
                         "not",
                         "shl N",
                         "shr N",
                         "mirror KIND",
                         "erode N",
                         "dilate N",
                         "opening N",
                         "closing N",
                         "blend OPERATOR SECOND ALPHA1 ALPHA2",
                         "blend-premultiplied OPERATOR SECOND ALPHA1 ALPHA2",
                         "--out-dir",
                         "--overwrite",
                         "-j"})
    EXPECT_NE(Help.find(Op), std::string::npos) << Op;

  const std::string VersionLine = Quote(VISTREL_PROGRAM) + " --version >" + Quote(Out.string());
  ASSERT_EQ(std::system(VersionLine.c_str()), 0);
  // The whole output has to match: the name, a blank, the version given by the build and one line
  // feed.
  EXPECT_EQ(ReadText(Out), std::string("vistrel ") + VISTREL_VERSION_TEXT + "\n");
}

// The batch form: a bad file among good ones is reported in one line and the others are
// written; nothing is written over without --overwrite, and no input is ever written over.
TEST_F(Cli, BatchCarriesOnPastABadFileAndNeverWritesOverWhatItMustNot) {
  const std::vector<std::string> Good = {"p1.bmp", "p2.bmp", "p3.bmp"};
  // The three pictures differ in size and seed: 37 by 23, 38 by 22 and 39 by 21, seeds 10 to 12.
  // If two jobs running at once mixed up their files, the comparison would show it.
  for (std::size_t I = 0; I < Good.size(); ++I)
    Save("in/" + Good[I],
         *Picture(W + static_cast<std::int32_t>(I), H - static_cast<std::int32_t>(I),
                  static_cast<std::uint32_t>(10 + I)));
  // The text starts with the two letters of a BMP file, so it is taken for one, but no usable
  // header follows. The unnamed stream closes, and so writes its bytes, at the end of this
  // statement.
  std::ofstream(FDir / "in" / "bad.bmp") << "BM and then nothing a picture needs";
  const auto Chain = [](TVistrel& V) {
    V.LogicalNot();
    V.Erode(1);
  };

  // The bad file stands second among four, so good files come both before and after it, and two
  // jobs work at once.
  TRun R = RunTool(FDir, {"--out-dir", "out", "-j", "2", "in/p1.bmp", "in/bad.bmp", "in/p2.bmp",
                          "in/p3.bmp", "--", "not", "erode", "1"});
  EXPECT_EQ(R.Code, 1);
  std::size_t Errors = 0;
  // Only failures begin with "vistrel: ". The lines for files that went well and the summary do
  // not, so they are passed over here. Exactly one failure may be counted, and it has to name the
  // bad file.
  for (const std::string& L : R.ErrLines())
    if (L.rfind("vistrel: ", 0) == 0) {
      ++Errors;
      EXPECT_EQ(L.rfind("vistrel: in/bad.bmp: ", 0), 0u) << L;
    }
  EXPECT_EQ(Errors, 1u) << R.Err;
  EXPECT_FALSE(fs::exists(FDir / "out" / "bad.bmp"));
  for (const std::string& Name : Good) {
    SCOPED_TRACE(Name);
    // Each written file is named in the report by its output path.
    EXPECT_NE(R.Err.find("out/" + Name), std::string::npos) << "a line for every file";
    EXPECT_TRUE(SamePixels(*Load(FDir / "out" / Name), *Expected(FDir / "in" / Name, Chain)));
  }

  // Again, without --overwrite: every file is refused and the first results stay.
  R = RunTool(FDir, {"--out-dir", "out", "in/p1.bmp", "in/p2.bmp", "in/p3.bmp", "--", "xor", "1"});
  EXPECT_EQ(R.Code, 1);
  // Three refusals and the summary make four lines.
  EXPECT_EQ(R.ErrLines().size(), Good.size() + 1) << "and the summary: " << R.Err;
  for (const std::string& Name : Good)
    EXPECT_TRUE(SamePixels(*Load(FDir / "out" / Name), *Expected(FDir / "in" / Name, Chain)));

  // With it, the file is replaced, and a run where all goes well ends with 0.
  R = RunTool(FDir, {"--out-dir", "out", "--overwrite", "in/p1.bmp", "--", "xor", "1"});
  // With --overwrite the first output is replaced. It is worked out afresh from the input file, so
  // the result is the input with xor 1 and nothing of the earlier chain in it.
  EXPECT_EQ(R.Code, 0) << R.Err;
  EXPECT_TRUE(SamePixels(*Load(FDir / "out" / "p1.bmp"),
                         *Expected(FDir / "in" / "p1.bmp", [](TVistrel& V) { V.LogicalXor(1); })));

  // Never over an input, by its own name or through a hard link, whatever --overwrite says;
  // and two inputs of one name give one output.
  const auto Original = Load(FDir / "in" / "p2.bmp");
  fs::create_directories(FDir / "linked");
  // The link gives the same file a second path in another folder. Comparing paths would not find
  // that linked/p2.bmp is the input, so the program has to recognise the file itself.
  fs::create_hard_link(FDir / "in" / "p2.bmp", FDir / "linked" / "p2.bmp");
  for (const std::string Dir : {"in", "linked"}) {
    SCOPED_TRACE(Dir);
    R = RunTool(FDir, {"--out-dir", Dir, "--overwrite", "in/p2.bmp", "--", "not"});
    EXPECT_EQ(R.Code, 1);
    // The refused file leads to two lines and code 1. The pixels are then read through the input's
    // own path, which covers the linked case too, as both names share one content.
    EXPECT_EQ(R.ErrLines().size(), 2u) << "the refusal and the summary: " << R.Err;
    EXPECT_TRUE(SamePixels(*Load(FDir / "in" / "p2.bmp"), *Original));
  }
  // The copy gives two inputs with the same file name in different folders, and both would become
  // twice/p3.bmp. The first one named is written and the later one refused. The two have equal
  // pixels, so it is the error line and not the picture that tells which was refused.
  fs::copy_file(FDir / "in" / "p3.bmp", FDir / "p3.bmp");
  R = RunTool(FDir, {"--out-dir", "twice", "in/p3.bmp", "p3.bmp", "--", "not"});
  EXPECT_EQ(R.Code, 1);
  EXPECT_NE(R.Err.find("vistrel: p3.bmp: "), std::string::npos) << R.Err;
  EXPECT_TRUE(SamePixels(*Load(FDir / "twice" / "p3.bmp"),
                         *Expected(FDir / "in" / "p3.bmp", [](TVistrel& V) { V.LogicalNot(); })));
}

// A save onto a full file system fails with the system's reason, leaves the file it would
// have replaced as it was, and leaves no temporary file behind.
TEST_F(Cli, AFullDiskKeepsTheOldFile) {
  // A small file system is mounted inside the test's folder and filled up, and then both forms of
  // the program try to replace a file on it. The test skips itself where mounting is not
  // permitted.
  const fs::path Mount = FDir / "full";
  fs::create_directories(Mount);
  if (::mount("tmpfs", Mount.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                 << "); the full-disk case needs root and a system that allows mounting";
  // Unmounts on every way out of the test, a failed assertion included, and before TearDown
  // removes the folder, which could not delete a folder still used as a mount point. The detaching
  // flag lets the unmount go through even if something there is still open.
  struct TUnmount {
    fs::path P;
    ~TUnmount() { ::umount2(P.c_str(), MNT_DETACH); }
  } Unmount{Mount};

  const auto Old = Picture(8, 8, 20);
  Old->SaveToFile(Mount / "old.bmp");
  // The old file's bytes are kept for comparison, since its pixels alone would not show a change
  // elsewhere in the file.
  const std::string OldBytes = ReadText(Mount / "old.bmp");
  {
    // Writes blocks of 4096 bytes until one fails. The flush after each block matters: without it
    // the stream would hold data back and the loop would not see at once that the space has run
    // out. The inner scope closes the file before the program runs.
    std::ofstream Filler(Mount / "filler", std::ios::binary);
    const std::string Block(4096, 'x');
    while (Filler.write(Block.data(), static_cast<std::streamsize>(Block.size())) &&
           Filler.flush()) {
    }
  }
  // At 200 by 150 the pixels alone take 90000 bytes, against 192 for the picture it would replace,
  // so the result cannot fit where the old file was.
  Save("in/old.bmp", *Picture(200, 150, 21));

  const std::vector<std::vector<std::string>> Forms = {
      {"in/old.bmp", "full/old.bmp", "not"},
      {"--out-dir", "full", "--overwrite", "in/old.bmp", "--", "not"}};
  for (const auto& Args : Forms) {
    SCOPED_TRACE(Args[0]);
    const TRun R = RunTool(FDir, Args);
    EXPECT_EQ(R.Code, 1);
    const std::vector<std::string> Lines = R.ErrLines();
    // The batch form ends with its summary.
    ASSERT_EQ(Lines.size(), Args[0] == "--out-dir" ? 2u : 1u) << R.Err;
    // The failure is reported under the output's name, as it is the output that could not be
    // written, not the input.
    EXPECT_EQ(Lines[0].rfind("vistrel: full/old.bmp: ", 0), 0u) << Lines[0];
    EXPECT_NE(Lines[0].find("No space left on device"), std::string::npos) << Lines[0];
    // Written as a comparison inside EXPECT_TRUE so that a failure does not print the file's
    // binary content.
    EXPECT_TRUE(ReadText(Mount / "old.bmp") == OldBytes) << "the old file changed";
    std::vector<std::string> Names;
    for (const auto& E : fs::directory_iterator(Mount))
      Names.push_back(E.path().filename().string());
    std::sort(Names.begin(), Names.end());
    // Exactly the two files placed there may remain, so a temporary file left on the full file
    // system fails the test.
    EXPECT_EQ(Names, (std::vector<std::string>{"filler", "old.bmp"}));
  }
}

// True when the file begins with Bytes. A file that is absent reads as empty and so gives false
// for the signatures asked about here, which lets the tests use it as an existence check as well.
bool StartsWith(const fs::path& P, const std::string& Bytes) {
  return ReadText(P).rfind(Bytes, 0) == 0;
}

// PNG keeps every pixel, read back by TBitmap and written again; the batch form keeps the
// format of each input.
TEST_F(Cli, PngRoundTrips) {
  const fs::path In = Save("in.bmp", *Picture(W, H, 30));
  // The eight bytes every PNG file begins with.
  const std::string PngSignature = "\x89PNG\r\n\x1a\n";
  TRun R = RunTool(FDir, {"in.bmp", "out.png", "not"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_TRUE(StartsWith(FDir / "out.png", PngSignature));
  EXPECT_TRUE(
      SamePixels(*Load(FDir / "out.png"), *Expected(In, [](TVistrel& V) { V.LogicalNot(); })));

  // A negative of the negative is the first picture again, so the result is compared with in.bmp
  // directly. An error in reading the PNG or in writing it would show.
  R = RunTool(FDir, {"out.png", "again.png", "not"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_TRUE(StartsWith(FDir / "again.png", PngSignature));
  EXPECT_TRUE(SamePixels(*Load(FDir / "again.png"), *Load(In)));

  // Without --format the batch output keeps the input's name, and the signature shows that the
  // content is a PNG as well.
  R = RunTool(FDir, {"--out-dir", "batch", "out.png", "--", "mirror", "both"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_TRUE(StartsWith(FDir / "batch" / "out.png", PngSignature));
  EXPECT_TRUE(
      SamePixels(*Load(FDir / "batch" / "out.png"),
                 *Expected(FDir / "out.png", [](TVistrel& V) { V.Mirror(Vistrl::mkBoth); })));
}

// libjpeg-turbo's own decode of a file, as 24-bit rows in TBitmap's layout.
std::unique_ptr<TBitmap> TurboDecode(const fs::path& P) {
  // Decodes without going through TBitmap's reader, so that the two can be compared. It returns
  // null when the library cannot be set up, the header cannot be read or the pixels cannot be
  // decoded; the caller then asks tjGetErrorStr for the reason.
  const std::string Bytes = ReadText(P);
  tjhandle Handle = tjInitDecompress();
  if (Handle == nullptr) return nullptr;
  int Width = 0, Height = 0, Subsampling = 0, Colorspace = 0;
  auto* Data = reinterpret_cast<unsigned char*>(const_cast<char*>(Bytes.data()));
  const auto Size = static_cast<unsigned long>(Bytes.size());
  // Stays null until the header has been read, and is emptied again if decoding fails, so a
  // half-filled picture is never returned.
  std::unique_ptr<TBitmap> B;
  if (tjDecompressHeader3(Handle, Data, Size, &Width, &Height, &Subsampling, &Colorspace) == 0) {
    B = std::make_unique<TBitmap>();
    B->SetSize(Width, Height);
    // Blue, green, red order, the bitmap's own stride and the bottom-up flag make the library
    // write its rows straight into the layout TBitmap uses. With a wrong flag or a stride without
    // the padding, the rows would come out upside down or sheared.
    if (tjDecompress2(Handle, Data, Size, B->Bits(), Width, static_cast<int>(B->Stride()), Height,
                      TJPF_BGR, TJFLAG_BOTTOMUP) != 0)
      B.reset();
  }
  // Reached whether decoding worked or not, so the handle is freed on each path after it was made.
  tjDestroy(Handle);
  return B;
}

// A JPEG written by the program is what libjpeg-turbo decodes, TBitmap reads it as
// libjpeg-turbo does, and it stays close to the component's result.
TEST_F(Cli, JpegMatchesLibjpegTurbosDecode) {
  // A smooth picture is used because the limit on the error further down would not hold for a
  // pattern with sharp edges.
  const fs::path In = Save("in.bmp", *Smooth(64, 48));
  const auto Want = Expected(In, [](TVistrel& V) { V.Mirror(Vistrl::mkHorizontal); });
  for (const std::string Name : {"out.jpg", "out.jpeg"}) {
    SCOPED_TRACE(Name);
    const TRun R = RunTool(FDir, {"in.bmp", Name, "mirror", "horizontal"});
    ASSERT_EQ(R.Code, 0) << R.Err;
    // A JPEG begins with the bytes FF D8, and FF opens the marker that follows.
    ASSERT_TRUE(StartsWith(FDir / Name, "\xFF\xD8\xFF"));
    EXPECT_EQ(testing_support::DjpegFault(FDir / Name), "");
    const auto Turbo = TurboDecode(FDir / Name);
    ASSERT_NE(Turbo, nullptr) << tjGetErrorStr();
    // No tolerance here: both decode the same file, and TBitmap has to agree with the library to
    // the last bit. Only the comparison with the picture before compression allows a difference.
    EXPECT_TRUE(SamePixels(*Load(FDir / Name), *Turbo));
    // Lossy, but at the default quality near: no channel of a smooth picture far off.
    int Worst = 0;
    // Looks at each colour byte, three for a pixel, and keeps the largest distance. The bytes
    // widen to int before the subtraction, so a negative difference does not wrap.
    for (std::int32_t Y = 0; Y < Want->Height(); ++Y)
      for (std::int32_t X = 0; X < 3 * Want->Width(); ++X)
        Worst = std::max(Worst, std::abs(Want->ScanLine(Y)[X] - Turbo->ScanLine(Y)[X]));
    EXPECT_LE(Worst, 12);
  }
  // The batch form keeps JPEG as JPEG, at the quality asked for: a lower one, a smaller file.
  const TRun R =
      RunTool(FDir, {"--out-dir", "batch", "--quality", "20", "out.jpg", "--", "mirror", "both"});
  // The input is the out.jpg the loop above wrote at the default quality. It has the same size and
  // the same kind of content as the batch output, so the lower quality is what makes the new file
  // smaller.
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_TRUE(StartsWith(FDir / "batch" / "out.jpg", "\xFF\xD8\xFF"));
  EXPECT_EQ(testing_support::DjpegFault(FDir / "batch" / "out.jpg"), "");
  EXPECT_LT(fs::file_size(FDir / "batch" / "out.jpg"), fs::file_size(FDir / "out.jpg"));
}

// ---------------------------------------------------------------------------------------
// The tool as people meet it: help, manual and completion; standard input and output; the
// progress and the summary; metadata kept.

struct TShellRun {
  int Code = -1;
  std::string Out, Err;
};

// Runs Line with sh in Dir, standard input empty; standard output and error are kept.
TShellRun Shell(const fs::path& Dir, const std::string& Line) {
  // Both files start with a dot and live in Dir while the line runs. They are removed after
  // reading, so they do not stay among the test's own files.
  const fs::path Out = Dir / ".stdout", Err = Dir / ".stderr";
  // The braces make the redirections cover all of Line, which may hold several commands or a pipe.
  // The line feed before the closing brace ends the last command, so Line needs no semicolon. A
  // redirection inside Line, such as <in.bmp, takes precedence over the empty input given here.
  const std::string Full = "cd " + Quote(Dir.string()) + " && { " + Line + "\n} </dev/null >" +
                           Quote(Out.string()) + " 2>" + Quote(Err.string());
  const int Status = std::system(Full.c_str());
  TShellRun R;
  R.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  R.Out = ReadText(Out);
  R.Err = ReadText(Err);
  fs::remove(Out);
  fs::remove(Err);
  return R;
}

// The program's path, already quoted, to be put at the start of a shell line. It must not go
// through Quote again.
const std::string Tool = Quote(VISTREL_PROGRAM);

// Splits as TRun::ErrLines does. Some tests name a local list Lines too, which hides this function
// within that test.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Result;
  std::istringstream In(Text);
  for (std::string L; std::getline(In, L);)
    Result.push_back(L);
  return Result;
}

// The program run in Dir on a terminal Columns wide, as the terminal receives it. Once its
// first bytes are in, the terminal becomes ResizeTo columns wide, when that is given.
std::string OnTerminal(const fs::path& Dir, const std::vector<std::string>& Args,
                       unsigned short Columns, unsigned short ResizeTo = 0) {
  // The terminal's size is set when it is created, so the program finds the asked width from its
  // first look at it.
  winsize Size{};
  Size.ws_row = 24;
  Size.ws_col = Columns;
  std::vector<std::string> Words = {VISTREL_PROGRAM};
  Words.insert(Words.end(), Args.begin(), Args.end());
  // The pointers lead into the strings in Words, so Words must not change or grow from here on.
  // The list ends with a null pointer, as execv requires. All of it is built before the fork,
  // which leaves the child nothing to do but change folder and start the program.
  std::vector<char*> Argv;
  for (std::string& Word : Words)
    Argv.push_back(Word.data());
  Argv.push_back(nullptr);
  int Master = -1;
  // The child gets a new terminal as its standard input, output and error, and the parent reads at
  // the other end. What the program writes to either stream therefore arrives mixed together in
  // Out.
  const pid_t Child = ::forkpty(&Master, nullptr, nullptr, &Size);
  if (Child == 0) {
    // On success execv does not return. If the folder or the program cannot be used, the child
    // leaves at once with 127, so that it does not go on as a second copy of the test program.
    if (::chdir(Dir.c_str()) == 0) ::execv(VISTREL_PROGRAM, Argv.data());
    ::_exit(127);
  }
  std::string Out;
  if (Child < 0) return Out;
  char Buffer[4096];
  // Reads until the child's side is closed. Linux reports that as an error and not as an end of
  // file, so the loop ends on a negative count as well as on zero.
  for (ssize_t N; (N = ::read(Master, Buffer, sizeof Buffer)) > 0;) {
    Out.append(Buffer, static_cast<std::size_t>(N));
    // Done once, after the first bytes, so the program has already drawn at the old width.
    // Changing the size makes the kernel send the foreground program the window-change signal.
    // Setting ResizeTo to 0 prevents a second change.
    if (ResizeTo != 0) {
      Size.ws_col = ResizeTo;
      ::ioctl(Master, TIOCSWINSZ, &Size);
      ResizeTo = 0;
    }
  }
  // Waits so that no finished child is left over. The status is not handed on, so tests judge a
  // terminal run by its text alone.
  int Status = 0;
  ::waitpid(Child, &Status, 0);
  ::close(Master);
  return Out;
}

// What a terminal shows of each redraw: the text between carriage returns and line feeds,
// without the erase-line sequence.
std::vector<std::string> Redraws(std::string Text) {
  // The sequence is three bytes long: escape, bracket and K. It is taken out first so that the
  // lengths of the pieces count only what can be seen.
  for (std::size_t At; (At = Text.find("\033[K")) != std::string::npos;)
    Text.erase(At, 3);
  std::vector<std::string> Pieces;
  std::string Piece;
  for (const char C : Text) {
    // Empty pieces are dropped, so a carriage return followed by a line feed is one break, and
    // blank lines disappear. The text "10%\r20%\r\n" gives 10% and 20%.
    if (C == '\r' || C == '\n') {
      if (!Piece.empty()) Pieces.push_back(Piece);
      Piece.clear();
    } else {
      Piece += C;
    }
  }
  if (!Piece.empty()) Pieces.push_back(Piece);
  return Pieces;
}

TEST_F(Cli, HelpForOneOperationShowsThatOperationAlone) {
  // Help is asked for by its own word, by an option after the operation's name, and from inside a
  // full command in both the single and the batch form. No picture is saved, so the answer has to
  // come before any file is opened.
  const std::vector<std::vector<std::string>> Asks = {
      {"help", "erode"},
      {"help", "erode", "--help"},
      {"erode", "--help"},
      {"in.bmp", "out.bmp", "erode", "1", "-h"},
      {"--out-dir", "d", "in.bmp", "--", "erode", "--help"}};
  for (const auto& Ask : Asks) {
    SCOPED_TRACE(Ask[0] + " " + Ask[1]);
    std::string Line = Tool;
    for (const std::string& A : Ask)
      Line += " " + Quote(A);
    const TShellRun R = Shell(FDir, Line);
    EXPECT_EQ(R.Code, 0) << R.Err;
    EXPECT_NE(R.Out.find("erode N"), std::string::npos) << R.Out;
    EXPECT_NE(R.Out.find("N: the passes, 0 to 1000"), std::string::npos) << R.Out;
    // These belong to other operations or to the general help, so finding one means that more than
    // the asked operation was printed.
    for (const char* Other : {"dilate", "--out-dir", "blend"})
      EXPECT_EQ(R.Out.find(Other), std::string::npos) << Other;
  }
  // The mirror says what becomes of a photograph's orientation.
  EXPECT_NE(Shell(FDir, Tool + " help mirror").Out.find("orientation"), std::string::npos);
  const TShellRun Unknown = Shell(FDir, Tool + " help frobnicate");
  // An unknown name is refused as a mistake in the command, under the name itself.
  EXPECT_EQ(Unknown.Code, 2);
  EXPECT_EQ(Unknown.Err.rfind("vistrel: frobnicate: ", 0), 0u) << Unknown.Err;
}

TEST_F(Cli, HelpFoldsAtTheTerminalsWidthAndAtEightyElsewhere) {
  // The longest line, counted in bytes.
  const auto Widest = [](const std::vector<std::string>& Ls) {
    std::size_t Most = 0;
    for (const std::string& L : Ls)
      Most = std::max(Most, L.size());
    return Most;
  };
  for (const std::string Ask : {"--help", "help blend"}) {
    SCOPED_TRACE(Ask);
    const TShellRun R = Shell(FDir, Tool + " " + Ask);
    ASSERT_EQ(R.Code, 0);
    // Shell sends the output to a file, so there is no terminal to ask for a width and 80 applies.
    // The lower bound of 60 catches text folded much too narrow, which the upper bound would let
    // pass.
    EXPECT_LE(Widest(Lines(R.Out)), 80u);
    EXPECT_GT(Widest(Lines(R.Out)), 60u) << "folded at 80, not narrower";
    std::vector<std::string> Args;
    // OnTerminal starts the program without a shell, so the words are split here.
    std::istringstream Words(Ask);
    for (std::string Word; Words >> Word;)
      Args.push_back(Word);
    const std::vector<std::string> Shown = Redraws(OnTerminal(FDir, Args, 50));
    // More than five lines shows that the help was really printed and not a short error, which
    // would also fit within 50 columns.
    ASSERT_GT(Shown.size(), 5u);
    EXPECT_LE(Widest(Shown), 50u);
  }
}

// Every example the help gives, and every operation's, runs as printed through a shell.
TEST_F(Cli, EveryExampleInTheHelpRunsThroughAShell) {
  // The examples name these pictures, so they have to exist before any example is run. A new
  // example in the help that uses another name needs its file added here.
  for (const char* Name : {"photo.png", "back.png", "scan.bmp"})
    Save(Name, *Picture(W, H, 3));
  Save("a.jpg", *Smooth(W, H));
  Save("b.bmp", *Picture(W, H, 4));
  std::vector<std::string> Examples;
  // Finds the heading in a help text and gathers the commands below it into Examples. The block
  // ends at the first line that is not indented by two blanks. A failed assertion inside leaves
  // only this lambda, not the test; the count checked further down catches examples that went
  // missing.
  const auto Collect = [&](const std::string& Help, const std::string& Heading) {
    const std::vector<std::string> Ls = Lines(Help);
    auto At = std::find(Ls.begin(), Ls.end(), Heading);
    ASSERT_NE(At, Ls.end()) << Help;
    std::string Command;
    for (++At; At != Ls.end() && At->rfind("  ", 0) == 0; ++At) {
      if (At->rfind("  vistrel ", 0) != 0 && Command.empty()) continue;  // a description
      Command += *At + "\n";
      // A line ending in a backslash goes on in the next one, so its parts are kept together and
      // run as one command, with the line feeds the shell needs.
      if (At->empty() || At->back() != '\\') {
        Examples.push_back(Command);
        Command.clear();
      }
    }
  };
  Collect(Shell(FDir, Tool + " --help").Out, "Examples:");
  for (const Vistrl::Ops::TOperationInfo& Op : Vistrl::Ops::Operations())
    Collect(Shell(FDir, Tool + " help " + Op.Name).Out, "Example:");
  // At least one example for each operation and three from the general help. Without this check a
  // heading with nothing under it would let the test pass on too few commands.
  ASSERT_GE(Examples.size(), Vistrl::Ops::Operations().size() + 3);
  for (std::string Example : Examples) {
    SCOPED_TRACE(Example);
    const std::size_t At = Example.find("vistrel ");
    // Replaces the seven letters of the name and leaves the blank after them, so the example runs
    // the program built here and not one found on the path.
    Example.replace(At, 7, Tool);
    // The batch examples would find their own earlier outputs.
    const TShellRun R = Shell(FDir, "rm -rf out converted; " + Example);
    EXPECT_EQ(R.Code, 0) << R.Err;
  }
  // Folded on a narrow terminal, a command still runs as one.
  const std::string Narrow = OnTerminal(FDir, {"help", "blend-premultiplied"}, 30);
  const std::vector<std::string> Shown = Lines(Narrow);
  std::string Command;
  bool In = false;
  for (std::string L : Shown) {
    // A terminal turns each line feed into a carriage return and a line feed, and the shell would
    // take a carriage return left at the end as part of the command.
    if (!L.empty() && L.back() == '\r') L.pop_back();
    // Collects from the example's first line up to the first one that does not end in a backslash.
    if (L.rfind("  vistrel ", 0) == 0) In = true;
    if (In) Command += L + "\n";
    if (In && (L.empty() || L.back() != '\\')) break;
  }
  // Makes sure that the command really was folded at 30 columns; on one line it would run too and
  // prove nothing.
  ASSERT_NE(Command.find("\\\n"), std::string::npos) << Narrow;
  Command.replace(Command.find("vistrel "), 7, Tool);
  EXPECT_EQ(Shell(FDir, Command).Code, 0) << Command;
}

TEST_F(Cli, TheManualPageIsBuiltFromTheSameTable) {
  const TShellRun R = Shell(FDir, Tool + " --manual");
  ASSERT_EQ(R.Code, 0);
  // The page made by the build has to be byte for byte what the program prints now, so an outdated
  // page fails here.
  EXPECT_EQ(ReadText(VISTREL_MANUAL), R.Out) << "the build's page is the program's";
  EXPECT_EQ(R.Out.rfind(".TH VISTREL 1 ", 0), 0u);
  for (const Vistrl::Ops::TOperationInfo& Op : Vistrl::Ops::Operations()) {
    std::string Synopsis = Vistrl::Ops::Synopsis(Op);
    // Hyphens are written as \- in the page's source, so the expected text is changed the same
    // way. Stepping on by two passes the backslash and the hyphen; by less, the search would find
    // the same hyphen again and never end.
    for (std::size_t At = 0; (At = Synopsis.find('-', At)) != std::string::npos; At += 2)
      Synopsis.replace(At, 1, "\\-");
    // The line feeds on both sides make the synopsis fill a whole line, so a longer one that
    // merely begins the same way does not count.
    EXPECT_NE(R.Out.find("\n.B " + Synopsis + "\n"), std::string::npos) << Synopsis;
  }
  for (const char* Option : {"\\-\\-out\\-dir DIR", "\\-\\-strip", "\\-\\-format FORMAT",
                             "\\-\\-flatten", "\\-\\-background COLOUR"})
    EXPECT_NE(R.Out.find(Option), std::string::npos) << Option;
  // groff, where it is installed, reads it without a warning.
  if (std::system("command -v groff >/dev/null 2>&1") == 0) {
    // All warnings are turned on and no output is made, so any text on standard error is a
    // complaint about the page.
    const TShellRun G = Shell(FDir, "groff -man -ww -z " + Quote(VISTREL_MANUAL));
    EXPECT_EQ(G.Code, 0);
    EXPECT_EQ(G.Err, "");
  }
}

TEST_F(Cli, BashCompletesOperationsOptionsWordsAndFiles) {
  Save("in.bmp", *Picture(2, 2, 1));
  Save("inner.png", *Picture(2, 2, 1));
  Save("second.png", *Picture(2, 2, 1));
  // The words typed after the program's name, and all the completions that have to be offered, in
  // sorted order.
  struct TCase {
    std::vector<std::string> Words;  // the last is the one completed
    std::vector<std::string> Expect;
  };
  const std::vector<TCase> Cases = {
      {{"in.bmp", "out.png", "er"}, {"erode"}},
      {{"in.bmp", "out.png", "not", "mirror", "h"}, {"horizontal"}},
      {{"in.bmp", "out.png", "blend", "o"}, {"out", "over"}},
      {{"--ov"}, {"--overwrite"}},
      {{"--format", "j"}, {"jpeg"}},
      {{"in"}, {"in.bmp", "inner.png"}},
      {{"--out-dir", "o", "in.bmp", "--", "sh"}, {"shl", "shr"}},
      {{"help", "su"}, {"subtract", "subtract-from"}},
      // Where only a picture fits, files alone; where a number fits, nothing.
      {{"in.bmp", "out.png", "blend", "over", "s"}, {"second.png"}},
      {{"--out-dir", "o", "in.bmp", "--", "not", "blend-premultiplied", "in", "s"}, {"second.png"}},
      {{"in.bmp", "out.png", "blend", "over", "second.png", "s"}, {}},
      {{"in.bmp", "out.png", "add", "-"}, {}},
      {{"in.bmp", "out.png", "blend", "over", "second.png", "1", "1", "sh"}, {"shl", "shr"}},
      {{"in.bmp", "out.png", "mirror", "both", "m"}, {"mirror", "multiply"}},
      {{"--", "in.bmp", "out.png", "blend", "x"}, {"xor"}},
  };
  for (const TCase& Case : Cases) {
    std::string Words = "vistrel";
    for (const std::string& Word : Case.Words)
      Words += " " + Quote(Word);
    SCOPED_TRACE(Words);
    // Loads the completion script and sets the variables bash itself would set on a Tab, then
    // calls the function and prints its answers one to a line. The program's name is word 0, so
    // the number of words typed is also the index of the last one. The script is quoted twice,
    // inside for bash and outside for the shell that starts it.
    const TShellRun R =
        Shell(FDir, "bash -c " + Quote(". " + Quote(VISTREL_COMPLETION) + "; COMP_WORDS=(" + Words +
                                       "); COMP_CWORD=" + std::to_string(Case.Words.size()) +
                                       "; _vistrel; for w in \"${COMPREPLY[@]}\"; do "
                                       "printf '%s\\n' \"$w\"; done | sort"));
    EXPECT_EQ(R.Code, 0) << R.Err;
    // The whole list is compared, so an extra suggestion fails as well as a missing one, and an
    // empty list means that nothing may be offered.
    EXPECT_EQ(Lines(R.Out), Case.Expect) << R.Out;
  }
}

TEST_F(Cli, MessagesNameTheFileOnceAndSayWhatIsWrong) {
  Save("in.bmp", *Picture(W, H, 5));
  Save("small.bmp", *Picture(W - 1, H + 2, 7));
  // Line goes to the shell as it stands, so blanks separate its words. Says lists pieces that the
  // message has to contain in any order.
  struct TCase {
    std::string Line;
    std::string Subject;
    std::vector<std::string> Says;
  };
  const std::vector<TCase> Cases = {
      {"missing.png out.png not", "missing.png", {"No such file", "check the name"}},
      {"in.bmp nofolder/out.png not", "nofolder/out.png", {"check that the folder exists"}},
      {"--quality 5 --quality 6 in.bmp out.jpg not", "--quality", {"give it once"}},
      {"in.bmp out.bmp add 20 30", "add", {"one argument"}},
      {"in.bmp out.bmp blend over small.bmp 5 1", "blend", {"0 to 1"}},
      {"in.bmp out.bmp blend over small.bmp 1 1",
       "in.bmp",
       {"Bitmap sizes are not the same.", "37 x 23", "small.bmp 36 x 25"}},
      {"in.bmp - not", "standard output", {"--format"}},
      {"--format png in.bmp out.jpg not", "out.jpg", {"--format"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Line);
    const TShellRun R = Shell(FDir, Tool + " " + Case.Line);
    EXPECT_NE(R.Code, 0);
    const std::vector<std::string> Ls = Lines(R.Err);
    // However much a message explains, it stays on one line.
    ASSERT_EQ(Ls.size(), 1u) << R.Err;
    EXPECT_EQ(Ls[0].rfind("vistrel: " + Case.Subject + ": ", 0), 0u) << Ls[0];
    for (const std::string& Text : Case.Says)
      EXPECT_NE(Ls[0].find(Text), std::string::npos) << Ls[0];
    // A file named once, and no word of CLI11's own.
    if (Case.Subject.find('.') != std::string::npos) {
      // The search starts behind the subject: "vistrel: " takes nine characters, and for in.bmp
      // six more, so it begins at 15. Finding the name again from there means that the message
      // says it twice. Subjects without a dot are options or words, not files, and are passed
      // over.
      EXPECT_EQ(Ls[0].find(Case.Subject, 9 + Case.Subject.size()), std::string::npos) << Ls[0];
    }
    EXPECT_EQ(Ls[0].find("At Most"), std::string::npos) << Ls[0];
  }
}

TEST_F(Cli, StandardInputAndOutputCarryThePicture) {
  const fs::path In = Save("in.bmp", *Picture(W, H, 8));
  const auto Want = Expected(In, [](TVistrel& V) { V.LogicalNot(); });
  for (const std::string Format : {"bmp", "png", "jpeg"}) {
    SCOPED_TRACE(Format);
    // The output has no name to take a format from, so --format decides it. The redirections
    // belong to this command and replace those that Shell sets for the whole line.
    const TShellRun R = Shell(FDir, Tool + " --format " + Format + " - - not <in.bmp >piped.out");
    ASSERT_EQ(R.Code, 0) << R.Err;
    const std::string Bytes = ReadText(FDir / "piped.out");
    const std::string Magic = Format == "bmp" ? "BM" : Format == "png" ? "\x89PNG" : "\xFF\xD8\xFF";
    EXPECT_EQ(Bytes.rfind(Magic, 0), 0u);
    // BMP and PNG have to give back the exact pixels. JPEG is lossy, so here it is only checked to
    // be well formed.
    if (Format != "jpeg") {
      EXPECT_TRUE(SamePixels(*Load(FDir / "piped.out"), *Want));
    } else {
      EXPECT_EQ(testing_support::DjpegFault(FDir / "piped.out"), "");
    }
  }
  // Through a pipe, which cannot seek, as well; and to a file named as usual.
  const TShellRun R = Shell(FDir, "cat in.bmp | " + Tool + " - piped.png not");
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_TRUE(SamePixels(*Load(FDir / "piped.png"), *Want));
  // Shell leaves standard input empty, so there is no picture to read. That is a failed file, code
  // 1, reported under the name standard input.
  const TShellRun Empty = Shell(FDir, Tool + " - out.png not");
  EXPECT_EQ(Empty.Code, 1);
  EXPECT_EQ(Empty.Err.rfind("vistrel: standard input: ", 0), 0u) << Empty.Err;
}

TEST_F(Cli, TheBatchFormatGivesEveryOutputItsExtension) {
  Save("in/a.bmp", *Picture(W, H, 1));
  Save("in/b.jpeg", *Smooth(W, H));
  Save("in/c.png", *Picture(W, H, 2));
  Save("in/c.bmp", *Picture(W, H, 3));
  // With the PNG extension c.png and c.bmp would both become c.png. The later one is refused, the
  // other three are still written, and the run ends with 1.
  const TRun R = RunTool(FDir, {"--out-dir", "out", "--format", "png", "in/a.bmp", "in/b.jpeg",
                                "in/c.png", "in/c.bmp", "--", "not"});
  EXPECT_EQ(R.Code, 1) << "c.bmp would be written over c.png";
  EXPECT_NE(R.Err.find("vistrel: in/c.bmp: "), std::string::npos) << R.Err;
  for (const char* Name : {"a.png", "b.png", "c.png"})
    EXPECT_TRUE(StartsWith(FDir / "out" / Name, "\x89PNG")) << Name;
  EXPECT_TRUE(SamePixels(*Load(FDir / "out" / "a.png"),
                         *Expected(FDir / "in" / "a.bmp", [](TVistrel& V) { V.LogicalNot(); })));
  // A name that already has an extension of the asked format stays as it is, so b.jpeg is kept,
  // while a.bmp becomes a.jpg.
  const TRun Jpeg = RunTool(
      FDir, {"--out-dir", "jpeg", "--format", "jpeg", "in/b.jpeg", "in/a.bmp", "--", "not"});
  EXPECT_EQ(Jpeg.Code, 0) << Jpeg.Err;
  EXPECT_TRUE(StartsWith(FDir / "jpeg" / "b.jpeg", "\xFF\xD8\xFF")) << "its own spelling kept";
  EXPECT_TRUE(StartsWith(FDir / "jpeg" / "a.jpg", "\xFF\xD8\xFF"));
}

TEST_F(Cli, ABatchEndsWithItsSummaryTerminalOrNot) {
  for (int I = 0; I < 3; ++I)
    Save("in/p" + std::to_string(I) + ".bmp", *Picture(W, H, 40 + static_cast<unsigned>(I)));
  std::ofstream(FDir / "in" / "bad.bmp") << "BM, and nothing else";
  const std::vector<std::string> Args = {"--out-dir", "out",       "in/p0.bmp", "in/bad.bmp",
                                         "in/p1.bmp", "in/p2.bmp", "--",        "not"};
  // "3 written, 1 failed in 0.1 s".
  const auto IsSummary = [](const std::string& Line) {
    const std::string Lead = "3 written, 1 failed in ";
    if (Line.rfind(Lead, 0) != 0 || Line.size() < Lead.size() + 5) return false;
    const std::string Time = Line.substr(Lead.size());
    const std::size_t Dot = Time.find('.');
    return Dot != std::string::npos && Dot > 0 && Time.substr(Dot).size() == 4 &&
           Time.find_first_not_of("0123456789") == Dot &&
           std::isdigit(static_cast<unsigned char>(Time[Dot + 1])) && Time.substr(Dot + 2) == " s";
  };
  const TRun R = RunTool(FDir, Args);
  EXPECT_EQ(R.Code, 1);
  ASSERT_FALSE(R.ErrLines().empty());
  EXPECT_TRUE(IsSummary(R.ErrLines().back())) << R.Err;
  // Without this the second run would find its outputs in place and refuse them, and the counts in
  // the summary would be different.
  fs::remove_all(FDir / "out");
  // On a terminal the progress is drawn over itself, and the summary has to be the last thing that
  // remains.
  const std::vector<std::string> Shown = Redraws(OnTerminal(FDir, Args, 80));
  ASSERT_FALSE(Shown.empty());
  EXPECT_TRUE(IsSummary(Shown.back())) << Shown.back();
}

// A bar no wider than the terminal, whatever its width, also after a resize; the time taken
// at the end instead of the time left.
TEST_F(Cli, TheProgressBarFitsTheTerminal) {
  // With one job the files are done one after the other.
  std::vector<std::string> Args = {"--out-dir", "out", "-j", "1"};
  // Save returns full paths, so here the program is given absolute names.
  for (int I = 0; I < 40; ++I)
    Args.push_back(Save("in/p" + std::to_string(I) + ".bmp", *Smooth(160, 120)).string());
  Args.insert(Args.end(), {"--", "erode", "4"});
  for (const unsigned short Columns : {std::uint16_t{45}, std::uint16_t{120}}) {
    SCOPED_TRACE(Columns);
    fs::remove_all(FDir / "out");
    const std::vector<std::string> Shown = Redraws(OnTerminal(FDir, Args, Columns));
    ASSERT_GE(Shown.size(), 2u);
    // The length has to stay below the width and not just reach it, which leaves the last column
    // free.
    for (const std::string& S : Shown)
      EXPECT_LT(S.size(), Columns) << S;
    // The summary is the last piece, so the one before it is the final state of the bar. It has to
    // show all 40 files and the time taken.
    const std::string& Bar = Shown[Shown.size() - 2];
    EXPECT_NE(Bar.find("40/40  done in "), std::string::npos) << Bar;
    EXPECT_EQ(Bar.find("left"), std::string::npos) << Bar;
    // At 45 columns the bar has to be longer than 35, at 120 longer than 110, so a bar of one
    // fixed length cannot pass both.
    EXPECT_GT(Bar.size(), Columns - 10u) << "as wide as the terminal lets it be";
  }
  fs::remove_all(FDir / "out");
  // The terminal starts at 100 columns and shrinks to 50 after the first output. The first piece
  // has to show the old width and the last bar the new one.
  const std::vector<std::string> Shown = Redraws(OnTerminal(FDir, Args, 100, 50));
  ASSERT_GE(Shown.size(), 2u);
  EXPECT_GT(Shown.front().size(), 60u) << Shown.front();
  EXPECT_LT(Shown[Shown.size() - 2].size(), 50u) << Shown[Shown.size() - 2];
}

// A phone's photograph, stored on its side with EXIF orientation 6: the tool keeps its
// EXIF and profile, turns nothing, keeps the tag after a mirror, and --strip drops it all.
TEST_F(Cli, APhotographKeepsItsOrientationAndProfile) {
  Save("plain.jpg", *Smooth(64, 48));
  const testing_support::TBlock Plain = [&] {
    const std::string T = ReadText(FDir / "plain.jpg");
    return testing_support::TBlock(T.begin(), T.end());
  }();
  const testing_support::TBlock Exif = testing_support::ExifSegment(6);
  const testing_support::TBlock Icc =
      testing_support::IccSegment(1, 1, testing_support::IccProfile(200));
  // The picture is saved plain and the two segments are then put into its bytes, so the test knows
  // exactly which bytes have to come out again.
  const testing_support::TBlock Photo =
      testing_support::Inserted(Plain, testing_support::JpegInsertAt(Plain), {Exif, Icc});
  std::ofstream(FDir / "photo.jpg", std::ios::binary)
      .write(reinterpret_cast<const char*>(Photo.data()),
             static_cast<std::streamsize>(Photo.size()));
  // Splits a written file into its segments, each with its marker, so they can be compared whole
  // with those put in.
  const auto SegmentsOf = [&](const std::string& Name) {
    const std::string T = ReadText(FDir / Name);
    return testing_support::JpegSegments(testing_support::TBlock(T.begin(), T.end()));
  };
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"photo.jpg", "out.jpg", "mirror", "horizontal"},
        {"--out-dir", "batch", "photo.jpg", "--", "mirror", "horizontal"}}) {
    SCOPED_TRACE(Args[0]);
    const TRun R = RunTool(FDir, Args);
    ASSERT_EQ(R.Code, 0) << R.Err;
    const std::string Name = Args[0] == "photo.jpg" ? "out.jpg" : "batch/photo.jpg";
    const auto Segments = SegmentsOf(Name);
    // Exactly one: none means that the segment was lost, two that it was carried and also written
    // anew. The comparison covers all of its bytes, so the orientation inside must be unchanged.
    EXPECT_EQ(std::count(Segments.begin(), Segments.end(), Exif), 1);
    EXPECT_EQ(std::count(Segments.begin(), Segments.end(), Icc), 1);
    EXPECT_EQ(testing_support::DjpegFault(FDir / Name), "");
    const auto Out = Load(FDir / Name);
    // Orientation 6 asks a viewer to turn the picture a quarter. Had the program turned the pixels
    // itself, the size would be 48 by 64.
    EXPECT_EQ(Out->Width(), 64);
    EXPECT_EQ(Out->Height(), 48);
  }
  // A mirror's pixels are the component's: compare through a lossless output.
  ASSERT_EQ(RunTool(FDir, {"photo.jpg", "mirrored.bmp", "mirror", "horizontal"}).Code, 0);
  EXPECT_TRUE(SamePixels(
      *Load(FDir / "mirrored.bmp"),
      *Expected(FDir / "photo.jpg", [](TVistrel& V) { V.Mirror(Vistrl::mkHorizontal); })));
  ASSERT_EQ(RunTool(FDir, {"--strip", "photo.jpg", "stripped.jpg", "not"}).Code, 0);
  // The second byte of a segment is its marker: E1 is used for EXIF and E2 for the colour profile.
  for (const auto& Segment : SegmentsOf("stripped.jpg"))
    EXPECT_TRUE(Segment[1] != 0xE1 && Segment[1] != 0xE2);
  EXPECT_EQ(testing_support::DjpegFault(FDir / "stripped.jpg"), "");

  // A PNG's text and gamma go through, and --strip drops them.
  Save("plain.png", *Picture(W, H, 9));
  const std::string P = ReadText(FDir / "plain.png");
  // In a text chunk a zero byte separates the keyword from the text. It is added as a character
  // because a literal would end at it.
  const testing_support::TBlock Text = testing_support::PngChunk(
      "tEXt", testing_support::Text(std::string("Title") + '\0' + "kept"));
  // The four bytes are the gamma times 100000: 0xB18F is 45455, so the gamma is 0.45455.
  const testing_support::TBlock Gamma = testing_support::PngChunk("gAMA", {0, 0, 0xB1, 0x8F});
  const testing_support::TBlock Png = testing_support::Inserted(
      testing_support::TBlock(P.begin(), P.end()), testing_support::PngInsertAt, {Gamma, Text});
  std::ofstream(FDir / "text.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(Png.data()), static_cast<std::streamsize>(Png.size()));
  const auto ChunksOf = [&](const std::string& Name) {
    const std::string T = ReadText(FDir / Name);
    return testing_support::PngChunks(testing_support::TBlock(T.begin(), T.end()));
  };
  ASSERT_EQ(RunTool(FDir, {"text.png", "kept.png", "not"}).Code, 0);
  const auto Kept = ChunksOf("kept.png");
  // Whole chunks are compared, so the name, the content and the checksum all have to come through
  // unchanged.
  EXPECT_EQ(std::count(Kept.begin(), Kept.end(), Text), 1);
  EXPECT_EQ(std::count(Kept.begin(), Kept.end(), Gamma), 1);
  ASSERT_EQ(RunTool(FDir, {"--strip", "text.png", "bare.png", "not"}).Code, 0);
  for (const auto& Chunk : ChunksOf("bare.png"))
    EXPECT_TRUE(Chunk != Text && Chunk != Gamma);
}

// What the output does not carry is said once on standard error, in every form and whether
// the run goes band by band (nothing carried) or held; --strip drops it all unsaid. A JPEG's
// EXIF and profile go into a PNG output, which pngcheck passes.
TEST_F(Cli, WhatIsNotCarriedIsSaidOnceAndJpegMetadataReachesPng) {
  Save("plain.png", *Picture(W, H, 9));
  const std::string P = ReadText(FDir / "plain.png");
  testing_support::TBlock BadText = testing_support::PngChunk(
      "tEXt", testing_support::Text(std::string("Title") + '\0' + "damaged"));
  // The last four bytes of a chunk are its checksum, so changing one bit of the last byte damages
  // the checksum and leaves the text itself readable.
  BadText.back() ^= 1;
  const testing_support::TBlock Gamma = testing_support::PngChunk("gAMA", {0, 0, 0, 0});
  const testing_support::TBlock Png = testing_support::Inserted(
      testing_support::TBlock(P.begin(), P.end()), testing_support::PngInsertAt, {BadText, Gamma});
  std::ofstream(FDir / "damaged.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(Png.data()), static_cast<std::streamsize>(Png.size()));
  // The messages follow the order in which the two chunks stand in the file.
  const std::vector<std::string> Said = {
      "vistrel: damaged.png: not carried: a tEXt chunk \"Title\": its CRC does not match its bytes",
      "vistrel: damaged.png: not carried: a gAMA chunk: its gamma is 0"};
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"damaged.png", "out.png", "not"},
        {"damaged.png", "out.png", "mirror", "vertical"},
        {"--out-dir", "batch", "damaged.png", "--", "not"}}) {
    SCOPED_TRACE(Args[1]);
    const TRun R = RunTool(FDir, Args);
    ASSERT_EQ(R.Code, 0) << R.Err;
    std::vector<std::string> Lines = R.ErrLines();
    // The batch form adds its own lines after the two notes. Cutting the list to two removes them,
    // and taking the smaller size keeps the list from growing with empty lines when a note is
    // missing.
    if (Args[0] == "--out-dir") Lines.resize(std::min<std::size_t>(Lines.size(), 2));
    EXPECT_EQ(Lines, Said);
    const std::string Out = Args[0] == "--out-dir" ? "batch/damaged.png" : "out.png";
    const std::string Written = ReadText(FDir / Out);
    for (const auto& Chunk :
         testing_support::PngChunks(testing_support::TBlock(Written.begin(), Written.end())))
      EXPECT_TRUE(Chunk != BadText && Chunk != Gamma);
    // Removed so that the next form cannot pass on the file this one wrote.
    fs::remove(FDir / Out);
  }
  const TRun Stripped = RunTool(FDir, {"--strip", "damaged.png", "bare.png", "not"});
  EXPECT_EQ(Stripped.Code, 0);
  // With --strip the same damaged file gives no message, because nothing was to be carried.
  EXPECT_EQ(Stripped.Err, "");

  Save("plain.jpg", *Smooth(64, 48));
  const std::string J = ReadText(FDir / "plain.jpg");
  const testing_support::TBlock Plain(J.begin(), J.end());
  const testing_support::TBlock Exif = testing_support::ExifSegment(6);
  const testing_support::TBlock Profile = testing_support::IccProfile(300);
  // The photograph gets three segments: EXIF and a profile, which a PNG can hold, and an APP12
  // segment, which has to be reported as not carried.
  const testing_support::TBlock Photo = testing_support::Inserted(
      Plain, testing_support::JpegInsertAt(Plain),
      {Exif, testing_support::IccSegment(1, 1, Profile),
       testing_support::JpegSegment(0xEC, testing_support::Text(std::string("Ducky") + '\0'))});
  std::ofstream(FDir / "photo.jpg", std::ios::binary)
      .write(reinterpret_cast<const char*>(Photo.data()),
             static_cast<std::streamsize>(Photo.size()));
  const TRun R = RunTool(FDir, {"photo.jpg", "photo.png", "not"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_EQ(R.ErrLines(), std::vector<std::string>{"vistrel: photo.jpg: not carried: an APP12 "
                                                   "segment \"Ducky\": it is not a kind this "
                                                   "program carries"});
  const std::string Written = ReadText(FDir / "photo.png");
  const auto Chunks =
      testing_support::PngChunks(testing_support::TBlock(Written.begin(), Written.end()));
  // Skips ten bytes: two of marker, two of length and the six of "Exif" with its two zero bytes.
  // The PNG chunk holds only what follows them.
  const testing_support::TBlock Tiff(Exif.begin() + 10, Exif.end());
  EXPECT_EQ(std::count(Chunks.begin(), Chunks.end(), testing_support::PngChunk("eXIf", Tiff)), 1);
  // The profile is stored compressed in a PNG, so its bytes cannot be compared directly and only
  // the presence of one such chunk is counted.
  EXPECT_EQ(std::count_if(Chunks.begin(), Chunks.end(),
                          [](const auto& C) { return testing_support::ChunkType(C) == "iCCP"; }),
            1);
  // The skip comes after the other checks, so those have run wherever the test runs, and only the
  // outside checker is left out.
  if (std::system("command -v pngcheck >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "pngcheck is not installed (Debian package pngcheck)";
  EXPECT_EQ(Shell(FDir, "pngcheck -q photo.png bare.png").Code, 0);
}

// ---------------------------------------------------------------------------------------
// Pictures with alpha.

// B's pixels as four channels, bottom row first (the component's order of rows).
std::vector<std::uint8_t> Bgra(const TBitmap& B) {
  // The result has no padding, so a row is exactly 4 * Width bytes, the stride the alpha test
  // passes on. A picture without alpha gets 255 throughout, which makes it comparable with one
  // whose alpha is opaque.
  std::vector<std::uint8_t> Out;
  // Counts down from Height - 1 to 0: the test comes before the decrement takes effect in the
  // body, and a height of 0 gives no rows.
  for (std::int32_t Y = B.Height(); Y-- > 0;)
    for (std::int32_t X = 0; X < B.Width(); ++X) {
      Out.insert(Out.end(), B.ScanLine(Y) + 3 * X, B.ScanLine(Y) + 3 * X + 3);
      Out.push_back(B.HasAlpha() ? B.AlphaLine(Y)[X] : 255);
    }
  return Out;
}

// A W x H picture of transparent and opaque pixels in runs, as a logo has them, and every
// level between.
std::unique_ptr<TBitmap> WithAlpha(std::uint32_t Seed) {
  auto B = Picture(W, H, Seed);
  B->SetHasAlpha(true);
  // A small generator seeded from Seed, so the same call gives the same alpha each time. It moves
  // on at each pixel, used or not, and its top byte is taken because the low bits of such a
  // generator repeat quickly.
  std::uint32_t State = Seed * 2654435761u;
  for (std::int32_t Y = 0; Y < H; ++Y)
    for (std::int32_t X = 0; X < W; ++X) {
      State = State * 1103515245u + 12345u;
      // Blocks four pixels wide and three high take turns. In the first row pixels 0 to 3 are
      // transparent, 4 to 7 opaque and 8 to 11 of varying alpha, and three rows further down the
      // order is shifted by one block.
      const std::int32_t Kind = (X / 4 + Y / 3) % 3;
      B->AlphaLine(Y)[X] = Kind == 0 ? 0 : Kind == 1 ? 255 : static_cast<std::uint8_t>(State >> 24);
    }
  return B;
}

// Every family keeps alpha: each operation's colours are the component's on the colours
// (morphology choosing pixels on their colours alone), point operations leave alpha, mirror
// and morphology move it with its pixel, blend composites with each pixel's alpha (and with
// an opaque first picture too), all as the four-channel kernels give them.
TEST_F(Cli, AlphaGoesThroughEveryOperation) {
  const auto A = WithAlpha(3);
  Save("a.png", *A);
  const auto Second = WithAlpha(4);
  Save("b.png", *Second);
  Save("opaque.png", *Picture(W, H, 5));
  // The input file, the chain, and whether the chain leaves alpha untouched. The alpha check at
  // the end compares with A, so a case marked as a point operation has to read a.png.
  const struct {
    const char* In;
    std::vector<std::string> Words;
    bool PointOperation;
  } Cases[] = {
      {"a.png", {"add", "20"}, true},
      {"a.png", {"multiply", "0.3"}, true},
      {"a.png", {"xor", "$A5"}, true},
      {"a.png", {"not"}, true},
      {"a.png", {"shl", "1"}, true},
      {"a.png", {"mirror", "vertical"}, false},
      {"a.png", {"mirror", "both"}, false},
      {"a.png", {"erode", "1"}, false},
      {"a.png", {"dilate", "2"}, false},
      {"a.png", {"opening", "1"}, false},
      {"a.png", {"closing", "1"}, false},
      {"a.png", {"blend", "over", "b.png", "1", "1"}, false},
      {"a.png", {"blend", "in", "b.png", "0.6", "0.9"}, false},
      {"a.png", {"blend", "out", "b.png", "1", "1"}, false},
      {"a.png", {"blend", "atop", "b.png", "0.5", "1"}, false},
      {"a.png", {"blend", "xor", "b.png", "1", "0.75"}, false},
      {"a.png", {"blend", "plus", "b.png", "1", "1"}, false},
      {"a.png", {"blend-premultiplied", "over", "b.png", "1", "1"}, false},
      {"opaque.png", {"blend", "over", "b.png", "0.5", "1"}, false},
      {"a.png", {"not", "mirror", "horizontal", "blend", "over", "opaque.png", "1", "1"}, false},
  };
  for (const auto& Case : Cases) {
    std::string Name = std::string(Case.In) + " ";
    for (const std::string& Word : Case.Words)
      Name += Word + " ";
    SCOPED_TRACE(Name);
    // Both formats are tried, since the rule for when alpha is written differs between them.
    for (const char* Out : {"out.png", "out.bmp"}) {
      SCOPED_TRACE(Out);
      std::vector<std::string> Args = {Case.In, Out};
      Args.insert(Args.end(), Case.Words.begin(), Case.Words.end());
      const TRun R = RunTool(FDir, Args);
      ASSERT_EQ(R.Code, 0) << R.Err;
      EXPECT_EQ(R.Err, "");
      const auto Got = Load(FDir / Out);
      // The kernels' own four-channel bytes.
      const auto In = Load(FDir / Case.In);
      // The expected bytes start as the input in four channels, and RunRows then works on them in
      // place.
      std::vector<std::uint8_t> Want = Bgra(*In);
      std::vector<Vistrl::Ops::TStep> Chain =
          Vistrl::Ops::ParseChain(Case.Words, {"help", "a picture file", "file"});
      std::string Failed;
      // The names in the chain are relative to the test's folder, and the test itself does not run
      // there, so the loader puts the folder in front.
      Vistrl::Ops::ResolvePictures(
          Chain, [&](const std::string& F) { return std::shared_ptr<TBitmap>(Load(FDir / F)); },
          Failed);
      // Keeps the second pictures' bytes alive while RunRows uses them, as the rows handed over
      // only point into them. When the outer list grows, its inner lists are moved and their bytes
      // stay where they are, so earlier pointers still hold.
      std::vector<std::vector<std::uint8_t>> Seconds;
      Vistrl::Ops::RunRows(Chain, {Want.data(), 4 * W}, {W, H, Vistrl::Rows::chBgra},
                           [&](const Vistrl::Ops::TStep& Step, std::size_t K) {
                             Seconds.push_back(Bgra(*Step.Args[K].Picture));
                             return Vistrl::Rows::TConstRows{Seconds.back().data(), 4 * W};
                           });
      EXPECT_EQ(Bgra(*Got), Want);
      // Written with alpha where some pixel is less than opaque, and into a PNG wherever the
      // picture was read with alpha, opaque or not (a.png, which the bands write as RGBA).
      bool Translucent = false;
      // Alpha is the fourth byte of each pixel, so the search starts at 3 and goes on in fours.
      for (std::size_t I = 3; I < Want.size(); I += 4)
        Translucent = Translucent || Want[I] != 255;
      const bool Kept = std::string(Out) == "out.png" && In->HasAlpha();
      EXPECT_EQ(Got->HasAlpha(), Translucent || Kept);
      // Blends are left out because alpha takes part in their colours, which the component's call
      // on colours alone does not reproduce. Looking only at the start of the word covers
      // blend-premultiplied too.
      if (std::none_of(Case.Words.begin(), Case.Words.end(),
                       [](const std::string& Word) { return Word.rfind("blend", 0) == 0; })) {
        const auto Colours =
            Expected(FDir / Case.In, [&](TVistrel& V) { Vistrl::Ops::Run(V, Chain); });
        EXPECT_TRUE(SamePixels(*Got, *Colours)) << "the colours are the component's";
      }
      if (!Case.PointOperation) continue;
      // One alpha byte a pixel, so W bytes make a row.
      for (std::int32_t Y = 0; Y < H; ++Y)
        ASSERT_EQ(std::memcmp(Got->AlphaLine(Y), A->AlphaLine(Y), W), 0) << "alpha of row " << Y;
    }
  }
}

// A picture large enough for the band-by-band form (its file read by the row reader, its
// window the full 32 KB) keeps its alpha, as its second picture's: the bands would drop it.
TEST_F(Cli, APictureWithAlphaIsNeverBandedWithoutIt) {
  auto Big = Picture(300, 200, 9);
  Big->SetHasAlpha(true);
  // The sum goes up to 498 and wraps at 256, so the picture holds all levels from 0 to 255.
  for (std::int32_t Y = 0; Y < 200; ++Y)
    for (std::int32_t X = 0; X < 300; ++X)
      Big->AlphaLine(Y)[X] = static_cast<std::uint8_t>(X + Y);
  Save("big.png", *Big);
  Save("plain.png", *Picture(300, 200, 10));
  const std::string File = ReadText(FDir / "big.png");
  // Makes sure that the row reader accepts this file, judged by at most its first 65536 bytes. If
  // it did not, the program would hold the whole picture anyway, and the test would pass without
  // touching the choice it is about.
  ASSERT_TRUE(platform::TPngRowReader::Takes({reinterpret_cast<const std::uint8_t*>(File.data()),
                                              std::min(File.size(), std::size_t{1} << 16)}));
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"big.png", "out.png", "not"},
        std::vector<std::string>{"plain.png", "out.png", "blend", "in", "big.png", "1", "1"}}) {
    SCOPED_TRACE(Args[0]);
    const TRun R = RunTool(FDir, Args);
    ASSERT_EQ(R.Code, 0) << R.Err;
    const auto Got = Load(FDir / "out.png");
    ASSERT_TRUE(Got->HasAlpha());
    // Both chains have to end with the alpha of big.png. The negative leaves it alone, and an
    // opaque picture placed in the second one at full strength takes over the second one's alpha.
    for (std::int32_t Y = 0; Y < 200; ++Y)
      ASSERT_EQ(std::memcmp(Got->AlphaLine(Y), Big->AlphaLine(Y), 300), 0) << "row " << Y;
  }
}

// --flatten and --background write the result without alpha, composited over the background
// (white unless given); a JPEG output is composited so whatever the options, and says so
// once, in both forms; a picture whose alpha is opaque throughout is written as RGB.
TEST_F(Cli, FlattenAndJpegCompositeOverTheBackground) {
  const auto A = WithAlpha(6);
  Save("a.png", *A);
  // The negative with A's alpha, composited over Background.
  const auto Flattened = [&](std::uint32_t Background) {
    auto B = Expected(FDir / "a.png", [](TVistrel& V) { V.LogicalNot(); });
    B->SetHasAlpha(true);
    for (std::int32_t Y = 0; Y < H; ++Y)
      std::memcpy(B->AlphaLine(Y), A->AlphaLine(Y), W);
    B->Flatten(Background);
    return B;
  };
  const struct {
    std::vector<std::string> Options;
    std::uint32_t Background;
  } Cases[] = {
      {{"--flatten"}, 0xFFFFFF},
      {{"--background", "#102030"}, 0x102030},
      {{"--background", "Black", "--flatten"}, 0x000000},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Options[0] + " " + std::to_string(Case.Background));
    std::vector<std::string> Args = Case.Options;
    Args.insert(Args.end(), {"a.png", "flat.png", "not"});
    const TRun R = RunTool(FDir, Args);
    ASSERT_EQ(R.Code, 0) << R.Err;
    EXPECT_EQ(R.Err, "");
    const std::string File = ReadText(FDir / "flat.png");
    // Byte 25 is the colour type: 8 bytes of signature, 4 of length, 4 of chunk name, 4 each of
    // width and height and 1 of bit depth come before it. The value 2 means colour without alpha.
    EXPECT_EQ(File[25], 2) << "an RGB file";
    const auto Got = Load(FDir / "flat.png");
    EXPECT_FALSE(Got->HasAlpha());
    EXPECT_TRUE(SamePixels(*Got, *Flattened(Case.Background)));
  }

  // JPEG: the flattened picture's file, said once on standard error in both forms, unless
  // the background was asked for.
  const struct {
    std::vector<std::string> Args;
    const char* Out;
    std::uint32_t Background;
    bool Said;
  } Jpegs[] = {
      {{"a.png", "out.jpg", "not"}, "out.jpg", 0xFFFFFF, true},
      {{"--background", "102030", "a.png", "asked.jpg", "not"}, "asked.jpg", 0x102030, false},
      {{"--out-dir", "dir", "--format", "jpeg", "a.png", "--", "not"}, "dir/a.jpg", 0xFFFFFF, true},
  };
  for (const auto& Case : Jpegs) {
    SCOPED_TRACE(Case.Out);
    const TRun R = RunTool(FDir, Case.Args);
    ASSERT_EQ(R.Code, 0) << R.Err;
    const std::string Note =
        std::string("vistrel: ") + Case.Out + ": JPEG has no transparency: composited over #FFFFFF";
    const std::vector<std::string> Lines = R.ErrLines();
    // Counted and not just searched for, because the note may appear only once.
    EXPECT_EQ(std::count(Lines.begin(), Lines.end(), Note), Case.Said ? 1 : 0) << R.Err;
    // The batch form prints other lines as well, so the total is checked only for the single-file
    // form.
    if (Case.Args[0] != "--out-dir") {
      EXPECT_EQ(Lines.size(), Case.Said ? 1u : 0u) << R.Err;
    }
    Save("expected.jpg", *Flattened(Case.Background));
    // The reference file is written by TBitmap with its own defaults, so equal bytes show that the
    // program uses the same quality and the same compositing.
    EXPECT_EQ(ReadText(FDir / Case.Out), ReadText(FDir / "expected.jpg"));
  }
  // Without transparency to lose, nothing is said.
  Save("opaque.png", *Picture(W, H, 7));
  const TRun Quiet = RunTool(FDir, {"opaque.png", "quiet.jpg", "not"});
  EXPECT_EQ(Quiet.Code, 0);
  EXPECT_EQ(Quiet.Err, "");

  // Alpha that is opaque throughout: RGB, the bytes the picture without alpha gives.
  auto Opaque = Picture(W, H, 8);
  Opaque->SetHasAlpha(true);
  Save("plain.png", *Picture(W, H, 8));
  {
    // A PNG with an alpha channel of 255 throughout, which the program itself never writes.
    picture_writers::TPngForm Form;
    Form.Width = W;
    Form.Height = H;
    Form.ColourType = PNG_COLOR_TYPE_RGB_ALPHA;
    for (std::int32_t Y = 0; Y < H; ++Y)
      for (std::int32_t X = 0; X < W; ++X) {
        // The bitmap stores blue, green, red, and the PNG form wants red, green, blue, so the
        // order is turned round before the opaque alpha is added.
        const std::uint8_t* P = Opaque->ScanLine(Y) + 3 * X;
        Form.Samples.insert(Form.Samples.end(), {P[2], P[1], P[0], 255});
      }
    const picture_writers::TBytes Bytes = picture_writers::WritePng(Form);
    std::ofstream(FDir / "rgba.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()),
               static_cast<std::streamsize>(Bytes.size()));
  }
  // If the reader dropped an alpha that is opaque throughout, the checks below would no longer
  // test what they are for.
  ASSERT_TRUE(Load(FDir / "rgba.png")->HasAlpha());
  // Into a PNG the alpha is kept, opaque as it is, as the bands must choose RGBA before they
  // see a pixel: the colours the picture without alpha gives, with alpha 255. A BMP, which
  // the bands never write, is the 24-bit file of the picture without alpha.
  ASSERT_EQ(RunTool(FDir, {"rgba.png", "o1.png", "not"}).Code, 0);
  ASSERT_EQ(RunTool(FDir, {"plain.png", "o2.png", "not"}).Code, 0);
  const std::string Kept = ReadText(FDir / "o1.png");
  // Makes the look at byte 25 below valid.
  ASSERT_GT(Kept.size(), 26u);
  EXPECT_EQ(Kept[25], 6) << "RGBA";
  const auto KeptPicture = Load(FDir / "o1.png");
  ASSERT_TRUE(KeptPicture->HasAlpha());
  // The picture has an alpha channel, yet no pixel in it is less than opaque.
  EXPECT_FALSE(KeptPicture->Translucent());
  // o2.png has no alpha, and Bgra fills in 255 for it. Equality therefore shows both that the
  // colours agree and that the kept alpha is 255 everywhere.
  EXPECT_EQ(Bgra(*KeptPicture), Bgra(*Load(FDir / "o2.png")));
  ASSERT_EQ(RunTool(FDir, {"rgba.png", "o1.bmp", "not"}).Code, 0);
  ASSERT_EQ(RunTool(FDir, {"plain.png", "o2.bmp", "not"}).Code, 0);
  EXPECT_EQ(ReadText(FDir / "o1.bmp"), ReadText(FDir / "o2.bmp"));
}

}  // namespace
