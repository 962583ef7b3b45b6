// The operation bracket, the one way every operation opens and closes its call.
#pragma once

#include <utility>

#include "component/Vistrl.h"

namespace Vistrl {

// Notes PixelAccess() when made and acquires the buffer unless it is held already; Finish()
// releases it (write-back and repaint) only if this scope acquired it. Leaving the scope
// without Finish(), that is by an exception raised by the work, leaves the buffer held for
// the next SetPixelAccess(false) or the destructor to write back.
class TVistrel::TOperationScope {
 public:
  // The acquisition's own failures (an empty picture, no memory) leave nothing held.
  explicit TOperationScope(TVistrel& Owner) : FOwner(Owner), FWasHeld(Owner.FPixelAccess) {
    if (!FWasHeld) FOwner.SetPixelAccess(true);
  }
  TOperationScope(const TOperationScope&) = delete;
  TOperationScope& operator=(const TOperationScope&) = delete;
  ~TOperationScope() = default;

  // The end of the call: a buffer this scope acquired is written back, freed and repainted;
  // a buffer the caller held stays held. Only the first call does anything.
  void Finish() {
    if (!FOpen) return;
    FOpen = false;
    if (!FWasHeld) FOwner.SetPixelAccess(false);
  }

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

 private:
  TVistrel& FOwner;
  const bool FWasHeld;
  bool FOpen = true;
};

}  // namespace Vistrl
