// Internal to the component: the row kernels of four-channel pictures on the chosen target.
// Their bytes are defined by VistrlRgbaReference.h and VistrlPixelAlphaReference.h; the
// vector bodies are in VistrlRgbaHwy.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/Vistrl.h"
#include "component/VistrlPixelAlphaReference.h"
#include "component/VistrlPointReference.h"
#include "component/VistrlRgbaReference.h"

namespace Vistrl::detail {

struct TRgbaRowFunctions {
  // Count pixels in place through a point kernel, alpha kept.
  void (*PointRow)(std::uint8_t* Pixels, std::size_t Count, const TPointKernel& Kernel);
  // As ReverseRgbaPixelsReference and SwapRgbaRowsReversedReference.
  void (*ReversePixels)(std::uint8_t* Row, std::int32_t Width);
  void (*SwapRowsReversed)(std::uint8_t* A, std::uint8_t* B, std::int32_t Width);
  // Every column of one row of a morphology pass, as MorphRgbaRowReference.
  void (*MorphRow)(bool Dilation, const std::uint8_t* Above, const std::uint8_t* Row,
                   const std::uint8_t* Below, std::uint8_t* Dest, std::int32_t Width);
  // Width pixels of A in place, composited with B, as CompositeRowReference.
  void (*CompositeRow)(TAlphaOperation Operation, bool Premultiplied,
                       const TPixelAlphaWeights& Weights, std::uint8_t* A, const std::uint8_t* B,
                       std::size_t Width);
};

// The vector bodies of the chosen target, or the plain kernels for "scalar".
TRgbaRowFunctions RgbaRowFunctions() noexcept;

}  // namespace Vistrl::detail
