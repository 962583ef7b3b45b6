// Separate components on separate threads at once: each is used by one thread, and they
// share only the platform's memory blocks (and a second picture that all of them only read).
// Each thread's results are those of the same calls made on one thread alone.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <hwy/targets.h>

#include "component/Vistrl.h"
#include "component/VistrlTargets.h"
#include "platform/SysUtils.h"
#include "support/Pictures.h"

namespace {

using platform::TBitmap;
using Vistrl::TVistrel;

// Large enough that every buffer is a block the memory pool keeps; odd sizes, so that rows
// have padding.
constexpr std::int32_t W = 301, H = 217;

// A run of released calls: one-buffer and two-buffer operations, each acquiring and
// releasing its blocks, and compositing with the picture every thread shares.
void Work(TVistrel& V, TBitmap* Shared, int Round) {
  V.Add(static_cast<std::int16_t>(3 + Round));
  V.Erode(1);
  V.Multiply(1.1f);
  V.AlphaBlend(Shared, Vistrl::aoOver, 0.6f, 0.8f, false);
  V.Mirror(Vistrl::mkBoth);
  V.Closing(1);
  V.AlphaBlend(Shared, Vistrl::aoPlus, 0.3f, 0.4f, true);
  // And the same with the buffer held across the calls.
  V.SetPixelAccess(true);
  V.LogicalXor(0x5A);
  V.Dilate(1);
  V.Subtract(7, true);
  V.SetPixelAccess(false);
}

std::unique_ptr<TBitmap> Picture(std::uint32_t Seed) {
  auto B = std::make_unique<TBitmap>();
  B->SetSize(W, H);
  testing_support::FillPattern(*B, Seed);
  return B;
}

TEST(Threads, ComponentsOnSeparateThreadsGiveTheirSingleThreadResults) {
  constexpr int Threads = 6, Rounds = 4;
  const auto Shared = Picture(100);
  const std::size_t Before = platform::GetMemBlocksInUse();

  // What each component makes of its picture with the calls made on this thread alone.
  std::vector<std::vector<Vistrl::TPixelRec>> Want;
  for (int T = 0; T < Threads; ++T) {
    TVistrel V(nullptr);
    const auto Start = Picture(static_cast<std::uint32_t>(T + 1));
    V.SetBitmap(Start.get());
    for (int Round = 0; Round < Rounds; ++Round)
      Work(V, Shared.get(), Round);
    Want.push_back(testing_support::PixelsOf(*V.Bitmap()));
  }

  std::vector<std::vector<Vistrl::TPixelRec>> Got(Threads);
  {
    std::vector<std::jthread> Workers;
    for (int T = 0; T < Threads; ++T)
      Workers.emplace_back([&, T] {
        TVistrel V(nullptr);
        const auto Start = Picture(static_cast<std::uint32_t>(T + 1));
        V.SetBitmap(Start.get());
        for (int Round = 0; Round < Rounds; ++Round)
          Work(V, Shared.get(), Round);
        Got[static_cast<std::size_t>(T)] = testing_support::PixelsOf(*V.Bitmap());
      });
  }
  for (int T = 0; T < Threads; ++T)
    EXPECT_TRUE(Got[static_cast<std::size_t>(T)] == Want[static_cast<std::size_t>(T)])
        << "thread " << T;
  EXPECT_EQ(platform::GetMemBlocksInUse(), Before) << "every block came back";
}

// The target may be chosen on one thread while others run operations: each call runs on one
// of the targets, which all give the same bytes, and the choice is ours alone (Highway's
// process-wide one stays as it was).
TEST(Threads, ChoosingATargetWhileOthersWorkChangesNoByte) {
  constexpr int Threads = 4, Rounds = 3;
  const auto Shared = Picture(200);
  const std::string Before = Vistrl::detail::ActiveVectorTarget();
  // Highway sets its own when asked what the processor supports; ours never moves it.
  const std::size_t HighwayChoice = hwy::GetChosenTarget().GetIndex();
  std::vector<std::vector<Vistrl::TPixelRec>> Want;
  for (int T = 0; T < Threads; ++T) {
    TVistrel V(nullptr);
    const auto Start = Picture(static_cast<std::uint32_t>(T + 7));
    V.SetBitmap(Start.get());
    for (int Round = 0; Round < Rounds; ++Round)
      Work(V, Shared.get(), Round);
    Want.push_back(testing_support::PixelsOf(*V.Bitmap()));
  }
  std::vector<std::vector<Vistrl::TPixelRec>> Got(Threads);
  std::atomic<int> Running{Threads};
  {
    std::jthread Chooser([&] {
      const std::vector<std::string> Targets = Vistrl::VectorTargets();
      for (std::size_t I = 0; Running.load() > 0; ++I)
        Vistrl::UseVectorTarget(Targets[I % Targets.size()]);
    });
    std::vector<std::jthread> Workers;
    for (int T = 0; T < Threads; ++T)
      Workers.emplace_back([&, T] {
        TVistrel V(nullptr);
        const auto Start = Picture(static_cast<std::uint32_t>(T + 7));
        V.SetBitmap(Start.get());
        for (int Round = 0; Round < Rounds; ++Round)
          Work(V, Shared.get(), Round);
        Got[static_cast<std::size_t>(T)] = testing_support::PixelsOf(*V.Bitmap());
        --Running;
      });
  }
  Vistrl::UseVectorTarget(Before);
  for (int T = 0; T < Threads; ++T)
    EXPECT_TRUE(Got[static_cast<std::size_t>(T)] == Want[static_cast<std::size_t>(T)])
        << "thread " << T;
  EXPECT_EQ(hwy::GetChosenTarget().GetIndex(), HighwayChoice);
}

}  // namespace
