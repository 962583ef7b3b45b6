// The vector bodies of the two-picture compositing operators (see VistrlAlphaKernels.h for
// why their results are exact): P * a + Q * b in single precision with split weights, a
// register of channels at a time, rounded by the conversion to integers (to nearest, ties to
// even), with the pairs left undecided taken from the table. This file is built without
// contraction of products and sums into fused operations, which would round differently.
//
// This file is compiled once for every vector target (see hwy/foreach_target.h).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "component/VistrlAlphaHwy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Must come after foreach_target.h.
#include <hwy/highway.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "component/VistrlAlphaKernels.h"
#include "component/VistrlHwyOps.h"

HWY_BEFORE_NAMESPACE();
namespace Vistrl::detail::HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using DB = hn::Rebind<std::uint8_t, DF>;

// How much of the test a kernel does: none (every pair rounds as H + L does), the rounding
// and the undecided lanes, or that and the lanes that do not round as H + L does.
enum TCheck { ckNone, ckUndecided, ckSurvey };

// The candidate r of one register, and w = v - r. Adding 1.5 × 2^23 rounds H + L
// (|H + L| < 2^22) to an integer, to nearest with ties to even, and leaves that integer in the
// low bits; r as a float is S - 1.5 × 2^23, exactly.
HWY_INLINE hn::Vec<DI> Candidate(const TPairKernel& K, const std::uint8_t* FromA,
                                 const std::uint8_t* FromB, hn::Vec<DF>& W) {
  const DF D;
  const DI Di;
  const DB Db;
  const auto Magic = hn::Set(D, 12582912.0f);
  const auto A = hn::ConvertTo(D, Unfolded(hn::PromoteTo(Di, hn::LoadU(Db, FromA))));
  const auto B = hn::ConvertTo(D, Unfolded(hn::PromoteTo(Di, hn::LoadU(Db, FromB))));
  const auto H = hn::Add(hn::Mul(A, hn::Set(D, K.PHigh)), hn::Mul(B, hn::Set(D, K.QHigh)));
  const auto L = hn::Add(hn::Mul(A, hn::Set(D, K.PLow)), hn::Mul(B, hn::Set(D, K.QLow)));
  const auto S = hn::Add(hn::Add(H, L), Magic);
  W = hn::Add(hn::Sub(H, hn::Sub(S, Magic)), L);
  return hn::Sub(hn::BitCast(Di, S), hn::BitCast(Di, Magic));
}

// One register of channels: the rounded values; the undecided lanes, and for a survey the
// lanes that do not round as H + L does.
template <TCheck Check>
HWY_INLINE hn::Vec<DI> Channels(const TPairKernel& K, const std::uint8_t* FromA,
                                const std::uint8_t* FromB, hn::Mask<DF>& Undecided,
                                hn::Mask<DF>& Other) {
  hn::Vec<DF> W;
  auto R = Candidate(K, FromA, FromB, W);
  if constexpr (Check != ckNone) {
    const DF D;
    const DI Di;
    const auto Half = hn::Set(D, 0.5f);
    const auto Up = hn::Gt(W, Half);
    const auto Down = hn::Lt(W, hn::Neg(Half));
    // A true lane is -1: taking it away adds one.
    R = hn::Add(hn::Sub(R, hn::BitCast(Di, hn::VecFromMask(D, Up))),
                hn::BitCast(Di, hn::VecFromMask(D, Down)));
    Undecided = hn::Lt(hn::Abs(hn::Sub(hn::Abs(W), Half)), hn::Set(D, K.Margin));
    if constexpr (Check == ckSurvey) Other = hn::Or(hn::Or(Up, Down), Undecided);
  }
  return R;
}

// The channels of one step: four registers.
constexpr std::size_t Groups = 4;

// Groups registers of channels from FromA and FromB into To, of which the first Used lanes
// count (all of them unless Tail): Undecided(a, b) gives the result of an undecided pair, and
// *Other is told of every lane that does not round as H + L does. To may be FromA.
template <TCheck Check, bool Tail, class TUndecided>
HWY_INLINE void Step(const TPairKernel& K, const std::uint8_t* FromA, const std::uint8_t* FromB,
                     std::uint8_t* To, std::size_t Used, TUndecided& Undecided, bool* Other) {
  const DF D;
  const DB Db;
  const std::size_t N = hn::Lanes(D);
  // Results of 0 to 511 are capped at 255 by the saturating narrowing.
  auto U0 = hn::FirstN(D, 0), U1 = U0, U2 = U0, U3 = U0;
  auto O0 = U0, O1 = U0, O2 = U0, O3 = U0;
  const auto R0 = hn::DemoteTo(Db, Channels<Check>(K, FromA, FromB, U0, O0));
  const auto R1 = hn::DemoteTo(Db, Channels<Check>(K, FromA + N, FromB + N, U1, O1));
  const auto R2 = hn::DemoteTo(Db, Channels<Check>(K, FromA + 2 * N, FromB + 2 * N, U2, O2));
  const auto R3 = hn::DemoteTo(Db, Channels<Check>(K, FromA + 3 * N, FromB + 3 * N, U3, O3));
  bool Exact = true;
  if constexpr (Check != ckNone) {
    if constexpr (Tail) {
      const auto Limit = [&](std::size_t G) {
        return hn::FirstN(D, Used > G * N ? HWY_MIN(Used - G * N, N) : 0);
      };
      U0 = hn::And(U0, Limit(0)), O0 = hn::And(O0, Limit(0));
      U1 = hn::And(U1, Limit(1)), O1 = hn::And(O1, Limit(1));
      U2 = hn::And(U2, Limit(2)), O2 = hn::And(O2, Limit(2));
      U3 = hn::And(U3, Limit(3)), O3 = hn::And(O3, Limit(3));
    }
    if (Check == ckSurvey && !hn::AllFalse(D, hn::Or(hn::Or(O0, O1), hn::Or(O2, O3))))
      *Other = true;
    Exact = hn::AllFalse(D, hn::Or(hn::Or(U0, U1), hn::Or(U2, U3)));
  }
  if (Exact) {
    hn::StoreU(R0, Db, To);
    hn::StoreU(R1, Db, To + N);
    hn::StoreU(R2, Db, To + 2 * N);
    hn::StoreU(R3, Db, To + 3 * N);
    return;
  }
  HWY_ALIGN std::uint8_t Out[Groups * HWY_LANES(float)];
  hn::StoreU(R0, Db, Out);
  hn::StoreU(R1, Db, Out + N);
  hn::StoreU(R2, Db, Out + 2 * N);
  hn::StoreU(R3, Db, Out + 3 * N);
  const auto Fix = [&](std::size_t G, const auto& Open) {
    if (hn::AllFalse(D, Open)) return;
    std::uint8_t Bits[(HWY_LANES(float) + 7) / 8 + 8] = {};
    hn::StoreMaskBits(D, Open, Bits);
    for (std::size_t L = 0; L < N; ++L)
      if ((Bits[L >> 3] >> (L & 7) & 1) != 0)
        Out[G * N + L] = Undecided(FromA[G * N + L], FromB[G * N + L]);
  };
  Fix(0, U0);
  Fix(1, U1);
  Fix(2, U2);
  Fix(3, U3);
  std::memcpy(To, Out, Groups * N);
}

// Step with the test of each channel, in two stages: where no |w| of the step exceeds
// 0.5 - Margin (|w| - 0.5 is exact there), every candidate is the result; otherwise the step
// runs again with the whole test.
template <bool Tail, class TUndecided>
HWY_INLINE void CheckedStep(const TPairKernel& K, const std::uint8_t* FromA,
                            const std::uint8_t* FromB, std::uint8_t* To, std::size_t Used,
                            TUndecided& Undecided) {
  const DF D;
  const DB Db;
  const std::size_t N = hn::Lanes(D);
  auto W0 = hn::Zero(D), W1 = W0, W2 = W0, W3 = W0;
  const auto R0 = Candidate(K, FromA, FromB, W0);
  const auto R1 = Candidate(K, FromA + N, FromB + N, W1);
  const auto R2 = Candidate(K, FromA + 2 * N, FromB + 2 * N, W2);
  const auto R3 = Candidate(K, FromA + 3 * N, FromB + 3 * N, W3);
  const auto Near = hn::Set(D, 0.5f - K.Margin);
  const auto Suspect = hn::Or(hn::Or(hn::Gt(hn::Abs(W0), Near), hn::Gt(hn::Abs(W1), Near)),
                              hn::Or(hn::Gt(hn::Abs(W2), Near), hn::Gt(hn::Abs(W3), Near)));
  if (!hn::AllFalse(D, Suspect))
    return Step<ckUndecided, Tail>(K, FromA, FromB, To, Used, Undecided, nullptr);
  hn::StoreU(hn::DemoteTo(Db, R0), Db, To);
  hn::StoreU(hn::DemoteTo(Db, R1), Db, To + N);
  hn::StoreU(hn::DemoteTo(Db, R2), Db, To + 2 * N);
  hn::StoreU(hn::DemoteTo(Db, R3), Db, To + 3 * N);
}

// Runs the kernel over Count channels of A and B into A. The last step reads the channels
// left over from zero-padded copies.
template <TCheck Check, class TUndecided>
HWY_INLINE void PairRow(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                        const TPairKernel Kernel, TUndecided& Undecided, bool* Other) {
  // A copy of its own, which the stores into A cannot reach: its weights stay in registers.
  const TPairKernel K = Kernel;
  const DF D;
  const std::size_t Width = Groups * hn::Lanes(D);
  std::size_t I = 0;
  for (; I + Width <= Count; I += Width)
    if constexpr (Check == ckUndecided)
      CheckedStep<false>(K, A + I, B + I, A + I, Width, Undecided);
    else
      Step<Check, false>(K, A + I, B + I, A + I, Width, Undecided, Other);
  if (I < Count) {
    const std::size_t Rest = Count - I;
    std::uint8_t LastA[Groups * HWY_LANES(float)] = {}, LastB[Groups * HWY_LANES(float)] = {};
    std::uint8_t Out[Groups * HWY_LANES(float)];
    std::memcpy(LastA, A + I, Rest);
    std::memcpy(LastB, B + I, Rest);
    Step<Check, true>(K, LastA, LastB, Out, Rest, Undecided, Other);
    std::memcpy(A + I, Out, Rest);
  }
}

#if HWY_TARGET == HWY_WASM
// WebAssembly's registers hold four floats: the single-precision kernel above costs a register
// of work per four channels, and more where it must test them. Its dot product of 16-bit pairs,
// a × X + b × Y exact in 32-bit lanes, decides y = v + 1/2 in integers instead, from two parts:
//   c = a Mh + b Nh,  Mh = P 2^14 rounded:  2^14 y - 2^13 within 255 (P, Q <= 1);
//   F = a Wp + b Wq mod 2^32,  Wp = P 2^36 rounded, mod 2^32:  2^36 y modulo 2^32 (2^35, the
//       half, is 0 there), within 510 (255 from rounding Wp and Wq, 255 since P is known as
//       PHigh + PLow, within 2^-37).
// F gives y to 2^-36 within a window of 1/16; c, far more precise than half a window, says
// which window: w = (2^14 y - F / 2^22) / 2^10, rounded, is 16 y rounded down to an integer,
// and y's integer part, v rounded, is w / 16. Where y lies within 48 × 2^-32 of an integer,
// beyond which the errors above (33 × 2^-32 with the bits of F dropped) cannot move it, the
// register takes the table's exact results; elsewhere y is at least 15 × 2^-32 from an
// integer, and the extended arithmetic's value (within 2^-50) rounds the same way. Weights
// near decimal fractions, which put many values within 1e-8 of a half-integer, are decided
// here as the others are. Weights that are multiples of 2^-12 put values on half-integers,
// which round to even: they keep the kernel above, exact for them.
struct TIntWeights {
  v128_t Coarse, FineHigh, FineLow;
};

constexpr std::uint32_t IntMargin = 48;

// False where the kernel above stays: exact weights, or weights outside [0, 1].
bool IntWeights(const TPairKernel& K, TIntWeights& W) {
  if (K.Margin == 0) return false;
  const double P = double{K.PHigh} + double{K.PLow}, Q = double{K.QHigh} + double{K.QLow};
  if (!(P >= 0 && P <= 1 && Q >= 0 && Q <= 1)) return false;
  const auto Pair = [](std::int32_t X, std::int32_t Y) {
    const auto X16 = static_cast<std::int16_t>(X), Y16 = static_cast<std::int16_t>(Y);
    return wasm_i16x8_make(X16, Y16, X16, Y16, X16, Y16, X16, Y16);
  };
  // A weight times 2^36, modulo 2^32, as two signed 16-bit halves whose sum High 2^16 + Low
  // is the same modulo 2^32.
  const auto Fine = [](double X, std::int32_t& High, std::int32_t& Low) {
    const auto M = static_cast<std::uint32_t>(
        static_cast<std::uint64_t>(static_cast<std::int64_t>(std::nearbyint(X * 68719476736.0))));
    Low = static_cast<std::int16_t>(M & 0xFFFF);
    High = static_cast<std::int16_t>((M - static_cast<std::uint32_t>(Low)) >> 16);
  };
  std::int32_t PHigh = 0, PLow = 0, QHigh = 0, QLow = 0;
  Fine(P, PHigh, PLow);
  Fine(Q, QHigh, QLow);
  W.Coarse = Pair(static_cast<std::int32_t>(std::nearbyint(P * 16384)),
                  static_cast<std::int32_t>(std::nearbyint(Q * 16384)));
  W.FineHigh = Pair(PHigh, QHigh);
  W.FineLow = Pair(PLow, QLow);
  return true;
}

// Sixteen channels of A and B as (a, b) pairs of 16-bit lanes, four pairs to a register.
HWY_INLINE void LoadPairs(const std::uint8_t* FromA, const std::uint8_t* FromB,
                          v128_t (&Pairs)[4]) {
  const v128_t CA = wasm_v128_load(FromA), CB = wasm_v128_load(FromB);
  const v128_t Low =
      wasm_i8x16_shuffle(CA, CB, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  const v128_t High =
      wasm_i8x16_shuffle(CA, CB, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
  Pairs[0] = wasm_u16x8_extend_low_u8x16(Low);
  Pairs[1] = wasm_u16x8_extend_high_u8x16(Low);
  Pairs[2] = wasm_u16x8_extend_low_u8x16(High);
  Pairs[3] = wasm_u16x8_extend_high_u8x16(High);
}

// Sixteen channels of A and B into To: false, with To unwritten, where one is undecided.
HWY_INLINE bool IntStep(const TIntWeights& W, const std::uint8_t* FromA, const std::uint8_t* FromB,
                        std::uint8_t* To) {
  v128_t Pairs[4];
  LoadPairs(FromA, FromB, Pairs);
  // The half of y, and half a window so that the shift rounds to the nearest window.
  const v128_t Offset = wasm_i32x4_splat((1 << 13) + (1 << 9));
  // Fraction + IntMargin below 2 IntMargin as unsigned numbers, compared as signed ones with
  // the top bit turned over (the processors' compare of 32-bit lanes is signed).
  const v128_t Margin = wasm_i32x4_splat(static_cast<std::int32_t>(IntMargin + 0x80000000u));
  const v128_t Near = wasm_i32x4_splat(static_cast<std::int32_t>(2 * IntMargin + 0x80000000u));
  v128_t R[4], Undecided = wasm_i32x4_splat(0);
  for (int G = 0; G < 4; ++G) {
    const v128_t F = wasm_i32x4_add(wasm_i32x4_shl(wasm_i32x4_dot_i16x8(Pairs[G], W.FineHigh), 16),
                                    wasm_i32x4_dot_i16x8(Pairs[G], W.FineLow));
    const v128_t Window = wasm_i32x4_shr(
        wasm_i32x4_sub(wasm_i32x4_add(wasm_i32x4_dot_i16x8(Pairs[G], W.Coarse), Offset),
                       wasm_u32x4_shr(F, 22)),
        10);
    // 2^32 times y's fraction (the window's low four bits above F's): within the margin of 0
    // (modulo 2^32), y is near an integer.
    const v128_t Fraction = wasm_v128_or(wasm_i32x4_shl(Window, 28), wasm_u32x4_shr(F, 4));
    Undecided = wasm_v128_or(Undecided, wasm_i32x4_lt(wasm_i32x4_add(Fraction, Margin), Near));
    R[G] = Window;
  }
  if (wasm_v128_any_true(Undecided)) return false;
  // Windows (0 to 8160) fit 16-bit lanes, where the division by 16 takes half the steps.
  // Results of 256 to 510 are capped at 255 by the saturating narrowing.
  const v128_t R0 = wasm_u16x8_shr(wasm_i16x8_narrow_i32x4(R[0], R[1]), 4);
  const v128_t R1 = wasm_u16x8_shr(wasm_i16x8_narrow_i32x4(R[2], R[3]), 4);
  wasm_v128_store(To, wasm_u8x16_narrow_i16x8(R0, R1));
  return true;
}

// Eight channels in 16-bit lanes: X + (D × Weight + 2^14) >> 15, the rounding product being one
// instruction (no lane saturates: |D| <= 255 and 0 <= Weight < 2^15).
template <bool Difference>
HWY_INLINE v128_t SlopeLanes(v128_t CA, v128_t CB, v128_t Weight) {
  const v128_t D = Difference ? wasm_i16x8_sub(CA, CB) : CB;
  return wasm_i16x8_add(Difference ? CB : CA, wasm_i16x8_q15mulr_sat(D, Weight));
}

// Sixteen channels of A and B into To; the narrowing saturates below 0 and above 255.
template <bool Difference>
HWY_INLINE void SlopeStep(const std::uint8_t* FromA, const std::uint8_t* FromB, std::uint8_t* To,
                          v128_t Weight) {
  const v128_t CA = wasm_v128_load(FromA), CB = wasm_v128_load(FromB);
  const v128_t Low = SlopeLanes<Difference>(wasm_u16x8_extend_low_u8x16(CA),
                                            wasm_u16x8_extend_low_u8x16(CB), Weight);
  const v128_t High = SlopeLanes<Difference>(wasm_u16x8_extend_high_u8x16(CA),
                                             wasm_u16x8_extend_high_u8x16(CB), Weight);
  wasm_v128_store(To, wasm_u8x16_narrow_i16x8(Low, High));
}

// Sixteen channels of A and B into To by a line: the pairs (a, b) in 16-bit lanes, each
// weight as two 16-bit halves whose dot products, the high one shifted up, give a P + b Q.
HWY_INLINE void LineStep(const std::uint8_t* FromA, const std::uint8_t* FromB, std::uint8_t* To,
                         v128_t High, v128_t Low, v128_t C) {
  v128_t Pairs[4], R[4];
  LoadPairs(FromA, FromB, Pairs);
  for (int G = 0; G < 4; ++G)
    R[G] = wasm_i32x4_shr(
        wasm_i32x4_add(wasm_i32x4_add(wasm_i32x4_shl(wasm_i32x4_dot_i16x8(Pairs[G], High), 16),
                                      wasm_i32x4_dot_i16x8(Pairs[G], Low)),
                       C),
        PairLineShift);
  // Negative lanes narrow to 0, those above 255 to 255.
  wasm_v128_store(To, wasm_u8x16_narrow_i16x8(wasm_i16x8_narrow_i32x4(R[0], R[1]),
                                              wasm_i16x8_narrow_i32x4(R[2], R[3])));
}

void LineRow(std::uint8_t* A, const std::uint8_t* B, std::size_t Count, const TPairLine& Line) {
  const auto Halves = [](std::int32_t X, std::int16_t& High, std::int16_t& Low) {
    Low = static_cast<std::int16_t>(X & 0xFFFF);
    High = static_cast<std::int16_t>((X - Low) / 65536);
  };
  std::int16_t PH = 0, PL = 0, QH = 0, QL = 0;
  Halves(Line.P, PH, PL);
  Halves(Line.Q, QH, QL);
  const v128_t High = wasm_i16x8_make(PH, QH, PH, QH, PH, QH, PH, QH);
  const v128_t Low = wasm_i16x8_make(PL, QL, PL, QL, PL, QL, PL, QL);
  const v128_t C = wasm_i32x4_splat(Line.C);
  std::size_t I = 0;
  for (; I + 16 <= Count; I += 16)
    LineStep(A + I, B + I, A + I, High, Low, C);
  if (I < Count) {
    std::uint8_t LastA[16] = {}, LastB[16] = {};
    std::memcpy(LastA, A + I, Count - I);
    std::memcpy(LastB, B + I, Count - I);
    LineStep(LastA, LastB, LastA, High, Low, C);
    std::memcpy(A + I, LastA, Count - I);
  }
}

template <bool Difference>
void SlopeRow(std::uint8_t* A, const std::uint8_t* B, std::size_t Count, std::int16_t Weight) {
  const v128_t W = wasm_i16x8_splat(Weight);
  std::size_t I = 0;
  for (; I + 16 <= Count; I += 16)
    SlopeStep<Difference>(A + I, B + I, A + I, W);
  if (I < Count) {
    std::uint8_t LastA[16] = {}, LastB[16] = {};
    std::memcpy(LastA, A + I, Count - I);
    std::memcpy(LastB, B + I, Count - I);
    SlopeStep<Difference>(LastA, LastB, LastA, W);
    std::memcpy(A + I, LastA, Count - I);
  }
}
#endif

}  // namespace

void ApplyPairRowBody(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                      const TPairKernel& Kernel, const std::uint8_t* Exact) {
  const auto Look = [Exact](std::uint8_t CA, std::uint8_t CB) {
    return Exact[std::size_t{CA} << 8 | CB];
  };
#if HWY_TARGET == HWY_WASM
  TIntWeights W;
  if (IntWeights(Kernel, W)) {
    std::size_t I = 0;
    for (; I + 16 <= Count; I += 16)
      if (!IntStep(W, A + I, B + I, A + I))
        for (std::size_t L = I; L < I + 16; ++L)
          A[L] = Look(A[L], B[L]);
    for (; I < Count; ++I)
      A[I] = Look(A[I], B[I]);
    return;
  }
#endif
  if (Kernel.Checked)
    PairRow<ckUndecided>(A, B, Count, Kernel, Look, nullptr);
  else
    PairRow<ckNone>(A, B, Count, Kernel, Look, nullptr);
}

TPairSurvey SurveyPairsBody(const TPairKernel& Kernel, TPairFormula Formula,
                            const TPairWeights& Weights, std::uint8_t (&Exact)[PairTableSize]) {
  TPairSurvey Survey;
  bool Other = false;
  // Every pair (a, b) as a row of 256 channels of a against the 256 values of b.
  std::uint8_t RowA[256], RowB[256];
  for (unsigned V = 0; V < 256; ++V)
    RowB[V] = static_cast<std::uint8_t>(V);
  const auto Fill = [&](std::uint8_t CA, std::uint8_t CB) {
    ++Survey.Undecided;
    return PairChannel(Formula, Weights, CA, CB);
  };
  for (unsigned Value = 0; Value < 256; ++Value) {
    std::memset(RowA, static_cast<int>(Value), sizeof RowA);
    // With exact weights w is exact and never beyond one half: every pair is plain.
    if (Kernel.Margin == 0)
      PairRow<ckNone>(RowA, RowB, 256, Kernel, Fill, &Other);
    else
      PairRow<ckSurvey>(RowA, RowB, 256, Kernel, Fill, &Other);
    std::memcpy(Exact + std::size_t{Value} * 256, RowA, 256);
  }
  Survey.Plain = !Other;
  return Survey;
}

bool RelaxPairKeysBody(const std::uint8_t* Table, std::int32_t* X, std::int32_t* Y, int MaxRounds) {
  const hn::ScalableTag<std::int32_t> D;
  const hn::Rebind<std::uint8_t, decltype(D)> Db;
  const std::size_t N = hn::Lanes(D);
  const auto Cap = hn::Set(D, 255), Far = hn::Set(D, INT32_MAX);
  for (int Round = 0; Round < MaxRounds; ++Round) {
    auto Changed = hn::FirstN(D, 0);
    // Y[b] <= X[a] - 256 t
    for (std::size_t A = 0; A < 256; ++A) {
      const std::uint8_t* Row = Table + A * 256;
      const auto XA = hn::Set(D, X[A]);
      for (std::size_t B = 0; B < 256; B += N) {
        const auto T = hn::PromoteTo(D, hn::LoadU(Db, Row + B));
        const auto Bound = hn::Sub(XA, hn::ShiftLeft<8>(T));
        const auto YB = hn::LoadU(D, Y + B);
        Changed = hn::Or(Changed, hn::Lt(Bound, YB));
        hn::StoreU(hn::Min(YB, Bound), D, Y + B);
      }
    }
    // X[a] <= Y[b] + 256 t + 255 where t < 255
    for (std::size_t A = 0; A < 256; ++A) {
      const std::uint8_t* Row = Table + A * 256;
      auto Least = hn::Set(D, X[A]);
      for (std::size_t B = 0; B < 256; B += N) {
        const auto T = hn::PromoteTo(D, hn::LoadU(Db, Row + B));
        const auto Bound = hn::Add(hn::Add(hn::LoadU(D, Y + B), hn::ShiftLeft<8>(T)), Cap);
        Least = hn::Min(Least, hn::IfThenElse(hn::Eq(T, Cap), Far, Bound));
      }
      const std::int32_t New = hn::GetLane(hn::MinOfLanes(D, Least));
      if (New < X[A]) X[A] = New, Changed = hn::FirstN(D, 1);
    }
    if (hn::AllFalse(D, Changed)) return true;
  }
  return false;
}

bool PairSlopeOfferedBody() {
  return HWY_TARGET == HWY_WASM;
}

void ApplyPairSlopeRowBody(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                           const TPairSlope& Slope) {
#if HWY_TARGET == HWY_WASM
  if (Slope.Difference)
    SlopeRow<true>(A, B, Count, Slope.Weight);
  else
    SlopeRow<false>(A, B, Count, Slope.Weight);
#else
  for (std::size_t I = 0; I < Count; ++I)
    A[I] = PairSlopeChannel(Slope, A[I], B[I]);
#endif
}

void ApplyPairLineRowBody(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                          const TPairLine& Line) {
#if HWY_TARGET == HWY_WASM
  LineRow(A, B, Count, Line);
#else
  for (std::size_t I = 0; I < Count; ++I)
    A[I] = PairLineChannel(Line, A[I], B[I]);
#endif
}

bool PairKeysPreferredBody() {
  return HWY_TARGET == HWY_AVX3_DL;
}

#if HWY_TARGET == HWY_AVX3_DL
// Table[Index] of a table of 256 bytes in four registers of 64 bytes: two look-ups of 128 bytes by
// the low seven bits of each index, the top bit picking one of the two halves.
template <class D, class V, class M>
HWY_INLINE V Lookup(D Tag, V Index, M Top, const std::array<V, 4>& Table) {
  return hn::IfThenElse(Top, TwoTablesBytes(Tag, Table[2], Table[3], Index),
                        TwoTablesBytes(Tag, Table[0], Table[1], Index));
}

// In Highway's operations: in one run of a benchmark, OVER on a 512 x 512 picture held in the
// caches took the same time in this form as in raw AVX-512 intrinsics (within 2%, the spread of
// repeated runs of either), with and without ties.
template <bool Ties>
void KeysRow(std::uint8_t* A, const std::uint8_t* B, std::size_t Count, const TPairKeys& Keys) {
  const hn::ScalableTag<std::uint8_t> D;
  const hn::RebindToSigned<decltype(D)> Di;
  using V = hn::Vec<decltype(D)>;
  const std::size_t N = hn::Lanes(D);
  // The tables stay in registers for the whole row.
  const auto Table = [&](const std::uint8_t* T) {
    return std::array<V, 4>{hn::LoadU(D, T), hn::LoadU(D, T + N), hn::LoadU(D, T + 2 * N),
                            hn::LoadU(D, T + 3 * N)};
  };
  const std::array<V, 4> UL4 = Table(Keys.ULow), UH4 = Table(Keys.UHigh), VL4 = Table(Keys.VLow),
                         VH4 = Table(Keys.VHigh);
  const V One = hn::Set(D, std::uint8_t{1}), Half = hn::Set(D, std::uint8_t{128});
  const auto TopOf = [&](V C) {
    return hn::RebindMask(D, hn::Lt(hn::BitCast(Di, C), hn::Zero(Di)));
  };
  const auto Apply = [&](V CA, V CB) {
    const auto TopA = TopOf(CA), TopB = TopOf(CB);
    const V UL = Lookup(D, CA, TopA, UL4);
    const V Low = hn::Add(UL, Lookup(D, CB, TopB, VL4));
    // The low bytes' sum carries where it wrapped below either of them.
    const auto Carry = hn::Lt(Low, UL);
    const V UH = Lookup(D, CA, TopA, UH4);
    const V VH = Lookup(D, CB, TopB, VH4);
    const V Whole = hn::SaturatedAdd(UH, VH);
    const V Floor = hn::IfThenElse(Carry, hn::SaturatedAdd(Whole, One), Whole);
    if constexpr (!Ties) {
      return Floor;
    } else {
      // The integer part, 255 wherever it is more; one more above a half, and at a half next
      // to an odd integer part (255 then stays 255). The fraction with the parity added,
      // saturating, passes 128 exactly there.
      const V Key = hn::SaturatedAdd(Low, hn::And(Floor, One));
      return hn::IfThenElse(hn::Gt(Key, Half), hn::SaturatedAdd(Floor, One), Floor);
    }
  };
  std::size_t I = 0;
  for (; I + N <= Count; I += N)
    hn::StoreU(Apply(hn::LoadU(D, A + I), hn::LoadU(D, B + I)), D, A + I);
  if (I < Count) {
    const auto Rest = hn::FirstN(D, Count - I);
    hn::BlendedStore(Apply(hn::MaskedLoad(Rest, D, A + I), hn::MaskedLoad(Rest, D, B + I)), Rest, D,
                     A + I);
  }
}
#endif

void ApplyPairKeysRowBody(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                          const TPairKeys& Keys) {
#if HWY_TARGET == HWY_AVX3_DL
  if (Keys.TiesToEven)
    KeysRow<true>(A, B, Count, Keys);
  else
    KeysRow<false>(A, B, Count, Keys);
#else
  for (std::size_t I = 0; I < Count; ++I)
    A[I] = PairKeysChannel(Keys, A[I], B[I]);
#endif
}

void ApplyIntegerPairRowBody(std::uint8_t* A, const std::uint8_t* B, std::size_t Count, bool P,
                             bool Q) {
  // Where the result is an operand or zero, it is the C library's copy or fill, which moves
  // the bytes faster than any loop of ours (and B may be A itself). What is left is the
  // saturating add.
  if (!P) {
    if (Q)
      std::memmove(A, B, Count);
    else
      std::memset(A, 0, Count);
    return;
  }
  if (!Q) return;
  const hn::ScalableTag<std::uint8_t> D;
  const std::size_t N = hn::Lanes(D);
  const auto Add = [A, B](std::size_t I) {
    const unsigned Sum = unsigned{A[I]} + B[I];
    A[I] = static_cast<std::uint8_t>(Sum > 255 ? 255 : Sum);
  };
  // A buffer from the allocator starts a few bytes past a line of the cache, and a store
  // across two lines costs two: the first bytes go one at a time, up to a whole vector.
  std::size_t I = 0;
  const std::size_t Head = (N - reinterpret_cast<std::uintptr_t>(A) % N) % N;
  for (; I < Head && I < Count; ++I)
    Add(I);
  // Four vectors a step, all loaded before any is stored: A and B often lie at the same
  // place within a page, where a load just after a store to the other looks like it
  // depends on it.
  for (; I + 4 * N <= Count; I += 4 * N) {
    const auto S0 = hn::SaturatedAdd(hn::Load(D, A + I), hn::LoadU(D, B + I));
    const auto S1 = hn::SaturatedAdd(hn::Load(D, A + I + N), hn::LoadU(D, B + I + N));
    const auto S2 = hn::SaturatedAdd(hn::Load(D, A + I + 2 * N), hn::LoadU(D, B + I + 2 * N));
    const auto S3 = hn::SaturatedAdd(hn::Load(D, A + I + 3 * N), hn::LoadU(D, B + I + 3 * N));
    hn::Store(S0, D, A + I);
    hn::Store(S1, D, A + I + N);
    hn::Store(S2, D, A + I + 2 * N);
    hn::Store(S3, D, A + I + 3 * N);
  }
  for (; I + N <= Count; I += N)
    hn::Store(hn::SaturatedAdd(hn::Load(D, A + I), hn::LoadU(D, B + I)), D, A + I);
  for (; I < Count; ++I)
    Add(I);
}

}  // namespace Vistrl::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vistrl::detail {

HWY_EXPORT(ApplyPairRowBody);
HWY_EXPORT(SurveyPairsBody);
HWY_EXPORT(ApplyIntegerPairRowBody);
HWY_EXPORT(PairKeysPreferredBody);
HWY_EXPORT(RelaxPairKeysBody);

bool RelaxPairKeys(const std::uint8_t* Table, std::int32_t* X, std::int32_t* Y, int MaxRounds) {
  return VISTREL_DISPATCH(RelaxPairKeysBody)(Table, X, Y, MaxRounds);
}
HWY_EXPORT(ApplyPairKeysRowBody);
HWY_EXPORT(PairSlopeOfferedBody);
HWY_EXPORT(ApplyPairSlopeRowBody);
HWY_EXPORT(ApplyPairLineRowBody);

void ApplyPairLineRow(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                      const TPairLine& Line) {
  VISTREL_DISPATCH(ApplyPairLineRowBody)(A, B, Count, Line);
}

bool PairSlopeOffered() {
  return !PlainKernels() && VISTREL_DISPATCH(PairSlopeOfferedBody)();
}

void ApplyPairSlopeRow(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                       const TPairSlope& Slope) {
  VISTREL_DISPATCH(ApplyPairSlopeRowBody)(A, B, Count, Slope);
}

bool PairKeysPreferred() {
  return !PlainKernels() && VISTREL_DISPATCH(PairKeysPreferredBody)();
}

void ApplyPairKeysRow(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                      const TPairKeys& Keys) {
  VISTREL_DISPATCH(ApplyPairKeysRowBody)(A, B, Count, Keys);
}

void ApplyPairRow(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                  const TPairKernel& Kernel, const std::uint8_t* Exact) {
  VISTREL_DISPATCH(ApplyPairRowBody)(A, B, Count, Kernel, Exact);
}

TPairSurvey SurveyPairs(const TPairKernel& Kernel, TPairFormula Formula,
                        const TPairWeights& Weights, std::uint8_t (&Exact)[PairTableSize]) {
  return VISTREL_DISPATCH(SurveyPairsBody)(Kernel, Formula, Weights, Exact);
}

void ApplyIntegerPairRow(std::uint8_t* A, const std::uint8_t* B, std::size_t Count, bool P,
                         bool Q) {
  VISTREL_DISPATCH(ApplyIntegerPairRowBody)(A, B, Count, P, Q);
}

}  // namespace Vistrl::detail
#endif  // HWY_ONCE
