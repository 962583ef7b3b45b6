// The time of each step of a chain as a released call on a fresh copy of one picture: the
// same code times the steps in the browser's module and in the native peer the benchmark
// compares it with (bench/web-bench.py), so that both sides measure the same thing.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "component/Vistrl.h"
#include "component/VistrlOperations.h"
#include "platform/Graphics.h"

namespace VistrelWeb {

// For each step, the median of as many runs as fit in BudgetMilliseconds (at least MinRuns),
// each on the picture as it was given: repeating a step on its own result would time a
// picture that saturation or flattening has made unlike the one given.
inline std::vector<double> StepMilliseconds(const platform::TBitmap& Original,
                                            const std::vector<Vistrl::Ops::TStep>& Steps,
                                            double BudgetMilliseconds = 300, int MinRuns = 5) {
  using Clock = std::chrono::steady_clock;
  Vistrl::TVistrel V(nullptr);
  V.Bitmap()->SetSize(Original.Width(), Original.Height());
  const std::size_t Bytes =
      static_cast<std::size_t>(Original.Stride()) * static_cast<std::size_t>(Original.Height());
  std::vector<double> Result;
  for (const Vistrl::Ops::TStep& Step : Steps) {
    std::vector<double> Samples;
    double Total = 0;
    while (static_cast<int>(Samples.size()) < MinRuns || Total < BudgetMilliseconds) {
      std::memcpy(V.Bitmap()->Bits(), Original.Bits(), Bytes);
      const Clock::time_point Start = Clock::now();
      Vistrl::Ops::Run(V, {Step});
      const double Ms = std::chrono::duration<double, std::milli>(Clock::now() - Start).count();
      Samples.push_back(Ms);
      Total += Ms;
    }
    std::nth_element(Samples.begin(),
                     Samples.begin() + static_cast<std::ptrdiff_t>(Samples.size() / 2),
                     Samples.end());
    Result.push_back(Samples[Samples.size() / 2]);
  }
  return Result;
}

}  // namespace VistrelWeb
