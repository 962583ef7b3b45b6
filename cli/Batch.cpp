#include "cli/Batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "cli/Help.h"
#include "cli/Report.h"
#include "pipeline/Pipeline.h"
#include "platform/SysUtils.h"

namespace cli {

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

// Progress on standard error. On a terminal one bar, redrawn in place and as wide as the
// terminal is at each redraw (so a resize is followed), with the count and the time left,
// which comes from the bytes of the files done against those of all: files differ in cost
// far more than in number. When all are done it shows the time taken. Elsewhere (a log, a
// pipe) one line per file. Error lines go above the bar; the last line, terminal or not, is
// "N written, M failed in T". Called from every worker.
class TProgress {
 public:
  TProgress(std::size_t Total, bool Terminal)
      : FTotal(Total), FTerminal(Terminal), FStart(TClock::now()) {}

  void SetBytes(std::uint64_t Total) {
    std::lock_guard Lock(FMutex);
    FTotalBytes = Total;
  }

  // Notes: lines to show before the file's progress, each with its line feed.
  void Succeeded(const fs::path& Output, std::uint64_t Bytes, const std::string& Notes = {}) {
    std::lock_guard Lock(FMutex);
    ++FDone;
    ++FWritten;
    FDoneBytes += Bytes;
    if (!Notes.empty()) {
      if (FTerminal && FDrawn) std::fputs("\r\033[K", stderr);
      std::fputs(Notes.c_str(), stderr);
    }
    if (!FTerminal) {
      Line(std::to_string(FDone) + "/" + std::to_string(FTotal) + " " + Output.string());
      return;
    }
    const auto Now = TClock::now();
    if (!Notes.empty() || FDone == FTotal || Now - FLastDraw >= std::chrono::milliseconds(100))
      Draw(Now, false);
  }

  void Failed(const std::string& Subject, const std::string& Message, std::uint64_t Bytes = 0) {
    std::lock_guard Lock(FMutex);
    ++FDone;
    ++FFailed;
    FDoneBytes += Bytes;
    if (FTerminal && FDrawn) std::fputs("\r\033[K", stderr);
    Line(ErrorLine(Subject, Message));
    if (FTerminal) Draw(TClock::now(), false);
  }

  // Leaves the bar's last state on its line, then the summary.
  void Finish() {
    std::lock_guard Lock(FMutex);
    const auto Now = TClock::now();
    if (FTerminal && FDrawn) {
      Draw(Now, true);
      std::fputs("\n", stderr);
    }
    Line(std::to_string(FWritten) + " written, " + std::to_string(FFailed) + " failed in " +
         Duration(Now - FStart));
  }

 private:
  static void Line(const std::string& Text) {
    const std::string L = Text + "\n";
    std::fputs(L.c_str(), stderr);
  }

  static std::string Duration(TClock::duration Time) {
    const double Seconds = std::chrono::duration<double>(Time).count();
    char Text[32];
    if (Seconds < 60) {
      std::snprintf(Text, sizeof Text, "%.1f s", Seconds);
    } else {
      const auto Whole = static_cast<long long>(Seconds);
      std::snprintf(Text, sizeof Text, "%lld:%02lld", Whole / 60, Whole % 60);
    }
    return Text;
  }

  void Draw(TClock::time_point Now, bool Done) {
    FLastDraw = Now;
    FDrawn = true;
    const auto Elapsed = Now - FStart;
    std::string Tail = " " + std::to_string(FDone) + "/" + std::to_string(FTotal) + "  ";
    if (Done) {
      Tail += "done in " + Duration(Elapsed);
    } else if (FDoneBytes == 0 || FTotalBytes < FDoneBytes) {
      Tail += "--:-- left";
    } else {
      const double Left = std::chrono::duration<double>(Elapsed).count() *
                          static_cast<double>(FTotalBytes - FDoneBytes) /
                          static_cast<double>(FDoneBytes);
      Tail += Duration(std::chrono::duration_cast<TClock::duration>(
                  std::chrono::duration<double>(Left))) +
              " left";
    }
    // The last column stays empty: writing into it makes some terminals wrap at once.
    const std::size_t Width = TerminalWidth(STDERR_FILENO) - 1;
    std::string Text;
    if (Width >= Tail.size() + 2 + 5) {
      const std::size_t Bar = Width - Tail.size() - 2;
      const double Part =
          FTotalBytes > 0
              ? static_cast<double>(FDoneBytes) / static_cast<double>(FTotalBytes)
              : (FTotal > 0 ? static_cast<double>(FDone) / static_cast<double>(FTotal) : 1.0);
      const std::size_t Filled =
          Done ? Bar : std::min(Bar, static_cast<std::size_t>(Part * static_cast<double>(Bar)));
      Text = "[" + std::string(Filled, '#') + std::string(Bar - Filled, '.') + "]" + Tail;
    } else {
      Text = Tail.substr(1, Width);
    }
    std::fputs(("\r\033[K" + Text).c_str(), stderr);
    std::fflush(stderr);
  }

  std::mutex FMutex;
  const std::size_t FTotal;
  const bool FTerminal;
  const TClock::time_point FStart;
  TClock::time_point FLastDraw{};
  std::size_t FDone = 0, FWritten = 0, FFailed = 0;
  std::uint64_t FTotalBytes = 0, FDoneBytes = 0;
  bool FDrawn = false;
};

}  // namespace

int CoreCount() {
  return Vistrl::AvailableCores();
}

namespace {

struct TJob {
  fs::path Input, Output;
  std::uint64_t Bytes = 0;  // of the input, for the progress
};

// The output's name for an input: its own, or with --format the extension of that format
// (kept when it already names it, as .jpeg or .JPG do).
fs::path OutputName(fs::path Name, const std::optional<platform::TPictureFormat>& Format) {
  if (!Format) return Name;
  static const char* const Extensions[] = {".bmp", ".png", ".jpg"};
  const char* const Wanted = Extensions[static_cast<int>(*Format)];
  fs::path Probe = fs::path("x").replace_extension(Wanted);
  std::string Own = Name.extension().string();
  for (char& C : Own)
    C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  const bool Same = Own == Wanted || (Own == ".jpeg" && *Format == platform::TPictureFormat::Jpeg);
  return Same ? Name : Name.replace_extension(Probe.extension());
}

// A file's identity, as fs::equivalent compares it: the device and the inode.
using TIdentity = std::pair<dev_t, ino_t>;
bool Identity(const fs::path& P, TIdentity& Id) {
  struct stat S {};
  if (::stat(P.c_str(), &S) != 0) return false;
  Id = {S.st_dev, S.st_ino};
  return true;
}

// The names a file has; 0 where there is none.
nlink_t HardLinks(const fs::path& P) {
  struct stat S {};
  return ::lstat(P.c_str(), &S) == 0 ? S.st_nlink : 0;
}

}  // namespace

std::size_t RunBatch(const std::vector<fs::path>& Inputs, const std::vector<TStep>& Chain,
                     const TBatchOptions& Options) {
  TProgress Progress(Inputs.size(), ::isatty(STDERR_FILENO) != 0);

  // DIR is made, with the folders above it, where it is missing (the help says so); a
  // refusal names the option, as the folder's name alone may read as an input's.
  std::error_code Error;
  const std::string Dir = "'" + Options.OutDir.string() + "'";
  const fs::file_status Was = fs::status(Options.OutDir, Error);
  if (fs::exists(Was) && !fs::is_directory(Was)) {
    ReportError("--out-dir", Dir + " is a file, not a folder");
    return Inputs.size();
  }
  fs::create_directories(Options.OutDir, Error);
  if (Error || !fs::is_directory(Options.OutDir)) {
    ReportError("--out-dir", "cannot make the folder " + Dir + ": " +
                                 (Error ? Error.message() : "it is no folder"));
    return Inputs.size();
  }

  // Which files may be written, decided before any is: never over an input (whatever
  // --overwrite says, and whatever name reaches it: a link counts), and every picture the
  // run reads is one (a blend's second picture too); never over an existing file without
  // --overwrite, never through a symbolic link or into a file with other hard links (either
  // may lead out of the folder, and a save keeps both: such a file is refused, never written
  // nor replaced), and never twice in one run.
  std::set<TIdentity> InputIds;
  for (const fs::path& In : Inputs) {
    TIdentity Id;
    if (Identity(In, Id)) InputIds.insert(Id);
  }
  for (const TStep& Step : Chain)
    for (std::size_t K = 0; K < Step.Operation->Arguments.size(); ++K) {
      TIdentity Id;
      if (Step.Operation->Arguments[K].Type == Vistrl::Ops::TType::Picture &&
          Identity(Step.Args[K].Word, Id))
        InputIds.insert(Id);
    }
  std::vector<TJob> Jobs;
  std::set<fs::path> Names;
  for (const fs::path& In : Inputs) {
    const fs::path Name = OutputName(In.filename(), Options.Format);
    const fs::path Out = Options.OutDir / Name;
    TIdentity Id;
    if (Name.empty() || Name == "." || Name == "..")
      Progress.Failed(In.string(), "names no file");
    else if (!Options.Format && !platform::IsPictureFileExtension(Name))
      Progress.Failed(In.string(),
                      "its name ends in none of .bmp, .png, .jpg and .jpeg, "
                      "so the output's format is unknown");
    else if (!Names.insert(Name).second)
      Progress.Failed(In.string(), "another input has the same name, " + Name.string());
    else if (Identity(Out, Id) && InputIds.count(Id) != 0)
      Progress.Failed(In.string(),
                      "\"" + Out.string() + "\" is an input; it is never written over");
    else if (fs::is_symlink(fs::symlink_status(Out, Error)) && !Error)
      Progress.Failed(In.string(),
                      "\"" + Out.string() + "\" is a symbolic link; it is never written through");
    else if (const std::string Refusal = OutputRefusal(Out); !Refusal.empty())
      Progress.Failed(Out.string(), Refusal);
    else if (!Options.Overwrite && (fs::exists(fs::symlink_status(Out, Error)) && !Error))
      Progress.Failed(In.string(), "\"" + Out.string() + "\" exists (--overwrite replaces it)");
    else if (HardLinks(Out) > 1)
      Progress.Failed(In.string(), "\"" + Out.string() +
                                       "\" has other names (hard links); it is never written "
                                       "through");
    else
      Jobs.push_back({In, Out, 0});
  }
  const std::size_t Refused = Inputs.size() - Jobs.size();
  std::uint64_t Bytes = 0;
  for (TJob& Job : Jobs) {
    const std::uintmax_t Size = fs::file_size(Job.Input, Error);
    Job.Bytes = Error ? 0 : Size;
    Bytes += Job.Bytes;
  }
  Progress.SetBytes(Bytes);

  std::atomic<std::size_t> Failures{0};
  const auto Run = [&](const TJob& Job) {
    std::string Subject = Job.Input.string();
    try {
      Pipeline::TSource Source;
      Source.File = Job.Input;
      Pipeline::TTarget Target;
      Target.File = Job.Output;
      Target.Format = *FormatOfName(Job.Output);
      Pipeline::TOptions Settings;
      // The files already share the cores: each runs on the thread that took it.
      Settings.Threads = 0;
      Settings.JpegQuality = Options.JpegQuality;
      Settings.Strip = Options.Strip;
      // Links were refused above; one put there since is refused, or replaced, by the save.
      Settings.FollowLinks = false;
      Settings.Apply = Apply;
      Settings.Flatten = Options.Alpha.Flatten;
      Settings.Background = Options.Alpha.Background;
      const Pipeline::TOutcome Outcome = Pipeline::Run(Source, Target, Chain, Settings, Subject);
      Progress.Succeeded(
          Job.Output, Job.Bytes,
          (Outcome.Composited ? JpegCompositeNote(Job.Output.string(), Options.Alpha.Background)
                              : std::string()) +
              NotCarried(Job.Input.string(), Outcome.Dropped));
    } catch (const std::exception& E) {
      Failures.fetch_add(1, std::memory_order_relaxed);
      Progress.Failed(Subject, Describe(E), Job.Bytes);
    }
  };

  // The files are independent and each is one task, so the workers need no scheduler: each
  // takes the next file left until none is. Plain threads also let ThreadSanitizer see every
  // hand-off, where a task library's own, uninstrumented one would look like races.
  const std::size_t Threads = std::min<std::size_t>(
      Jobs.size(), static_cast<std::size_t>(Options.Jobs > 0 ? Options.Jobs : CoreCount()));
  std::atomic<std::size_t> Next{0};
  const auto Worker = [&] {
    for (std::size_t I; (I = Next.fetch_add(1, std::memory_order_relaxed)) < Jobs.size();)
      Run(Jobs[I]);
  };
  {
    std::vector<std::jthread> Workers;
    try {
      for (std::size_t T = 1; T < Threads; ++T)
        Workers.emplace_back(Worker);
    } catch (const std::system_error&) {
      // Fewer threads than asked for: those there are do all the files.
    }
    Worker();
  }
  Progress.Finish();
  return Refused + Failures.load();
}

}  // namespace cli
