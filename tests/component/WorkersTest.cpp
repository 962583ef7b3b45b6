// Worker threads: the count, the split of rows, and the bytes of every point operation and
// Mirror with 2 and 7 workers against 1, held and released, on heights that are no multiple
// of either and widths with and without row padding.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "component/Vistrl.h"
#include "component/VistrlWorkers.h"
#include "support/Pictures.h"

namespace Vistrl {
namespace {

using platform::TBitmap;

// Leaves the count at 1, as every other test expects it.
class WorkerCount : public testing::Test {
 protected:
  void TearDown() override { SetWorkerThreads(1); }
};

using WorkerThreadsTest = WorkerCount;

TEST_F(WorkerThreadsTest, OneUnlessSetAndNeverBelowOne) {
  EXPECT_EQ(WorkerThreads(), 1);
  for (const auto& [Asked, Got] :
       std::vector<std::pair<int, int>>{{7, 7}, {2, 2}, {0, 1}, {-3, 1}, {1, 1}, {64, 64}}) {
    SetWorkerThreads(Asked);
    EXPECT_EQ(WorkerThreads(), Got) << Asked;
  }
}

struct TSplit {
  std::vector<std::pair<std::int32_t, std::int32_t>> Ranges;
  std::vector<std::thread::id> Threads;
};

TSplit Split(std::int32_t Rows, std::int32_t MinRowsPerTask) {
  TSplit Result;
  std::mutex Lock;
  detail::ForRows(Rows, MinRowsPerTask, [&](std::int32_t Begin, std::int32_t End) {
    const std::lock_guard<std::mutex> Guard(Lock);
    Result.Ranges.emplace_back(Begin, End);
    Result.Threads.push_back(std::this_thread::get_id());
  });
  std::sort(Result.Ranges.begin(), Result.Ranges.end());
  return Result;
}

#if defined(__linux__)
// The cores are those the process may run on, not those the machine has: narrowed to one
// or two of them (as taskset or a container would), the count follows.
TEST_F(WorkerThreadsTest, AvailableCoresAreTheAffinitysNotTheMachines) {
  cpu_set_t Kept;
  ASSERT_EQ(::sched_getaffinity(0, sizeof Kept, &Kept), 0);
  EXPECT_EQ(AvailableCores(), CPU_COUNT(&Kept));
  std::vector<std::size_t> Allowed;
  for (std::size_t C = 0; C < CPU_SETSIZE; ++C)
    if (CPU_ISSET(C, &Kept)) Allowed.push_back(C);
  for (std::size_t Count = 1; Count <= std::min<std::size_t>(2, Allowed.size()); ++Count) {
    cpu_set_t Narrow;
    CPU_ZERO(&Narrow);
    for (std::size_t I = 0; I < Count; ++I)
      CPU_SET(Allowed[I], &Narrow);
    ASSERT_EQ(::sched_setaffinity(0, sizeof Narrow, &Narrow), 0);
    EXPECT_EQ(AvailableCores(), static_cast<int>(Count));
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof Kept, &Kept), 0);
}
#endif

TEST_F(WorkerThreadsTest, RowsAreCoveredOnceInRangesOfAtLeastTheMinimum) {
  for (const int Workers : {1, 2, 7}) {
    SetWorkerThreads(Workers);
    for (const std::int32_t Rows : {0, 1, 13, 601, 1201})
      for (const std::int32_t Min : {1, 10, 83, 1000}) {
        SCOPED_TRACE(std::to_string(Workers) + " workers, " + std::to_string(Rows) +
                     " rows, at least " + std::to_string(Min));
        const TSplit S = Split(Rows, Min);
        std::int32_t Next = 0;
        for (const auto& [Begin, End] : S.Ranges) {
          EXPECT_EQ(Begin, Next);
          EXPECT_GT(End, Begin);
          if (S.Ranges.size() > 1) {
            EXPECT_GE(End - Begin, Min);
          }
          Next = End;
        }
        EXPECT_EQ(Next, Rows);
        if (Workers == 1 || Rows < 2 * Min) {
          // All on the calling thread, in one piece, as without workers.
          EXPECT_EQ(S.Ranges.size(), Rows == 0 ? 0u : 1u);
          for (const std::thread::id Id : S.Threads)
            EXPECT_EQ(Id, std::this_thread::get_id());
        } else if (Rows >= 8 * Min) {
          EXPECT_GT(S.Ranges.size(), 1u);
        }
      }
  }
}

TEST_F(WorkerThreadsTest, AnExceptionFromARangePassesOut) {
  SetWorkerThreads(7);
  EXPECT_THROW(detail::ForRows(1201, 10,
                               [](std::int32_t Begin, std::int32_t) {
                                 if (Begin > 0) throw platform::EInvalidOp();
                               }),
               platform::EInvalidOp);
}

// A count changed on one thread while another runs its rows: the running operation keeps
// the arena it began with (it was destroyed under it once), and both cover every row.
TEST_F(WorkerThreadsTest, ACountChangedMeanwhileLeavesARunningOperationWhole) {
  SetWorkerThreads(3);
  std::atomic<bool> Done{false};
  std::thread Changer([&] {
    for (int I = 0; !Done.load(); ++I) {
      SetWorkerThreads(2 + I % 4);
      EXPECT_EQ(Split(400, 10).Ranges.back().second, 400);
    }
  });
  for (int Round = 0; Round < 200; ++Round) {
    std::atomic<std::int64_t> Covered{0};
    detail::ForRows(400, 10, [&](std::int32_t Begin, std::int32_t End) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      Covered += End - Begin;
    });
    ASSERT_EQ(Covered.load(), 400) << "round " << Round;
  }
  Done = true;
  Changer.join();
}

struct TOperationCase {
  std::string Name;
  std::function<void(TVistrel&)> Run;
};

void PrintTo(const TOperationCase& C, std::ostream* Os) {
  *Os << C.Name;
}

// The bytes of the whole bitmap, padding included, after Run on a held or released
// component with Workers workers.
std::vector<std::uint8_t> BytesAfter(const TOperationCase& Case, std::int32_t Width,
                                     std::int32_t Height, bool Held, int Workers) {
  TBitmap Picture;
  Picture.SetSize(Width, Height);
  testing_support::FillPattern(Picture, 3);
  TVistrel V(nullptr);
  V.SetBitmap(&Picture);
  SetWorkerThreads(Workers);
  if (Held) V.SetPixelAccess(true);
  Case.Run(V);
  if (Held) V.SetPixelAccess(false);
  SetWorkerThreads(1);
  const std::uint8_t* Bits = V.Bitmap()->Bits();
  return {Bits, Bits + V.Bitmap()->Stride() * static_cast<std::size_t>(Height)};
}

class WorkersSameBytes : public WorkerCount, public testing::WithParamInterface<TOperationCase> {
 protected:
  void Check() {
    // 1201 rows: no multiple of 2 or 7, and long enough to be split into several ranges.
    for (const std::int32_t Width : {512, 523})
      for (const bool Held : {true, false}) {
        const auto Alone = BytesAfter(GetParam(), Width, 1201, Held, 1);
        for (const int Workers : {2, 7})
          ASSERT_EQ(BytesAfter(GetParam(), Width, 1201, Held, Workers), Alone)
              << Workers << " workers, width " << Width << (Held ? ", held" : ", released");
      }
  }
};

using PointOpsWorkers = WorkersSameBytes;
using MirrorWorkers = WorkersSameBytes;

TEST_P(PointOpsWorkers, GiveTheBytesOfOneWorker) {
  Check();
}
TEST_P(MirrorWorkers, GiveTheBytesOfOneWorker) {
  Check();
}

INSTANTIATE_TEST_SUITE_P(
    Every, PointOpsWorkers,
    testing::Values(TOperationCase{"Add", [](TVistrel& V) { V.Add(40); }},
                    TOperationCase{"SubtractReverse", [](TVistrel& V) { V.Subtract(200, true); }},
                    TOperationCase{"Multiply07", [](TVistrel& V) { V.Multiply(0.7f); }},
                    TOperationCase{"Multiply15", [](TVistrel& V) { V.Multiply(1.5f); }},
                    TOperationCase{"Square", [](TVistrel& V) { V.Square(); }},
                    TOperationCase{"LogicalAnd", [](TVistrel& V) { V.LogicalAnd(0x3C); }},
                    TOperationCase{"LogicalNot", [](TVistrel& V) { V.LogicalNot(); }},
                    TOperationCase{"ShiftLeft", [](TVistrel& V) { V.ShiftLeft(3); }},
                    TOperationCase{"ShiftRight", [](TVistrel& V) { V.ShiftRight(2); }}),
    [](const auto& Info) { return Info.param.Name; });

INSTANTIATE_TEST_SUITE_P(
    Every, MirrorWorkers,
    testing::Values(TOperationCase{"Vertical", [](TVistrel& V) { V.Mirror(mkVertical); }},
                    TOperationCase{"Horizontal", [](TVistrel& V) { V.Mirror(mkHorizontal); }},
                    TOperationCase{"Both", [](TVistrel& V) { V.Mirror(mkBoth); }}),
    [](const auto& Info) { return Info.param.Name; });

}  // namespace
}  // namespace Vistrl
