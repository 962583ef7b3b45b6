// Colour morphology: erosion and dilation by the majority choice over clipped 3 x 3
// neighbourhoods, and opening and closing built from them. The passes themselves are the
// kernels of VistrlMorphKernels.h.
#include <algorithm>
#include <exception>
#include <utility>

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

void TVistrel::MorphPasses(bool Dilation, std::int32_t Passes, TOperationScope& Scope,
                           std::int32_t ThenPasses) {
  const std::int64_t First = std::max<std::int32_t>(Passes, 0);
  const std::int64_t Total = First + std::max<std::int32_t>(ThenPasses, 0);
  for (std::int64_t Done = 0; Done < Total;) {
    // An allocation that fails leaves the held buffer with the passes completed so far; in
    // place, that is a copy of the bitmap, as a released call holds after its acquisition.
    // The block goes back if the sweep fails; it becomes the buffer only once it is done.
    struct TFresh {
      void* P = nullptr;
      ~TFresh() { platform::FreeMem(P); }
    } Fresh;
    try {
      Fresh.P = platform::GetMem(FBitsSize);
    } catch (...) {
      Scope.HoldCopy();
      throw;
    }
    // Several passes go in one sweep, into the one block. Each pass after the first still asks
    // for its block, given back at once: a request that fails then leaves the held buffer with
    // the passes before it, as it would one pass at a time.
    const std::int32_t Sweep =
        detail::SweepPasses(static_cast<std::int32_t>(std::min<std::int64_t>(Total - Done, 32)));
    // Bit K - 1: pass K of this sweep dilates.
    std::uint32_t Dilations = 0;
    for (std::int32_t K = 0; K < Sweep; ++K)
      if ((Done + K < First) == Dilation) Dilations |= std::uint32_t{1} << K;
    std::int32_t Granted = 1;
    std::exception_ptr Refused;
    for (; Granted < Sweep; ++Granted) {
      try {
        platform::FreeMem(platform::GetMem(FBitsSize));
      } catch (...) {
        Refused = std::current_exception();
        break;
      }
    }
    const std::int32_t W = ImageWidth(), H = ImageHeight();
    const auto* Source = static_cast<const std::uint8_t*>(FBits);
    auto* Dest = static_cast<std::uint8_t*>(Fresh.P);
    // A band of rows reads the rows around it from the source alone, so the bands of one
    // sweep run side by side; the next sweep starts when all of them are done. A band folds
    // Granted rows on each side again for its neighbours: bands are kept long enough that
    // these stay a small part of their work.
    const std::int32_t MinRows =
        std::max(detail::RowsPerTask(platform::DibStride24(W)), 16 * Granted);
    // A sweep that fails (a kernel's own memory, say) leaves the held buffer with the passes
    // before it, as a block refused before it does.
    try {
      if (W > 0)
        detail::ForRows(H, MinRows, [&](std::int32_t Begin, std::int32_t End) {
          detail::MorphMixedBand(Dilations, Granted, Source, Dest, W, H, Begin, End);
        });
    } catch (...) {
      Scope.HoldCopy();
      throw;
    }
    void* const Swept = std::exchange(Fresh.P, nullptr);
    // In place, the source was the bitmap's rows: the reserved block goes instead.
    if (Scope.InPlace())
      Scope.HoldCopy(Swept);
    else
      platform::FreeMem(FBits);
    FBits = Swept;
    Done += Granted;
    if (Refused) std::rethrow_exception(Refused);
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
// back and repainted after either. On a held buffer the halves leave nothing between them
// but the buffer, so they go on in the same sweeps: a sweep then holds passes of both kinds,
// each still asking for its block in its turn.
void TVistrel::Opening(std::int32_t Passes) {
  if (!FPixelAccess) {
    Erode(Passes);
    Dilate(Passes);
    return;
  }
  TOperationScope Scope(*this, TOperationScope::omInPlace);
  MorphPasses(false, Passes, Scope, Passes);
  Scope.Finish();
}

void TVistrel::Closing(std::int32_t Passes) {
  if (!FPixelAccess) {
    Dilate(Passes);
    Erode(Passes);
    return;
  }
  TOperationScope Scope(*this, TOperationScope::omInPlace);
  MorphPasses(true, Passes, Scope, Passes);
  Scope.Finish();
}

}  // namespace Vistrl
