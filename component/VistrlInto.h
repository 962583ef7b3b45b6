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
#include "component/VistrlRows.h"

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

// The point kernels' row kernel from rows into others that share no byte with them: Rows
// rows of Count bytes, row R of each at From + R * FromStride and To + R * ToStride, given
// the bytes ApplyPointRowReference leaves in a copy of From. The plain one here is what the
// target "scalar" runs; the vector body (VistrlPointHwy.cpp) must give the same bytes.
// Streamed, the vector body writes past the caches, for a picture larger than they are.
inline void ApplyPointRowsIntoReference(const std::uint8_t* From, std::ptrdiff_t FromStride,
                                        std::uint8_t* To, std::ptrdiff_t ToStride,
                                        std::size_t Count, std::int32_t Rows,
                                        const TPointKernel& Kernel) {
  TChannelTable Table;
  BuildTable(Table, [&](std::uint8_t C) { return PointChannel(Kernel, C); });
  for (std::int32_t R = 0; R < Rows; ++R, From += FromStride, To += ToStride)
    ApplyTableToRow(From, To, Count, Table);
}
using TPointRowsIntoFunction = void (*)(const std::uint8_t* From, std::ptrdiff_t FromStride,
                                        std::uint8_t* To, std::ptrdiff_t ToStride,
                                        std::size_t Count, std::int32_t Rows,
                                        const TPointKernel& Kernel, bool Streamed);
// The vector body on the chosen target, or the plain kernel for "scalar".
TPointRowsIntoFunction PointRowsIntoFunction() noexcept;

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

// A point operation's kernel on V as one of its own point operations runs it: in the
// operation bracket, over every pixel byte of the held buffer.
void RunPointOperation(TVistrel& V, const TPointKernel& Kernel);

// A point operation's kernel on a caller's rows of three or four channels, as the
// Vistrl::Rows functions run theirs (alpha left).
void PointRows(const TPointKernel& Kernel, Rows::TConstRows From, Rows::TRows To,
               Rows::TShape Shape);

// Rows Begin to End - 1 of From copied into To, each a block of at most IntoBlockBytes at a
// time, and Change(Y, Offset, Count) called on each block as soon as it is in To: bytes
// Offset to Offset + Count - 1 of row Y. In place, only Change runs. The block stays in the
// first level of the cache between the copy and the change.
inline constexpr std::size_t IntoBlockBytes = std::size_t{8} << 10;

// From this size on, a picture's results are written past the caches where a kernel can.
inline constexpr std::size_t StreamedBytes = std::size_t{8} << 20;

template <class TChange>
void CopyThenChange(TSourceRows From, TTargetRows To, std::size_t RowBytes, std::int32_t Begin,
                    std::int32_t End, TChange&& Change) {
  const bool InPlace = From.First == To.First && From.Stride == To.Stride;
  // The rows in the order they lie in To's memory, which the processor's prefetching follows
  // best.
  const bool Down = To.Stride < 0;
  for (std::int32_t I = Begin; I < End; ++I) {
    const std::int32_t Y = Down ? End - 1 - (I - Begin) : I;
    for (std::size_t Offset = 0; Offset < RowBytes; Offset += IntoBlockBytes) {
      const std::size_t Count =
          RowBytes - Offset < IntoBlockBytes ? RowBytes - Offset : IntoBlockBytes;
      if (!InPlace) std::memcpy(To.Row(Y) + Offset, From.Row(Y) + Offset, Count);
      Change(Y, Offset, Count);
    }
  }
}

}  // namespace Vistrl::detail
