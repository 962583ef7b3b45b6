// The benchmark program: runs every row, then prints one table of the rows with their
// ratios to memcpy of the same size and to their peers, all measured in this run.
//
// Throughput is pixels per second of CPU time: on a shared machine the time the thread was
// not running is not the operation's. With repetitions, the median is taken.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <utility>

#include "bench/BenchSupport.h"
#include "platform/SysUtils.h"

namespace bench {

namespace {

struct TRegistry {
  std::map<std::string, TRow> Rows;
  std::vector<std::string> Order;
};

TRegistry& Registry() {
  static TRegistry R;
  return R;
}

std::int64_t GStartMemory = 0;
// The vector target the operations run on.
std::string GTarget;

// Progress on stderr: which run of which row goes now, and how many runs are left. The
// library calls a row's body several times in its first run, with more iterations each
// time until the run is long enough, and once in every later run.
struct TProgress {
  int Runs = 0;  // all runs of the rows selected: rows times repetitions
  int Started = 0;
  std::string LastName;
  benchmark::IterationCount LastIterations = 0;
  bool Terminal = false;

  void Starting(const std::string& Name, benchmark::IterationCount Iterations) {
    const bool NewRun = Name != LastName || Iterations <= LastIterations;
    LastName = Name;
    LastIterations = Iterations;
    if (!NewRun || Runs == 0) return;
    Started = std::min(Started + 1, Runs);
    std::fprintf(stderr, "%s[run %d of %d, %d left] %s%s", Terminal ? "\r\033[K" : "", Started,
                 Runs, Runs - Started, Name.c_str(), Terminal ? "" : "\n");
    std::fflush(stderr);
  }
  void Done() {
    if (Terminal && Started > 0) std::fputs("\r\033[K", stderr);
  }
};

TProgress& Progress() {
  static TProgress P;
  return P;
}

std::int64_t StatusField(const char* Field) {
  std::ifstream Status("/proc/self/status");
  std::string Line;
  const std::string Key = std::string(Field) + ":";
  while (std::getline(Status, Line))
    if (Line.rfind(Key, 0) == 0) return std::stoll(Line.substr(Key.size())) * 1024;
  return 0;
}

}  // namespace

void FillRandom(std::uint8_t* Bytes, std::size_t Count, std::uint32_t Seed) {
  // xorshift64*: eight bytes a step, quick enough for pictures of 48 MB set up for every run.
  std::uint64_t State = 0x9E3779B97F4A7C15u * (Seed + 1);
  std::size_t I = 0;
  for (; I < Count; I += 8) {
    State ^= State >> 12;
    State ^= State << 25;
    State ^= State >> 27;
    const std::uint64_t Word = State * 0x2545F4914F6CDD1Du;
    std::memcpy(Bytes + I, &Word, std::min<std::size_t>(8, Count - I));
  }
}

const char* const ModeNames[] = {"held", "released", "peer", "baseline", "other", "parallel"};

std::string ModeName(TMode Mode, int Threads) {
  std::string Name = ModeNames[static_cast<int>(Mode)];
  return Threads > 0 ? Name + "/" + std::to_string(Threads) : Name;
}

std::string RowName(const std::string& Operation, TMode Mode, TSize Size, int Threads) {
  return Operation + "/" + ModeName(Mode, Threads) + "/" + std::to_string(Size.Width) + "x" +
         std::to_string(Size.Height);
}

void AddRow(const TRow& Row, std::function<void(benchmark::State&)> Body) {
  const std::string Name = RowName(Row.Operation, Row.Mode, Row.Size, Row.Threads);
  Registry().Rows[Name] = Row;
  Registry().Order.push_back(Name);
  const bool IsLarge = Row.Size.Width == Large.Width && Row.Size.Height == Large.Height;
  benchmark::internal::Benchmark* Registered =
      benchmark::RegisterBenchmark(Name.c_str(), [Name, Body, IsLarge](benchmark::State& State) {
        Progress().Starting(Name, State.max_iterations);
        // Every row starts without the block that GetMem keeps from an earlier row.
        platform::FreeKeptMem();
        ResetPeakResident();
        Body(State);
        if (IsLarge)
          State.counters["peak"] =
              benchmark::Counter(static_cast<double>(PeakResidentBytes() - StartMemory()));
      });
  if (Row.Threads > 0 || Row.WallClock) Registered->UseRealTime();
}

namespace {

struct TTarget {
  TRow Row;
  double Minimum;
  double Scale;
};

std::vector<TTarget>& Targets() {
  static std::vector<TTarget> T;
  return T;
}

}  // namespace

void AddTarget(const TRow& Row, double Minimum, double Scale) {
  Targets().push_back({Row, Minimum, Scale});
}

const TRow* FindRow(const std::string& Name) {
  const auto It = Registry().Rows.find(Name);
  return It == Registry().Rows.end() ? nullptr : &It->second;
}

namespace {

void RunOperation(benchmark::State& State, TSize Size, TMode Mode,
                  const std::function<void(Vistrl::TVistrel&)>& Apply) {
  Vistrl::TVistrel V(nullptr);
  {
    // The source picture goes before the loop: the component holds its own copy.
    platform::TBitmap Picture;
    FillRandom(Picture, Size);
    V.SetBitmap(&Picture);
  }
  ResetPeakResident();
  if (Mode == TMode::Held) V.SetPixelAccess(true);
  // One call before the loop: a released call then finds the block GetMem keeps, as every
  // call after the first does in a program.
  Apply(V);
  for (auto _ : State) {
    Apply(V);
    benchmark::ClobberMemory();
  }
  if (Mode == TMode::Held) V.SetPixelAccess(false);
}

std::vector<std::function<void()>>& Later() {
  static std::vector<std::function<void()>> L;
  return L;
}

}  // namespace

void AddOperation(const std::string& Operation, const std::vector<std::string>& Peers,
                  std::function<void(Vistrl::TVistrel&)> Apply) {
  for (const TSize Size : Sizes)
    for (const TMode Mode : {TMode::Held, TMode::Released})
      AddRow({Operation, Mode, Size, Peers},
             [=](benchmark::State& State) { RunOperation(State, Size, Mode, Apply); });
  Operations().push_back({Operation, Peers, [Apply](benchmark::State& State, TSize Size) {
                            RunOperation(State, Size, TMode::Held, Apply);
                          }});
}

std::vector<TOperation>& Operations() {
  static std::vector<TOperation> O;
  return O;
}
std::vector<TOperation>& ThreadedPeers() {
  static std::vector<TOperation> P;
  return P;
}

void AddLater(std::function<void()> Add) {
  Later().push_back(std::move(Add));
}
void AddLaterRows() {
  for (const auto& Add : Later())
    Add();
  Later().clear();
}

std::int64_t ResidentBytes() {
  return StatusField("VmRSS");
}
std::int64_t PeakResidentBytes() {
  return StatusField("VmHWM");
}

void ResetPeakResident() {
  // "5" resets the peak to the present size (Linux 4.0 on).
  std::ofstream("/proc/self/clear_refs") << "5";
}

void NoteStartMemory() {
  GStartMemory = ResidentBytes();
}
std::int64_t StartMemory() {
  return GStartMemory;
}

namespace {

struct TResult {
  double PixelsPerSecond = 0;
  double Peak = -1;
  double File = -1;  // the size of the file a row wrote, where it notes one
};

// Collects the runs, shows progress on stderr, and prints the table when all have run.
class TTableReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& Info) override {
    PrintBasicContext(&GetErrorStream(), Info);
    return true;
  }

  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& R : Runs) {
      if (R.error_occurred) {
        std::fprintf(stderr, "%s: %s\n", R.benchmark_name().c_str(), R.error_message.c_str());
        continue;
      }
      const bool Median = R.run_type == Run::RT_Aggregate && R.aggregate_name == "median";
      if (R.run_type == Run::RT_Aggregate && !Median) continue;
      const std::string Name = R.run_name.function_name;
      const TRow* Row = FindRow(Name);
      if (Row == nullptr || R.iterations == 0) continue;
      // A median replaces single runs; single runs (no repetitions) stand as they are.
      if (!Median && HasMedian.count(Name) != 0) continue;
      if (Median) HasMedian[Name] = true;
      const double Seconds = (Row->Threads > 0 ? R.real_accumulated_time : R.cpu_accumulated_time) /
                             static_cast<double>(R.iterations);
      TResult& Result = Results[Name];
      Result.PixelsPerSecond = static_cast<double>(Row->Size.Width) * Row->Size.Height / Seconds;
      const auto Peak = R.counters.find("peak");
      if (Peak != R.counters.end()) Result.Peak = Peak->second.value;
      const auto File = R.counters.find("file");
      if (File != R.counters.end()) Result.File = File->second.value;
    }
  }

  void Finalize() override {
    Progress().Done();
    std::printf("\nvector target: %s\n", GTarget.c_str());
    std::printf("%-40s %-9s %-11s %9s %7s %6s %8s  %s\n", "operation", "size", "mode", "Mpix/s",
                "/memcpy", "/held", "peak MB", "/peer");
    // The baselines first, then our operations, the platform's own rows, and the peers,
    // each group in the order the rows were registered.
    std::vector<std::string> Names = Registry().Order;
    const auto Group = [](const std::string& Name) {
      switch (Registry().Rows.at(Name).Mode) {
        case TMode::Baseline:
          return 0;
        case TMode::Held:
        case TMode::Released:
        case TMode::Parallel:
          return 1;
        case TMode::Other:
          return 2;
        default:
          return 3;
      }
    };
    std::stable_sort(Names.begin(), Names.end(), [&](const std::string& X, const std::string& Y) {
      return Group(X) < Group(Y);
    });
    for (const std::string& Name : Names) {
      const auto It = Results.find(Name);
      if (It == Results.end()) continue;
      const TRow& Row = *FindRow(Name);
      const double Ours = It->second.PixelsPerSecond;
      // A row on several threads goes beside memcpy on as many, and beside its own row on one
      // thread; our rows on several threads beside the peers on theirs.
      const double Memcpy = Rate(RowName("memcpy", TMode::Baseline, Row.Size, Row.Threads));
      double Held = 0;
      if (Row.Mode == TMode::Released || Row.Mode == TMode::Parallel)
        Held = Rate(RowName(Row.Operation, TMode::Held, Row.Size));
      else if (Row.Mode == TMode::Peer && Row.Threads > 0)
        Held = Rate(RowName(Row.Operation, TMode::Peer, Row.Size));
      std::string Peers;
      for (const std::string& Peer : Row.Peers) {
        const std::string R = Ratio(Ours, Rate(PeerRow(Peer, Row)));
        if (R.empty()) continue;
        Peers += (Peers.empty() ? "" : ", ") + R + " " + Peer;
      }
      const std::string Size =
          std::to_string(Row.Size.Width) + "x" + std::to_string(Row.Size.Height);
      std::printf("%-40s %-9s %-11s %9.1f %7s %6s %8s  %s\n", Row.Operation.c_str(), Size.c_str(),
                  ModeName(Row.Mode, Row.Threads).c_str(), Ours / 1e6, Ratio(Ours, Memcpy).c_str(),
                  Ratio(Ours, Held).c_str(), Megabytes(It->second.Peak).c_str(), Peers.c_str());
    }
    PrintTargets();
    PrintScaling(Names);
    PrintFileSizes(Names);
    std::printf(
        "\n"
        "Mpix/s   million pixels a second of CPU time, the median of the runs (layout rows:\n"
        "         million objects a second; their size n x 1 is a window of n controls)\n"
        "/memcpy  the row's speed over memcpy's on a buffer as large as the picture's pixels\n"
        "/held    a released row's speed over its held row's: every call then reads the\n"
        "         bitmap and writes it back, where a held buffer is read once before;\n"
        "         a row on n threads (parallel/n, peer/n): over its row on one thread\n"
        "parallel/n  held, on n worker threads; timed by the clock on the wall, as are\n"
        "         peer/n (the peer at its default thread count) and baseline/n (memcpy\n"
        "         split over n threads, which is that row's /memcpy)\n"
        "peak MB  the most memory the row held above what the program held at its start\n"
        "         (4096 x 4096 only)\n"
        "/peer    the row's speed over each named peer's (OpenCV, pixman) on the same picture\n"
        "file     of a row that writes a file: its size over the peer's (below 1 is smaller)\n"
        "Every ratio is ours over the other: above 1 is faster, below 1 slower.\n");
  }

 private:
  // For an operation measured on windows of several sizes n x 1: how its time grows with n.
  void PrintScaling(const std::vector<std::string>& Names) const {
    std::map<std::string, std::vector<std::pair<std::int32_t, double>>> Operations;
    for (const std::string& Name : Names) {
      const TRow& Row = *FindRow(Name);
      const double R = Rate(Name);
      if (Row.Size.Height == 1 && R > 0) Operations[Row.Operation].push_back({Row.Size.Width, R});
    }
    for (const auto& [Operation, Sizes] : Operations) {
      if (Sizes.size() < 2) continue;
      const auto [N0, Rate0] = Sizes.front();
      const auto [N1, Rate1] = Sizes.back();
      // The time of a run is its objects over its speed.
      std::printf("%s: %d objects take %.2f times as long as %d (in proportion: %.2f)\n",
                  Operation.c_str(), N1, (N1 / Rate1) / (N0 / Rate0), N0,
                  static_cast<double>(N1) / N0);
    }
  }

  // Each target with the ratio this run measured over the faster of its peers.
  void PrintTargets() const {
    bool Header = false;
    for (const TTarget& Target : Targets()) {
      const TRow& Row = Target.Row;
      const double Ours =
          Target.Scale * Rate(RowName(Row.Operation, Row.Mode, Row.Size, Row.Threads));
      double Best = 0;
      std::string BestPeer;
      for (const std::string& Peer : Row.Peers) {
        const double R = Peer == "memcpy"
                             ? Rate(RowName("memcpy", TMode::Baseline, Row.Size, Row.Threads))
                             : Rate(PeerRow(Peer, Row));
        if (R > Best) Best = R, BestPeer = Peer;
      }
      if (Ours <= 0 || Best <= 0) continue;
      if (!Header)
        std::printf("\n%-40s %-9s %-11s %6s %7s  %-8s %s\n", "target", "size", "mode", "ratio",
                    "target", "verdict", "over the faster of the peers");
      Header = true;
      const std::string Size =
          std::to_string(Row.Size.Width) + "x" + std::to_string(Row.Size.Height);
      char Minimum[32];
      std::snprintf(Minimum, sizeof Minimum, ">=%.2f", Target.Minimum);
      std::printf("%-40s %-9s %-11s %6s %7s  %-8s %s\n", Row.Operation.c_str(), Size.c_str(),
                  ModeName(Row.Mode, Row.Threads).c_str(), Ratio(Ours, Best).c_str(), Minimum,
                  Ours / Best >= Target.Minimum ? "met" : "short",
                  (BestPeer + (Target.Scale != 1.0 ? ", bytes per second" : "")).c_str());
    }
  }

  // For the rows that write files: their size beside each peer's.
  void PrintFileSizes(const std::vector<std::string>& Names) const {
    bool Header = false;
    for (const std::string& Name : Names) {
      const auto It = Results.find(Name);
      if (It == Results.end() || It->second.File < 0) continue;
      const TRow& Row = *FindRow(Name);
      for (const std::string& Peer : Row.Peers) {
        const auto P = Results.find(PeerRow(Peer, Row));
        if (P == Results.end() || P->second.File <= 0) continue;
        if (!Header)
          std::printf("\n%-30s %-9s %10s %10s %6s  %s\n", "file written", "size", "bytes", "peer's",
                      "file", "peer");
        Header = true;
        const std::string Size =
            std::to_string(Row.Size.Width) + "x" + std::to_string(Row.Size.Height);
        std::printf("%-30s %-9s %10.0f %10.0f %6.3f  %s\n", Row.Operation.c_str(), Size.c_str(),
                    It->second.File, P->second.File, It->second.File / P->second.File,
                    Peer.c_str());
      }
    }
  }

  // The peer row a row goes beside: for a row on several threads, the peer's row on its
  // default threads, or none.
  static std::string PeerRow(const std::string& Peer, const TRow& Row) {
    if (Row.Threads == 0) return RowName(Peer, TMode::Peer, Row.Size);
    for (const auto& [Name, Other] : Registry().Rows)
      if (Other.Operation == Peer && Other.Mode == TMode::Peer && Other.Threads > 0 &&
          Other.Size.Width == Row.Size.Width && Other.Size.Height == Row.Size.Height)
        return Name;
    return "";
  }

  double Rate(const std::string& Name) const {
    const auto It = Results.find(Name);
    return It == Results.end() ? 0 : It->second.PixelsPerSecond;
  }
  static std::string Ratio(double Ours, double Theirs) {
    if (Theirs <= 0) return "";
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.2f", Ours / Theirs);
    return Text;
  }
  static std::string Megabytes(double Bytes) {
    if (Bytes < 0) return "";
    char Text[32];
    std::snprintf(Text, sizeof Text, "%.0f", Bytes / (1 << 20));
    return Text;
  }

  std::map<std::string, TResult> Results;
  std::map<std::string, bool> HasMedian;
};

}  // namespace

}  // namespace bench

namespace bench {
namespace {

// How many runs the rows the filter selects make, each repeated Repetitions times.
int CountRuns(int Repetitions) {
  std::string Filter = benchmark::GetBenchmarkFilter();
  const bool Negative = !Filter.empty() && Filter[0] == '-';
  if (Negative) Filter.erase(0, 1);
  if (Filter.empty() || Filter == "all") Filter = ".";
  int Rows = 0;
  try {
    const std::regex Pattern(Filter, std::regex::extended | std::regex::nosubs);
    for (const std::string& Name : Registry().Order)
      if (std::regex_search(Name, Pattern) != Negative) ++Rows;
  } catch (const std::regex_error&) {
    return 0;  // the library reports the filter; no progress is shown
  }
  return Rows * std::max(Repetitions, 1);
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  bench::NoteStartMemory();
  bench::AddLaterRows();
  // --vector-target=NAME: every operation runs on that target (see Vistrl::VectorTargets()).
  constexpr std::string_view TargetOption = "--vector-target=";
  std::string Target = Vistrl::VectorTargets().front();
  int Kept = 1;
  for (int I = 1; I < argc; ++I) {
    const std::string_view Arg = argv[I];
    if (Arg.substr(0, TargetOption.size()) != TargetOption) {
      argv[Kept++] = argv[I];
      continue;
    }
    Target = Arg.substr(TargetOption.size());
    try {
      Vistrl::UseVectorTarget(Target);
    } catch (const Vistrl::EVectorTarget& E) {
      std::fprintf(stderr, "%s\n", E.what());
      return 1;
    }
  }
  argc = Kept;
  bench::GTarget = Target;
  int Repetitions = 1;
  for (int I = 1; I < argc; ++I)
    if (std::strncmp(argv[I], "--benchmark_repetitions=", 24) == 0)
      Repetitions = std::atoi(argv[I] + 24);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::Progress().Runs = bench::CountRuns(Repetitions);
  bench::Progress().Terminal = isatty(STDERR_FILENO) != 0;
  bench::TTableReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return 0;
}
