// Alpha compositing: every operator, plain and premultiplied, held and released, against
// pixman's same operator on 32-bit pictures without alpha and on 24-bit ones (and OVER and
// PLUS of plain colours against OpenCV's addWeighted too).
//
// Every call composites the same two pictures: the front picture is put back, untimed,
// before each call. Compositing one picture again and again would drive its channels towards
// a few values, and with them the pairs of values a call meets.
#include <string>

#include "bench/BenchSupport.h"

namespace {

using Vistrl::TAlphaOperation;

struct TOperator {
  const char* Name;
  const char* Peer;
};
const TOperator Operators[] = {{"over", "pixman over"}, {"in", "pixman in"},
                               {"out", "pixman out"},   {"atop", "pixman atop"},
                               {"xor", "pixman xor"},   {"plus", "pixman add"}};

void RunComposite(benchmark::State& State, bench::TSize Size, bool Held, TAlphaOperation Operation,
                  bool Premultiplied) {
  platform::TBitmap Front, Behind;
  bench::FillRandom(Front, Size, 7);
  bench::FillRandom(Behind, Size, 8);
  Vistrl::TVistrel V(nullptr);
  bench::ResetPeakResident();
  for (auto _ : State) {
    State.PauseTiming();
    V.SetPixelAccess(false);
    V.SetBitmap(&Front);
    if (Held) V.SetPixelAccess(true);
    State.ResumeTiming();
    V.AlphaBlend(&Behind, Operation, 0.6f, 0.3f, Premultiplied);
    benchmark::ClobberMemory();
  }
  V.SetPixelAccess(false);
}

void Register(TAlphaOperation Operation, bool Premultiplied) {
  const TOperator& Op = Operators[Operation];
  std::vector<std::string> Peers = {Op.Peer, std::string(Op.Peer) + " r8g8b8"};
  if ((Operation == Vistrl::aoOver || Operation == Vistrl::aoPlus) && !Premultiplied)
    Peers.push_back("opencv addWeighted");
  const std::string Name =
      std::string("AlphaBlend ") + Op.Name + (Premultiplied ? " premultiplied" : " plain");
  for (const bench::TSize Size : bench::Sizes)
    for (const bench::TMode Mode : {bench::TMode::Held, bench::TMode::Released})
      bench::AddRow({Name, Mode, Size, Peers}, [=](benchmark::State& State) {
        RunComposite(State, Size, Mode == bench::TMode::Held, Operation, Premultiplied);
      });
  bench::Operations().push_back({Name, Peers, [=](benchmark::State& State, bench::TSize Size) {
                                   RunComposite(State, Size, true, Operation, Premultiplied);
                                 }});
}

const bool Registered = [] {
  for (int Op = Vistrl::aoOver; Op <= Vistrl::aoPlus; ++Op)
    for (const bool Premultiplied : {false, true})
      Register(static_cast<TAlphaOperation>(Op), Premultiplied);
  return true;
}();

}  // namespace
