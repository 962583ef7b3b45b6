// Mirror: whole rows are exchanged and pixels reversed in place; the padding at the end of
// each row never moves.
#include <cstddef>
#include <cstdint>

#include "component/Vistrl.h"
#include "component/VistrlMirrorReference.h"
#include "component/VistrlScope.h"

namespace Vistrl {

void TVistrel::Mirror(TMirrorKind Kind) {
  TOperationScope Scope(*this, TOperationScope::omInPlace);
  const std::int32_t W = ImageWidth();
  const std::int32_t H = ImageHeight();
  const std::int32_t LastRow = H - 1;
  const detail::TMirrorRowFunctions Rows = detail::MirrorRowFunctions();
  if (W > 0 && H > 0) switch (Kind) {
      case mkVertical:
        for (std::int32_t R = 0; R < LastRow - R; ++R)
          Rows.SwapRows(Row(R), Row(LastRow - R), 3 * static_cast<std::size_t>(W));
        break;
      case mkHorizontal:
        for (std::int32_t R = 0; R <= LastRow; ++R)
          Rows.ReversePixels(Row(R), W);
        break;
      default:  // mkBoth, and any other stored value
        for (std::int32_t R = 0; R < LastRow - R; ++R)
          Rows.SwapRowsReversed(Row(R), Row(LastRow - R), W);
        if (H % 2 == 1) Rows.ReversePixels(Row(LastRow / 2), W);
        break;
    }
  Scope.Finish();
}

}  // namespace Vistrl
