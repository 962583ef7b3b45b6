// Internal to the component: one morphology pass on raw 24-bit buffers, kept apart from
// TVistrel so that it can be checked byte for byte against a plain fold. The plain kernels
// are in VistrlMorphReference.h, the vector body in VistrlMorphHwy.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "component/Vistrl.h"
#include "component/VistrlTargets.h"

namespace Vistrl::detail {

// One pass over a Width x Height picture of 24-bit rows padded to DibStride24(Width): every
// pixel of Dest becomes FoldWindow of Source at its place (VistrlMorphReference.h), with the
// kernels of the chosen target. Only pixel bytes of Dest are written; its row padding is left
// as it was. Source and Dest must not overlap. A picture with no pixels is left alone.
void MorphPass(bool Dilation, const std::uint8_t* Source, std::uint8_t* Dest, std::int32_t Width,
               std::int32_t Height);

// Rows FirstRow to LastRow - 1 of that pass alone; they read rows FirstRow - 1 to LastRow of
// Source, so row ranges of one pass may run at the same time.
void MorphRows(bool Dilation, const std::uint8_t* Source, std::uint8_t* Dest, std::int32_t Width,
               std::int32_t Height, std::int32_t FirstRow, std::int32_t LastRow);

// Passes passes in a row over rows FirstRow to LastRow - 1: Dest gets what that many single
// passes, one after another, would leave there. They read rows FirstRow - Passes to
// LastRow + Passes - 1 of Source and nothing of Dest, so row ranges may run at the same time.
void MorphBand(bool Dilation, std::int32_t Passes, const std::uint8_t* Source, std::uint8_t* Dest,
               std::int32_t Width, std::int32_t Height, std::int32_t FirstRow,
               std::int32_t LastRow);

// As MorphBand, with passes of both kinds: pass K (from 1) is a dilation when PassDilates says
// so, an erosion otherwise.
void MorphMixedBand(std::uint32_t Dilations, std::int32_t Passes, const std::uint8_t* Source,
                    std::uint8_t* Dest, std::int32_t Width, std::int32_t Height,
                    std::int32_t FirstRow, std::int32_t LastRow);

// As MorphMixedBand, on pixels of four channels (blue, green, red, alpha), row Y of Source at
// Source + Y * SourceStride and of Dest at Dest + Y * DestStride (either may be negative): the
// colour channels choose and the chosen pixel brings its alpha, as MorphRgbaRowReference.
// Source and Dest share no byte, or are the same rows (the same First and Stride) for a band
// of every row, FirstRow 0 and LastRow Height.
void MorphRgbaMixedBand(std::uint32_t Dilations, std::int32_t Passes, const std::uint8_t* Source,
                        std::ptrdiff_t SourceStride, std::uint8_t* Dest, std::ptrdiff_t DestStride,
                        std::int32_t Width, std::int32_t Height, std::int32_t FirstRow,
                        std::int32_t LastRow);

// Bit K - 1 of Dilations for pass K; passes after the 32nd take the kind of the 32nd.
constexpr bool PassDilates(std::uint32_t Dilations, std::int32_t K) noexcept {
  return ((Dilations >> std::min<std::int32_t>(K - 1, 31)) & 1u) != 0;
}

// How many of Passes passes one sweep of MorphBand should take with the chosen kernels: the
// rows every pass keeps in flight stay in the cache up to MaxSweepPasses; the plain kernels,
// which need a picture per pass for more, take one at a time.
inline constexpr std::int32_t MaxSweepPasses = 8;
std::int32_t SweepPasses(std::int32_t Passes) noexcept;

}  // namespace Vistrl::detail
