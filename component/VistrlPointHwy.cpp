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
#include <hwy/cache_control.h>
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "component/VistrlHwyOps.h"
#include "component/VistrlInto.h"
#include "component/VistrlPointOps.h"
#include "component/VistrlPointReference.h"
#include "component/VistrlTargets.h"

HWY_BEFORE_NAMESPACE();
namespace Vistrl::detail::HWY_NAMESPACE {

#if HWY_TARGET == HWY_SCALAR
// Highway's one-lane fallback, which the dispatch never picks while "scalar" is ours.
void ApplyPointRowHwy(std::uint8_t* Bytes, std::size_t Count, const TPointKernel& Kernel) {
  ApplyPointRowReference(Bytes, Count, Kernel);
}
void ApplyPointRowsIntoHwy(const std::uint8_t* From, std::ptrdiff_t FromStride, std::uint8_t* To,
                           std::ptrdiff_t ToStride, std::size_t Count, std::int32_t Rows,
                           const TPointKernel& Kernel, bool) {
  ApplyPointRowsIntoReference(From, FromStride, To, ToStride, Count, Rows, Kernel);
}
#else

namespace hn = hwy::HWY_NAMESPACE;

using TBytes = hn::ScalableTag<std::uint8_t>;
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

// From one row into another that shares no byte with it: the first and last register's
// worth are formed first and stored last, over results that are the same, the whole aligned
// registers of To in between. Streamed, those bypass the caches (for a picture larger than
// they are, whose results would only push out what they hold).
template <class TOp>
HWY_INLINE void RunRowInto(const std::uint8_t* From, std::uint8_t* To, std::size_t Count,
                           const TOp& Op, bool Streamed) {
  const TBytes D;
  const std::size_t N = hn::Lanes(D);
  if (Count < N) {
    HWY_ALIGN std::uint8_t Block[HWY_MAX_BYTES] = {};
    std::memcpy(Block, From, Count);
    hn::Store(Op(hn::Load(D, Block)), D, Block);
    std::memcpy(To, Block, Count);
    return;
  }
  const TVector Head = Op(hn::LoadU(D, From));
  const TVector Tail = Op(hn::LoadU(D, From + Count - N));
  std::uint8_t* const End = To + Count;
  std::uint8_t* P = To + (N - reinterpret_cast<std::uintptr_t>(To) % N) % N;
  const std::ptrdiff_t Apart = From - To;
  if (Streamed)
    for (; P + N <= End; P += N)
      hn::Stream(Op(hn::LoadU(D, P + Apart)), D, P);
  else
    for (; P + N <= End; P += N)
      hn::Store(Op(hn::LoadU(D, P + Apart)), D, P);
  hn::StoreU(Head, D, To);
  hn::StoreU(Tail, D, End - N);
}

using PointOps::WithOp;

// Where registers hold 16 bytes, the sixteen look-ups of TTable take longer than a look-up
// of each byte in the table itself (bench/PointBench.cpp, the tabulated rows: SSSE3 0.6 x the
// plain loop, AVX2 1.6 x).
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
constexpr bool TableInLanes = true;
#else
constexpr bool TableInLanes = false;
#endif

void ApplyPointRowHwy(std::uint8_t* Bytes, std::size_t Count, const TPointKernel& Kernel) {
  if (Kernel.Kind == TPointKernel::pkTable && !TableInLanes)
    return ApplyTableToRow(Bytes, Count, Kernel.Results);
  // A kernel that changes nothing leaves the row as it is, unread.
  if (Kernel.Kind == TPointKernel::pkBytewise && Kernel.AndMask == 0xFF && Kernel.OrMask == 0 &&
      Kernel.XorMask == 0 && Kernel.Plus == 0 && Kernel.Minus == 0)
    return;
  WithOp(Kernel, [&](const auto& Op) { RunRow(Bytes, Count, Op); });
}

void ApplyPointRowsIntoHwy(const std::uint8_t* From, std::ptrdiff_t FromStride, std::uint8_t* To,
                           std::ptrdiff_t ToStride, std::size_t Count, std::int32_t Rows,
                           const TPointKernel& Kernel, bool Streamed) {
  if (Kernel.Kind == TPointKernel::pkTable && !TableInLanes) {
    for (std::int32_t R = 0; R < Rows; ++R)
      ApplyTableToRow(From + R * FromStride, To + R * ToStride, Count, Kernel.Results);
    return;
  }
  // The kernel's functor is made once for all the rows: a small picture's rows are short.
  WithOp(Kernel, [&](const auto& Op) {
    for (std::int32_t R = 0; R < Rows; ++R)
      RunRowInto(From + R * FromStride, To + R * ToStride, Count, Op, Streamed);
  });
  if (Streamed) hwy::FlushStream();
}

#endif  // HWY_TARGET == HWY_SCALAR

}  // namespace Vistrl::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace Vistrl::detail {

HWY_EXPORT(ApplyPointRowHwy);
HWY_EXPORT(ApplyPointRowsIntoHwy);

TPointRowFunction PointRowFunction() noexcept {
  if (PlainKernels()) return ApplyPointRowReference;
  return &VISTREL_DISPATCH(ApplyPointRowHwy);
}

namespace {
void ApplyPointRowsIntoPlain(const std::uint8_t* From, std::ptrdiff_t FromStride, std::uint8_t* To,
                             std::ptrdiff_t ToStride, std::size_t Count, std::int32_t Rows,
                             const TPointKernel& Kernel, bool) {
  ApplyPointRowsIntoReference(From, FromStride, To, ToStride, Count, Rows, Kernel);
}
}  // namespace

TPointRowsIntoFunction PointRowsIntoFunction() noexcept {
  if (PlainKernels()) return ApplyPointRowsIntoPlain;
  return &VISTREL_DISPATCH(ApplyPointRowsIntoHwy);
}

}  // namespace Vistrl::detail

#endif  // HWY_ONCE
