// The vector body of Mirror, written once on Highway and compiled for every target it
// offers; VistrlMirrorReference.h defines the bytes it must move. Rows are exchanged a
// register at a time; pixels are reversed 16 at a time (48 bytes, three 16-byte registers)
// by byte shuffles, and the pixels left over where the two ends of the work meet go
// through the plain kernels.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "component/VistrlMirrorHwy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "component/VistrlHwyOps.h"
#include "component/VistrlMirrorReference.h"
#include "component/VistrlTargets.h"

#ifndef VISTREL_MIRROR_GATHER
#define VISTREL_MIRROR_GATHER
namespace Vistrl::detail::mirror {

// Byte i of a reversed block of 16 pixels comes from byte 3 * (15 - i / 3) + i % 3 of the
// block; Gather[J][K] picks, for register J of the result, the bytes that lie in register K
// of the block, 0x80 (a byte with the top bit set) making the others 0.
using TMask = std::array<std::uint8_t, 16>;
constexpr TMask MakeGather(int J, int K) {
  TMask Mask{};
  for (int L = 0; L < 16; ++L) {
    const int I = 16 * J + L;
    const int Source = 3 * (15 - I / 3) + I % 3;
    Mask[static_cast<std::size_t>(L)] =
        Source / 16 == K ? static_cast<std::uint8_t>(Source % 16) : std::uint8_t{0x80};
  }
  return Mask;
}
// Register 0 of the result takes nothing from register 0 of the block, and register 2
// nothing from register 2.
alignas(16) constexpr TMask Gather01 = MakeGather(0, 1), Gather02 = MakeGather(0, 2),
                            Gather10 = MakeGather(1, 0), Gather11 = MakeGather(1, 1),
                            Gather12 = MakeGather(1, 2), Gather20 = MakeGather(2, 0),
                            Gather21 = MakeGather(2, 1);
static_assert(MakeGather(0, 0)[0] == 0x80 && MakeGather(2, 2)[15] == 0x80);

constexpr std::int32_t BlockPixels = 16;
constexpr std::size_t BlockBytes = 3 * BlockPixels;

}  // namespace Vistrl::detail::mirror
#endif

HWY_BEFORE_NAMESPACE();
namespace Vistrl::detail::HWY_NAMESPACE {

#if HWY_TARGET == HWY_SCALAR
// Highway's one-lane fallback, which the dispatch never picks while "scalar" is ours.
void SwapRowsHwy(std::uint8_t* A, std::uint8_t* B, std::size_t Bytes) {
  SwapRowsReference(A, B, Bytes);
}
void SwapRowsReversedHwy(std::uint8_t* A, std::uint8_t* B, std::int32_t Width) {
  SwapRowsReversedReference(A, B, Width);
}
void ReversePixelsHwy(std::uint8_t* Row, std::int32_t Width) {
  ReversePixelsReference(Row, Width);
}
#else

namespace hn = hwy::HWY_NAMESPACE;
using namespace mirror;

using TBytes = hn::ScalableTag<std::uint8_t>;
using TBlockTag = hn::FixedTag<std::uint8_t, 16>;
using TPart = hn::Vec<TBlockTag>;

HWY_INLINE TPart Pick(TPart X, const TMask& Mask) {
  return LookupBytesOr0(X, hn::Load(TBlockTag(), Mask.data()));
}

// The 16 pixels of the block R0, R1, R2 in reverse order, each pixel's bytes in their order,
// stored at To. A block lives in three locals, not a struct: an SVE vector is sizeless and
// cannot be a member.
HWY_INLINE void StoreReversed(TPart R0, TPart R1, TPart R2, std::uint8_t* To) {
  const TBlockTag D;
  hn::StoreU(hn::Or(Pick(R1, Gather01), Pick(R2, Gather02)), D, To);
  hn::StoreU(hn::Or(hn::Or(Pick(R0, Gather10), Pick(R1, Gather11)), Pick(R2, Gather12)), D,
             To + 16);
  hn::StoreU(hn::Or(Pick(R0, Gather20), Pick(R1, Gather21)), D, To + 32);
}

// The blocks at P and Q, both read before either is written, each stored reversed where
// the other was.
HWY_INLINE void ExchangeReversed(std::uint8_t* P, std::uint8_t* Q) {
  const TBlockTag D;
  const TPart L0 = hn::LoadU(D, P), L1 = hn::LoadU(D, P + 16), L2 = hn::LoadU(D, P + 32);
  const TPart R0 = hn::LoadU(D, Q), R1 = hn::LoadU(D, Q + 16), R2 = hn::LoadU(D, Q + 32);
  StoreReversed(R0, R1, R2, P);
  StoreReversed(L0, L1, L2, Q);
}

// The last register's worth of each row is read before anything is written and stored
// last, over bytes that already hold the same values; rows shorter than that go the plain
// way.
void SwapRowsHwy(std::uint8_t* A, std::uint8_t* B, std::size_t Bytes) {
  const TBytes D;
  const std::size_t N = hn::Lanes(D);
  if (Bytes < N) return SwapRowsReference(A, B, Bytes);
  const auto LastA = hn::LoadU(D, A + Bytes - N), LastB = hn::LoadU(D, B + Bytes - N);
  for (std::size_t I = 0; I + N <= Bytes; I += N) {
    const auto X = hn::LoadU(D, A + I), Y = hn::LoadU(D, B + I);
    hn::StoreU(Y, D, A + I);
    hn::StoreU(X, D, B + I);
  }
  hn::StoreU(LastB, D, A + Bytes - N);
  hn::StoreU(LastA, D, B + Bytes - N);
}

// The rows are different, so the two blocks of each step never overlap: the block from the
// start of A and the one from the end of B are both read before either is written.
void SwapRowsReversedHwy(std::uint8_t* A, std::uint8_t* B, std::int32_t Width) {
  std::int32_t C = 0;
  std::uint8_t* Q = B + 3 * static_cast<std::size_t>(Width > 0 ? Width : 0);
  for (; C + BlockPixels <= Width; C += BlockPixels, A += BlockBytes) {
    Q -= BlockBytes;
    ExchangeReversed(A, Q);
  }
  // Pixels C to Width - 1 of A are left, and pixels 0 to Width - 1 - C of B.
  SwapRowsReversedReference(A, B, Width - C);
}

// Blocks from both ends while they do not meet; fewer than 32 pixels remain in the middle.
void ReversePixelsHwy(std::uint8_t* Row, std::int32_t Width) {
  std::int32_t C = 0;
  for (; 2 * (C + BlockPixels) <= Width; C += BlockPixels) {
    std::uint8_t* P = Row + 3 * static_cast<std::size_t>(C);
    std::uint8_t* Q = Row + 3 * static_cast<std::size_t>(Width - C - BlockPixels);
    ExchangeReversed(P, Q);
  }
  ReversePixelsReference(Row + 3 * static_cast<std::size_t>(C), Width - 2 * C);
}

#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace Vistrl::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace Vistrl::detail {

HWY_EXPORT(SwapRowsHwy);
HWY_EXPORT(SwapRowsReversedHwy);
HWY_EXPORT(ReversePixelsHwy);

TMirrorRowFunctions MirrorRowFunctions() noexcept {
  if (PlainKernels()) return {SwapRowsReference, SwapRowsReversedReference, ReversePixelsReference};
  return {&VISTREL_DISPATCH(SwapRowsHwy), &VISTREL_DISPATCH(SwapRowsReversedHwy),
          &VISTREL_DISPATCH(ReversePixelsHwy)};
}

}  // namespace Vistrl::detail

#endif  // HWY_ONCE
