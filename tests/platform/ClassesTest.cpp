#include "platform/Classes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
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

// The owned component a name finds: the first in the list whose name matches.
TComponent* FirstNamed(const TComponent& Owner, std::string_view Name) {
  if (Name.empty()) return nullptr;
  for (std::int32_t I = 0; I < Owner.ComponentCount(); ++I)
    if (SameText(Owner.Components(I)->Name(), Name)) return Owner.Components(I);
  return nullptr;
}

TEST(Classes, FindComponentFollowsRenamesDeletionsAndSharedNames) {
  TComponent Owner(nullptr);
  const std::vector<std::string> Names = {"", "Edit1", "EDIT1", "edit1", "Button1", "Panel"};
  std::mt19937 Random(12345);
  const auto Pick = [&](std::size_t N) {
    return std::uniform_int_distribution<std::size_t>(0, N - 1)(Random);
  };
  EXPECT_EQ(Owner.FindComponent("Edit1"), nullptr);  // the index exists from here on
  for (int Step = 0; Step < 2000; ++Step) {
    const std::size_t Count = static_cast<std::size_t>(Owner.ComponentCount());
    const std::size_t What = Pick(4);
    if (What == 0 || Count == 0) {
      (new TComponent(&Owner))->SetName(Names[Pick(Names.size())]);
    } else if (What == 1) {
      delete Owner.Components(static_cast<std::int32_t>(Pick(Count)));
    } else {
      Owner.Components(static_cast<std::int32_t>(Pick(Count)))->SetName(Names[Pick(Names.size())]);
    }
    for (const std::string& Name : Names)
      ASSERT_EQ(Owner.FindComponent(Name), FirstNamed(Owner, Name))
          << "step " << Step << ", name '" << Name << "'";
  }
}

// Logs the removals it hears of, and deletes its victim when it hears of its cue.
class TListener : public TComponent {
 public:
  // Where listeners the class registry creates log.
  static inline std::vector<std::string>* DefaultLog = nullptr;
  explicit TListener(TComponent* AOwner, std::vector<std::string>* Log = DefaultLog)
      : TComponent(AOwner), FLog(Log) {}
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    if (FLog != nullptr) FLog->push_back(Name() + " hears " + AComponent->Name());
    if (AComponent == Cue && Victim != nullptr) delete std::exchange(Victim, nullptr);
    if (AComponent == Cue && Spawn) (new TListener(Owner(), FLog))->SetName("late");
  }
  TComponent* Cue = nullptr;
  TComponent* Victim = nullptr;
  bool Spawn = false;

 private:
  std::vector<std::string>* FLog;
};

TEST(Classes, EveryComponentThereWhenTheNewsArrivesHearsItOnce) {
  // Listeners delete siblings before and after themselves and add one while the news of the
  // removal of Cue goes round.
  std::vector<std::string> Log;
  TComponent Owner(nullptr);
  auto* Cue = new TComponent(&Owner);
  Cue->SetName("Cue");
  std::vector<TListener*> L;
  for (const char* Name : {"a", "b", "c", "d", "e"}) {
    L.push_back(new TListener(&Owner, &Log));
    L.back()->SetName(Name);
    L.back()->Cue = Cue;
  }
  L[1]->Victim = L[0];  // already heard it
  L[2]->Victim = L[4];  // has yet to hear it
  L[3]->Spawn = true;
  delete Cue;
  // b's deletion of a and c's of e send their own news round at once.
  EXPECT_EQ(Log, (std::vector<std::string>{"a hears Cue", "b hears Cue", "b hears a", "c hears a",
                                           "d hears a", "e hears a", "c hears Cue", "b hears e",
                                           "c hears e", "d hears e", "d hears Cue"}));
  EXPECT_EQ(Owner.ComponentCount(), 4);  // b, c, d and the late one
}

TEST(Classes, NewsReachesListenersInsideComponentsTheRegistryCreated) {
  // A component the registry creates of a class without a Notification of its own hears
  // nothing; what it owns still hears of its owner's siblings, and so do components of
  // classes with a Notification of their own, however they were created.
  TClassRegistry Registry;
  const TClassInfo& Plain = Registry.Register<TComponent>("TComponent", nullptr);
  const TClassInfo& Listening = Registry.Register<TListener>("TListener", &Plain);
  std::vector<std::string> Log;
  TListener::DefaultLog = &Log;
  TComponent Owner(nullptr);
  TComponent* Holder = Plain.Create(&Owner);
  (new TListener(Holder))->SetName("inner");
  Listening.Create(&Owner)->SetName("created");
  TComponent* Gone = Plain.Create(&Owner);
  Gone->SetName("gone");
  delete Gone;
  EXPECT_EQ(Log, (std::vector<std::string>{"inner hears gone", "created hears gone"}));
  delete Holder->Components(0);
  Gone = Plain.Create(&Owner);
  Gone->SetName("again");
  delete Gone;
  EXPECT_EQ(Log, (std::vector<std::string>{"inner hears gone", "created hears gone",
                                           "created hears again"}));
  TListener::DefaultLog = nullptr;
}

// Looks up by name, whenever it hears of a removal, the component removed and "b".
class TLookout : public TComponent {
 public:
  TLookout(TComponent* AOwner, std::vector<std::string>& Log) : TComponent(AOwner), FLog(Log) {}
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    FLog.push_back(AComponent->Name() + ":" +
                   (Owner()->FindComponent(AComponent->Name()) ? "found" : "gone") + "," +
                   (Owner()->FindComponent("b") ? "b" : "-"));
  }

 private:
  std::vector<std::string>& FLog;
};

TEST(Classes, NamesLookedUpWhileTheOwnerGoesFindOnlyWhatIsLeft) {
  std::vector<std::string> Log;
  auto* Owner = new TComponent(nullptr);
  new TLookout(Owner, Log);
  for (const char* Name : {"a", "b", "c"})
    (new TComponent(Owner))->SetName(Name);
  ASSERT_NE(Owner->FindComponent("c"), nullptr);
  delete Owner;
  EXPECT_EQ(Log, (std::vector<std::string>{"c:gone,b", "b:gone,-", "a:gone,-"}));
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
