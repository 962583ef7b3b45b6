// Ctrl-C and kill during a run: the temporary files of the saves in progress are removed (but
// for one whose complete picture is being copied into its half rewritten target: it stays,
// and standard error says where) and the tool exits at once with 128 + the signal's number
// (130 for SIGINT, 143 for SIGTERM).
#pragma once

namespace cli {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, and so in every thread started
// after it, and waits for them on a thread of its own. Call it first, before any thread.
void StopCleanlyOnSignals();

}  // namespace cli
