// The point operations and Mirror: each alone on a held buffer (PixelAccess set before the
// loop), and released, with the read and write-back every call makes. BM_Memcpy of the
// same run is the baseline.
#include <string>

#include "bench/BenchSupport.h"

namespace {

using Vistrl::TVistrel;

struct TOperation {
  const char* Name;
  void (*Apply)(TVistrel&);
};

// Arguments that leave no work out: no operation here has a shortcut for them.
const TOperation Operations[] = {
    {"Add", [](TVistrel& V) { V.Add(5); }},
    {"Subtract", [](TVistrel& V) { V.Subtract(5, false); }},
    {"SubtractReverse", [](TVistrel& V) { V.Subtract(255, true); }},
    {"Multiply", [](TVistrel& V) { V.Multiply(1.1f); }},
    {"Square", [](TVistrel& V) { V.Square(); }},
    {"LogicalAnd", [](TVistrel& V) { V.LogicalAnd(0xF0); }},
    {"LogicalOr", [](TVistrel& V) { V.LogicalOr(0x0F); }},
    {"LogicalXor", [](TVistrel& V) { V.LogicalXor(0x55); }},
    {"LogicalNot", [](TVistrel& V) { V.LogicalNot(); }},
    {"ShiftLeft", [](TVistrel& V) { V.ShiftLeft(1); }},
    {"ShiftRight", [](TVistrel& V) { V.ShiftRight(1); }},
    {"MirrorVertical", [](TVistrel& V) { V.Mirror(Vistrl::mkVertical); }},
    {"MirrorHorizontal", [](TVistrel& V) { V.Mirror(Vistrl::mkHorizontal); }},
    {"MirrorBoth", [](TVistrel& V) { V.Mirror(Vistrl::mkBoth); }},
};

void Run(benchmark::State& State, bool Held, void (*Apply)(TVistrel&)) {
  const bench::TSize Size{static_cast<std::int32_t>(State.range(0)),
                          static_cast<std::int32_t>(State.range(1))};
  platform::TBitmap Picture;
  bench::FillRandom(Picture, Size);
  TVistrel V(nullptr);
  V.SetBitmap(&Picture);
  if (Held) V.SetPixelAccess(true);
  for (auto _ : State) {
    Apply(V);
    benchmark::ClobberMemory();
  }
  if (Held) V.SetPixelAccess(false);
  bench::CountPixels(State, Size);
}

const bool Registered = [] {
  for (const TOperation& Op : Operations)
    for (const bool Held : {true, false}) {
      const std::string Name = std::string("BM_") + Op.Name + (Held ? "/held" : "/released");
      benchmark::RegisterBenchmark(
          Name.c_str(),
          [Held, Apply = Op.Apply](benchmark::State& State) { Run(State, Held, Apply); })
          ->Args({bench::Large.Width, bench::Large.Height})
          ->Args({bench::Demo.Width, bench::Demo.Height});
    }
  return true;
}();

}  // namespace
