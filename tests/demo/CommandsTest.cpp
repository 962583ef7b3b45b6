// The commands of the five pages, driven through the real widgets: what each passes to the
// component, the key filters of the two entry fields, and the errors they report.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QWidget>
#include <functional>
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

using MainUnit::MainForm;
using platform::Application;
using platform::TBitmap;
using testing_support::PixelsOf;
using Vistrl::TPixelRec;
using Vistrl::TVistrel;
using WaitUnit::WaitForm;

// Counts the times a window is shown.
class TShowCounter : public QObject {
 public:
  // It is not reset between clicks, so a test reads it before a click and then expects a
  // difference of one or of none.
  int Shown = 0;
  bool eventFilter(QObject*, QEvent* E) override {
    if (E->type() == QEvent::Show) ++Shown;
    // False lets the event travel on to the window. Returning true would keep the show event from
    // it.
    return false;
  }
};

// Builds the three forms afresh for each test and gives the tests a fixed pattern: Remember copies
// both pictures, Click presses a real button, and ExpectBoth or ExpectUnchanged compares the
// result with those copies. The copies are compared as they were at the last Remember, so it has
// to come right before the click under test.
class Commands : public testing_support::QtTest {
 protected:
  void SetUp() override {
    QtTest::SetUp();
    Application->SetTitle("TVistrel Component Demonstration");
    Application->CreateForm(MainForm, DemoData::MainUnitLayout());
    Application->CreateForm(WaitForm, DemoData::WaitUnitLayout());
    Application->CreateForm(AbtUnit::AboutForm, DemoData::AbtUnitLayout());
    MainForm->Show();
    QApplication::processEvents();
    // The counter can be attached only once WaitForm exists. Shows during the creation of the form
    // are therefore not counted.
    WaitForm->Window()->installEventFilter(&WaitShows);
    // The point, whatever the machine's settings; a test that wants a comma sets it.
    SavedSettings = platform::FormatSettings;
    // The settings are global to the program, which is why they are saved just before this line
    // and put back in TearDown. Otherwise the comma of one test would change how the next one
    // converts its texts.
    platform::FormatSettings.DecimalSeparator = '.';
  }
  void TearDown() override {
    platform::FormatSettings = SavedSettings;
    WaitForm->Window()->removeEventFilter(&WaitShows);
    QtTest::TearDown();
  }

  // Needs a control whose peer and widget exist already, which holds for the forms built in SetUp.
  static QWidget& WidgetOf(const platform::TControl& C) {
    return *platform::TQtPeer::Of(C)->Widget();
  }
  static QLineEdit& LineEdit(const platform::TEdit* E) {
    auto* Line = qobject_cast<QLineEdit*>(&WidgetOf(*E));
    // The peer's widget may be the line edit itself or a widget around it. The cast covers the
    // first case and the search among the children the second.
    if (Line == nullptr) Line = WidgetOf(*E).findChild<QLineEdit*>();
    return *Line;
  }

  // Clicks a button the way a user does: its page in front, then the mouse.
  static void Click(platform::TButton* Button) {
    // Goes up through all parents, so a button that sits deeper inside a page still finds it. A
    // button outside the page control, such as Button1, meets no tab sheet and leaves the active
    // page as it was.
    for (platform::TWinControl* P = Button->Parent(); P != nullptr; P = P->Parent())
      if (auto* Page = dynamic_cast<platform::TTabSheet*>(P))
        MainForm->PageControl1->SetActivePage(Page);
    // Lets the page switch take effect first, so that the mouse click lands on a button that is
    // visible and in its place.
    QApplication::processEvents();
    QTest::mouseClick(&WidgetOf(*Button), Qt::LeftButton);
    QApplication::processEvents();
  }

  // Types into a field with its caret at the end, as a user would after clicking into it.
  static void Type(platform::TEdit* Edit, const std::string& Keys) {
    QLineEdit& Line = LineEdit(Edit);
    // Focus set from code selects nothing, unlike focus gained by Tab, so the keys add to the text
    // instead of replacing it.
    Line.setFocus();
    // One key at a time, because the filter judges each key by the text that the keys before it
    // have left.
    for (char K : Keys)
      QTest::keyClick(&Line, K);
  }
  // Sets the text without any key event, so the key filter is not asked. Tests use it for texts
  // that cannot be typed, such as "1e39".
  static void SetText(platform::TEdit* Edit, const std::string& Text) { Edit->SetText(Text); }

  // The picture a component would hold after Operation, starting from Picture.
  static std::vector<TPixelRec> After(const TBitmap& Picture,
                                      const std::function<void(TVistrel&)>& Operation) {
    // Runs the operation on a separate component without an owner and uses its result as the
    // expected picture. ExpectBoth therefore proves which operation and amount a button passes on,
    // not that the arithmetic of the component is right.
    TVistrel V(nullptr);
    // The cast is there because SetBitmap takes a pointer to a non-const bitmap. Picture has to
    // stay as it is, since tests compare Left and Right again after this call.
    V.SetBitmap(const_cast<TBitmap*>(&Picture));
    Operation(V);
    return PixelsOf(*V.Bitmap());
  }

  // Both pictures as they stand now.
  void Remember() {
    Left.Assign(MainForm->Vistrel1->Bitmap());
    Right.Assign(MainForm->Vistrel2->Bitmap());
  }

  void ExpectBoth(const std::function<void(TVistrel&)>& Operation) {
    EXPECT_EQ(PixelsOf(*MainForm->Vistrel1->Bitmap()), After(Left, Operation));
    EXPECT_EQ(PixelsOf(*MainForm->Vistrel2->Bitmap()), After(Right, Operation));
  }

  // Compares with the copies of the last Remember, not with the start pictures.
  void ExpectUnchanged() {
    EXPECT_EQ(PixelsOf(*MainForm->Vistrel1->Bitmap()), PixelsOf(Left));
    EXPECT_EQ(PixelsOf(*MainForm->Vistrel2->Bitmap()), PixelsOf(Right));
  }

  // Gives both components a picture that holds every channel value.
  static void LoadRamp() {
    // One row of 256 pixels in which pixel X starts with blue X, while the second channel runs the
    // other way as 255 - X. The index into the result of Blues is thus the starting value of that
    // pixel.
    TBitmap Ramp;
    Ramp.SetSize(256, 1);
    for (int X = 0; X < 256; ++X)
      testing_support::PutPixel(
          Ramp, X, 0,
          TPixelRec{static_cast<std::uint8_t>(X), static_cast<std::uint8_t>(255 - X),
                    static_cast<std::uint8_t>(X)});
    MainForm->Vistrel1->SetBitmap(&Ramp);
    MainForm->Vistrel2->SetBitmap(&Ramp);
  }

  static std::vector<int> Blues(const TVistrel& V) {
    std::vector<int> Result;
    for (const TPixelRec& P : PixelsOf(*V.Bitmap()))
      Result.push_back(P.Blue);
    return Result;
  }

  // The pictures of Vistrel1 and Vistrel2 as of the last Remember.
  TBitmap Left, Right;
  TShowCounter WaitShows;
  platform::TFormatSettings SavedSettings;
};

struct TButtonCase {
  const char* Caption;
  // A pointer to member, so a row names the button and the loop looks it up in the MainForm of the
  // running test.
  platform::TButton* MainUnit::TMainForm::*Button;
  std::function<void(TVistrel&)> Operation;
};

TEST_F(Commands, EveryButtonAppliesItsOperationToBothPictures) {
  using M = MainUnit::TMainForm;
  // The amount and the mask stay the same for all rows. Add, Subtract and Multiply read the 3, and
  // AND, OR and XOR read the 200.
  SetText(MainForm->Edit1, "3");
  SetText(MainForm->Edit2, "200");
  // Each row pairs a button with the component call it should amount to. The two contrast factors
  // are spelled out to the last digit of the floats nearest to 10/9 and 0.9, so a factor rounded
  // differently would show up as a different float.
  const TButtonCase Cases[] = {
      {"Negative", &M::Button2, [](TVistrel& V) { V.LogicalNot(); }},
      {"Square", &M::Button7, [](TVistrel& V) { V.Square(); }},
      {"Brighten", &M::Button3, [](TVistrel& V) { V.Add(5); }},
      {"Darken", &M::Button4, [](TVistrel& V) { V.Add(-5); }},
      {"Contrast +", &M::Button5, [](TVistrel& V) { V.Multiply(1.111111164093017578125f); }},
      {"Contrast -", &M::Button6, [](TVistrel& V) { V.Multiply(0.89999997615814208984375f); }},
      {"Add", &M::Button15, [](TVistrel& V) { V.Add(3); }},
      {"Subtract", &M::Button16, [](TVistrel& V) { V.Subtract(3, false); }},
      {"Multiply", &M::Button17, [](TVistrel& V) { V.Multiply(3.0f); }},
      {"AND", &M::Button20, [](TVistrel& V) { V.LogicalAnd(200); }},
      {"OR", &M::Button21, [](TVistrel& V) { V.LogicalOr(200); }},
      {"XOR", &M::Button22, [](TVistrel& V) { V.LogicalXor(200); }},
      {"NOT", &M::Button23, [](TVistrel& V) { V.LogicalNot(); }},
      {"Left Shift", &M::Button24, [](TVistrel& V) { V.ShiftLeft(1); }},
      {"Right Shift", &M::Button25, [](TVistrel& V) { V.ShiftRight(1); }},
      {"Erode", &M::Button11, [](TVistrel& V) { V.Erode(1); }},
      {"Dilate", &M::Button12, [](TVistrel& V) { V.Dilate(1); }},
      {"Open", &M::Button13, [](TVistrel& V) { V.Opening(1); }},
      {"Close", &M::Button14, [](TVistrel& V) { V.Closing(1); }},
      {"Flip Horizontal", &M::Button8, [](TVistrel& V) { V.Mirror(Vistrl::mkHorizontal); }},
      {"Flip Vertical", &M::Button9, [](TVistrel& V) { V.Mirror(Vistrl::mkVertical); }},
      {"Flip Bothways", &M::Button10, [](TVistrel& V) { V.Mirror(Vistrl::mkBoth); }},
  };
  for (const TButtonCase& C : Cases) {
    SCOPED_TRACE(C.Caption);
    platform::TButton* Button = MainForm->*C.Button;
    // Stops the test if the member is bound to another button, since the later checks would then
    // judge the wrong operation.
    ASSERT_EQ(Button->Caption(), C.Caption);
    Click(MainForm->Button1);  // each from the start pictures, which every operation changes
    Remember();
    // Read after the reload click, so that only the button under test can account for the one
    // additional show.
    const int ShownBefore = WaitShows.Shown;
    Click(Button);
    ExpectBoth(C.Operation);
    // Without this check, a button that did nothing would pass whenever the expected operation
    // also left the picture alone.
    EXPECT_NE(PixelsOf(*MainForm->Vistrel1->Bitmap()), PixelsOf(Left)) << "nothing changed";
    EXPECT_EQ(WaitShows.Shown, ShownBefore + 1) << "the wait dialog was not shown";
    EXPECT_FALSE(WaitForm->Window()->isVisible());
  }
  EXPECT_TRUE(Reports.empty());
}

// Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -1.5 gives -2. Larger values keep
// their low 16 bits read as a signed number: 70000 - 65536 = 4464, and 40000 - 65536 = -25536.
TEST_F(Commands, AmountsRoundToEvenAndPassTheirLow16Bits) {
  struct {
    const char* Text;
    std::int16_t Amount;
  } Cases[] = {{"2.5", 2},        {"3.5", 4},   {"70000", 4464},
               {"40000", -25536}, {"-1.5", -2}, {"1e2", 100}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    SetText(MainForm->Edit1, C.Text);
    // Each amount works on the picture the one before has left, so the copies are renewed in every
    // round.
    Remember();
    Click(MainForm->Button15);
    ExpectBoth([&](TVistrel& V) { V.Add(C.Amount); });
  }
  // 4464 whitens and -25536 blackens whatever the pictures hold.
  SetText(MainForm->Edit1, "70000");
  Click(MainForm->Button15);
  // The two loops compare with fixed colours instead of a second component, so a mistake shared by
  // the button and the component would be noticed. The second amount has to take an all-white
  // picture to black.
  for (const TPixelRec& P : PixelsOf(*MainForm->Vistrel2->Bitmap()))
    ASSERT_EQ(P, (TPixelRec{255, 255, 255}));
  SetText(MainForm->Edit1, "40000");
  Click(MainForm->Button15);
  for (const TPixelRec& P : PixelsOf(*MainForm->Vistrel1->Bitmap()))
    ASSERT_EQ(P, (TPixelRec{0, 0, 0}));
  EXPECT_TRUE(Reports.empty());
}

TEST_F(Commands, SubtractLowersByTheAmountAndAndTakesTheMasksLowByte) {
  SetText(MainForm->Edit1, "1");
  Remember();
  Click(MainForm->Button16);
  ExpectBoth([](TVistrel& V) { V.Subtract(1, false); });
  // The mask 300 is 256 + 44, so its low byte is 44.
  SetText(MainForm->Edit2, "300");
  Remember();
  Click(MainForm->Button20);
  ExpectBoth([](TVistrel& V) { V.LogicalAnd(44); });
  // Multiply takes the fraction as it stands, whereas Add rounds the same text to 2.
  SetText(MainForm->Edit1, "2.5");
  Remember();
  Click(MainForm->Button17);
  ExpectBoth([](TVistrel& V) { V.Multiply(2.5f); });
}

// The float rows fail at different stages. "3e9" is a number, but 3000000000 is above the 32-bit
// integer limit of 2147483647, so it fails when Add makes it an integer. "1e39" is above the
// largest float, about 3.4e38, so Multiply reports an overflow.
TEST_F(Commands, FieldsThatDoNotConvertAreReportedBeforeEitherPictureChanges) {
  struct {
    platform::TEdit* MainUnit::TMainForm::*Field;
    const char* Text;
    platform::TButton* MainUnit::TMainForm::*Button;
    const char* Message;
  } Cases[] = {
      {&MainUnit::TMainForm::Edit1, "", &MainUnit::TMainForm::Button15,
       "'' is not a valid floating point value"},
      {&MainUnit::TMainForm::Edit1, "", &MainUnit::TMainForm::Button16,
       "'' is not a valid floating point value"},
      {&MainUnit::TMainForm::Edit1, "", &MainUnit::TMainForm::Button17,
       "'' is not a valid floating point value"},
      {&MainUnit::TMainForm::Edit1, "1..", &MainUnit::TMainForm::Button15,
       "'1..' is not a valid floating point value"},
      {&MainUnit::TMainForm::Edit1, "3e9", &MainUnit::TMainForm::Button15,
       "Invalid floating point operation"},
      {&MainUnit::TMainForm::Edit1, "1e39", &MainUnit::TMainForm::Button17,
       "Floating point overflow"},
      {&MainUnit::TMainForm::Edit2, "1.", &MainUnit::TMainForm::Button20,
       "'1.' is not a valid integer value"},
      {&MainUnit::TMainForm::Edit2, "abc", &MainUnit::TMainForm::Button22,
       "'abc' is not a valid integer value"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Message);
    // Fields keep their text between rows. Edit1 still holds "1e39" when the Edit2 rows run, so a
    // single report there also shows that AND and XOR do not convert the amount field.
    SetText(MainForm->*C.Field, C.Text);
    Remember();
    Reports.clear();
    // Starts as true, so the check below fails as well if no report ever came.
    bool WaitVisibleAtReport = true;
    // Set anew in each round, because it refers to the flag of that round.
    OnReport = [&] { WaitVisibleAtReport = WaitForm->Window()->isVisible(); };
    Click(MainForm->*C.Button);
    ASSERT_EQ(Reports.size(), 1u);
    EXPECT_EQ(Reports[0],
              (testing_support::TReport{"TVistrel Component Demonstration", C.Message}));
    EXPECT_FALSE(WaitVisibleAtReport) << "the error box came up over the wait dialog";
    ExpectUnchanged();
  }
}

// Adding 5 stops at 255, so darkening afterwards brings 251 to 255 all down to 250, while 250 goes
// to 255 and back unharmed.
TEST_F(Commands, BrightenThenDarkenAndTheContrastSteps) {
  LoadRamp();
  Click(MainForm->Button3);
  Click(MainForm->Button4);
  std::vector<int> Want(256);
  for (int C = 0; C < 256; ++C)
    Want[static_cast<std::size_t>(C)] = C <= 250 ? C : 250;
  EXPECT_EQ(Blues(*MainForm->Vistrel1), Want);

  // Reloaded before each pair, because the previous clicks have already flattened the ramp.
  // Contrast up takes 229 to 254 and back to 229 (254 * 0.9 = 228.6), but 230 is cut off at 255,
  // and 255 * 0.9 falls just short of 229.5 and gives 229.
  LoadRamp();
  Click(MainForm->Button5);
  Click(MainForm->Button6);
  for (int C = 0; C < 256; ++C)
    Want[static_cast<std::size_t>(C)] = C <= 229 ? C : 229;
  EXPECT_EQ(Blues(*MainForm->Vistrel2), Want);

  // In this order nothing is cut off, but values ending in 5 lose one: 5 * 0.9 lies just below 4.5
  // as a float and becomes 4, and 4 * 10/9 = 4.44 stays 4.
  LoadRamp();
  Click(MainForm->Button6);
  Click(MainForm->Button5);
  for (int C = 0; C < 256; ++C)
    Want[static_cast<std::size_t>(C)] = C % 10 == 5 ? C - 1 : C;
  EXPECT_EQ(Blues(*MainForm->Vistrel1), Want);
}

TEST_F(Commands, NegativeAndNotAgreeAndTwoPressesRestore) {
  Remember();
  Click(MainForm->Button2);
  const auto Negative = PixelsOf(*MainForm->Vistrel1->Bitmap());
  // Pressing NOT after Negative gives back the start only if both invert in the same way. The next
  // two clicks repeat this in the other order.
  Click(MainForm->Button23);
  ExpectUnchanged();
  Click(MainForm->Button23);
  EXPECT_EQ(PixelsOf(*MainForm->Vistrel1->Bitmap()), Negative);
  Click(MainForm->Button2);
  ExpectUnchanged();
}

TEST_F(Commands, ShiftsIgnoreTheMaskField) {
  SetText(MainForm->Edit2, "7");
  Remember();
  Click(MainForm->Button24);
  ExpectBoth([](TVistrel& V) { V.ShiftLeft(1); });
  // An empty mask would be reported if it were converted, as the table of failing fields shows. No
  // report here means that the shifts do not read the field at all.
  SetText(MainForm->Edit2, "");
  Remember();
  Click(MainForm->Button25);
  ExpectBoth([](TVistrel& V) { V.ShiftRight(1); });
  EXPECT_TRUE(Reports.empty());
}

// The first alpha is the position divided by 100, so 30 gives 0.3. The second is 1, except for
// item 2, where it equals the first.
TEST_F(Commands, BlendPassesTheTrackBarsOpacityAndChangesOnlyTheLeftPicture) {
  struct {
    int Item, Position;
    float Alpha1, Alpha2;
  } Cases[] = {{0, 50, 0.5f, 1.0f},  {2, 50, 0.5f, 0.5f}, {3, 30, 0.3f, 1.0f},
               {5, 100, 1.0f, 1.0f}, {1, 0, 0.0f, 1.0f},  {4, 7, 0.07f, 1.0f}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Item);
    MainForm->RadioGroup1->SetItemIndex(C.Item);
    MainForm->TrackBar1->SetPosition(C.Position);
    Remember();
    const int ShownBefore = WaitShows.Shown;
    Click(MainForm->Button26);
    // Right stands in for Vistrel2 as the source. Casting the item index works only while the
    // radio items keep the order of TAlphaOperation.
    EXPECT_EQ(PixelsOf(*MainForm->Vistrel1->Bitmap()), After(Left, [&](TVistrel& V) {
                V.AlphaBlend(&Right, static_cast<Vistrl::TAlphaOperation>(C.Item), C.Alpha1,
                             C.Alpha2, false);
              }));
    EXPECT_EQ(PixelsOf(*MainForm->Vistrel2->Bitmap()), PixelsOf(Right));
    EXPECT_EQ(WaitShows.Shown, ShownBefore) << "Blend shows no wait dialog";
  }
  EXPECT_TRUE(Reports.empty());
}

TEST_F(Commands, TrackBarShowsItsPositionBesideIt) {
  auto* Slider = qobject_cast<QSlider*>(&WidgetOf(*MainForm->TrackBar1));
  if (Slider == nullptr) Slider = WidgetOf(*MainForm->TrackBar1).findChild<QSlider*>();
  ASSERT_NE(Slider, nullptr);
  Click(MainForm->Button26);  // brings the page to the front
  Slider->setFocus();
  // The key goes to the Qt slider and not to SetPosition, so the check covers the way from the
  // widget through the component to the label.
  QTest::keyClick(Slider, Qt::Key_End);
  EXPECT_EQ(MainForm->TrackBar1->Position(), 100);
  EXPECT_EQ(MainForm->Label1->Caption(), "100");
  // A screen reader reads the number too.
  EXPECT_EQ(
      QAccessible::queryAccessibleInterface(&WidgetOf(*MainForm->Label1))->text(QAccessible::Name),
      "100");
  QTest::keyClick(Slider, Qt::Key_Home);
  EXPECT_EQ(MainForm->Label1->Caption(), "0");
  QTest::keyClick(Slider, Qt::Key_Right);
  EXPECT_EQ(MainForm->Label1->Caption(), "1");
}

// ---- The key filters.

TEST_F(Commands, AmountFieldTakesDigitsAndOnePointThenHoldsEverythingBack) {
  QLineEdit& Line = LineEdit(MainForm->Edit1);
  // None of these goes in. The comma is refused because the separator is the point here, and E is
  // refused although "1e2" converts when set from code.
  Type(MainForm->Edit1, "a-+, E");
  EXPECT_EQ(MainForm->Edit1->Text(), "1");
  Type(MainForm->Edit1, "5");
  EXPECT_EQ(MainForm->Edit1->Text(), "15");
  Type(MainForm->Edit1, ".");
  EXPECT_EQ(MainForm->Edit1->Text(), "15.");
  Type(MainForm->Edit1, ".");  // the key that spoils the text still goes in
  EXPECT_EQ(MainForm->Edit1->Text(), "15..");
  Type(MainForm->Edit1, "7.");
  EXPECT_EQ(MainForm->Edit1->Text(), "15..");
  // Backspace types a character too, and the text before it, "15..", does not convert, so it is
  // held back like the rest.
  QTest::keyClick(&Line, Qt::Key_Backspace);
  QTest::keyClick(&Line, Qt::Key_Home, Qt::ShiftModifier);  // selects; types no character
  QTest::keyClick(&Line, Qt::Key_X, Qt::ControlModifier);
  QTest::keyClick(&Line, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(MainForm->Edit1->Text(), "15..") << "every typed key is held back now";
  // Delete types no character: it mends the text, and typing works again.
  QTest::keyClick(&Line, Qt::Key_End);
  // End has dropped the selection made by Shift+Home, so Delete from here removes just the last
  // point.
  QTest::keyClick(&Line, Qt::Key_Left);
  QTest::keyClick(&Line, Qt::Key_Delete);
  EXPECT_EQ(MainForm->Edit1->Text(), "15.");
  Type(MainForm->Edit1, "25");
  EXPECT_EQ(MainForm->Edit1->Text(), "15.25");
}

// An empty text counts as good for the filter, although Add reports it as invalid. The lone point
// passes as well, or the 5 after it would be held back.
TEST_F(Commands, AnEmptiedFieldTakesEveryAcceptedKey) {
  QLineEdit& Line = LineEdit(MainForm->Edit1);
  Line.setFocus();
  QTest::keyClick(&Line, Qt::Key_Backspace);
  EXPECT_EQ(MainForm->Edit1->Text(), "");
  Type(MainForm->Edit1, ".");
  Type(MainForm->Edit1, "5");
  EXPECT_EQ(MainForm->Edit1->Text(), ".5");
}

TEST_F(Commands, MaskFieldLetsThePointInAndThenNothing) {
  // The mask field is on the second page, which has to be in front before the field can take the
  // focus.
  MainForm->PageControl1->SetActivePage(MainForm->TabSheet2);
  QApplication::processEvents();
  Type(MainForm->Edit2, "2");
  EXPECT_EQ(MainForm->Edit2->Text(), "12");
  Type(MainForm->Edit2, ".");
  EXPECT_EQ(MainForm->Edit2->Text(), "12.");
  // "12." is no integer, so the mask field is stuck after the point, where the amount field would
  // go on to take digits.
  Type(MainForm->Edit2, "3");
  EXPECT_EQ(MainForm->Edit2->Text(), "12.");
  QTest::keyClick(&LineEdit(MainForm->Edit2), Qt::Key_Backspace);
  EXPECT_EQ(MainForm->Edit2->Text(), "12.");
  Remember();
  Click(MainForm->Button20);
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].Text, "'12.' is not a valid integer value");
  ExpectUnchanged();
}

TEST_F(Commands, EachFilterLooksAtItsOwnFieldOnly) {
  // A spoiled amount must not block the mask field.
  SetText(MainForm->Edit1, "1.5.");
  MainForm->PageControl1->SetActivePage(MainForm->TabSheet2);
  QApplication::processEvents();
  Type(MainForm->Edit2, "34");
  EXPECT_EQ(MainForm->Edit2->Text(), "134");
}

// The filter itself, for every code a key can carry, on texts that convert and texts that do
// not: the accepted set and the test of the text before the key.
// With a comma as the separator the comma is accepted as well, and a fraction written with
// it converts in the amount field only.
TEST_F(Commands, FilterLetsThroughExactlyTheAcceptedCodes) {
  for (const char Separator : {'.', ','}) {
    platform::FormatSettings.DecimalSeparator = Separator;
    // The length is given because the string begins with a zero character, which would otherwise
    // end it. The point follows \x18 directly, since a digit there would be read as part of the
    // hexadecimal escape.
    const std::string Accepted = std::string("\0\3\b\x16\x18.0123456789", 16) + Separator;
    const std::string Fraction = std::string("1") + Separator + "5";
    for (int Code = 0; Code < 256; ++Code) {
      const char Typed = static_cast<char>(Code);
      const bool InSet = Accepted.find(Typed) != std::string::npos;
      for (const std::string T : {"12", "  ", "1.2.", "x", "1,5"}) {
        SetText(MainForm->Edit1, T);
        SetText(MainForm->Edit2, T);
        char Key1 = Typed, Key2 = Typed;
        // The handlers are called directly and get the key by reference. A discarded key comes
        // back as '\0', an accepted one unchanged.
        MainForm->Edit1KeyPress(MainForm->Edit1, Key1);
        MainForm->Edit2KeyPress(MainForm->Edit2, Key2);
        const bool Blank = T == "  ";
        // "1,5" equals Fraction only in the round with the comma, so the same text is expected to
        // convert there and to fail in the round with the point.
        const bool Float = Blank || T == "12" || T == Fraction;
        const bool Integer = Blank || T == "12";
        EXPECT_EQ(Key1, InSet && Float ? Typed : '\0')
            << Code << " '" << T << "' separator " << Separator;
        EXPECT_EQ(Key2, InSet && Integer ? Typed : '\0')
            << Code << " '" << T << "' separator " << Separator;
      }
    }
  }
}

TEST_F(Commands, ACommaSeparatorIsTypedAndConverted) {
  platform::FormatSettings.DecimalSeparator = ',';
  SetText(MainForm->Edit1, "");
  Type(MainForm->Edit1, "2,5");
  EXPECT_EQ(MainForm->Edit1->Text(), "2,5");
  Remember();
  Click(MainForm->Button15);
  ExpectBoth([](TVistrel& V) { V.Add(2); });  // 2.5 rounds to even
  EXPECT_TRUE(Reports.empty());
  // A second separator still spoils the text, and then nothing more is typed.
  Type(MainForm->Edit1, ",7");
  EXPECT_EQ(MainForm->Edit1->Text(), "2,5,");
  // The point is still in the set, as everywhere, but it is no separator here.
  SetText(MainForm->Edit1, "3");
  // The point goes in because "3" converts before it. "3." does not convert with a comma as
  // separator, so the 5 is discarded.
  Type(MainForm->Edit1, ".5");
  EXPECT_EQ(MainForm->Edit1->Text(), "3.");
  Click(MainForm->Button17);
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0].Text, "'3.' is not a valid floating point value");
}

// Modifiers and the editing keys that type a character go through the filter like any
// other: none of them changes the text where the filter discards it.
TEST_F(Commands, ModifiedAndEditingKeysDoNotGetPastTheFilter) {
  // A 9 appears in none of the start texts, so one in the field can only come from a paste.
  QGuiApplication::clipboard()->setText("9");
  struct {
    const char* What;
    const char* Start;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    const char* KeyText;
    const char* Want;
  } Cases[] = {
      {"Alt+a", "1", Qt::Key_A, Qt::AltModifier, "a", "1"},
      {"Alt+-", "1", Qt::Key_Minus, Qt::AltModifier, "-", "1"},
      {"Alt+blank", "1", Qt::Key_Space, Qt::AltModifier, " ", "1"},
      {"Meta+a", "1", Qt::Key_A, Qt::MetaModifier, "a", "1"},
      {"Ctrl+Alt+a", "1", Qt::Key_A, Qt::ControlModifier | Qt::AltModifier, "a", "1"},
      {"AltGr+e", "1", Qt::Key_unknown, Qt::GroupSwitchModifier, "\xE2\x82\xAC", "1"},
      {"Alt+5", "1", Qt::Key_5, Qt::AltModifier, "5", "15"},  // a digit, which the filter takes
      {"Ctrl+Backspace", "12", Qt::Key_Backspace, Qt::ControlModifier, "", "12"},
      {"Ctrl+Backspace on spoiled text", "1..", Qt::Key_Backspace, Qt::ControlModifier, "", "1.."},
      {"Shift+Insert on spoiled text", "1..", Qt::Key_Insert, Qt::ShiftModifier, "", "1.."},
      {"Shift+Insert", "1", Qt::Key_Insert, Qt::ShiftModifier, "", "19"},  // a paste, judged
      {"Shift+Delete on spoiled text", "1..", Qt::Key_Delete, Qt::ShiftModifier, "", "1.."},
      {"Ctrl+K on spoiled text", "1..", Qt::Key_K, Qt::ControlModifier, "\x0b", "1.."},
      {"Ctrl+U on spoiled text", "1..", Qt::Key_U, Qt::ControlModifier, "\x15", "1.."},
  };
  for (platform::TEdit* Edit : {MainForm->Edit1, MainForm->Edit2}) {
    MainForm->PageControl1->SetActivePage(Edit == MainForm->Edit1 ? MainForm->TabSheet1
                                                                  : MainForm->TabSheet2);
    QApplication::processEvents();
    QLineEdit& Line = LineEdit(Edit);
    for (const auto& C : Cases) {
      SCOPED_TRACE(C.What);
      SetText(Edit, C.Start);
      Line.setFocus();
      // Puts the caret behind the text without selecting, so that a key which got through would
      // add to the end.
      Line.end(false);
      if (C.Key == Qt::Key_Delete) Line.home(true);  // something to cut
      // sendKeyEvent takes the text of the key separately, which the rows need, since the text
      // does not follow from the key and its modifiers. It is given as UTF-8, because one row
      // carries a character of three bytes.
      QTest::sendKeyEvent(QTest::Click, &Line, C.Key, QString::fromUtf8(C.KeyText), C.Modifiers);
      EXPECT_EQ(Edit->Text(), C.Want);
    }
  }
  // Undo is the control character 26, which no field accepts.
  SetText(MainForm->Edit1, "1");
  MainForm->PageControl1->SetActivePage(MainForm->TabSheet1);
  QApplication::processEvents();
  // Typed and not set from code, so that there is an edit to undo. If Ctrl+Z got through, the
  // field would go back to "1".
  Type(MainForm->Edit1, "5");
  QTest::keyClick(&LineEdit(MainForm->Edit1), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(MainForm->Edit1->Text(), "15");
  EXPECT_TRUE(Reports.empty());
}

}  // namespace
