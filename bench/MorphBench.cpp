// Erosion and dilation, one pass per iteration, on a held buffer (the pass alone) and on a
// released one (with the read and the write-back of the bitmap around it).
#include "bench/BenchSupport.h"
#include "platform/SysUtils.h"

namespace {

// Every pass writes into a block fresh from GetMem. This row is that floor: a copy into a
// fresh block, so that the cost of first touching new memory shows apart from the pass's own
// work.
void BM_FreshMemcpy(benchmark::State& State) {
  const bench::TSize Size{static_cast<std::int32_t>(State.range(0)),
                          static_cast<std::int32_t>(State.range(1))};
  const std::size_t Bytes = platform::DibStride24(Size.Width) * std::size_t(Size.Height);
  std::vector<std::uint8_t> From(Bytes, 1);
  for (auto _ : State) {
    void* To = platform::GetMem(Bytes);
    std::memcpy(To, From.data(), Bytes);
    benchmark::DoNotOptimize(To);
    benchmark::ClobberMemory();
    platform::FreeMem(To);
  }
  bench::CountPixels(State, Size);
}
BENCHMARK(BM_FreshMemcpy)->Args({4096, 4096})->Args({240, 180});

void RunMorph(benchmark::State& State, void (Vistrl::TVistrel::*Operation)(std::int32_t)) {
  const bench::TSize Size{static_cast<std::int32_t>(State.range(0)),
                          static_cast<std::int32_t>(State.range(1))};
  const bool Held = State.range(2) != 0;
  platform::TBitmap Picture;
  bench::FillRandom(Picture, Size);
  Vistrl::TVistrel V(nullptr);
  V.SetBitmap(&Picture);
  if (Held) V.SetPixelAccess(true);
  for (auto _ : State) {
    (V.*Operation)(1);
    benchmark::ClobberMemory();
  }
  if (Held) V.SetPixelAccess(false);
  bench::CountPixels(State, Size);
}

void BM_Erode(benchmark::State& State) {
  RunMorph(State, &Vistrl::TVistrel::Erode);
}
void BM_Dilate(benchmark::State& State) {
  RunMorph(State, &Vistrl::TVistrel::Dilate);
}

void MorphArgs(benchmark::internal::Benchmark* B) {
  B->ArgNames({"w", "h", "held"});
  for (const bench::TSize Size : {bench::Large, bench::Demo})
    for (const int Held : {1, 0})
      B->Args({Size.Width, Size.Height, Held});
}
BENCHMARK(BM_Erode)->Apply(MorphArgs);
BENCHMARK(BM_Dilate)->Apply(MorphArgs);

}  // namespace
