// Porter-Duff compositing of a second bitmap (B, behind) with the component's picture (A, in
// front). Every channel is composited by itself with weights that are constant for the call,
// so a result depends on the two channel values alone. The vector kernels of
// VistrlAlphaHwy.cpp compute it in single precision wherever that decides the exact result,
// and take the few pairs it cannot decide from a table filled with the exact arithmetic of
// VistrlAlphaReference.h; the plain path applies that table to every pair. Where the target
// looks up bytes in registers, the table becomes two keys per channel value whose sum gives
// each pair's result, at the same cost whatever the opacities. IN and OUT scale one picture
// and run as Multiply.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <hwy/cache_control.h>

#include "component/Vistrl.h"
#include "component/VistrlAlphaKernels.h"
#include "component/VistrlInto.h"
#include "component/VistrlPointReference.h"
#include "component/VistrlScope.h"
#include "component/VistrlWorkers.h"
#include "platform/Dib.h"

namespace Vistrl {

using namespace platform;

namespace detail {

TPairWeights PairWeights(TAlphaOperation Operation, float Alpha1, float Alpha2) {
  return PairWeightsOf<Extended>(Operation, Alpha1, Alpha2);
}

float InOutWeight(bool IsIn, bool Premultiplied, float Alpha1, float Alpha2) {
  Alpha1 = ClampBelow(ClampAbove(Alpha1));
  Alpha2 = ClampBelow(ClampAbove(Alpha2));
  if (!IsIn) Alpha2 = ToSingle(1 - Extended{Alpha2});
  if (Premultiplied) Alpha1 = 1;
  return ToSingle(Extended{Alpha1} * Extended{Alpha2});
}

TPairFormula PairFormula(TAlphaOperation Operation, bool Premultiplied) {
  switch (Operation) {
    case aoOver:
      return Premultiplied ? OverPremultiplied : OverPlain;
    case aoAtop:
      return Premultiplied ? AtopPremultiplied : AtopPlain;
    case aoXor:
      return Premultiplied ? XorPremultiplied : XorPlain;
    case aoPlus:
      return Premultiplied ? PlusPremultiplied : PlusPlain;
    default:
      return nullptr;
  }
}

void BuildPairTable(TPairFormula Formula, const TPairWeights& P,
                    std::uint8_t (&Table)[PairTableSize]) {
  for (unsigned A = 0; A < 256; ++A)
    for (unsigned B = 0; B < 256; ++B)
      Table[A << 8 | B] =
          PairChannel(Formula, P, static_cast<std::uint8_t>(A), static_cast<std::uint8_t>(B));
}

void BuildScaleTable(float Weight, std::uint8_t (&Table)[256]) {
  for (unsigned A = 0; A < 256; ++A)
    Table[A] = ToChannel(Scaled(Extended(A), Extended{Weight}));
}

void PairFactors(TAlphaOperation Operation, bool Premultiplied, const TPairWeights& W, Extended& P,
                 Extended& Q) {
  // The same expressions as the formulas, so that the extended values are the same.
  switch (Operation) {
    case aoOver:
      P = Premultiplied ? 1 : W.Alpha1;
      Q = Premultiplied ? 1 - W.Alpha1 : (1 - W.Alpha1) * W.Alpha2;
      break;
    case aoAtop:
      P = Premultiplied ? W.Alpha2 : W.W1;
      Q = Premultiplied ? 1 - W.Alpha1 : W.W2;
      break;
    case aoXor:
      P = Premultiplied ? 1 - W.Alpha2 : (1 - W.Alpha2) * W.Alpha1;
      Q = Premultiplied ? 1 - W.Alpha1 : (1 - W.Alpha1) * W.Alpha2;
      break;
    default:  // aoPlus
      P = Premultiplied ? 1 : W.Alpha1;
      Q = Premultiplied ? 1 : W.Alpha2;
      break;
  }
}

TPairKernel MakePairKernel(Extended P, Extended Q) {
  // The nearest multiples of 2^-12 and the rests, both exact in extended precision.
  const Extended PHigh = platform::Ldexp(platform::RoundToEven(platform::Ldexp(P, 12)), -12);
  const Extended QHigh = platform::Ldexp(platform::RoundToEven(platform::Ldexp(Q, 12)), -12);
  TPairKernel K;
  K.PHigh = static_cast<float>(PHigh);
  K.QHigh = static_cast<float>(QHigh);
  K.PLow = static_cast<float>(P - PHigh);
  K.QLow = static_cast<float>(Q - QHigh);
  K.Margin = P == PHigh && Q == QHigh ? 0.0f : PairMargin;
  return K;
}

namespace {

void StoreKeys(TPairKeys& Keys, int C, std::int32_t U, std::int32_t V) {
  Keys.ULow[C] = static_cast<std::uint8_t>(U & 0xFF);
  Keys.UHigh[C] = static_cast<std::uint8_t>(U >> 8);
  Keys.VLow[C] = static_cast<std::uint8_t>(V & 0xFF);
  Keys.VHigh[C] = static_cast<std::uint8_t>(V >> 8);
}

// Every pair through the kernel that will apply another form of the table (Row(A, B, N), as
// ApplyPairKeysRow): a row of 256 channels of a against the 256 values of b, compared with the
// table's row. This costs little next to making the table and keeps any slip in making the
// form from reaching a picture.
template <class TRow>
bool RowsGiveTable(const std::uint8_t (&Table)[PairTableSize], TRow&& Row) {
  std::uint8_t RowA[256], RowB[256];
  for (unsigned V = 0; V < 256; ++V)
    RowB[V] = static_cast<std::uint8_t>(V);
  for (unsigned A = 0; A < 256; ++A) {
    std::memset(RowA, static_cast<int>(A), sizeof RowA);
    Row(RowA, RowB, std::size_t{256});
    if (std::memcmp(RowA, Table + A * 256, 256) != 0) return false;
  }
  return true;
}

bool KeysGiveTable(const TPairKeys& Keys, const std::uint8_t (&Table)[PairTableSize]) {
  return RowsGiveTable(Table, [&Keys](std::uint8_t* A, const std::uint8_t* B, std::size_t N) {
    ApplyPairKeysRow(A, B, N, Keys);
  });
}

}  // namespace

bool MakePairKeys(const std::uint8_t (&Table)[PairTableSize], Extended P, Extended Q,
                  TPairKeys& Keys) {
  // The keys must meet, for every pair with t = Table[a << 8 | b],
  //   256 t <= U[a] + V[b] <= 256 t + 255   (no upper bound where t = 255, which caps).
  // These are differences of X[a] = U[a] and Y[b] = -V[b], bounded by integers: shortest
  // paths in their graph meet them all, found by relaxing every bound in rounds from the
  // guess until nothing changes. A solution in integers exists as soon as one in reals does,
  // and the exact sums P a + Q b give one unless some fall on a half-integer (rounding to
  // even is no sum of keys). The pairs near half-integers tighten the bounds; the rounds
  // settle them, for the opacities tried in a few dozen at most. A table that does not
  // settle in MaxRounds takes the formula instead.
  constexpr int MaxRounds = 128;
  std::int32_t X[256], Y[256];
  for (int C = 0; C < 256; ++C) {
    X[C] = static_cast<std::int32_t>(std::ceil(256 * (static_cast<double>(P) * C + 0.5))) + 1;
    Y[C] = -static_cast<std::int32_t>(std::floor(256 * static_cast<double>(Q) * C)) + 1;
  }
  if (!RelaxPairKeys(Table, X, Y, MaxRounds)) return false;
  // V = -Y, shifted so that the least is 0; U takes the shift the other way, and stays at or
  // above 0 since U[a] + V[b] >= 0 for the b whose V is 0. A U above 255 * 256 can come
  // down to it: every sum with it then caps at 255 all the same.
  const std::int32_t Shift = *std::max_element(Y, Y + 256);
  for (int C = 0; C < 256; ++C) {
    const std::int32_t U = std::min(X[C] - Shift, 255 * 256), V = Shift - Y[C];
    if (U < 0 || V < 0 || V > 0xFFFF) return false;
    StoreKeys(Keys, C, U, V);
  }
  Keys.TiesToEven = false;
  return KeysGiveTable(Keys, Table);
}

bool MakeTiedPairKeys(const std::uint8_t (&Table)[PairTableSize], Extended P, Extended Q,
                      TPairKeys& Keys) {
  const Extended P8 = P * 256, Q8 = Q * 256;
  if (P8 != platform::RoundToEven(P8) || Q8 != platform::RoundToEven(Q8) || P8 > 256 || Q8 > 256 ||
      P8 < 0 || Q8 < 0)
    return false;
  for (int C = 0; C < 256; ++C)
    StoreKeys(Keys, C, static_cast<std::int32_t>(P8) * C, static_cast<std::int32_t>(Q8) * C);
  Keys.TiesToEven = true;
  return KeysGiveTable(Keys, Table);
}

bool MakePairSlope(const std::uint8_t (&Table)[PairTableSize], Extended P, Extended Q,
                   TPairSlope& Slope) {
  if (!PairSlopeOffered()) return false;
  // v = b + P (a - b) needs weights that sum to 1, v = a + Q b a P of 1; a weight of 1 or more
  // has no 16-bit form. Which weight rounds every product as the table does depends on how
  // near the products come to half-integers on each side: the nearest ones to P 2^15 are
  // tried, each against every pair.
  const bool Difference = P + Q == 1;
  if (!Difference && P != 1) return false;
  const Extended Factor = Difference ? P : Q;
  if (!(Factor >= 0 && Factor < 1)) return false;
  const auto Nearest = static_cast<std::int32_t>(std::floor(static_cast<double>(Factor) * 32768));
  for (const std::int32_t Weight : {Nearest, Nearest + 1, Nearest - 1, Nearest + 2}) {
    if (Weight < 0 || Weight > INT16_MAX) continue;
    Slope.Weight = static_cast<std::int16_t>(Weight);
    Slope.Difference = Difference;
    if (RowsGiveTable(Table, [&Slope](std::uint8_t* A, const std::uint8_t* B, std::size_t N) {
          ApplyPairSlopeRow(A, B, N, Slope);
        }))
      return true;
  }
  return false;
}

bool MakePairLine(const std::uint8_t (&Table)[PairTableSize], Extended P, Extended Q,
                  TPairLine& Line) {
  if (!PairSlopeOffered()) return false;
  // Weights above 1 (none of the formulas has them) would let a sum pass 2^31.
  if (!(P >= 0 && P <= 1 && Q >= 0 && Q <= 1)) return false;
  constexpr std::int64_t One = std::int64_t{1} << PairLineShift;
  const auto Nearest = [](Extended X) {
    return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(X) * One));
  };
  const std::int64_t P0 = Nearest(P), Q0 = Nearest(Q);
  // For P and Q, every pair bounds C: t 2^22 <= a P + b Q + C, and < (t + 1) 2^22 where t is
  // below 255 (above, the narrowing caps). Weights near half-integers on both sides leave no
  // room; the nearest weights are tried first, then their neighbours.
  for (const int Reach : {0, 1, 2}) {
    for (std::int64_t DP = -Reach; DP <= Reach; ++DP) {
      for (std::int64_t DQ = -Reach; DQ <= Reach; ++DQ) {
        if (std::max(DP < 0 ? -DP : DP, DQ < 0 ? -DQ : DQ) != Reach) continue;
        const std::int64_t LP = P0 + DP, LQ = Q0 + DQ;
        if (LP < 0 || LQ < 0 || LP > One || LQ > One) continue;
        std::int64_t Low = INT64_MIN, High = INT64_MAX;
        for (std::int64_t A = 0; A < 256 && Low <= High; ++A) {
          const std::uint8_t* Row = Table + A * 256;
          for (std::int64_t B = 0; B < 256; ++B) {
            const std::int64_t T = Row[B], L = A * LP + B * LQ;
            Low = std::max(Low, T * One - L);
            if (T < 255) High = std::min(High, (T + 1) * One - 1 - L);
          }
        }
        if (Low > High) continue;
        // The middle of the room; every sum stays within a 32-bit lane.
        const std::int64_t C = High == INT64_MAX ? Low : Low + (High - Low) / 2;
        if (C < INT32_MIN || C > INT32_MAX - 255 * (LP + LQ)) continue;
        Line = {static_cast<std::int32_t>(LP), static_cast<std::int32_t>(LQ),
                static_cast<std::int32_t>(C)};
        if (RowsGiveTable(Table, [&Line](std::uint8_t* RA, const std::uint8_t* RB, std::size_t N) {
              ApplyPairLineRow(RA, RB, N, Line);
            }))
          return true;
      }
    }
  }
  return false;
}

bool IntegerTable(const std::uint8_t (&Table)[PairTableSize], bool& P, bool& Q) {
  // The corners (255, 0) and (0, 255) name the only candidates; every pair then confirms them.
  const std::uint8_t AlongA = Table[255 << 8], AlongB = Table[255];
  if ((AlongA != 0 && AlongA != 255) || (AlongB != 0 && AlongB != 255)) return false;
  const unsigned KeepA = AlongA != 0 ? 0xFFu : 0u, KeepB = AlongB != 0 ? 0xFFu : 0u;
  for (unsigned A = 0; A < 256; ++A) {
    const std::uint8_t* Row = Table + (A << 8);
    std::uint8_t Want[256];
    for (unsigned B = 0; B < 256; ++B)
      Want[B] = static_cast<std::uint8_t>(std::min((A & KeepA) + (B & KeepB), 255u));
    if (std::memcmp(Row, Want, 256) != 0) return false;
  }
  P = KeepA != 0;
  Q = KeepB != 0;
  return true;
}

bool IntegerFactors(Extended P, Extended Q) noexcept {
  return (P == 0 || P == 1) && (Q == 0 || Q == 1);
}

}  // namespace detail

namespace {

// The survey of the last weights a thread composited with, the table of their exact results
// and its keys: a call with the same weights (as in a run of frames) needs none of them again.
struct TPairMemo {
  bool Valid = false;
  detail::TPairKernel Kernel;
  detail::TPairFormula Formula = nullptr;
  detail::TPairWeights Weights;
  detail::TPairSurvey Survey;
  std::uint8_t Exact[detail::PairTableSize];
  // Whether Exact is the integer kernel's, with its factors.
  bool Integer = false, IntegerP = false, IntegerQ = false;
  // Keys for Exact, where the target prefers them and they were found.
  bool HasKeys = false;
  detail::TPairKeys Keys;
  // The rounded product for Exact, where the target has it and one was found.
  bool HasSlope = false;
  detail::TPairSlope Slope;
  // Or a line, where no slope was.
  bool HasLine = false;
  detail::TPairLine Line;

  bool Holds(const detail::TPairKernel& K, detail::TPairFormula F,
             const detail::TPairWeights& W) const {
    return Valid && F == Formula && K.PHigh == Kernel.PHigh && K.QHigh == Kernel.QHigh &&
           K.PLow == Kernel.PLow && K.QLow == Kernel.QLow && K.Margin == Kernel.Margin &&
           W.Alpha1 == Weights.Alpha1 && W.Alpha2 == Weights.Alpha2 && W.W1 == Weights.W1 &&
           W.W2 == Weights.W2;
  }
};
thread_local TPairMemo PairMemo;

// The kernel OVER, ATOP, XOR or PLUS takes with these weights, run by Band(Begin, End,
// Kernel) on bands of rows side by side on the worker threads (every channel's result
// depends on its two values alone); Kernel(A, B, N) composites N channels of A with those of
// B, in place. Rows is at least 1, RowBytes the pixel bytes of a row.
template <class TBand>
void CompositePairs(TAlphaOperation Operation, bool Premultiplied,
                    const detail::TPairWeights& Weights, std::int32_t Rows, std::size_t RowBytes,
                    TBand&& Band) {
  const detail::TPairFormula Formula = detail::PairFormula(Operation, Premultiplied);
  detail::Extended P = 0, Q = 0;
  detail::PairFactors(Operation, Premultiplied, Weights, P, Q);
  const auto Apply = [&](auto&& Kernel) {
    detail::ForRows(Rows, detail::RowsPerTask(2 * RowBytes),
                    [&](std::int32_t Begin, std::int32_t End) { Band(Begin, End, Kernel); });
  };
  const auto ApplyInteger = [&](bool IntegerP, bool IntegerQ) {
    if (IntegerP && !IntegerQ)
      Apply([](std::uint8_t*, const std::uint8_t*, std::size_t) {});
    else
      Apply([&](std::uint8_t* A, const std::uint8_t* B, std::size_t N) {
        detail::ApplyIntegerPairRow(A, B, N, IntegerP, IntegerQ);
      });
  };
  // The exact results of the pairs the kernel leaves undecided, or of every pair.
  TPairMemo& Memo = PairMemo;
  if (detail::PlainKernels()) {
    Memo.Valid = false;
    detail::BuildPairTable(Formula, Weights, Memo.Exact);
    Apply([&](std::uint8_t* A, const std::uint8_t* B, std::size_t N) {
      detail::ApplyPairTable(A, B, N, Memo.Exact);
    });
  } else if (detail::IntegerFactors(P, Q)) {
    // P and Q are the formula's own factors, exact in extended precision: at 1 and 0 every
    // result is a, so not a byte changes, and the bands go by without touching the rows. The
    // bracket around them stays what it is (a held buffer stays held, a released call still
    // repaints; a copy made for B still goes back).
    ApplyInteger(P == 1, Q == 1);
  } else {
    detail::TPairKernel Kernel = detail::MakePairKernel(P, Q);
    if (!Memo.Holds(Kernel, Formula, Weights)) {
      Memo.Valid = false;
      Memo.Survey = detail::SurveyPairs(Kernel, Formula, Weights, Memo.Exact);
      Memo.Integer = detail::IntegerTable(Memo.Exact, Memo.IntegerP, Memo.IntegerQ);
      // Weights exact in single precision put values on half-integers: their keys are exact
      // with ties, or there are none.
      Memo.HasKeys = !Memo.Integer && detail::PairKeysPreferred() &&
                     (Kernel.Margin == 0 ? detail::MakeTiedPairKeys(Memo.Exact, P, Q, Memo.Keys)
                                         : detail::MakePairKeys(Memo.Exact, P, Q, Memo.Keys));
      Memo.HasSlope =
          !Memo.Integer && !Memo.HasKeys && detail::MakePairSlope(Memo.Exact, P, Q, Memo.Slope);
      Memo.HasLine = !Memo.Integer && !Memo.HasKeys && !Memo.HasSlope &&
                     detail::MakePairLine(Memo.Exact, P, Q, Memo.Line);
      Memo.Kernel = Kernel, Memo.Formula = Formula, Memo.Weights = Weights;
      Memo.Valid = true;
    }
    Kernel.Checked = !Memo.Survey.Plain;
    // The keys cost the same at any opacity; the formula costs more the more pairs it leaves
    // undecided, and past a point the table costs less.
    if (Memo.Integer) {
      ApplyInteger(Memo.IntegerP, Memo.IntegerQ);
    } else if (Memo.HasKeys) {
      Apply([&](std::uint8_t* A, const std::uint8_t* B, std::size_t N) {
        detail::ApplyPairKeysRow(A, B, N, Memo.Keys);
      });
    } else if (Memo.HasSlope) {
      Apply([&](std::uint8_t* A, const std::uint8_t* B, std::size_t N) {
        detail::ApplyPairSlopeRow(A, B, N, Memo.Slope);
      });
    } else if (Memo.HasLine) {
      Apply([&](std::uint8_t* A, const std::uint8_t* B, std::size_t N) {
        detail::ApplyPairLineRow(A, B, N, Memo.Line);
      });
    } else if (Memo.Survey.Undecided <= detail::MaxUndecidedPairs) {
      Apply([&](std::uint8_t* A, const std::uint8_t* B, std::size_t N) {
        detail::ApplyPairRow(A, B, N, Kernel, Memo.Exact);
      });
    } else {
      Apply([&](std::uint8_t* A, const std::uint8_t* B, std::size_t N) {
        detail::ApplyPairTable(A, B, N, Memo.Exact);
      });
    }
  }
}

}  // namespace

void TVistrel::AlphaBlend(TBitmap* Bitmap2, TAlphaOperation Operation, float Alpha1, float Alpha2,
                          bool Premultiplied) {
  // The operation arrives as a byte; values past the last operator do nothing at all.
  switch (static_cast<std::uint8_t>(Operation)) {
    case aoOver:
      AlphaOver(Bitmap2, Premultiplied, Alpha1, Alpha2);
      break;
    case aoIn:
    case aoOut:
      AlphaInOut(Operation == aoIn, Premultiplied, Alpha1, Alpha2);
      break;
    case aoAtop:
      AlphaAtop(Bitmap2, Premultiplied, Alpha1, Alpha2);
      break;
    case aoXor:
      AlphaXor(Bitmap2, Premultiplied, Alpha1, Alpha2);
      break;
    case aoPlus:
      AlphaPlus(Bitmap2, Premultiplied, Alpha1, Alpha2);
      break;
    default:
      break;
  }
}

void TVistrel::AlphaOver(TBitmap* Bitmap2, bool Premultiplied, float Alpha1, float Alpha2) {
  AlphaPair(Bitmap2, aoOver, Premultiplied, Alpha1, Alpha2);
}

void TVistrel::AlphaAtop(TBitmap* Bitmap2, bool Premultiplied, float Alpha1, float Alpha2) {
  AlphaPair(Bitmap2, aoAtop, Premultiplied, Alpha1, Alpha2);
}

void TVistrel::AlphaXor(TBitmap* Bitmap2, bool Premultiplied, float Alpha1, float Alpha2) {
  AlphaPair(Bitmap2, aoXor, Premultiplied, Alpha1, Alpha2);
}

void TVistrel::AlphaPlus(TBitmap* Bitmap2, bool Premultiplied, float Alpha1, float Alpha2) {
  AlphaPair(Bitmap2, aoPlus, Premultiplied, Alpha1, Alpha2);
}

void TVistrel::AlphaPair(TBitmap* Bitmap2, TAlphaOperation Operation, bool Premultiplied,
                         float Alpha1, float Alpha2) {
  // A bitmap holds its pixels in the buffer's layout: B's rows are read where they are.
  // Released, the result goes straight into the bitmap's own rows, in the one pass over the
  // pixels. When Bitmap2 is this component's own bitmap, B is the picture as the call found
  // it: the buffer is then a copy, and the bitmap changes only at the write-back, after the
  // last read.
  if (Bitmap2 == nullptr || Bitmap2->Empty()) throw EVTBitmapConvert("Unable to get bitmap.");
  const TBitmap& Second = *Bitmap2;
  TOperationScope Scope(
      *this, Bitmap2 == FBitmap.get() ? TOperationScope::omCopy : TOperationScope::omInPlace);
  if (Second.Height() != ImageHeight() || Second.Width() != ImageWidth())
    Scope.Refuse(EVTBitmapSize());
  const detail::TPairWeights Weights =
      Scope.Checked([&] { return detail::PairWeights(Operation, Alpha1, Alpha2); });
  const auto SecondRow = [&Second](std::int32_t R) {
    return Second.Bits() + static_cast<std::size_t>(R) * Second.Stride();
  };
  const std::int32_t W = ImageWidth(), Rows = ImageHeight();
  // Only the pixel bytes of a row are composited, never its padding; rows without padding
  // follow each other and go as one.
  const std::size_t RowBytes = 3 * static_cast<std::size_t>(W);
  const bool Whole = RowBytes == DibStride24(W);
  if (Rows > 0 && W > 0)
    CompositePairs(Operation, Premultiplied, Weights, Rows, RowBytes,
                   [&](std::int32_t Begin, std::int32_t End, auto&& Kernel) {
                     if (Whole) {
                       Kernel(Row(Begin), SecondRow(Begin),
                              RowBytes * static_cast<std::size_t>(End - Begin));
                       return;
                     }
                     for (std::int32_t R = Begin; R < End; ++R)
                       Kernel(Row(R), SecondRow(R), RowBytes);
                   });
  Scope.Finish();
}

void TVistrel::AlphaInOut(bool IsIn, bool Premultiplied, float Alpha1, float Alpha2) {
  TOperationScope Scope(*this, TOperationScope::omInPlace);
  const float Weight =
      Scope.Checked([&] { return detail::InOutWeight(IsIn, Premultiplied, Alpha1, Alpha2); });
  // a × w rounded to even is Multiply by w, whose products are exact and never exceed 255.
  ApplyPoint(detail::MultiplyKernel(Weight));
  Scope.Finish();
}

namespace detail {

void BlendInto(TAlphaOperation Operation, bool Premultiplied, float Alpha1, float Alpha2,
               TSourceRows From, TSourceRows Second, TTargetRows To, std::int32_t Width,
               std::int32_t Height) {
  const platform::TDefaultFloatEnvironment Nearest;
  const std::size_t Bytes = 3 * static_cast<std::size_t>(Width);
  switch (static_cast<std::uint8_t>(Operation)) {
    case aoIn:
    case aoOut:
      PointInto(MultiplyKernel(InOutWeight(Operation == aoIn, Premultiplied, Alpha1, Alpha2)), From,
                To, Width, Height);
      return;
    case aoOver:
    case aoAtop:
    case aoXor:
    case aoPlus:
      break;
    default:
      CopyThenChange(From, To, Bytes, 0, Height, [](std::int32_t, std::size_t, std::size_t) {});
      return;
  }
  const TPairWeights Weights = PairWeights(Operation, Alpha1, Alpha2);
  CompositePairs(Operation, Premultiplied, Weights, Height, Bytes,
                 [&](std::int32_t Begin, std::int32_t End, auto&& Kernel) {
                   CopyThenChange(
                       From, To, Bytes, Begin, End,
                       [&](std::int32_t Y, std::size_t Offset, std::size_t Count) {
                         // Second's rows may run the other way in memory than To's,
                         // which the processor does not prefetch: the bytes of the row
                         // that comes next are asked for ahead.
                         const std::int32_t Next = To.Stride < 0 ? Y - 1 : Y + 1;
                         if ((Second.Stride < 0) != (To.Stride < 0) && Next >= 0 && Next < Height)
                           for (std::size_t K = 0; K < Count; K += 64)
                             hwy::Prefetch(Second.Row(Next) + Offset + K);
                         Kernel(To.Row(Y) + Offset, Second.Row(Y) + Offset, Count);
                       });
                 });
}

}  // namespace detail

}  // namespace Vistrl
