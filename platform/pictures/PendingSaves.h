// The saves in progress, so that a program stopped by a signal leaves no temporary file
// behind, and never removes the only complete copy of a picture.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace platform {

// The temporary files of the saves in progress, so that a program stopped by a signal can
// remove them. Never destroyed: a save on another thread may outlive static destruction.
struct TPendingSaves {
  std::mutex Lock;
  // Each temporary file, with the target it is being copied into once that copy has begun
  // (empty before): from then on the target is half rewritten and the temporary file holds
  // the only complete picture.
  std::map<std::string, std::string> Names;
  bool Stopped = false;
};

TPendingSaves& PendingSaves();

// Called for each temporary file that RemoveTemporaryFiles keeps, with the target that was
// being rewritten from it, under the registry's lock.
using TKeptTemporary = void (*)(const std::string& Temporary, const std::string& Target);

// Removes the temporary file of every save in progress, and makes every save that starts
// from now on fail: for a program stopped by a signal, from the thread that waited for it
// (this takes a lock, so it is not for a signal handler itself). A save that is copying its
// temporary file into its target (a target with other names or an owner the saver cannot
// give) keeps that file, now the only complete copy, and Kept (if given) hears of it; the
// save itself may go on, but no longer removes the file. A save that reaches its copy after
// this fails and leaves the target as it was. Saves writing in place are not undone.
void RemoveTemporaryFiles(TKeptTemporary Kept = nullptr) noexcept;

}  // namespace platform
