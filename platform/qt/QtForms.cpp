#include "platform/qt/QtForms.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QThread>
#include <QWindow>
#include <algorithm>

#include "platform/Layouts.h"
#include "platform/qt/QtControls.h"
#include "platform/qt/QtMenus.h"
#include "platform/qt/QtPeers.h"

namespace platform {

namespace {
TApplication TheApplication;
}  // namespace

TApplication* Application = &TheApplication;

// The top-level widget of a form: the menu bar across its top and the client area below.
class TFormWindow final : public QWidget {
 public:
  explicit TFormWindow(TForm& Form) : FForm(Form), FClient(new QWidget(this)) {}

  QWidget* Client() const { return FClient; }
  QMenuBar* MenuBar() const { return FMenuBar; }
  void SetMenuBar(QMenuBar* Bar) {
    delete FMenuBar;
    FMenuBar = Bar;
  }
  int MenuHeight() const {
    const QMenuBar* Bar = FMenuBar;
    if (Bar == nullptr || Bar->actions().isEmpty()) return 0;
    return Bar->sizeHint().height();
  }
  void LayoutChildren() {
    const int M = MenuHeight();
    if (FMenuBar != nullptr) {
      FMenuBar->setGeometry(0, 0, width(), M);
      FMenuBar->setVisible(M > 0);
    }
    FClient->setGeometry(0, M, width(), std::max(height() - M, 0));
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    LayoutChildren();
    FForm.WindowResized(FClient->width(), FClient->height());
  }
  void moveEvent(QMoveEvent*) override { FForm.WindowMoved(x(), y()); }
  void closeEvent(QCloseEvent* E) override {
    // The form decides: it hides itself, and the main form ends the application.
    E->ignore();
    Application->Dispatch([this] { FForm.Close(); });
  }
  void keyPressEvent(QKeyEvent* E) override {
    const auto Modifiers = E->modifiers() & ~Qt::KeypadModifier;
    const bool Escape = E->key() == Qt::Key_Escape;
    const bool Enter = E->key() == Qt::Key_Return || E->key() == Qt::Key_Enter;
    if (Modifiers == Qt::NoModifier && (Escape || Enter)) {
      if (TButton* Button = FForm.DialogButton(Escape)) {
        E->accept();
        Application->Dispatch([Button] { Button->Click(); });
        return;
      }
    }
    QWidget::keyPressEvent(E);
  }

 private:
  TForm& FForm;
  QWidget* FClient;
  QMenuBar* FMenuBar = nullptr;
};

class TForm::TFormPeer final : public TQtPeer {
 public:
  explicit TFormPeer(TForm& Form) : TQtPeer(Form, new TFormWindow(Form)), FForm(Form) {}

  TFormWindow* Window() const { return static_cast<TFormWindow*>(Widget()); }
  QWidget* ClientWidget() const override {
    const TFormWindow* W = Window();
    return W != nullptr ? W->Client() : nullptr;
  }

  int MenuHeight() const {
    const TFormWindow* W = Window();
    return W != nullptr ? W->MenuHeight() : 0;
  }
  QMargins Frame() const {
    const TFormWindow* W = Window();
    const QWindow* Handle = W != nullptr ? W->windowHandle() : nullptr;
    return Handle != nullptr ? Handle->frameMargins() : QMargins();
  }

  void ApplyBounds() override {
    TFormWindow* W = Window();
    if (W == nullptr) return;
    const QSize Size(std::max(FForm.FClientWidth, 0),
                     std::max(FForm.FClientHeight, 0) + MenuHeight());
    if (Fixed()) {
      W->setFixedSize(Size);
    } else {
      W->setMinimumSize(0, 0);
      W->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
      W->resize(Size);
    }
    W->LayoutChildren();
    if (FForm.FPlaced) W->move(FForm.Left(), FForm.Top());
  }

  void Changed() override {
    TFormWindow* W = Window();
    if (W == nullptr) return;
    ApplyBounds();
    W->setEnabled(FForm.Enabled() || FForm.FDisabledByModal);
    W->setVisible(FForm.Visible());
  }

  void ParentChanged() override {}

  void TextChanged() override {
    if (TFormWindow* W = Window()) W->setWindowTitle(QString::fromStdString(FForm.Caption()));
  }

  void ApplyBorderStyle() {
    TFormWindow* W = Window();
    if (W == nullptr) return;
    Qt::WindowFlags Flags;
    switch (FForm.FBorderStyle) {
      case bsNone:
        Flags = Qt::Window | Qt::FramelessWindowHint;
        break;
      case bsSingle:
        Flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
        break;
      case bsDialog:
        Flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        break;
      case bsToolWindow:
      case bsSizeToolWin:
        Flags = Qt::Tool;
        break;
      case bsSizeable:
      default:
        Flags = Qt::Window;
        break;
    }
    const bool WasVisible = W->isVisible();
    W->setWindowFlags(Flags);
    ApplyBounds();
    if (WasVisible) W->show();
  }

  void RebuildMenu() {
    TFormWindow* W = Window();
    if (W == nullptr) return;
    TMainMenu* Menu = FForm.FMenu;
    if (Menu == nullptr) {
      W->SetMenuBar(nullptr);
    } else {
      QMenuBar* Bar = W->MenuBar();
      if (Bar == nullptr) {
        Bar = new QMenuBar(W);
        // Kept in the window: a desktop's global menu would take it away.
        Bar->setNativeMenuBar(false);
        W->SetMenuBar(Bar);
      }
      Bar->clear();
      for (std::int32_t I = 0; I < Menu->Items()->Count(); ++I)
        Bar->addAction(Menu->Items()->Items(I)->Action());
    }
    FForm.NonClientChanged();
  }

  bool Fixed() const {
    return FForm.FBorderStyle != bsSizeable && FForm.FBorderStyle != bsSizeToolWin;
  }

  // The frame as last heard of from the window system.
  QMargins FKnownFrame;

 private:
  TForm& FForm;
};

// ------------------------------------------------------------------------------- TForm

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {
  FFormPeer = std::make_unique<TFormPeer>(*this);
  SetVisible(false);
  FFormPeer->ApplyBorderStyle();
  FFormPeer->FontChanged();
}

TForm::~TForm() {
  MarkDestroying();
  if (FModalLoop != nullptr) FModalLoop->quit();
  // The controls take their widgets down while the window still holds them.
  DestroyComponents();
}

QWidget* TForm::Window() const {
  return FFormPeer->Window();
}
QWidget* TForm::ClientArea() const {
  return FFormPeer->ClientWidget();
}

void TForm::SetBorderStyle(TFormBorderStyle Value) {
  if (Value == FBorderStyle) return;
  FBorderStyle = Value;
  FFormPeer->ApplyBorderStyle();
}

void TForm::SetMenu(TMainMenu* Value) {
  if (Value == FMenu) return;
  if (FMenu != nullptr) FMenu->SetWindow(nullptr);
  FMenu = Value;
  if (FMenu != nullptr) FMenu->SetWindow(this);
  FFormPeer->RebuildMenu();
}

void TForm::MenuChanged() {
  FFormPeer->RebuildMenu();
}

TRect TForm::OuterRect() const {
  const std::int64_t W = std::int64_t{FClientWidth} + NonClientWidth();
  const std::int64_t H = std::int64_t{FClientHeight} + NonClientHeight();
  return Rect(Left(), Top(), SaturatedAdd(Left(), W), SaturatedAdd(Top(), H));
}

std::int32_t TForm::NonClientWidth() const {
  const QMargins F = FFormPeer->Frame();
  return F.left() + F.right();
}

std::int32_t TForm::NonClientHeight() const {
  const QMargins F = FFormPeer->Frame();
  return F.top() + F.bottom() + FFormPeer->MenuHeight();
}

void TForm::SetBounds(std::int32_t ALeft, std::int32_t ATop, std::int32_t AWidth,
                      std::int32_t AHeight) {
  FClientWidth = SaturatedAdd(AWidth, -std::int64_t{NonClientWidth()});
  FClientHeight = SaturatedAdd(AHeight, -std::int64_t{NonClientHeight()});
  if (ALeft == Left() && ATop == Top() && AWidth == Width() && AHeight == Height()) {
    FFormPeer->ApplyBounds();
    AlignControls();
    return;
  }
  TWinControl::SetBounds(ALeft, ATop, AWidth, AHeight);
}

void TForm::SetClientWidth(std::int32_t Value) {
  SetBounds(Left(), Top(), SaturatedAdd(Value, NonClientWidth()), Height());
}

void TForm::SetClientHeight(std::int32_t Value) {
  SetBounds(Left(), Top(), Width(), SaturatedAdd(Value, NonClientHeight()));
}

void TForm::NonClientChanged() {
  UpdateBoundsRect(OuterRect());
  FFormPeer->ApplyBounds();
}

void TForm::SyncFrame() {
  const QMargins Frame = FFormPeer->Frame();
  if (Frame == FFormPeer->FKnownFrame) return;
  FFormPeer->FKnownFrame = Frame;
  NonClientChanged();
  if (FCentredBeforeFrame) {
    FCentredBeforeFrame = false;
    Place();
    FFormPeer->ApplyBounds();
  }
}

void TForm::WindowResized(std::int32_t AClientWidth, std::int32_t AClientHeight) {
  const bool Resized = AClientWidth != FClientWidth || AClientHeight != FClientHeight;
  FClientWidth = AClientWidth;
  FClientHeight = AClientHeight;
  UpdateBoundsRect(OuterRect());
  if (Resized) AlignControls();
  if (Window()->isVisible()) SyncFrame();
}

void TForm::WindowMoved(std::int32_t ALeft, std::int32_t ATop) {
  if (!Window()->isVisible()) return;
  // Once shown, the window is where the window system put it.
  FPlaced = true;
  UpdateBoundsRect(Rect(ALeft, ATop, SaturatedAdd(ALeft, Width()), SaturatedAdd(ATop, Height())));
  SyncFrame();
}

void TForm::Place() {
  const auto CentreOn = [this](const QRect& Area) {
    const std::int32_t L = Area.x() + (Area.width() - Width()) / 2;
    const std::int32_t T = Area.y() + (Area.height() - Height()) / 2;
    UpdateBoundsRect(Rect(L, T, SaturatedAdd(L, Width()), SaturatedAdd(T, Height())));
    FPlaced = true;
    // The frame of a window never shown is not known yet: once it is, centre again.
    FCentredBeforeFrame = FFormPeer->Frame() != FFormPeer->FKnownFrame || !Window()->isVisible();
  };
  const QScreen* Screen = QGuiApplication::primaryScreen();
  const QRect ScreenArea = Screen != nullptr ? Screen->availableGeometry() : QRect();
  switch (FPosition) {
    case poDesigned:
    case poDefaultSizeOnly:
      FPlaced = true;
      break;
    case poDefault:
    case poDefaultPosOnly:
      break;  // the window system places it
    case poScreenCenter:
    case poDesktopCenter:
      CentreOn(ScreenArea);
      break;
    case poMainFormCenter:
    case poOwnerFormCenter: {
      const TForm* Main = Application->MainForm();
      if (Main != nullptr && Main != this && Main->Visible()) {
        const TRect B = Main->BoundsRect();
        CentreOn(QRect(B.Left, B.Top, B.Width(), B.Height()));
      } else {
        CentreOn(ScreenArea);
      }
      break;
    }
  }
}

void TForm::Show() {
  const bool WasVisible = Visible();
  if (!WasVisible && (!FPlaced || FPosition == poMainFormCenter || FPosition == poOwnerFormCenter))
    Place();
  SetVisible(true);
  FFormPeer->ApplyBounds();
  SyncFrame();
  if (!FPlaced) {
    // A window the window system places is where it put it, not at the designed Left and
    // Top, until a move says otherwise (none comes where no window manager moves it). It
    // stays unplaced, so that nothing of ours moves it before the window manager has.
    const QPoint At = Window()->pos();
    UpdateBoundsRect(
        Rect(At.x(), At.y(), SaturatedAdd(At.x(), Width()), SaturatedAdd(At.y(), Height())));
  }
  Window()->raise();
  Window()->activateWindow();
  if (!WasVisible && OnShow) Application->Dispatch([this] { OnShow(this); });
}

void TForm::Hide() {
  if (!Visible()) return;
  SetVisible(false);
  if (OnHide) Application->Dispatch([this] { OnHide(this); });
}

void TForm::Update() {
  QWidget* W = Window();
  if (W == nullptr || !W->isVisible()) return;
  // A window the window system has not put on the screen yet cannot show what it paints.
  if (QWindow* Handle = W->windowHandle(); Handle != nullptr && !Handle->isExposed()) {
    const QDeadlineTimer Deadline(500);
    while (!Handle->isExposed() && !Deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
      QThread::msleep(2);
    }
  }
  W->repaint();
}

void TForm::SetModalResult(TModalResult Value) {
  FModalResult = Value;
  if (FModalLoop != nullptr && Value != mrNone) FModalLoop->quit();
}

TModalResult TForm::ShowModal() {
  if (Visible() || FModalLoop != nullptr)
    throw EInvalidOperation("Cannot make a visible window modal");
  FModalResult = mrNone;
  std::vector<TForm*> Disabled;
  for (std::int32_t I = 0; I < Application->ComponentCount(); ++I) {
    auto* F = dynamic_cast<TForm*>(Application->Components(I));
    if (F != nullptr && F != this && F->Enabled()) {
      F->FDisabledByModal = true;
      F->SetEnabled(false);
      Disabled.push_back(F);
    }
  }
  Window()->setWindowModality(Qt::ApplicationModal);
  QEventLoop Loop;
  FModalLoop = &Loop;
  Show();
  while (FModalResult == mrNone && !Application->Terminated())
    Loop.exec();
  FModalLoop = nullptr;
  Hide();
  Window()->setWindowModality(Qt::NonModal);
  for (TForm* F : Disabled) {
    F->FDisabledByModal = false;
    F->SetEnabled(true);
  }
  return FModalResult;
}

void TForm::Close() {
  if (FModalLoop != nullptr) {
    SetModalResult(mrCancel);
    return;
  }
  Hide();
  if (Application->MainForm() == this) Application->Terminate();
}

void TForm::DoCreate() {
  if (OnCreate) Application->Dispatch([this] { OnCreate(this); });
}

TButton* TForm::DialogButton(bool ForEscape) const {
  std::vector<TButton*> Buttons;
  std::function<void(const TWinControl&)> Collect = [&](const TWinControl& W) {
    for (std::int32_t I = 0; I < W.ControlCount(); ++I) {
      TControl* C = W.Controls(I);
      if (!C->Visible() || !C->Enabled()) continue;
      if (auto* B = dynamic_cast<TButton*>(C)) Buttons.push_back(B);
      if (auto* Inner = dynamic_cast<TWinControl*>(C)) Collect(*Inner);
    }
  };
  Collect(*this);
  if (ForEscape) {
    for (TButton* B : Buttons)
      if (B->Cancel()) return B;
    return nullptr;
  }
  // The window's own focus, which it keeps while another window is active.
  const QWidget* Focus = Window()->focusWidget();
  for (TButton* B : Buttons)
    if (const TQtPeer* P = TQtPeer::Of(*B); P != nullptr && P->Widget() == Focus) return B;
  for (TButton* B : Buttons)
    if (B->Default()) return B;
  return nullptr;
}

void TForm::UpdateFocusChain() {
  std::vector<QWidget*> Chain;
  std::function<void(const TWinControl&)> Walk = [&](const TWinControl& W) {
    for (TWinControl* C : W.TabList()) {
      if (const TQtPeer* P = TQtPeer::Of(*C); P != nullptr && P->Widget() != nullptr) {
        QWidget* Widget = P->Widget();
        if (Widget->focusPolicy() & Qt::TabFocus) Chain.push_back(Widget);
        // Parts of a control that take the focus themselves, like a group's radio buttons.
        for (QObject* O : Widget->children()) {
          auto* Part = qobject_cast<QWidget*>(O);
          if (Part != nullptr && !Part->property("vistrelWindowed").isValid() &&
              (Part->focusPolicy() & Qt::TabFocus))
            Chain.push_back(Part);
        }
      }
      Walk(*C);
    }
  };
  Walk(*this);
  for (std::size_t I = 1; I < Chain.size(); ++I)
    QWidget::setTabOrder(Chain[I - 1], Chain[I]);
}

bool TForm::SetParentComponent(TComponent*) {
  return false;
}

void TForm::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FMenu) {
    FMenu = nullptr;
    if (!Destroying()) FFormPeer->RebuildMenu();
  }
}

void TForm::Loaded() {
  TWinControl::Loaded();
  UpdateFocusChain();
}

// ------------------------------------------------------------------------- TApplication

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() {
  MarkDestroying();
  DestroyComponents();
  // Run takes the Qt application down within main. Still here, at the program's exit, it
  // must stay: the globals it would need to go are gone already.
  static_cast<void>(FQtApplication.release());
}

void TApplication::Initialize() {
  RegisterStandardClasses();
  if (QCoreApplication::instance() != nullptr) return;
  // The program takes no arguments: Qt sees none of the command line.
  static int Argc = 1;
  static char Name[] = "vistrel";
  static char* Argv[] = {Name, nullptr};
  FQtApplication = std::make_unique<QApplication>(Argc, Argv);
}

void TApplication::LoadForm(TForm& Form, std::string_view Layout) {
  ReadLayout(Layout, Form);
  Form.DoCreate();
  if (FMainForm == nullptr) {
    FMainForm = &Form;
    FTerminated = false;
  }
}

void TApplication::Run() {
  if (FMainForm != nullptr) {
    FMainForm->Show();
    if (!FTerminated && QCoreApplication::instance() != nullptr) {
      FRunning = true;
      QApplication::exec();
      FRunning = false;
    }
  }
  // The program ends: the windows go, then the Qt application.
  DestroyComponents();
  FQtApplication.reset();
}

void TApplication::Terminate() {
  FTerminated = true;
  for (std::int32_t I = 0; I < ComponentCount(); ++I)
    if (auto* F = dynamic_cast<TForm*>(Components(I)); F != nullptr && F->FModalLoop != nullptr)
      F->FModalLoop->quit();
  // Only a running loop may be told: Qt would keep the word and end the next loop at once.
  if (FRunning) QCoreApplication::exit(0);
}

bool TApplication::Dispatch(const std::function<void()>& Handler) noexcept {
  std::string Message;
  try {
    Handler();
    return true;
  } catch (const Exception& E) {
    Message = E.Message();
  } catch (const std::exception& E) {
    Message = E.what();
  } catch (...) {
    Message = "Unknown exception";
  }
  try {
    ShowException(Message);
  } catch (...) {
    // Nothing is left to report it with; the loop goes on.
  }
  return false;
}

namespace {

// The standard error box, centred over the window it comes up for. Qt itself would allow
// for a window frame it guesses where no window manager draws one, and put the box that far
// above and to the left.
class TErrorBox final : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* E) override {
    QMessageBox::showEvent(E);
    const QWidget* Over = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    if (Over == nullptr || E->spontaneous()) return;
    QRect Box = frameGeometry();
    Box.moveCenter(Over->frameGeometry().center());
    if (const QScreen* Screen = Over->screen()) {
      const QRect Area = Screen->availableGeometry();
      Box.moveLeft(std::max(std::min(Box.left(), Area.right() + 1 - Box.width()), Area.left()));
      Box.moveTop(std::max(std::min(Box.top(), Area.bottom() + 1 - Box.height()), Area.top()));
    }
    move(Box.topLeft());
  }
};

}  // namespace

std::unique_ptr<QMessageBox> TApplication::MakeErrorBox(const std::string& Message) const {
  // Over the window the user works in: the modal one, the active one, or else (where no
  // window manager makes a window active) the main form.
  QWidget* Parent = QApplication::activeModalWidget();
  if (Parent == nullptr) Parent = QApplication::activeWindow();
  if (Parent == nullptr && FMainForm != nullptr && FMainForm->Window()->isVisible())
    Parent = FMainForm->Window();
  auto Box = std::make_unique<TErrorBox>(QMessageBox::Critical, QString::fromStdString(FTitle),
                                         QString::fromStdString(Message), QMessageBox::Ok, Parent);
  // A message may quote what the user typed: it is shown as it stands, never as markup.
  Box->setTextFormat(Qt::PlainText);
  Box->button(QMessageBox::Ok)->setText("OK");
  Box->setWindowModality(Qt::ApplicationModal);
  return Box;
}

void TApplication::ShowException(const std::string& Message) {
  if (FRecorder) {
    FRecorder(FTitle, Message);
    return;
  }
  if (QCoreApplication::instance() == nullptr) return;
  MakeErrorBox(Message)->exec();
}

void TApplication::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FMainForm) FMainForm = nullptr;
}

}  // namespace platform
