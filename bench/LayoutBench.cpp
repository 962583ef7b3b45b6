// The layout reader on a window of n sibling controls, and their teardown with the window:
// rows of n = 1000, 2000 and 4000 objects ("1000x1" in the size column), whose objects per
// second stay the same where the cost grows in proportion to n.
//
// Torn down right after it was read, a small window is still in the caches and a large one
// no longer is: that row grows faster than n from the memory alone. The cold row first
// sweeps the caches (the clock stopped), as a window closed long after it opened finds them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "platform/Controls.h"
#include "platform/Layouts.h"

namespace {

using namespace platform;

class TBenchForm : public TWinControl {
 public:
  using TWinControl::TWinControl;
};

class TBenchControl : public TWinControl {
 public:
  using TWinControl::TWinControl;
};

const TClassRegistry& Classes() {
  static const std::unique_ptr<TClassRegistry> Registry = [] {
    auto R = std::make_unique<TClassRegistry>();
    RegisterControlClasses(*R);
    const TClassInfo* WinControl = R->Find("TWinControl");
    R->Register<TBenchForm>("TBenchForm", WinControl, false);
    TPublisher<TBenchControl> P(R->Register<TBenchControl>("TBenchControl", WinControl));
    PublishVisibility(P);
    PublishAlign(P);
    PublishTabOrder(P);
    return R;
  }();
  return *Registry;
}

// A window of Count buttons in rows, each as a designer stores it.
std::string Layout(std::int32_t Count) {
  std::string Text = "object Form1: TBenchForm\n  Width = 800\n  Height = 600\n";
  for (std::int32_t I = 0; I < Count; ++I) {
    const std::string N = std::to_string(I);
    Text += "  object Button" + N + ": TBenchControl\n    Left = " + std::to_string(I % 10 * 80) +
            "\n    Top = " + std::to_string(I / 10 * 30) +
            "\n    Width = 75\n    Height = 25\n    TabOrder = " + N + "\n  end\n";
  }
  return Text + "end\n";
}

enum class TPhase { Read, Teardown, ColdTeardown };

// Twice the last-level cache of the machines we measure on.
void SweepCaches() {
  static std::vector<std::uint8_t> Buffer(16 << 20);
  for (std::size_t I = 0; I < Buffer.size(); I += 64)
    Buffer[I] = static_cast<std::uint8_t>(Buffer[I] + 1);
  benchmark::ClobberMemory();
}

void Run(benchmark::State& State, std::int32_t Count, TPhase Phase) {
  const std::string Text = Layout(Count);
  const TClassRegistry& Registry = Classes();
  const bool Teardown = Phase != TPhase::Read;
  for (auto _ : State) {
    if (Teardown) State.PauseTiming();
    auto Form = std::make_unique<TBenchForm>(nullptr);
    ReadLayout(Text, *Form, Registry);
    benchmark::DoNotOptimize(Form.get());
    if (Phase == TPhase::ColdTeardown) SweepCaches();
    if (Teardown) State.ResumeTiming();
    if (Phase == TPhase::Read) State.PauseTiming();
    Form.reset();
    if (Phase == TPhase::Read) State.ResumeTiming();
  }
}

const bool Registered = [] {
  for (const std::int32_t Count : {1000, 2000, 4000}) {
    const bench::TSize Size{Count, 1};
    bench::AddRow({"layout read", bench::TMode::Other, Size, {}},
                  [Count](benchmark::State& State) { Run(State, Count, TPhase::Read); });
    bench::AddRow({"layout teardown", bench::TMode::Other, Size, {}},
                  [Count](benchmark::State& State) { Run(State, Count, TPhase::Teardown); });
    bench::AddRow({"layout teardown, cold", bench::TMode::Other, Size, {}},
                  [Count](benchmark::State& State) { Run(State, Count, TPhase::ColdTeardown); });
  }
  return true;
}();

}  // namespace
