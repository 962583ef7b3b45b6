#include "cli/Signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "platform/pictures/PendingSaves.h"

namespace cli {

namespace {

sigset_t Stopping() {
  sigset_t Set;
  sigemptyset(&Set);
  sigaddset(&Set, SIGINT);
  sigaddset(&Set, SIGTERM);
  sigaddset(&Set, SIGHUP);
  return Set;
}

// Where a save was copying its complete picture into a target with other names, the target
// is now half rewritten: its temporary file stays, and the user is told where it is, in the
// form of every error, "vistrel: FILE: message".
std::string& KeptLines() {
  static std::string* const Lines = new std::string;
  return *Lines;
}

void NoteKept(const std::string& Temporary, const std::string& Target) {
  try {
    KeptLines() += "vistrel: " + Target +
                   ": it was being rewritten in place and may be incomplete; the complete new "
                   "picture is kept in " +
                   Temporary + "\n";
  } catch (...) {
    // Without memory the file still stays; only the line is lost.
  }
}

// The signal is taken on a thread of its own rather than in a handler, so that removing
// the files may take the lock the saves hold for a moment; the workers are left as they
// are, as the process ends at once.
[[noreturn]] void Wait(sigset_t Set) {
  int Signal = 0;
  while (::sigwait(&Set, &Signal) != 0) {
  }
  platform::RemoveTemporaryFiles(&NoteKept);
  char Line[96];
  const int Length = std::snprintf(Line, sizeof Line, "%svistrel: stopped by %s\n",
                                   ::isatty(STDERR_FILENO) != 0 ? "\r\033[K" : "",
                                   Signal == SIGINT    ? "Ctrl-C (SIGINT)"
                                   : Signal == SIGTERM ? "SIGTERM"
                                                       : "SIGHUP");
  if (Length > 0) (void)!::write(STDERR_FILENO, Line, static_cast<std::size_t>(Length));
  const std::string& Kept = KeptLines();
  if (!Kept.empty()) (void)!::write(STDERR_FILENO, Kept.data(), Kept.size());
  ::_exit(128 + Signal);
}

}  // namespace

void StopCleanlyOnSignals() {
  const sigset_t Set = Stopping();
  if (::pthread_sigmask(SIG_BLOCK, &Set, nullptr) != 0) return;
  try {
    std::thread(Wait, Set).detach();
  } catch (const std::system_error&) {
    // No thread to wait on: the signals keep their default effect.
    ::pthread_sigmask(SIG_UNBLOCK, &Set, nullptr);
  }
}

}  // namespace cli
