// The baseline: copying a pixel buffer of the same size, once per iteration.
#include <vector>

#include "bench/BenchSupport.h"

namespace {

void BM_Memcpy(benchmark::State& State) {
  const bench::TSize Size{static_cast<std::int32_t>(State.range(0)),
                         static_cast<std::int32_t>(State.range(1))};
  const std::size_t Bytes = platform::DibStride24(Size.Width) * std::size_t(Size.Height);
  std::vector<std::uint8_t> From(Bytes, 1), To(Bytes);
  for (auto _ : State) {
    std::memcpy(To.data(), From.data(), Bytes);
    benchmark::DoNotOptimize(To.data());
    benchmark::ClobberMemory();
  }
  bench::CountPixels(State, Size);
}
BENCHMARK(BM_Memcpy)->Args({4096, 4096})->Args({240, 180});

}  // namespace
