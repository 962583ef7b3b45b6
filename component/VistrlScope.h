// The operation bracket, the one way every operation opens and closes its call.
#pragma once

#include <utility>

#include "component/Vistrl.h"
#include "platform/SysUtils.h"

namespace Vistrl {

// Pins the default floating-point environment (round to nearest, ties to even) for its
// lifetime, whatever mode the caller has set, and gives the caller's back when it ends.
// Notes PixelAccess() when made and acquires the buffer unless it is held already; Finish()
// releases it (write-back and repaint) only if this scope acquired it. Leaving the scope
// without Finish(), that is by an exception raised by the work, leaves the buffer held for
// the next SetPixelAccess(false) or the destructor to write back.
//
// In place, for work that cannot fail once it has begun (the point operations, Mirror,
// compositing), a released call skips the copies: the buffer is requested as a released
// call's is, so that it fails where that one would, but the work runs on the bitmap's own
// rows, which have the buffer's layout. The bitmap then holds the result when Finish()
// repaints, as after a write-back, after one pass over the pixels instead of three. Should
// the work raise after all, the call ends released with no repaint.
class TVistrel::TOperationScope {
 public:
  enum TMode { omCopy, omInPlace };

  // The acquisition's own failures (an empty picture, no memory) leave nothing held.
  explicit TOperationScope(TVistrel& Owner, TMode Mode = omCopy);
  TOperationScope(const TOperationScope&) = delete;
  TOperationScope& operator=(const TOperationScope&) = delete;
  ~TOperationScope();

  // The end of the call: a buffer this scope acquired is written back, freed and repainted;
  // a buffer the caller held stays held. Only the first call does anything.
  void Finish();

  // Runs Check, work that changes no pixel (a test of the arguments or of the pictures).
  // Whatever it raises closes the bracket first, as Finish() does, so that the caller finds
  // PixelAccess() as it was on entry, and then goes on to the caller.
  template <class TCheck>
  decltype(auto) Checked(TCheck&& Check) {
    try {
      return std::forward<TCheck>(Check)();
    } catch (...) {
      Finish();
      throw;
    }
  }

  // Closes the bracket as Finish() does and raises Error: the call is refused after the
  // buffer was acquired, with no pixel changed.
  template <class TError>
  [[noreturn]] void Refuse(TError&& Error) {
    Finish();
    throw std::forward<TError>(Error);
  }

  // For work in place that goes on in a buffer of its own before it changes the bitmap:
  // Bits, from GetMem, becomes the held buffer, as if the call had acquired it, and the
  // reserved block is freed unless it is Bits. Finish() then writes it back; an exception
  // leaves it held. Without Bits, the reserved block becomes the held buffer, a copy of the
  // bitmap's rows. Nothing happens when the scope is not in place.
  void HoldCopy(void* Bits = nullptr) noexcept;
  bool InPlace() const noexcept { return FInPlace; }

 private:
  void EndInPlace() noexcept;

  // First, so that it is set before the acquisition and restored after everything else.
  const platform::TDefaultFloatEnvironment FFloatEnvironment;
  TVistrel& FOwner;
  const bool FWasHeld;
  bool FOpen = true;
  // In place: the buffer requested and not used.
  bool FInPlace = false;
  void* FReserved = nullptr;
};

}  // namespace Vistrl
