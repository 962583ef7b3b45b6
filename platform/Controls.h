// Controls without a window system: bounds, visibility, parents and children, the align
// layout, fonts, and the peer through which a window system shows a control and hears
// its repaint requests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "platform/Graphics.h"

namespace platform {

enum TAlign : std::uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TDragMode : std::uint8_t { dmManual, dmAutomatic };
enum TMouseButton : std::uint8_t { mbLeft, mbRight, mbMiddle };
enum TShiftStateFlag : std::uint8_t {
  ssShift = 1,
  ssAlt = 2,
  ssCtrl = 4,
  ssLeft = 8,
  ssRight = 16,
  ssMiddle = 32,
  ssDouble = 64
};
using TShiftState = std::uint8_t;  // a set of TShiftStateFlag
// A mouse pointer: the standard ones are the negative numbers below, 0 the control's own.
using TCursor = std::int16_t;
inline constexpr TCursor crDefault = 0, crNone = -1, crArrow = -2, crCross = -3, crIBeam = -4,
                         crSizeNESW = -6, crSizeNS = -7, crSizeNWSE = -8, crSizeWE = -9,
                         crUpArrow = -10, crHourGlass = -11, crDrag = -12, crNoDrop = -13,
                         crHSplit = -14, crVSplit = -15, crMultiDrag = -16, crSQLWait = -17,
                         crNo = -18, crAppStart = -19, crHelp = -20, crHandPoint = -21,
                         crSizeAll = -22;

using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift,
                                       std::int32_t X, std::int32_t Y)>;
using TMouseMoveEvent =
    std::function<void(TObject* Sender, TShiftState Shift, std::int32_t X, std::int32_t Y)>;
using TDragDropEvent =
    std::function<void(TObject* Sender, TObject* Source, std::int32_t X, std::int32_t Y)>;
using TDragOverEvent = std::function<void(TObject* Sender, TObject* Source, std::int32_t X,
                                          std::int32_t Y, bool& Accept)>;
using TEndDragEvent =
    std::function<void(TObject* Sender, TObject* Target, std::int32_t X, std::int32_t Y)>;

// Colours: 0x00BBGGRR, or a system colour (high bit set) that the window system's
// palette decides.
using TColor = std::int32_t;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clMaroon = 0x000080;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clNavy = 0x800000;
inline constexpr TColor clGray = 0x808080;
inline constexpr TColor clSilver = 0xC0C0C0;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clWindow = static_cast<TColor>(0x80000005u);
inline constexpr TColor clWindowText = static_cast<TColor>(0x80000008u);
inline constexpr TColor clBtnFace = static_cast<TColor>(0x8000000Fu);
inline constexpr TColor clBtnText = static_cast<TColor>(0x80000012u);
inline constexpr bool IsSystemColor(TColor Color) {
  return Color < 0;
}

enum TFontStyle : std::uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = std::uint8_t;  // bit (1 << TFontStyle) for each style present

// A control's font as layouts describe it: a negative Height is the character height in
// pixels, a positive one the cell height.
class TFont : public TPersistent {
 public:
  const std::string& Name() const { return FName; }
  void SetName(std::string Value);
  std::int32_t Height() const { return FHeight; }
  void SetHeight(std::int32_t Value);
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  TFontStyles Style() const { return FStyle; }
  void SetStyle(TFontStyles Value);
  void Assign(TPersistent* Source) override;
  friend bool operator==(const TFont& A, const TFont& B) {
    return A.FName == B.FName && A.FHeight == B.FHeight && A.FColor == B.FColor &&
           A.FStyle == B.FStyle;
  }

  // Called after every change.
  std::function<void()> OnChange;

 private:
  void Changed();

  std::string FName = "MS Sans Serif";
  std::int32_t FHeight = -11;
  TColor FColor = clWindowText;
  TFontStyles FStyle = 0;
};

// A request that makes no sense for the control in its state ("A control cannot be its
// own parent").
class EInvalidOperation : public Exception {
 public:
  using Exception::Exception;
};

class TControl;
class TWinControl;

// A + B kept inside the 32-bit range: bounds from a layout may be anything it can write.
constexpr std::int32_t SaturatedAdd(std::int32_t A, std::int64_t B) {
  const std::int64_t Sum = std::int64_t{A} + B;
  return Sum > INT32_MAX ? INT32_MAX : Sum < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(Sum);
}

// The window system's side of a control. A control without a peer is off screen: its
// repaint requests go nowhere.
class TControlPeer {
 public:
  virtual ~TControlPeer() = default;
  // Repaint the control's area later, after its parent's own painting.
  virtual void Invalidate() = 0;
  // The control's bounds, visibility, enabled state or alignment changed.
  virtual void Changed() = 0;
  // The control moved to another parent (or to none).
  virtual void ParentChanged() {}
  // The control's text or font changed.
  virtual void TextChanged() {}
  virtual void FontChanged() {}
  // Child was placed in this control (a windowed one) or taken out of it. A child that
  // has no peer of its own gets one from here.
  virtual void ControlInserted(TControl& Child) { static_cast<void>(Child); }
  virtual void ControlRemoved(TControl& Child) { static_cast<void>(Child); }
  // The tab order among this control's children changed.
  virtual void TabOrderChanged() {}
};

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  std::int32_t Left() const { return FLeft; }
  std::int32_t Top() const { return FTop; }
  std::int32_t Width() const { return FWidth; }
  std::int32_t Height() const { return FHeight; }
  void SetLeft(std::int32_t Value) { SetBounds(Value, FTop, FWidth, FHeight); }
  void SetTop(std::int32_t Value) { SetBounds(FLeft, Value, FWidth, FHeight); }
  void SetWidth(std::int32_t Value) { SetBounds(FLeft, FTop, Value, FHeight); }
  void SetHeight(std::int32_t Value) { SetBounds(FLeft, FTop, FWidth, Value); }
  virtual void SetBounds(std::int32_t ALeft, std::int32_t ATop, std::int32_t AWidth,
                         std::int32_t AHeight);
  // Right and Bottom stop at the ends of the 32-bit range, however far the size reaches.
  TRect BoundsRect() const {
    return Rect(FLeft, FTop, SaturatedAdd(FLeft, FWidth), SaturatedAdd(FTop, FHeight));
  }
  // The control's own area, in its own coordinates.
  virtual TRect ClientRect() const { return Rect(0, 0, FWidth, FHeight); }
  // For the window system: the bounds it gave the control itself (a window resized by
  // the user, a page placed by its page control). Children are realigned; the peer is not
  // told, as it is where the change comes from.
  void UpdateBoundsRect(const TRect& Bounds);

  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign Value);
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool Value) { FShowHint = Value, FParentShowHint = false; }
  bool ParentShowHint() const { return FParentShowHint; }
  void SetParentShowHint(bool Value) { FParentShowHint = Value; }
  TDragMode DragMode() const { return FDragMode; }
  void SetDragMode(TDragMode Value) { FDragMode = Value; }
  TCursor DragCursor() const { return FDragCursor; }
  void SetDragCursor(TCursor Value) { FDragCursor = Value; }
  // Free for the program's own use.
  std::int32_t Tag() const { return FTag; }
  void SetTag(std::int32_t Value) { FTag = Value; }
  // The help text for the control; kept for the program, shown by nothing here.
  const std::string& Hint() const { return FHint; }
  void SetHint(std::string Value) { FHint = std::move(Value); }
  // The mouse pointer over the control.
  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor Value) { FCursor = Value, Changed(); }

  // The window the control is placed in, or nullptr.
  TWinControl* Parent() const { return FParent; }
  void SetParent(TWinControl* Value);
  bool SetParentComponent(TComponent* AParent) override;

  // The caption or text the control shows.
  virtual std::string Text() const { return FText; }
  virtual void SetText(std::string Value);

  // Changing the font takes the control off its parent's font; ParentFont True takes it
  // back.
  TFont* Font() { return &FFont; }
  const TFont* Font() const { return &FFont; }
  bool ParentFont() const { return FParentFont; }
  void SetParentFont(bool Value);

  // Asks the window system to repaint the control's area later.
  void Invalidate();

  // Set by the window system when it shows the control, and cleared when it stops.
  TControlPeer* Peer() const { return FPeer; }
  void SetPeer(TControlPeer* Value) { FPeer = Value; }

  void Loaded() override;

  TNotifyEvent OnClick, OnDblClick;
  TMouseEvent OnMouseDown, OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TDragDropEvent OnDragDrop;
  TDragOverEvent OnDragOver;
  TEndDragEvent OnEndDrag;

 protected:
  // The bounds changed (Resized: the size too); by default an aligned control has its
  // parent realign its children.
  virtual void BoundsChanged(bool Resized);
  // The font changed; a windowed control passes it on to its children.
  virtual void FontChanged();
  // Takes the parent's font while ParentFont is True.
  void TakeParentFont();

 private:
  friend class TWinControl;
  void Changed();

  std::int32_t FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  bool FVisible = true;
  bool FEnabled = true;
  bool FShowHint = false;
  bool FParentShowHint = true;
  bool FParentFont = true;
  bool FTakingParentFont = false;
  TAlign FAlign = alNone;
  TDragMode FDragMode = dmManual;
  TCursor FDragCursor = crDrag;
  TCursor FCursor = crDefault;
  std::int32_t FTag = 0;
  std::string FHint;
  TWinControl* FParent = nullptr;
  TControlPeer* FPeer = nullptr;
  std::string FText;
  TFont FFont;
};

// A control that holds others. Its children are placed by their bounds, or by their Align:
// alTop children take the top of the client area in turn, then alBottom the bottom,
// alLeft the left, alRight the right of what is left, and an alClient child the rest; the
// division is kept whenever the control's size changes.
class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* AOwner) : TControl(AOwner) {}
  // Deletes the child controls, last first.
  ~TWinControl() override;

  std::int32_t ControlCount() const { return static_cast<std::int32_t>(FControls.size()); }
  TControl* Controls(std::int32_t Index) const;

  // The position among the parent's windowed children that Tab visits them in. While
  // loading the value is only noted; loading ends with the list sorted by the values.
  std::int32_t TabOrder() const { return FTabOrder; }
  void SetTabOrder(std::int32_t Value);
  // The windowed children in tab order.
  std::vector<TWinControl*> TabList() const;

  // The area aligned children share: the client area less frames and bevels.
  virtual void AdjustClientRect(TRect& Rect) const { static_cast<void>(Rect); }
  void AlignControls();
  void Loaded() override;

 protected:
  void BoundsChanged(bool Resized) override;
  void FontChanged() override;

 private:
  friend class TControl;
  void InsertControl(TControl* Control);
  void RemoveControl(TControl* Control);
  void NormalizeTabOrder();
  // The windowed children sorted by the tab orders they were given, those of equal values
  // in the order of the children.
  std::vector<TWinControl*> SortedTabList() const;

  std::vector<TControl*> FControls;
  // The windowed children. Unless FTabOrdersNoted, in tab order, each at its TabOrder.
  std::vector<TWinControl*> FTabList;
  // Tab orders given to children while loading are only noted: the list is sorted by them
  // when it is needed.
  bool FTabOrdersNoted = false;
  std::int32_t FTabOrder = -1;
  bool FAligning = false;
};

// A control without a window of its own that paints itself on a canvas its peer provides.
class TGraphicControl : public TControl {
 public:
  explicit TGraphicControl(TComponent* AOwner) : TControl(AOwner) {}

  TCanvas* Canvas() { return &FCanvas; }
  // Called by the peer whenever the control's area must be drawn: Paint runs with the
  // canvas drawing on Device.
  void PaintTo(TCanvasDevice& Device);

 protected:
  virtual void Paint() {}

 private:
  TCanvas FCanvas;
};

// Registers TControl (its bounds, Tag, Hint and Cursor), TWinControl and TGraphicControl.
// Registering again changes nothing.
void RegisterControlClasses(TClassRegistry& Registry = RegisteredClasses());

// The entries a control class publishes again, grouped as classes take them.
template <class T>
void PublishVisibility(TPublisher<T>& P) {
  P.Boolean("Enabled", &TControl::SetEnabled)
      .Boolean("Visible", &TControl::SetVisible)
      .Boolean("ShowHint", &TControl::SetShowHint)
      .Boolean("ParentShowHint", &TControl::SetParentShowHint);
}

template <class T>
void PublishAlign(TPublisher<T>& P) {
  P.template Enum<TAlign>("Align", &TControl::SetAlign,
                          {{"alNone", alNone},
                           {"alTop", alTop},
                           {"alBottom", alBottom},
                           {"alLeft", alLeft},
                           {"alRight", alRight},
                           {"alClient", alClient}});
}

template <class T>
void PublishFont(TPublisher<T>& P) {
  P.String("Font.Name", [](T& C, const std::string& V) { C.Font()->SetName(V); })
      .Integer("Font.Height", [](T& C, std::int32_t V) { C.Font()->SetHeight(V); })
      .template IntegerOrIdent<TColor>(
          "Font.Color", [](T& C, TColor V) { C.Font()->SetColor(V); },
          {{"clBlack", clBlack},
           {"clMaroon", clMaroon},
           {"clGreen", clGreen},
           {"clNavy", clNavy},
           {"clGray", clGray},
           {"clSilver", clSilver},
           {"clRed", clRed},
           {"clBlue", clBlue},
           {"clWhite", clWhite},
           {"clWindow", clWindow},
           {"clWindowText", clWindowText},
           {"clBtnFace", clBtnFace},
           {"clBtnText", clBtnText}},
          std::numeric_limits<TColor>::min(), std::numeric_limits<TColor>::max())
      .template Set<TFontStyles>("Font.Style", [](T& C, TFontStyles V) { C.Font()->SetStyle(V); },
                                 {{"fsBold", fsBold},
                                  {"fsItalic", fsItalic},
                                  {"fsUnderline", fsUnderline},
                                  {"fsStrikeOut", fsStrikeOut}})
      .Boolean("ParentFont", &TControl::SetParentFont);
}

template <class T>
void PublishMouse(TPublisher<T>& P) {
  P.template Enum<TDragMode>("DragMode", &TControl::SetDragMode,
                             {{"dmManual", dmManual}, {"dmAutomatic", dmAutomatic}})
      .template Integer<TCursor>("DragCursor", &TControl::SetDragCursor)
      .Event("OnClick", &TControl::OnClick)
      .Event("OnDblClick", &TControl::OnDblClick)
      .Event("OnMouseDown", &TControl::OnMouseDown)
      .Event("OnMouseMove", &TControl::OnMouseMove)
      .Event("OnMouseUp", &TControl::OnMouseUp)
      .Event("OnDragDrop", &TControl::OnDragDrop)
      .Event("OnDragOver", &TControl::OnDragOver)
      .Event("OnEndDrag", &TControl::OnEndDrag);
}

template <class T>
void PublishTabOrder(TPublisher<T>& P) {
  P.Integer("TabOrder", &TWinControl::SetTabOrder, -1, 32767);
}

}  // namespace platform
