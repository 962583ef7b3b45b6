// Mirror: whole rows are exchanged and pixels reversed in place; the padding at the end of
// each row never moves.
#include <algorithm>
#include <cstring>

#include "component/Vistrl.h"

namespace Vistrl {

namespace {

void SwapRows(std::uint8_t* A, std::uint8_t* B, std::size_t Bytes) {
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

void SwapPixel(std::uint8_t* P, std::uint8_t* Q) {
  std::swap(P[0], Q[0]);
  std::swap(P[1], Q[1]);
  std::swap(P[2], Q[2]);
}

// Reverses the order of the Width pixels of one row; a middle pixel stays.
void ReversePixels(std::uint8_t* Row, std::int32_t Width) {
  std::uint8_t* P = Row;
  std::uint8_t* Q = Row + 3 * (static_cast<std::size_t>(Width) - 1);
  for (; P < Q; P += 3, Q -= 3)
    SwapPixel(P, Q);
}

// Exchanges pixel c of row A with pixel Width - 1 - c of row B, for every c.
void SwapRowsReversed(std::uint8_t* A, std::uint8_t* B, std::int32_t Width) {
  std::uint8_t* Q = B + 3 * (static_cast<std::size_t>(Width) - 1);
  for (std::int32_t C = 0; C < Width; ++C, A += 3, Q -= 3)
    SwapPixel(A, Q);
}

}  // namespace

void TVistrel::Mirror(TMirrorKind Kind) {
  Operate([&] {
    const std::int32_t W = ImageWidth();
    const std::int32_t H = ImageHeight();
    if (W <= 0 || H <= 0) return;
    const std::int32_t LastRow = H - 1;
    switch (Kind) {
      case mkVertical:
        for (std::int32_t R = 0; R < LastRow - R; ++R)
          SwapRows(Row(R), Row(LastRow - R), 3 * static_cast<std::size_t>(W));
        break;
      case mkHorizontal:
        for (std::int32_t R = 0; R <= LastRow; ++R)
          ReversePixels(Row(R), W);
        break;
      default:  // mkBoth, and any other stored value
        for (std::int32_t R = 0; R < LastRow - R; ++R)
          SwapRowsReversed(Row(R), Row(LastRow - R), W);
        if (H % 2 == 1) ReversePixels(Row(LastRow / 2), W);
        break;
    }
  });
}

}  // namespace Vistrl
