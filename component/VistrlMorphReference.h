// Internal to the component: the plain morphology kernels on raw 24-bit buffers. They are the
// definition every vector body must equal byte for byte, and the path of the target "scalar".
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "component/Vistrl.h"
#include "platform/Dib.h"

namespace Vistrl::detail {

// Candidate replaces Current when it wins in at least two channels: strictly lower for
// erosion, strictly higher for dilation. Equal channels count for neither.
//   wins = [c.B ≶ v.B] + [c.G ≶ v.G] + [c.R ≶ v.R];   v := wins ≥ 2 ? c : v
// Computed without branches: the winner count halved is 1 exactly for 2 and 3 wins, and
// becomes a byte mask that selects whole pixels.
template <bool Dilation>
inline TPixelRec MajorityChoice(TPixelRec Current, TPixelRec Candidate) {
  const unsigned Wins =
      Dilation
          ? unsigned{Candidate.Blue > Current.Blue} + unsigned{Candidate.Green > Current.Green} +
                unsigned{Candidate.Red > Current.Red}
          : unsigned{Candidate.Blue < Current.Blue} + unsigned{Candidate.Green < Current.Green} +
                unsigned{Candidate.Red < Current.Red};
  const auto Take = static_cast<std::uint8_t>(0u - (Wins >> 1));
  return TPixelRec{
      static_cast<std::uint8_t>(Current.Blue ^ ((Current.Blue ^ Candidate.Blue) & Take)),
      static_cast<std::uint8_t>(Current.Green ^ ((Current.Green ^ Candidate.Green) & Take)),
      static_cast<std::uint8_t>(Current.Red ^ ((Current.Red ^ Candidate.Red) & Take))};
}

// The result of one pixel of a pass, the fold of its 3 x 3 window clipped to the picture:
//   v := s(r, c);  for r' = r-1, r, r+1:  for c' = c-1, c, c+1:  v := choice(v, s(r', c'))
// over the positions inside the picture, the centre folded in its turn as well.
template <bool Dilation>
inline TPixelRec FoldWindow(const std::uint8_t* Source, std::int32_t Width, std::int32_t Height,
                            std::size_t Stride, std::int32_t R, std::int32_t C) {
  const auto At = [&](std::int32_t Row, std::int32_t Col) {
    TPixelRec Pix;
    std::memcpy(&Pix,
                Source + static_cast<std::size_t>(Row) * Stride + static_cast<std::size_t>(Col) * 3,
                sizeof Pix);
    return Pix;
  };
  TPixelRec Value = At(R, C);
  const std::int32_t LastRow = std::min(R + 1, Height - 1);
  const std::int32_t LastCol = std::min(C + 1, Width - 1);
  for (std::int32_t Row = std::max(R - 1, 0); Row <= LastRow; ++Row)
    for (std::int32_t Col = std::max(C - 1, 0); Col <= LastCol; ++Col)
      Value = MajorityChoice<Dilation>(Value, At(Row, Col));
  return Value;
}

// Rows First to Last - 1 of one pass over a Width x Height picture of rows padded to
// DibStride24(Width), columns First to Last - 1 of each: every pixel of Dest becomes
// FoldWindow of Source at its place. Only pixel bytes are written.
template <bool Dilation>
inline void FoldWindows(const std::uint8_t* Source, std::uint8_t* Dest, std::int32_t Width,
                        std::int32_t Height, std::int32_t FirstRow, std::int32_t LastRow,
                        std::int32_t FirstCol, std::int32_t LastCol) {
  const std::size_t Stride = platform::DibStride24(Width);
  for (std::int32_t R = FirstRow; R < LastRow; ++R)
    for (std::int32_t C = FirstCol; C < LastCol; ++C) {
      const TPixelRec Pix = FoldWindow<Dilation>(Source, Width, Height, Stride, R, C);
      std::memcpy(Dest + static_cast<std::size_t>(R) * Stride + static_cast<std::size_t>(C) * 3,
                  &Pix, sizeof Pix);
    }
}

// Rows FirstRow to LastRow - 1 of a pass, every column, the plain way.
inline void MorphRowsReference(bool Dilation, const std::uint8_t* Source, std::uint8_t* Dest,
                               std::int32_t Width, std::int32_t Height, std::int32_t FirstRow,
                               std::int32_t LastRow) {
  if (Dilation)
    FoldWindows<true>(Source, Dest, Width, Height, FirstRow, LastRow, 0, Width);
  else
    FoldWindows<false>(Source, Dest, Width, Height, FirstRow, LastRow, 0, Width);
}

}  // namespace Vistrl::detail
