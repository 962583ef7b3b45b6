#include "platform/pictures/PendingSaves.h"

#include <unistd.h>

namespace platform {

TPendingSaves& PendingSaves() {
  static TPendingSaves* const P = new TPendingSaves;
  return *P;
}

void RemoveTemporaryFiles(TKeptTemporary Kept) noexcept {
  TPendingSaves& P = PendingSaves();
  const std::lock_guard Lock(P.Lock);
  P.Stopped = true;
  for (auto It = P.Names.begin(); It != P.Names.end();) {
    if (!It->second.empty()) {
      // Its save may still finish the copy, but must not remove the file named here.
      if (Kept != nullptr) Kept(It->first, It->second);
      ++It;
      continue;
    }
    (void)::unlink(It->first.c_str());
    It = P.Names.erase(It);
  }
}

}  // namespace platform
