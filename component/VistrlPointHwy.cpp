// The vector body of the point operations, written once on Highway and compiled for every
// target it offers; VistrlPointReference.h defines the bytes it must give.
//
// Rows rarely start on a register boundary or are a whole number of registers long. The
// results of the first register's worth of a row are formed, and its last register's worth
// copied aside, before anything is stored; whole aligned registers in between follow, and
// the first and last results are written last, over bytes that already hold the same
// results: no byte outside the row is read or written, and no byte is changed twice. Rows
// shorter than one register go through a block on the stack.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "component/VistrlPointHwy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "component/VistrlPointReference.h"
#include "component/VistrlTargets.h"

HWY_BEFORE_NAMESPACE();
namespace Vistrl::detail::HWY_NAMESPACE {

#if HWY_TARGET == HWY_SCALAR
// Highway's one-lane fallback, which the dispatch never picks while "scalar" is ours.
void ApplyPointRowHwy(std::uint8_t* Bytes, std::size_t Count, const TPointKernel& Kernel) {
  ApplyPointRowReference(Bytes, Count, Kernel);
}
#else

namespace hn = hwy::HWY_NAMESPACE;

using TBytes = hn::ScalableTag<std::uint8_t>;
using TWords = hn::Repartition<std::uint16_t, TBytes>;
using TVector = hn::Vec<TBytes>;

template <class TOp>
HWY_INLINE void RunRow(std::uint8_t* Bytes, std::size_t Count, const TOp& Op) {
  const TBytes D;
  const std::size_t N = hn::Lanes(D);
  HWY_ALIGN std::uint8_t Block[HWY_MAX_BYTES] = {};
  if (Count < 2 * N) {
    if (Count < N) {
      std::memcpy(Block, Bytes, Count);
      hn::Store(Op(hn::Load(D, Block)), D, Block);
      std::memcpy(Bytes, Block, Count);
    } else {
      std::memcpy(Block, Bytes + Count - N, N);
      hn::StoreU(Op(hn::LoadU(D, Bytes)), D, Bytes);
      hn::StoreU(Op(hn::Load(D, Block)), D, Bytes + Count - N);
    }
    return;
  }
  const TVector Head = Op(hn::LoadU(D, Bytes));
  std::memcpy(Block, Bytes + Count - N, N);
  std::uint8_t* const End = Bytes + Count;
  std::uint8_t* P = Bytes + (N - reinterpret_cast<std::uintptr_t>(Bytes) % N) % N;
  // Each register stored before the next is loaded: loading several ahead of their stores
  // runs markedly slower over a picture larger than the caches.
  for (; P + N <= End; P += N)
    hn::Store(Op(hn::Load(D, P)), D, P);
  hn::StoreU(Head, D, Bytes);
  hn::StoreU(Op(hn::Load(D, Block)), D, End - N);
}

// The steps of a bytewise kernel that change anything; each operator does only its own.
enum : unsigned { bsAnd = 1, bsOr = 2, bsXor = 4, bsPlus = 8, bsMinus = 16 };
constexpr unsigned AllSteps = bsAnd | bsOr | bsXor | bsPlus | bsMinus;

template <unsigned Steps>
struct TBytewise {
  TVector And, Or, Xor, Plus, Minus;
  explicit TBytewise(const TPointKernel& K)
      : And(hn::Set(TBytes(), K.AndMask)),
        Or(hn::Set(TBytes(), K.OrMask)),
        Xor(hn::Set(TBytes(), K.XorMask)),
        Plus(hn::Set(TBytes(), K.Plus)),
        Minus(hn::Set(TBytes(), K.Minus)) {}
  HWY_INLINE TVector operator()(TVector X) const {
    if constexpr ((Steps & bsAnd) != 0) X = hn::And(X, And);
    if constexpr ((Steps & bsOr) != 0) X = hn::Or(X, Or);
    if constexpr ((Steps & bsXor) != 0) X = hn::Xor(X, Xor);
    if constexpr ((Steps & bsPlus) != 0) X = hn::SaturatedAdd(X, Plus);
    if constexpr ((Steps & bsMinus) != 0) X = hn::SaturatedSub(X, Minus);
    return X;
  }
};

// Shifted as 16-bit lanes, which moves bits across the two bytes of each; the mask drops
// them.
template <bool Left>
struct TShift {
  int Count;
  TVector Mask;
  explicit TShift(const TPointKernel& K)
      : Count(K.Count),
        Mask(hn::Set(TBytes(), static_cast<std::uint8_t>(Left ? 0xFFu << K.Count & 0xFFu
                                                              : 0xFFu >> K.Count))) {}
  HWY_INLINE TVector operator()(TVector X) const {
    const auto W = hn::BitCast(TWords(), X);
    return hn::And(
        hn::BitCast(TBytes(), Left ? hn::ShiftLeftSame(W, Count) : hn::ShiftRightSame(W, Count)),
        Mask);
  }
};

// The even and the odd bytes of a vector as the low bytes of 16-bit lanes, and back (each
// result at most 255).
HWY_INLINE hn::Vec<TWords> EvenBytes(TVector X) {
  return hn::And(hn::BitCast(TWords(), X), hn::Set(TWords(), 0x00FF));
}
HWY_INLINE hn::Vec<TWords> OddBytes(TVector X) {
  return hn::ShiftRight<8>(hn::BitCast(TWords(), X));
}
HWY_INLINE TVector JoinBytes(hn::Vec<TWords> Even, hn::Vec<TWords> Odd) {
  return hn::BitCast(TBytes(), hn::Or(hn::ShiftLeft<8>(Odd), Even));
}

// The squares of 0 to 15 from a table of 16 bytes (one shuffle); channels from 16 on give
// 255.
struct TSquare {
  TVector Squares, Sixteen, Low;
  explicit TSquare(const TPointKernel&)
      : Squares(hn::LoadDup128(TBytes(), SquareTable)),
        Sixteen(hn::Set(TBytes(), 16)),
        Low(hn::Set(TBytes(), 15)) {}
  HWY_INLINE TVector operator()(TVector X) const {
    const auto Large = hn::VecFromMask(TBytes(), hn::Eq(hn::Min(X, Sixteen), Sixteen));
    return hn::Or(hn::TableLookupBytes(Squares, hn::And(X, Low)), Large);
  }
  alignas(16) static constexpr std::uint8_t SquareTable[16] = {
      0, 1, 4, 9, 16, 25, 36, 49, 64, 81, 100, 121, 144, 169, 196, 225};
};

// TPointKernel::pkMultiplyFixed in 16-bit lanes: c * Whole plus the high half of
// c * Fraction is floor(c * M / 2^16); the low half plus Bias (and the parity of the floor
// where ties go to even) carries into it exactly when it reaches 2^16, which the average
// (Low + Bias - 1 + 1) / 2 tells by its top bit without overflowing. Without a whole part
// the factor is below 1 and no result can pass 255.
template <bool HasWhole, bool Ties>
struct TMultiplyFixed {
  hn::Vec<TWords> Whole, Fraction, BiasLess1, One, Top;
  explicit TMultiplyFixed(const TPointKernel& K)
      : Whole(hn::Set(TWords(), K.Whole)),
        Fraction(hn::Set(TWords(), K.Fraction)),
        BiasLess1(hn::Set(TWords(), static_cast<std::uint16_t>(K.Bias - 1))),
        One(hn::Set(TWords(), 1)),
        Top(hn::Set(TWords(), 255)) {}
  HWY_INLINE hn::Vec<TWords> Words(hn::Vec<TWords> C) const {
    auto Floor = hn::MulHigh(C, Fraction);
    if constexpr (HasWhole) Floor = hn::Add(hn::Mul(C, Whole), Floor);
    const auto Low = hn::Mul(C, Fraction);
    auto Bias = BiasLess1;
    if constexpr (Ties) Bias = hn::Add(Bias, hn::And(Floor, One));
    const auto Result = hn::Add(Floor, hn::ShiftRight<15>(hn::AverageRound(Low, Bias)));
    if constexpr (HasWhole) return hn::Min(Result, Top);
    return Result;
  }
  HWY_INLINE TVector operator()(TVector X) const {
    return JoinBytes(Words(EvenBytes(X)), Words(OddBytes(X)));
  }
};

// TPointKernel::pkMultiply in 32-bit lanes, for the factors that the 16-bit form cannot
// give exactly: a quarter of the bytes at a time, through a block on the stack.
struct TMultiplyWide {
  using TInts = hn::Repartition<std::uint32_t, TBytes>;
  hn::Vec<TInts> Mantissa, One, Top;
  int ShiftLess1;
  explicit TMultiplyWide(const TPointKernel& K)
      : Mantissa(hn::Set(TInts(), K.Mantissa)),
        One(hn::Set(TInts(), 1)),
        Top(hn::Set(TInts(), 255)),
        ShiftLess1(K.Shift - 1) {}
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
      const auto P = hn::Mul(hn::PromoteTo(D32, hn::LoadU(DQ, In + I)), Mantissa);
      const auto R = hn::ShiftRight<1>(hn::Add(hn::ShiftRightSame(P, ShiftLess1), One));
      hn::StoreU(hn::DemoteTo(DQ, hn::BitCast(DI32, hn::Min(R, Top))), DQ, Out + I);
    }
    return hn::Load(D, Out);
  }
};

void ApplyPointRowHwy(std::uint8_t* Bytes, std::size_t Count, const TPointKernel& Kernel) {
  switch (Kernel.Kind) {
    case TPointKernel::pkBytewise: {
      const unsigned Steps = (Kernel.AndMask != 0xFF ? bsAnd : 0u) |
                             (Kernel.OrMask != 0 ? bsOr : 0u) | (Kernel.XorMask != 0 ? bsXor : 0u) |
                             (Kernel.Plus != 0 ? bsPlus : 0u) | (Kernel.Minus != 0 ? bsMinus : 0u);
      // The combinations the operations make; any other takes every step.
      switch (Steps) {
        case 0:
          return;  // every byte stays
        case bsAnd:
          return RunRow(Bytes, Count, TBytewise<bsAnd>(Kernel));
        case bsOr:
          return RunRow(Bytes, Count, TBytewise<bsOr>(Kernel));
        case bsXor:
          return RunRow(Bytes, Count, TBytewise<bsXor>(Kernel));
        case bsPlus:
          return RunRow(Bytes, Count, TBytewise<bsPlus>(Kernel));
        case bsMinus:
          return RunRow(Bytes, Count, TBytewise<bsMinus>(Kernel));
        case bsXor | bsPlus:
          return RunRow(Bytes, Count, TBytewise<bsXor | bsPlus>(Kernel));
        case bsXor | bsMinus:
          return RunRow(Bytes, Count, TBytewise<bsXor | bsMinus>(Kernel));
        default:
          return RunRow(Bytes, Count, TBytewise<AllSteps>(Kernel));
      }
    }
    case TPointKernel::pkShiftLeft:
      return RunRow(Bytes, Count, TShift<true>(Kernel));
    case TPointKernel::pkShiftRight:
      return RunRow(Bytes, Count, TShift<false>(Kernel));
    case TPointKernel::pkSquare:
      return RunRow(Bytes, Count, TSquare(Kernel));
    case TPointKernel::pkMultiplyFixed:
      if (Kernel.Whole != 0) {
        if (Kernel.Odd != 0) return RunRow(Bytes, Count, TMultiplyFixed<true, true>(Kernel));
        return RunRow(Bytes, Count, TMultiplyFixed<true, false>(Kernel));
      }
      if (Kernel.Odd != 0) return RunRow(Bytes, Count, TMultiplyFixed<false, true>(Kernel));
      return RunRow(Bytes, Count, TMultiplyFixed<false, false>(Kernel));
    case TPointKernel::pkMultiply:
      return RunRow(Bytes, Count, TMultiplyWide(Kernel));
  }
}

#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace Vistrl::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace Vistrl::detail {

HWY_EXPORT(ApplyPointRowHwy);

TPointRowFunction PointRowFunction() noexcept {
  if (PlainKernels()) return ApplyPointRowReference;
  return &HWY_DYNAMIC_DISPATCH(ApplyPointRowHwy);
}

}  // namespace Vistrl::detail

#endif  // HWY_ONCE
