// Alpha compositing: every operator, plain and premultiplied, held and released, against
// pixman's same operator on 32-bit pictures without alpha and on 24-bit ones (and OVER and
// PLUS of plain colours against OpenCV's addWeighted too), at 0.6 and 0.3 and, held, at the
// other opacities below (the peers' speed does not depend on them).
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

// The opacities of the rows at every size, and those of the rows on the held buffer at
// 4096 x 4096 and 256 x 256 that show the speed does not depend on them: exact weights with
// ties (0.5, 1), weights near decimal fractions that put many values close to half-integers,
// and thirds.
struct TOpacities {
  float Alpha1, Alpha2;
  const char* Name;
};
constexpr TOpacities Usual{0.6f, 0.3f, ""};
const TOpacities MoreOpacities[] = {{0.5f, 1.0f, " 0.5,1"},
                                    {0.7f, 1.0f, " 0.7,1"},
                                    {0.7f, 0.3f, " 0.7,0.3"},
                                    {0.35f, 0.65f, " 0.35,0.65"},
                                    {1.0f / 3, 2.0f / 3, " 0.333,0.667"}};

// The rows whose result is an operand or the saturated sum of both (every pair's factors are
// 0 or 1). Their speed does not depend on the values met, so their picture is not put back:
// doing so costs two readings of the timer a call, which the peers' rows do not pay and which
// at 256 x 256 are a good part of the call.
bool Reset(TAlphaOperation Operation, bool Premultiplied, TOpacities Alphas) {
  const bool AnOperand = Alphas.Alpha1 == 1.0f || Alphas.Alpha1 == 0.0f;
  return !(Operation == Vistrl::aoPlus && Premultiplied) &&
         !(Operation == Vistrl::aoOver && AnOperand);
}

void RunComposite(benchmark::State& State, bench::TSize Size, bool Held, TAlphaOperation Operation,
                  bool Premultiplied, TOpacities Alphas = Usual) {
  platform::TBitmap Front, Behind;
  bench::FillRandom(Front, Size, 7);
  bench::FillRandom(Behind, Size, 8);
  Vistrl::TVistrel V(nullptr);
  bench::ResetPeakResident();
  if (!Reset(Operation, Premultiplied, Alphas)) {
    V.SetBitmap(&Front);
    if (Held) V.SetPixelAccess(true);
    // A released call then finds the block GetMem keeps, as every call after the first does.
    V.AlphaBlend(&Behind, Operation, Alphas.Alpha1, Alphas.Alpha2, Premultiplied);
    for (auto _ : State) {
      V.AlphaBlend(&Behind, Operation, Alphas.Alpha1, Alphas.Alpha2, Premultiplied);
      benchmark::ClobberMemory();
    }
    V.SetPixelAccess(false);
    return;
  }
  for (auto _ : State) {
    State.PauseTiming();
    V.SetPixelAccess(false);
    V.SetBitmap(&Front);
    if (Held) V.SetPixelAccess(true);
    State.ResumeTiming();
    V.AlphaBlend(&Behind, Operation, Alphas.Alpha1, Alphas.Alpha2, Premultiplied);
    benchmark::ClobberMemory();
  }
  V.SetPixelAccess(false);
}

void Register(TAlphaOperation Operation, bool Premultiplied) {
  const TOperator& Op = Operators[Operation];
  std::vector<std::string> Peers = {Op.Peer, std::string(Op.Peer) + " r8g8b8"};
  if ((Operation == Vistrl::aoOver || Operation == Vistrl::aoPlus) && !Premultiplied)
    Peers.push_back("opencv addWeighted");
  if (Operation == Vistrl::aoPlus && Premultiplied) Peers.push_back("opencv add pictures");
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
  for (const TOpacities& Alphas : MoreOpacities)
    for (const bench::TSize Size : {bench::Large, bench::Small})
      bench::AddRow({Name + Alphas.Name, bench::TMode::Held, Size, Peers},
                    [=](benchmark::State& State) {
                      RunComposite(State, Size, true, Operation, Premultiplied, Alphas);
                    });
}

// Opacities at which OVER's result is one operand or the saturated sum: the picture in front
// (α1 = 1, both forms), the one behind (plain, α1 = 0 and α2 = 1) and a + b (premultiplied,
// α1 = 0). Beside pixman's OVER with an opaque mask, which copies its source, and beside
// OpenCV's sum of two pictures; held and released.
struct TOperandRow {
  bool Premultiplied;
  TOpacities Alphas;
  std::vector<std::string> Peers;
  // The least speed over the faster of the peers that the rows are meant to reach; 0 for none.
  double Target;
};

void RegisterOperandRows() {
  const std::vector<std::string> Copies = {"pixman over opaque", "pixman over opaque r8g8b8"};
  const std::vector<std::string> Sums = {"opencv add pictures", "pixman add opaque",
                                         "pixman add opaque r8g8b8"};
  const TOperandRow Rows[] = {{false, {1.0f, 0.3f, " 1,0.3"}, Copies, 1.2},
                              {true, {1.0f, 0.3f, " 1,0.3"}, Copies, 1.2},
                              {false, {0.0f, 1.0f, " 0,1"}, Copies, 0},
                              {true, {0.0f, 0.3f, " 0,0.3"}, Sums, 1.0}};
  for (const TOperandRow& Row : Rows) {
    const std::string Name = std::string("AlphaBlend over ") +
                             (Row.Premultiplied ? "premultiplied" : "plain") + Row.Alphas.Name;
    for (const bench::TSize Size : bench::Sizes)
      for (const bench::TMode Mode : {bench::TMode::Held, bench::TMode::Released}) {
        bench::AddRow({Name, Mode, Size, Row.Peers}, [=](benchmark::State& State) {
          RunComposite(State, Size, Mode == bench::TMode::Held, Vistrl::aoOver, Row.Premultiplied,
                       Row.Alphas);
        });
        if (Row.Target > 0 && Size.Width != bench::Demo.Width)
          bench::AddTarget({Name, Mode, Size, Row.Peers}, Row.Target);
      }
  }
  // Premultiplied PLUS is the saturated sum at any opacity.
  for (const bench::TSize Size : {bench::Large, bench::Small})
    for (const bench::TMode Mode : {bench::TMode::Held, bench::TMode::Released})
      bench::AddTarget({"AlphaBlend plus premultiplied", Mode, Size, {"opencv add pictures"}}, 1.0);
}

const bool Registered = [] {
  RegisterOperandRows();
  for (int Op = Vistrl::aoOver; Op <= Vistrl::aoPlus; ++Op)
    for (const bool Premultiplied : {false, true})
      Register(static_cast<TAlphaOperation>(Op), Premultiplied);
  return true;
}();

}  // namespace
