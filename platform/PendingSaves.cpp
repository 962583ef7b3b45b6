/*
 * Holds one process-wide set of file names behind a mutex and unlinks them all on request.
 */
#include "platform/PendingSaves.h"

#include <unistd.h>

namespace platform {

TPendingSaves& PendingSaves() {
  static TPendingSaves* const P = new TPendingSaves;
  return *P;
}

void RemoveTemporaryFiles() noexcept {
  TPendingSaves& P = PendingSaves();
  const std::lock_guard Lock(P.Lock);
  P.Stopped = true;
  for (const std::string& Name : P.Names)
    (void)::unlink(Name.c_str());
  // Emptied under the lock, so a second call does not unlink the same names again.
  P.Names.clear();
}

}  // namespace platform
