// Colour morphology: erosion and dilation by the majority choice over clipped 3 x 3
// neighbourhoods, and opening and closing built from them. The passes themselves are the
// kernels of VistrlMorphKernels.h.
#include "component/Vistrl.h"
#include "component/VistrlMorphKernels.h"
#include "component/VistrlMorphReference.h"
#include "component/VistrlScope.h"
#include "component/VistrlWorkers.h"
#include "platform/SysUtils.h"

namespace Vistrl {

TPixelRec MajorityMin(TPixelRec Current, TPixelRec Candidate) {
  return detail::MajorityChoice<false>(Current, Candidate);
}

TPixelRec MajorityMax(TPixelRec Current, TPixelRec Candidate) {
  return detail::MajorityChoice<true>(Current, Candidate);
}

void TVistrel::MorphPasses(bool Dilation, std::int32_t Passes, TOperationScope& Scope) {
  for (std::int32_t Done = 0; Done < Passes; ++Done) {
    // An allocation that fails leaves the held buffer with the passes completed so far; in
    // place, that is a copy of the bitmap, as a released call holds after its acquisition.
    void* Fresh = nullptr;
    try {
      Fresh = platform::GetMem(FBitsSize);
    } catch (...) {
      Scope.HoldCopy();
      throw;
    }
    const std::int32_t W = ImageWidth(), H = ImageHeight();
    const auto* Source = static_cast<const std::uint8_t*>(FBits);
    auto* Dest = static_cast<std::uint8_t*>(Fresh);
    // A band of rows reads the rows around it from the source alone, so the bands of one
    // pass run side by side; the next pass starts when all of them are done.
    if (W > 0)
      detail::ForRows(H, detail::RowsPerTask(platform::DibStride24(W)),
                      [&](std::int32_t Begin, std::int32_t End) {
                        detail::MorphRows(Dilation, Source, Dest, W, H, Begin, End);
                      });
    // In place, the source was the bitmap's rows: the reserved block goes instead.
    if (Scope.InPlace())
      Scope.HoldCopy(Fresh);
    else
      platform::FreeMem(FBits);
    FBits = Fresh;
  }
}

void TVistrel::Erode(std::int32_t Passes) {
  TOperationScope Scope(*this, TOperationScope::omInPlace);
  MorphPasses(false, Passes, Scope);
  Scope.Finish();
}

void TVistrel::Dilate(std::int32_t Passes) {
  TOperationScope Scope(*this, TOperationScope::omInPlace);
  MorphPasses(true, Passes, Scope);
  Scope.Finish();
}

// Each half is an operation of its own: with the buffer released, the bitmap is written
// back and repainted after either.
void TVistrel::Opening(std::int32_t Passes) {
  Erode(Passes);
  Dilate(Passes);
}

void TVistrel::Closing(std::int32_t Passes) {
  Dilate(Passes);
  Erode(Passes);
}

}  // namespace Vistrl
