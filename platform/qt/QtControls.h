// The standard controls on Qt 6 Widgets: panels, bevels, pages, buttons, entry fields,
// labels, groups, radio groups, track bars and memos.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Controls.h"
#include "platform/qt/QtForms.h"

namespace platform {

class TQtPeer;

enum TBevelCut : std::uint8_t { bvNone, bvLowered, bvRaised, bvSpace };
enum TBevelShape : std::uint8_t {
  bsBox,
  bsFrame,
  bsTopLine,
  bsBottomLine,
  bsLeftLine,
  bsRightLine,
  bsSpacer
};
enum TBevelStyle : std::uint8_t { bsLowered, bsRaised };
enum TAlignment : std::uint8_t { taLeftJustify, taRightJustify, taCenter };
enum TScrollStyle : std::uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };
enum TTrackBarOrientation : std::uint8_t { trHorizontal, trVertical };
enum TTickMark : std::uint8_t { tmBottomRight, tmTopLeft, tmBoth };
enum TTickStyle : std::uint8_t { tsNone, tsAuto, tsManual };

// A raised or lowered area holding other controls, its caption centred on it. Aligned
// children stay inside its bevels.
class TPanel : public TWinControl {
 public:
  explicit TPanel(TComponent* AOwner);
  ~TPanel() override;
  std::string Caption() const { return Text(); }
  void SetCaption(std::string Value) { SetText(std::move(Value)); }
  TBevelCut BevelInner() const { return FBevelInner; }
  void SetBevelInner(TBevelCut Value);
  TBevelCut BevelOuter() const { return FBevelOuter; }
  void SetBevelOuter(TBevelCut Value);
  std::int32_t BevelWidth() const { return FBevelWidth; }
  void SetBevelWidth(std::int32_t Value);
  std::int32_t BorderWidth() const { return FBorderWidth; }
  void SetBorderWidth(std::int32_t Value);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  void AdjustClientRect(TRect& Rect) const override;

 private:
  void Restyle();
  TBevelCut FBevelInner = bvNone, FBevelOuter = bvRaised;
  std::int32_t FBevelWidth = 1, FBorderWidth = 0;
  TAlignment FAlignment = taCenter;
  std::unique_ptr<TQtPeer> FQtPeer;
};

// A frame, box or line drawn over what lies under it.
class TBevel : public TGraphicControl {
 public:
  explicit TBevel(TComponent* AOwner);
  ~TBevel() override;
  TBevelShape Shape() const { return FShape; }
  void SetShape(TBevelShape Value);
  TBevelStyle Style() const { return FStyle; }
  void SetStyle(TBevelStyle Value);

 private:
  TBevelShape FShape = bsBox;
  TBevelStyle FStyle = bsLowered;
  std::unique_ptr<TQtPeer> FQtPeer;
};

class TTabSheet;

// Pages under tabs, one in front. Its children are TTabSheets, in the order of their tabs.
class TPageControl : public TWinControl {
 public:
  explicit TPageControl(TComponent* AOwner);
  ~TPageControl() override;
  std::int32_t PageCount() const { return static_cast<std::int32_t>(FPages.size()); }
  TTabSheet* Pages(std::int32_t Index) const;
  // The page in front, or nullptr without pages.
  TTabSheet* ActivePage() const;
  void SetActivePage(TTabSheet* Value);
  // Called when the user brings another page to the front.
  TNotifyEvent OnChange;

 private:
  friend class TPageControlPeer;
  friend class TTabSheet;
  void InsertPage(TTabSheet* Page);
  void RemovePage(TControl* Page);
  std::vector<TTabSheet*> FPages;
  std::unique_ptr<TQtPeer> FQtPeer;
};

class TTabSheet : public TWinControl {
 public:
  explicit TTabSheet(TComponent* AOwner);
  ~TTabSheet() override;
  std::string Caption() const { return Text(); }
  void SetCaption(std::string Value) { SetText(std::move(Value)); }
  TPageControl* PageControl() const { return dynamic_cast<TPageControl*>(Parent()); }
  void SetPageControl(TPageControl* Value) { SetParent(Value); }
  // The position of its tab, or -1 outside a page control.
  std::int32_t PageIndex() const;
  bool SetParentComponent(TComponent* AParent) override;

 private:
  std::unique_ptr<TQtPeer> FQtPeer;
};

class TButton : public TWinControl {
 public:
  explicit TButton(TComponent* AOwner);
  ~TButton() override;
  std::string Caption() const { return Text(); }
  void SetCaption(std::string Value) { SetText(std::move(Value)); }
  // Enter presses the default button of its form (unless another button has the focus),
  // Escape the cancel button.
  bool Default() const { return FDefault; }
  void SetDefault(bool Value);
  bool Cancel() const { return FCancel; }
  void SetCancel(bool Value) { FCancel = Value; }
  // Given to the form when the button is pressed: a modal form closes with it.
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value) { FModalResult = Value; }
  // What pressing the button does: the modal result to its form, then OnClick.
  void Click();

 private:
  bool FDefault = false, FCancel = false;
  TModalResult FModalResult = mrNone;
  std::unique_ptr<TQtPeer> FQtPeer;
};

// A one-line entry field. OnKeyPress sees each typed character before the field takes
// it: the printable ones whatever the modifiers (Alt, Meta and AltGr included), Backspace
// as 8, Ctrl with a letter as that letter's control character (Ctrl+C 3, Ctrl+V 22, Ctrl+X
// 24, Ctrl+Z 26), Ctrl+Backspace as 127, and Ctrl+Insert, Shift+Insert and Shift+Delete as
// the copy, paste and cut they stand for (3, 22, 24). Setting Key to 0 discards it (a
// discarded Ctrl+C copies nothing); another value is taken instead. With a handler set,
// only the keys that type no character and move the caret or the selection, Delete and
// Ctrl+Delete, and the keys the window takes (Enter, Escape, Tab) reach the field unseen;
// no other key changes its text.
class TEdit : public TWinControl {
 public:
  explicit TEdit(TComponent* AOwner);
  ~TEdit() override;
  std::string Text() const override;
  void SetText(std::string Value) override;
  std::int32_t MaxLength() const { return FMaxLength; }
  void SetMaxLength(std::int32_t Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  TKeyPressEvent OnKeyPress;
  // The text changed, by the user or by the program.
  TNotifyEvent OnChange;

 private:
  std::int32_t FMaxLength = 0;
  bool FReadOnly = false;
  std::unique_ptr<TQtPeer> FQtPeer;
};

// Text drawn on its parent: one line cut at the label's width unless WordWrap; with
// AutoSize the label takes the size of its text.
class TLabel : public TGraphicControl {
 public:
  explicit TLabel(TComponent* AOwner);
  ~TLabel() override;
  std::string Caption() const { return Text(); }
  void SetCaption(std::string Value) { SetText(std::move(Value)); }
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool Value);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool Value);
  void Loaded() override;
  // Sizes the label to its text while AutoSize is on.
  void AdjustBounds();

 private:
  TAlignment FAlignment = taLeftJustify;
  bool FAutoSize = true, FWordWrap = false;
  std::unique_ptr<TQtPeer> FQtPeer;
};

// A frame with a caption around other controls; aligned children stay below the caption.
class TGroupBox : public TWinControl {
 public:
  explicit TGroupBox(TComponent* AOwner);
  ~TGroupBox() override;
  std::string Caption() const { return Text(); }
  void SetCaption(std::string Value) { SetText(std::move(Value)); }
  void AdjustClientRect(TRect& Rect) const override;

 private:
  std::unique_ptr<TQtPeer> FQtPeer;
};

// A group of radio buttons, one per line of Items, laid out in Columns filled top to
// bottom; ItemIndex is the checked one (-1: none).
class TRadioGroup : public TWinControl {
 public:
  explicit TRadioGroup(TComponent* AOwner);
  ~TRadioGroup() override;
  std::string Caption() const { return Text(); }
  void SetCaption(std::string Value) { SetText(std::move(Value)); }
  TStrings* Items() const;
  std::int32_t ItemIndex() const { return FItemIndex; }
  // Outside -1 .. Items.Count - 1 the nearest of the two; while loading only noted.
  void SetItemIndex(std::int32_t Value);
  std::int32_t Columns() const { return FColumns; }
  void SetColumns(std::int32_t Value);
  void Loaded() override;
  // Called when the user checks another button.
  TNotifyEvent OnClick;

 private:
  friend class TRadioGroupPeer;
  class TItems;
  void ItemsChanged();
  std::unique_ptr<TItems> FItems;
  std::int32_t FItemIndex = -1;
  std::int32_t FColumns = 1;
  std::unique_ptr<TQtPeer> FQtPeer;
};

// A slider over Min .. Max with tick marks every Frequency positions. While loading the
// values are only noted; the position is kept inside the range.
class TTrackBar : public TWinControl {
 public:
  explicit TTrackBar(TComponent* AOwner);
  ~TTrackBar() override;
  std::int32_t Min() const { return FMin; }
  void SetMin(std::int32_t Value);
  std::int32_t Max() const { return FMax; }
  void SetMax(std::int32_t Value);
  std::int32_t Position() const { return FPosition; }
  void SetPosition(std::int32_t Value);
  std::int32_t Frequency() const { return FFrequency; }
  void SetFrequency(std::int32_t Value);
  TTickMark TickMarks() const { return FTickMarks; }
  void SetTickMarks(TTickMark Value);
  TTickStyle TickStyle() const { return FTickStyle; }
  void SetTickStyle(TTickStyle Value);
  // A range shown along the groove when SelEnd > SelStart.
  std::int32_t SelStart() const { return FSelStart; }
  void SetSelStart(std::int32_t Value);
  std::int32_t SelEnd() const { return FSelEnd; }
  void SetSelEnd(std::int32_t Value);
  TTrackBarOrientation Orientation() const { return FOrientation; }
  void SetOrientation(TTrackBarOrientation Value);
  std::int32_t LineSize() const { return FLineSize; }
  void SetLineSize(std::int32_t Value);
  std::int32_t PageSize() const { return FPageSize; }
  void SetPageSize(std::int32_t Value);
  void Loaded() override;
  // Called whenever the position changes, by the user or by the program.
  TNotifyEvent OnChange;

 private:
  friend class TTrackBarPeer;
  void Apply();
  void PositionChanged(std::int32_t Value);
  std::int32_t FMin = 0, FMax = 10, FPosition = 0, FFrequency = 1;
  std::int32_t FSelStart = 0, FSelEnd = 0, FLineSize = 1, FPageSize = 2;
  TTickMark FTickMarks = tmBottomRight;
  TTickStyle FTickStyle = tsAuto;
  TTrackBarOrientation FOrientation = trHorizontal;
  bool FApplying = false;
  std::unique_ptr<TQtPeer> FQtPeer;
};

// Lines of text, wrapped at the width unless WordWrap is off.
class TMemo : public TWinControl {
 public:
  explicit TMemo(TComponent* AOwner);
  ~TMemo() override;
  // The lines as the memo holds them, edits included.
  TStrings* Lines() const;
  std::string Text() const override;
  void SetText(std::string Value) override;
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  TScrollStyle ScrollBars() const { return FScrollBars; }
  void SetScrollBars(TScrollStyle Value);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool Value);
  TNotifyEvent OnChange;

 private:
  class TLines;
  void Restyle();
  bool FReadOnly = false, FWordWrap = true;
  TScrollStyle FScrollBars = ssNone;
  std::unique_ptr<TQtPeer> FQtPeer;
  std::unique_ptr<TLines> FLines;
};

}  // namespace platform
