// Mirror: whole rows are exchanged and pixels reversed in place; the padding at the end of
// each row never moves.
#include <cstddef>
#include <cstdint>

#include "component/Vistrl.h"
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

}  // namespace Vistrl
