#include "cli/Batch.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "cli/Report.h"
#include "platform/SysUtils.h"

namespace cli {

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

// Progress on standard error: on a terminal one bar, redrawn in place, with the count, the
// rate and the time left; elsewhere (a log, a pipe) one line per file. Error lines go above
// the bar. Called from every worker.
class TProgress {
 public:
  TProgress(std::size_t Total, bool Terminal)
      : FTotal(Total), FTerminal(Terminal), FStart(TClock::now()) {}

  void Succeeded(const fs::path& Output) {
    std::lock_guard Lock(FMutex);
    ++FDone;
    if (!FTerminal) {
      Line(std::to_string(FDone) + "/" + std::to_string(FTotal) + " " + Output.string());
      return;
    }
    const auto Now = TClock::now();
    if (FDone == FTotal || Now - FLastDraw >= std::chrono::milliseconds(100)) Draw(Now);
  }

  void Failed(const std::string& Subject, const std::string& Message) {
    std::lock_guard Lock(FMutex);
    ++FDone;
    if (FTerminal) std::fputs("\r\033[K", stderr);
    Line(ErrorLine(Subject, Message));
    if (FTerminal) Draw(TClock::now());
  }

  // Leaves the bar's last state on its line.
  void Finish() {
    std::lock_guard Lock(FMutex);
    if (FTerminal && FDrawn) {
      Draw(TClock::now());
      std::fputs("\n", stderr);
    }
  }

 private:
  static void Line(const std::string& Text) {
    const std::string L = Text + "\n";
    std::fputs(L.c_str(), stderr);
  }

  void Draw(TClock::time_point Now) {
    FLastDraw = Now;
    FDrawn = true;
    constexpr std::size_t Width = 30;
    const std::size_t Filled = FTotal == 0 ? Width : FDone * Width / FTotal;
    const double Seconds = std::chrono::duration<double>(Now - FStart).count();
    const double Rate = Seconds > 0 ? static_cast<double>(FDone) / Seconds : 0;
    std::string Left = "--:--";
    if (Rate > 0) {
      const auto Remaining = static_cast<long long>(static_cast<double>(FTotal - FDone) / Rate);
      char Text[32];
      std::snprintf(Text, sizeof Text, "%lld:%02lld", Remaining / 60, Remaining % 60);
      Left = Text;
    }
    char Text[160];
    std::snprintf(Text, sizeof Text, "\r\033[K[%s%s] %zu/%zu  %.1f files/s  %s left",
                  std::string(Filled, '#').c_str(), std::string(Width - Filled, '.').c_str(), FDone,
                  FTotal, Rate, Left.c_str());
    std::fputs(Text, stderr);
    std::fflush(stderr);
  }

  std::mutex FMutex;
  const std::size_t FTotal;
  const bool FTerminal;
  const TClock::time_point FStart;
  TClock::time_point FLastDraw{};
  std::size_t FDone = 0;
  bool FDrawn = false;
};

}  // namespace

int CoreCount() {
  cpu_set_t Set;
  CPU_ZERO(&Set);
  if (::sched_getaffinity(0, sizeof Set, &Set) == 0) return std::max(CPU_COUNT(&Set), 1);
  return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}

namespace {

struct TJob {
  fs::path Input, Output;
};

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

std::string Describe(const std::exception& E) {
  return E.what();
}

}  // namespace

std::size_t RunBatch(const std::vector<fs::path>& Inputs, const std::vector<TStep>& Chain,
                     const TBatchOptions& Options) {
  TProgress Progress(Inputs.size(), ::isatty(STDERR_FILENO) != 0);

  std::error_code Error;
  fs::create_directories(Options.OutDir, Error);
  if (Error || !fs::is_directory(Options.OutDir)) {
    ReportError(Options.OutDir.string(), Error ? Error.message() : "not a folder");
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
    const fs::path Name = In.filename();
    const fs::path Out = Options.OutDir / Name;
    TIdentity Id;
    if (Name.empty() || Name == "." || Name == "..")
      Progress.Failed(In.string(), "names no file");
    else if (!platform::IsPictureFileExtension(Name))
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
    else if (!Options.Overwrite && (fs::exists(fs::symlink_status(Out, Error)) && !Error))
      Progress.Failed(In.string(), "\"" + Out.string() + "\" exists (--overwrite replaces it)");
    else if (HardLinks(Out) > 1)
      Progress.Failed(In.string(), "\"" + Out.string() +
                                       "\" has other names (hard links); it is never written "
                                       "through");
    else
      Jobs.push_back({In, Out});
  }
  const std::size_t Refused = Inputs.size() - Jobs.size();

  std::atomic<std::size_t> Failures{0};
  const auto Run = [&](const TJob& Job) {
    std::string Subject = Job.Input.string();
    try {
      Vistrl::TVistrel V(nullptr);
      V.Bitmap()->LoadFromFile(Job.Input);
      V.SetPixelAccess(true);
      Apply(V, Chain);
      V.SetPixelAccess(false);
      Subject = Job.Output.string();
      V.Bitmap()->SetJpegQuality(Options.JpegQuality);
      // Links were refused above; one put there since is refused, or replaced, by the save.
      V.Bitmap()->SaveToFile(Job.Output, false);
      Progress.Succeeded(Job.Output);
    } catch (const std::exception& E) {
      Failures.fetch_add(1, std::memory_order_relaxed);
      Progress.Failed(Subject, Describe(E));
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
