// The functors of the point kernels, one per kind, for a register of bytes: the bodies that
// apply a kernel to three-channel rows (VistrlPointHwy.cpp) and to the colours of four-channel
// ones (VistrlRgbaHwy.cpp) share them, so both give the same bytes by the same code. Included
// after <hwy/highway.h> and VistrlHwyOps.h, once per target, outside any namespace.
#if defined(VISTREL_POINT_OPS_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VISTREL_POINT_OPS_H_
#undef VISTREL_POINT_OPS_H_
#else
#define VISTREL_POINT_OPS_H_
#endif

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "component/VistrlPointReference.h"

#if HWY_TARGET != HWY_SCALAR
HWY_BEFORE_NAMESPACE();
namespace Vistrl::detail::HWY_NAMESPACE::PointOps {

namespace hn = hwy::HWY_NAMESPACE;

using TBytes = hn::ScalableTag<std::uint8_t>;
using TWords = hn::Repartition<std::uint16_t, TBytes>;
using TVector = hn::Vec<TBytes>;

// The steps of a bytewise kernel that change anything; each operator does only its own.
enum : unsigned { bsAnd = 1, bsOr = 2, bsXor = 4, bsPlus = 8, bsMinus = 16 };
constexpr unsigned AllSteps = bsAnd | bsOr | bsXor | bsPlus | bsMinus;

// The functors keep the kernel's scalars, not vectors: an SVE vector is sizeless and
// cannot be a member. Each broadcast is made where it is used; once RunRow is inlined it is
// invariant in the loop and made once.
template <unsigned Steps>
struct TBytewise {
  std::uint8_t And, Or, Xor, Plus, Minus;
  explicit TBytewise(const TPointKernel& K)
      : And(K.AndMask), Or(K.OrMask), Xor(K.XorMask), Plus(K.Plus), Minus(K.Minus) {}
  HWY_INLINE TVector operator()(TVector X) const {
    const TBytes D;
    if constexpr ((Steps & bsAnd) != 0) X = hn::And(X, hn::Set(D, And));
    if constexpr ((Steps & bsOr) != 0) X = hn::Or(X, hn::Set(D, Or));
    if constexpr ((Steps & bsXor) != 0) X = hn::Xor(X, hn::Set(D, Xor));
    if constexpr ((Steps & bsPlus) != 0) X = hn::SaturatedAdd(X, hn::Set(D, Plus));
    if constexpr ((Steps & bsMinus) != 0) X = hn::SaturatedSub(X, hn::Set(D, Minus));
    return X;
  }
};

// Shifted as 16-bit lanes, which moves bits across the two bytes of each; the mask drops
// them.
template <bool Left>
struct TShift {
  int Count;
  std::uint8_t Mask;
  explicit TShift(const TPointKernel& K)
      : Count(K.Count),
        Mask(static_cast<std::uint8_t>(Left ? 0xFFu << K.Count & 0xFFu : 0xFFu >> K.Count)) {}
  HWY_INLINE TVector operator()(TVector X) const {
    const auto W = hn::BitCast(TWords(), X);
    return hn::And(hn::BitCast(TBytes(), Left ? ShiftLeftBy(W, Count) : ShiftRightBy(W, Count)),
                   hn::Set(TBytes(), Mask));
  }
};

// The squares of 0 to 15 from a table of 16 bytes (one shuffle); channels from 16 on give
// 255.
struct TSquare {
  explicit TSquare(const TPointKernel&) {}
  HWY_INLINE TVector operator()(TVector X) const {
    const TBytes D;
    const TVector Sixteen = hn::Set(D, 16);
    const auto Large = hn::VecFromMask(D, hn::Eq(hn::Min(X, Sixteen), Sixteen));
    return hn::Or(LookupBytes(hn::LoadDup128(D, SquareTable), hn::And(X, hn::Set(D, 15))), Large);
  }
  alignas(16) static constexpr std::uint8_t SquareTable[16] = {
      0, 1, 4, 9, 16, 25, 36, 49, 64, 81, 100, 121, 144, 169, 196, 225};
};

// TPointKernel::pkNonZero.
struct TNonZero {
  explicit TNonZero(const TPointKernel&) {}
  HWY_INLINE TVector operator()(TVector X) const {
    return hn::VecFromMask(TBytes(), hn::Ne(X, hn::Zero(TBytes())));
  }
};

// TPointKernel::pkTable: 256 results looked up sixteen at a time, by the low four bits of
// each channel from the sixteen whose high four bits are the channel's. The results are
// copied once, aligned as the broadcast of each sixteen wants them.
struct TTable {
  HWY_ALIGN std::uint8_t Results[256];
  explicit TTable(const TPointKernel& K) { std::memcpy(Results, K.Results, sizeof Results); }
  HWY_INLINE TVector operator()(TVector X) const {
    const TBytes D;
    const TVector Low = hn::And(X, hn::Set(D, 15));
    const TVector High = hn::ShiftRight<4>(X);
    TVector R = LookupBytes(hn::LoadDup128(D, Results), Low);
    for (unsigned H = 1; H < 16; ++H)
      R = hn::IfThenElse(hn::Eq(High, hn::Set(D, static_cast<std::uint8_t>(H))),
                         LookupBytes(hn::LoadDup128(D, Results + 16 * H), Low), R);
    return R;
  }
};

#if HWY_TARGET == HWY_AVX3_DL
// The results of a multiply kernel looked up in four registers: vpermi2b looks up 128 bytes
// by the low seven bits of each channel, and its top bit picks one of the two halves.
struct TResults {
  __m512i T0, T1, T2, T3;
  explicit TResults(const TPointKernel& K)
      : T0(_mm512_loadu_si512(K.Results)),
        T1(_mm512_loadu_si512(K.Results + 64)),
        T2(_mm512_loadu_si512(K.Results + 128)),
        T3(_mm512_loadu_si512(K.Results + 192)) {}
  HWY_INLINE TVector operator()(TVector X) const {
    return TVector{_mm512_mask_blend_epi8(_mm512_movepi8_mask(X.raw),
                                          _mm512_permutex2var_epi8(T0, X.raw, T1),
                                          _mm512_permutex2var_epi8(T2, X.raw, T3))};
  }
};
#endif

// TPointKernel::pkMultiplyFixed in 16-bit lanes, each holding one channel c of the even
// or of the odd bytes: the high half of (c * 256) * Fraction is floor(c * Fraction / 256),
// and the formula's floor((c * Fraction + 256 * t) / 2^(8 + Scale)) is that plus t, shifted
// right by Scale. Scale 8 (Narrow) is a factor below 1: no result passes 255, and the
// result of an odd byte is left where it belongs, in the high byte of its lane.
template <bool Narrow, bool Ties>
struct TMultiplyFixed {
  using TLanes = hn::Vec<TWords>;
  std::uint16_t Fraction, Bias;
  int Scale;
  explicit TMultiplyFixed(const TPointKernel& K)
      : Fraction(K.Fraction), Bias(K.Bias), Scale(K.Scale) {}
  HWY_INLINE TLanes Shifted(TLanes X) const {
    if constexpr (Narrow) return hn::ShiftRight<8>(X);
    return ShiftRightBy(X, Scale);
  }
  // Floor((c * Fraction + 256 * (Bias + Odd * p)) / 2^8), from C256 = c * 256.
  HWY_INLINE TLanes Sum(TLanes C256) const {
    const TWords D;
    const TLanes Y = hn::MulHigh(C256, hn::Set(D, Fraction));
    TLanes T = hn::Add(Y, hn::Set(D, Bias));
    if constexpr (Ties) T = hn::Add(T, hn::And(Shifted(Y), hn::Set(D, 1)));
    return T;
  }
  HWY_INLINE TVector operator()(TVector X) const {
    const TWords D;
    const TLanes HighByte = hn::Set(D, 0xFF00), Top = hn::Set(D, 255);
    const auto W = hn::BitCast(D, X);
    const TLanes Even = Sum(hn::ShiftLeft<8>(W)), Odd = Sum(hn::And(W, HighByte));
    if constexpr (Narrow)
      return hn::BitCast(TBytes(), hn::Or(hn::ShiftRight<8>(Even), hn::And(Odd, HighByte)));
    return hn::BitCast(TBytes(), hn::Or(hn::Min(Shifted(Even), Top),
                                        hn::ShiftLeft<8>(hn::Min(Shifted(Odd), Top))));
  }
};

// TPointKernel::pkMultiply in 32-bit lanes, for the factors that the 16-bit form cannot
// give exactly: a quarter of the bytes at a time, through a block on the stack.
template <bool HalfUp>
struct TMultiplyWide {
  using TInts = hn::Repartition<std::uint32_t, TBytes>;
  std::uint32_t Mantissa, Bias, Odd;
  int Shift;
  explicit TMultiplyWide(const TPointKernel& K)
      : Mantissa(K.Mantissa), Bias(K.RoundBias), Odd(K.RoundOdd), Shift(K.Shift) {}
  HWY_INLINE TVector operator()(TVector X) const {
    const TBytes D;
    const TInts D32;
    const hn::Rebind<std::uint8_t, TInts> DQ;
    const hn::Repartition<std::int32_t, TBytes> DI32;
    HWY_ALIGN std::uint8_t In[HWY_MAX_BYTES];
    HWY_ALIGN std::uint8_t Out[HWY_MAX_BYTES];
    hn::Store(X, D, In);
    const std::size_t Q = hn::Lanes(D32);
    for (std::size_t I = 0; I < hn::Lanes(D); I += Q) {
      const auto P = hn::Mul(hn::PromoteTo(D32, hn::LoadU(DQ, In + I)), hn::Set(D32, Mantissa));
      hn::Vec<TInts> R;
      if constexpr (HalfUp) {
        R = hn::ShiftRight<1>(hn::Add(ShiftRightBy(P, Shift - 1), hn::Set(D32, 1)));
      } else {
        const auto Even = hn::And(ShiftRightBy(P, Shift), hn::Set(D32, Odd));
        R = ShiftRightBy(hn::Add(hn::Add(P, hn::Set(D32, Bias)), Even), Shift);
      }
      hn::StoreU(hn::DemoteTo(DQ, hn::BitCast(DI32, hn::Min(R, hn::Set(D32, 255u)))), DQ, Out + I);
    }
    return hn::Load(D, Out);
  }
};

// Calls Run(Op) with the functor of the kernel's kind.
template <class TRun>
HWY_INLINE void WithOp(const TPointKernel& Kernel, TRun&& Run) {
  switch (Kernel.Kind) {
    case TPointKernel::pkBytewise: {
      const unsigned Steps = (Kernel.AndMask != 0xFF ? bsAnd : 0u) |
                             (Kernel.OrMask != 0 ? bsOr : 0u) | (Kernel.XorMask != 0 ? bsXor : 0u) |
                             (Kernel.Plus != 0 ? bsPlus : 0u) | (Kernel.Minus != 0 ? bsMinus : 0u);
      // The combinations the operations make; any other takes every step.
      switch (Steps) {
        case 0:
          return Run(TBytewise<0>(Kernel));  // every byte stays
        case bsAnd:
          return Run(TBytewise<bsAnd>(Kernel));
        case bsOr:
          return Run(TBytewise<bsOr>(Kernel));
        case bsXor:
          return Run(TBytewise<bsXor>(Kernel));
        case bsPlus:
          return Run(TBytewise<bsPlus>(Kernel));
        case bsMinus:
          return Run(TBytewise<bsMinus>(Kernel));
        case bsXor | bsPlus:
          return Run(TBytewise<bsXor | bsPlus>(Kernel));
        case bsXor | bsMinus:
          return Run(TBytewise<bsXor | bsMinus>(Kernel));
        default:
          return Run(TBytewise<AllSteps>(Kernel));
      }
    }
    case TPointKernel::pkShiftLeft:
      return Run(TShift<true>(Kernel));
    case TPointKernel::pkShiftRight:
      return Run(TShift<false>(Kernel));
    case TPointKernel::pkSquare:
      return Run(TSquare(Kernel));
    case TPointKernel::pkNonZero:
      return Run(TNonZero(Kernel));
    case TPointKernel::pkTable:
#if HWY_TARGET == HWY_AVX3_DL
      return Run(TResults(Kernel));
#endif
      return Run(TTable(Kernel));
    case TPointKernel::pkMultiplyFixed:
#if HWY_TARGET == HWY_AVX3_DL
      return Run(TResults(Kernel));
#endif
      if (Kernel.Scale == 8) {
        if (Kernel.Odd != 0) return Run(TMultiplyFixed<true, true>(Kernel));
        return Run(TMultiplyFixed<true, false>(Kernel));
      }
      if (Kernel.Odd != 0) return Run(TMultiplyFixed<false, true>(Kernel));
      return Run(TMultiplyFixed<false, false>(Kernel));
    case TPointKernel::pkMultiply:
#if HWY_TARGET == HWY_AVX3_DL
      return Run(TResults(Kernel));
#endif
      if (Kernel.HalfUp) return Run(TMultiplyWide<true>(Kernel));
      return Run(TMultiplyWide<false>(Kernel));
  }
}

}  // namespace Vistrl::detail::HWY_NAMESPACE::PointOps
HWY_AFTER_NAMESPACE();
#endif  // HWY_TARGET != HWY_SCALAR

#endif  // VISTREL_POINT_OPS_H_
