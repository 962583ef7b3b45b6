// The saves in progress, so that a program stopped by a signal leaves no temporary file.
#pragma once

#include <mutex>
#include <set>
#include <string>

namespace platform {

// The temporary files of the saves in progress, so that a program stopped by a signal can
// remove them. Never destroyed: a save on another thread may outlive static destruction.
struct TPendingSaves {
  std::mutex Lock;
  std::set<std::string> Names;
  bool Stopped = false;
};

TPendingSaves& PendingSaves();

// Removes the temporary file of every save in progress, and makes every save that starts
// from now on fail: for a program stopped by a signal, from the thread that waited for it
// (this takes a lock, so it is not for a signal handler itself). Saves writing in place are
// not undone.
void RemoveTemporaryFiles() noexcept;

}  // namespace platform
