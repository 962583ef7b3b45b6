/*
 * Implements a set of form controls on Qt widgets. Each control's constructor makes a peer,
 * FQtPeer, that holds the Qt widget; setters store a value in the control and then repaint or push
 * it to that widget, while the text of an edit or memo and the active page live in the widget and
 * are read back from it. Signals travel the other way: a lambda or peer updates the control,
 * checks EventsLive and runs the user's handler through Application->Dispatch. While Loading()
 * holds, labels, radio groups and track bars put off fitting and range checks, and Loaded() makes
 * up for it.
 */
#include "platform/qt/QtControls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <algorithm>
#include <vector>

#include "platform/qt/QtPeers.h"

namespace platform {

namespace {

// The bytes of S are read as UTF-8, and toStdString gives UTF-8 back on the way out.
QString ToQt(const std::string& S) {
  return QString::fromStdString(S);
}

// Gives the horizontal part alone; callers add the vertical flag and the text flags with |. A
// value outside the three falls to the left.
int QtAlignment(TAlignment A) {
  switch (A) {
    case taRightJustify:
      return Qt::AlignRight;
    case taCenter:
      return Qt::AlignHCenter;
    case taLeftJustify:
    default:
      return Qt::AlignLeft;
  }
}

// Lines along the edges of R, TopLeft's colour on the top and left, BottomRight's on the
// bottom and right, Width times inwards; R shrinks by what was drawn.
void Frame3D(QPainter& P, QRect& R, const QColor& TopLeft, const QColor& BottomRight, int Width) {
  // QRect's right() and bottom() are the last pixels inside, so the lines stay within R: 185 x 41
  // at 0,0 gets lines at x 0 and 184 and y 0 and 40, and leaves 183 x 39 at 1,1. BottomRight is
  // drawn second and so owns the two corners that both colours touch. The size test ends the loop
  // early when Width is more than R can hold.
  for (int I = 0; I < Width && R.width() > 0 && R.height() > 0; ++I) {
    P.setPen(TopLeft);
    P.drawLine(R.left(), R.bottom(), R.left(), R.top());
    P.drawLine(R.left(), R.top(), R.right(), R.top());
    P.setPen(BottomRight);
    P.drawLine(R.right(), R.top(), R.right(), R.bottom());
    P.drawLine(R.right(), R.bottom(), R.left(), R.bottom());
    R.adjust(1, 1, -1, -1);
  }
}

// A peer whose control's text shows through Apply.
template <class TWidget>
class TTextPeer : public TQtPeer {
 public:
  // ApplyText is kept for TextChanged and is not run here, so it may refer to a control that is
  // still being constructed.
  TTextPeer(TControl& Control, TWidget* Widget, std::function<void(TWidget&)> ApplyText)
      : TQtPeer(Control, Widget), FApplyText(std::move(ApplyText)) {}
  // The cast holds because the constructor takes a TWidget and nothing else; the result is null
  // once the peer has no widget, which TextChanged tests for.
  TWidget* Typed() const { return static_cast<TWidget*>(Widget()); }
  void TextChanged() override {
    if (Typed() != nullptr) FApplyText(*Typed());
  }

 private:
  std::function<void(TWidget&)> FApplyText;
};

}  // namespace

// --------------------------------------------------------------------------------- TPanel

namespace {

// Paints the panel from the outside in: outer bevel, border, inner bevel, then the caption in the
// middle of what is left. One rectangle, R, is handed from step to step, so the order of the steps
// decides where each lands.
class TPanelWidget final : public QWidget {
 public:
  // Qt fills the background from the palette before paintEvent, which itself draws nothing but
  // edges and text.
  explicit TPanelWidget(TPanel& Panel) : FPanel(Panel) { setAutoFillBackground(true); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter P(this);
    QRect R = rect();
    const QColor Light = palette().color(QPalette::Light), Dark = palette().color(QPalette::Dark);
    // Shrinks R by the bevel's width, with lines for a lowered or raised edge and without for
    // bvSpace; bvNone leaves R alone. A lowered edge is dark at the top left and light at the
    // bottom right, a raised one the reverse.
    const auto Bevel = [&](TBevelCut Cut) {
      if (Cut == bvLowered || Cut == bvRaised)
        Frame3D(P, R, Cut == bvLowered ? Dark : Light, Cut == bvLowered ? Light : Dark,
                FPanel.BevelWidth());
      else if (Cut == bvSpace)
        R.adjust(FPanel.BevelWidth(), FPanel.BevelWidth(), -FPanel.BevelWidth(),
                 -FPanel.BevelWidth());
    };
    Bevel(FPanel.BevelOuter());
    R.adjust(FPanel.BorderWidth(), FPanel.BorderWidth(), -FPanel.BorderWidth(),
             -FPanel.BorderWidth());
    Bevel(FPanel.BevelInner());
    if (!FPanel.Caption().empty()) {
      P.setPen(palette().color(foregroundRole()));
      P.drawText(R,
                 QtAlignment(FPanel.Alignment()) | Qt::AlignVCenter | Qt::TextSingleLine |
                     Qt::TextShowMnemonic,
                 ToQt(FPanel.Caption()));
    }
  }

 private:
  TPanel& FPanel;
};

}  // namespace

TPanel::TPanel(TComponent* AOwner) : TWinControl(AOwner) {
  FQtPeer = std::make_unique<TTextPeer<TPanelWidget>>(*this, new TPanelWidget(*this),
                                                      [](TPanelWidget& W) { W.update(); });
  SetBounds(0, 0, 185, 41);
}

TPanel::~TPanel() {
  MarkDestroying();
}

// Bevels and border change both the look and the room left for children, so the panel is repainted
// and its children are laid out again.
void TPanel::Restyle() {
  Invalidate();
  AlignControls();
}
void TPanel::SetBevelInner(TBevelCut Value) {
  FBevelInner = Value, Restyle();
}
void TPanel::SetBevelOuter(TBevelCut Value) {
  FBevelOuter = Value, Restyle();
}
// A bevel is at least one pixel wide; a panel without one is made with bvNone, not with width 0.
void TPanel::SetBevelWidth(std::int32_t Value) {
  FBevelWidth = std::max(Value, 1), Restyle();
}
void TPanel::SetBorderWidth(std::int32_t Value) {
  FBorderWidth = std::max(Value, 0), Restyle();
}
void TPanel::SetAlignment(TAlignment Value) {
  FAlignment = Value, Restyle();
}

// Takes off the same insets that the paint code draws, so that children stay clear of the edges;
// bvSpace counts as a bevel here too. With border 3, bevel width 2 and an outer bevel alone, the
// inset is 5, and 0,0,185,41 becomes 5,5,180,36. The sum is kept in 64 bits because a large border
// plus two bevels could overflow 32.
void TPanel::AdjustClientRect(TRect& R) const {
  std::int64_t Inset = FBorderWidth;
  if (FBevelOuter != bvNone) Inset += FBevelWidth;
  if (FBevelInner != bvNone) Inset += FBevelWidth;
  R = Rect(SaturatedAdd(R.Left, Inset), SaturatedAdd(R.Top, Inset), SaturatedAdd(R.Right, -Inset),
           SaturatedAdd(R.Bottom, -Inset));
}

// --------------------------------------------------------------------------------- TBevel

namespace {

// Draws the shape afresh from the control's Shape and Style at each paint and keeps no state of
// its own. Except for the box, the shapes are two one-pixel lines side by side, which read as a
// groove or a ridge according to which colour comes first.
class TBevelWidget final : public QWidget {
 public:
  explicit TBevelWidget(TBevel& Bevel) : FBevel(Bevel) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter P(this);
    const QColor Light = palette().color(QPalette::Light), Dark = palette().color(QPalette::Dark);
    const bool Lowered = FBevel.Style() == bsLowered;
    const QColor& First = Lowered ? Dark : Light;
    const QColor& Second = Lowered ? Light : Dark;
    const int W = width(), H = height();
    switch (FBevel.Shape()) {
      case bsBox: {
        QRect R = rect();
        Frame3D(P, R, First, Second, 1);
        break;
      }
      case bsFrame:
        // An etched line: the first colour, then the second one pixel in.
        P.setPen(First);
        // drawRect with a one-pixel pen covers one pixel more than the width and height it is
        // given. At 50 x 50 this frame runs from 0 to 48 and the next from 1 to 49, so together
        // they just fill the widget.
        P.drawRect(0, 0, W - 2, H - 2);
        P.setPen(Second);
        P.drawRect(1, 1, W - 2, H - 2);
        break;
      case bsTopLine:
        P.setPen(First);
        P.drawLine(0, 0, W - 1, 0);
        P.setPen(Second);
        P.drawLine(0, 1, W - 1, 1);
        break;
      // The pair lies on the last two rows, H - 2 and H - 1, with the first colour still the upper
      // one, as for bsTopLine.
      case bsBottomLine:
        P.setPen(First);
        P.drawLine(0, H - 2, W - 1, H - 2);
        P.setPen(Second);
        P.drawLine(0, H - 1, W - 1, H - 1);
        break;
      case bsLeftLine:
        P.setPen(First);
        P.drawLine(0, 0, 0, H - 1);
        P.setPen(Second);
        P.drawLine(1, 0, 1, H - 1);
        break;
      case bsRightLine:
        P.setPen(First);
        P.drawLine(W - 2, 0, W - 2, H - 1);
        P.setPen(Second);
        P.drawLine(W - 1, 0, W - 1, H - 1);
        break;
      // A spacer takes up room in the layout and shows nothing.
      case bsSpacer:
        break;
    }
  }

 private:
  TBevel& FBevel;
};

}  // namespace

TBevel::TBevel(TComponent* AOwner) : TGraphicControl(AOwner) {
  FQtPeer = std::make_unique<TQtPeer>(*this, new TBevelWidget(*this));
  SetBounds(0, 0, 50, 50);
}

TBevel::~TBevel() = default;

// The widget reads the shape when it paints, so a repaint is all that a new value needs.
void TBevel::SetShape(TBevelShape Value) {
  FShape = Value;
  Invalidate();
}

void TBevel::SetStyle(TBevelStyle Value) {
  FStyle = Value;
  Invalidate();
}

// -------------------------------------------------------------------- TPageControl, TTabSheet

namespace {

// Tabs as narrow as their captions allow: layouts give a page control room for its tabs
// in a compact system font, which the desktop's sans and its padding would overrun.
class TCompactTabStyle final : public QProxyStyle {
 public:
  // Halves the padding Qt adds to the width of a tab, so 24 pixels become 12; every other metric
  // passes through unchanged.
  int pixelMetric(PixelMetric Metric, const QStyleOption* Option,
                  const QWidget* Widget) const override {
    const int Value = QProxyStyle::pixelMetric(Metric, Option, Widget);
    return Metric == PM_TabBarTabHSpace ? Value / 2 : Value;
  }
};

}  // namespace

// Ties the control's children to the tabs: a TTabSheet put into the control becomes a page, one
// taken out loses its tab, and a change of the current tab is reported as OnChange.
class TPageControlPeer final : public TQtPeer {
 public:
  explicit TPageControlPeer(TPageControl& Control)
      : TQtPeer(Control, new QTabWidget), FControl(Control) {
    // setStyle does not take ownership of the style, so the tab bar is made its parent and deletes
    // it at its own end.
    auto* Style = new TCompactTabStyle;
    Style->setParent(Tabs()->tabBar());
    Tabs()->tabBar()->setStyle(Style);
    // Qt emits this whenever the current index changes, by a click, by SetActivePage or because
    // pages come and go; EventsLive decides whether the user hears of it. With the peer as context
    // object, the connection ends when the peer does.
    QObject::connect(Tabs(), &QTabWidget::currentChanged, this, [this](int) {
      if (EventsLive(FControl) && FControl.OnChange)
        Application->Dispatch([this] { FControl.OnChange(&FControl); });
    });
  }
  QTabWidget* Tabs() const { return static_cast<QTabWidget*>(Widget()); }

  // Children that are not tab sheets get the inherited handling and no tab.
  void ControlInserted(TControl& Child) override {
    TQtPeer::ControlInserted(Child);
    if (auto* Page = dynamic_cast<TTabSheet*>(&Child)) FControl.InsertPage(Page);
  }
  void ControlRemoved(TControl& Child) override {
    // Child may be on its way out and no TTabSheet any more: found by address.
    FControl.RemovePage(&Child);
    TQtPeer::ControlRemoved(Child);
  }

 private:
  TPageControl& FControl;
};

namespace {

class TTabSheetPeer final : public TQtPeer {
 public:
  // The peer watches its own widget, since the tab widget moves and sizes the page without asking
  // the control.
  explicit TTabSheetPeer(TTabSheet& Sheet) : TQtPeer(Sheet, new QWidget), FSheet(Sheet) {
    Widget()->installEventFilter(this);
  }

  // The page control places the page and shows the one in front.
  void ParentChanged() override { FontChanged(); }
  // Enabled is the one property passed on from here: bounds and visibility belong to the tab
  // widget, and setting them from the control would work against it.
  void Changed() override {
    if (Widget() != nullptr) Widget()->setEnabled(FSheet.Enabled());
  }
  // The caption appears on the tab, not on the page. Before the page is in the tabs its index is
  // -1 and nothing happens; InsertPage hands over the caption when it adds the tab.
  void TextChanged() override {
    const TPageControl* Pages = FSheet.PageControl();
    const TQtPeer* P = Pages != nullptr ? TQtPeer::Of(*Pages) : nullptr;
    if (P == nullptr || Widget() == nullptr) return;
    auto* Tabs = static_cast<QTabWidget*>(P->Widget());
    const int Index = Tabs->indexOf(Widget());
    if (Index >= 0) Tabs->setTabText(Index, ToQt(FSheet.Caption()));
  }

 protected:
  bool eventFilter(QObject* Watched, QEvent* E) override {
    QWidget* const Page = Widget();
    if (Page != nullptr && Watched == Page &&
        (E->type() == QEvent::Resize || E->type() == QEvent::Move)) {
      // The page control gives its pages their bounds.
      const TPageControl* Pages = FSheet.PageControl();
      const TQtPeer* P = Pages != nullptr ? TQtPeer::Of(*Pages) : nullptr;
      QWidget* const Tabs = P != nullptr ? P->Widget() : nullptr;
      if (Tabs != nullptr) {
        // The page sits in a container inside the tab widget, so its own position would be
        // relative to the wrong parent; mapTo gives it within the page control. A page of 285 x
        // 164 found at 2,27 gives the bounds 2,27,287,191.
        const QPoint At = Page->mapTo(Tabs, QPoint(0, 0));
        const QSize Size = Page->size();
        FSheet.UpdateBoundsRect(
            Rect(At.x(), At.y(), At.x() + Size.width(), At.y() + Size.height()));
      }
    }
    // The event is only observed, and the page still has to handle it.
    return false;
  }

 private:
  TTabSheet& FSheet;
};

}  // namespace

TPageControl::TPageControl(TComponent* AOwner) : TWinControl(AOwner) {
  FQtPeer = std::make_unique<TPageControlPeer>(*this);
  SetBounds(0, 0, 289, 193);
}

TPageControl::~TPageControl() {
  MarkDestroying();
}

// A bad index throws std::out_of_range; a negative one turns into a huge unsigned value and is
// caught the same way.
TTabSheet* TPageControl::Pages(std::int32_t Index) const {
  return FPages.at(static_cast<std::size_t>(Index));
}

// The page goes to the end of the list and its widget to the end of the tabs, so that a page has
// the same index in both, which ActivePage and SetActivePage rely on. The list grows first,
// because adding the first tab makes it current and signals at once, and a handler may then ask
// for ActivePage.
void TPageControl::InsertPage(TTabSheet* Page) {
  FPages.push_back(Page);
  const TQtPeer* PagePeer = TQtPeer::Of(*Page);
  if (PagePeer == nullptr || PagePeer->Widget() == nullptr) return;
  auto* Tabs = static_cast<TPageControlPeer*>(FQtPeer.get())->Tabs();
  Tabs->addTab(PagePeer->Widget(), ToQt(Page->Caption()));
}

// Page is used as an address to search for, so it need not be a TTabSheet any longer. A page that
// is not in the list is ignored, which makes a second call for the same page harmless: a sheet's
// destructor calls this, and ControlRemoved may follow.
void TPageControl::RemovePage(TControl* Page) {
  const auto It = std::find(FPages.begin(), FPages.end(), Page);
  if (It == FPages.end()) return;
  // The entry goes before the tab does: removeTab can change the current tab and signal, and a
  // handler that asks for ActivePage must find list and tabs in step. With A, B and C and B
  // removed, index 1 then means C in both.
  FPages.erase(It);
  // Its widget, if it is still there, leaves the tabs; the others keep theirs.
  const TQtPeer* PagePeer = TQtPeer::Of(*Page);
  QWidget* PageWidget = PagePeer != nullptr ? PagePeer->Widget() : nullptr;
  auto* Tabs = static_cast<TPageControlPeer*>(FQtPeer.get())->Tabs();
  if (Tabs != nullptr && PageWidget != nullptr) {
    const int Index = Tabs->indexOf(PageWidget);
    // removeTab takes the page out of the tabs without deleting its widget.
    if (Index >= 0) Tabs->removeTab(Index);
  }
}

// Null when there are no tabs, where Qt's current index is -1. The upper bound keeps the lookup
// inside FPages if the two should differ for a moment.
TTabSheet* TPageControl::ActivePage() const {
  const auto* Tabs = static_cast<TPageControlPeer*>(FQtPeer.get())->Tabs();
  const int Index = Tabs != nullptr ? Tabs->currentIndex() : -1;
  return Index >= 0 && Index < PageCount() ? FPages[static_cast<std::size_t>(Index)] : nullptr;
}

// Null or a page of another control is not found and leaves the active page as it is.
void TPageControl::SetActivePage(TTabSheet* Value) {
  const auto It = std::find(FPages.begin(), FPages.end(), Value);
  auto* Tabs = static_cast<TPageControlPeer*>(FQtPeer.get())->Tabs();
  if (It == FPages.end() || Tabs == nullptr) return;
  Tabs->setCurrentIndex(static_cast<int>(It - FPages.begin()));
}

TTabSheet::TTabSheet(TComponent* AOwner) : TWinControl(AOwner) {
  // No bounds are set here, as the tab widget decides them once the sheet is a page.
  FQtPeer = std::make_unique<TTabSheetPeer>(*this);
}

TTabSheet::~TTabSheet() {
  MarkDestroying();
  // Out of the page control while it is still a page with its widget.
  if (TPageControl* Pages = PageControl()) Pages->RemovePage(this);
}

// The position among the pages, found by walking them from the front; -1 for a sheet without a
// page control or not in its list.
std::int32_t TTabSheet::PageIndex() const {
  const TPageControl* Pages = PageControl();
  if (Pages == nullptr) return -1;
  for (std::int32_t I = 0; I < Pages->PageCount(); ++I)
    if (Pages->Pages(I) == this) return I;
  return -1;
}

// A sheet accepts nothing but a page control as its parent; for anything else it returns false and
// changes nothing.
bool TTabSheet::SetParentComponent(TComponent* AParent) {
  auto* Pages = dynamic_cast<TPageControl*>(AParent);
  if (Pages == nullptr) return false;
  SetPageControl(Pages);
  return true;
}

// -------------------------------------------------------------------------------- TButton

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner) {
  auto* Widget = new QPushButton;
  // The form decides what Enter presses.
  Widget->setAutoDefault(false);
  // The connection belongs to the widget and ends with it. EventsLive is asked at the time of the
  // click, before Click runs under Dispatch.
  QObject::connect(Widget, &QPushButton::clicked, [this] {
    if (EventsLive(*this)) Application->Dispatch([this] { Click(); });
  });
  FQtPeer = std::make_unique<TTextPeer<QPushButton>>(
      *this, Widget, [this](QPushButton& W) { W.setText(ToQt(Caption())); });
  SetBounds(0, 0, 75, 25);
}

TButton::~TButton() {
  MarkDestroying();
}

void TButton::SetDefault(bool Value) {
  FDefault = Value;
  if (auto* W = static_cast<QPushButton*>(FQtPeer->Widget())) W->setDefault(Value);
}

// The form gets its modal result before OnClick runs, so that the handler sees it and can still
// replace it. mrNone means that the button leaves the form's result alone.
void TButton::Click() {
  if (FModalResult != mrNone)
    if (TForm* Form = GetParentForm(*this)) Form->SetModalResult(FModalResult);
  if (OnClick) OnClick(this);
}

// ---------------------------------------------------------------------------------- TEdit

namespace {

// One character a key press types, as the key filter sees it: Code is its byte (a
// character beyond one byte is '?', as in an 8-bit character set); Text is what the field
// inserts when the filter lets Code through unchanged, empty for the control characters,
// which stand for commands.
struct TTypedChar {
  int Code;
  QString Text;
};

// The characters a key press types. Printable characters count whatever the modifiers
// (Alt, Meta, AltGr and Ctrl+Alt type them as well as Shift does). Ctrl with a letter types
// that letter's control character, 1 to 26: Ctrl+C 3 (copy), Ctrl+V 22 (paste), Ctrl+X 24
// (cut), Ctrl+Z 26 (undo). Backspace types 8 and Ctrl+Backspace 127. The clipboard's other
// keys type what their Ctrl counterparts type: Ctrl+Insert 3, Shift+Insert 22, Shift+Delete
// 24. Every other key types nothing.
std::vector<TTypedChar> TypedChars(const QKeyEvent& E) {
  // These two flags tell where a key sits or which layout group is on, not what was held down.
  // Left in, they would defeat the exact comparisons below, for instance for Shift+Insert on the
  // keypad.
  const Qt::KeyboardModifiers Modifiers =
      E.modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
  const int Key = E.key();
  const auto Command = [](int Code) { return std::vector<TTypedChar>{{Code, QString()}}; };
  if (Key == Qt::Key_Insert && Modifiers == Qt::ControlModifier) return Command(3);
  if (Key == Qt::Key_Insert && Modifiers == Qt::ShiftModifier) return Command(22);
  if (Key == Qt::Key_Delete && Modifiers == Qt::ShiftModifier) return Command(24);
  const bool Ctrl = (Modifiers & Qt::ControlModifier) != 0;
  const bool AltOrMeta = (Modifiers & (Qt::AltModifier | Qt::MetaModifier)) != 0;
  // Shift makes no difference here: Ctrl+Shift+Z gives 26 as well. Ctrl together with Alt goes on
  // to the text below, since that is how AltGr can arrive.
  if (Ctrl && !AltOrMeta) {
    if (Key >= Qt::Key_A && Key <= Qt::Key_Z) return Command(Key - Qt::Key_A + 1);
    if (Key == Qt::Key_Backspace) return Command(127);
    return {};
  }
  if (Key == Qt::Key_Backspace) return AltOrMeta ? std::vector<TTypedChar>{} : Command(8);
  std::vector<TTypedChar> Typed;
  const QString Text = E.text();
  // One press may carry several characters, and each is filtered by itself. A character beyond
  // 0xFFFF takes two units of the string, a surrogate pair, and must stay in one piece or half a
  // character would be inserted.
  for (qsizetype I = 0; I < Text.size();) {
    char32_t C = Text.at(I).unicode();
    qsizetype Length = 1;
    if (Text.at(I).isHighSurrogate() && I + 1 < Text.size() && Text.at(I + 1).isLowSurrogate()) {
      C = QChar::surrogateToUcs4(Text.at(I), Text.at(I + 1));
      Length = 2;
    }
    const QString Piece = Text.mid(I, Length);
    I += Length;
    // The control characters of the text (Delete's, Escape's, Enter's) type nothing here.
    if (C < 32 || (C >= 127 && C < 0xA0)) continue;
    // The euro sign, 0x20AC, is shown to the filter as '?' but keeps its own text, so letting it
    // through inserts the real character; e acute, 0xE9, is shown as 233.
    Typed.push_back({C <= 0xFF ? static_cast<int>(C) : '?', Piece});
  }
  return Typed;
}

// Keys that type nothing and still reach a filtered field: those that move the caret or the
// selection, Delete (also by words, with Ctrl), and the keys a line edit leaves to its
// window (Enter, Escape, Tab, the function keys). Any other key that could change the text
// without typing a character (Alt+Backspace, for one) is left to the window unseen by the
// field.
bool ReachesFilteredField(const QKeyEvent& E) {
  using K = QKeySequence;
  static constexpr K::StandardKey Unseen[] = {
      K::MoveToNextChar,        K::MoveToPreviousChar,  K::MoveToNextWord,
      K::MoveToPreviousWord,    K::MoveToStartOfLine,   K::MoveToEndOfLine,
      K::MoveToStartOfBlock,    K::MoveToEndOfBlock,    K::MoveToStartOfDocument,
      K::MoveToEndOfDocument,   K::SelectNextChar,      K::SelectPreviousChar,
      K::SelectNextWord,        K::SelectPreviousWord,  K::SelectStartOfLine,
      K::SelectEndOfLine,       K::SelectStartOfBlock,  K::SelectEndOfBlock,
      K::SelectStartOfDocument, K::SelectEndOfDocument, K::Delete,
      K::DeleteEndOfWord};
  // matches goes by the key bindings of the platform in use, so caret movement is recognised where
  // it has other keys than the plain ones listed below.
  for (const K::StandardKey S : Unseen)
    if (E.matches(S)) return true;
  // Here the key alone decides, whatever modifiers are held with it.
  switch (E.key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Menu:
      return true;
    default:
      // Qt numbers the function keys F1 to F35 without gaps, so a range test covers them.
      return E.key() >= Qt::Key_F1 && E.key() <= Qt::Key_F35;
  }
}

class TEditWidget final : public QLineEdit {
 public:
  explicit TEditWidget(TEdit& Edit) : FEdit(Edit) {
    // Every character comes as a key press, so that the filter sees it.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    // Dropped text would enter the field without a key press and so bypass OnKeyPress.
    setAcceptDrops(false);
  }

  // The field is as high as its bounds: the style would have it a pixel or two higher (22
  // for 11 pixels of Liberation Sans), and anything that goes by the hints would grow it
  // into the controls the layout sets close below it.
  QSize sizeHint() const override { return HeldToBounds(QLineEdit::sizeHint()); }
  QSize minimumSizeHint() const override { return HeldToBounds(QLineEdit::minimumSizeHint()); }

 protected:
  // Without a filter this is a plain line edit. With one, the press is split into characters, each
  // is offered to OnKeyPress, and Take carries out what comes back; keys that type nothing go to
  // the line edit or, ignored, on to the parent widget.
  void keyPressEvent(QKeyEvent* E) override {
    if (!FEdit.OnKeyPress) {
      QLineEdit::keyPressEvent(E);
      return;
    }
    const std::vector<TTypedChar> Typed = TypedChars(*E);
    if (Typed.empty()) {
      if (ReachesFilteredField(*E))
        QLineEdit::keyPressEvent(E);
      else
        E->ignore();
      return;
    }
    // The press counts as used even if the filter swallows everything, so that the window does not
    // act on it as well.
    E->accept();
    for (const TTypedChar& Char : Typed) {
      char Key = static_cast<char>(static_cast<unsigned char>(Char.Code));
      // The handler gets Key by reference: it may replace it, or set it to 0 to drop the
      // character. If Dispatch returns false the character is dropped too.
      const bool Ran = Application->Dispatch([&] { FEdit.OnKeyPress(&FEdit, Key); });
      if (!Ran || Key == 0) continue;
      // char may be signed, so the value goes back through unsigned char: 233 would otherwise come
      // out as -23 and look changed.
      const int Code = static_cast<unsigned char>(Key);
      // An unchanged character keeps its original text and its key press. A changed one is made
      // anew from its Latin-1 code and has no press to fall back on: a comma (44) turned into a
      // point (46) calls Take with 46, "." and null. A control code put in by the filter has empty
      // text, so it works just where Take has a case for it.
      if (Code == Char.Code)
        Take(Code, Char.Text, E);
      else
        Take(Code, Code >= 32 && Code != 127 ? QString(QChar::fromLatin1(Key)) : QString(),
             nullptr);
    }
  }

 private:
  // Does what the character Code stands for. Key is the key press that typed it, when the
  // filter let it through unchanged: a control character without an action of its own here
  // then does what that key does in a line edit (Ctrl+Z undoes, Ctrl+A selects all).
  void Take(int Code, const QString& Text, QKeyEvent* Key) {
    // Copying is allowed in a read-only field; the calls that alter the text are held back by the
    // isReadOnly tests, since they are made from code and not by the line edit's own key handling.
    switch (Code) {
      case 3:
        copy();
        return;
      case 8:
        if (!isReadOnly()) backspace();
        return;
      case 22:
        if (!isReadOnly()) paste();
        return;
      case 24:
        if (!isReadOnly()) cut();
        return;
      default:
        break;
    }
    if (!Text.isEmpty()) {
      if (!isReadOnly()) insert(Text);
    } else if (Key != nullptr) {
      // Calls the base class directly: going through this class's own keyPressEvent would offer
      // the same press to the filter again, without end.
      QLineEdit::keyPressEvent(Key);
    }
  }

  // Lowers the hint's height to the control's and never raises it: a hint of 22 becomes 21 for a
  // field 21 high and stays 22 for one 40 high. The width is left as Qt gives it.
  QSize HeldToBounds(QSize Hint) const {
    Hint.setHeight(std::min(Hint.height(), std::max(FEdit.Height(), 0)));
    return Hint;
  }

  TEdit& FEdit;
};

}  // namespace

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner) {
  auto* Widget = new TEditWidget(*this);
  // textChanged also comes from setText, so a change made by SetText reaches OnChange too while
  // events are live.
  QObject::connect(Widget, &QLineEdit::textChanged, [this] {
    if (EventsLive(*this) && OnChange) Application->Dispatch([this] { OnChange(this); });
  });
  FQtPeer = std::make_unique<TQtPeer>(*this, Widget);
  SetBounds(0, 0, 121, 21);
}

TEdit::~TEdit() {
  MarkDestroying();
}

// The widget holds the text, and the control has no copy; without a widget the result is empty.
std::string TEdit::Text() const {
  const auto* W = static_cast<const QLineEdit*>(FQtPeer->Widget());
  return W != nullptr ? W->text().toStdString() : std::string();
}

void TEdit::SetText(std::string Value) {
  if (auto* W = static_cast<QLineEdit*>(FQtPeer->Widget())) W->setText(ToQt(Value));
}

// 0 or less means no limit of the control's own, which is passed on as 32767, the line edit's
// default. Qt cuts text that is already longer than a new limit.
void TEdit::SetMaxLength(std::int32_t Value) {
  FMaxLength = std::max(Value, 0);
  if (auto* W = static_cast<QLineEdit*>(FQtPeer->Widget()))
    W->setMaxLength(FMaxLength > 0 ? FMaxLength : 32767);
}

void TEdit::SetReadOnly(bool Value) {
  FReadOnly = Value;
  if (auto* W = static_cast<QLineEdit*>(FQtPeer->Widget())) W->setReadOnly(Value);
}

// --------------------------------------------------------------------------------- TLabel

namespace {

class TLabelWidget final : public QWidget {
 public:
  explicit TLabelWidget(TLabel& Label) : FLabel(Label) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter P(this);
    P.setPen(palette().color(foregroundRole()));
    // AdjustBounds measures with the same mnemonic and wrapping flags; if the two differed, an
    // automatically sized label would cut its text or leave a gap.
    int Flags = QtAlignment(FLabel.Alignment()) | Qt::AlignTop | Qt::TextShowMnemonic;
    Flags |= FLabel.WordWrap() ? Qt::TextWordWrap : Qt::TextSingleLine;
    P.drawText(rect(), Flags, ToQt(FLabel.Caption()));
  }
  void mouseReleaseEvent(QMouseEvent* E) override {
    // A click counts on release of the left button, and only if the pointer is still over the
    // label.
    if (E->button() == Qt::LeftButton && rect().contains(E->position().toPoint()) &&
        FLabel.OnClick && EventsLive(FLabel))
      Application->Dispatch([this] { FLabel.OnClick(&FLabel); });
  }

 private:
  TLabel& FLabel;
};

// Screen readers take a label for the text it shows.
QAccessibleInterface* LabelAccessible(const QString&, QObject* Object) {
  // Qt offers objects of other kinds to the factory as well; null leaves those to the other
  // factories.
  if (auto* W = dynamic_cast<TLabelWidget*>(Object))
    return new QAccessibleWidget(W, QAccessible::StaticText);
  return nullptr;
}

// The caption as a screen reader reads it: without the "&" that marks the access key.
QString WithoutAccessKey(const std::string& Caption) {
  QString Text = QString::fromStdString(Caption);
  QString Result;
  // An "&" is skipped and the character after it taken as it is, so "&&" yields one "&" and "Save
  // && E&xit" becomes "Save & Exit". An "&" at the very end has nothing to mark and is dropped.
  for (qsizetype I = 0; I < Text.size(); ++I) {
    if (Text.at(I) == '&' && I + 1 < Text.size())
      ++I;
    else if (Text.at(I) == '&')
      continue;
    Result.append(Text.at(I));
  }
  return Result;
}

class TLabelPeer final : public TQtPeer {
 public:
  TLabelPeer(TLabel& Label) : TQtPeer(Label, new TLabelWidget(Label)), FLabel(Label) {
    // The factory serves all labels, so the static initializer installs it once, when the first
    // label is made.
    static const bool Installed = [] {
      QAccessible::installFactory(LabelAccessible);
      return true;
    }();
    static_cast<void>(Installed);
  }
  // Refitting may leave the bounds as they were, for example with automatic sizing off, so the
  // repaint is asked for separately. The accessible name is set by hand because a plain QWidget
  // has no text for a screen reader to find.
  void TextChanged() override {
    FLabel.AdjustBounds();
    if (QWidget* W = Widget()) W->setAccessibleName(WithoutAccessKey(FLabel.Caption()));
    Invalidate();
  }
  // The text's size depends on the font, so the label is fitted again.
  void FontChanged() override {
    TQtPeer::FontChanged();
    FLabel.AdjustBounds();
  }

 private:
  TLabel& FLabel;
};

}  // namespace

TLabel::TLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
  FQtPeer = std::make_unique<TLabelPeer>(*this);
  SetBounds(0, 0, 65, 17);
}

TLabel::~TLabel() = default;

void TLabel::SetAlignment(TAlignment Value) {
  FAlignment = Value;
  Invalidate();
}

void TLabel::SetAutoSize(bool Value) {
  FAutoSize = Value;
  AdjustBounds();
}

void TLabel::SetWordWrap(bool Value) {
  FWordWrap = Value;
  AdjustBounds();
  Invalidate();
}

void TLabel::Loaded() {
  TGraphicControl::Loaded();
  AdjustBounds();
}

// Fits the bounds to the caption. Nothing happens while loading, when caption, font and width may
// still be on their way; Loaded calls this again.
void TLabel::AdjustBounds() {
  if (!FAutoSize || Loading()) return;
  const QFontMetrics Metrics(MapFont(*Font()));
  const int Flags = Qt::TextShowMnemonic | (FWordWrap ? Qt::TextWordWrap : Qt::TextSingleLine);
  // Wrapped text is measured within the label's present width, at least 1, and only its height is
  // found. Unwrapped text gets practically unlimited room, so that its natural width comes out.
  const QRect Room(0, 0, FWordWrap ? std::max(Width(), 1) : QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  const QRect Text = Metrics.boundingRect(Room, Flags, ToQt(Caption()));
  const std::int32_t W = FWordWrap ? Width() : Text.width();
  // At least one line high, so that an empty caption does not make the label vanish.
  const std::int32_t H = std::max(Text.height(), Metrics.height());
  // A right-aligned label keeps its right edge.
  const std::int32_t L = FAlignment == taRightJustify ? Left() + Width() - W : Left();
  // A right-aligned label at 100, 65 wide, whose text needs 40 moves to 100 + 65 - 40 = 125, and
  // its right edge stays at 165.
  SetBounds(L, Top(), W, H);
}

// ------------------------------------------------------------------------------ TGroupBox

TGroupBox::TGroupBox(TComponent* AOwner) : TWinControl(AOwner) {
  FQtPeer = std::make_unique<TTextPeer<QGroupBox>>(
      *this, new QGroupBox, [this](QGroupBox& W) { W.setTitle(ToQt(Caption())); });
  SetBounds(0, 0, 185, 105);
}

TGroupBox::~TGroupBox() {
  MarkDestroying();
}

// Leaves the title one line of the group's font plus 2 pixels at the top, and 2 pixels on the
// other sides. With a font 14 high, 0,0,185,105 becomes 2,16,183,103.
void TGroupBox::AdjustClientRect(TRect& R) const {
  const QFontMetrics Metrics(MapFont(*Font()));
  R = Rect(SaturatedAdd(R.Left, 2), SaturatedAdd(R.Top, Metrics.height() + 2),
           SaturatedAdd(R.Right, -2), SaturatedAdd(R.Bottom, -2));
}

// ---------------------------------------------------------------------------- TRadioGroup

class TRadioGroup::TItems final : public TStringList {
 public:
  explicit TItems(TRadioGroup& Group) : FGroup(Group) {}
  // Each single change rebuilds the buttons at once, unless Assign is under way.
  void Add(std::string S) override {
    TStringList::Add(std::move(S));
    if (FBatch == 0) FGroup.ItemsChanged();
  }
  void Clear() override {
    TStringList::Clear();
    if (FBatch == 0) FGroup.ItemsChanged();
  }
  // Any Add or Clear made by the inherited Assign is held back by FBatch, so the buttons are
  // rebuilt once at the end and the chosen index is not lost to a passing empty list. If it
  // throws, the count is put back before the exception goes on, or later changes would never reach
  // the group.
  void Assign(TPersistent* Source) override {
    ++FBatch;
    try {
      TStringList::Assign(Source);
    } catch (...) {
      --FBatch;
      throw;
    }
    --FBatch;
    FGroup.ItemsChanged();
  }

 private:
  TRadioGroup& FGroup;
  int FBatch = 0;
};

class TRadioGroupPeer final : public TTextPeer<QGroupBox> {
 public:
  // The button group is a child of the group box and is deleted with it. The id of a button is the
  // index of its item.
  explicit TRadioGroupPeer(TRadioGroup& Group)
      : TTextPeer<QGroupBox>(Group, new QGroupBox,
                             [&Group](QGroupBox& W) { W.setTitle(ToQt(Group.Caption())); }),
        FGroup(Group),
        FButtons(new QButtonGroup(Widget())) {
    // idClicked comes from clicks and not from setChecked, so Check can move the mark without
    // raising OnClick. The index is stored before the handler runs, so that the handler reads the
    // new choice; a click on the item already chosen raises nothing.
    QObject::connect(FButtons, &QButtonGroup::idClicked, this, [this](int Id) {
      if (Id == FGroup.FItemIndex) return;
      FGroup.FItemIndex = Id;
      if (FGroup.OnClick && EventsLive(FGroup))
        Application->Dispatch([this] { FGroup.OnClick(&FGroup); });
    });
  }

  void Rebuild() {
    // buttons() returns a list of its own, so the loop is not disturbed when each deleted button
    // drops out of the group.
    for (QAbstractButton* B : FButtons->buttons())
      delete B;
    for (std::int32_t I = 0; I < FGroup.Items()->Count(); ++I) {
      auto* B = new QRadioButton(ToQt(FGroup.Items()->Strings(I)), Widget());
      FButtons->addButton(B, I);
      // A child added to a parent that is already visible stays hidden until it is shown.
      B->show();
    }
    Arrange();
    Check();
  }

  void Check() {
    // With no item checked the group must let all of its buttons go.
    FButtons->setExclusive(false);
    // An index of -1 matches no id and so clears every button.
    for (QAbstractButton* B : FButtons->buttons())
      B->setChecked(FButtons->id(B) == FGroup.FItemIndex);
    FButtons->setExclusive(true);
  }

  // Columns filled top to bottom, each button a share of the room below the caption.
  void Arrange() {
    const QList<QAbstractButton*> Buttons = FButtons->buttons();
    // Without buttons PerColumn would be 0 and the height below would divide by it.
    if (Buttons.isEmpty()) return;
    const int Count = static_cast<int>(Buttons.size());
    const int Columns = std::max(FGroup.Columns(), 1);
    // Rounded up, so that the last column takes the shortfall: 5 items in 2 columns give 3 per
    // column, ids 0 to 2 in the first and 3 and 4 in the second.
    const int PerColumn = (Count + Columns - 1) / Columns;
    const int TopMargin = QFontMetrics(MapFont(*FGroup.Font())).height() + 1;
    const int ButtonWidth = (FGroup.Width() - 10) / Columns;
    const int ButtonHeight = std::max((FGroup.Height() - TopMargin - 5) / PerColumn, 0);
    for (QAbstractButton* B : Buttons) {
      const int I = FButtons->id(B);
      // The quotient is the column, the remainder the row. For 5 items in 2 columns, 185 x 105 and
      // a font 14 high, the top margin is 15, a column 87 wide and a row 28 high; id 4 goes to 8 +
      // 87 = 95 across and 15 + 28 = 43 down, 79 wide.
      B->setGeometry(8 + (I / PerColumn) * ButtonWidth, TopMargin + (I % PerColumn) * ButtonHeight,
                     std::max(ButtonWidth - 8, 0), ButtonHeight);
    }
  }

  void Changed() override {
    TTextPeer<QGroupBox>::Changed();
    Arrange();
  }
  void FontChanged() override {
    TTextPeer<QGroupBox>::FontChanged();
    Arrange();
  }

 private:
  TRadioGroup& FGroup;
  QButtonGroup* FButtons;
};

TRadioGroup::TRadioGroup(TComponent* AOwner)
    : TWinControl(AOwner), FItems(std::make_unique<TItems>(*this)) {
  FQtPeer = std::make_unique<TRadioGroupPeer>(*this);
  SetBounds(0, 0, 185, 105);
}

TRadioGroup::~TRadioGroup() {
  MarkDestroying();
  // The peer goes here, while the group's own members are still there; its lambda and buttons
  // refer back to them.
  FQtPeer.reset();
}

TStrings* TRadioGroup::Items() const {
  return FItems.get();
}

// An index past the end moves to the last item: with 4 chosen and 3 items left it becomes 2, and
// with none left -1. While loading it is kept as read, since it may arrive before the items.
void TRadioGroup::ItemsChanged() {
  if (!Loading() && FItemIndex >= FItems->Count()) FItemIndex = FItems->Count() - 1;
  if (auto* P = static_cast<TRadioGroupPeer*>(FQtPeer.get())) P->Rebuild();
}

// -1 stands for no choice and is also what an empty list allows. Setting the index from code moves
// the mark and does not raise OnClick.
void TRadioGroup::SetItemIndex(std::int32_t Value) {
  if (!Loading()) Value = std::clamp(Value, -1, FItems->Count() - 1);
  FItemIndex = Value;
  static_cast<TRadioGroupPeer*>(FQtPeer.get())->Check();
}

void TRadioGroup::SetColumns(std::int32_t Value) {
  FColumns = std::clamp(Value, 1, 16);
  static_cast<TRadioGroupPeer*>(FQtPeer.get())->Arrange();
}

void TRadioGroup::Loaded() {
  TWinControl::Loaded();
  // The index is set once more now that the items are there, which brings it into range and checks
  // its button.
  SetItemIndex(FItemIndex);
}

// ------------------------------------------------------------------------------ TTrackBar

namespace {

class TTrackBarWidget final : public QSlider {
 public:
  explicit TTrackBarWidget(TTrackBar& Bar) : FBar(Bar) {}

 protected:
  // The slider paints itself first and the selection goes on top; an empty or reversed selection
  // draws nothing.
  void paintEvent(QPaintEvent* E) override {
    QSlider::paintEvent(E);
    if (FBar.SelEnd() <= FBar.SelStart()) return;
    // The selected range, drawn along the groove.
    QStyleOptionSlider Option;
    initStyleOption(&Option);
    const QRect Groove =
        style()->subControlRect(QStyle::CC_Slider, &Option, QStyle::SC_SliderGroove, this);
    const bool Horizontal = orientation() == Qt::Horizontal;
    const int Span = Horizontal ? Groove.width() : Groove.height();
    // Turns a value into a pixel offset along the groove: with a range of 0 to 100 and a groove of
    // 200, 25 to 50 gives 50 to 100. When the slider runs upside down the same values give 150 and
    // 100, hence the min and abs below.
    const auto At = [&](int Value) {
      return QStyle::sliderPositionFromValue(minimum(), maximum(), Value, Span, Option.upsideDown);
    };
    const int A = At(FBar.SelStart()), B = At(FBar.SelEnd());
    QPainter P(this);
    const QColor Highlight = palette().color(QPalette::Highlight);
    if (Horizontal)
      P.fillRect(QRect(Groove.left() + std::min(A, B), Groove.center().y() - 1, std::abs(B - A), 3),
                 Highlight);
    else
      P.fillRect(QRect(Groove.center().x() - 1, Groove.top() + std::min(A, B), 3, std::abs(B - A)),
                 Highlight);
  }

 private:
  TTrackBar& FBar;
};

}  // namespace

class TTrackBarPeer final : public TQtPeer {
 public:
  explicit TTrackBarPeer(TTrackBar& Bar) : TQtPeer(Bar, new TTrackBarWidget(Bar)), FBar(Bar) {
    // Fires for the user's moves and for those Apply makes; PositionChanged tells them apart.
    QObject::connect(Slider(), &QSlider::valueChanged, this,
                     [this](int Value) { FBar.PositionChanged(Value); });
  }
  QSlider* Slider() const { return static_cast<QSlider*>(Widget()); }

 private:
  TTrackBar& FBar;
};

TTrackBar::TTrackBar(TComponent* AOwner) : TWinControl(AOwner) {
  FQtPeer = std::make_unique<TTrackBarPeer>(*this);
  SetBounds(0, 0, 150, 45);
  Apply();
}

TTrackBar::~TTrackBar() {
  MarkDestroying();
  FQtPeer.reset();
}

// Brings the fields into range and hands all of them to the slider, so setters store a value and
// call this. While loading it does nothing, as range and position may come in any order.
void TTrackBar::Apply() {
  if (Loading()) return;
  // std::clamp requires a range that is not reversed, so this comes first.
  if (FMax < FMin) FMax = FMin;
  FPosition = std::clamp(FPosition, FMin, FMax);
  QSlider* S = static_cast<TTrackBarPeer*>(FQtPeer.get())->Slider();
  if (S == nullptr) return;
  // setRange and setValue emit valueChanged, and the flag keeps PositionChanged from taking that
  // for the user's move. Going from 5 in 0 to 10 to 50 in 20 to 100, setRange first pushes the
  // slider to 20, which would overwrite the 50 waiting in FPosition.
  FApplying = true;
  S->setOrientation(FOrientation == trHorizontal ? Qt::Horizontal : Qt::Vertical);
  // The range goes before the value, because the slider limits a value to the range it has at the
  // time.
  S->setRange(FMin, FMax);
  S->setValue(FPosition);
  S->setSingleStep(FLineSize);
  S->setPageStep(FPageSize);
  // With tsManual the interval is the whole range, which leaves marks at the two ends only. It is
  // never below 1, since 0 would let Qt choose an interval.
  S->setTickInterval(FTickStyle == tsManual ? std::max(FMax - FMin, 1) : std::max(FFrequency, 1));
  QSlider::TickPosition Ticks = QSlider::NoTicks;
  if (FTickStyle != tsNone) {
    const bool Horizontal = FOrientation == trHorizontal;
    switch (FTickMarks) {
      case tmBottomRight:
        Ticks = Horizontal ? QSlider::TicksBelow : QSlider::TicksRight;
        break;
      case tmTopLeft:
        Ticks = Horizontal ? QSlider::TicksAbove : QSlider::TicksLeft;
        break;
      case tmBoth:
        Ticks = QSlider::TicksBothSides;
        break;
    }
  }
  S->setTickPosition(Ticks);
  // The slider knows nothing of the selection, so a change in that alone would not make it
  // repaint.
  S->update();
  FApplying = false;
}

void TTrackBar::PositionChanged(std::int32_t Value) {
  if (FApplying || Value == FPosition || !EventsLive(*this)) return;
  FPosition = Value;
  if (OnChange) Application->Dispatch([this] { OnChange(this); });
}

// Raising the minimum can push the position along: at 3 in 0 to 10, a minimum of 5 moves it to 5,
// and OnChange is raised for that. If the position stays, no event is raised.
void TTrackBar::SetMin(std::int32_t Value) {
  FMin = Value;
  if (!Loading() && FMax < FMin) FMax = FMin;
  const std::int32_t Old = FPosition;
  Apply();
  if (FPosition != Old && !Loading() && OnChange) Application->Dispatch([this] { OnChange(this); });
}

void TTrackBar::SetMax(std::int32_t Value) {
  FMax = Value;
  // The minimum has to give way before Apply runs, because Apply settles a reversed range by
  // raising the maximum: with a minimum of 5, setting the maximum to 3 would end at 5 again.
  if (!Loading() && FMin > FMax) FMin = FMax;
  const std::int32_t Old = FPosition;
  Apply();
  if (FPosition != Old && !Loading() && OnChange) Application->Dispatch([this] { OnChange(this); });
}

// While loading the value is kept unchecked, as the range may not be known yet. Later it is
// limited to the range, and setting the present position again does nothing and raises no
// OnChange.
void TTrackBar::SetPosition(std::int32_t Value) {
  if (Loading()) {
    FPosition = Value;
    return;
  }
  Value = std::clamp(Value, FMin, FMax);
  if (Value == FPosition) return;
  FPosition = Value;
  Apply();
  if (OnChange) Application->Dispatch([this] { OnChange(this); });
}

void TTrackBar::SetFrequency(std::int32_t Value) {
  FFrequency = Value, Apply();
}
void TTrackBar::SetTickMarks(TTickMark Value) {
  FTickMarks = Value, Apply();
}
void TTrackBar::SetTickStyle(TTickStyle Value) {
  FTickStyle = Value, Apply();
}
// The ends of the selection are stored as given; the widget compares them when it paints.
void TTrackBar::SetSelStart(std::int32_t Value) {
  FSelStart = Value, Apply();
}
void TTrackBar::SetSelEnd(std::int32_t Value) {
  FSelEnd = Value, Apply();
}
void TTrackBar::SetOrientation(TTrackBarOrientation Value) {
  FOrientation = Value, Apply();
}
void TTrackBar::SetLineSize(std::int32_t Value) {
  FLineSize = std::max(Value, 1), Apply();
}
void TTrackBar::SetPageSize(std::int32_t Value) {
  FPageSize = std::max(Value, 1), Apply();
}

void TTrackBar::Loaded() {
  TWinControl::Loaded();
  Apply();
}

// ---------------------------------------------------------------------------------- TMemo

// The lines of the memo's document. As in a text whose every line ends with a line break,
// an empty last block is not a line.
class TMemo::TLines final : public TStrings {
 public:
  explicit TLines(const TMemo& Memo) : FMemo(Memo) {}
  // The document is read again at each call, so the count follows what the user types, at the cost
  // of a pass over all lines.
  std::int32_t Count() const override {
    Refresh();
    return static_cast<std::int32_t>(FCache.size());
  }
  // The reference points into the cache and holds until the next call that refreshes it, Count
  // included; keep a copy to use it longer.
  const std::string& Strings(std::int32_t Index) const override {
    Refresh();
    if (Index < 0 || Index >= static_cast<std::int32_t>(FCache.size()))
      throw EStringListError("List index out of bounds (" + std::to_string(Index) + ")");
    return FCache[static_cast<std::size_t>(Index)];
  }
  // Reads all lines, appends one and sets the whole text again, so adding many lines one by one
  // costs more each time; Assign sets them in one go.
  void Add(std::string S) override {
    std::vector<std::string> Lines = All();
    Lines.push_back(std::move(S));
    SetAll(Lines);
  }
  void Clear() override { SetAll({}); }
  void Assign(TPersistent* Source) override {
    // The lines are copied out before the text is replaced, so the memo's own lines may be the
    // source too.
    if (auto* S = dynamic_cast<TStrings*>(Source)) {
      std::vector<std::string> Lines;
      for (std::int32_t I = 0; I < S->Count(); ++I)
        Lines.push_back(S->Strings(I));
      SetAll(Lines);
      return;
    }
    TStrings::Assign(Source);
  }
  void SetAll(const std::vector<std::string>& Lines) {
    std::string Text;
    // Every line gets a break, the last one too: "a" and "b" become "a\nb\n", whose third, empty
    // block Refresh leaves out. This way an empty last line survives as well. A line that contains
    // a break itself comes back as several.
    for (const std::string& L : Lines)
      Text += L + '\n';
    if (QPlainTextEdit* W = Widget()) W->setPlainText(ToQt(Text));
  }

 private:
  QPlainTextEdit* Widget() const {
    const TQtPeer* P = TQtPeer::Of(FMemo);
    return P != nullptr ? static_cast<QPlainTextEdit*>(P->Widget()) : nullptr;
  }
  std::vector<std::string> All() const {
    Refresh();
    return FCache;
  }
  void Refresh() const {
    // Cleared before the widget is looked for, so that without a widget there are no lines instead
    // of old ones.
    FCache.clear();
    const QPlainTextEdit* W = Widget();
    if (W == nullptr) return;
    const QTextDocument* Document = W->document();
    for (QTextBlock B = Document->begin(); B.isValid(); B = B.next())
      FCache.push_back(B.text().toStdString());
    // One empty block at most is dropped: an empty document counts 0 lines, while "a\n\n" keeps
    // "a" and one empty line.
    if (!FCache.empty() && FCache.back().empty()) FCache.pop_back();
  }

  const TMemo& FMemo;
  mutable std::vector<std::string> FCache;
};

TMemo::TMemo(TComponent* AOwner) : TWinControl(AOwner) {
  auto* Widget = new QPlainTextEdit;
  QObject::connect(Widget, &QPlainTextEdit::textChanged, [this] {
    if (EventsLive(*this) && OnChange) Application->Dispatch([this] { OnChange(this); });
  });
  FQtPeer = std::make_unique<TQtPeer>(*this, Widget);
  // The lines reach the widget through the memo's peer, and Restyle then gives the widget the
  // memo's initial settings.
  FLines = std::make_unique<TLines>(*this);
  SetBounds(0, 0, 185, 89);
  Restyle();
}

TMemo::~TMemo() {
  MarkDestroying();
}

TStrings* TMemo::Lines() const {
  return FLines.get();
}

// The text as the document has it, with the final line break that Lines does not count as a line:
// after adding "a" and "b" it is "a\nb\n".
std::string TMemo::Text() const {
  const auto* W = static_cast<const QPlainTextEdit*>(FQtPeer->Widget());
  return W != nullptr ? W->toPlainText().toStdString() : std::string();
}

void TMemo::SetText(std::string Value) {
  if (auto* W = static_cast<QPlainTextEdit*>(FQtPeer->Widget())) W->setPlainText(ToQt(Value));
}

void TMemo::SetReadOnly(bool Value) {
  FReadOnly = Value, Restyle();
}
void TMemo::SetScrollBars(TScrollStyle Value) {
  FScrollBars = Value, Restyle();
}
void TMemo::SetWordWrap(bool Value) {
  FWordWrap = Value, Restyle();
}

void TMemo::Restyle() {
  auto* W = static_cast<QPlainTextEdit*>(FQtPeer->Widget());
  if (W == nullptr) return;
  W->setReadOnly(FReadOnly);
  W->setLineWrapMode(FWordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  // Each bar is either always there or never, as ScrollBars says; Qt's own choice by the length of
  // the text is not used.
  const bool Horizontal = FScrollBars == ssHorizontal || FScrollBars == ssBoth;
  const bool Vertical = FScrollBars == ssVertical || FScrollBars == ssBoth;
  W->setHorizontalScrollBarPolicy(Horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  W->setVerticalScrollBarPolicy(Vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

}  // namespace platform
