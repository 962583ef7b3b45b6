// Every operation with each of its memory requests failing in turn: the error passes out,
// PixelAccess ends as promised, the picture holds either nothing new or exactly the work
// completed before the failure, and no block is left behind.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "component/Vistrl.h"
#include "component/VistrlTargets.h"
#include "support/FaultyAllocation.h"
#include "support/Pictures.h"

namespace Vistrl {
namespace {

using platform::TBitmap;
using testing_support::FillPattern;
using testing_support::PixelsOf;

using TOperation = std::function<void(TVistrel&, TBitmap& Second)>;

struct TCase {
  std::string Name;
  TOperation Run;
  // For operations made of passes: the picture after the first Completed passes, given
  // the original picture; empty for operations that change nothing before they fail.
  std::function<void(TVistrel&, int Completed)> Partial;
};

void PrintTo(const TCase& C, std::ostream* Os) {
  *Os << C.Name;
}

const int Passes = 3;

std::vector<TCase> Cases() {
  auto Simple = [](std::string Name, TOperation Run) { return TCase{Name, Run, nullptr}; };
  std::vector<TCase> C = {
      Simple("Add", [](TVistrel& V, TBitmap&) { V.Add(7); }),
      Simple("Subtract", [](TVistrel& V, TBitmap&) { V.Subtract(7, true); }),
      Simple("Multiply", [](TVistrel& V, TBitmap&) { V.Multiply(0.75f); }),
      Simple("Square", [](TVistrel& V, TBitmap&) { V.Square(); }),
      Simple("LogicalAnd", [](TVistrel& V, TBitmap&) { V.LogicalAnd(0x3C); }),
      Simple("LogicalOr", [](TVistrel& V, TBitmap&) { V.LogicalOr(0x3C); }),
      Simple("LogicalXor", [](TVistrel& V, TBitmap&) { V.LogicalXor(0x3C); }),
      Simple("LogicalNot", [](TVistrel& V, TBitmap&) { V.LogicalNot(); }),
      Simple("ShiftLeft", [](TVistrel& V, TBitmap&) { V.ShiftLeft(2); }),
      Simple("ShiftRight", [](TVistrel& V, TBitmap&) { V.ShiftRight(2); }),
      Simple("MirrorBoth", [](TVistrel& V, TBitmap&) { V.Mirror(mkBoth); }),
  };
  for (std::uint8_t Op = aoOver; Op <= aoPlus; ++Op)
    C.push_back(Simple("AlphaBlend" + std::to_string(Op), [Op](TVistrel& V, TBitmap& B) {
      V.AlphaBlend(&B, static_cast<TAlphaOperation>(Op), 0.3f, 0.6f, false);
    }));
  // Opening and Closing are two operations: the first completes (and is written back)
  // before the second starts, so their partial states count passes across both halves.
  auto Twice = [](void (TVistrel::*First)(std::int32_t), void (TVistrel::*Second)(std::int32_t)) {
    return [=](TVistrel& V, int Completed) {
      if (Completed <= Passes) {
        (V.*First)(Completed);
      } else {
        (V.*First)(Passes);
        (V.*Second)(Completed - Passes);
      }
    };
  };
  C.push_back({"Erode", [](TVistrel& V, TBitmap&) { V.Erode(Passes); },
               [](TVistrel& V, int Completed) { V.Erode(Completed); }});
  C.push_back({"Dilate", [](TVistrel& V, TBitmap&) { V.Dilate(Passes); },
               [](TVistrel& V, int Completed) { V.Dilate(Completed); }});
  C.push_back({"Opening", [](TVistrel& V, TBitmap&) { V.Opening(Passes); },
               Twice(&TVistrel::Erode, &TVistrel::Dilate)});
  C.push_back({"Closing", [](TVistrel& V, TBitmap&) { V.Closing(Passes); },
               Twice(&TVistrel::Dilate, &TVistrel::Erode)});
  return C;
}

class FaultInjectionTest : public ::testing::TestWithParam<TCase> {
 protected:
  void SetUp() override {
    Original.SetSize(7, 5);
    FillPattern(Original, 3);
    Second.SetSize(7, 5);
    FillPattern(Second, 4);
  }
  void TearDown() override { platform::SetGetMemFault(0); }

  // The picture the operation leaves after Completed passes (or after a full run).
  std::vector<Vistrl::TPixelRec> Expected(int Completed, bool Full) {
    TVistrel V(nullptr);
    V.SetBitmap(&Original);
    if (Full)
      GetParam().Run(V, Second);
    else if (Completed > 0)
      GetParam().Partial(V, Completed);
    return PixelsOf(*V.Bitmap());
  }

  TBitmap Original, Second;
};

TEST_P(FaultInjectionTest, EachRequestFailingInTurnKeepsThePromises) {
  for (const bool Held : {false, true}) {
    bool Completed = false;
    for (std::uint32_t N = 1; !Completed; ++N) {
      ASSERT_LT(N, 20u) << "the operation keeps asking for memory";
      SCOPED_TRACE((Held ? "held, request " : "released, request ") + std::to_string(N));
      const std::size_t Blocks = platform::GetMemBlocksInUse();
      {
        TVistrel V(nullptr);
        testing_support::TRecordingPeer Peer(V);
        V.SetBitmap(&Original);
        if (Held) V.SetPixelAccess(true);
        const std::size_t HeldBlocks = platform::GetMemBlocksInUse();
        platform::SetGetMemFault(N);
        try {
          GetParam().Run(V, Second);
          Completed = true;
        } catch (const platform::EOutOfMemory&) {
        }
        platform::SetGetMemFault(0);
        if (Completed) {
          // Every operation asks for memory at least once when it acquires the buffer.
          if (!Held) {
            EXPECT_GT(N, 1u);
          }
          EXPECT_EQ(V.PixelAccess(), Held);
          V.SetPixelAccess(false);
          EXPECT_EQ(PixelsOf(*V.Bitmap()), Expected(0, true));
          break;
        }
        // Which request failed tells how much work was done before it.
        const int Acquisitions = Held ? 0 : 1;
        int Done = 0;
        bool StillHeld = Held;
        if (GetParam().Partial) {
          // Per half: an acquisition (unless held), then one request per pass.
          const int PerHalf = Acquisitions + Passes;
          const int Failed = static_cast<int>(N) - 1;  // requests that succeeded
          const bool TwoHalves = GetParam().Name == "Opening" || GetParam().Name == "Closing";
          const int Half = TwoHalves ? Failed / PerHalf : 0;
          const int InHalf = Failed - Half * PerHalf;
          Done = Half * Passes + std::max(0, InHalf - Acquisitions);
          StillHeld = Held || InHalf >= Acquisitions;
          EXPECT_EQ(platform::GetMemBlocksInUse(),
                    StillHeld ? HeldBlocks + (Held ? 0 : 1) : HeldBlocks);
        } else {
          EXPECT_EQ(platform::GetMemBlocksInUse(), HeldBlocks) << "a block was left behind";
        }
        EXPECT_EQ(V.PixelAccess(), StillHeld);
        V.SetPixelAccess(false);
        if (GetParam().Partial)
          EXPECT_EQ(PixelsOf(*V.Bitmap()), Expected(Done, false)) << Done << " passes";
        else
          EXPECT_EQ(PixelsOf(*V.Bitmap()), PixelsOf(Original)) << "a pixel changed";
      }
      EXPECT_EQ(platform::GetMemBlocksInUse(), Blocks) << "leak";
    }
  }
}

// The morphology's sweeps take memory of their own beside the blocks (each thread's planar
// rows, made as a thread first needs them): each such allocation failing in turn, on a thread
// that has none yet, leaves no block behind and the buffer held with no pass of the failed
// sweep, and a later call on that thread completes.
TEST(FaultInjection, AMorphologySweepThatFailsGivesItsBlockBack) {
  TBitmap Original;
  Original.SetSize(300, 40);
  FillPattern(Original, 5);
  TBitmap Expected;
  Expected.Assign(&Original);
  {
    TVistrel V(nullptr);
    V.SetBitmap(&Expected);
    V.Erode(2);
  }
  std::uint32_t Failures = 0;
  bool Completed = false;
  for (std::uint32_t N = 1; !Completed && N < 50; ++N) {
    SCOPED_TRACE("allocation " + std::to_string(N));
    const std::size_t Blocks = platform::GetMemBlocksInUse();
    TBitmap B;
    B.Assign(&Original);
    bool Failed = false;
    std::vector<TPixelRec> After;
    // A fresh thread: its sweep rows are made on the first pass.
    std::thread([&] {
      TVistrel V(nullptr);
      V.SetBitmap(&B);
      testing_support::FailAllocation(N);
      try {
        V.Erode(2);
        Completed = true;
      } catch (const std::bad_alloc&) {
        Failed = true;
      } catch (const platform::EOutOfMemory&) {
        Failed = true;
      }
      testing_support::FailAllocation(0);
      if (Failed) {
        // As after a refused block: the buffer stays held, with no pass of the failed sweep.
        EXPECT_TRUE(V.PixelAccess());
        V.SetPixelAccess(false);
        EXPECT_EQ(PixelsOf(B), PixelsOf(Original)) << "a pixel changed";
        V.Erode(2);
      }
    }).join();
    Failures += Failed ? 1 : 0;
    EXPECT_EQ(platform::GetMemBlocksInUse(), Blocks) << "a block was left behind";
    if (Completed || Failed) {
      EXPECT_EQ(PixelsOf(B), PixelsOf(Expected)) << (Failed ? "after a retry" : "");
    }
  }
  EXPECT_TRUE(Completed);
  if (!detail::PlainKernels()) {
    EXPECT_GT(Failures, 0u) << "no allocation of the sweep was reached";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, FaultInjectionTest, ::testing::ValuesIn(Cases()),
                         [](const auto& Info) { return Info.param.Name; });

}  // namespace
}  // namespace Vistrl
