// What every benchmark row shares: the pictures, and the memcpy baseline that each row's
// throughput is compared with in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "component/Vistrl.h"

namespace bench {

struct TSize {
  std::int32_t Width, Height;
};
inline constexpr TSize Large{4096, 4096};
inline constexpr TSize Demo{240, 180};

// A picture of random pixels.
inline void FillRandom(platform::TBitmap& B, TSize Size, std::uint32_t Seed = 7) {
  B.SetSize(Size.Width, Size.Height);
  std::mt19937 Random(Seed);
  for (std::int32_t Y = 0; Y < Size.Height; ++Y) {
    std::uint8_t* Row = B.ScanLine(Y);
    for (std::int32_t I = 0; I < 3 * Size.Width; ++I) Row[I] = static_cast<std::uint8_t>(Random());
  }
}

// Reports pixels per second ("pix/s") and bytes per second of the 24-bit pixels.
inline void CountPixels(benchmark::State& State, TSize Size) {
  const double Pixels = double(Size.Width) * Size.Height;
  State.counters["pix/s"] =
      benchmark::Counter(Pixels * double(State.iterations()), benchmark::Counter::kIsRate);
  State.SetBytesProcessed(State.iterations() * int64_t(Pixels * 3));
}

}  // namespace bench
