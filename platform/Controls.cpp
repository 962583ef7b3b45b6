/*
 * Keeps the state of controls (bounds, font, text, parent, tab order) and passes changes on to the
 * peer when there is one. Most setters return at once when the value is unchanged, which spares
 * the peer needless news and ends chains of notifications. Parent and child work as a pair:
 * SetParent adds or removes the child in the parent's lists, and changes to an aligned child make
 * the parent lay out its children again. Fonts flow downwards through OnChange and FontChanged to
 * children that follow their parent's font. Tab numbers and alignment wait for Loaded while a
 * layout is being read.
 */
#include "platform/Controls.h"

#include <algorithm>
#include <cstdint>

namespace platform {

void TFont::SetName(std::string Value) {
  if (Value == FName) return;
  FName = std::move(Value);
  Changed();
}

void TFont::SetHeight(std::int32_t Value) {
  if (Value == FHeight) return;
  FHeight = Value;
  Changed();
}

void TFont::SetColor(TColor Value) {
  if (Value == FColor) return;
  FColor = Value;
  Changed();
}

void TFont::SetStyle(TFontStyles Value) {
  if (Value == FStyle) return;
  FStyle = Value;
  Changed();
}

// Copies the four attributes with a single Changed at the end, and none when the fonts are equal.
// OnChange is not copied, so each font keeps reporting to its own control.
void TFont::Assign(TPersistent* Source) {
  if (auto* F = dynamic_cast<TFont*>(Source)) {
    if (*F == *this) return;
    FName = F->FName;
    FHeight = F->FHeight;
    FColor = F->FColor;
    FStyle = F->FStyle;
    Changed();
    return;
  }
  TPersistent::Assign(Source);
}

void TFont::Changed() {
  if (OnChange) OnChange();
}

TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {
  FFont.OnChange = [this] { FontChanged(); };
}

// The callback goes first, so the font can no longer call into a control being destroyed. Leaving
// the parent then takes this control out of the parent's lists, which would otherwise keep a
// dangling pointer.
TControl::~TControl() {
  FFont.OnChange = nullptr;
  SetParent(nullptr);
}

void TControl::SetBounds(std::int32_t ALeft, std::int32_t ATop, std::int32_t AWidth,
                         std::int32_t AHeight) {
  if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight) return;
  const bool Resized = AWidth != FWidth || AHeight != FHeight;
  FLeft = ALeft;
  FTop = ATop;
  FWidth = AWidth;
  FHeight = AHeight;
  Changed();
  BoundsChanged(Resized);
}

// Unlike SetBounds this does not call Changed, so the peer is not told of the new bounds; the
// alignment that follows from them still runs.
void TControl::UpdateBoundsRect(const TRect& Bounds) {
  if (Bounds == BoundsRect()) return;
  const bool Resized = Bounds.Width() != FWidth || Bounds.Height() != FHeight;
  FLeft = Bounds.Left;
  FTop = Bounds.Top;
  FWidth = Bounds.Width();
  FHeight = Bounds.Height();
  BoundsChanged(Resized);
}

void TControl::BoundsChanged(bool) {
  if (FParent != nullptr && FAlign != alNone) FParent->AlignControls();
}

void TControl::SetVisible(bool Value) {
  if (Value == FVisible) return;
  FVisible = Value;
  Changed();
  // AlignControls skips hidden controls, so the siblings take up or give back this one's space.
  if (FParent != nullptr && FAlign != alNone) FParent->AlignControls();
}

void TControl::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  Changed();
}

void TControl::SetAlign(TAlign Value) {
  if (Value == FAlign) return;
  FAlign = Value;
  Changed();
  // Runs for alNone too, since the space this control held is then free for its siblings.
  if (FParent != nullptr) FParent->AlignControls();
}

void TControl::SetParent(TWinControl* Value) {
  if (Value == FParent) return;
  // Walks up from the new parent, so a control can go neither into itself nor into one of its
  // descendants. It throws before anything has changed.
  for (const TControl* P = Value; P != nullptr; P = P->FParent)
    if (P == this) throw EInvalidOperation("A control cannot be its own parent");
  if (FParent != nullptr) FParent->RemoveControl(this);
  FParent = Value;
  if (FParent != nullptr) FParent->InsertControl(this);
  if (FParentFont) TakeParentFont();
  if (FPeer != nullptr) FPeer->ParentChanged();
  if (FParent != nullptr && FAlign != alNone) FParent->AlignControls();
}

// A null AParent fails the cast as well, so it returns false and leaves the present parent in
// place.
bool TControl::SetParentComponent(TComponent* AParent) {
  auto* W = dynamic_cast<TWinControl*>(AParent);
  if (W == nullptr) return false;
  SetParent(W);
  return true;
}

void TControl::SetText(std::string Value) {
  if (Value == FText) return;
  FText = std::move(Value);
  if (FPeer != nullptr) FPeer->TextChanged();
}

void TControl::SetParentFont(bool Value) {
  FParentFont = Value;
  if (Value) TakeParentFont();
}

// Without a parent nothing is copied, but FParentFont stays set and SetParent calls this again
// later. The flag tells FontChanged that the change comes from the parent, so the control goes on
// following it.
void TControl::TakeParentFont() {
  if (FParent == nullptr) return;
  FTakingParentFont = true;
  FFont.Assign(FParent->Font());
  FTakingParentFont = false;
}

void TControl::FontChanged() {
  // A font changed directly stops following the parent's.
  if (!FTakingParentFont) FParentFont = false;
  if (FPeer != nullptr) FPeer->FontChanged();
}

void TControl::Invalidate() {
  if (FPeer != nullptr) FPeer->Invalidate();
}

void TControl::Loaded() {
  TComponent::Loaded();
}

void TControl::Changed() {
  if (FPeer != nullptr) FPeer->Changed();
}

// Deletes the children whoever owns them. Each child's destructor calls RemoveControl here through
// SetParent, which shrinks FControls and ends the loop. MarkDestroying keeps those removals from
// realigning the remaining children.
TWinControl::~TWinControl() {
  MarkDestroying();
  while (!FControls.empty())
    delete FControls.back();
}

TControl* TWinControl::Controls(std::int32_t Index) const {
  return FControls.at(static_cast<std::size_t>(Index));
}

void TWinControl::InsertControl(TControl* Control) {
  if (auto* W = dynamic_cast<TWinControl*>(Control)) {
    // A new control goes last: with three in the list it gets 3, replacing any number it had
    // before.
    W->FTabOrder = static_cast<std::int32_t>(FTabList.size());
    FTabList.push_back(W);
  }
  FControls.push_back(Control);
  if (Peer() != nullptr) Peer()->ControlInserted(*Control);
}

void TWinControl::RemoveControl(TControl* Control) {
  // Children mostly go last first: look from the end.
  const auto It = std::find(FControls.rbegin(), FControls.rend(), Control);
  // The base of a reverse iterator points one element past it, hence the step with next before
  // erasing.
  if (It != FControls.rend()) FControls.erase(std::next(It).base());
  // A control on its way out is no longer a TWinControl to dynamic_cast: it is found by
  // its address.
  const auto Tab = std::find(FTabList.rbegin(), FTabList.rend(), Control);
  if (Tab != FTabList.rend()) {
    const auto At = FTabList.erase(std::next(Tab).base());
    // Only the controls behind the gap move up: removing B from A 0, B 1, C 2 gives C 1. Noted
    // numbers are left alone, because NormalizeTabOrder still has to sort by them.
    if (!FTabOrdersNoted)
      for (auto W = At; W != FTabList.end(); ++W)
        (*W)->FTabOrder = static_cast<std::int32_t>(W - FTabList.begin());
  }
  NormalizeTabOrder();
  if (Peer() != nullptr) Peer()->ControlRemoved(*Control);
  if (!Destroying() && Control->FAlign != alNone) AlignControls();
}

std::vector<TWinControl*> TWinControl::SortedTabList() const {
  std::vector<TWinControl*> List;
  for (TControl* C : FControls)
    if (auto* W = dynamic_cast<TWinControl*>(C)) List.push_back(W);
  // Equal numbers keep the order of FControls, so the result is the same each time.
  std::stable_sort(List.begin(), List.end(), [](const TWinControl* A, const TWinControl* B) {
    return A->FTabOrder < B->FTabOrder;
  });
  return List;
}

std::vector<TWinControl*> TWinControl::TabList() const {
  return FTabOrdersNoted ? SortedTabList() : FTabList;
}

// Turns the numbers noted during loading into a gapless order from 0: noted 5, 2, 9 become 1, 0,
// 2.
void TWinControl::NormalizeTabOrder() {
  if (!FTabOrdersNoted) return;
  FTabList = SortedTabList();
  FTabOrdersNoted = false;
  std::int32_t Index = 0;
  for (TWinControl* W : FTabList)
    W->FTabOrder = Index++;
}

void TWinControl::SetTabOrder(std::int32_t Value) {
  TWinControl* P = Parent();
  // While loading, the number is only noted, as siblings it counts against may not exist yet; the
  // parent's Loaded sorts them out.
  if (P == nullptr || Loading()) {
    if (P != nullptr && Value != FTabOrder) P->FTabOrdersNoted = true;
    FTabOrder = Value;
    return;
  }
  std::vector<TWinControl*> List = P->TabList();
  List.erase(std::remove(List.begin(), List.end(), this), List.end());
  // A negative or too large value means last. With A, B, C, moving C to 0 gives C, A, B.
  const std::size_t At =
      Value < 0 ? List.size() : std::min(static_cast<std::size_t>(Value), List.size());
  List.insert(List.begin() + static_cast<std::ptrdiff_t>(At), this);
  std::int32_t Index = 0;
  for (TWinControl* W : List)
    W->FTabOrder = Index++;
  P->FTabList = std::move(List);
  P->FTabOrdersNoted = false;
  if (P->Peer() != nullptr) P->Peer()->TabOrderChanged();
}

void TWinControl::AlignControls() {
  // Placing a child calls SetBounds, which leads back here through BoundsChanged; FAligning stops
  // that recursion.
  if (FAligning || Loading() || Destroying()) return;
  FAligning = true;
  TRect Client = ClientRect();
  AdjustClientRect(Client);
  // Worked out in 64 bits: a layout may give any 32-bit size, and sums of them overflow.
  std::int64_t L = Client.Left, T = Client.Top, R = Client.Right, B = Client.Bottom;
  const auto Clamp = [](std::int64_t V) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(V, INT32_MIN, INT32_MAX));
  };
  const auto Place = [&](TControl* C, std::int64_t X, std::int64_t Y, std::int64_t W,
                         std::int64_t H) {
    C->SetBounds(Clamp(X), Clamp(Y), Clamp(std::max<std::int64_t>(W, 0)),
                 Clamp(std::max<std::int64_t>(H, 0)));
  };
  const auto Right = [](const TControl* C) { return std::int64_t{C->FLeft} + C->FWidth; };
  const auto Bottom = [](const TControl* C) { return std::int64_t{C->FTop} + C->FHeight; };
  // Each group takes its strip from what the earlier ones left, so top and bottom span the full
  // width. In a client area of 200 by 100, a top control 20 high and a left one 50 wide leave 150
  // by 80 at (50, 20) for alClient.
  for (const TAlign Kind : {alTop, alBottom, alLeft, alRight, alClient}) {
    std::vector<TControl*> Group;
    for (TControl* C : FControls)
      if (C->FAlign == Kind && C->FVisible) Group.push_back(C);
    // Within a group the control nearest to its edge goes first.
    std::stable_sort(Group.begin(), Group.end(), [&](const TControl* X, const TControl* Y) {
      switch (Kind) {
        case alTop:
          return X->FTop < Y->FTop;
        case alBottom:
          return Bottom(X) > Bottom(Y);
        case alLeft:
          return X->FLeft < Y->FLeft;
        case alRight:
          return Right(X) > Right(Y);
        default:
          return false;
      }
    });
    for (TControl* C : Group) {
      const std::int64_t W = C->FWidth, H = C->FHeight;
      switch (Kind) {
        case alTop:
          Place(C, L, T, R - L, H);
          // Stops at the opposite edge, so controls too large for the area leave an empty rest,
          // not a negative one.
          T = std::min(T + H, B);
          break;
        case alBottom:
          Place(C, L, B - H, R - L, H);
          B = std::max(B - H, T);
          break;
        case alLeft:
          Place(C, L, T, W, B - T);
          L = std::min(L + W, R);
          break;
        case alRight:
          Place(C, R - W, T, W, B - T);
          R = std::max(R - W, L);
          break;
        default:
          // The rest is not reduced, so several alClient controls all get the same rectangle.
          Place(C, L, T, R - L, B - T);
          break;
      }
    }
  }
  FAligning = false;
}

void TWinControl::BoundsChanged(bool Resized) {
  TControl::BoundsChanged(Resized);
  // A mere move leaves the client size as it was, so the children need no new layout.
  if (Resized) AlignControls();
}

void TWinControl::FontChanged() {
  TControl::FontChanged();
  // Each child whose font really changes runs its own FontChanged, which carries the font further
  // down; a child with an equal font ends the chain there.
  for (TControl* C : FControls)
    if (C->FParentFont) C->TakeParentFont();
}

void TWinControl::Loaded() {
  TControl::Loaded();
  // Loading has ended by now; before that, AlignControls would return without doing anything.
  NormalizeTabOrder();
  AlignControls();
}

void TGraphicControl::PaintTo(TCanvasDevice& Device) {
  // The earlier device is put back even when Paint throws, so nested calls each restore what they
  // found.
  TCanvasDevice* Previous = FCanvas.Device();
  FCanvas.SetDevice(&Device);
  try {
    Paint();
  } catch (...) {
    FCanvas.SetDevice(Previous);
    throw;
  }
  FCanvas.SetDevice(Previous);
}

void RegisterControlClasses(TClassRegistry& Registry) {
  if (Registry.Find(typeid(TControl)) != nullptr) return;
  // Not creatable: a layout can't make instances of these three classes, but classes registered
  // below them inherit the properties published here.
  TClassInfo& Control = Registry.Register<TControl>("TControl", nullptr, false);
  TPublisher<TControl>(Control)
      .Integer("Left", &TControl::SetLeft)
      .Integer("Top", &TControl::SetTop)
      .Integer("Width", &TControl::SetWidth)
      .Integer("Height", &TControl::SetHeight)
      .Integer("Tag", &TControl::SetTag)
      .String("Hint", &TControl::SetHint)
      .IntegerOrIdent<TCursor>(
          "Cursor", &TControl::SetCursor,
          {{"crDefault", crDefault},     {"crNone", crNone},           {"crArrow", crArrow},
           {"crCross", crCross},         {"crIBeam", crIBeam},         {"crSizeNESW", crSizeNESW},
           {"crSizeNS", crSizeNS},       {"crSizeNWSE", crSizeNWSE},   {"crSizeWE", crSizeWE},
           {"crUpArrow", crUpArrow},     {"crHourGlass", crHourGlass}, {"crDrag", crDrag},
           {"crNoDrop", crNoDrop},       {"crHSplit", crHSplit},       {"crVSplit", crVSplit},
           {"crMultiDrag", crMultiDrag}, {"crSQLWait", crSQLWait},     {"crNo", crNo},
           {"crAppStart", crAppStart},   {"crHelp", crHelp},           {"crHandPoint", crHandPoint},
           {"crSizeAll", crSizeAll}},
          std::numeric_limits<TCursor>::min(), std::numeric_limits<TCursor>::max());
  Registry.Register<TWinControl>("TWinControl", &Control, false);
  Registry.Register<TGraphicControl>("TGraphicControl", &Control, false);
}

}  // namespace platform
