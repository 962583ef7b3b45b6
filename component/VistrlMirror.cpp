// Mirror: whole rows are exchanged and pixels reversed in place; the padding at the end of
// each row never moves.
#include <algorithm>
#include <cstring>

#include "component/Vistrl.h"
#include "component/VistrlMirrorKernels.h"
#include "component/VistrlScope.h"

namespace Vistrl {

namespace detail {

namespace {

// Both pixels are read before either is written: the loads need not wait on the stores.
void SwapPixel(std::uint8_t* P, std::uint8_t* Q) {
  std::uint8_t A[3], B[3];
  std::memcpy(A, P, 3);
  std::memcpy(B, Q, 3);
  std::memcpy(P, B, 3);
  std::memcpy(Q, A, 3);
}

void ReverseFour(std::uint8_t* To, const std::uint8_t* From) {
  for (int K = 0; K < 4; ++K)
    std::memcpy(To + 3 * K, From + 3 * (3 - K), 3);
}

// Exchanges the four pixels from P with the four that end with the pixel at Q, each group
// reversed: the pixel at P + 3k trades places with the one at Q - 3k. The groups must not
// overlap.
void SwapFourReversed(std::uint8_t* P, std::uint8_t* Q) {
  std::uint8_t L[12], R[12], NewL[12], NewR[12];
  std::memcpy(L, P, 12);
  std::memcpy(R, Q - 9, 12);
  ReverseFour(NewL, R);
  ReverseFour(NewR, L);
  std::memcpy(P, NewL, 12);
  std::memcpy(Q - 9, NewR, 12);
}

}  // namespace

void SwapRowsPlain(std::uint8_t* A, std::uint8_t* B, std::size_t Bytes) {
  // Through a small block on the stack, so that each piece moves with memcpy.
  std::uint8_t Block[512];
  while (Bytes > 0) {
    const std::size_t N = std::min(Bytes, sizeof Block);
    std::memcpy(Block, A, N);
    std::memcpy(A, B, N);
    std::memcpy(B, Block, N);
    A += N;
    B += N;
    Bytes -= N;
  }
}

void ReversePixelsPlain(std::uint8_t* Row, std::int32_t Width) {
  if (Width <= 1) return;
  std::uint8_t* P = Row;
  std::uint8_t* Q = Row + 3 * (static_cast<std::size_t>(Width) - 1);
  // Four from each end while at least eight pixels remain between P and Q.
  for (; Q - P >= 3 * 7; P += 12, Q -= 12)
    SwapFourReversed(P, Q);
  for (; P < Q; P += 3, Q -= 3)
    SwapPixel(P, Q);
}

void SwapRowsReversedPlain(std::uint8_t* A, std::uint8_t* B, std::int32_t Width) {
  if (Width <= 0) return;
  std::uint8_t* Q = B + 3 * (static_cast<std::size_t>(Width) - 1);
  std::int32_t C = 0;
  for (; C + 4 <= Width; C += 4, A += 12, Q -= 12)
    SwapFourReversed(A, Q);
  for (; C < Width; ++C, A += 3, Q -= 3)
    SwapPixel(A, Q);
}

}  // namespace detail

void TVistrel::Mirror(TMirrorKind Kind) {
  TOperationScope Scope(*this);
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
