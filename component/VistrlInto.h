// Internal to the component: operations that read a picture's pixels from rows held outside
// any component and leave the result in other rows, or in the same ones, for a front whose
// pictures live in memory of its own (the Python module's arrays). Copying such a picture
// into a component and then running the operation passes over the memory twice; these pass
// once. The rows go through the same row kernels as the component's calls, a block at a
// time: each block is copied into the result's rows and changed there while it is still in
// the cache. Each gives, row for row, the bytes the component's call leaves in a buffer that
// held From's pixels in its rows; the bracket, the bitmap and the repaint are the caller's
// affair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "component/Vistrl.h"
#include "component/VistrlPointReference.h"

namespace Vistrl::detail {

// Rows of Width packed pixels, three bytes each: row Y begins at First + Y * Stride, and
// Stride may be negative. The bytes between rows are neither read nor written.
struct TSourceRows {
  const std::uint8_t* First = nullptr;
  std::ptrdiff_t Stride = 0;
  const std::uint8_t* Row(std::int32_t Y) const { return First + Y * Stride; }
};
struct TTargetRows {
  std::uint8_t* First = nullptr;
  std::ptrdiff_t Stride = 0;
  std::uint8_t* Row(std::int32_t Y) const { return First + Y * Stride; }
};

// Each of these takes a picture of Width x Height pixels (both at least 1) whose From and To
// are the same rows (First and Stride equal: the work is in place) or share no byte at all.
// Rows split over the worker threads as the component's calls do, and each runs in the
// default floating-point environment whatever the caller has set, as they do.

// A point operation's kernel: what ApplyPoint leaves.
void PointInto(const TPointKernel& Kernel, TSourceRows From, TTargetRows To, std::int32_t Width,
               std::int32_t Height);

// What Mirror(Kind) leaves; row Y of one is row Height - 1 - Y of the other upside down.
void MirrorInto(TMirrorKind Kind, TSourceRows From, TTargetRows To, std::int32_t Width,
                std::int32_t Height);

// What AlphaBlend(B, Operation, Alpha1, Alpha2, Premultiplied) leaves, B's rows being Second
// (not read by aoIn and aoOut, and any rows at all for them). Second may share bytes with
// From, never with To. An Operation above aoPlus leaves From's pixels. An alpha that is NaN
// raises platform::EInvalidOp before any row is written.
void BlendInto(TAlphaOperation Operation, bool Premultiplied, float Alpha1, float Alpha2,
               TSourceRows From, TSourceRows Second, TTargetRows To, std::int32_t Width,
               std::int32_t Height);

// Rows Begin to End - 1 of From copied into To, each a block of at most IntoBlockBytes at a
// time, and Change(Y, Offset, Count) called on each block as soon as it is in To: bytes
// Offset to Offset + Count - 1 of row Y. In place, only Change runs. The block stays in the
// first level of the cache between the copy and the change.
inline constexpr std::size_t IntoBlockBytes = std::size_t{8} << 10;

template <class TChange>
void CopyThenChange(TSourceRows From, TTargetRows To, std::size_t RowBytes, std::int32_t Begin,
                    std::int32_t End, TChange&& Change) {
  const bool InPlace = From.First == To.First && From.Stride == To.Stride;
  for (std::int32_t Y = Begin; Y < End; ++Y)
    for (std::size_t Offset = 0; Offset < RowBytes; Offset += IntoBlockBytes) {
      const std::size_t Count =
          RowBytes - Offset < IntoBlockBytes ? RowBytes - Offset : IntoBlockBytes;
      if (!InPlace) std::memcpy(To.Row(Y) + Offset, From.Row(Y) + Offset, Count);
      Change(Y, Offset, Count);
    }
}

}  // namespace Vistrl::detail
