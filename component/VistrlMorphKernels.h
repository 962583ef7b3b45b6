// Internal to the component: the majority choice and one morphology pass on raw 24-bit
// buffers, kept apart from TVistrel so that the fast pass can be checked byte for byte
// against a plain fold.
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/Vistrl.h"

namespace Vistrl::detail {

// Candidate replaces Current when it wins in at least two channels: strictly lower for
// erosion, strictly higher for dilation. Equal channels count for neither. Computed without
// branches: the winner count halved is 1 exactly for 2 and 3 wins, and becomes a byte mask
// that selects whole pixels.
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

// One pass over a Width x Height picture of 24-bit rows padded to DibStride24(Width): every
// pixel of Dest becomes the fold of its clipped 3 x 3 window of Source (start with the centre,
// then row offsets -1, 0, +1, within each column offsets -1, 0, +1, the centre in its turn).
// Only pixel bytes of Dest are written; its row padding is left as it was. Source and Dest
// must not overlap. A picture with no pixels is left alone.
void MorphPass(bool Dilation, const std::uint8_t* Source, std::uint8_t* Dest, std::int32_t Width,
               std::int32_t Height);
// The same pass with the SSE2 or the AVX2 kernel for the columns whose windows are whole;
// MorphPass takes the best for this processor. The Avx2 form may only be called where
// CpuHasAvx2().
void MorphPassSse2(bool Dilation, const std::uint8_t* Source, std::uint8_t* Dest,
                   std::int32_t Width, std::int32_t Height);
void MorphPassAvx2(bool Dilation, const std::uint8_t* Source, std::uint8_t* Dest,
                   std::int32_t Width, std::int32_t Height);

// Columns 1 to Width - 2 of every row of a pass (Width >= 3), 32 pixels at a time.
void FoldColumnsAvx2(bool Dilation, const std::uint8_t* Source, std::uint8_t* Dest,
                     std::int32_t Width, std::int32_t Height, std::size_t Stride);

}  // namespace Vistrl::detail
