// What the tool reads and writes at the edges: every picture a run reads is an input, links
// in the output folder, options anywhere before "--", and a run stopped by a signal.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Graphics.h"
#include "support/Pictures.h"

namespace {

namespace fs = std::filesystem;
using platform::TBitmap;

class CliFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string Template = (fs::temp_directory_path() / "vistrel-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(Template.data()), nullptr);
    FDir = Template;
  }
  void TearDown() override {
    std::error_code Ignored;
    fs::remove_all(FDir, Ignored);
  }

  fs::path Save(const std::string& Name, std::uint32_t Seed, std::int32_t Side = 9) {
    TBitmap B;
    B.SetSize(Side, Side - 2);
    testing_support::FillPattern(B, Seed);
    const fs::path P = FDir / Name;
    fs::create_directories(P.parent_path());
    B.SaveToFile(P);
    return P;
  }

  // Starts the program in the test's folder, its standard error to a file.
  pid_t Start(const std::vector<std::string>& Args, const char* Program = VISTREL_PROGRAM) {
    const pid_t Child = ::fork();
    if (Child == 0) {
      if (::chdir(FDir.c_str()) != 0) ::_exit(120);
      if (!std::freopen("stderr.txt", "w", stderr) || !std::freopen("/dev/null", "r", stdin))
        ::_exit(121);
      std::vector<char*> Argv{const_cast<char*>(Program)};
      for (const std::string& A : Args)
        Argv.push_back(const_cast<char*>(A.c_str()));
      Argv.push_back(nullptr);
      ::execvp(Program, Argv.data());
      ::_exit(122);
    }
    return Child;
  }

  // The exit code, or -signal for a program killed by one; Err gets what it wrote.
  int Finish(pid_t Child, std::string* Err = nullptr) {
    int Status = 0;
    ::waitpid(Child, &Status, 0);
    if (Err) {
      std::ifstream In(FDir / "stderr.txt");
      std::ostringstream Text;
      Text << In.rdbuf();
      *Err = Text.str();
    }
    fs::remove(FDir / "stderr.txt");
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -WTERMSIG(Status);
  }

  int Run(const std::vector<std::string>& Args, std::string* Err = nullptr) {
    return Finish(Start(Args), Err);
  }

  // As Run, the program stopped by timeout(1) (exit code 124) if it has not ended in half a
  // minute: for a run that would otherwise wait for ever.
  int RunBounded(const std::vector<std::string>& Args, std::string* Err = nullptr) {
    std::vector<std::string> Words = {"--kill-after=5", "30", VISTREL_PROGRAM};
    Words.insert(Words.end(), Args.begin(), Args.end());
    return Finish(Start(Words, "timeout"), Err);
  }

  std::vector<std::uint8_t> Bytes(const fs::path& P) const {
    std::ifstream In(FDir / P, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
  }

  fs::path FDir;
};

// A named pipe that no program writes to is refused at once by every form, metadata kept or
// stripped, and as a blend's second picture: opening it to read would wait for a writer.
TEST_F(CliFiles, ANamedPipeIsRefusedAtOnceByEveryForm) {
  Save("in.png", 1);
  ASSERT_EQ(::mkfifo((FDir / "pipe.png").c_str(), 0600), 0);
  const std::vector<std::vector<std::string>> Runs = {
      {"pipe.png", "out.png", "not"},
      {"--strip", "pipe.png", "out.png", "not"},
      {"pipe.png", "out.jpg", "not"},
      {"pipe.png", "out.bmp", "mirror", "vertical"},
      {"--out-dir", "out", "pipe.png", "--", "not"},
      {"--strip", "--out-dir", "out", "pipe.png", "--", "not"},
      {"in.png", "out.png", "blend", "over", "pipe.png", "0.5", "1"},
  };
  for (const std::vector<std::string>& Args : Runs) {
    std::string Line;
    for (const std::string& A : Args)
      Line += A + " ";
    SCOPED_TRACE(Line);
    std::string Err;
    EXPECT_EQ(RunBounded(Args, &Err), 1) << Err;
    EXPECT_EQ(Err.rfind("vistrel: pipe.png: ", 0), 0u) << Err;
    EXPECT_NE(Err.find("a named pipe, not a regular file"), std::string::npos) << Err;
    EXPECT_FALSE(fs::exists(FDir / "out.png"));
  }
}

// An output that is no regular file (a named pipe, a device, a folder) is refused by every
// form before any work: the picture read here is damaged, so that a run that read it first
// would name it instead. Nothing is left in the folder, and a pipe is not even opened: its
// reader, waiting meanwhile, reads what comes after.
TEST_F(CliFiles, AnOutputThatIsNoRegularFileIsRefusedBeforeTheWork) {
  {
    std::ofstream Bad(FDir / "bad.png", std::ios::binary);
    Bad << "\x89PNG\r\n\x1a\n and then nothing of a picture";
  }
  ASSERT_EQ(::mkfifo((FDir / "pipe.png").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((FDir / "pipe.bmp").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", FDir / "null.jpg");
  fs::create_directories(FDir / "folder.png");
  fs::create_directories(FDir / "out");
  ASSERT_EQ(::mkfifo((FDir / "out" / "bad.png").c_str(), 0600), 0);
  const std::string Pipe = "a named pipe, not a regular file";
  const struct {
    std::vector<std::string> Args;
    std::string Says;  // the whole line
  } Cases[] = {
      {{"bad.png", "pipe.png", "not"}, "vistrel: pipe.png: Cannot write file: " + Pipe},
      {{"--strip", "bad.png", "pipe.png", "not"}, "vistrel: pipe.png: Cannot write file: " + Pipe},
      {{"bad.png", "pipe.bmp", "mirror", "vertical"},
       "vistrel: pipe.bmp: Cannot write file: " + Pipe},
      {{"bad.png", "null.jpg", "not"},
       "vistrel: null.jpg: Cannot write file: a device, not a regular file"},
      {{"bad.png", "folder.png", "not"}, "vistrel: folder.png: Cannot write file: Is a directory"},
      {{"--out-dir", "out", "bad.png", "--", "not"},
       "vistrel: out/bad.png: Cannot write file: " + Pipe},
      {{"--out-dir", "out", "--overwrite", "--strip", "bad.png", "--", "not"},
       "vistrel: out/bad.png: Cannot write file: " + Pipe},
  };
  const auto Names = [&] {
    std::vector<std::string> Found;
    for (const auto& E : fs::recursive_directory_iterator(FDir))
      Found.push_back(fs::relative(E.path(), FDir).string());
    std::sort(Found.begin(), Found.end());
    return Found;
  };
  const std::vector<std::string> Before = Names();
  for (const auto& Case : Cases) {
    std::string Line;
    for (const std::string& A : Case.Args)
      Line += A + " ";
    SCOPED_TRACE(Line);
    std::string Err;
    EXPECT_EQ(RunBounded(Case.Args, &Err), 1) << Err;
    std::istringstream Lines(Err);
    std::string First;
    std::getline(Lines, First);
    EXPECT_EQ(First, Case.Says) << Err;
    EXPECT_EQ(Names(), Before);
  }

  // A reader waiting at the pipe, and a picture that can be read: had the run opened the
  // pipe to write, the reader's open would have ended with the run, and its read found
  // nothing.
  Save("in.png", 1);
  std::string Read;
  std::thread Reader([&] {
    const int Handle = ::open((FDir / "pipe.png").c_str(), O_RDONLY);
    if (Handle < 0) return;
    char Buffer[16];
    const ssize_t Got = ::read(Handle, Buffer, sizeof Buffer);
    if (Got > 0) Read.assign(Buffer, static_cast<std::size_t>(Got));
    ::close(Handle);
  });
  // Time for the reader to reach its open, which waits for a writer.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string Err;
  EXPECT_EQ(RunBounded({"in.png", "pipe.png", "not"}, &Err), 1) << Err;
  // The reader's open returns once a writer comes; this one fails where the reader is gone.
  int Writer = -1;
  for (int Try = 0; Try < 500 && Writer < 0; ++Try) {
    Writer = ::open((FDir / "pipe.png").c_str(), O_WRONLY | O_NONBLOCK);
    if (Writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (Writer >= 0) {
    EXPECT_EQ(::write(Writer, "after", 5), 5);
    ::close(Writer);
  }
  Reader.join();
  EXPECT_EQ(Read, "after");
}

// A blend's second picture is an input like the others: the batch never writes over it,
// --overwrite or not.
TEST_F(CliFiles, ABlendsSecondPictureIsNeverWrittenOver) {
  Save("in/back.png", 1);
  Save("out/back.png", 2);
  const auto Before = Bytes("out/back.png");
  std::string Err;
  EXPECT_EQ(Run({"--out-dir", "out", "--overwrite", "in/back.png", "--", "blend", "over",
                 "out/back.png", "0.5", "1"},
                &Err),
            1);
  EXPECT_NE(Err.find("vistrel: in/back.png: \"out/back.png\" is an input"), std::string::npos)
      << Err;
  EXPECT_EQ(Bytes("out/back.png"), Before);
}

// A symbolic link in the output folder is never written through, even where it leads out
// of the folder and --overwrite is given: the link and its file stay as they were. Nor is a
// file with other hard links.
TEST_F(CliFiles, ALinkInTheOutputFolderIsRefused) {
  Save("in/a.bmp", 1);
  Save("in/b.bmp", 2);
  Save("outside.bmp", 3);
  fs::create_directories(FDir / "out");
  fs::create_symlink("../outside.bmp", FDir / "out" / "a.bmp");
  const auto Before = Bytes("outside.bmp");
  std::string Err;
  EXPECT_EQ(Run({"--out-dir", "out", "--overwrite", "in/a.bmp", "in/b.bmp", "--", "not"}, &Err), 1);
  EXPECT_NE(Err.find("vistrel: in/a.bmp: \"out/a.bmp\" is a symbolic link; it is never "
                     "written through"),
            std::string::npos)
      << Err;
  EXPECT_EQ(Bytes("outside.bmp"), Before);
  EXPECT_TRUE(fs::is_symlink(FDir / "out" / "a.bmp"));
  EXPECT_TRUE(fs::exists(FDir / "out" / "b.bmp"));

  // A hard link is as much a way out: a save keeps it, so such a file is refused too.
  fs::remove(FDir / "out" / "a.bmp");
  fs::create_hard_link(FDir / "outside.bmp", FDir / "out" / "a.bmp");
  EXPECT_EQ(Run({"--out-dir", "out", "--overwrite", "in/a.bmp", "--", "not"}, &Err), 1);
  EXPECT_NE(Err.find("vistrel: in/a.bmp: \"out/a.bmp\" has other names (hard links); it is "
                     "never written through"),
            std::string::npos)
      << Err;
  EXPECT_EQ(Bytes("outside.bmp"), Before);
}

// Before "--" options and inputs may come in any order in the batch form; in the
// single-file form "--" ends the options, so a file may be named "-x.bmp".
TEST_F(CliFiles, OptionsGoAnywhereBeforeTheSeparator) {
  Save("a.bmp", 1);
  Save("b.bmp", 2);
  Save("o/a.bmp", 3);
  std::string Err;
  EXPECT_EQ(Run({"--out-dir", "o", "a.bmp", "--overwrite", "b.bmp", "-j", "2", "--", "not"}, &Err),
            0)
      << Err;
  TBitmap A, B;
  A.LoadFromFile(FDir / "a.bmp");
  B.LoadFromFile(FDir / "o" / "a.bmp");
  EXPECT_EQ(B.ScanLine(0)[0], static_cast<std::uint8_t>(~A.ScanLine(0)[0]));
  EXPECT_TRUE(fs::exists(FDir / "o" / "b.bmp"));

  fs::copy_file(FDir / "a.bmp", FDir / "-x.bmp");
  EXPECT_EQ(Run({"--quality", "80", "--", "-x.bmp", "-y.bmp", "not"}, &Err), 0) << Err;
  EXPECT_EQ(Run({"--", "-x.bmp", "z.bmp", "add", "-5"}, &Err), 0) << Err;
  EXPECT_TRUE(fs::exists(FDir / "-y.bmp"));
  EXPECT_TRUE(fs::exists(FDir / "z.bmp"));
}

// Stopped by SIGINT or SIGTERM while it saves, the batch removes every temporary file it made
// and exits with 130 or 143; each output left is complete.
TEST_F(CliFiles, ASignalStopsTheRunAndRemovesItsTemporaryFiles) {
  const fs::path First = Save("in/p00.png", 7, 900);
  std::vector<std::string> Args{"--out-dir", "out", "-j", "4"};
  for (int I = 0; I < 48; ++I) {
    const std::string Name = "in/p" + std::to_string(100 + I) + ".png";
    fs::copy_file(First, FDir / Name);
    Args.push_back(Name);
  }
  Args.insert(Args.end(), {"--", "not"});
  fs::create_directories(FDir / "out");
  const auto Temporaries = [&] {
    std::vector<std::string> Names;
    for (const auto& E : fs::directory_iterator(FDir / "out")) {
      const std::string N = E.path().filename().string();
      if (N.front() == '.' && N.size() > 4 && N.substr(N.size() - 4) == ".tmp") Names.push_back(N);
    }
    return Names;
  };
  for (const int Signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(Signal);
    fs::remove_all(FDir / "out");
    fs::create_directories(FDir / "out");
    const pid_t Child = Start(Args);
    bool Seen = false;
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Seen && std::chrono::steady_clock::now() < Until) {
      Seen = !Temporaries().empty();
      if (!Seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(Seen) << "no save was ever seen under way";
    ::kill(Child, Signal);
    std::string Err;
    EXPECT_EQ(Finish(Child, &Err), 128 + Signal) << Err;
    EXPECT_NE(Err.find("vistrel: stopped by"), std::string::npos) << Err;
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    for (const auto& E : fs::directory_iterator(FDir / "out")) {
      TBitmap B;
      EXPECT_NO_THROW(B.LoadFromFile(E.path())) << E.path();
    }
  }
}

}  // namespace
