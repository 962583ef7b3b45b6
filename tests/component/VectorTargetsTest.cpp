// The choice of vector target: the list this processor offers, the switch to each of them,
// and the refusal of every other name.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "component/Vistrl.h"
#include "component/VistrlTargets.h"

namespace {

using Vistrl::UseVectorTarget;
using Vistrl::VectorTargets;
using Vistrl::detail::ActiveVectorTarget;
using Vistrl::detail::PlainKernels;

// Puts back the target a test found, so that the tests after it run where they were meant to.
class VectorTargetsTest : public testing::Test {
 protected:
  void TearDown() override { UseVectorTarget(FBefore); }

 private:
  std::string FBefore = ActiveVectorTarget();
};

std::vector<std::string> Split(const std::string& List) {
  std::vector<std::string> Result;
  std::istringstream In(List);
  for (std::string Name; std::getline(In, Name, ',');)
    Result.push_back(Name);
  return Result;
}

TEST_F(VectorTargetsTest, ListsWhatTheSuitesRunUnderEndingWithThePlainKernels) {
  const std::vector<std::string> Targets = VectorTargets();
  // The build registered the component's suites once for each target of the processor it
  // ran on; where these tests run on one that offers fewer (valgrind, an emulator), the
  // others skip, and what is offered is still among them, in the same order.
  const std::vector<std::string> Built = Split(VISTREL_TESTED_TARGETS);
  std::vector<std::string> Registered;
  std::copy_if(Built.begin(), Built.end(), std::back_inserter(Registered),
               [&](const std::string& T) {
                 return std::find(Targets.begin(), Targets.end(), T) != Targets.end();
               });
  EXPECT_EQ(Targets, Registered);
  ASSERT_FALSE(Targets.empty());
  EXPECT_EQ(Targets.back(), "scalar");
  EXPECT_EQ(std::set<std::string>(Targets.begin(), Targets.end()).size(), Targets.size());
  for (const char* Fallback : {"EMU128", "SCALAR", "Unknown"})
    EXPECT_EQ(std::count(Targets.begin(), Targets.end(), Fallback), 0) << Fallback;
}

TEST_F(VectorTargetsTest, EveryListedTargetIsTheOneTheOperationsThenRun) {
  // Twice round, so that each target is also chosen after every other.
  for (int Round = 0; Round < 2; ++Round)
    for (const std::string& Target : VectorTargets()) {
      UseVectorTarget(Target);
      EXPECT_EQ(ActiveVectorTarget(), Target);
      EXPECT_EQ(PlainKernels(), Target == "scalar");
    }
}

TEST_F(VectorTargetsTest, OtherNamesAreRefusedByNameAndChangeNothing) {
  const std::vector<std::string> Targets = VectorTargets();
  // Away from the default, so that a refusal that fell back to it would show.
  UseVectorTarget(Targets.size() > 1 ? Targets[1] : Targets[0]);
  const std::string Before = ActiveVectorTarget();
  for (const std::string Name :
       {"", "EMU128", "SCALAR", "Scalar", "avx2", "AVX2 ", " SSE4", "AVX9", "scalar\n"}) {
    SCOPED_TRACE("\"" + Name + "\"");
    try {
      UseVectorTarget(Name);
      ADD_FAILURE() << "accepted";
    } catch (const Vistrl::EVectorTarget& E) {
      const std::string Message = E.what();
      EXPECT_NE(Message.find("\"" + Name + "\""), std::string::npos) << Message;
      // It says what there is instead.
      for (const std::string& Target : Targets)
        EXPECT_NE(Message.find(Target), std::string::npos) << Message;
    }
    EXPECT_EQ(ActiveVectorTarget(), Before);
  }
}

}  // namespace
