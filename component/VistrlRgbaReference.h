// The plain reference of the operations on four-channel rows (blue, green, red, alpha in
// memory order): the definition of their bytes, and the kernels of the target "scalar". The
// vector body (VistrlRgbaHwy.cpp) must give exactly the same bytes.
//
// Colour channels change exactly as the 24-bit operations change them, alpha goes with its
// pixel:
//   point, logic, shift:  c := PointChannel(kernel, c) for blue, green and red; alpha kept;
//   mirror:               whole pixels of four bytes move, as the 24-bit mirror moves three;
//   morphology:           the majority rule of MajorityChoice on the three colour channels
//                         picks the pixel, and the chosen pixel brings its alpha.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "component/VistrlPointReference.h"

namespace Vistrl::detail {

// Count pixels in place: the colour bytes of each through Kernel, alpha left.
inline void ApplyPointRgbaRowReference(std::uint8_t* Pixels, std::size_t Count,
                                       const TPointKernel& Kernel) {
  TChannelTable Table;
  BuildTable(Table, [&](std::uint8_t C) { return PointChannel(Kernel, C); });
  for (std::size_t I = 0; I < Count; ++I, Pixels += 4)
    for (int K = 0; K < 3; ++K)
      Pixels[K] = Table[Pixels[K]];
}

// Pixel c of the row trades places with pixel Width - 1 - c: the order reversed.
inline void ReverseRgbaPixelsReference(std::uint8_t* Row, std::int32_t Width) {
  if (Width <= 1) return;
  std::uint8_t* P = Row;
  std::uint8_t* Q = Row + 4 * (static_cast<std::size_t>(Width) - 1);
  for (; P < Q; P += 4, Q -= 4) {
    std::uint8_t T[4];
    std::memcpy(T, P, 4);
    std::memcpy(P, Q, 4);
    std::memcpy(Q, T, 4);
  }
}

// Pixel c of row A trades places with pixel Width - 1 - c of row B (two different rows).
inline void SwapRgbaRowsReversedReference(std::uint8_t* A, std::uint8_t* B, std::int32_t Width) {
  if (Width <= 0) return;
  std::uint8_t* Q = B + 4 * (static_cast<std::size_t>(Width) - 1);
  for (std::int32_t C = 0; C < Width; ++C, A += 4, Q -= 4) {
    std::uint8_t T[4];
    std::memcpy(T, A, 4);
    std::memcpy(A, Q, 4);
    std::memcpy(Q, T, 4);
  }
}

// MajorityChoice on four-byte pixels: the colour channels decide, the whole pixel moves.
//   wins = [c.B ≶ v.B] + [c.G ≶ v.G] + [c.R ≶ v.R];   v := wins ≥ 2 ? c : v
template <bool Dilation>
inline void MajorityChoiceRgba(std::uint8_t* Current, const std::uint8_t* Candidate) {
  unsigned Wins = 0;
  for (int K = 0; K < 3; ++K)
    Wins += Dilation ? unsigned{Candidate[K] > Current[K]} : unsigned{Candidate[K] < Current[K]};
  if (Wins >= 2) std::memcpy(Current, Candidate, 4);
}

// One pixel of a pass: the fold of its 3 x 3 window clipped to the picture, in the order of
// FoldWindow (rows from above, columns from the left, the centre folded in its turn too).
// Above and Below are the rows around Row, nullptr where the picture ends.
template <bool Dilation>
inline void FoldRgbaWindow(const std::uint8_t* Above, const std::uint8_t* Row,
                           const std::uint8_t* Below, std::int32_t Width, std::int32_t C,
                           std::uint8_t* Out) {
  std::uint8_t Value[4];
  std::memcpy(Value, Row + 4 * static_cast<std::size_t>(C), 4);
  const std::int32_t First = std::max(C - 1, 0), Last = std::min(C + 1, Width - 1);
  for (const std::uint8_t* R : {Above, Row, Below}) {
    if (R == nullptr) continue;
    for (std::int32_t Col = First; Col <= Last; ++Col)
      MajorityChoiceRgba<Dilation>(Value, R + 4 * static_cast<std::size_t>(Col));
  }
  std::memcpy(Out, Value, 4);
}

// One row of a pass, columns First to Last - 1, into Dest (which shares no byte with the
// three rows).
inline void MorphRgbaRowReference(bool Dilation, const std::uint8_t* Above, const std::uint8_t* Row,
                                  const std::uint8_t* Below, std::uint8_t* Dest, std::int32_t Width,
                                  std::int32_t First, std::int32_t Last) {
  for (std::int32_t C = First; C < Last; ++C) {
    std::uint8_t* Out = Dest + 4 * static_cast<std::size_t>(C);
    if (Dilation)
      FoldRgbaWindow<true>(Above, Row, Below, Width, C, Out);
    else
      FoldRgbaWindow<false>(Above, Row, Below, Width, C, Out);
  }
}

}  // namespace Vistrl::detail
