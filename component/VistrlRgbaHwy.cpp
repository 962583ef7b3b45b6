// The vector body of the operations on four-channel rows, written once on Highway and
// compiled for every target it offers; VistrlRgbaReference.h and VistrlPixelAlphaReference.h
// define the bytes it must give.
//
// Compositing with per-pixel alpha computes each quotient of the reference in double
// precision. Its inputs are exact there (x = S1 a and y = S2 b are products of an 8-bit and a
// 24-bit integer; 255 - x is one rounding), and numerator and denominator are sums of at most
// two products of at most three non-negative factors: each within 6u of its value (u =
// 2^-53), the quotient within 14u, so below 2^-40 from the exact value for every value up to
// 510; in any other rounding mode each step errs by at most 2u, and the bound stays below
// 2^-39 (the floors and conversions to integers name their direction and ignore the mode). A value
// whose fraction lies further than Margin = 2^-32 from one half therefore rounds as the exact one
// does; the few others, and every exact tie, go through the reference. Where both constants are 0
// or 1 every numerator and denominator is an integer below 2^27, exact in double precision: the
// quotient is decided on its remainder, with no reference. Premultiplied over, in, out and plus at
// constants 1 and 1 run in 16-bit lanes: round(t / 255) for t up to 255², as ((t + 128) + ((t +
// 128) >> 8)) >> 8 gives it (255 is odd: no quotient is a tie), added to an integer with
// saturation.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "component/VistrlRgbaHwy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <array>
#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "component/VistrlHwyOps.h"
#include "component/VistrlPointOps.h"
#include "component/VistrlPointReference.h"
#include "component/VistrlRgbaKernels.h"
#include "component/VistrlTargets.h"

HWY_BEFORE_NAMESPACE();
namespace Vistrl::detail::HWY_NAMESPACE {

#if HWY_TARGET == HWY_SCALAR
// Highway's one-lane fallback, which the dispatch never picks while "scalar" is ours.
void PointRgbaRowHwy(std::uint8_t* Pixels, std::size_t Count, const TPointKernel& Kernel) {
  ApplyPointRgbaRowReference(Pixels, Count, Kernel);
}
void ReverseRgbaPixelsHwy(std::uint8_t* Row, std::int32_t Width) {
  ReverseRgbaPixelsReference(Row, Width);
}
void SwapRgbaRowsReversedHwy(std::uint8_t* A, std::uint8_t* B, std::int32_t Width) {
  SwapRgbaRowsReversedReference(A, B, Width);
}
void MorphRgbaRowHwy(bool Dilation, const std::uint8_t* Above, const std::uint8_t* Row,
                     const std::uint8_t* Below, std::uint8_t* Dest, std::int32_t Width) {
  MorphRgbaRowReference(Dilation, Above, Row, Below, Dest, Width, 0, Width);
}
void CompositeRgbaRowHwy(TAlphaOperation Operation, bool Premultiplied, const TPixelAlphaWeights& W,
                         std::uint8_t* A, const std::uint8_t* B, std::size_t Width) {
  CompositeRowReference(Operation, Premultiplied, W, A, B, Width);
}
#else

namespace hn = hwy::HWY_NAMESPACE;

using TBytes = hn::ScalableTag<std::uint8_t>;
using TWords = hn::Repartition<std::uint16_t, TBytes>;
using TInts = hn::Repartition<std::uint32_t, TBytes>;
using TVector = hn::Vec<TBytes>;

// The byte pattern C, C, C, Alpha of every pixel.
HWY_INLINE TVector PixelPattern(std::uint8_t C, std::uint8_t Alpha) {
  return hn::BitCast(TBytes(),
                     hn::Set(TInts(), std::uint32_t{C} * 0x010101u | std::uint32_t{Alpha} << 24));
}

// Op over Count bytes of whole pixels in place, a register at a time, with the same bytes of
// B beside them where Pair says so (Op then takes both). The registers start on A's register
// boundaries (stores that straddle cache lines halve the speed), the bytes before the first
// and after the last go through blocks on the stack.
template <bool Pair, class TOp>
HWY_INLINE void RunPixels(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                          const TOp& Op) {
  const TBytes D;
  const std::size_t N = hn::Lanes(D);
  const auto Step = [&](const std::uint8_t* X, const std::uint8_t* Y) {
    if constexpr (Pair)
      return Op(hn::LoadU(D, X), hn::LoadU(D, Y));
    else
      return Op(hn::LoadU(D, X));
  };
  const auto Partial = [&](std::size_t At, std::size_t Bytes) {
    HWY_ALIGN std::uint8_t X[HWY_MAX_BYTES] = {}, Y[HWY_MAX_BYTES] = {};
    std::memcpy(X, A + At, Bytes);
    if constexpr (Pair) std::memcpy(Y, B + At, Bytes);
    hn::Store(Step(X, Y), D, X);
    std::memcpy(A + At, X, Bytes);
  };
  // Pixels stay whole in every register: A's boundary is taken where it lies a whole number
  // of pixels on.
  std::size_t I = (N - reinterpret_cast<std::uintptr_t>(A) % N) % N;
  if (I % 4 != 0 || I > Count) {
    for (I = 0; I + N <= Count; I += N)
      hn::StoreU(Step(A + I, Pair ? B + I : nullptr), D, A + I);
  } else {
    if (I > 0) Partial(0, I);
    for (; I + N <= Count; I += N)
      hn::Store(Step(A + I, Pair ? B + I : nullptr), D, A + I);
  }
  if (I < Count) Partial(I, Count - I);
}

template <class TOp>
HWY_INLINE void RunBytes(std::uint8_t* Bytes, std::size_t Count, const TOp& Op) {
  RunPixels<false>(Bytes, nullptr, Count, Op);
}

// The steps of a bytewise kernel that change anything; each kernel does only its own.
enum : unsigned { bsAnd = 1, bsOr = 2, bsXor = 4, bsPlus = 8, bsMinus = 16 };

// Each step is the identity on alpha: all ones for the mask, zeros for the others. The
// kernel's bytes are copied first: a store of the pixels' bytes may alias the kernel as far
// as the compiler knows, which would make it read them and broadcast them again for every
// register.
template <unsigned Steps>
void BytewiseRgba(std::uint8_t* Bytes, std::size_t Count, const TPointKernel& K) {
  [[maybe_unused]] const std::uint8_t And = K.AndMask, Or = K.OrMask, Xor = K.XorMask,
                                      Plus = K.Plus, Minus = K.Minus;
  RunBytes(Bytes, Count, [=](TVector X) {
    if constexpr ((Steps & bsAnd) != 0) X = hn::And(X, PixelPattern(And, 0xFF));
    if constexpr ((Steps & bsOr) != 0) X = hn::Or(X, PixelPattern(Or, 0));
    if constexpr ((Steps & bsXor) != 0) X = hn::Xor(X, PixelPattern(Xor, 0));
    if constexpr ((Steps & bsPlus) != 0) X = hn::SaturatedAdd(X, PixelPattern(Plus, 0));
    if constexpr ((Steps & bsMinus) != 0) X = hn::SaturatedSub(X, PixelPattern(Minus, 0));
    return X;
  });
}

template <std::size_t... Steps>
constexpr auto BytewiseTable(std::index_sequence<Steps...>) {
  return std::array<void (*)(std::uint8_t*, std::size_t, const TPointKernel&), sizeof...(Steps)>{
      &BytewiseRgba<static_cast<unsigned>(Steps)>...};
}

void PointRgbaRowHwy(std::uint8_t* Pixels, std::size_t Count, const TPointKernel& K) {
  const std::size_t Bytes = 4 * Count;
  switch (K.Kind) {
    case TPointKernel::pkBytewise: {
      static constexpr auto Table = BytewiseTable(std::make_index_sequence<32>());
      const unsigned Steps = (K.AndMask != 0xFF ? bsAnd : 0u) | (K.OrMask != 0 ? bsOr : 0u) |
                             (K.XorMask != 0 ? bsXor : 0u) | (K.Plus != 0 ? bsPlus : 0u) |
                             (K.Minus != 0 ? bsMinus : 0u);
      return Table[Steps](Pixels, Bytes, K);
    }
    case TPointKernel::pkShiftLeft:
    case TPointKernel::pkShiftRight: {
      const bool Left = K.Kind == TPointKernel::pkShiftLeft;
      const int Count8 = K.Count;
      // Shifted as 16-bit lanes, the bits that cross into the next byte masked off, and alpha
      // put back (OrAnd: one instruction where the target has a three-input logic one).
      const auto Kept = static_cast<std::uint8_t>(Left ? 0xFFu << Count8 & 0xFFu : 0xFFu >> Count8);
      // The direction a constant, so that the loop holds no branch.
      const auto Shift = [&](auto Direction) {
        RunBytes(Pixels, Bytes, [=](TVector X) {
          const auto W = hn::BitCast(TWords(), X);
          TVector Shifted;
          if constexpr (decltype(Direction)::value)
            Shifted = hn::BitCast(TBytes(), ShiftLeftBy(W, Count8));
          else
            Shifted = hn::BitCast(TBytes(), ShiftRightBy(W, Count8));
          return hn::OrAnd(hn::And(Shifted, PixelPattern(Kept, 0)), X, PixelPattern(0, 0xFF));
        });
      };
      if (Left) return Shift(std::true_type());
      return Shift(std::false_type());
    }
    default:
      // Square and the products: the functor of the three-channel kernel on every byte, in
      // the same pass the alpha bytes taken back from what was loaded.
      return PointOps::WithOp(K, [&](const auto& Op) {
        RunBytes(Pixels, Bytes, [&](TVector X) {
          return hn::IfThenElse(hn::MaskFromVec(PixelPattern(0, 0xFF)), X, Op(X));
        });
      });
  }
}

HWY_INLINE TVector ReverseRgba(TVector X) {
  const TInts D;
  return hn::BitCast(TBytes(), hn::Reverse(D, hn::BitCast(D, X)));
}

void ReverseRgbaPixelsHwy(std::uint8_t* Row, std::int32_t Width) {
  const TBytes D;
  const auto N = static_cast<std::int32_t>(hn::Lanes(TInts()));
  std::int32_t I = 0, J = Width - N;
  for (; I + N <= J; I += N, J -= N) {
    std::uint8_t* P = Row + 4 * static_cast<std::size_t>(I);
    std::uint8_t* Q = Row + 4 * static_cast<std::size_t>(J);
    const TVector L = hn::LoadU(D, P), R = hn::LoadU(D, Q);
    hn::StoreU(ReverseRgba(R), D, P);
    hn::StoreU(ReverseRgba(L), D, Q);
  }
  // The middle, which lies as far from either end.
  ReverseRgbaPixelsReference(Row + 4 * static_cast<std::size_t>(I), J + N - I);
}

void SwapRgbaRowsReversedHwy(std::uint8_t* A, std::uint8_t* B, std::int32_t Width) {
  const TBytes D;
  const auto N = static_cast<std::int32_t>(hn::Lanes(TInts()));
  std::int32_t C = 0;
  for (; C + N <= Width; C += N) {
    std::uint8_t* P = A + 4 * static_cast<std::size_t>(C);
    std::uint8_t* Q = B + 4 * static_cast<std::size_t>(Width - C - N);
    const TVector L = hn::LoadU(D, P), R = hn::LoadU(D, Q);
    hn::StoreU(ReverseRgba(R), D, P);
    hn::StoreU(ReverseRgba(L), D, Q);
  }
  // Pixels C to Width - 1 of A with pixels Width - 1 - C down to 0 of B.
  for (; C < Width; ++C) {
    std::uint8_t* P = A + 4 * static_cast<std::size_t>(C);
    std::uint8_t* Q = B + 4 * static_cast<std::size_t>(Width - 1 - C);
    std::uint8_t T[4];
    std::memcpy(T, P, 4);
    std::memcpy(P, Q, 4);
    std::memcpy(Q, T, 4);
  }
}

// MajorityChoiceRgba for a register of pixels: the winning channels as bytes of 1, their
// count gathered into byte 2 by a product, and whole pixels chosen where it is 2 or 3.
template <bool Dilation>
HWY_INLINE TVector ChooseRgba(TVector Current, TVector Candidate) {
  const TBytes D;
  const TInts DI;
  const auto Won = Dilation ? hn::Gt(Candidate, Current) : hn::Lt(Candidate, Current);
  const auto Ones = hn::And(hn::BitCast(DI, hn::VecFromMask(D, Won)), hn::Set(DI, 0x00010101u));
  const auto Wins =
      hn::And(hn::ShiftRight<16>(hn::Mul(Ones, hn::Set(DI, 0x00010101u))), hn::Set(DI, 0xFFu));
  const auto Take = hn::Gt(Wins, hn::Set(DI, 1u));
  return hn::BitCast(D, hn::IfThenElse(Take, hn::BitCast(DI, Candidate), hn::BitCast(DI, Current)));
}

template <bool Dilation>
void MorphRgbaRowBody(const std::uint8_t* Above, const std::uint8_t* Row, const std::uint8_t* Below,
                      std::uint8_t* Dest, std::int32_t Width) {
  const TBytes D;
  const auto N = static_cast<std::int32_t>(hn::Lanes(TInts()));
  const std::uint8_t* const Rows[3] = {Above, Row, Below};
  // The first and last columns have clipped windows; the columns between have whole ones.
  MorphRgbaRowReference(Dilation, Above, Row, Below, Dest, Width, 0, std::min(Width, 1));
  std::int32_t C = 1;
  for (; C + N <= Width - 1; C += N) {
    const std::size_t At = 4 * static_cast<std::size_t>(C);
    TVector Value = hn::LoadU(D, Row + At);
    for (const std::uint8_t* R : Rows) {
      if (R == nullptr) continue;
      Value = ChooseRgba<Dilation>(Value, hn::LoadU(D, R + At - 4));
      Value = ChooseRgba<Dilation>(Value, hn::LoadU(D, R + At));
      Value = ChooseRgba<Dilation>(Value, hn::LoadU(D, R + At + 4));
    }
    hn::StoreU(Value, D, Dest + At);
  }
  MorphRgbaRowReference(Dilation, Above, Row, Below, Dest, Width, std::max(C, std::min(Width, 1)),
                        Width);
}

void MorphRgbaRowHwy(bool Dilation, const std::uint8_t* Above, const std::uint8_t* Row,
                     const std::uint8_t* Below, std::uint8_t* Dest, std::int32_t Width) {
  if (Dilation)
    MorphRgbaRowBody<true>(Above, Row, Below, Dest, Width);
  else
    MorphRgbaRowBody<false>(Above, Row, Below, Dest, Width);
}

// Premultiplied over, in, out and plus at constants 1 and 1, in 16-bit lanes.
HWY_INLINE hn::Vec<TWords> Div255(hn::Vec<TWords> T) {
  const TWords D;
  const auto U = hn::Add(T, hn::Set(D, 128));
  return hn::ShiftRight<8>(hn::Add(U, hn::ShiftRight<8>(U)));
}

// The alpha byte of every pixel, in both 16-bit halves of its 32 bits.
HWY_INLINE hn::Vec<TWords> AlphaWords(TVector X) {
  const TInts DI;
  const auto A = hn::ShiftRight<24>(hn::BitCast(DI, X));
  return hn::BitCast(TWords(), hn::Or(A, hn::ShiftLeft<16>(A)));
}

// Each byte times the 16-bit factor of its lane, divided by 255 and rounded.
HWY_INLINE TVector ScaleBytes(TVector X, hn::Vec<TWords> Factor) {
  const TWords D;
  const auto W = hn::BitCast(D, X);
  const auto Even = Div255(hn::Mul(hn::And(W, hn::Set(D, 0xFF)), Factor));
  const auto Odd = Div255(hn::Mul(hn::ShiftRight<8>(W), Factor));
  return hn::BitCast(TBytes(), hn::Or(Even, hn::ShiftLeft<8>(Odd)));
}

template <TAlphaOperation Operation>
void CompositeUnitPremultiplied(std::uint8_t* A, const std::uint8_t* B, std::size_t Width) {
  const TWords DW;
  const std::size_t Count = 4 * Width;
  const auto Step = [&](TVector X, TVector Y) {
    if constexpr (Operation == aoOver)
      return hn::SaturatedAdd(X, ScaleBytes(Y, hn::Sub(hn::Set(DW, 255), AlphaWords(X))));
    else if constexpr (Operation == aoIn)
      return ScaleBytes(X, AlphaWords(Y));
    else if constexpr (Operation == aoOut)
      return ScaleBytes(X, hn::Sub(hn::Set(DW, 255), AlphaWords(Y)));
    else
      return hn::SaturatedAdd(X, Y);
  };
  RunPixels<true>(A, B, Count, Step);
}

// Plain colours at constants of 0 and 1, in 32-bit lanes: x = a or 0 and y = b or 0 are
// integers, so are GA and GB (at most 255), D = x GA + y GB (at most 255², capped there for
// plus) and every numerator x GA cA + y GB cB (below 2^26). Alpha is round(D / 255) in
// integers as above; a colour's quotient is first taken in single precision, within 10^-4 of
// the value and so at most one away from its floor, and then put right on its exact integer
// remainder, ties to even.
template <TAlphaOperation Operation>
void CompositeIntegralPlain(bool Front, bool Back, std::uint8_t* A, const std::uint8_t* B,
                            std::size_t Width) {
  const TBytes D;
  const TInts DU;
  const hn::RebindToSigned<TInts> DS;
  const hn::RebindToFloat<TInts> DF;
  const std::size_t Count = 4 * Width;
  const auto Step = [&](TVector VA, TVector VB) {
    const auto PA = hn::BitCast(DU, VA), PB = hn::BitCast(DU, VB);
    const auto Full = hn::Set(DU, 255u), Byte = hn::Set(DU, 255u);
    const auto X = Front ? hn::ShiftRight<24>(PA) : hn::Zero(DU);
    const auto Y = Back ? hn::ShiftRight<24>(PB) : hn::Zero(DU);
    const auto XBar = hn::Sub(Full, X), YBar = hn::Sub(Full, Y);
    auto GA = Full, GB = hn::Zero(DU);
    if constexpr (Operation == aoOver) GB = XBar;
    if constexpr (Operation == aoIn) GA = Y;
    if constexpr (Operation == aoOut) GA = YBar;
    if constexpr (Operation == aoAtop) GA = Y, GB = XBar;
    if constexpr (Operation == aoXor) GA = YBar, GB = XBar;
    if constexpr (Operation == aoPlus) GB = Full;
    const auto XGA = hn::Mul(X, GA), YGB = hn::Mul(Y, GB);
    auto Den = hn::Add(XGA, YGB);
    if constexpr (Operation == aoPlus) Den = hn::Min(Den, hn::Set(DU, 65025u));
    const auto Rounded = hn::Add(Den, hn::Set(DU, 128u));
    auto Out = hn::ShiftLeft<24>(hn::ShiftRight<8>(hn::Add(Rounded, hn::ShiftRight<8>(Rounded))));
    // A result without opacity has colour 0: numerators 0 over 1.
    const auto Divisor = hn::BitCast(DS, hn::Max(Den, hn::Set(DU, 1u)));
    const auto Inverse = hn::Div(hn::Set(DF, 1.0f), hn::ConvertTo(DF, Divisor));
    const auto One = hn::Set(DS, 1);
    for (int K = 0; K < 3; ++K) {
      const auto CA = hn::And(hn::ShiftRightSame(PA, 8 * K), Byte);
      const auto CB = hn::And(hn::ShiftRightSame(PB, 8 * K), Byte);
      const auto Num = hn::BitCast(DS, hn::Add(hn::Mul(XGA, CA), hn::Mul(YGB, CB)));
      auto Q = hn::ConvertTo(DS, hn::Mul(hn::ConvertTo(DF, Num), Inverse));
      auto R = hn::Sub(Num, hn::Mul(Q, Divisor));
      const auto Below = hn::Lt(R, hn::Zero(DS));
      Q = hn::IfThenElse(Below, hn::Sub(Q, One), Q);
      R = hn::IfThenElse(Below, hn::Add(R, Divisor), R);
      const auto Within = hn::Lt(R, Divisor);
      Q = hn::IfThenElse(Within, Q, hn::Add(Q, One));
      R = hn::IfThenElse(Within, R, hn::Sub(R, Divisor));
      const auto Twice = hn::Add(R, R);
      const auto Odd = hn::Eq(hn::And(Q, One), One);
      const auto Up = hn::Or(hn::Gt(Twice, Divisor), hn::And(hn::Eq(Twice, Divisor), Odd));
      Q = hn::Min(hn::IfThenElse(Up, hn::Add(Q, One), Q), hn::Set(DS, 255));
      Out = hn::Or(Out, hn::ShiftLeftSame(hn::BitCast(DU, Q), 8 * K));
    }
    return hn::BitCast(D, Out);
  };
  RunPixels<true>(A, B, Count, Step);
}

// Whether a single-precision division and conversion to an integer round to nearest here:
// on AVX-512 they say so themselves, elsewhere the mode set is asked for once a row.
HWY_INLINE bool QuotientsRoundToNearest() {
#if HWY_TARGET <= HWY_AVX3 && HWY_ARCH_X86
  return true;
#elif HWY_ARCH_X86
  return (_mm_getcsr() & 0x6000u) == 0;
#else
  return std::fegetround() == FE_TONEAREST;
#endif
}

// Num / Den rounded to the nearest integer, ties to even, by way of the quotient in single
// precision rounded to nearest.
template <class VF>
HWY_INLINE hn::Vec<hn::RebindToSigned<hn::DFromV<VF>>> NearestQuotient(VF Num, VF Den) {
#if HWY_TARGET <= HWY_AVX3 && HWY_ARCH_X86
  constexpr int Nearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
  return hn::Vec<hn::RebindToSigned<hn::DFromV<VF>>>{
      _mm512_cvt_roundps_epi32(_mm512_div_round_ps(Num.raw, Den.raw, Nearest), Nearest)};
#else
  return hn::NearestInt(hn::Div(Num, Den));
#endif
}

// Plain colours at constants of 0 and 1 for the operators whose result has αo ≤ 1 (all but
// plus): with D = x GA + y GB at most 255² and every numerator at most 255 D, all below 2^24,
// numerator and denominator are exact in single precision, and so are the products that
// make the numerator. Their quotient q = n / D correctly rounded is within half a unit in
// the last place of q, at most 2^-17 for q below 256; a quotient that is not a tie lies at
// least 1 / (2 D) ≥ 1 / 130050 > 2^-17 from the nearest half, so q stays on its side of it
// and rounds to the same integer, and a tie is exact in q and goes to even. Three divisions
// a register, where the corrected guess above takes several times their work.
template <TAlphaOperation Operation>
void CompositeIntegralPlainNearest(bool Front, bool Back, std::uint8_t* A, const std::uint8_t* B,
                                   std::size_t Width) {
  static_assert(Operation != aoPlus, "plus can pass 255² in D and 2^24 in the numerators");
  const TBytes D;
  const TInts DU;
  const hn::RebindToFloat<TInts> DF;
  const std::size_t Count = 4 * Width;
  const auto Step = [&](TVector VA, TVector VB) {
    const auto PA = hn::BitCast(DU, VA), PB = hn::BitCast(DU, VB);
    const auto Full = hn::Set(DU, 255u);
    const auto X = Front ? hn::ShiftRight<24>(PA) : hn::Zero(DU);
    const auto Y = Back ? hn::ShiftRight<24>(PB) : hn::Zero(DU);
    const auto XBar = hn::Sub(Full, X), YBar = hn::Sub(Full, Y);
    auto GA = Full, GB = hn::Zero(DU);
    if constexpr (Operation == aoOver) GB = XBar;
    if constexpr (Operation == aoIn) GA = Y;
    if constexpr (Operation == aoOut) GA = YBar;
    if constexpr (Operation == aoAtop) GA = Y, GB = XBar;
    if constexpr (Operation == aoXor) GA = YBar, GB = XBar;
    const auto XGA = hn::Mul(X, GA), YGB = hn::Mul(Y, GB);
    const auto Den = hn::Add(XGA, YGB);
    const auto Rounded = hn::Add(Den, hn::Set(DU, 128u));
    auto Out = hn::ShiftLeft<24>(hn::ShiftRight<8>(hn::Add(Rounded, hn::ShiftRight<8>(Rounded))));
    // A result without opacity has colour 0: numerators 0 over 1.
    const auto Divisor =
        hn::ConvertTo(DF, hn::BitCast(hn::RebindToSigned<TInts>(), hn::Max(Den, hn::Set(DU, 1u))));
    const auto FA = hn::ConvertTo(DF, hn::BitCast(hn::RebindToSigned<TInts>(), XGA));
    const auto FB = hn::ConvertTo(DF, hn::BitCast(hn::RebindToSigned<TInts>(), YGB));
    const auto Byte = hn::Set(DU, 255u);
    for (int K = 0; K < 3; ++K) {
      const auto CA = hn::And(hn::ShiftRightSame(PA, 8 * K), Byte);
      const auto CB = hn::And(hn::ShiftRightSame(PB, 8 * K), Byte);
      const auto Num =
          hn::MulAdd(FB, hn::ConvertTo(DF, hn::BitCast(hn::RebindToSigned<TInts>(), CB)),
                     hn::Mul(FA, hn::ConvertTo(DF, hn::BitCast(hn::RebindToSigned<TInts>(), CA))));
      const auto Q = hn::BitCast(DU, NearestQuotient(Num, Divisor));
      Out = hn::Or(Out, hn::ShiftLeftSame(Q, 8 * K));
    }
    return hn::BitCast(D, Out);
  };
  RunPixels<true>(A, B, Count, Step);
}

#if HWY_HAVE_FLOAT64
using TReals = hn::ScalableTag<double>;
using TReal = hn::Vec<TReals>;
using TPixels = hn::Rebind<std::uint32_t, TReals>;
using TSigned = hn::Rebind<std::int32_t, TReals>;

constexpr double Margin = 1.0 / 4294967296.0;

HWY_INLINE TReal Channel(hn::Vec<TPixels> P, int Shift) {
  const TPixels DP;
  const auto C = hn::And(hn::ShiftRightSame(P, Shift), hn::Set(DP, 0xFFu));
  return hn::PromoteTo(TReals(), hn::BitCast(TSigned(), C));
}

// Num / Den rounded, ties to even, capped at 255, with Num and Den integers below 2^53 (and
// Den above 0): the quotient is corrected on its exact remainder.
HWY_INLINE TReal ExactQuotient(TReal Num, TReal Den, TReal InverseDen) {
  const TReals D;
  const TReal Zero = hn::Zero(D), One = hn::Set(D, 1.0);
  TReal Q = hn::Floor(hn::Mul(Num, InverseDen));
  TReal R = hn::Sub(Num, hn::Mul(Q, Den));
  const auto Below = hn::Lt(R, Zero);
  Q = hn::IfThenElse(Below, hn::Sub(Q, One), Q);
  R = hn::IfThenElse(Below, hn::Add(R, Den), R);
  const auto Above = hn::Ge(R, Den);
  Q = hn::IfThenElse(Above, hn::Add(Q, One), Q);
  R = hn::IfThenElse(Above, hn::Sub(R, Den), R);
  const TReal Twice = hn::Add(R, R);
  const TReal Half = hn::Mul(Q, hn::Set(D, 0.5));
  const auto Odd = hn::Ne(hn::Floor(Half), Half);
  const auto Up = hn::Or(hn::Gt(Twice, Den), hn::And(hn::Eq(Twice, Den), Odd));
  Q = hn::IfThenElse(Up, hn::Add(Q, One), Q);
  return hn::Min(Q, hn::Set(D, 255.0));
}

// V rounded to the nearest integer and capped at 255, with the lanes whose fraction lies
// within Margin of one half marked in Unsure.
HWY_INLINE TReal NearQuotient(TReal V, hn::Mask<TReals>& Unsure) {
  const TReals D;
  const TReal Floor = hn::Floor(V);
  const TReal Fraction = hn::Sub(V, Floor);
  Unsure = hn::Or(Unsure, hn::Lt(hn::Abs(hn::Sub(Fraction, hn::Set(D, 0.5))), hn::Set(D, Margin)));
  const TReal Q =
      hn::Add(Floor, hn::IfThenElseZero(hn::Gt(Fraction, hn::Set(D, 0.5)), hn::Set(D, 1.0)));
  return hn::Min(Q, hn::Set(D, 255.0));
}

template <TAlphaOperation Operation, bool Premultiplied, bool Integral>
void CompositeRealRow(const TPixelAlphaWeights& W, std::uint8_t* A, const std::uint8_t* B,
                      std::size_t Width) {
  const TReals D;
  const TPixels DP;
  const std::size_t N = hn::Lanes(D);
  const double S1 = std::ldexp(static_cast<double>(W.N1), -static_cast<int>(W.E1));
  const double S2 = std::ldexp(static_cast<double>(W.N2), -static_cast<int>(W.E2));
  constexpr std::size_t BlockPixels = 256;
  HWY_ALIGN std::uint32_t PA[BlockPixels], PB[BlockPixels], Out[BlockPixels];
  HWY_ALIGN double Doubt[BlockPixels];
  const TReal Full = hn::Set(D, 255.0), Inverse255 = hn::Set(D, 1.0 / 255.0);
  for (std::size_t Start = 0; Start < Width; Start += BlockPixels) {
    const std::size_t Count = std::min(BlockPixels, Width - Start);
    std::uint8_t* const AtA = A + 4 * Start;
    std::memcpy(PA, AtA, 4 * Count);
    std::memcpy(PB, B + 4 * Start, 4 * Count);
    const std::size_t Padded = (Count + N - 1) / N * N;
    std::fill(PA + Count, PA + Padded, 0u);
    std::fill(PB + Count, PB + Padded, 0u);
    bool AnyDoubt = false;
    for (std::size_t I = 0; I < Padded; I += N) {
      const auto VA = hn::Load(DP, PA + I), VB = hn::Load(DP, PB + I);
      const TReal X = hn::Mul(Channel(VA, 24), hn::Set(D, S1));
      const TReal Y = hn::Mul(Channel(VB, 24), hn::Set(D, S2));
      const TReal XBar = hn::Sub(Full, X), YBar = hn::Sub(Full, Y);
      TReal GA = Full, GB = hn::Zero(D);
      if constexpr (Operation == aoOver) GB = XBar;
      if constexpr (Operation == aoIn) GA = Y;
      if constexpr (Operation == aoOut) GA = YBar;
      if constexpr (Operation == aoAtop) GA = Y, GB = XBar;
      if constexpr (Operation == aoXor) GA = YBar, GB = XBar;
      if constexpr (Operation == aoPlus) GB = Full;
      const TReal XGA = hn::Mul(X, GA), YGB = hn::Mul(Y, GB);
      TReal Den = hn::Add(XGA, YGB);
      if constexpr (Operation == aoPlus) Den = hn::Min(Den, hn::Set(D, 65025.0));
      auto Unsure = hn::FirstN(D, 0);
      // Each result into its byte of the pixels as soon as it is made (a sizeless SVE vector
      // cannot be kept in an array).
      auto Bytes = hn::Zero(DP);
      const auto Put = [&](TReal Result, int K) {
        Bytes = hn::Or(Bytes,
                       hn::ShiftLeftSame(hn::BitCast(DP, hn::DemoteTo(TSigned(), Result)), 8 * K));
      };
      if constexpr (Integral)
        Put(ExactQuotient(Den, Full, Inverse255), 3);
      else
        Put(NearQuotient(hn::Mul(Den, Inverse255), Unsure), 3);
      const TReal KA = Premultiplied ? hn::Mul(GA, hn::Set(D, S1)) : XGA;
      const TReal KB = Premultiplied ? hn::Mul(GB, hn::Set(D, S2)) : YGB;
      const auto Empty = hn::Eq(Den, hn::Zero(D));
      // Plain colours: 0 where the result has no opacity, as 0 / 1.
      const TReal Divisor = Premultiplied ? Full : hn::IfThenElse(Empty, hn::Set(D, 1.0), Den);
      const TReal Inverse = Premultiplied ? Inverse255 : hn::Div(hn::Set(D, 1.0), Divisor);
      for (int K = 0; K < 3; ++K) {
        TReal Num = hn::Add(hn::Mul(KA, Channel(VA, 8 * K)), hn::Mul(KB, Channel(VB, 8 * K)));
        if constexpr (!Premultiplied) Num = hn::IfThenZeroElse(Empty, Num);
        if constexpr (Integral)
          Put(ExactQuotient(Num, Divisor, Inverse), K);
        else
          Put(NearQuotient(hn::Mul(Num, Inverse), Unsure), K);
      }
      hn::Store(Bytes, DP, Out + I);
      if constexpr (!Integral) {
        AnyDoubt = AnyDoubt || !hn::AllFalse(D, Unsure);
        hn::Store(hn::IfThenElseZero(Unsure, hn::Set(D, 1.0)), D, Doubt + I);
      }
    }
    std::memcpy(AtA, Out, 4 * Count);
    if (AnyDoubt)
      for (std::size_t I = 0; I < Count; ++I)
        if (Doubt[I] != 0.0)
          // From the copies: B may be A itself, whose pixels are already written.
          CompositePixelReference(Operation, Premultiplied, W,
                                  reinterpret_cast<const std::uint8_t*>(PA + I),
                                  reinterpret_cast<const std::uint8_t*>(PB + I), AtA + 4 * I);
  }
}

template <TAlphaOperation Operation, bool Premultiplied>
void CompositeRealRowOf(const TPixelAlphaWeights& W, std::uint8_t* A, const std::uint8_t* B,
                        std::size_t Width) {
  if (W.Integral())
    CompositeRealRow<Operation, Premultiplied, true>(W, A, B, Width);
  else
    CompositeRealRow<Operation, Premultiplied, false>(W, A, B, Width);
}

#endif

void CompositeRgbaRowHwy(TAlphaOperation Operation, bool Premultiplied, const TPixelAlphaWeights& W,
                         std::uint8_t* A, const std::uint8_t* B, std::size_t Width) {
  if (Operation > aoPlus) return;
  WithAlphaOperation(Operation, [&](auto Constant) {
    constexpr TAlphaOperation Op = decltype(Constant)::value;
    // Both constants 1: N = 1, E = 0. Atop and xor need the fractions of both operands.
    if constexpr (Op != aoAtop && Op != aoXor)
      if (Premultiplied && W.Integral() && W.N1 == 1 && W.N2 == 1)
        return CompositeUnitPremultiplied<Op>(A, B, Width);
    // Plain colours at constants 0 and 1: correctly rounded quotients where the division
    // rounds to nearest, else (and for plus) the first guess put right on its remainder,
    // which holds in any rounding mode.
    if (!Premultiplied && W.Integral()) {
      if constexpr (Op != aoPlus)
        if (QuotientsRoundToNearest())
          return CompositeIntegralPlainNearest<Op>(W.N1 != 0, W.N2 != 0, A, B, Width);
      return CompositeIntegralPlain<Op>(W.N1 != 0, W.N2 != 0, A, B, Width);
    }
#if HWY_HAVE_FLOAT64
    if (Premultiplied)
      CompositeRealRowOf<Op, true>(W, A, B, Width);
    else
      CompositeRealRowOf<Op, false>(W, A, B, Width);
#else
    CompositeRowReference(Op, Premultiplied, W, A, B, Width);
#endif
  });
}

#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace Vistrl::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vistrl::detail {

HWY_EXPORT(PointRgbaRowHwy);
HWY_EXPORT(ReverseRgbaPixelsHwy);
HWY_EXPORT(SwapRgbaRowsReversedHwy);
HWY_EXPORT(MorphRgbaRowHwy);
HWY_EXPORT(CompositeRgbaRowHwy);

namespace {
void MorphRgbaRowPlain(bool Dilation, const std::uint8_t* Above, const std::uint8_t* Row,
                       const std::uint8_t* Below, std::uint8_t* Dest, std::int32_t Width) {
  MorphRgbaRowReference(Dilation, Above, Row, Below, Dest, Width, 0, Width);
}
}  // namespace

TRgbaRowFunctions RgbaRowFunctions() noexcept {
  if (PlainKernels())
    return {ApplyPointRgbaRowReference, ReverseRgbaPixelsReference, SwapRgbaRowsReversedReference,
            MorphRgbaRowPlain, CompositeRowReference};
  return {&VISTREL_DISPATCH(PointRgbaRowHwy), &VISTREL_DISPATCH(ReverseRgbaPixelsHwy),
          &VISTREL_DISPATCH(SwapRgbaRowsReversedHwy), &VISTREL_DISPATCH(MorphRgbaRowHwy),
          &VISTREL_DISPATCH(CompositeRgbaRowHwy)};
}

}  // namespace Vistrl::detail
#endif  // HWY_ONCE
