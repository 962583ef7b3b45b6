// Mirror's plain reference: the row kernels that define which bytes go where, used for the
// target "scalar"; the vector body (VistrlMirrorHwy.cpp) must move exactly the same bytes.
// No kernel touches a byte outside the rows' pixels.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Vistrl::detail {

namespace mirror {

// Both pixels are read before either is written: the loads need not wait on the stores.
inline void SwapPixel(std::uint8_t* P, std::uint8_t* Q) {
  std::uint8_t A[3], B[3];
  std::memcpy(A, P, 3);
  std::memcpy(B, Q, 3);
  std::memcpy(P, B, 3);
  std::memcpy(Q, A, 3);
}

inline void ReverseFour(std::uint8_t* To, const std::uint8_t* From) {
  for (int K = 0; K < 4; ++K)
    std::memcpy(To + 3 * K, From + 3 * (3 - K), 3);
}

// Exchanges the four pixels from P with the four that end with the pixel at Q, each group
// reversed: the pixel at P + 3k trades places with the one at Q - 3k. The groups must not
// overlap.
inline void SwapFourReversed(std::uint8_t* P, std::uint8_t* Q) {
  std::uint8_t L[12], R[12], NewL[12], NewR[12];
  std::memcpy(L, P, 12);
  std::memcpy(R, Q - 9, 12);
  ReverseFour(NewL, R);
  ReverseFour(NewR, L);
  std::memcpy(P, NewL, 12);
  std::memcpy(Q - 9, NewR, 12);
}

}  // namespace mirror

// Rows A and B, of Bytes bytes each, trade places: byte i of A and byte i of B, for every i
// from 0 to Bytes - 1.
inline void SwapRowsReference(std::uint8_t* A, std::uint8_t* B, std::size_t Bytes) {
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

// Pixel c of row A trades places with pixel Width - 1 - c of row B, for every c from 0 to
// Width - 1; A and B are two different rows of Width pixels.
inline void SwapRowsReversedReference(std::uint8_t* A, std::uint8_t* B, std::int32_t Width) {
  if (Width <= 0) return;
  std::uint8_t* Q = B + 3 * (static_cast<std::size_t>(Width) - 1);
  std::int32_t C = 0;
  for (; C + 4 <= Width; C += 4, A += 12, Q -= 12)
    mirror::SwapFourReversed(A, Q);
  for (; C < Width; ++C, A += 3, Q -= 3)
    mirror::SwapPixel(A, Q);
}

// Pixel c of the row trades places with pixel Width - 1 - c, for every c below Width / 2: the
// order of the Width pixels reversed, a middle pixel staying.
inline void ReversePixelsReference(std::uint8_t* Row, std::int32_t Width) {
  if (Width <= 1) return;
  std::uint8_t* P = Row;
  std::uint8_t* Q = Row + 3 * (static_cast<std::size_t>(Width) - 1);
  // Four from each end while at least eight pixels remain between P and Q.
  for (; Q - P >= 3 * 7; P += 12, Q -= 12)
    mirror::SwapFourReversed(P, Q);
  for (; P < Q; P += 3, Q -= 3)
    mirror::SwapPixel(P, Q);
}

struct TMirrorRowFunctions {
  void (*SwapRows)(std::uint8_t*, std::uint8_t*, std::size_t);
  void (*SwapRowsReversed)(std::uint8_t*, std::uint8_t*, std::int32_t);
  void (*ReversePixels)(std::uint8_t*, std::int32_t);
};
// The vector body's kernels on the chosen target, or the plain ones for "scalar".
TMirrorRowFunctions MirrorRowFunctions() noexcept;

}  // namespace Vistrl::detail
