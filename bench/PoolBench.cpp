// A one-buffer operation and then a two-buffer one, released, again and again: the blocks
// GetMem keeps must serve both, so that no call pays fresh pages. The page faults of each
// call are counted from getrusage; the table has no column for them, so the program prints
// them after it.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/SysUtils.h"

namespace {

using Vistrl::TVistrel;

long MinorFaults() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  return Usage.ru_minflt;
}

// Faults per call of every run of a row; printed, as the median, when the program ends.
struct TFaultLog {
  std::map<std::string, std::vector<double>> Runs;
  TFaultLog() = default;
  TFaultLog(const TFaultLog&) = delete;
  TFaultLog& operator=(const TFaultLog&) = delete;
  ~TFaultLog() {
    for (auto& [Name, Values] : Runs) {
      std::sort(Values.begin(), Values.end());
      std::printf("%s: %.2f page faults per call (median of %zu runs)\n", Name.c_str(),
                  Values[Values.size() / 2], Values.size());
    }
  }
};
TFaultLog GFaultLog;

const bool Registered = [] {
  for (const bench::TSize Size : bench::Sizes)
    for (const bench::TMode Mode : {bench::TMode::Held, bench::TMode::Released}) {
      const bench::TRow Row{"Add then Erode", Mode, Size, {}};
      const std::string Name = bench::RowName(Row.Operation, Mode, Size);
      bench::AddRow(Row, [Size, Mode, Name](benchmark::State& State) {
        TVistrel V(nullptr);
        {
          platform::TBitmap Picture;
          bench::FillRandom(Picture, Size);
          V.SetBitmap(&Picture);
        }
        if (Mode == bench::TMode::Held) V.SetPixelAccess(true);
        // Two rounds before the loop, as a program has run some before: the rows before this
        // one leave blocks of other sizes kept, and only after two rounds are both kept
        // blocks this row's own (after one, a run still met one call with fresh pages).
        for (int Round = 0; Round < 2; ++Round) {
          V.Add(5);
          V.Erode(1);
        }
        const long Before = MinorFaults();
        for (auto _ : State) {
          V.Add(5);
          V.Erode(1);
          benchmark::ClobberMemory();
        }
        const double PerCall =
            static_cast<double>(MinorFaults() - Before) /
            static_cast<double>(std::max<benchmark::IterationCount>(State.iterations(), 1));
        State.counters["faults"] = PerCall;
        GFaultLog.Runs[Name].push_back(PerCall);
        if (Mode == bench::TMode::Held) V.SetPixelAccess(false);
      });
    }
  return true;
}();

}  // namespace
