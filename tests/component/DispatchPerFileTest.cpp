// The dispatch in a file compiled for targets other than the kernels': this file leaves out
// AVX3_DL (it does not ask for it, as the kernels do) and AVX2, so its tables have no entry for
// them. Each file's entry must follow its own list, as Highway's own dispatch does: the chosen
// target where the file has it, the best one below it otherwise.
#define HWY_DISABLED_TARGETS HWY_AVX2
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "component/DispatchPerFileTest.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace dispatch_test::HWY_NAMESPACE {

const char* CompiledFor() {
  return hwy::TargetName(HWY_TARGET);
}

}  // namespace dispatch_test::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "component/Vistrl.h"
#include "component/VistrlTargets.h"

namespace dispatch_test {

HWY_EXPORT(CompiledFor);

namespace {

class DispatchPerFile : public testing::Test {
 protected:
  void TearDown() override { Vistrl::UseVectorTarget(FBefore); }

 private:
  std::string FBefore = Vistrl::detail::ActiveVectorTarget();
};

TEST_F(DispatchPerFile, AFileWithoutTheChosenTargetTakesTheBestBelowIt) {
  const struct {
    const char* Chosen;
    const char* Runs;
  } Cases[] = {
      {"AVX3_DL", "AVX3"}, {"AVX3", "AVX3"},   {"AVX2", "SSE4"},
      {"SSE4", "SSE4"},    {"SSSE3", "SSSE3"}, {"SSE2", "SSE2"},
  };
  const std::vector<std::string> Offered = Vistrl::VectorTargets();
  int Checked = 0;
  for (const auto& C : Cases) {
    if (std::find(Offered.begin(), Offered.end(), C.Chosen) == Offered.end()) continue;
    SCOPED_TRACE(C.Chosen);
    Vistrl::UseVectorTarget(C.Chosen);
    EXPECT_EQ(Vistrl::detail::ActiveVectorTarget(), C.Chosen);
    EXPECT_STREQ(VISTREL_DISPATCH(CompiledFor)(), C.Runs);
    ++Checked;
  }
  if (Checked == 0) GTEST_SKIP() << "no x86 target with an entry missing here is offered";
}

}  // namespace
}  // namespace dispatch_test

#endif  // HWY_ONCE
