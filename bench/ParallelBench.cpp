// Every operation held on all the cores the process may use, at 4096 x 4096 and 8192 x 8192,
// beside memcpy of the same buffer split over as many threads of oneTBB, beside the operation
// on one thread, and beside OpenCV's peer on OpenCV's default thread count (no more than
// those cores). The rows on one thread at 8192 x 8192 (ours, memcpy's, the peers') are here
// too; those at 4096 x 4096 are the other files' own.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <opencv2/core.hpp>
#include <vector>

#include "bench/BenchSupport.h"

namespace {

using bench::TMode;
using bench::TSize;

constexpr TSize ParallelSizes[] = {bench::Large, bench::Huge};

// The cores this process may run on, as the tool counts them: a machine of 15 cores that
// lets the run have 4 gets rows on 4 threads, not 15 threads fighting over 4 cores.
int MachineThreads() {
  return Vistrl::AvailableCores();
}

// OpenCV's thread count when nothing has set it (the peers' own file sets one thread), held
// to the cores the process may use as ours is.
int OpenCvDefaultThreads() {
  const int Kept = cv::getNumThreads();
  cv::setNumThreads(-1);
  const int Default = cv::getNumThreads();
  cv::setNumThreads(Kept);
  return std::min(Default, MachineThreads());
}

// The copy of the rows of a picture's buffer over Threads threads, split as the operations
// split theirs: tasks of a quarter of a megabyte at least.
void RunParallelMemcpy(benchmark::State& State, TSize Size, int Threads) {
  const std::size_t Stride = platform::DibStride24(Size.Width);
  const std::size_t Bytes = Stride * std::size_t(Size.Height);
  std::vector<std::uint8_t> From(Bytes, 1), To(Bytes);
  const std::size_t RowsPerTask = std::max<std::size_t>(1, (std::size_t{256} << 10) / Stride);
  tbb::task_arena Arena(Threads);
  bench::ResetPeakResident();
  for (auto _ : State) {
    Arena.execute([&] {
      tbb::parallel_for(
          tbb::blocked_range<std::size_t>(0, std::size_t(Size.Height), 2 * RowsPerTask - 1),
          [&](const tbb::blocked_range<std::size_t>& Rows) {
            std::memcpy(To.data() + Rows.begin() * Stride, From.data() + Rows.begin() * Stride,
                        (Rows.end() - Rows.begin()) * Stride);
          });
    });
    benchmark::DoNotOptimize(To.data());
    benchmark::ClobberMemory();
  }
}

void RunMemcpy(benchmark::State& State, TSize Size) {
  const std::size_t Bytes = platform::DibStride24(Size.Width) * std::size_t(Size.Height);
  std::vector<std::uint8_t> From(Bytes, 1), To(Bytes);
  bench::ResetPeakResident();
  for (auto _ : State) {
    std::memcpy(To.data(), From.data(), Bytes);
    benchmark::DoNotOptimize(To.data());
    benchmark::ClobberMemory();
  }
}

void AddRows() {
  const int Threads = MachineThreads();
  const int PeerThreads = OpenCvDefaultThreads();
  bench::AddRow({"memcpy", TMode::Baseline, bench::Huge, {}},
                [](benchmark::State& State) { RunMemcpy(State, bench::Huge); });
  for (const TSize Size : ParallelSizes)
    bench::AddRow({"memcpy", TMode::Baseline, Size, {}, Threads},
                  [=](benchmark::State& State) { RunParallelMemcpy(State, Size, Threads); });
  for (const bench::TOperation& Op : bench::Operations()) {
    const auto RunHeld = Op.RunHeld;
    bench::AddRow({Op.Operation, TMode::Held, bench::Huge, Op.Peers},
                  [=](benchmark::State& State) { RunHeld(State, bench::Huge); });
    for (const TSize Size : ParallelSizes)
      bench::AddRow({Op.Operation, TMode::Parallel, Size, Op.Peers, Threads},
                    [=](benchmark::State& State) {
                      Vistrl::SetWorkerThreads(Threads);
                      RunHeld(State, Size);
                      Vistrl::SetWorkerThreads(1);
                    });
  }
  for (const bench::TOperation& Peer : bench::ThreadedPeers()) {
    const auto Run = Peer.RunHeld;
    bench::AddRow({Peer.Operation, TMode::Peer, bench::Huge, {}},
                  [=](benchmark::State& State) { Run(State, bench::Huge); });
    for (const TSize Size : ParallelSizes)
      bench::AddRow({Peer.Operation, TMode::Peer, Size, {}, PeerThreads},
                    [=](benchmark::State& State) {
                      const int Kept = cv::getNumThreads();
                      cv::setNumThreads(PeerThreads);
                      Run(State, Size);
                      cv::setNumThreads(Kept);
                    });
  }
}

const bool Registered = [] {
  bench::AddLater(AddRows);
  return true;
}();

}  // namespace
