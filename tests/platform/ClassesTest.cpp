#include "platform/Classes.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

class TProbe : public TComponent {
 public:
  TProbe(TComponent* AOwner, std::vector<std::string>& Log, std::string Tag)
      : TComponent(AOwner), FLog(Log), FTag(std::move(Tag)) {}
  ~TProbe() override { FLog.push_back(FTag); }

 private:
  std::vector<std::string>& FLog;
  std::string FTag;
};

TEST(Classes, OwnerDeletesWhatItOwnsLastFirst) {
  std::vector<std::string> Log;
  auto* Owner = new TProbe(nullptr, Log, "owner");
  new TProbe(Owner, Log, "a");
  auto* B = new TProbe(Owner, Log, "b");
  new TProbe(B, Log, "b.child");
  new TProbe(Owner, Log, "c");
  EXPECT_EQ(Owner->ComponentCount(), 3);
  delete Owner;
  // Each destructor body runs before its owned components go.
  EXPECT_EQ(Log, (std::vector<std::string>{"owner", "c", "b", "b.child", "a"}));
}

TEST(Classes, ComponentDeletedEarlyLeavesItsOwner) {
  std::vector<std::string> Log;
  TProbe Owner(nullptr, Log, "owner");
  auto* A = new TProbe(&Owner, Log, "a");
  A->SetName("A");
  EXPECT_EQ(Owner.FindComponent("A"), A);
  delete A;
  EXPECT_EQ(Owner.ComponentCount(), 0);
  EXPECT_EQ(Owner.FindComponent("A"), nullptr);
}

TEST(Classes, StringListAssignAndBounds) {
  TStringList A, B;
  A.Add("one");
  A.Add("two");
  B.Add("old");
  B.Assign(&A);
  ASSERT_EQ(B.Count(), 2);
  EXPECT_EQ(B.Strings(1), "two");
  EXPECT_EQ(B.Text(), "one\ntwo\n");
  EXPECT_THROW(B.Strings(2), EStringListError);
  EXPECT_THROW(B.Strings(-1), EStringListError);
  B.Clear();
  EXPECT_EQ(B.Count(), 0);
}

TEST(Classes, AssignBetweenUnrelatedClassesIsRefusedByName) {
  TStringList L;
  TComponent C(nullptr);
  try {
    L.Assign(&C);
    FAIL() << "no error";
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "Cannot assign a TComponent to a TStringList");
  }
}

}  // namespace
}  // namespace platform
