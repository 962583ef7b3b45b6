// The worker threads of the operations: a count, and a oneTBB arena of that many threads.
#include "component/VistrlWorkers.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#if VISTREL_WORKER_THREADS
#include <tbb/global_control.h>
#endif

namespace Vistrl {

namespace {

std::atomic<int> GWorkers{1};
#if VISTREL_WORKER_THREADS
std::mutex GArenaLock;
std::shared_ptr<tbb::task_arena> GArena;
int GArenaWorkers = 0;
#endif

}  // namespace

void SetWorkerThreads(int Count) {
  GWorkers.store(std::max(Count, 1), std::memory_order_relaxed);
}

int WorkerThreads() {
  return GWorkers.load(std::memory_order_relaxed);
}

int AvailableCores() {
#if defined(__linux__)
  cpu_set_t Set;
  CPU_ZERO(&Set);
  if (::sched_getaffinity(0, sizeof Set, &Set) == 0) return std::max(CPU_COUNT(&Set), 1);
#endif
  return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}

#if VISTREL_WORKER_THREADS
namespace detail {

std::shared_ptr<tbb::task_arena> WorkerArena() {
  const std::lock_guard<std::mutex> Lock(GArenaLock);
  // oneTBB gives an arena no more threads than its limit on parallelism (the cores the
  // process may use, unless the host program set another limit) and writes a warning on
  // standard error when asked for more. Those threads would never come, and the bytes are
  // the same for every count, so the arena asks for what it can have.
  const std::size_t Allowed = std::max<std::size_t>(
      tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism), 1);
  const int Workers =
      static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(WorkerThreads()), Allowed));
  if (GArena == nullptr || GArenaWorkers != Workers) {
    GArena = std::make_shared<tbb::task_arena>(Workers);
    // The arena takes the floating-point settings of the thread that initialises it for
    // its workers: the default ones, not whatever the first caller had set.
    const platform::TDefaultFloatEnvironment Nearest;
    GArena->initialize();
    GArenaWorkers = Workers;
  }
  return GArena;
}

}  // namespace detail
#endif

}  // namespace Vistrl
