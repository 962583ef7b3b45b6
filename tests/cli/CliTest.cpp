// The vistrel program, run as a user runs it, on pictures the tests write: its results
// against the component's own, its refusals, the batch form, a full disk, PNG and JPEG.
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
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
#include "platform/Graphics.h"
#include "support/Pictures.h"

namespace {

namespace fs = std::filesystem;
using platform::TBitmap;
using Vistrl::TVistrel;

struct TRun {
  int Code = -1;
  std::string Err;
  std::vector<std::string> ErrLines() const {
    std::vector<std::string> Lines;
    std::istringstream In(Err);
    for (std::string L; std::getline(In, L);)
      Lines.push_back(L);
    return Lines;
  }
};

std::string Quote(const std::string& S) {
  std::string Q = "'";
  for (const char C : S)
    Q += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Q + "'";
}

std::string ReadText(const fs::path& P) {
  std::ifstream In(P, std::ios::binary);
  std::ostringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// Runs the program in Dir with Args; Env is put before it on the shell's line.
TRun RunTool(const fs::path& Dir, const std::vector<std::string>& Args,
             const std::string& Env = "") {
  std::string Line = "cd " + Quote(Dir.string()) + " && " + Env + " " + Quote(VISTREL_PROGRAM);
  for (const std::string& A : Args)
    Line += " " + Quote(A);
  Line += " </dev/null >/dev/null 2>" + Quote((Dir / "stderr.txt").string());
  const int Status = std::system(Line.c_str());
  TRun R;
  R.Code = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  R.Err = ReadText(Dir / "stderr.txt");
  fs::remove(Dir / "stderr.txt");
  return R;
}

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
  for (std::int32_t Y = 0; Y < H; ++Y)
    for (std::int32_t X = 0; X < W; ++X)
      testing_support::PutPixel(
          *B, X, Y,
          {static_cast<std::uint8_t>(X * 255 / W), static_cast<std::uint8_t>(Y * 255 / H),
           static_cast<std::uint8_t>(128 + (X - Y) / 4)});
  return B;
}

std::unique_ptr<TBitmap> Load(const fs::path& P) {
  auto B = std::make_unique<TBitmap>();
  B->LoadFromFile(P);
  return B;
}

// Pixels equal; padding is not compared.
::testing::AssertionResult SamePixels(const TBitmap& A, const TBitmap& B) {
  if (A.Width() != B.Width() || A.Height() != B.Height())
    return ::testing::AssertionFailure()
           << A.Width() << "x" << A.Height() << " against " << B.Width() << "x" << B.Height();
  for (std::int32_t Y = 0; Y < A.Height(); ++Y)
    for (std::int32_t X = 0; X < A.Width(); ++X)
      if (std::memcmp(A.ScanLine(Y) + 3 * X, B.ScanLine(Y) + 3 * X, 3) != 0)
        return ::testing::AssertionFailure() << "pixel (" << X << ", " << Y << ") differs";
  return ::testing::AssertionSuccess();
}

// What the component itself makes of the picture in file In.
std::unique_ptr<TBitmap> Expected(const fs::path& In, const std::function<void(TVistrel&)>& Call) {
  TVistrel V(nullptr);
  V.Bitmap()->LoadFromFile(In);
  Call(V);
  auto Result = std::make_unique<TBitmap>();
  Result->Assign(V.Bitmap());
  return Result;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string Template = (fs::temp_directory_path() / "vistrel-cli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(Template.data()), nullptr);
    FDir = Template;
  }
  void TearDown() override {
    std::error_code Ignored;
    fs::remove_all(FDir, Ignored);
  }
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

struct TOperationCase {
  std::vector<std::string> Words;
  std::function<void(TVistrel&, TBitmap*)> Call;
};

TEST_F(Cli, EveryOperationGivesTheComponentsBytes) {
  const fs::path In = Save("in.bmp", *Picture(W, H, 1));
  const fs::path SecondFile = Save("second.bmp", *Picture(W, H, 2));
  const auto Second = Load(SecondFile);
  using namespace Vistrl;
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
    std::vector<std::string> Args = {"in.bmp", "out.bmp"};
    Args.insert(Args.end(), Case.Words.begin(), Case.Words.end());
    const TRun R = RunTool(FDir, Args);
    ASSERT_EQ(R.Code, 0) << R.Err;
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
  for (const std::string Env : {"", "LC_ALL=de_DE.UTF-8", "LC_ALL=fr_FR.UTF-8"}) {
    SCOPED_TRACE(Env);
    fs::remove(FDir / "out.bmp");
    const TRun R = RunTool(FDir, Args, Env);
    ASSERT_EQ(R.Code, 0) << R.Err;
    EXPECT_TRUE(SamePixels(*Load(FDir / "out.bmp"), *Want));
  }
  // The locale's own separator is no separator of the tool's.
  const TRun R = RunTool(FDir, {"in.bmp", "comma.bmp", "multiply", "1,5"}, "LC_ALL=de_DE.UTF-8");
  EXPECT_EQ(R.Code, 2);
  EXPECT_FALSE(fs::exists(FDir / "comma.bmp"));
}

// The vector code and the worker threads change the speed, never the bytes. The picture is
// large enough for the rows to be split among the workers. (Not run under ThreadSanitizer:
// the worker threads hand work over inside oneTBB's library, which it does not see.)
TEST_F(Cli, EveryVectorTargetAndThreadCountGivesTheSameBytes) {
  const fs::path In = Save("in.bmp", *Picture(1031, 517, 8));
  const auto Want = Expected(In, [](TVistrel& V) {
    V.Multiply(0.7f);
    V.Dilate(2);
    V.Mirror(Vistrl::mkBoth);
  });
  const std::vector<std::string> Chain = {"multiply", "0.7", "dilate", "2", "mirror", "both"};
  std::vector<std::vector<std::string>> Options;
  for (const std::string& Target : Vistrl::VectorTargets())
    Options.push_back({"--vector-target", Target});
  for (const char* Threads : {"1", "2", "7"})
    Options.push_back({"--threads", Threads});
  Options.push_back({});  // every core
  for (const std::vector<std::string>& Option : Options) {
    std::vector<std::string> Args = Option;
    SCOPED_TRACE(Args.empty() ? std::string("defaults") : Args[0] + " " + Args[1]);
    Args.insert(Args.end(), {"in.bmp", "out.bmp"});
    Args.insert(Args.end(), Chain.begin(), Chain.end());
    fs::remove(FDir / "out.bmp");
    const TRun R = RunTool(FDir, Args);
    ASSERT_EQ(R.Code, 0) << R.Err;
    EXPECT_TRUE(SamePixels(*Load(FDir / "out.bmp"), *Want));
  }
}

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
      {{"--out-dir", "batch", "in.bmp", "--", "blend", "over", "missing.bmp", "1", "1"},
       1,
       "missing.bmp"},
  };
  for (const TRefusal& Case : Cases) {
    std::string Name;
    for (const std::string& A : Case.Args)
      Name += A + " ";
    SCOPED_TRACE(Name);
    const TRun R = RunTool(FDir, Case.Args);
    EXPECT_EQ(R.Code, Case.Code);
    const std::vector<std::string> Lines = R.ErrLines();
    ASSERT_EQ(Lines.size(), 1u) << R.Err;
    EXPECT_EQ(Lines[0].rfind("vistrel: " + Case.Subject + ": ", 0), 0u) << Lines[0];
    std::vector<std::string> Names;
    for (const auto& E : fs::directory_iterator(FDir))
      Names.push_back(E.path().filename().string());
    std::sort(Names.begin(), Names.end());
    EXPECT_EQ(Names, (std::vector<std::string>{"in.bmp", "second.bmp", "small.bmp"}));
  }
}

TEST_F(Cli, HelpListsEveryOperationAndVersionIsTheProjects) {
  const fs::path Out = FDir / "help.txt";
  const std::string Line = Quote(VISTREL_PROGRAM) + " --help >" + Quote(Out.string());
  ASSERT_EQ(std::system(Line.c_str()), 0);
  const std::string Help = ReadText(Out);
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
                         "vertical, horizontal or both",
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
  EXPECT_NE(Help.find("example: blend over"), std::string::npos);

  const std::string VersionLine = Quote(VISTREL_PROGRAM) + " --version >" + Quote(Out.string());
  ASSERT_EQ(std::system(VersionLine.c_str()), 0);
  EXPECT_EQ(ReadText(Out), std::string("vistrel ") + VISTREL_VERSION_TEXT + "\n");
}

// The batch form: a bad file among good ones is reported in one line and the others are
// written; nothing is written over without --overwrite, and no input is ever written over.
TEST_F(Cli, BatchCarriesOnPastABadFileAndNeverWritesOverWhatItMustNot) {
  const std::vector<std::string> Good = {"p1.bmp", "p2.bmp", "p3.bmp"};
  for (std::size_t I = 0; I < Good.size(); ++I)
    Save("in/" + Good[I],
         *Picture(W + static_cast<std::int32_t>(I), H - static_cast<std::int32_t>(I),
                  static_cast<std::uint32_t>(10 + I)));
  std::ofstream(FDir / "in" / "bad.bmp") << "BM and then nothing a picture needs";
  const auto Chain = [](TVistrel& V) {
    V.LogicalNot();
    V.Erode(1);
  };

  TRun R = RunTool(FDir, {"--out-dir", "out", "-j", "2", "in/p1.bmp", "in/bad.bmp", "in/p2.bmp",
                          "in/p3.bmp", "--", "not", "erode", "1"});
  EXPECT_EQ(R.Code, 1);
  std::size_t Errors = 0;
  for (const std::string& L : R.ErrLines())
    if (L.rfind("vistrel: ", 0) == 0) {
      ++Errors;
      EXPECT_EQ(L.rfind("vistrel: in/bad.bmp: ", 0), 0u) << L;
    }
  EXPECT_EQ(Errors, 1u) << R.Err;
  EXPECT_FALSE(fs::exists(FDir / "out" / "bad.bmp"));
  for (const std::string& Name : Good) {
    SCOPED_TRACE(Name);
    EXPECT_NE(R.Err.find("out/" + Name), std::string::npos) << "a line for every file";
    EXPECT_TRUE(SamePixels(*Load(FDir / "out" / Name), *Expected(FDir / "in" / Name, Chain)));
  }

  // Again, without --overwrite: every file is refused and the first results stay.
  R = RunTool(FDir, {"--out-dir", "out", "in/p1.bmp", "in/p2.bmp", "in/p3.bmp", "--", "xor", "1"});
  EXPECT_EQ(R.Code, 1);
  EXPECT_EQ(R.ErrLines().size(), Good.size()) << R.Err;
  for (const std::string& Name : Good)
    EXPECT_TRUE(SamePixels(*Load(FDir / "out" / Name), *Expected(FDir / "in" / Name, Chain)));

  // With it, the file is replaced, and a run where all goes well ends with 0.
  R = RunTool(FDir, {"--out-dir", "out", "--overwrite", "in/p1.bmp", "--", "xor", "1"});
  EXPECT_EQ(R.Code, 0) << R.Err;
  EXPECT_TRUE(SamePixels(*Load(FDir / "out" / "p1.bmp"),
                         *Expected(FDir / "in" / "p1.bmp", [](TVistrel& V) { V.LogicalXor(1); })));

  // Never over an input, by its own name or through a hard link, whatever --overwrite says;
  // and two inputs of one name give one output.
  const auto Original = Load(FDir / "in" / "p2.bmp");
  fs::create_directories(FDir / "linked");
  fs::create_hard_link(FDir / "in" / "p2.bmp", FDir / "linked" / "p2.bmp");
  for (const std::string Dir : {"in", "linked"}) {
    SCOPED_TRACE(Dir);
    R = RunTool(FDir, {"--out-dir", Dir, "--overwrite", "in/p2.bmp", "--", "not"});
    EXPECT_EQ(R.Code, 1);
    EXPECT_EQ(R.ErrLines().size(), 1u) << R.Err;
    EXPECT_TRUE(SamePixels(*Load(FDir / "in" / "p2.bmp"), *Original));
  }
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
  const fs::path Mount = FDir / "full";
  fs::create_directories(Mount);
  if (::mount("tmpfs", Mount.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                 << "); the full-disk case needs root and a system that allows mounting";
  struct TUnmount {
    fs::path P;
    ~TUnmount() { ::umount2(P.c_str(), MNT_DETACH); }
  } Unmount{Mount};

  const auto Old = Picture(8, 8, 20);
  Old->SaveToFile(Mount / "old.bmp");
  const std::string OldBytes = ReadText(Mount / "old.bmp");
  {
    std::ofstream Filler(Mount / "filler", std::ios::binary);
    const std::string Block(4096, 'x');
    while (Filler.write(Block.data(), static_cast<std::streamsize>(Block.size())) &&
           Filler.flush()) {
    }
  }
  Save("in/old.bmp", *Picture(200, 150, 21));

  const std::vector<std::vector<std::string>> Forms = {
      {"in/old.bmp", "full/old.bmp", "not"},
      {"--out-dir", "full", "--overwrite", "in/old.bmp", "--", "not"}};
  for (const auto& Args : Forms) {
    SCOPED_TRACE(Args[0]);
    const TRun R = RunTool(FDir, Args);
    EXPECT_EQ(R.Code, 1);
    const std::vector<std::string> Lines = R.ErrLines();
    ASSERT_EQ(Lines.size(), 1u) << R.Err;
    EXPECT_EQ(Lines[0].rfind("vistrel: full/old.bmp: ", 0), 0u) << Lines[0];
    EXPECT_NE(Lines[0].find("No space left on device"), std::string::npos) << Lines[0];
    EXPECT_TRUE(ReadText(Mount / "old.bmp") == OldBytes) << "the old file changed";
    std::vector<std::string> Names;
    for (const auto& E : fs::directory_iterator(Mount))
      Names.push_back(E.path().filename().string());
    std::sort(Names.begin(), Names.end());
    EXPECT_EQ(Names, (std::vector<std::string>{"filler", "old.bmp"}));
  }
}

bool StartsWith(const fs::path& P, const std::string& Bytes) {
  return ReadText(P).rfind(Bytes, 0) == 0;
}

// PNG keeps every pixel, read back by TBitmap and written again; the batch form keeps the
// format of each input.
TEST_F(Cli, PngRoundTrips) {
  const fs::path In = Save("in.bmp", *Picture(W, H, 30));
  const std::string PngSignature = "\x89PNG\r\n\x1a\n";
  TRun R = RunTool(FDir, {"in.bmp", "out.png", "not"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_TRUE(StartsWith(FDir / "out.png", PngSignature));
  EXPECT_TRUE(
      SamePixels(*Load(FDir / "out.png"), *Expected(In, [](TVistrel& V) { V.LogicalNot(); })));

  R = RunTool(FDir, {"out.png", "again.png", "not"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_TRUE(StartsWith(FDir / "again.png", PngSignature));
  EXPECT_TRUE(SamePixels(*Load(FDir / "again.png"), *Load(In)));

  R = RunTool(FDir, {"--out-dir", "batch", "out.png", "--", "mirror", "both"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_TRUE(StartsWith(FDir / "batch" / "out.png", PngSignature));
  EXPECT_TRUE(
      SamePixels(*Load(FDir / "batch" / "out.png"),
                 *Expected(FDir / "out.png", [](TVistrel& V) { V.Mirror(Vistrl::mkBoth); })));
}

// libjpeg-turbo's own decode of a file, as 24-bit rows in TBitmap's layout.
std::unique_ptr<TBitmap> TurboDecode(const fs::path& P) {
  const std::string Bytes = ReadText(P);
  tjhandle Handle = tjInitDecompress();
  if (Handle == nullptr) return nullptr;
  int Width = 0, Height = 0, Subsampling = 0, Colorspace = 0;
  auto* Data = reinterpret_cast<unsigned char*>(const_cast<char*>(Bytes.data()));
  const auto Size = static_cast<unsigned long>(Bytes.size());
  std::unique_ptr<TBitmap> B;
  if (tjDecompressHeader3(Handle, Data, Size, &Width, &Height, &Subsampling, &Colorspace) == 0) {
    B = std::make_unique<TBitmap>();
    B->SetSize(Width, Height);
    if (tjDecompress2(Handle, Data, Size, B->Bits(), Width, static_cast<int>(B->Stride()), Height,
                      TJPF_BGR, TJFLAG_BOTTOMUP) != 0)
      B.reset();
  }
  tjDestroy(Handle);
  return B;
}

// A JPEG written by the program is what libjpeg-turbo decodes, TBitmap reads it as
// libjpeg-turbo does, and it stays close to the component's result.
TEST_F(Cli, JpegMatchesLibjpegTurbosDecode) {
  const fs::path In = Save("in.bmp", *Smooth(64, 48));
  const auto Want = Expected(In, [](TVistrel& V) { V.Mirror(Vistrl::mkHorizontal); });
  for (const std::string Name : {"out.jpg", "out.jpeg"}) {
    SCOPED_TRACE(Name);
    const TRun R = RunTool(FDir, {"in.bmp", Name, "mirror", "horizontal"});
    ASSERT_EQ(R.Code, 0) << R.Err;
    ASSERT_TRUE(StartsWith(FDir / Name, "\xFF\xD8\xFF"));
    const auto Turbo = TurboDecode(FDir / Name);
    ASSERT_NE(Turbo, nullptr) << tjGetErrorStr();
    EXPECT_TRUE(SamePixels(*Load(FDir / Name), *Turbo));
    // Lossy, but at the default quality near: no channel of a smooth picture far off.
    int Worst = 0;
    for (std::int32_t Y = 0; Y < Want->Height(); ++Y)
      for (std::int32_t X = 0; X < 3 * Want->Width(); ++X)
        Worst = std::max(Worst, std::abs(Want->ScanLine(Y)[X] - Turbo->ScanLine(Y)[X]));
    EXPECT_LE(Worst, 12);
  }
  // The batch form keeps JPEG as JPEG, at the quality asked for: a lower one, a smaller file.
  const TRun R =
      RunTool(FDir, {"--out-dir", "batch", "--quality", "20", "out.jpg", "--", "mirror", "both"});
  ASSERT_EQ(R.Code, 0) << R.Err;
  EXPECT_TRUE(StartsWith(FDir / "batch" / "out.jpg", "\xFF\xD8\xFF"));
  EXPECT_LT(fs::file_size(FDir / "batch" / "out.jpg"), fs::file_size(FDir / "out.jpg"));
}

}  // namespace
