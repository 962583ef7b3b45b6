/*
 * Runs the demonstration program's start-up and then checks its windows the way a user would meet
 * them. The fixture Demo creates the three forms from the carried layouts into the global pointers
 * MainForm, WaitForm and AboutForm, and the tests read both the framework's controls and the Qt
 * widgets behind them. One table holds the designed values of the main window's controls, while
 * other tests click, send keys, resize and compare pixels. Where a dialog blocks its caller, the
 * test queues its checks on a timer before opening it. Errors the application reports are gathered
 * in Reports, which tests expect empty or holding one known message.
 */
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "demo/AbtUnit.h"
#include "demo/DemoData.h"
#include "demo/MainUnit.h"
#include "demo/WaitUnit.h"
#include "platform/qt/QtPeers.h"
#include "qt/QtTestSupport.h"
#include "support/Pictures.h"

namespace {

using AbtUnit::AboutForm;
using MainUnit::MainForm;
using MainUnit::TMainForm;
using platform::Application;
using platform::TComponent;
using platform::TControl;
using platform::TObject;
using platform::TQtPeer;
using WaitUnit::WaitForm;

// Also the title WaitBracket expects on the error report, so the start-up and that check have to
// share this one string.
const char* const Title = "TVistrel Component Demonstration";

// The start-up of the program, without its message loop.
class Demo : public testing_support::QtTest {
 protected:
  // The base fixture goes first, then the title, then the forms. Only the main window is shown;
  // the wait and About forms are created but must stay hidden, as the start-up test checks.
  void SetUp() override {
    QtTest::SetUp();
    Application->SetTitle(Title);
    // Created before the other two, and the form that Application->MainForm() is later expected to
    // return.
    Application->CreateForm(MainForm, DemoData::MainUnitLayout());
    Application->CreateForm(WaitForm, DemoData::WaitUnitLayout());
    Application->CreateForm(AboutForm, DemoData::AbtUnitLayout());
    MainForm->Show();
    // No message loop runs here, so the pending show, layout and paint events are handled by hand
    // before a test looks at geometry or pixels.
    QApplication::processEvents();
  }

  // Goes from a control to its Qt widget through the peer. It throws when either is missing, so a
  // test stops with an error instead of using a null pointer.
  static QWidget& WidgetOf(const TControl& C) {
    const TQtPeer* P = TQtPeer::Of(C);
    if (P == nullptr || P->Widget() == nullptr) throw std::runtime_error("no widget");
    return *P->Widget();
  }
};

// The pixels a component shows, as its widget paints them, compared with its bitmap. The
// component's last column and row stay unpainted.
void ExpectShowsItsPicture(const Vistrl::TVistrel& V, QWidget& Widget) {
  const QImage Shown = testing_support::Snapshot(Widget);
  const platform::TBitmap& B = *V.Bitmap();
  // Guards the pixel reads below against a snapshot of another width. A failed ASSERT leaves only
  // this helper, and the calling test goes on.
  ASSERT_EQ(Shown.width(), V.Width());
  // Mismatches are counted and reported once: a wholly wrong picture of 240 x 180 would otherwise
  // give 239 * 179 = 42781 failures.
  int Wrong = 0;
  // Stops one short of the height, and the inner loop one short of the width: for 240 x 180 the
  // rows 0 to 178 and columns 0 to 238 are compared.
  for (int Y = 0; Y + 1 < V.Height(); ++Y)
    for (int X = 0; X + 1 < V.Width(); ++X) {
      const Vistrl::TPixelRec P = testing_support::PixelAt(B, X, Y);
      // qRgb yields an opaque colour, so a snapshot pixel with any transparency counts as wrong
      // too.
      if (Shown.pixel(X, Y) != qRgb(P.Red, P.Green, P.Blue)) ++Wrong;
    }
  EXPECT_EQ(Wrong, 0) << V.Name();
}

TEST(DemoData, TheProgramCarriesItsLayoutsAndIconByteForByte) {
  // Reads a file of the source tree in binary mode, so that no line ending is translated on the
  // way. A file that can't be opened gives an empty string, which then fails against any carried
  // data that is not empty.
  const auto FileBytes = [](const char* Name) {
    std::ifstream In(std::string(VISTREL_SOURCE_DIR) + "/demo/" + Name, std::ios::binary);
    std::ostringstream Bytes;
    Bytes << In.rdbuf();
    return Bytes.str();
  };
  EXPECT_EQ(DemoData::MainUnitLayout(), FileBytes("MainUnit.layout"));
  EXPECT_EQ(DemoData::WaitUnitLayout(), FileBytes("WaitUnit.layout"));
  EXPECT_EQ(DemoData::AbtUnitLayout(), FileBytes("AbtUnit.layout"));
  const auto Icon = DemoData::Icon();
  // The icon is turned into a string so that it can be compared like the layouts; bytes of zero
  // inside it are kept, since the string is built from a range.
  EXPECT_EQ(std::string(Icon.begin(), Icon.end()), FileBytes("vistrel.ico"));
  EXPECT_GT(DemoData::MainUnitLayout().size(), 65536u) << "more than one piece";
}

TEST_F(Demo, StartsWithBothPicturesTheFirstPageAndTheDesignedValues) {
  EXPECT_EQ(MainForm->Caption(), "TVistrel Demonstration");
  EXPECT_EQ(MainForm->Window()->windowTitle().toStdString(), "TVistrel Demonstration");
  EXPECT_EQ(Application->MainForm(), MainForm);
  for (const Vistrl::TVistrel* V : {MainForm->Vistrel1, MainForm->Vistrel2}) {
    EXPECT_EQ(V->Bitmap()->Width(), 240);
    EXPECT_EQ(V->Bitmap()->Height(), 180);
    ASSERT_TRUE(WidgetOf(*V).isVisible());
    ExpectShowsItsPicture(*V, WidgetOf(*V));
  }
  // Without this, one picture loaded into both components would pass the loop above.
  EXPECT_NE(testing_support::PixelsOf(*MainForm->Vistrel1->Bitmap()),
            testing_support::PixelsOf(*MainForm->Vistrel2->Bitmap()));
  EXPECT_EQ(MainForm->PageControl1->ActivePage(), MainForm->TabSheet1);
  EXPECT_EQ(MainForm->Edit1->Text(), "1");
  EXPECT_EQ(MainForm->Edit2->Text(), "1");
  EXPECT_EQ(MainForm->RadioGroup1->ItemIndex(), 0);
  EXPECT_EQ(MainForm->RadioGroup1->Items()->Strings(0), "OVER");
  EXPECT_EQ(MainForm->TrackBar1->Position(), 50);
  EXPECT_EQ(MainForm->Label1->Caption(), "50");
  // The form's own flag and the Qt window's state are checked separately, here and for the About
  // form, because one could be right while the other is not.
  EXPECT_FALSE(WaitForm->Visible());
  EXPECT_FALSE(WaitForm->Window()->isVisible());
  EXPECT_FALSE(AboutForm->Visible());
  EXPECT_FALSE(AboutForm->Window()->isVisible());
  EXPECT_TRUE(Reports.empty());
}

// What the main window's layout gives each control.
struct TExpected {
  const char* Name;
  // Compared with ClassName(), so a descendant reporting another name does not pass.
  const char* Class;
  const char* Parent;
  // Left and Top are relative to the parent. The tab sheets carry a width of -1, which skips their
  // bounds check.
  int Left, Top, Width, Height;  // Width < 0: placed by its page control
  const char* Caption;           // nullptr: none to check
  // Compared only for controls that are a TWinControl; for the others the value is not looked at.
  int TabOrder;                  // -1: none
  // Expected on OnChange for a track bar and on OnClick for other controls. Null means that
  // OnClick must be empty, except for an edit or a track bar, which take their own branch.
  void (TMainForm::*Handler)(TObject*);
  // Looked at for TEdit controls only, whose Handler is in turn not checked.
  void (TMainForm::*KeyHandler)(TObject*, char&);
};

using M = TMainForm;
// The two literals join into one caption, and the space that ends the first keeps "alphablend" and
// "operation" apart.
const char* const LongCaption =
    "To see really good effects, please reload images before performing another alphablend "
    "operation.";

// The top-level rows tile the designed client area of 508 x 352: Panel1 is 201 high with 151 below
// it, and in that lower part Panel2 takes 97 of the width and PageControl1 the other 411. The test
// below also looks from the form back to this table, so a control added to the layout needs a row
// here.
const TExpected MainControls[] = {
    {"Panel1", "TPanel", "MainForm", 0, 0, 508, 201, "", 0, nullptr, nullptr},
    {"Bevel2", "TBevel", "Panel1", 256, 8, 244, 184, nullptr, -1, nullptr, nullptr},
    {"Bevel1", "TBevel", "Panel1", 8, 8, 244, 184, nullptr, -1, nullptr, nullptr},
    {"Vistrel1", "TVistrel", "Panel1", 10, 10, 240, 180, nullptr, -1, nullptr, nullptr},
    {"Vistrel2", "TVistrel", "Panel1", 258, 10, 240, 180, nullptr, -1, nullptr, nullptr},
    {"PageControl1", "TPageControl", "MainForm", 97, 201, 411, 151, nullptr, 1, nullptr, nullptr},
    {"Panel2", "TPanel", "MainForm", 0, 201, 97, 151, "", 2, nullptr, nullptr},
    {"Button1", "TButton", "Panel2", 8, 8, 81, 25, "Reload Image", 0, &M::Button1Click, nullptr},
    {"Button18", "TButton", "Panel2", 8, 72, 81, 25, "Exit Demo", 2, &M::Exit1Click, nullptr},
    {"Button19", "TButton", "Panel2", 8, 40, 81, 25, "About...", 1, &M::About1Click, nullptr},
    {"TabSheet1", "TTabSheet", "PageControl1", 0, 0, -1, 0, "Arithmetic", 0, nullptr, nullptr},
    {"TabSheet2", "TTabSheet", "PageControl1", 0, 0, -1, 0, "Logical", 1, nullptr, nullptr},
    {"TabSheet3", "TTabSheet", "PageControl1", 0, 0, -1, 0, "Alphablend", 2, nullptr, nullptr},
    {"TabSheet4", "TTabSheet", "PageControl1", 0, 0, -1, 0, "Morphological", 3, nullptr, nullptr},
    {"TabSheet5", "TTabSheet", "PageControl1", 0, 0, -1, 0, "Geometric", 4, nullptr, nullptr},
    {"Bevel3", "TBevel", "TabSheet1", 8, 8, 169, 105, nullptr, -1, nullptr, nullptr},
    {"Bevel4", "TBevel", "TabSheet1", 184, 8, 169, 105, nullptr, -1, nullptr, nullptr},
    {"Button2", "TButton", "TabSheet1", 16, 16, 75, 25, "Negative", 0, &M::Button2Click, nullptr},
    {"Button3", "TButton", "TabSheet1", 16, 48, 75, 25, "Brighten", 2, &M::Button3Click, nullptr},
    {"Button4", "TButton", "TabSheet1", 96, 48, 75, 25, "Darken", 3, &M::Button4Click, nullptr},
    {"Button5", "TButton", "TabSheet1", 16, 80, 75, 25, "Contrast +", 4, &M::Button5Click, nullptr},
    {"Button6", "TButton", "TabSheet1", 96, 80, 75, 25, "Contrast -", 5, &M::Button6Click, nullptr},
    {"Button7", "TButton", "TabSheet1", 96, 16, 75, 25, "Square", 1, &M::Button7Click, nullptr},
    {"Edit1", "TEdit", "TabSheet1", 192, 16, 153, 21, "1", 6, nullptr, &M::Edit1KeyPress},
    {"Button15", "TButton", "TabSheet1", 192, 48, 75, 25, "Add", 7, &M::Button15Click, nullptr},
    {"Button16", "TButton", "TabSheet1", 272, 48, 75, 25, "Subtract", 8, &M::Button16Click,
     nullptr},
    {"Button17", "TButton", "TabSheet1", 192, 80, 75, 25, "Multiply", 9, &M::Button17Click,
     nullptr},
    {"Button20", "TButton", "TabSheet2", 8, 32, 75, 25, "AND", 1, &M::Button20Click, nullptr},
    {"Button21", "TButton", "TabSheet2", 88, 32, 75, 25, "OR", 2, &M::Button21Click, nullptr},
    {"Button22", "TButton", "TabSheet2", 8, 64, 75, 25, "XOR", 3, &M::Button22Click, nullptr},
    {"Button23", "TButton", "TabSheet2", 88, 64, 75, 25, "NOT", 4, &M::Button23Click, nullptr},
    {"Button24", "TButton", "TabSheet2", 8, 96, 75, 25, "Left Shift", 5, &M::Button24Click,
     nullptr},
    {"Button25", "TButton", "TabSheet2", 88, 96, 75, 25, "Right Shift", 6, &M::Button25Click,
     nullptr},
    {"Edit2", "TEdit", "TabSheet2", 8, 8, 153, 21, "1", 0, nullptr, &M::Edit2KeyPress},
    {"Label2", "TLabel", "TabSheet3", 8, 88, 305, 33, LongCaption, -1, nullptr, nullptr},
    {"RadioGroup1", "TRadioGroup", "TabSheet3", 8, 8, 185, 73, "Alphablend Operation", 0, nullptr,
     nullptr},
    {"GroupBox1", "TGroupBox", "TabSheet3", 200, 8, 193, 73, "Alpha", 1, nullptr, nullptr},
    {"Label1", "TLabel", "GroupBox1", 8, 24, 25, 33, "50", -1, nullptr, nullptr},
    {"TrackBar1", "TTrackBar", "GroupBox1", 32, 24, 153, 33, nullptr, 0, &M::TrackBar1Change,
     nullptr},
    {"Button26", "TButton", "TabSheet3", 320, 88, 73, 25, "Blend", 2, &M::Button26Click, nullptr},
    {"Button11", "TButton", "TabSheet4", 8, 8, 75, 25, "Erode", 0, &M::Button11Click, nullptr},
    {"Button12", "TButton", "TabSheet4", 88, 8, 75, 25, "Dilate", 1, &M::Button12Click, nullptr},
    {"Button13", "TButton", "TabSheet4", 8, 40, 75, 25, "Open", 2, &M::Button13Click, nullptr},
    {"Button14", "TButton", "TabSheet4", 88, 40, 75, 25, "Close", 3, &M::Button14Click, nullptr},
    {"Button8", "TButton", "TabSheet5", 8, 8, 75, 25, "Flip Horizontal", 0, &M::Button8Click,
     nullptr},
    {"Button9", "TButton", "TabSheet5", 8, 40, 75, 25, "Flip Vertical", 1, &M::Button9Click,
     nullptr},
    {"Button10", "TButton", "TabSheet5", 8, 72, 75, 25, "Flip Bothways", 2, &M::Button10Click,
     nullptr},
};

// Tells whether an event calls exactly the given method on the current MainForm. An empty event,
// or one holding any other kind of callable, gives false.
template <class... A>
bool BoundTo(const std::function<void(A...)>& Event, void (TMainForm::*Method)(A...)) {
  // target returns the stored object only when its type matches exactly, and null otherwise. The
  // word template is required because the type of Event depends on A.
  const auto* H = Event.template target<platform::TMethodHandler<TMainForm, A...>>();
  return H != nullptr && H->Instance == MainForm && H->Method == Method;
}

TEST_F(Demo, EveryControlHasItsClassParentBoundsCaptionAndHandler) {
  std::vector<std::string> Seen;
  for (const TExpected& E : MainControls) {
    SCOPED_TRACE(E.Name);
    // The result is null both when no component has the name and when the one found is not a
    // control.
    auto* C = dynamic_cast<TControl*>(MainForm->FindComponent(E.Name));
    // Ends the test at the first missing control, as the checks after it would use a null pointer.
    ASSERT_NE(C, nullptr);
    Seen.push_back(E.Name);
    EXPECT_EQ(C->ClassName(), E.Class);
    ASSERT_NE(C->Parent(), nullptr);
    EXPECT_EQ(C->Parent()->Name(), E.Parent);
    if (E.Width >= 0) {
      // The right and bottom edges are exclusive: Button1 at 8, 8 with 81 x 25 gives Rect(8, 8,
      // 89, 33).
      EXPECT_EQ(C->BoundsRect(), platform::Rect(E.Left, E.Top, E.Left + E.Width, E.Top + E.Height));
      // The widget stands where the control says.
      const QRect G = WidgetOf(*C).geometry();
      // Built from x plus width, because QRect::right() and bottom() give the last pixel inside,
      // one less than the edges the framework uses.
      EXPECT_EQ(platform::Rect(G.x(), G.y(), G.x() + G.width(), G.y() + G.height()),
                C->BoundsRect());
    }
    if (E.Caption != nullptr) {
      EXPECT_EQ(C->Text(), E.Caption);
    }
    if (auto* W = dynamic_cast<platform::TWinControl*>(C)) {
      EXPECT_EQ(W->TabOrder(), E.TabOrder);
    }
    if (auto* Edit = dynamic_cast<platform::TEdit*>(C)) {
      EXPECT_TRUE(BoundTo(Edit->OnKeyPress, E.KeyHandler));
    } else if (auto* Track = dynamic_cast<platform::TTrackBar*>(C)) {
      EXPECT_TRUE(BoundTo(Track->OnChange, E.Handler));
    } else if (E.Handler != nullptr) {
      EXPECT_TRUE(BoundTo(C->OnClick, E.Handler));
    } else {
      EXPECT_FALSE(C->OnClick) << "no handler named, none bound";
    }
  }
  // Every control of the window is in the table.
  for (std::int32_t I = 0; I < MainForm->ComponentCount(); ++I) {
    const TComponent* C = MainForm->Components(I);
    if (dynamic_cast<const TControl*>(C) != nullptr) {
      // The loop over the table can't notice a control it has no row for, so this goes the other
      // way. Components that are not controls are passed over.
      EXPECT_NE(std::find(Seen.begin(), Seen.end(), C->Name()), Seen.end()) << C->Name();
    }
  }
  EXPECT_TRUE(BoundTo(MainForm->OnCreate, &M::FormCreate));
}

TEST_F(Demo, PagesComeInTheirOrderAndTheAlphaPageHoldsItsChoices) {
  for (std::int32_t I = 0; I < 5; ++I)
    EXPECT_EQ(MainForm->PageControl1->Pages(I)->Name(), "TabSheet" + std::to_string(I + 1));
  const platform::TStrings& Items = *MainForm->RadioGroup1->Items();
  // Has to hold before the six strings are read by index.
  ASSERT_EQ(Items.Count(), 6);
  const char* Names[] = {"OVER", "IN", "OUT", "ATOP", "XOR", "PLUS"};
  for (std::int32_t I = 0; I < 6; ++I)
    EXPECT_EQ(Items.Strings(I), Names[I]);
  EXPECT_EQ(MainForm->RadioGroup1->Columns(), 2);
  const platform::TTrackBar& T = *MainForm->TrackBar1;
  EXPECT_EQ(T.Min(), 0);
  EXPECT_EQ(T.Max(), 100);
  EXPECT_EQ(T.Frequency(), 10);
  EXPECT_EQ(T.TickMarks(), platform::tmBottomRight);
  EXPECT_EQ(T.TickStyle(), platform::tsAuto);
  EXPECT_EQ(T.Orientation(), platform::trHorizontal);
  EXPECT_EQ(T.SelStart(), 0);
  EXPECT_EQ(T.SelEnd(), 0);
  // With automatic sizing off the labels keep their designed bounds when the caption changes, as
  // Label1 needs beside the track bar.
  for (const platform::TLabel* L : {MainForm->Label1, MainForm->Label2})
    EXPECT_FALSE(L->AutoSize());
  // The long hint folds onto two lines rather than being cut at the label's width.
  EXPECT_FALSE(MainForm->Label1->WordWrap());
  EXPECT_TRUE(MainForm->Label2->WordWrap());
}

TEST_F(Demo, MenuHasFileWithAboutASeparatorAndExitOnAltF4) {
  ASSERT_EQ(MainForm->Menu(), MainForm->MainMenu);
  const auto* Bar = MainForm->Window()->findChild<QMenuBar*>();
  ASSERT_NE(Bar, nullptr);
  ASSERT_EQ(Bar->actions().size(), 1);
  QAction* File = Bar->actions().front();
  EXPECT_EQ(File->text(), "File");
  ASSERT_NE(File->menu(), nullptr);
  const QList<QAction*> Items = File->menu()->actions();
  ASSERT_EQ(Items.size(), 3);
  EXPECT_EQ(Items[0]->text(), "About...");
  EXPECT_TRUE(Items[1]->isSeparator());
  EXPECT_EQ(Items[2]->text(), "E&xit");
  EXPECT_EQ(Items[2]->shortcut(), QKeySequence(Qt::ALT | Qt::Key_F4));
  // The same key as a framework shortcut number: 32768 for Alt plus 115, the virtual key code of
  // F4, makes 32883.
  EXPECT_EQ(MainForm->Exit1->ShortCut(), 32883);
  EXPECT_TRUE(BoundTo(MainForm->About1->OnClick, &M::About1Click));
  EXPECT_TRUE(BoundTo(MainForm->Exit1->OnClick, &M::Exit1Click));
  EXPECT_FALSE(MainForm->N1->OnClick);
  EXPECT_FALSE(MainForm->File1->OnClick);
  // File1 hangs from the menu's root item and Exit1 from File1, so the framework's tree has the
  // same levels as the Qt menu read above.
  EXPECT_EQ(MainForm->File1->Parent(), MainForm->MainMenu->Items());
  EXPECT_EQ(MainForm->Exit1->Parent(), MainForm->File1);
}

TEST_F(Demo, WindowsHaveTheirDesignedClientSizesBordersAndFonts) {
  EXPECT_EQ(MainForm->ClientWidth(), 508);
  EXPECT_EQ(MainForm->ClientHeight(), 352);
  // The client area leaves out the menu bar, so the window itself is higher than 352; the resize
  // test works with that difference.
  EXPECT_EQ(MainForm->ClientArea()->size(), QSize(508, 352));
  EXPECT_EQ(MainForm->BorderStyle(), platform::bsSizeable);
  EXPECT_EQ(WaitForm->Caption(), "TVistrel");
  EXPECT_EQ(WaitForm->ClientArea()->size(), QSize(176, 63));
  EXPECT_EQ(AboutForm->Caption(), "About TVistrel");
  EXPECT_EQ(AboutForm->ClientArea()->size(), QSize(616, 344));
  for (const platform::TForm* F :
       {static_cast<platform::TForm*>(WaitForm), static_cast<platform::TForm*>(AboutForm)}) {
    EXPECT_EQ(F->BorderStyle(), platform::bsDialog);
    EXPECT_EQ(F->Window()->minimumSize(), F->Window()->maximumSize()) << "fixed size";
  }
  // The pages' font: 11 pixels of a sans face; the About text: 13 of a fixed-pitch one.
  const QFontInfo Page(WidgetOf(*MainForm->Button2).font());
  EXPECT_EQ(Page.pixelSize(), 11);
  EXPECT_FALSE(Page.fixedPitch());
  const QFontInfo About(WidgetOf(*AboutForm->Memo1).font());
  EXPECT_EQ(About.pixelSize(), 13);
  EXPECT_TRUE(About.fixedPitch());
  EXPECT_EQ(WaitForm->Label1->Alignment(), platform::taCenter);
  EXPECT_EQ(WaitForm->Bevel1->Shape(), platform::bsBox);
  EXPECT_EQ(WaitForm->Bevel1->Style(), platform::bsLowered);
}

TEST_F(Demo, AboutBoxHoldsItsTextInItsBevelledPanel) {
  EXPECT_EQ(AboutForm->OKButton->BoundsRect(), platform::Rect(536, 312, 609, 337));
  // Being both the default and the cancel button, OK answers Enter and Escape alike, which is why
  // the Escape cases of AboutBox also end with mrOk.
  EXPECT_TRUE(AboutForm->OKButton->Default());
  EXPECT_TRUE(AboutForm->OKButton->Cancel());
  EXPECT_EQ(AboutForm->OKButton->ModalResult(), platform::mrOk);
  EXPECT_EQ(AboutForm->Panel1->BoundsRect(), platform::Rect(8, 8, 609, 305));
  EXPECT_EQ(AboutForm->Panel1->BevelInner(), platform::bvRaised);
  EXPECT_EQ(AboutForm->Panel1->BevelOuter(), platform::bvLowered);
  // The memo leaves 2 pixels free on all sides of its panel, which is 601 x 297: 601 - 599 and 297
  // - 295.
  EXPECT_EQ(AboutForm->Memo1->BoundsRect(), platform::Rect(2, 2, 599, 295));
  EXPECT_EQ(AboutForm->Memo1->Parent(), AboutForm->Panel1);
  EXPECT_TRUE(AboutForm->Memo1->ReadOnly());
  EXPECT_TRUE(AboutForm->Memo1->WordWrap());
  EXPECT_EQ(AboutForm->Memo1->ScrollBars(), platform::ssBoth);
  const platform::TStrings& Lines = *AboutForm->Memo1->Lines();
  // Must hold before the fixed line numbers below are read; the last of them, 113, is the empty
  // line at the end.
  ASSERT_EQ(Lines.Count(), 114);
  EXPECT_EQ(Lines.Strings(0), std::string(41, '='));
  EXPECT_EQ(Lines.Strings(1), " TVistrel Component Demonstration");
  EXPECT_EQ(Lines.Strings(11), "   following: ");
  EXPECT_EQ(Lines.Strings(113), "");
}

TEST_F(Demo, ReloadImageRestoresBothPicturesPixelForPixel) {
  const auto Original1 = testing_support::PixelsOf(*MainForm->Vistrel1->Bitmap());
  const auto Original2 = testing_support::PixelsOf(*MainForm->Vistrel2->Bitmap());
  // The two pictures are spoiled in different ways, and the assertions after it prove that both
  // really changed. Otherwise a reload that did nothing would pass.
  MainForm->Vistrel1->LogicalNot();
  MainForm->Vistrel2->Mirror(Vistrl::mkBoth);
  MainForm->Vistrel2->Add(40);
  ASSERT_NE(testing_support::PixelsOf(*MainForm->Vistrel1->Bitmap()), Original1);
  ASSERT_NE(testing_support::PixelsOf(*MainForm->Vistrel2->Bitmap()), Original2);
  // The second press finds the pictures already restored and must leave them as they are.
  for (int Press = 0; Press < 2; ++Press) {
    QTest::mouseClick(&WidgetOf(*MainForm->Button1), Qt::LeftButton);
    EXPECT_EQ(testing_support::PixelsOf(*MainForm->Vistrel1->Bitmap()), Original1) << Press;
    EXPECT_EQ(testing_support::PixelsOf(*MainForm->Vistrel2->Bitmap()), Original2) << Press;
  }
  QApplication::processEvents();
  ExpectShowsItsPicture(*MainForm->Vistrel1, WidgetOf(*MainForm->Vistrel1));
  // The saved copies are not the components' own pictures: a change after a reload does
  // not reach them.
  MainForm->Vistrel1->LogicalNot();
  // Had the first reload handed over the saved picture itself, the inversion just made would have
  // changed it too, and this press would bring back the inverted image.
  QTest::mouseClick(&WidgetOf(*MainForm->Button1), Qt::LeftButton);
  EXPECT_EQ(testing_support::PixelsOf(*MainForm->Vistrel1->Bitmap()), Original1);
  EXPECT_TRUE(Reports.empty());
}

// How the About box is opened, and how it is closed.
struct TAboutCase {
  const char* What;
  bool FromMenu;
  bool WithEscape;
};

// Named by its What: printed as raw bytes, the padding between its fields is unset memory.
void PrintTo(const TAboutCase& C, std::ostream* Os) {
  *Os << C.What;
}

class AboutBox : public Demo, public ::testing::WithParamInterface<TAboutCase> {};

// Opening the box does not return until it is closed, so the checks and the closing action are
// queued first and run inside the box's own event loop. What they find is carried out in WasShown.
TEST_P(AboutBox, OpensModallyOverTheDisabledMainWindowAndCloses) {
  const TAboutCase& Case = GetParam();
  // The second round shows that a closed box can be opened again with the same text and state.
  for (int Time = 0; Time < 2; ++Time) {
    bool WasShown = false;
    // Capturing by reference works because the locals outlive the box: the call that opens it,
    // further down, returns only after this function has closed it.
    QTimer::singleShot(0, [&] {
      // Four things must hold at once: the window is visible, the form calls itself modal, the
      // main form is disabled, and Qt names this window as the active modal one.
      WasShown = AboutForm->Window()->isVisible() && AboutForm->Modal() && !MainForm->Enabled() &&
                 QApplication::activeModalWidget() == AboutForm->Window();
      EXPECT_EQ(AboutForm->Memo1->Lines()->Count(), 114) << "the same text each time";
      if (Case.WithEscape)
        QTest::keyClick(AboutForm->Window(), Qt::Key_Escape);
      else
        QTest::mouseClick(&WidgetOf(*AboutForm->OKButton), Qt::LeftButton);
    });
    if (Case.FromMenu)
      MainForm->About1->Action()->trigger();
    else
      QTest::mouseClick(&WidgetOf(*MainForm->Button19), Qt::LeftButton);
    // Also fails when the box never opened or the timer function never ran, since WasShown then
    // keeps its false.
    EXPECT_TRUE(WasShown) << Case.What << ", time " << Time;
    EXPECT_FALSE(AboutForm->Window()->isVisible());
    EXPECT_FALSE(AboutForm->Modal());
    EXPECT_TRUE(MainForm->Enabled()) << "usable again";
    EXPECT_EQ(AboutForm->ModalResult(), platform::mrOk);
  }
  EXPECT_TRUE(Reports.empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, AboutBox,
                         ::testing::Values(TAboutCase{"button, OK", false, false},
                                           TAboutCase{"button, Escape", false, true},
                                           TAboutCase{"menu, OK", true, false},
                                           TAboutCase{"menu, Escape", true, true}),
                         [](const auto& Info) {
                           // Test names may hold only letters, digits and underscores, so What
                           // with its comma and space can't serve. The flags are used instead:
                           // true, true gives "MenuEscape".
                           return std::string(Info.param.FromMenu ? "Menu" : "Button") +
                                  (Info.param.WithEscape ? "Escape" : "OK");
                         });

// Closing the window itself differs from Escape: no button is pressed, so the result is mrCancel
// and not the mrOk of the OK button.
TEST_F(Demo, AboutBoxClosedByItsCloseBoxReturnsCancel) {
  QTimer::singleShot(0, [] { AboutForm->Window()->close(); });
  // Called directly, because the result is wanted here and a click on the main window's button
  // would not hand it back.
  EXPECT_EQ(AboutForm->ShowModal(), platform::mrCancel);
  EXPECT_FALSE(AboutForm->Window()->isVisible());
  EXPECT_TRUE(MainForm->Enabled());
}

// Where an operation of a command fails, if it does.
struct TBracketCase {
  const char* What;
  int FailOn;  // 0: never, 1: on Vistrel1, 2: on Vistrel2
};

// Named by its What: printed as raw bytes, the padding between its fields is unset memory.
void PrintTo(const TBracketCase& C, std::ostream* Os) {
  *Os << C.What;
}

class WaitBracket : public Demo, public ::testing::WithParamInterface<TBracketCase> {};

// The work runs through Dispatch, which turns an exception into a report and returns false. The
// function given to RunWithWaitDialog looks at the dialog while it is up, OnReport looks again
// when the error arrives, and the lines after Dispatch look at the state left behind.
TEST_P(WaitBracket, ShowsThePaintedDialogDuringTheWorkAndHidesItBeforeAnyError) {
  const TBracketCase& Case = GetParam();
  // The dialog paints before the work starts, with no message handled in between.
  int LabelPaints = 0;
  // Counts the paint events reaching the label. The count lives in the test, so the work function
  // can read it while the dialog is still up.
  struct TPaintCounter : QObject {
    int& Count;
    explicit TPaintCounter(int& C) : Count(C) {}
    bool eventFilter(QObject*, QEvent* E) override {
      if (E->type() == QEvent::Paint) ++Count;
      // False lets the event go on to the label, which therefore still paints itself.
      return false;
    }
  } Counter(LabelPaints);
  WidgetOf(*WaitForm->Label1).installEventFilter(&Counter);

  std::vector<std::string> Worked;
  // Starts as true so that a failing case in which no report arrives does not pass the check at
  // the end.
  bool VisibleAtReport = true;
  OnReport = [&] { VisibleAtReport = WaitForm->Window()->isVisible() || WaitForm->Visible(); };
  const bool Completed = Application->Dispatch([&] {
    MainForm->RunWithWaitDialog([&](Vistrl::TVistrel& V) {
      Worked.push_back(V.Name());
      EXPECT_TRUE(WaitForm->Visible());
      EXPECT_TRUE(WaitForm->Window()->isVisible());
      EXPECT_GT(LabelPaints, 0) << "painted before the work";
      EXPECT_TRUE(MainForm->Enabled()) << "not modal";
      // The name was added just before, so the size is 1 on the first call and 2 on the second.
      // FailOn 0 matches neither, and a failing call still appears in Worked.
      if (static_cast<int>(Worked.size()) == Case.FailOn)
        throw platform::EConvertError("'1..' is not a valid floating point value");
    });
  });
  WidgetOf(*WaitForm->Label1).removeEventFilter(&Counter);
  EXPECT_EQ(Completed, Case.FailOn == 0);
  // A failure on the first component must keep the second from being worked on; a failure on the
  // second leaves both names in the list.
  const std::vector<std::string> Expected = Case.FailOn == 1
                                                ? std::vector<std::string>{"Vistrel1"}
                                                : std::vector<std::string>{"Vistrel1", "Vistrel2"};
  EXPECT_EQ(Worked, Expected);
  EXPECT_FALSE(WaitForm->Visible());
  EXPECT_FALSE(WaitForm->Window()->isVisible());
  if (Case.FailOn == 0) {
    EXPECT_TRUE(Reports.empty());
  } else {
    // Exactly one report is expected, under the application's title and with the exception's own
    // text.
    EXPECT_EQ(Reports, (std::vector<testing_support::TReport>{
                           {Title, "'1..' is not a valid floating point value"}}));
    EXPECT_FALSE(VisibleAtReport) << "the dialog is gone when the error box comes up";
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, WaitBracket,
                         ::testing::Values(TBracketCase{"Succeeds", 0},
                                           TBracketCase{"FailsOnTheLeft", 1},
                                           TBracketCase{"FailsOnTheRight", 2}),
                         [](const auto& Info) { return std::string(Info.param.What); });

// Over the window as it really is: first where the window system put it (which is not the
// designed 200, 108), then where the user moved it.
TEST_F(Demo, WaitDialogComesUpOverTheMiddleOfTheMainWindow) {
  for (const bool Moved : {false, true}) {
    SCOPED_TRACE(Moved ? "moved" : "where the window system put it");
    if (Moved) MainForm->Window()->move(150, 90);
    QApplication::processEvents();
    // The frame geometry includes the title bar and borders, and the form's bounds are expected to
    // follow it even after a move made through Qt.
    const QRect Real = MainForm->Window()->frameGeometry();
    EXPECT_EQ(MainForm->BoundsRect(), platform::Rect(Real.x(), Real.y(), Real.x() + Real.width(),
                                                     Real.y() + Real.height()));
    MainForm->RunWithWaitDialog([&](Vistrl::TVistrel&) {
      const platform::TRect W = WaitForm->BoundsRect();
      // Halves the width left over, rounding toward zero: a main window 508 wide at x 150 and a
      // dialog 176 wide give 150 + 332 / 2 = 316.
      EXPECT_EQ(W.Left, Real.x() + (Real.width() - W.Width()) / 2);
      EXPECT_EQ(W.Top, Real.y() + (Real.height() - W.Height()) / 2);
      EXPECT_EQ(WaitForm->Window()->pos(), QPoint(W.Left, W.Top));
    });
  }
}

TEST_F(Demo, ResizingKeepsTheStripAndTheColumnAndGivesThePagesTheRest) {
  // Resizing the window sets client area and menu bar together, so this height is added below to
  // reach a wanted client height.
  const int MenuHeight = MainForm->Window()->height() - MainForm->ClientHeight();
  ASSERT_GT(MenuHeight, 0);
  // A larger window, the designed size, a smaller one, and a height of 201, at which the strip
  // takes everything and nothing is left for the column and the pages.
  const QSize Sizes[] = {{700, 500}, {508, 352}, {300, 260}, {640, 201}};
  for (const QSize& Client : Sizes) {
    SCOPED_TRACE(Client.width());
    MainForm->Window()->resize(Client.width(), Client.height() + MenuHeight);
    QApplication::processEvents();
    EXPECT_EQ(MainForm->ClientWidth(), Client.width());
    EXPECT_EQ(MainForm->ClientHeight(), Client.height());
    const int W = Client.width(), H = Client.height();
    EXPECT_EQ(MainForm->Panel1->BoundsRect(), platform::Rect(0, 0, W, 201));
    EXPECT_EQ(MainForm->Panel2->BoundsRect(), platform::Rect(0, 201, 97, std::max(H, 201)));
    // At 700 x 500 the pages run from 97, 201 to 700, 500, which is 603 x 299. At height 201 top
    // and bottom meet, and max keeps the bottom edge from rising above the top.
    EXPECT_EQ(MainForm->PageControl1->BoundsRect(),
              platform::Rect(97, 201, std::max(W, 97), std::max(H, 201)));
    EXPECT_EQ(WidgetOf(*MainForm->PageControl1).geometry(),
              QRect(97, 201, std::max(W - 97, 0), std::max(H - 201, 0)));
    // The pictures keep their places in the strip.
    EXPECT_EQ(MainForm->Vistrel2->BoundsRect(), platform::Rect(258, 10, 498, 190));
  }
}

TEST_F(Demo, ExitFromTheButtonClosesTheMainWindowAndEndsTheLoop) {
  QTest::mouseClick(&WidgetOf(*MainForm->Button18), Qt::LeftButton);
  EXPECT_FALSE(MainForm->Window()->isVisible());
  // The test has no loop to leave, so the flag that ends one is what shows the exit.
  EXPECT_TRUE(Application->Terminated());
}

TEST_F(Demo, ExitFromTheMenuAndItsShortcut) {
  // The menu item and Button18 are bound to the same method, Exit1Click, so both ways must end in
  // the same state.
  MainForm->Exit1->Action()->trigger();
  EXPECT_TRUE(Application->Terminated());
  EXPECT_FALSE(MainForm->Visible());
}

}  // namespace
