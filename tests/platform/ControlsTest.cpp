/*
 * Exercises child alignment, tab ordering, font inheritance, parent lifetime and removal news on
 * small trees of controls. Each test keeps an owner component on the stack, which deletes the
 * heap-made controls still left when the test ends, so explicit deletes appear only where removal
 * is what is being tested. Ownership and parentage are separate links: a control gets its owner
 * when constructed and its place in a window through SetParent. Several tests switch on the
 * loading state first, because it postpones alignment or only notes tab orders until Loaded runs
 * or the list is needed.
 */
#include "platform/Controls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace {

// A window whose aligned children share its area less a frame of Inset pixels.
class TFramed : public TWinControl {
 public:
  explicit TFramed(TComponent* AOwner, std::int32_t Inset = 0)
      : TWinControl(AOwner), FInset(Inset) {}
  // Shrinks the area by the frame on all four sides, so a 100 by 100 window with an inset of 2
  // leaves 2 to 98 each way. The additions saturate because one test uses windows at the ends of
  // the 32-bit range, where plain arithmetic would overflow.
  void AdjustClientRect(TRect& R) const override {
    R = Rect(SaturatedAdd(R.Left, FInset), SaturatedAdd(R.Top, FInset),
             SaturatedAdd(R.Right, -FInset), SaturatedAdd(R.Bottom, -FInset));
  }

 private:
  std::int32_t FInset;
};

// Makes a child owned by the parent's owner, not by the parent. SetParent comes last so that the
// bounds, visibility and alignment are already in place when the parent first takes the child into
// account.
TControl* Child(TWinControl& Parent, TAlign Align, TRect Bounds, bool Visible = true) {
  auto* C = new TWinControl(Parent.Owner());
  C->SetBounds(Bounds.Left, Bounds.Top, Bounds.Width(), Bounds.Height());
  C->SetVisible(Visible);
  C->SetAlign(Align);
  C->SetParent(&Parent);
  return C;
}

TEST(Controls, AlignKeepsTheStripTheColumnAndGivesTheRestToTheClient) {
  TComponent Owner(nullptr);
  auto* Window = new TFramed(&Owner);
  Window->SetBounds(0, 0, 508, 352);
  TControl* Strip = Child(*Window, alTop, Rect(0, 0, 508, 201));
  // The client is placed before the left column on purpose: it must still get only what the column
  // leaves, whatever the order of creation.
  TControl* Pages = Child(*Window, alClient, Rect(97, 201, 508, 352));
  TControl* Column = Child(*Window, alLeft, Rect(0, 201, 97, 352));
  EXPECT_EQ(Strip->BoundsRect(), Rect(0, 0, 508, 201));
  EXPECT_EQ(Column->BoundsRect(), Rect(0, 201, 97, 352));
  EXPECT_EQ(Pages->BoundsRect(), Rect(97, 201, 508, 352));
  Window->SetBounds(0, 0, 700, 500);
  EXPECT_EQ(Strip->BoundsRect(), Rect(0, 0, 700, 201));
  EXPECT_EQ(Column->BoundsRect(), Rect(0, 201, 97, 500));
  EXPECT_EQ(Pages->BoundsRect(), Rect(97, 201, 700, 500));
  // Smaller than the strip: nothing gets a negative size.
  Window->SetBounds(0, 0, 50, 100);
  EXPECT_EQ(Strip->BoundsRect(), Rect(0, 0, 50, 201));
  // The strip keeps its height of 201 in a window 100 high, so the area left starts and ends at
  // 100. The column then has no height but keeps its width of 97, which uses up all 50 pixels
  // across and leaves the client empty at (50, 100).
  EXPECT_EQ(Column->BoundsRect(), Rect(0, 100, 97, 100)) << "keeps its width";
  EXPECT_EQ(Pages->BoundsRect(), Rect(50, 100, 50, 100));
}

TEST(Controls, AlignTakesEachEdgeInTurnNearestFirstInsideTheFrame) {
  struct TCase {
    const char* What;
    std::vector<std::pair<TAlign, TRect>> Children;  // designed bounds
    // Listed in the order the children are made, which need not be the order in which they take
    // their edges.
    std::vector<TRect> Expected;
    // The default matches no index, so every child is visible unless a case names one.
    std::size_t Hidden = SIZE_MAX;  // the child made invisible, if any
  };
  const TCase Cases[] = {
      {"two tops by position, not by order",
       {{alTop, Rect(0, 50, 10, 60)}, {alTop, Rect(0, 0, 10, 20)}},
       {Rect(2, 22, 98, 32), Rect(2, 2, 98, 22)}},
      {"bottom before left, right after left",
       {{alRight, Rect(0, 0, 15, 5)}, {alLeft, Rect(0, 0, 10, 5)}, {alBottom, Rect(0, 0, 5, 30)}},
       {Rect(83, 2, 98, 68), Rect(2, 2, 12, 68), Rect(2, 68, 98, 98)}},
      {"two bottoms, the lower one nearest the edge",
       {{alBottom, Rect(0, 60, 5, 70)}, {alBottom, Rect(0, 80, 5, 90)}},
       {Rect(2, 78, 98, 88), Rect(2, 88, 98, 98)}},
      {"an invisible child takes no room",
       {{alTop, Rect(0, 0, 5, 10)}, {alTop, Rect(0, 20, 5, 40)}, {alClient, TRect{}}},
       {Rect(0, 0, 5, 10), Rect(2, 2, 98, 22), Rect(2, 22, 98, 98)},
       0},
      {"unaligned children stay where they are",
       {{alNone, Rect(5, 6, 7, 8)}, {alClient, TRect{}}},
       {Rect(5, 6, 7, 8), Rect(2, 2, 98, 98)}},
  };
  for (const TCase& Case : Cases) {
    TComponent Owner(nullptr);
    auto* Window = new TFramed(&Owner, 2);
    // The frame of 2 leaves 2 to 98 each way. In the second case the bottom child takes 68 to 98
    // first, so the left and right ones span only 2 to 68.
    Window->SetBounds(0, 0, 100, 100);
    // Placed all at once, as after loading: alignment by the designed positions.
    Window->SetLoading(true);
    std::vector<TControl*> Made;
    for (std::size_t I = 0; I < Case.Children.size(); ++I)
      Made.push_back(
          Child(*Window, Case.Children[I].first, Case.Children[I].second, I != Case.Hidden));
    // Alignment has to wait for all the children. In the case of the two bottoms, aligning the
    // first one alone would move it to 88 to 98, below the designed 80 to 90 of the second, and
    // their order would be reversed.
    Window->Loaded();
    for (std::size_t I = 0; I < Made.size(); ++I)
      EXPECT_EQ(Made[I]->BoundsRect(), Case.Expected[I]) << Case.What << ", child " << I;
  }
}

TEST(Controls, AlignStaysInsideThe32BitRangeWhateverTheSizes) {
  constexpr std::int32_t Max = INT32_MAX, Min = INT32_MIN;
  TComponent Owner(nullptr);
  auto* Window = new TFramed(&Owner, 2);
  // The arguments are left, top, width and height, so this asks for a negative height at the far
  // corner of the range.
  Window->SetBounds(Min, Min, Max, Min);
  TControl* Top = Child(*Window, alTop, Rect(0, 0, 10, 0));
  Top->SetHeight(Max);
  TControl* Right = Child(*Window, alRight, Rect(0, 0, 10, 10));
  Right->SetWidth(Max);
  TControl* Rest = Child(*Window, alClient, TRect{});
  Window->SetBounds(0, 0, Max, Max);
  // Starting at 2 with a height of Max, the bottom would pass the end of the range, so it stops at
  // Max.
  EXPECT_EQ(Top->BoundsRect(), Rect(2, 2, Max - 2, Max));
  // The full width still fits here: the right edge is Max - 2, which puts the left edge at -2.
  EXPECT_EQ(Right->Width(), Max);
  EXPECT_EQ(Rest->Width(), 0);
  EXPECT_EQ(Rest->Height(), 0);
  Window->SetBounds(Max, Max, Max, Max);
  EXPECT_EQ(Window->BoundsRect(), Rect(Max, Max, Max, Max)) << "the far edges stop at the end";
}

TEST(Controls, ChangingAnAlignedChildRealignsItsSiblings) {
  TComponent Owner(nullptr);
  auto* Window = new TFramed(&Owner);
  Window->SetBounds(0, 0, 100, 100);
  TControl* Top = Child(*Window, alTop, Rect(0, 0, 100, 30));
  TControl* Rest = Child(*Window, alClient, TRect{});
  Top->SetHeight(40);
  EXPECT_EQ(Rest->BoundsRect(), Rect(0, 40, 100, 100));
  Top->SetVisible(false);
  EXPECT_EQ(Rest->BoundsRect(), Rect(0, 0, 100, 100));
  Top->SetVisible(true);
  Top->SetAlign(alNone);
  // An unaligned child takes no room even though it is visible again, so the client keeps the
  // whole area.
  EXPECT_EQ(Rest->BoundsRect(), Rect(0, 0, 100, 100));
  delete Rest;
  EXPECT_EQ(Window->ControlCount(), 1);
}

TEST(Controls, TabOrderMovesSiblingsAndFollowsRemoval) {
  TComponent Owner(nullptr);
  auto* Window = new TWinControl(&Owner);
  std::vector<TWinControl*> C;
  for (int I = 0; I < 4; ++I) {
    C.push_back(new TWinControl(&Owner));
    C.back()->SetParent(Window);
  }
  new TGraphicControl(&Owner);  // not in the tab list
  EXPECT_EQ(Window->TabList(), C);
  C[3]->SetTabOrder(0);
  // Moving the last control to 0 shifts the others up by one, which is why C[2] now reports 3.
  EXPECT_EQ(Window->TabList(), (std::vector<TWinControl*>{C[3], C[0], C[1], C[2]}));
  EXPECT_EQ(C[2]->TabOrder(), 3);
  C[0]->SetTabOrder(99);  // beyond the end: last
  EXPECT_EQ(Window->TabList(), (std::vector<TWinControl*>{C[3], C[1], C[2], C[0]}));
  delete C[1];
  EXPECT_EQ(Window->TabList(), (std::vector<TWinControl*>{C[3], C[2], C[0]}));
  EXPECT_EQ(C[0]->TabOrder(), 2);
}

TEST(Controls, TabOrdersNotedWhileLoadingSortStablyWhenLoadingEnds) {
  struct TCase {
    std::vector<std::int32_t> Noted;
    std::vector<int> Expected;  // the children's indexes in tab order
  };
  // Equal values keep the order of placing: 3, 1, 1, 0, 2 gives child 3, then 1 before 2, then 4
  // and 0. Negative values sort first and gaps do not matter, as the row with 9 and -1 shows.
  const TCase Cases[] = {
      {{3, 1, 1, 0, 2}, {3, 1, 2, 4, 0}}, {{0, 0, 0, 0, 0}, {0, 1, 2, 3, 4}},
      {{4, 3, 2, 1, 0}, {4, 3, 2, 1, 0}}, {{9, -1, 9, -1, 5}, {1, 3, 4, 0, 2}},
      {{0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
  };
  for (const TCase& Case : Cases) {
    TComponent Owner(nullptr);
    auto* Window = new TWinControl(&Owner);
    std::vector<TWinControl*> C;
    for (std::size_t I = 0; I < Case.Noted.size(); ++I) {
      C.push_back(new TWinControl(&Owner));
      C.back()->SetParent(Window);
      (new TGraphicControl(&Owner))->SetParent(Window);
    }
    for (std::size_t I = 0; I < C.size(); ++I) {
      C[I]->SetLoading(true);
      C[I]->SetTabOrder(Case.Noted[I]);
    }
    std::vector<TWinControl*> Expected;
    for (const int I : Case.Expected)
      Expected.push_back(C[static_cast<std::size_t>(I)]);
    // Reading the list sorts it by the noted values but does not renumber: TabOrder must still
    // return what was noted until loading ends.
    EXPECT_EQ(Window->TabList(), Expected) << "sorted while still loading";
    EXPECT_EQ(C[0]->TabOrder(), Case.Noted[0]) << "only noted";
    for (TWinControl* W : C)
      W->Loaded();
    Window->Loaded();
    EXPECT_EQ(Window->TabList(), Expected);
    // After loading the orders run from 0 without gaps or repeats.
    for (std::size_t I = 0; I < Expected.size(); ++I)
      EXPECT_EQ(Expected[I]->TabOrder(), static_cast<std::int32_t>(I));
  }
}

TEST(Controls, TabOrderStaysNumberedThroughRemovalsInsertionsAndMoves) {
  TComponent Owner(nullptr);
  auto* Window = new TWinControl(&Owner);
  std::vector<TWinControl*> C;
  for (int I = 0; I < 4; ++I) {
    C.push_back(new TWinControl(&Owner));
    C.back()->SetParent(Window);
    C.back()->SetLoading(true);
  }
  // Checks that the list and the number each control reports agree. Controls already deleted must
  // not be passed, since each entry is dereferenced.
  const auto Orders = [&](std::vector<TWinControl*> List) {
    EXPECT_EQ(Window->TabList(), List);
    for (std::size_t I = 0; I < List.size(); ++I)
      EXPECT_EQ(List[I]->TabOrder(), static_cast<std::int32_t>(I));
  };
  C[0]->SetTabOrder(2);  // noted: 2 1 2 3
  delete C[1];           // a removal sorts by what is noted, then numbers
  // C[0] and C[2] both stand at 2, so the earlier placed one stays ahead, and the three are
  // renumbered 0, 1, 2.
  Orders({C[0], C[2], C[3]});
  auto* Late = new TWinControl(&Owner);
  Late->SetParent(Window);
  Orders({C[0], C[2], C[3], Late});
  C[2]->SetTabOrder(9);  // noted
  C[3]->SetLoading(false);
  C[3]->SetTabOrder(0);  // moves within the sorted list
  // The noted 9 has to be applied before the move: C[2] sorts behind Late, and only then does C[3]
  // go to the front. Moving within the unsorted list would leave C[2] ahead of Late.
  Orders({C[3], C[0], Late, C[2]});
  delete C[2];  // last in tab order
  Orders({C[3], C[0], Late});
  delete C[3];  // first
  Orders({C[0], Late});
  Late->SetParent(nullptr);
  Orders({C[0]});
  Late->SetParent(Window);
  // A control placed again joins at the end of the tab order.
  Orders({C[0], Late});
}

TEST(Controls, ChildrenFollowTheParentFontUntilTheyChangeTheirOwn) {
  TComponent Owner(nullptr);
  auto* Window = new TWinControl(&Owner);
  Window->Font()->SetHeight(-13);
  auto* Inner = new TWinControl(&Owner);
  Inner->SetParent(Window);
  auto* Leaf = new TGraphicControl(&Owner);
  Leaf->SetParent(Inner);
  EXPECT_EQ(Leaf->Font()->Height(), -13) << "taken when placed";
  Window->Font()->SetName("Courier New");
  EXPECT_EQ(Leaf->Font()->Name(), "Courier New") << "passed down two levels";
  EXPECT_TRUE(Leaf->ParentFont());
  // Changing the font directly cuts the link to the parent, unlike the change passed down from
  // Window above, which left ParentFont true.
  Leaf->Font()->SetHeight(-20);
  EXPECT_FALSE(Leaf->ParentFont());
  Window->Font()->SetHeight(-9);
  EXPECT_EQ(Leaf->Font()->Height(), -20);
  EXPECT_EQ(Inner->Font()->Height(), -9);
  // Turning the link back on takes the parent's current font at once, without waiting for its next
  // change.
  Leaf->SetParentFont(true);
  EXPECT_EQ(Leaf->Font()->Height(), -9);
}

TEST(Controls, ParentsDeleteTheirChildrenAndCycleIsRefused) {
  TComponent Owner(nullptr);
  auto* Outer = new TWinControl(&Owner);
  auto* Inner = new TWinControl(&Owner);
  Inner->SetParent(Outer);
  // Has an owner but no parent, so it is the one component left after Outer and its children are
  // deleted.
  new TGraphicControl(&Owner);
  auto* Leaf = new TGraphicControl(&Owner);
  Leaf->SetParent(Inner);
  EXPECT_THROW(Outer->SetParent(Inner), EInvalidOperation);
  EXPECT_THROW(Inner->SetParent(Inner), EInvalidOperation);
  // The refused calls must leave the tree intact: Outer, Inner, Leaf and the unparented control
  // are all still owned.
  EXPECT_EQ(Owner.ComponentCount(), 4);
  delete Outer;
  EXPECT_EQ(Owner.ComponentCount(), 1) << "the children went with their parent";
}

// Tells whether the component it watches is still there.
class TWatcher : public TComponent {
 public:
  TWatcher(TComponent* AOwner, TComponent* Watched) : TComponent(AOwner), FWatched(Watched) {}
  void Notification(TComponent* AComponent, TOperation Operation) override {
    TComponent::Notification(AComponent, Operation);
    // Clears the pointer while the news goes round, so it never outlives the component it refers
    // to. Only the address is compared, and other removals leave it alone.
    if (Operation == opRemove && AComponent == FWatched) FWatched = nullptr;
  }
  TComponent* FWatched;
};

TEST(Controls, SiblingsHearOfARemovalAndDropTheirReference) {
  TComponent Owner(nullptr);
  auto* Watched = new TComponent(&Owner);
  auto* Watcher = new TWatcher(&Owner, Watched);
  auto* Bystander = new TWatcher(&Owner, nullptr);
  delete Watched;
  EXPECT_EQ(Watcher->FWatched, nullptr);
  EXPECT_EQ(Bystander->FWatched, nullptr);
  EXPECT_EQ(Owner.ComponentCount(), 2);
}

}  // namespace
}  // namespace platform
