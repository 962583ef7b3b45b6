// The benchmark program: runs every row, then prints one table of the rows with their
// ratios to memcpy of the same size and to their peers, all measured in this run.
//
// Throughput is pixels per second of CPU time: on a shared machine the time the thread was
// not running is not the operation's. With repetitions, the median is taken.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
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

const char* const ModeNames[] = {"held", "released", "peer", "baseline", "other"};

std::string RowName(const std::string& Operation, TMode Mode, TSize Size) {
  return Operation + "/" + ModeNames[static_cast<int>(Mode)] + "/" + std::to_string(Size.Width) +
         "x" + std::to_string(Size.Height);
}

void AddRow(const TRow& Row, std::function<void(benchmark::State&)> Body) {
  const std::string Name = RowName(Row.Operation, Row.Mode, Row.Size);
  Registry().Rows[Name] = Row;
  Registry().Order.push_back(Name);
  const bool IsLarge = Row.Size.Width == Large.Width && Row.Size.Height == Large.Height;
  benchmark::RegisterBenchmark(Name.c_str(), [Body, IsLarge](benchmark::State& State) {
    // Every row starts without the block that GetMem keeps from an earlier row.
    platform::FreeKeptMem();
    ResetPeakResident();
    Body(State);
    if (IsLarge)
      State.counters["peak"] =
          benchmark::Counter(static_cast<double>(PeakResidentBytes() - StartMemory()));
  });
}

const TRow* FindRow(const std::string& Name) {
  const auto It = Registry().Rows.find(Name);
  return It == Registry().Rows.end() ? nullptr : &It->second;
}

void AddOperation(const std::string& Operation, const std::vector<std::string>& Peers,
                  std::function<void(Vistrl::TVistrel&)> Apply) {
  for (const TSize Size : Sizes)
    for (const TMode Mode : {TMode::Held, TMode::Released})
      AddRow({Operation, Mode, Size, Peers}, [=](benchmark::State& State) {
        Vistrl::TVistrel V(nullptr);
        {
          // The source picture goes before the loop: the component holds its own copy.
          platform::TBitmap Picture;
          FillRandom(Picture, Size);
          V.SetBitmap(&Picture);
        }
        ResetPeakResident();
        if (Mode == TMode::Held) V.SetPixelAccess(true);
        // One call before the loop: a released call then finds the block GetMem keeps, as
        // every call after the first does in a program.
        Apply(V);
        for (auto _ : State) {
          Apply(V);
          benchmark::ClobberMemory();
        }
        if (Mode == TMode::Held) V.SetPixelAccess(false);
      });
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
      const double Seconds = R.cpu_accumulated_time / static_cast<double>(R.iterations);
      TResult& Result = Results[Name];
      Result.PixelsPerSecond = static_cast<double>(Row->Size.Width) * Row->Size.Height / Seconds;
      const auto Peak = R.counters.find("peak");
      if (Peak != R.counters.end()) Result.Peak = Peak->second.value;
      std::fprintf(stderr, "%-44s %10.1f Mpix/s\n", Name.c_str(), Result.PixelsPerSecond / 1e6);
    }
  }

  void Finalize() override {
    std::printf("\nvector target: %s\n", GTarget.c_str());
    std::printf("%-30s %-9s %-8s %9s %7s %6s %8s  %s\n", "operation", "size", "mode", "Mpix/s",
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
      const double Memcpy = Rate(RowName("memcpy", TMode::Baseline, Row.Size));
      const double Held =
          Row.Mode == TMode::Released ? Rate(RowName(Row.Operation, TMode::Held, Row.Size)) : 0;
      std::string Peers;
      for (const std::string& Peer : Row.Peers) {
        const std::string R = Ratio(Ours, Rate(RowName(Peer, TMode::Peer, Row.Size)));
        if (R.empty()) continue;
        Peers += (Peers.empty() ? "" : ", ") + R + " " + Peer;
      }
      const std::string Size =
          std::to_string(Row.Size.Width) + "x" + std::to_string(Row.Size.Height);
      std::printf("%-30s %-9s %-8s %9.1f %7s %6s %8s  %s\n", Row.Operation.c_str(), Size.c_str(),
                  ModeNames[static_cast<int>(Row.Mode)], Ours / 1e6, Ratio(Ours, Memcpy).c_str(),
                  Ratio(Ours, Held).c_str(), Megabytes(It->second.Peak).c_str(), Peers.c_str());
    }
  }

 private:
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

int main(int argc, char** argv) {
  bench::NoteStartMemory();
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
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::TTableReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  benchmark::Shutdown();
  return 0;
}
