// The layout reader on a window of n sibling controls, and their teardown with the window:
// rows of n = 1000, 2000 and 4000 objects ("1000x1" in the size column), whose objects per
// second stay the same where the cost grows in proportion to n.
#include <memory>
#include <string>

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

enum class TPhase { Read, Teardown };

void Run(benchmark::State& State, std::int32_t Count, TPhase Phase) {
  const std::string Text = Layout(Count);
  const TClassRegistry& Registry = Classes();
  for (auto _ : State) {
    if (Phase == TPhase::Teardown) State.PauseTiming();
    auto Form = std::make_unique<TBenchForm>(nullptr);
    ReadLayout(Text, *Form, Registry);
    benchmark::DoNotOptimize(Form.get());
    if (Phase == TPhase::Teardown) State.ResumeTiming();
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
  }
  return true;
}();

}  // namespace
