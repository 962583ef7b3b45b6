// The baseline: copying a buffer of the same size as a picture's pixel buffer, once per
// iteration.
#include <vector>

#include "bench/BenchSupport.h"

namespace {

const bool Registered = [] {
  for (const bench::TSize Size : bench::Sizes)
    bench::AddRow({"memcpy", bench::TMode::Baseline, Size, {}}, [Size](benchmark::State& State) {
      const std::size_t Bytes = platform::DibStride24(Size.Width) * std::size_t(Size.Height);
      bench::ResetPeakResident();
      std::vector<std::uint8_t> From(Bytes, 1), To(Bytes);
      for (auto _ : State) {
        std::memcpy(To.data(), From.data(), Bytes);
        benchmark::DoNotOptimize(To.data());
        benchmark::ClobberMemory();
      }
    });
  return true;
}();

}  // namespace
