// Mirror: whole rows are exchanged and pixels reversed in place; the padding at the end of
// each row never moves.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "component/Vistrl.h"
#include "component/VistrlInto.h"
#include "component/VistrlMirrorReference.h"
#include "component/VistrlScope.h"
#include "component/VistrlWorkers.h"

namespace Vistrl {

void TVistrel::Mirror(TMirrorKind Kind) {
  TOperationScope Scope(*this, TOperationScope::omInPlace);
  const std::int32_t W = ImageWidth();
  const std::int32_t H = ImageHeight();
  const std::int32_t LastRow = H - 1;
  const std::size_t Bytes = 3 * static_cast<std::size_t>(W > 0 ? W : 0);
  const detail::TMirrorRowFunctions Rows = detail::MirrorRowFunctions();
  // Row R and row LastRow - R make pair R; there are H / 2 of them, and a middle row when H
  // is odd. Pairs and rows are independent of each other, so any of them may go to a worker.
  const std::int32_t PairTask = detail::RowsPerTask(2 * platform::DibStride24(W));
  if (W > 0 && H > 0) switch (Kind) {
      case mkVertical:
        detail::ForRows(H / 2, PairTask, [&](std::int32_t Begin, std::int32_t End) {
          for (std::int32_t R = Begin; R < End; ++R)
            Rows.SwapRows(Row(R), Row(LastRow - R), Bytes);
        });
        break;
      case mkHorizontal:
        detail::ForRows(H, 2 * PairTask, [&](std::int32_t Begin, std::int32_t End) {
          for (std::int32_t R = Begin; R < End; ++R)
            Rows.ReversePixels(Row(R), W);
        });
        break;
      default:  // mkBoth, and any other stored value
        detail::ForRows(H / 2, PairTask, [&](std::int32_t Begin, std::int32_t End) {
          for (std::int32_t R = Begin; R < End; ++R)
            Rows.SwapRowsReversed(Row(R), Row(LastRow - R), W);
        });
        if (H % 2 == 1) Rows.ReversePixels(Row(LastRow / 2), W);
        break;
    }
  Scope.Finish();
}

namespace detail {

void MirrorInto(TMirrorKind Kind, TSourceRows From, TTargetRows To, std::int32_t Width,
                std::int32_t Height) {
  const std::size_t Bytes = 3 * static_cast<std::size_t>(Width);
  const TMirrorRowFunctions Rows = MirrorRowFunctions();
  const std::int32_t LastRow = Height - 1;
  const std::int32_t PairTask = RowsPerTask(2 * Bytes);
  if (From.First == To.First && From.Stride == To.Stride) {
    // In place, as Mirror works on its buffer.
    switch (Kind) {
      case mkVertical:
        ForRows(Height / 2, PairTask, [&](std::int32_t Begin, std::int32_t End) {
          for (std::int32_t R = Begin; R < End; ++R)
            Rows.SwapRows(To.Row(R), To.Row(LastRow - R), Bytes);
        });
        return;
      case mkHorizontal:
        ForRows(Height, 2 * PairTask, [&](std::int32_t Begin, std::int32_t End) {
          for (std::int32_t R = Begin; R < End; ++R)
            Rows.ReversePixels(To.Row(R), Width);
        });
        return;
      default:
        ForRows(Height / 2, PairTask, [&](std::int32_t Begin, std::int32_t End) {
          for (std::int32_t R = Begin; R < End; ++R)
            Rows.SwapRowsReversed(To.Row(R), To.Row(LastRow - R), Width);
        });
        if (Height % 2 == 1) Rows.ReversePixels(To.Row(LastRow / 2), Width);
        return;
    }
  }
  // Each row of To is a row of From, copied, and reversed where it lies: a row fits the
  // cache's first levels for any picture of a sensible width.
  const bool Vertical = Kind != mkHorizontal, Reversed = Kind != mkVertical;
  if (Vertical && !Reversed && From.Stride == -To.Stride &&
      (To.Stride == static_cast<std::ptrdiff_t>(Bytes) ||
       To.Stride == -static_cast<std::ptrdiff_t>(Bytes))) {
    // Rows without gaps that run the opposite ways in memory: upside down is the same bytes
    // in the same order, one copy of each band.
    ForRows(Height, 2 * PairTask, [&](std::int32_t Begin, std::int32_t End) {
      const std::uint8_t* Source = From.Row(LastRow - (From.Stride < 0 ? Begin : End - 1));
      std::uint8_t* Target = To.Row(To.Stride < 0 ? End - 1 : Begin);
      std::memcpy(Target, Source, Bytes * static_cast<std::size_t>(End - Begin));
    });
    return;
  }
  ForRows(Height, 2 * PairTask, [&](std::int32_t Begin, std::int32_t End) {
    for (std::int32_t R = Begin; R < End; ++R) {
      std::memcpy(To.Row(R), From.Row(Vertical ? LastRow - R : R), Bytes);
      if (Reversed) Rows.ReversePixels(To.Row(R), Width);
    }
  });
}

}  // namespace detail

}  // namespace Vistrl
