// Windows and the application on Qt 6 Widgets: TForm, TApplication with its message loop,
// its one dispatch for every event handler and its standard error box.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/Controls.h"

class QApplication;
class QEventLoop;
class QMessageBox;
class QWidget;

namespace platform {

class TMainMenu;
class TButton;

enum TFormBorderStyle : std::uint8_t {
  bsNone,
  bsSingle,
  bsSizeable,
  bsDialog,
  bsToolWindow,
  bsSizeToolWin
};
enum TPosition : std::uint8_t {
  poDesigned,
  poDefault,
  poDefaultPosOnly,
  poDefaultSizeOnly,
  poScreenCenter,
  poDesktopCenter,
  poMainFormCenter,
  poOwnerFormCenter
};

using TModalResult = std::int32_t;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;

// A top-level window. Left, Top, Width and Height are its outer bounds, frame and menu
// bar included; ClientWidth and ClientHeight the area its controls share, which keeps its
// size when a menu bar comes or goes. A form starts hidden.
class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  std::string Caption() const { return Text(); }
  void SetCaption(std::string Value) { SetText(std::move(Value)); }

  // bsDialog, bsSingle and bsToolWindow give a window of fixed size without maximize.
  TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle Value);
  // Where the window goes when it is first shown: at Left, Top (poDesigned), where the
  // window system puts it (poDefault, poDefaultPosOnly, poDefaultSizeOnly), centred on
  // the screen (poScreenCenter, poDesktopCenter), or centred over the main form each time
  // it is shown (poMainFormCenter, poOwnerFormCenter).
  TPosition Position() const { return FPosition; }
  void SetPosition(TPosition Value) { FPosition = Value; }

  TMainMenu* Menu() const { return FMenu; }
  void SetMenu(TMainMenu* Value);

  std::int32_t ClientWidth() const { return FClientWidth; }
  std::int32_t ClientHeight() const { return FClientHeight; }
  void SetClientWidth(std::int32_t Value);
  void SetClientHeight(std::int32_t Value);
  TRect ClientRect() const override { return Rect(0, 0, FClientWidth, FClientHeight); }
  void SetBounds(std::int32_t ALeft, std::int32_t ATop, std::int32_t AWidth,
                 std::int32_t AHeight) override;

  // Kept as designed: the window system shows the layout at its own resolution.
  std::int32_t PixelsPerInch() const { return FPixelsPerInch; }
  void SetPixelsPerInch(std::int32_t Value) { FPixelsPerInch = Value; }
  std::int32_t TextHeight() const { return FTextHeight; }
  void SetTextHeight(std::int32_t Value) { FTextHeight = Value; }

  // Setting a result other than mrNone while the form is modal closes it.
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value);

  // Shows the window and brings it to the front.
  void Show();
  void Hide();
  // Paints the window now, without handling any input.
  void Update();
  // Shows the window modally: the other forms are disabled until it closes. Returns the
  // modal result that closed it.
  TModalResult ShowModal();
  bool Modal() const { return FModalLoop != nullptr; }
  // Hides the form (a modal one returns mrCancel); closing the main form ends the
  // application's message loop.
  void Close();

  TNotifyEvent OnCreate, OnShow, OnHide;

  // The top-level widget and the widget the controls sit in, for the window system's
  // own use and for tests.
  QWidget* Window() const;
  QWidget* ClientArea() const;

  // The menu's items changed: the menu bar is built again.
  void MenuChanged();
  // Tab visits the windowed controls in their tab order, each before its children.
  void UpdateFocusChain();
  // Runs OnCreate through the application's dispatch.
  void DoCreate();
  // The buttons Enter and Escape press: the focused button or the default one, and the
  // cancel one.
  TButton* DialogButton(bool ForEscape) const;

  bool SetParentComponent(TComponent* AParent) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void Loaded() override;

 private:
  class TFormPeer;
  friend class TFormPeer;
  friend class TFormWindow;
  friend class TApplication;
  // The frame or the menu bar changed: the client area keeps its size.
  void NonClientChanged();
  // The window system resized or moved the window.
  void WindowResized(std::int32_t AClientWidth, std::int32_t AClientHeight);
  void WindowMoved(std::int32_t ALeft, std::int32_t ATop);
  // The window system told the frame's size: the outer bounds follow, and a window centred
  // before the frame was known is centred again.
  void SyncFrame();
  // Left, Top and the size the client area and the frame and menu bar around it make.
  TRect OuterRect() const;
  std::int32_t NonClientWidth() const;
  std::int32_t NonClientHeight() const;
  void Place();

  std::unique_ptr<TFormPeer> FFormPeer;
  std::int32_t FClientWidth = 0, FClientHeight = 0;
  TFormBorderStyle FBorderStyle = bsSizeable;
  TPosition FPosition = poDesigned;
  TMainMenu* FMenu = nullptr;
  std::int32_t FPixelsPerInch = 96, FTextHeight = 13;
  TModalResult FModalResult = mrNone;
  QEventLoop* FModalLoop = nullptr;
  bool FPlaced = false;
  bool FCentredBeforeFrame = false;
  bool FDisabledByModal = false;
};

// Registers the window system's classes (and the control classes below them) with their
// published tables. Registering again changes nothing.
void RegisterStandardClasses(TClassRegistry& Registry = RegisteredClasses());

class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  // Starts the Qt application unless one is running already.
  void Initialize();

  // The caption of the error box.
  const std::string& Title() const { return FTitle; }
  void SetTitle(std::string Value) { FTitle = std::move(Value); }

  // Creates a window of class TFormClass from its layout: Reference points to it before
  // its OnCreate runs. The first form created becomes the main form. A TFormClass with a
  // static Publish(TClassInfo&) publishes its fields and handlers there.
  template <class TFormClass>
  void CreateForm(TFormClass*& Reference, std::string_view Layout);

  // Shows the main form and handles messages until it closes; then the forms go, and the
  // Qt application Initialize started.
  void Run();
  void Terminate();
  bool Terminated() const { return FTerminated; }
  TForm* MainForm() const { return FMainForm; }

  // Runs one event handler. An exception that leaves it is reported in the error box and
  // goes no further. Returns whether the handler ran to its end.
  bool Dispatch(const std::function<void()>& Handler) noexcept;
  // The standard error box: caption the title, text the message, a stop icon, one "OK".
  void ShowException(const std::string& Message);
  std::unique_ptr<QMessageBox> MakeErrorBox(const std::string& Message) const;

  // For tests only: Recorder receives what the error box would show, instead of the box.
  using TErrorBoxRecorder =
      std::function<void(const std::string& Caption, const std::string& Text)>;
  void SetErrorBoxRecorder(TErrorBoxRecorder Recorder) { FRecorder = std::move(Recorder); }

  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  template <class TFormClass>
  static void RegisterFormClass();
  void LoadForm(TForm& Form, std::string_view Layout);

  std::string FTitle;
  TForm* FMainForm = nullptr;
  bool FTerminated = false;
  bool FRunning = false;
  std::unique_ptr<QApplication> FQtApplication;
  TErrorBoxRecorder FRecorder;
};

// The program's application object.
extern TApplication* Application;

template <class TFormClass>
void TApplication::RegisterFormClass() {
  static_assert(std::is_base_of_v<TForm, TFormClass>);
  TClassRegistry& Registry = RegisteredClasses();
  RegisterStandardClasses(Registry);
  if (Registry.Find(typeid(TFormClass)) != nullptr) return;
  TClassInfo& Info = Registry.Register<TFormClass>(ClassNameOf(typeid(TFormClass)),
                                                   Registry.Find(typeid(TForm)), false);
  if constexpr (requires(TClassInfo & I) { TFormClass::Publish(I); }) TFormClass::Publish(Info);
}

template <class TFormClass>
void TApplication::CreateForm(TFormClass*& Reference, std::string_view Layout) {
  RegisterFormClass<TFormClass>();
  auto* Form = new TFormClass(this);
  Reference = Form;
  try {
    LoadForm(*Form, Layout);
  } catch (...) {
    Reference = nullptr;
    delete Form;
    throw;
  }
}

}  // namespace platform
