// Alpha compositing: every operator, plain and premultiplied, on two large pictures and on
// two of the demonstration's size, with the buffer held by the caller (compositing alone) and
// released (with the read of both pictures and the write-back). Compare pix/s with BM_Memcpy
// of the same size in the same run.
//
// Every iteration composites the same two pictures: the front picture is put back, untimed,
// before each call. Compositing one picture again and again would drive its channels towards
// a few values, and with them the number of pairs a call has to compute.
#include <algorithm>
#include <string>

#include "bench/BenchSupport.h"

namespace {

using Vistrl::TAlphaOperation;

const char* const OperationNames[] = {"Over", "In", "Out", "Atop", "Xor", "Plus"};

// Gentle gradients with a little noise, as a photograph holds: few of the 65,536 pairs.
void FillSmooth(platform::TBitmap& B, bench::TSize Size, std::uint32_t Seed) {
  B.SetSize(Size.Width, Size.Height);
  std::mt19937 Random(Seed);
  for (std::int32_t Y = 0; Y < Size.Height; ++Y) {
    std::uint8_t* Row = B.ScanLine(Y);
    for (std::int32_t X = 0; X < Size.Width; ++X)
      for (std::int32_t C = 0; C < 3; ++C) {
        const std::int64_t Value = (std::int64_t{X} * 255 / Size.Width * (C + 1) +
                                    std::int64_t{Y} * 255 / Size.Height * (3 - C)) /
                                       4 +
                                   static_cast<std::int64_t>(Random() % 9 + Seed * 17 % 50);
        Row[3 * X + C] = static_cast<std::uint8_t>(std::min<std::int64_t>(Value, 255));
      }
  }
}

struct TPictures {
  platform::TBitmap Front, Behind;
};

void BM_AlphaBlend(benchmark::State& State, TAlphaOperation Operation, bool Premultiplied,
                   bench::TSize Size, bool Held, bool Smooth) {
  TPictures P;
  if (Smooth) {
    FillSmooth(P.Front, Size, 7);
    FillSmooth(P.Behind, Size, 8);
  } else {
    bench::FillRandom(P.Front, Size, 7);
    bench::FillRandom(P.Behind, Size, 8);
  }
  Vistrl::TVistrel V(nullptr);
  for (auto _ : State) {
    State.PauseTiming();
    V.SetPixelAccess(false);
    V.SetBitmap(&P.Front);
    if (Held) V.SetPixelAccess(true);
    State.ResumeTiming();
    V.AlphaBlend(&P.Behind, Operation, 0.6f, 0.3f, Premultiplied);
    benchmark::ClobberMemory();
  }
  V.SetPixelAccess(false);
  bench::CountPixels(State, Size);
}

void Register(TAlphaOperation Operation, bool Premultiplied, bench::TSize Size, bool Held,
              bool Smooth = false) {
  const std::string Name = std::string("BM_AlphaBlend/") + OperationNames[Operation] +
                           (Premultiplied ? "/Premultiplied/" : "/Plain/") +
                           std::to_string(Size.Width) + "x" + std::to_string(Size.Height) +
                           (Held ? "/Held" : "/Released") + (Smooth ? "/Smooth" : "");
  benchmark::RegisterBenchmark(Name.c_str(), BM_AlphaBlend, Operation, Premultiplied, Size, Held,
                               Smooth)
      ->Unit(benchmark::kMicrosecond);
}

const bool Registered = [] {
  for (const bench::TSize Size : {bench::Large, bench::Demo})
    for (int Op = Vistrl::aoOver; Op <= Vistrl::aoPlus; ++Op)
      for (const bool Premultiplied : {false, true})
        for (const bool Held : {true, false})
          Register(static_cast<TAlphaOperation>(Op), Premultiplied, Size, Held);
  // A photograph of the demonstration's size needs few pairs computed.
  Register(Vistrl::aoOver, false, bench::Demo, true, true);
  // Either side of the size from which the whole pair table is built first (2^21 channels),
  // on random pixels, which hold nearly every pair, and on smooth ones.
  for (const bool Smooth : {false, true})
    for (const bench::TSize Size : {bench::TSize{836, 836}, bench::TSize{837, 837}})
      Register(Vistrl::aoOver, false, Size, true, Smooth);
  return true;
}();

}  // namespace
