/*
 * Builds forms from layout text, drives them with Qt events and compares the library's own state
 * with the Qt widgets behind it. The fixture swaps the error box for a recorder, so an exception
 * that leaves a handler becomes an entry in Reports, while the form's own handlers add lines to
 * its Log. ShowModal, Run and a real error box do not return until something closes the window, so
 * the closing step is queued beforehand with a zero-delay timer. Geometry and painting are read
 * after processEvents, once the window system's pending events have been handled.
 */
#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <stdexcept>

#include "platform/Layouts.h"
#include "qt/QtTestSupport.h"
#include "qt/TestForm.h"

namespace platform {
namespace {

using testing_support::MakeForm;
using testing_support::TReport;
using testing_support::TTestForm;
using testing_support::WidgetOf;

using Forms = testing_support::QtTest;

TEST_F(Forms, DispatchReportsWhateverLeavesAHandlerAndGoesOn) {
  struct TCase {
    const char* What;
    std::function<void()> Handler;
    // Expected message of the report; its caption is the title the fixture sets.
    const char* Text;
  };
  const TCase Cases[] = {
      {"class library exception", [] { throw EConvertError("'' is not a valid integer value"); },
       "'' is not a valid integer value"},
      {"floating-point error", [] { throw EInvalidOp(); }, "Invalid floating point operation"},
      {"standard exception", [] { throw std::runtime_error("bad thing"); }, "bad thing"},
      {"anything else", [] { throw 42; }, "Unknown exception"},
  };
  for (const TCase& Case : Cases) {
    // The recorder appends, so without this the second case would compare two reports with one.
    Reports.clear();
    // False means that something escaped the handler. The thrown 42 belongs to no exception class
    // and carries no message, so it is reported under a fixed text.
    EXPECT_FALSE(Application->Dispatch(Case.Handler)) << Case.What;
    EXPECT_EQ(Reports, (std::vector<TReport>{{"Test Title", Case.Text}})) << Case.What;
  }
  Reports.clear();
  bool Ran = false;
  EXPECT_TRUE(Application->Dispatch([&] { Ran = true; }));
  EXPECT_TRUE(Ran);
  EXPECT_TRUE(Reports.empty());
}

TEST_F(Forms, AnEventFromQtRunsThroughTheDispatchAndTheWindowGoesOn) {
  TTestForm* F = MakeForm(R"(  ClientWidth = 200
  ClientHeight = 100
  object Bad: TButton
    OnClick = Throws
  end
  object Good: TButton
    Left = 100
    OnClick = Clicked
  end
)");
  F->Show();
  QTest::mouseClick(&WidgetOf(F->Get<TButton>("Bad")), Qt::LeftButton);
  // The second click shows that the first exception left the button and its connection working.
  QTest::mouseClick(&WidgetOf(F->Get<TButton>("Bad")), Qt::LeftButton);
  QTest::mouseClick(&WidgetOf(F->Get<TButton>("Good")), Qt::LeftButton);
  // Round brackets select the vector constructor that takes a count and a value: two equal
  // reports, one for each click on Bad.
  EXPECT_EQ(Reports, (std::vector<TReport>(2, {"Test Title", "'x' is not a valid integer value"})));
  EXPECT_EQ(F->Log, (std::vector<std::string>{"click Good"}));
  EXPECT_TRUE(F->Window()->isVisible());
}

TEST_F(Forms, StandardErrorBoxHasTheTitleTheTextAStopIconAndOneOK) {
  Application->SetErrorBoxRecorder(nullptr);
  const auto Box = Application->MakeErrorBox("'<b>1</b>' is not a valid integer value");
  EXPECT_EQ(Box->icon(), QMessageBox::Critical);
  EXPECT_EQ(Box->windowTitle().toStdString(), "Test Title");
  EXPECT_EQ(Box->text().toStdString(), "'<b>1</b>' is not a valid integer value");
  // With Qt::AutoText, the message box's default, <b>1</b> would be recognised as rich text and
  // shown as a bold 1 without its tags.
  EXPECT_EQ(Box->textFormat(), Qt::PlainText) << "typed text is never taken for markup";
  ASSERT_EQ(Box->buttons().size(), 1);
  EXPECT_EQ(Box->buttons().front()->text().toStdString(), "OK");
  // The label alone could belong to a custom button; mapping it back to QMessageBox::Ok shows that
  // it is the standard one.
  EXPECT_EQ(Box->standardButton(Box->buttons().front()), QMessageBox::Ok);
}

TEST_F(Forms, WithoutARecorderTheBoxComesUpModallyAndOKClosesIt) {
  // Takes the fixture's recorder away so that Dispatch opens a real box. It need not be put back,
  // because SetUp installs a new one for each test.
  Application->SetErrorBoxRecorder(nullptr);
  bool Seen = false;
  // Queued before Dispatch and run by the box's own event loop. A failed ASSERT_NE leaves only the
  // lambda, but Seen then stays false and the check after Dispatch fails too.
  QTimer::singleShot(0, [&] {
    auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(Box, nullptr);
    Seen = Box->isVisible() && Box->text() == "boom" && Box->windowTitle() == "Test Title";
    // This click ends the box's loop, which lets the Dispatch call below return.
    QTest::mouseClick(Box->buttons().front(), Qt::LeftButton);
  });
  EXPECT_FALSE(Application->Dispatch([] { throw EConvertError("boom"); }));
  EXPECT_TRUE(Seen);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Where no window manager makes a window active, the box still comes up over the main form.
TEST_F(Forms, ErrorBoxComesUpOverTheMainFormWithoutAnActiveWindow) {
  Application->SetErrorBoxRecorder(nullptr);
  TTestForm* F = MakeForm("  ClientWidth = 508\n  ClientHeight = 352\n");
  ASSERT_EQ(Application->MainForm(), F);
  F->Show();
  // The offset exposes a mix-up of coordinates: a box placed relative to the form's corner instead
  // of the screen's would be 60 and 40 pixels off, well past the one-pixel tolerance below.
  F->Window()->move(60, 40);
  QApplication::processEvents();
  QApplication::setActiveWindow(nullptr);
  ASSERT_EQ(QApplication::activeWindow(), nullptr);
  QRect Shown;
  QTimer::singleShot(0, [&] {
    auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(Box, nullptr);
    // Copied while the box is up, since it has been closed by the time Dispatch returns.
    Shown = Box->frameGeometry();
    QTest::mouseClick(Box->buttons().front(), Qt::LeftButton);
  });
  EXPECT_FALSE(Application->Dispatch([] { throw EConvertError("boom"); }));
  const QRect Main = F->Window()->frameGeometry();
  EXPECT_TRUE(Main.contains(Shown)) << "box at " << Shown.x() << "," << Shown.y();
  // One pixel is allowed because halving an odd difference in size rounds, and so does
  // QRect::center.
  EXPECT_LE(std::abs(Shown.center().x() - Main.center().x()), 1);
  EXPECT_LE(std::abs(Shown.center().y() - Main.center().y()), 1);
}

TEST_F(Forms, ClientSizeIsKeptAndTheOuterSizeAddsMenuBarAndFrame) {
  // The layout gives an outer size of 516 by 398 as well as a client size of 508 by 352. The
  // client size has to win, because the heights of frame and menu bar depend on the platform and
  // style.
  TTestForm* F = MakeForm(R"(  Left = 30
  Top = 40
  Width = 516
  Height = 398
  ClientHeight = 352
  ClientWidth = 508
  Menu = Menu1
  object Menu1: TMainMenu
    object File1: TMenuItem
      Caption = 'File'
    end
  end
)");
  EXPECT_EQ(F->ClientWidth(), 508);
  EXPECT_EQ(F->ClientHeight(), 352);
  EXPECT_EQ(F->ClientArea()->size(), QSize(508, 352));
  const int Bar = F->Window()->findChild<QMenuBar*>()->height();
  EXPECT_GT(Bar, 0);
  // QWidget::size leaves out the window frame but includes the menu bar. A bar 22 pixels high
  // would make this 508 by 374, with the client area starting at y 22.
  EXPECT_EQ(F->Window()->size(), QSize(508, 352 + Bar));
  EXPECT_EQ(F->ClientArea()->y(), Bar);
  F->Show();
  QApplication::processEvents();
  // The frame is known only after the window has been shown: frameGeometry includes it and
  // geometry does not.
  const QRect Frame = F->Window()->frameGeometry(), Inner = F->Window()->geometry();
  EXPECT_EQ(F->Width(), Frame.width());
  EXPECT_EQ(F->Height(), Frame.height());
  // With a bar of 22 and frame parts of 30 in total, the outer height would be 352 + 52 = 404.
  EXPECT_EQ(F->Height() - F->ClientHeight(), Bar + Frame.height() - Inner.height());
  EXPECT_EQ(F->ClientHeight(), 352) << "the frame changes the outer size, not the client";
  // Without its menu the window shrinks; the client area stays.
  F->SetMenu(nullptr);
  EXPECT_EQ(F->Window()->size(), QSize(508, 352));
  EXPECT_EQ(F->ClientArea()->y(), 0);
  EXPECT_EQ(F->ClientHeight(), 352);
}

TEST_F(Forms, BorderStyleDecidesWhetherTheWindowCanBeResized) {
  struct TCase {
    const char* Style;
    bool Fixed;
  };
  for (const TCase Case :
       {TCase{"bsDialog", true}, TCase{"bsSingle", true}, TCase{"bsSizeable", false}}) {
    TTestForm* F = MakeForm("  BorderStyle = " + std::string(Case.Style) +
                            "\n  ClientWidth = 176\n  ClientHeight = 63\n");
    const QWidget* W = F->Window();
    // A window that cannot be resized is expressed in Qt as equal minimum and maximum sizes, so
    // comparing the two tells the styles apart.
    EXPECT_EQ(W->minimumSize() == W->maximumSize(), Case.Fixed) << Case.Style;
    EXPECT_EQ(W->size(), QSize(176, 63));
    if (Case.Fixed) {
      EXPECT_FALSE(W->windowFlags() & Qt::WindowMaximizeButtonHint) << Case.Style;
      // A new client size moves the fixed size with it.
      F->SetClientWidth(200);
      EXPECT_EQ(W->minimumSize(), QSize(200, 63));
    }
    // Each round's form bears the same name, F, so it is removed before the next one is made.
    delete F;
  }
}

TEST_F(Forms, PositionPlacesTheWindowWhenItIsFirstShown) {
  // Centring uses the available area, which leaves out task bars and may not start at 0; hence its
  // x and y are added in the sums below.
  const QRect Screen = QGuiApplication::primaryScreen()->availableGeometry();
  TTestForm* Main =
      MakeForm("  Left = 10\n  Top = 20\n  ClientWidth = 400\n  ClientHeight = 300\n", "Main");
  // Created first, this is the main form. It has to be in place before OverMain is shown, because
  // that form is centred on it.
  Main->Show();
  QApplication::processEvents();
  EXPECT_EQ(Main->Window()->pos(), QPoint(10, 20)) << "poDesigned is the default";
  EXPECT_EQ(Main->BoundsRect().Left, 10);

  TTestForm* Centred = MakeForm(
      "  Left = 1\n  Top = 2\n  ClientWidth = 100\n  ClientHeight = 50\n  Position = "
      "poScreenCenter\n",
      "Centred");
  Centred->Show();
  QApplication::processEvents();
  const QRect Frame = Centred->Window()->frameGeometry();
  // The designed Left of 1 must be ignored. On an area 800 wide starting at 0, a frame 100 wide
  // goes to (800 - 100) / 2 = 350.
  EXPECT_EQ(Frame.x(), Screen.x() + (Screen.width() - Frame.width()) / 2);
  EXPECT_EQ(Frame.y(), Screen.y() + (Screen.height() - Frame.height()) / 2);

  TTestForm* OverMain = MakeForm(
      "  ClientWidth = 100\n  ClientHeight = 50\n  Position = poMainFormCenter\n", "OverMain");
  OverMain->Show();
  QApplication::processEvents();
  const QRect M = Main->Window()->frameGeometry(), O = OverMain->Window()->frameGeometry();
  // Without frame borders this gives 10 + (400 - 100) / 2 = 160.
  EXPECT_EQ(O.x(), M.x() + (M.width() - O.width()) / 2);
  EXPECT_EQ(O.y(), M.y() + (M.height() - O.height()) / 2);
  // Shown again after the main window moved, it follows.
  OverMain->Hide();
  Main->Window()->move(60, 70);
  QApplication::processEvents();
  OverMain->Show();
  // The place is worked out at each Show, not kept from the first: without borders, 60 + (400 -
  // 100) / 2 = 210. Left is read without processing events, so Show itself must have set it.
  EXPECT_EQ(OverMain->Left(), 60 + (Main->Width() - OverMain->Width()) / 2);
}

// A window the window system places (and none moves afterwards) is where it is, not at its
// designed Left and Top; what is centred over it is centred over where it really is.
TEST_F(Forms, PositionFollowsTheWindowWhereTheWindowSystemPlacedIt) {
  TTestForm* Main = MakeForm(
      "  Left = 200\n  Top = 108\n  ClientWidth = 400\n  ClientHeight = 300\n  Position = "
      "poDefaultPosOnly\n",
      "Main");
  Main->Show();
  QApplication::processEvents();
  const QRect Real = Main->Window()->frameGeometry();
  // A precondition for the rest: if the real place were the designed one, the checks below could
  // not tell which of the two the form reports.
  ASSERT_NE(Real.topLeft(), QPoint(200, 108)) << "the window system kept the designed place";
  EXPECT_EQ(Main->Left(), Real.x());
  EXPECT_EQ(Main->Top(), Real.y());
  EXPECT_EQ(Main->Width(), Real.width());
  EXPECT_EQ(Main->Height(), Real.height());
  TTestForm* OverMain = MakeForm(
      "  ClientWidth = 100\n  ClientHeight = 50\n  Position = poMainFormCenter\n", "OverMain");
  OverMain->Show();
  QApplication::processEvents();
  const QRect O = OverMain->Window()->frameGeometry();
  EXPECT_EQ(O.x(), Real.x() + (Real.width() - O.width()) / 2);
  EXPECT_EQ(O.y(), Real.y() + (Real.height() - O.height()) / 2);
}

// How a modal form is closed, and the result it gives.
struct TModalCase {
  const char* What;
  // Called from inside the modal loop with the dialog; it has to end that loop, or ShowModal would
  // not return.
  std::function<void(TTestForm&)> Close;
  TModalResult Result;
};

// Named by its What: printed as raw bytes, the padding between its fields is unset memory.
void PrintTo(const TModalCase& C, std::ostream* Os) {
  *Os << C.What;
}

class Modal : public testing_support::QtTest, public ::testing::WithParamInterface<TModalCase> {};

TEST_P(Modal, OtherFormsAreDisabledUntilItClosesWithItsResult) {
  TTestForm* Main = MakeForm("  ClientWidth = 300\n  ClientHeight = 200\n", "Main");
  Main->Show();
  // ModalResult 6 and 7 are what the cases below expect as mrYes and mrNo. Yes answers Enter and
  // No answers Escape, so the two keys give different results; Plain has no ModalResult and must
  // leave the dialog open.
  TTestForm* Dialog = MakeForm(R"(  BorderStyle = bsDialog
  ClientWidth = 200
  ClientHeight = 100
  object Yes: TButton
    Caption = 'Yes'
    Default = True
    ModalResult = 6
    OnClick = Clicked
  end
  object No: TButton
    Left = 100
    Caption = 'No'
    Cancel = True
    ModalResult = 7
  end
  object Plain: TButton
    Top = 50
    Caption = 'Plain'
    OnClick = Clicked
  end
)",
                               "Dialog");
  bool Blocked = false;
  QTimer::singleShot(0, [&] {
    // Sampled while ShowModal is still waiting, and before the case closes the dialog, because
    // these states are undone when it returns.
    Blocked = !Main->Enabled() && Dialog->Modal() && Dialog->Window()->isVisible() &&
              QApplication::activeModalWidget() == Dialog->Window();
    GetParam().Close(*Dialog);
  });
  EXPECT_EQ(Dialog->ShowModal(), GetParam().Result);
  EXPECT_TRUE(Blocked);
  EXPECT_TRUE(Main->Enabled());
  EXPECT_FALSE(Dialog->Window()->isVisible());
  EXPECT_FALSE(Dialog->Modal());
  // The call must throw before it starts a loop, as no timer is queued here that would close Main.
  EXPECT_THROW(Main->ShowModal(), EInvalidOperation) << "a visible window cannot be made modal";
  EXPECT_TRUE(Reports.empty());
}

// The What texts become parts of the test names, so GoogleTest needs them unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Closers, Modal,
    ::testing::Values(
        TModalCase{"ClickOnAResultButton",
                   [](TTestForm& D) {
                     QTest::mouseClick(&WidgetOf(D.Get<TButton>("No")), Qt::LeftButton);
                   },
                   mrNo},
        TModalCase{"EnterPressesTheDefaultButton",
                   [](TTestForm& D) { QTest::keyClick(D.Window(), Qt::Key_Return); }, mrYes},
        TModalCase{"EscapePressesTheCancelButton",
                   [](TTestForm& D) { QTest::keyClick(D.Window(), Qt::Key_Escape); }, mrNo},
        TModalCase{"EnterPressesTheFocusedButton",
                   [](TTestForm& D) {
                     // Yes is still marked as the default button, so a result of mrYes would mean
                     // that the focus had been ignored.
                     WidgetOf(D.Get<TButton>("No")).setFocus();
                     QTest::keyClick(&WidgetOf(D.Get<TButton>("No")), Qt::Key_Return);
                   },
                   mrNo},
        TModalCase{"CloseBox", [](TTestForm& D) { D.Window()->close(); }, mrCancel},
        TModalCase{"Close", [](TTestForm& D) { D.Close(); }, mrCancel},
        TModalCase{"ResultSetByAHandler",
                   [](TTestForm& D) {
                     QTest::mouseClick(&WidgetOf(D.Get<TButton>("Plain")), Qt::LeftButton);
                     EXPECT_TRUE(D.Modal()) << "a button without a result leaves it open";
                     // Setting a result is enough to end the loop; no button and no call to Close
                     // is involved.
                     D.SetModalResult(mrAbort);
                   },
                   mrAbort}),
    [](const auto& Info) { return std::string(Info.param.What); });

// Counts its paintings.
class TPaintCounter : public TGraphicControl {
 public:
  explicit TPaintCounter(TComponent* AOwner) : TGraphicControl(AOwner) {}
  int Paints = 0;

 protected:
  void Paint() override { ++Paints; }
};

TEST_F(Forms, UpdatePaintsNowAndHandlesNoInput) {
  TTestForm* F = MakeForm(R"(  ClientWidth = 200
  ClientHeight = 100
  object B: TButton
    OnClick = Clicked
  end
)");
  // F is both the owner, which frees the control, and the parent it is painted in, so the test
  // does not delete it.
  auto* Counter = new TPaintCounter(F);
  Counter->SetBounds(100, 0, 50, 50);
  Counter->SetParent(F);
  F->Show();
  QApplication::processEvents();
  // How often showing a window paints it depends on the platform, so later counts are compared
  // with this one and not with fixed numbers.
  const int Before = Counter->Paints;
  ASSERT_GT(Before, 0);
  // A click waits in the queue while the window paints.
  QWidget& Button = WidgetOf(F->Get<TButton>("B"));
  const QPoint Centre = Button.rect().center();
  // postEvent takes ownership of the event, which must therefore come from the heap. A click needs
  // the press and the release; the left button counts as held in the first and no longer in the
  // second.
  QCoreApplication::postEvent(
      &Button, new QMouseEvent(QEvent::MouseButtonPress, Centre, Button.mapToGlobal(Centre),
                               Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(
      &Button, new QMouseEvent(QEvent::MouseButtonRelease, Centre, Button.mapToGlobal(Centre),
                               Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
  Counter->Invalidate();
  EXPECT_EQ(Counter->Paints, Before) << "Invalidate paints later";
  // Painting has to be finished when this returns, yet queued input must stay queued. Otherwise a
  // handler could run in the middle of whatever code called Update.
  F->Update();
  EXPECT_GT(Counter->Paints, Before);
  EXPECT_TRUE(F->Log.empty()) << "the click is not handled by Update";
  QApplication::processEvents();
  // Shows that the click really was waiting; the empty Log above would also fit a click that had
  // been lost.
  EXPECT_EQ(F->Log, (std::vector<std::string>{"click B"}));
}

TEST_F(Forms, ClosingTheMainFormEndsRunAndTheFormsGo) {
  TTestForm* Main = MakeForm("  ClientWidth = 100\n  ClientHeight = 50\n", "Main");
  MakeForm("  ClientWidth = 100\n  ClientHeight = 50\n", "Other");
  EXPECT_EQ(Application->MainForm(), Main) << "the first form created";
  bool WasVisible = false;
  QTimer::singleShot(0, [&] {
    // The test never calls Show, so a visible window here means that Run showed the main form.
    WasVisible = Main->Window()->isVisible();
    Main->Window()->close();  // the close box
  });
  Application->Run();
  EXPECT_TRUE(WasVisible);
  // Other was neither shown nor closed, but it goes as well. Both form pointers are dangling from
  // here on.
  EXPECT_EQ(Application->ComponentCount(), 0);
  EXPECT_EQ(Application->MainForm(), nullptr);
  EXPECT_TRUE(Reports.empty());
  Application->Initialize();  // for the tests after this one
}

TEST_F(Forms, ShowAndHideTellTheirHandlersOnce) {
  TTestForm* F = MakeForm("  OnShow = Clicked\n  OnHide = Changed\n");
  F->Show();
  F->Show();
  F->Hide();
  F->Hide();
  // OnShow and OnHide are bound to the click and change handlers, hence the words in the Log. The
  // repeated calls change nothing and so add no entry.
  EXPECT_EQ(F->Log, (std::vector<std::string>{"click F", "change F"}));
}

TEST_F(Forms, CreateFormRefusesABadLayoutAndLeavesNoForm) {
  // F starts out pointing at a real form, so that finding it null afterwards proves CreateForm
  // cleared it. Earlier has no owner and is therefore not counted among the application's
  // components.
  TTestForm Earlier(nullptr);
  TTestForm* F = &Earlier;
  try {
    Application->CreateForm(F, "object F: TTestForm\n  Widht = 3\nend\n");
    FAIL();
  } catch (const ELayoutError& E) {
    EXPECT_EQ(E.Message(), "Line 2: unknown property 'Widht' of TTestForm");
  }
  EXPECT_EQ(F, nullptr);
  EXPECT_EQ(Application->ComponentCount(), 0);
}

// ----------------------------------------------------------------------------- menus

TEST(Menus, ShortCutCodesBecomeKeySequences) {
  struct TCase {
    TShortCut Code;
    QKeySequence Expected;
  };
  // A code is a key number with flag bits added: 32883 is 0x8000 + 0x73, giving Alt and F4. Key
  // numbers are not characters, so 0x61 is the keypad's 1 and not the letter a. Codes that cannot
  // be converted give an empty sequence.
  const TCase Cases[] = {
      {32883, QKeySequence(Qt::ALT | Qt::Key_F4)},
      {scCtrl | 'S', QKeySequence(Qt::CTRL | Qt::Key_S)},
      {scShift | scCtrl | 0x79, QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_F10)},
      {0x2E, QKeySequence(Qt::Key_Delete)},
      {scCtrl | '0', QKeySequence(Qt::CTRL | Qt::Key_0)},
      {0x61, QKeySequence(Qt::KeypadModifier | Qt::Key_1)},
      {0, QKeySequence()},
      {0x07, QKeySequence()},          // no key Qt names
      {0x1000 | 'A', QKeySequence()},  // bits outside the flags
  };
  for (const TCase& Case : Cases)
    EXPECT_EQ(ShortCutToKeySequence(Case.Code), Case.Expected) << Case.Code;
}

TEST_F(Forms, MenuItemsBecomeActionsThatRunThroughTheDispatch) {
  TTestForm* F = MakeForm(R"(  Menu = Menu1
  object Menu1: TMainMenu
    object File1: TMenuItem
      Caption = '&File'
      object Open1: TMenuItem
        Caption = '&Open'
        ShortCut = 16463
        OnClick = Clicked
      end
      object N1: TMenuItem
        Caption = '-'
      end
      object Bad1: TMenuItem
        Caption = 'Bad'
        OnClick = Throws
      end
    end
    object Help1: TMenuItem
      Caption = 'Help'
      Enabled = False
    end
  end
)");
  const auto* Bar = F->Window()->findChild<QMenuBar*>();
  ASSERT_NE(Bar, nullptr);
  ASSERT_EQ(Bar->actions().size(), 2);
  EXPECT_EQ(Bar->actions()[0]->text(), "&File");
  EXPECT_FALSE(Bar->actions()[1]->isEnabled());
  const QList<QAction*> Items = Bar->actions()[0]->menu()->actions();
  ASSERT_EQ(Items.size(), 3);
  // 16463 is 0x4000 + 0x4F, the Ctrl flag and the letter O.
  EXPECT_EQ(Items[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
  EXPECT_TRUE(Items[1]->isSeparator());
  Items[0]->trigger();
  // The exception from Bad1 must end up in Reports; nothing of it may reach the code that
  // triggered the action.
  Items[2]->trigger();
  EXPECT_EQ(F->Log, (std::vector<std::string>{"click Open1"}));
  EXPECT_EQ(Reports, (std::vector<TReport>{{"Test Title", "'x' is not a valid integer value"}}));
  // An item added later reaches the bar.
  auto* Late = new TMenuItem(F);
  Late->SetCaption("Late");
  // Items() is the menu's root item, whose children are the entries on the bar.
  F->Get<TMainMenu>("Menu1").Items()->Add(Late);
  EXPECT_EQ(Bar->actions().size(), 3);
  delete Late;
  EXPECT_EQ(Bar->actions().size(), 2);
  // The menu deleted, the window drops its bar.
  delete &F->Get<TMainMenu>("Menu1");
  // The form must let go of the deleted menu, or it would keep a dangling pointer. The bar is
  // looked up afresh because Bar may no longer be valid.
  EXPECT_EQ(F->Menu(), nullptr);
  EXPECT_EQ(F->Window()->findChild<QMenuBar*>(), nullptr);
}

TEST_F(Forms, SeparatorItemIsALineWithoutTextOrName) {
  TTestForm* F = MakeForm(R"(  Menu = Menu1
  object Menu1: TMainMenu
    object File1: TMenuItem
      Caption = 'File'
      object Open1: TMenuItem
        Caption = 'Open'
      end
      object N1: TMenuItem
        Caption = '-'
      end
      object Exit1: TMenuItem
        Caption = 'Exit'
      end
    end
  end
)");
  // The item keeps its dash as caption; only the action made from it has no text.
  EXPECT_EQ(F->Get<TMenuItem>("N1").Caption(), "-");
  QMenu* Menu = F->Window()->findChild<QMenuBar*>()->actions()[0]->menu();
  ASSERT_NE(Menu, nullptr);
  QAction* Separator = Menu->actions()[1];
  ASSERT_TRUE(Separator->isSeparator());
  EXPECT_TRUE(Separator->text().isEmpty());
  // popup returns at once, where exec would wait for a choice. The menu has to be on screen to be
  // laid out before its geometry and picture are taken.
  Menu->popup(QPoint(0, 0));
  QApplication::processEvents();
  QAccessibleInterface* Access = QAccessible::queryAccessibleInterface(Menu);
  ASSERT_NE(Access, nullptr);
  // The separator counts as a child, so the indexes match those of the actions.
  ASSERT_EQ(Access->childCount(), 3);
  EXPECT_EQ(Access->child(1)->role(), QAccessible::Separator);
  EXPECT_TRUE(Access->child(1)->text(QAccessible::Name).isEmpty());
  EXPECT_EQ(Access->child(0)->text(QAccessible::Name), "Open");
  // Nothing of the text's colour in the separator's row: its line is lighter than text.
  const QImage Shown = testing_support::Snapshot(*Menu);
  const QRect Row = Menu->actionGeometry(Separator);
  const QRect Item = Menu->actionGeometry(Menu->actions()[0]);
  // Counts the pixels in R whose grey value is below 100 out of 255. QRect's right and bottom are
  // the last pixels inside it, hence the <= in both loops.
  const auto DarkPixels = [&](const QRect& R) {
    int Dark = 0;
    for (int Y = R.top(); Y <= R.bottom(); ++Y)
      for (int X = R.left(); X <= R.right(); ++X)
        if (qGray(Shown.pixel(X, Y)) < 100) ++Dark;
    return Dark;
  };
  // Guards the check after it: if the threshold missed even real text, finding no dark pixels in
  // the separator's row would prove nothing.
  ASSERT_GT(DarkPixels(Item), 0) << "the item's text should count as dark";
  EXPECT_EQ(DarkPixels(Row), 0);
  Menu->hide();
}

TEST_F(Forms, ShortcutKeyRunsItsMenuItem) {
  TTestForm* F = MakeForm(R"(  ClientWidth = 200
  ClientHeight = 100
  Menu = Menu1
  object Menu1: TMainMenu
    object File1: TMenuItem
      Caption = 'File'
      object Exit1: TMenuItem
        Caption = 'E&xit'
        ShortCut = 32883
        OnClick = Clicked
      end
    end
  end
)");
  F->Show();
  F->Window()->activateWindow();
  // Qt matches shortcuts only for the active window. activateWindow is merely a request to the
  // window system, so the active window is also set directly.
  QApplication::setActiveWindow(F->Window());
  QTest::keyClick(F->Window(), Qt::Key_F4, Qt::AltModifier);
  EXPECT_EQ(F->Log, (std::vector<std::string>{"click Exit1"}));
}

}  // namespace
}  // namespace platform
