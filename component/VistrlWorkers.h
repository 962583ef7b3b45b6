// Rows of one operation split over the worker threads that SetWorkerThreads() asks for.
#pragma once

// A build may leave the worker threads out (-DVISTREL_WORKER_THREADS=0, the CMake option of
// that name); everything that includes this header then runs the rows on the calling thread.
#ifndef VISTREL_WORKER_THREADS
#define VISTREL_WORKER_THREADS 1
#endif

#if VISTREL_WORKER_THREADS
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "component/Vistrl.h"
#include "platform/SysUtils.h"

namespace Vistrl::detail {

#if VISTREL_WORKER_THREADS
// The arena of WorkerThreads() threads (the caller's among them); made again when the count
// changes. An operation holds the arena it was given until it returns, so a count changed
// meanwhile on another thread takes effect from the next operation on.
std::shared_ptr<tbb::task_arena> WorkerArena();
#endif

// The rows per task for rows of BytesPerRow bytes: enough to keep a worker busy for longer
// than it takes to hand it the task.
inline std::int32_t RowsPerTask(std::size_t BytesPerRow) {
  constexpr std::size_t TaskBytes = std::size_t{256} << 10;
  return static_cast<std::int32_t>(
      std::max<std::size_t>(1, TaskBytes / std::max<std::size_t>(BytesPerRow, 1)));
}

// Whether ForRows(Rows, MinRowsPerTask, ...) hands its rows to more than one call: a caller
// that works in place where the rows go as one can then leave out its working memory.
inline bool SplitsRows(std::int32_t Rows, std::int32_t MinRowsPerTask) {
#if !VISTREL_WORKER_THREADS
  (void)Rows;
  (void)MinRowsPerTask;
  return false;
#else
  return WorkerThreads() > 1 && Rows / 2 >= std::max<std::int32_t>(MinRowsPerTask, 1);
#endif
}

// Calls Body(RowBegin, RowEnd) over ranges that together cover rows 0 to Rows - 1 once
// each, and returns when all have run. With one worker thread, or fewer than twice
// MinRowsPerTask rows, that is one call Body(0, Rows) on the calling thread; otherwise the
// ranges, of at least MinRowsPerTask rows each, run on the workers, each in the default
// floating-point environment whatever the worker had before. Body must give the same
// bytes however the rows are split. An exception raised by Body passes out once every task
// has stopped.
template <class F>
void ForRows(std::int32_t Rows, std::int32_t MinRowsPerTask, F&& Body) {
  if (Rows <= 0) return;
#if !VISTREL_WORKER_THREADS
  // Built without worker threads: every count runs as one.
  (void)MinRowsPerTask;
  Body(std::int32_t{0}, Rows);
#else
  MinRowsPerTask = std::max<std::int32_t>(MinRowsPerTask, 1);
  if (!SplitsRows(Rows, MinRowsPerTask)) {
    Body(std::int32_t{0}, Rows);
    return;
  }
  // A range is split in two halves while it holds more than the grain: with a grain of
  // 2 * MinRowsPerTask - 1 rows, no half falls below MinRowsPerTask.
  const std::int32_t Grain = 2 * MinRowsPerTask - 1;
  const std::shared_ptr<tbb::task_arena> Arena = WorkerArena();
  Arena->execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::int32_t>(0, Rows, static_cast<std::size_t>(Grain)),
                      [&](const tbb::blocked_range<std::int32_t>& Range) {
                        const platform::TDefaultFloatEnvironment Nearest;
                        Body(Range.begin(), Range.end());
                      });
  });
#endif
}

}  // namespace Vistrl::detail
