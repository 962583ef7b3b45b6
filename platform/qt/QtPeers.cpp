/*
 * Ties each control to a Qt widget in both directions. A TQtPeer registers itself with its control
 * on construction; the control's notifications then arrive at the peer, which copies bounds,
 * state, cursor, font and parent onto the widget. In the other direction, a graphic control's
 * widget paints through a TPainterDevice and turns mouse events into handler calls made through
 * Application->Dispatch, once EventsLive allows them. A peer whose control gains a graphic child
 * without a peer makes one and keeps it until the child is removed. A widget stays hidden until it
 * has a parent widget, and a property stored on it tells the stacking code whether its control is
 * windowed.
 */
#include "platform/qt/QtPeers.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "platform/qt/QtForms.h"

namespace platform {

namespace {

// The fixed-pitch faces layouts name; each falls back to the system's monospace font.
bool IsFixedPitchName(const std::string& Name) {
  static const std::array<const char*, 7> Names = {
      "Courier New", "Courier", "Lucida Console", "Consolas", "Fixedsys", "Terminal", "Monospace"};
  // Beyond the list, a name containing "Mono" in exactly that capitalisation counts, so "DejaVu
  // Sans Mono" is fixed pitch.
  return std::any_of(Names.begin(), Names.end(),
                     [&](const char* N) { return SameText(N, Name); }) ||
         Name.find("Mono") != std::string::npos;
}

// Faces with the widths of the faces layouts name, taken where the named face itself is
// not installed. The layouts were drawn for a sans serif of the widths of Liberation Sans at
// the same pixel height (so their captions fit their buttons), and Liberation's faces have
// the widths of Arial, Times New Roman and Courier New.
const char* SubstituteFor(const std::string& Name) {
  static const std::array<std::pair<const char*, const char*>, 12> Substitutes = {{
      {"MS Sans Serif", "Liberation Sans"},
      {"Microsoft Sans Serif", "Liberation Sans"},
      {"MS Shell Dlg", "Liberation Sans"},
      {"MS Shell Dlg 2", "Liberation Sans"},
      {"Arial", "Liberation Sans"},
      {"Helvetica", "Liberation Sans"},
      {"MS Serif", "Liberation Serif"},
      {"Times New Roman", "Liberation Serif"},
      {"Times", "Liberation Serif"},
      {"Courier New", "Liberation Mono"},
      {"Courier", "Liberation Mono"},
      {"Lucida Console", "Liberation Mono"},
  }};
  for (const auto& [Named, Face] : Substitutes)
    if (SameText(Named, Name)) return Face;
  // Null tells MapFont to add no extra family between the named face and the system's.
  return nullptr;
}

// Values without a case of their own end as the arrow. ApplyCursor handles crDefault before it
// gets here, so crDefault never has to be mapped.
Qt::CursorShape CursorShapeOf(TCursor Cursor) {
  switch (Cursor) {
    case crNone:
      return Qt::BlankCursor;
    case crCross:
      return Qt::CrossCursor;
    case crIBeam:
      return Qt::IBeamCursor;
    // Qt names the diagonals by their slant: BDiag is the "/" that joins north-east and
    // south-west, FDiag the "\" of the other pair.
    case crSizeNESW:
      return Qt::SizeBDiagCursor;
    case crSizeNS:
      return Qt::SizeVerCursor;
    case crSizeNWSE:
      return Qt::SizeFDiagCursor;
    case crSizeWE:
      return Qt::SizeHorCursor;
    case crUpArrow:
      return Qt::UpArrowCursor;
    case crHourGlass:
    case crSQLWait:
      return Qt::WaitCursor;
    case crDrag:
    case crMultiDrag:
      return Qt::DragMoveCursor;
    case crNoDrop:
    case crNo:
      return Qt::ForbiddenCursor;
    case crHSplit:
      return Qt::SplitHCursor;
    case crVSplit:
      return Qt::SplitVCursor;
    case crAppStart:
      return Qt::BusyCursor;
    case crHelp:
      return Qt::WhatsThisCursor;
    case crHandPoint:
      return Qt::PointingHandCursor;
    case crSizeAll:
      return Qt::SizeAllCursor;
    case crArrow:
    default:
      return Qt::ArrowCursor;
  }
}

// Builds a bit set from the modifiers and the buttons held, so a drag with Shift and the left
// button gives ssShift | ssLeft. On a release Qt no longer counts the released button as held; the
// handler learns of it from its Button argument.
TShiftState ShiftOf(Qt::KeyboardModifiers Modifiers, Qt::MouseButtons Buttons) {
  TShiftState S = 0;
  if (Modifiers & Qt::ShiftModifier) S |= ssShift;
  if (Modifiers & Qt::AltModifier) S |= ssAlt;
  if (Modifiers & Qt::ControlModifier) S |= ssCtrl;
  if (Buttons & Qt::LeftButton) S |= ssLeft;
  if (Buttons & Qt::RightButton) S |= ssRight;
  if (Buttons & Qt::MiddleButton) S |= ssMiddle;
  return S;
}

// For other buttons, such as back and forward, it returns false and leaves Button unset, so
// callers must test the result before they read it.
bool ButtonOf(Qt::MouseButton Qb, TMouseButton& Button) {
  switch (Qb) {
    case Qt::LeftButton:
      Button = mbLeft;
      return true;
    case Qt::RightButton:
      Button = mbRight;
      return true;
    case Qt::MiddleButton:
      Button = mbMiddle;
      return true;
    default:
      return false;
  }
}

// A graphic control's window-system side: it paints through the control's PaintTo and
// hands it the mouse.
class TGraphicWidget final : public QWidget {
 public:
  // Without tracking, Qt reports moves only while a button is held, and OnMouseMove would miss
  // plain hovering.
  explicit TGraphicWidget(TGraphicControl& Control) : FControl(Control) { setMouseTracking(true); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter Painter(this);
    TPainterDevice Device(Painter);
    try {
      FControl.PaintTo(Device);
    } catch (const std::exception& E) {
      // No box can come up in the middle of painting: report once painting is over.
      const std::string Message = E.what();
      // The zero timer fires from the event loop, after this paint event has returned. Its context
      // is the application object and the lambda holds its own copy of the text, so the report
      // does not depend on this widget or on E still existing.
      QTimer::singleShot(0, QCoreApplication::instance(),
                         [Message] { Application->ShowException(Message); });
    }
  }

  void mousePressEvent(QMouseEvent* E) override {
    TMouseButton Button;
    if (!ButtonOf(E->button(), Button) || !FControl.OnMouseDown || !EventsLive(FControl)) return;
    // The lambda captures these locals by reference, so it relies on Dispatch running it before it
    // returns.
    const TShiftState Shift = ShiftOf(E->modifiers(), E->buttons());
    const auto P = E->position().toPoint();
    Application->Dispatch([&] { FControl.OnMouseDown(&FControl, Button, Shift, P.x(), P.y()); });
  }

  // Qt sends the release to the widget that took the press, even when the pointer has left it.
  // OnMouseUp then still runs, but OnClick needs the left button and a point inside: on a widget
  // 80 wide, a release at x = 85 is no click.
  void mouseReleaseEvent(QMouseEvent* E) override {
    TMouseButton Button;
    if (!ButtonOf(E->button(), Button) || !EventsLive(FControl)) return;
    const TShiftState Shift = ShiftOf(E->modifiers(), E->buttons());
    const auto P = E->position().toPoint();
    // Taken before OnMouseUp runs, so a handler that resizes the control does not change whether
    // this release is a click.
    const bool Inside = rect().contains(P);
    Application->Dispatch([&] {
      if (FControl.OnMouseUp) FControl.OnMouseUp(&FControl, Button, Shift, P.x(), P.y());
    });
    if (Button == mbLeft && Inside && FControl.OnClick)
      Application->Dispatch([&] { FControl.OnClick(&FControl); });
  }

  // Qt delivers the second press of a double click here instead of to mousePressEvent; the release
  // after it goes through mouseReleaseEvent as usual.
  void mouseDoubleClickEvent(QMouseEvent* E) override {
    if (E->button() == Qt::LeftButton && FControl.OnDblClick && EventsLive(FControl))
      Application->Dispatch([&] { FControl.OnDblClick(&FControl); });
  }

  void mouseMoveEvent(QMouseEvent* E) override {
    if (!FControl.OnMouseMove || !EventsLive(FControl)) return;
    const TShiftState Shift = ShiftOf(E->modifiers(), E->buttons());
    const auto P = E->position().toPoint();
    Application->Dispatch([&] { FControl.OnMouseMove(&FControl, Shift, P.x(), P.y()); });
  }

 private:
  // Not owned, and read in every event, so the control must outlive the widget.
  TGraphicControl& FControl;
};

// Written by the TQtPeer constructor and read by IsWindowed, which can so judge a bare QWidget
// without finding its peer. A widget that lacks the property counts as not windowed.
const char* const WindowedProperty = "vistrelWindowed";

}  // namespace

QFont MapFont(const TFont& Font) {
  QFont Result;
  const bool Fixed = IsFixedPitchName(Font.Name());
  const QFont Fallback =
      QFontDatabase::systemFont(Fixed ? QFontDatabase::FixedFont : QFontDatabase::GeneralFont);
  // Qt tries the families in this order, so the substitute is used where the named face is missing
  // and the system's family comes last.
  QStringList Families{QString::fromStdString(Font.Name())};
  if (const char* Substitute = SubstituteFor(Font.Name())) Families.append(Substitute);
  Families.append(Fallback.family());
  Result.setFamilies(Families);
  Result.setStyleHint(Fixed ? QFont::Monospace : QFont::SansSerif);
  // A height of 0 leaves Qt's default size in place.
  if (Font.Height() != 0) {
    // Kept to sizes a screen shows; the extremes of a 32-bit height are no font at all.
    const std::int64_t Pixels = Font.Height() < 0 ? -std::int64_t{Font.Height()} : Font.Height();
    // The sign is dropped in 64 bits, where even -2147483648 can be negated, and the result is
    // then held to 1 to 512: both -13 and 13 give 13 pixels.
    Result.setPixelSize(static_cast<int>(std::clamp<std::int64_t>(Pixels, 1, 512)));
  }
  // Style is a bit set in which fsBold and the others are bit positions, hence the shifts.
  Result.setBold((Font.Style() & (1 << fsBold)) != 0);
  Result.setItalic((Font.Style() & (1 << fsItalic)) != 0);
  Result.setUnderline((Font.Style() & (1 << fsUnderline)) != 0);
  Result.setStrikeOut((Font.Style() & (1 << fsStrikeOut)) != 0);
  return Result;
}

// Clips the source to the picture and shrinks the target in proportion. For a picture 100 wide, a
// SourceRect from -10 to 90 and a Dest from 0 to 200, the scale is 2, columns 0 to 90 are drawn,
// and they land at 20 with a width of 180.
void TPainterDevice::StretchDraw(const TRect& Dest, const TBitmap& Source,
                                 const TRect& SourceRect) {
  const std::int32_t W = Source.Width(), H = Source.Height();
  // Also keeps the divisions for the scales below from meeting a zero width or height.
  if (Dest.Width() <= 0 || Dest.Height() <= 0 || SourceRect.Width() <= 0 ||
      SourceRect.Height() <= 0 || Source.Empty())
    return;
  // The part of SourceRect inside the picture, and the part of Dest it lands on.
  const std::int32_t L = std::max(SourceRect.Left, 0), T = std::max(SourceRect.Top, 0);
  const std::int32_t R = std::min(SourceRect.Right, W), B = std::min(SourceRect.Bottom, H);
  if (L >= R || T >= B) return;
  // Scaled by the whole rectangles, not the clipped ones; otherwise the visible part would be
  // stretched over all of Dest.
  const double ScaleX = double(Dest.Width()) / SourceRect.Width();
  const double ScaleY = double(Dest.Height()) / SourceRect.Height();
  const QRectF Target(Dest.Left + (L - SourceRect.Left) * ScaleX,
                      Dest.Top + (T - SourceRect.Top) * ScaleY, (R - L) * ScaleX, (B - T) * ScaleY);
  // Rows are stored bottom-up, so the picture's row Y is the buffer's row H - 1 - Y.
  const QImage Buffer(Source.Bits(), W, H, static_cast<qsizetype>(Source.Stride()),
                      QImage::Format_BGR888);
  // With H = 50, T = 10 and B = 30, the copy starts at buffer row 20 and takes 20 rows. Buffer row
  // 20 is picture row 29 and row 39 is picture row 10, so the vertical mirror puts row 10 on top.
  const QImage Part = Buffer.copy(L, H - B, R - L, B - T).mirrored(false, true);
  FPainter.drawImage(Target, Part);
}

TQtPeer::TQtPeer(TControl& Control, QWidget* Widget) : FControl(Control), FWidget(Widget) {
  Widget->setProperty(WindowedProperty, dynamic_cast<TWinControl*>(&Control) != nullptr);
  // A widget without a parent would show as a window of its own, so it stays hidden until ApplyAll
  // finds it placed.
  Widget->hide();
  FControl.SetPeer(this);
}

TQtPeer::~TQtPeer() {
  // The children's peers go first, while the widget that hosts theirs still exists; each detaches
  // from its control as it goes.
  FMadePeers.clear();
  // A peer that has since taken this one's place on the control is left alone.
  if (FControl.Peer() == this) FControl.SetPeer(nullptr);
  // FWidget reads as null once Qt has deleted the widget with its parent, and the delete then does
  // nothing.
  delete FWidget.data();
}

TQtPeer* TQtPeer::Of(const TControl& Control) {
  return dynamic_cast<TQtPeer*>(Control.Peer());
}

bool TQtPeer::IsWindowed(const QWidget* Widget) {
  return Widget->property(WindowedProperty).toBool();
}

void TQtPeer::Invalidate() {
  if (QWidget* W = Widget()) W->update();
}

void TQtPeer::ApplyBounds() {
  if (QWidget* W = Widget())
    W->setGeometry(FControl.Left(), FControl.Top(), std::max(FControl.Width(), 0),
                   std::max(FControl.Height(), 0));
}

void TQtPeer::ApplyAll() {
  QWidget* W = Widget();
  if (W == nullptr) return;
  ApplyBounds();
  W->setEnabled(FControl.Enabled());
  ApplyCursor();
  const bool Placed = W->parentWidget() != nullptr;
  // Comes last, so the widget appears with its bounds, enabled state and cursor already set.
  W->setVisible(FControl.Visible() && Placed);
}

void TQtPeer::ApplyCursor() {
  QWidget* W = Widget();
  if (W == nullptr) return;
  if (FControl.Cursor() != crDefault) {
    // The widget's own pointer (a line edit's I-beam, or its parent's) comes back with
    // crDefault.
    if (!FCursorSet) {
      // Saved at the first change away from crDefault only. Going from crHandPoint to crCross
      // skips this, or the hand would be remembered as the widget's own pointer.
      FCursorSet = true;
      FOwnCursor.reset();
      if (W->testAttribute(Qt::WA_SetCursor)) FOwnCursor = W->cursor();
    }
    W->setCursor(CursorShapeOf(FControl.Cursor()));
  } else if (FCursorSet) {
    FCursorSet = false;
    // With nothing saved, the widget had been showing its parent's pointer, and unsetCursor
    // returns it to that.
    if (FOwnCursor)
      W->setCursor(*FOwnCursor);
    else
      W->unsetCursor();
  }
}

void TQtPeer::Changed() {
  ApplyAll();
}

void TQtPeer::ParentChanged() {
  QWidget* const W = Widget();
  if (W == nullptr) return;
  const TWinControl* Parent = FControl.Parent();
  TQtPeer* ParentPeer = Parent != nullptr ? Of(*Parent) : nullptr;
  QWidget* Host = ParentPeer != nullptr ? ParentPeer->ClientWidget() : nullptr;
  // Qt hides a widget when its parent changes; the ApplyAll at the end shows it again. With a null
  // Host it stays hidden.
  W->setParent(Host);
  if (Host != nullptr) {
    if (IsWindowed(W)) {
      W->raise();
    } else {
      // Under the windowed siblings, above the other graphic ones.
      const QWidget* FirstWindowed = nullptr;
      // Qt keeps child widgets in stacking order, lowest first, so the first windowed one found is
      // the lowest. Given label, bevel, button and edit, a new graphic control goes between bevel
      // and button.
      for (QObject* O : Host->children()) {
        auto* Sibling = qobject_cast<QWidget*>(O);
        if (Sibling != nullptr && Sibling != W && IsWindowed(Sibling)) {
          FirstWindowed = Sibling;
          break;
        }
      }
      if (FirstWindowed != nullptr)
        W->stackUnder(const_cast<QWidget*>(FirstWindowed));
      else
        W->raise();
    }
  }
  FontChanged();
  ApplyAll();
}

void TQtPeer::FontChanged() {
  QWidget* const W = Widget();
  if (W == nullptr) return;
  const TFont& Font = *FControl.Font();
  W->setFont(MapFont(Font));
  if (!IsSystemColor(Font.Color())) {
    // The colour holds red in its lowest byte: 0xFF8000 gives red 0, green 128 and blue 255.
    const auto C = static_cast<std::uint32_t>(Font.Color());
    const QColor Colour(int(C & 0xFF), int((C >> 8) & 0xFF), int((C >> 16) & 0xFF));
    QPalette Palette = W->palette();
    // Qt's widgets take their text colour from different roles: labels from WindowText, edits from
    // Text, buttons from ButtonText.
    for (const auto Role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      Palette.setColor(Role, Colour);
    W->setPalette(Palette);
  }
}

void TQtPeer::ControlInserted(TControl& Child) {
  auto* Graphic = dynamic_cast<TGraphicControl*>(&Child);
  // Windowed children, and graphic ones that already have a peer, are left as they are.
  if (Child.Peer() != nullptr || Graphic == nullptr) return;
  // The control's SetParent goes on to place the new peer's widget here.
  FMadePeers[&Child] = MakeGraphicPeer(*Graphic);
}

void TQtPeer::ControlRemoved(TControl& Child) {
  // Destroys the peer made here, and with it the child's widget. A child whose peer was not made
  // here has no entry, and nothing happens.
  FMadePeers.erase(&Child);
}

void TQtPeer::TabOrderChanged() {
  if (TForm* Form = GetParentForm(FControl)) Form->UpdateFocusChain();
}

std::unique_ptr<TQtPeer> MakeGraphicPeer(TGraphicControl& Control) {
  return std::make_unique<TQtPeer>(Control, new TGraphicWidget(Control));
}

bool EventsLive(const TComponent& Component) {
  const TComponent* Owner = Component.Owner();
  return !Component.Loading() && !Component.Destroying() &&
         (Owner == nullptr || !Owner->Destroying());
}

// Climbs to the topmost control, which may be Control itself. The result is null when that is no
// form, as for a button on a panel that has not been placed yet.
TForm* GetParentForm(const TControl& Control) {
  const TControl* Top = &Control;
  while (Top->Parent() != nullptr)
    Top = Top->Parent();
  return dynamic_cast<TForm*>(const_cast<TControl*>(Top));
}

}  // namespace platform
