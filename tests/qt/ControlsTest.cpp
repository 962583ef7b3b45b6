/*
 * Drives controls the way a layout and a user would, and compares what the control reports with
 * what its Qt widget holds. A form is built from layout text by MakeForm, its controls are found
 * by name with Get, and WidgetOf leads to the widget behind a control, which then gets keys or
 * clicks or is painted into an image by Snapshot. Handlers named in the layout leave their traces
 * in the form's Log and Keys, and a failing key filter leaves one in the fixture's Reports. Tests
 * that look at pixels first show the form and let the pending events run, since painting happens
 * there.
 */
#include <QAccessible>
#include <QClipboard>
#include <QFontInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <string>
#include <vector>

#include "component/Vistrl.h"
#include "platform/Layouts.h"
#include "qt/QtTestSupport.h"
#include "qt/TestForm.h"
#include "support/Pictures.h"

namespace platform {
namespace {

using testing_support::MakeForm;
using testing_support::Snapshot;
using testing_support::TReport;
using testing_support::TTestForm;
using testing_support::WidgetOf;

using Controls = testing_support::QtTest;

// --------------------------------------------------------------------------- key filter

enum TFilter { Pass, Discard, Replace, Raise };

// One row is one run of the KeyFilter test: Start, SelectAll and Cursor prepare the field, Key,
// Modifiers and KeyText make up the event, Filter and Replacement give the filter's answer, and
// Seen, Text and Clipboard are the expected results. The rows are filled in by position, so a new
// field or a changed order means editing all of them.
struct TKeyCase {
  const char* What;
  const char* Start;
  bool SelectAll;
  int Cursor;  // -1: at the end
  Qt::Key Key;
  Qt::KeyboardModifiers Modifiers;
  const char* KeyText;  // what the key types, as the window system reports it
  // An int rather than a char, so that -1 stays apart from real codes and a byte above 127 is
  // expected as a positive number: 0xE9 is 233 here, not the negative value a signed char would
  // give.
  int Seen;             // the code the filter sees, -1: it sees nothing
  TFilter Filter;
  // Read only when Filter is Replace; the other rows put 0 here.
  char Replacement;
  // UTF-8, like KeyText: a typed é adds two bytes, so "1" becomes "1\xC3\xA9", although the filter
  // sees it as the single code 0xE9.
  const char* Text;       // the field's text afterwards
  const char* Clipboard;  // afterwards ("clip" before)
};

// Named, so that the test's listing prints no padding bytes of the case.
void PrintTo(const TKeyCase& Case, std::ostream* Out) {
  *Out << Case.What;
}

// Where Seen is -1 and the text still changes, the filter is set to Discard on purpose: Delete at
// cursor 0 turns "12" into "2", which could not happen if the filter had been asked. The rows for
// Shift+Delete, Shift+Insert and Ctrl+Insert carry no text, yet expect 24, 22 and 3, the same
// codes as Ctrl+X, Ctrl+V and Ctrl+C. Each of these commands also has a Discard row or a twin with
// one, to show that the filter runs before the field acts.
const TKeyCase KeyCases[] = {
    {"DigitGoesIn", "1", false, -1, Qt::Key_5, {}, "5", '5', Pass, 0, "15", "clip"},
    {"LetterDiscarded", "1", false, -1, Qt::Key_A, {}, "a", 'a', Discard, 0, "1", "clip"},
    {"LetterReplaced", "1", false, -1, Qt::Key_A, {}, "a", 'a', Replace, 'b', "1b", "clip"},
    {"SpaceIsACharacter", "1", false, -1, Qt::Key_Space, {}, " ", ' ', Discard, 0, "1", "clip"},
    {"BackspaceGoesIn", "12", false, -1, Qt::Key_Backspace, {}, "\b", 8, Pass, 0, "1", "clip"},
    {"BackspaceDiscarded",
     "12",
     false,
     -1,
     Qt::Key_Backspace,
     {},
     "\b",
     8,
     Discard,
     0,
     "12",
     "clip"},
    {"BackspaceReplaced",
     "12",
     false,
     -1,
     Qt::Key_Backspace,
     {},
     "\b",
     8,
     Replace,
     '7',
     "127",
     "clip"},
    {"CopyGoesIn", "abc", true, -1, Qt::Key_C, Qt::ControlModifier, "\x03", 3, Pass, 0, "abc",
     "abc"},
    {"CopyDiscardedCopiesNothing", "abc", true, -1, Qt::Key_C, Qt::ControlModifier, "\x03", 3,
     Discard, 0, "abc", "clip"},
    {"PasteGoesIn", "1", false, -1, Qt::Key_V, Qt::ControlModifier, "\x16", 22, Pass, 0, "1clip",
     "clip"},
    {"PasteDiscardedPastesNothing", "1", false, -1, Qt::Key_V, Qt::ControlModifier, "\x16", 22,
     Discard, 0, "1", "clip"},
    {"CutGoesIn", "abc", true, -1, Qt::Key_X, Qt::ControlModifier, "\x18", 24, Pass, 0, "", "abc"},
    {"CutDiscardedCutsNothing", "abc", true, -1, Qt::Key_X, Qt::ControlModifier, "\x18", 24,
     Discard, 0, "abc", "clip"},
    {"PasteReplacedByADigit", "1", false, -1, Qt::Key_V, Qt::ControlModifier, "\x16", 22, Replace,
     '9', "19", "clip"},
    {"DeleteIsNotSeen", "12", false, 0, Qt::Key_Delete, {}, "\x7f", -1, Discard, 0, "2", "clip"},
    {"ArrowIsNotSeen", "12", false, -1, Qt::Key_Left, {}, "", -1, Discard, 0, "12", "clip"},
    {"CtrlDeleteIsNotSeen", "12 34", false, 0, Qt::Key_Delete, Qt::ControlModifier, "", -1, Discard,
     0, "34", "clip"},
    {"CtrlLetterSeenAsItsControlCharacter", "12", false, -1, Qt::Key_A, Qt::ControlModifier, "\x01",
     1, Discard, 0, "12", "clip"},
    {"CtrlHIsBackspace", "12", false, -1, Qt::Key_H, Qt::ControlModifier, "\b", 8, Pass, 0, "1",
     "clip"},
    {"CtrlBackspaceSeenAs127", "12", false, -1, Qt::Key_Backspace, Qt::ControlModifier, "", 127,
     Discard, 0, "12", "clip"},
    {"CtrlBackspaceLetThroughDeletesTheWord", "1 23", false, -1, Qt::Key_Backspace,
     Qt::ControlModifier, "", 127, Pass, 0, "1 ", "clip"},
    {"AltLetterSeen", "1", false, -1, Qt::Key_A, Qt::AltModifier, "a", 'a', Discard, 0, "1",
     "clip"},
    {"AltSignLetThroughGoesIn", "1", false, -1, Qt::Key_Minus, Qt::AltModifier, "-", '-', Pass, 0,
     "1-", "clip"},
    {"MetaLetterSeen", "1", false, -1, Qt::Key_A, Qt::MetaModifier, "a", 'a', Discard, 0, "1",
     "clip"},
    {"CtrlAltCharacterSeen", "1", false, -1, Qt::Key_Q, Qt::ControlModifier | Qt::AltModifier, "@",
     '@', Discard, 0, "1", "clip"},
    {"AltGrCharacterSeen", "1", false, -1, Qt::Key_At, Qt::GroupSwitchModifier, "@", '@', Discard,
     0, "1", "clip"},
    {"AltBackspaceChangesNothing", "12", false, -1, Qt::Key_Backspace, Qt::AltModifier, "", -1,
     Pass, 0, "12", "clip"},
    {"ShiftDeleteIsCut", "abc", true, -1, Qt::Key_Delete, Qt::ShiftModifier, "", 24, Pass, 0, "",
     "abc"},
    {"ShiftDeleteDiscardedCutsNothing", "abc", true, -1, Qt::Key_Delete, Qt::ShiftModifier, "", 24,
     Discard, 0, "abc", "clip"},
    {"ShiftInsertIsPaste", "1", false, -1, Qt::Key_Insert, Qt::ShiftModifier, "", 22, Pass, 0,
     "1clip", "clip"},
    {"ShiftInsertDiscardedPastesNothing", "1", false, -1, Qt::Key_Insert, Qt::ShiftModifier, "", 22,
     Discard, 0, "1", "clip"},
    {"CtrlInsertIsCopy", "abc", true, -1, Qt::Key_Insert, Qt::ControlModifier, "", 3, Pass, 0,
     "abc", "abc"},
    {"LatinOneLetterSeenAsItsByte",
     "1",
     false,
     -1,
     Qt::Key_Eacute,
     {},
     "\xC3\xA9",
     0xE9,
     Pass,
     0,
     "1\xC3\xA9",
     "clip"},
    {"WiderCharacterSeenAsQuestionMark",
     "1",
     false,
     -1,
     Qt::Key_unknown,
     {},
     "\xE2\x82\xAC",
     '?',
     Pass,
     0,
     "1\xE2\x82\xAC",
     "clip"},
    {"FailingFilterDiscards", "1", false, -1, Qt::Key_5, {}, "5", '5', Raise, 0, "1", "clip"},
    {"CharacterBeyondTheBasicPlaneSeenAsQuestionMark",
     "1",
     false,
     -1,
     Qt::Key_unknown,
     {},
     "\xF0\x9F\x98\x80",
     '?',
     Discard,
     0,
     "1",
     "clip"},
};

// TEST_P needs a fixture that also carries the parameter interface, which the plain Controls alias
// does not have.
class KeyFilter : public testing_support::QtTest, public ::testing::WithParamInterface<TKeyCase> {};

// The key is sent synchronously, so the filter has run and the field has reacted by the time
// sendKeyEvent returns, and the results can be checked without waiting.
TEST_P(KeyFilter, SeesTheTypedCharacterBeforeTheField) {
  const TKeyCase& Case = GetParam();
  TTestForm* F = MakeForm(R"(  ClientWidth = 200
  ClientHeight = 50
  object E: TEdit
    Width = 150
    OnKeyPress = KeyFilter
  end
)");
  F->Show();
  // The filter answers through the reference: 0 drops the key, another value takes its place, and
  // an untouched one lets the key do its usual work. In BackspaceReplaced the 8 becomes '7', so
  // "12" grows to "127" instead of shrinking to "1".
  F->KeyRule = [&](char& Key) {
    switch (Case.Filter) {
      case Pass:
        break;
      case Discard:
        Key = 0;
        break;
      case Replace:
        Key = Case.Replacement;
        break;
      case Raise:
        // The exception has to end inside the key handling: it is expected as one entry in
        // Reports, with the key dropped and the text still "1".
        throw EConvertError("'1' refused");
    }
  };
  // The clipboard outlives a single run, so each row starts it afresh; otherwise the "abc" of an
  // earlier copy would still be there when a discarded copy is checked.
  QGuiApplication::clipboard()->setText("clip");
  TEdit& Edit = F->Get<TEdit>("E");
  Edit.SetText(Case.Start);
  auto& Line = static_cast<QLineEdit&>(WidgetOf(Edit));
  // Selection and cursor refer to the text in the field, so they are set after SetText, which
  // would otherwise undo them.
  if (Case.SelectAll) Line.selectAll();
  if (Case.Cursor >= 0) Line.setCursorPosition(Case.Cursor);
  // Sent with an explicit text instead of through keyClick, which works the text out from the key.
  // Only so can a row pair Key_unknown with a euro sign, or Ctrl+Backspace with no text at all.
  QTest::sendKeyEvent(QTest::Click, &Line, Case.Key, QString::fromUtf8(Case.KeyText),
                      Case.Modifiers);
  // Comparing the whole list also catches a filter that is asked twice for one key press.
  EXPECT_EQ(F->Keys, Case.Seen < 0 ? std::vector<int>{} : std::vector<int>{Case.Seen});
  EXPECT_EQ(Edit.Text(), Case.Text);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), Case.Clipboard);
  if (Case.Filter == Raise)
    EXPECT_EQ(Reports, (std::vector<TReport>{{"Test Title", "'1' refused"}}));
  else
    EXPECT_TRUE(Reports.empty());
}

// The What strings become parts of the test names, so they must be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Keys, KeyFilter, ::testing::ValuesIn(KeyCases),
                         [](const auto& Info) { return std::string(Info.param.What); });

// Undo needs an edit to undo, so it has a test of its own: Ctrl+Z is the control character
// 26, and only a filter that lets it through undoes.
TEST_F(Controls, UndoIsControlZAndGoesThroughTheFilter) {
  // The steps depend on each other: type a 5, refuse two undo keys, then let one through and see
  // the 5 go.
  TTestForm* F = MakeForm("  object E: TEdit\n    Text = '1'\n    OnKeyPress = KeyFilter\n  end\n");
  F->Show();
  TEdit& Edit = F->Get<TEdit>("E");
  auto& Line = static_cast<QLineEdit&>(WidgetOf(Edit));
  Line.setFocus();
  // Puts the cursor behind the '1' with nothing selected, so that the 5 is appended instead of
  // replacing the text.
  Line.end(false);
  // The change has to be typed: QLineEdit::setText clears the undo history, which would leave
  // nothing to undo.
  QTest::keyClick(&Line, Qt::Key_5);
  ASSERT_EQ(Edit.Text(), "15");
  F->KeyRule = [](char& Key) {
    if (Key == 26) Key = 0;
  };
  QTest::keyClick(&Line, Qt::Key_Z, Qt::ControlModifier);
  // With Shift held the code is 26 as well, so a filter that refuses 26 refuses both keys.
  QTest::keyClick(&Line, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(Edit.Text(), "15");
  // Without a rule the keys pass, but the form still records them; that is where the last 26 in
  // Keys comes from.
  F->KeyRule = nullptr;
  QTest::keyClick(&Line, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Edit.Text(), "1");
  // The typed 5, the two refused keys and the one let through, in that order.
  EXPECT_EQ(F->Keys, (std::vector<int>{'5', 26, 26, 26}));
}

TEST_F(Controls, EditWithoutAFilterTakesEveryKeyAndTellsItsChanges) {
  // There is no OnKeyPress here, so the keys reach the field unfiltered. Each typed character is a
  // change of its own, hence two entries for "x-".
  TTestForm* F = MakeForm("  object E: TEdit\n    Text = 'ab'\n    OnChange = Changed\n  end\n");
  EXPECT_TRUE(F->Log.empty()) << "the text from the layout is no change";
  QTest::keyClicks(&WidgetOf(F->Get<TEdit>("E")), "x-");
  EXPECT_EQ(F->Get<TEdit>("E").Text(), "abx-");
  EXPECT_EQ(F->Log, (std::vector<std::string>{"change E", "change E"}));
}

// ---------------------------------------------------------------------------- track bar

TEST_F(Controls, TrackBarTellsEveryMoveAndKeepsItsPositionInRange) {
  TTestForm* F = MakeForm(R"(  object T: TTrackBar
    Width = 150
    Height = 33
    Position = 50
    Max = 100
    Frequency = 10
    OnChange = Changed
  end
)");
  TTrackBar& T = F->Get<TTrackBar>("T");
  EXPECT_EQ(T.Position(), 50) << "a position read before its Max is kept";
  EXPECT_TRUE(F->Log.empty()) << "loading is no move";
  auto& Slider = static_cast<QSlider&>(WidgetOf(T));
  EXPECT_EQ(Slider.value(), 50);
  EXPECT_EQ(Slider.tickInterval(), 10);
  EXPECT_EQ(Slider.tickPosition(), QSlider::TicksBelow);
  // The three keys each really move the slider, 50 to 51, 51 to 100 and 100 to 0, so exactly three
  // changes are logged.
  QTest::keyClick(&Slider, Qt::Key_Right);
  EXPECT_EQ(T.Position(), 51);
  QTest::keyClick(&Slider, Qt::Key_End);
  EXPECT_EQ(T.Position(), 100);
  QTest::keyClick(&Slider, Qt::Key_Home);
  EXPECT_EQ(T.Position(), 0);
  EXPECT_EQ(F->Log, (std::vector<std::string>(3, "change T")));
  // Emptied so that the count below covers the setters alone: 500 is cut to 100 (first change),
  // the new Max pulls 100 down to 60 (second), and setting 60 again adds nothing.
  F->Log.clear();
  T.SetPosition(500);
  EXPECT_EQ(T.Position(), 100);
  EXPECT_EQ(Slider.value(), 100);
  T.SetMax(60);
  EXPECT_EQ(T.Position(), 60);
  T.SetPosition(60);
  EXPECT_EQ(F->Log, (std::vector<std::string>(2, "change T")))
      << "a position that stays is no move";
}

// ------------------------------------------------------------------------------ painting

TEST_F(Controls, GraphicControlShowsItsPictureOnePixelPerPixel) {
  TTestForm* F = MakeForm(R"(  ClientWidth = 100
  ClientHeight = 60
  object P: TPanel
    Width = 100
    Height = 60
    object Small: TVistrel
      Left = 3
      Top = 4
      Width = 5
      Height = 4
    end
    object Cut: TVistrel
      Left = 20
      Top = 4
      Width = 4
      Height = 3
    end
  end
)");
  auto& Small = F->Get<Vistrl::TVistrel>("Small");
  auto& Cut = F->Get<Vistrl::TVistrel>("Cut");
  TBitmap Picture;
  Picture.SetSize(5, 4);
  testing_support::FillPattern(Picture, 7);
  Small.SetBitmap(&Picture);
  TBitmap Large;
  Large.SetSize(6, 5);
  testing_support::FillPattern(Large, 8);
  Cut.SetBitmap(&Large);
  F->Show();
  QApplication::processEvents();
  // The comparison runs both ways: pixels inside must match the picture, and those in the last
  // column and row must differ from it. Small, 5 by 4, therefore shows 4 by 3 picture pixels, and
  // Cut, 4 by 3, shows the top left 3 by 2 of its larger picture. The patterns must not happen to
  // contain the background colour at those edges.
  const auto Check = [](Vistrl::TVistrel& V, const TBitmap& B) {
    const QImage Shown = Snapshot(WidgetOf(V));
    // A failed ASSERT leaves only this lambda, not the test; it keeps the loop from reading pixels
    // outside an image of the wrong size.
    ASSERT_EQ(Shown.size(), QSize(V.Width(), V.Height()));
    for (int Y = 0; Y < V.Height(); ++Y)
      for (int X = 0; X < V.Width(); ++X) {
        const Vistrl::TPixelRec P = testing_support::PixelAt(B, X, Y);
        const bool Painted = Shown.pixel(X, Y) == qRgb(P.Red, P.Green, P.Blue);
        // The last column and row are outside the copied rectangle.
        EXPECT_EQ(Painted, X + 1 < V.Width() && Y + 1 < V.Height())
            << V.Name() << " " << X << "," << Y;
      }
  };
  Check(Small, Picture);
  Check(Cut, Large);
  // A change shows once the messages are handled.
  Small.LogicalNot();
  QApplication::processEvents();
  // The reference is now the bitmap the control reports, since LogicalNot changed the picture
  // after it was set.
  Check(Small, *Small.Bitmap());
}

TEST_F(Controls, LabelDrawsOneLineCutAtItsWidthUnlessItWraps) {
  TTestForm* F = MakeForm(R"(  ClientWidth = 200
  ClientHeight = 100
  object Cut: TLabel
    Width = 60
    Height = 40
    AutoSize = False
    Caption = 'one two three four five six'
  end
  object Wrapped: TLabel
    Left = 100
    Width = 60
    Height = 40
    AutoSize = False
    WordWrap = True
    Caption = 'one two three four five six'
  end
  object Sized: TLabel
    Top = 60
    Caption = 'Sized'
  end
)");
  F->Show();
  QApplication::processEvents();
  // Rows with ink, from the top.
  const auto InkRows = [](const QImage& Image) {
    // One flag per pixel row. A row counts as inked at its first pixel with a grey value below
    // 100, so a light background and faint smoothed edges do not count.
    std::vector<bool> Rows;
    for (int Y = 0; Y < Image.height(); ++Y) {
      bool Ink = false;
      for (int X = 0; X < Image.width() && !Ink; ++X)
        Ink = qGray(Image.pixel(X, Y)) < 100;
      Rows.push_back(Ink);
    }
    return Rows;
  };
  // Taken from the font the widget really uses, so the test does not depend on which fonts are
  // installed.
  const int LineHeight = QFontMetrics(WidgetOf(F->Get<TLabel>("Cut")).font()).height();
  const auto Cut = InkRows(Snapshot(WidgetOf(F->Get<TLabel>("Cut"))));
  const auto Wrapped = InkRows(Snapshot(WidgetOf(F->Get<TLabel>("Wrapped"))));
  // The iterators need LineHeight to be no more than the label's 40 rows. Ink must appear within
  // the first line and, for Cut, nowhere below it.
  EXPECT_NE(std::find(Cut.begin(), Cut.begin() + LineHeight, true), Cut.begin() + LineHeight);
  EXPECT_EQ(std::find(Cut.begin() + LineHeight, Cut.end(), true), Cut.end()) << "one line only";
  // The same text in the same width, but wrapped, has to leave ink below the first line.
  EXPECT_NE(std::find(Wrapped.begin() + LineHeight, Wrapped.end(), true), Wrapped.end());
  // This label has no size in the layout and does not turn AutoSize off, so its size comes from
  // its caption.
  const TLabel& Sized = F->Get<TLabel>("Sized");
  // The text's size in whole pixels: a face with fractional widths rounds up, by at most one.
  const int Advance = QFontMetrics(WidgetOf(Sized).font()).horizontalAdvance("Sized");
  EXPECT_GE(Sized.Width(), Advance);
  EXPECT_LE(Sized.Width(), Advance + 1);
  EXPECT_GE(Sized.Height(), LineHeight);
  EXPECT_LE(Sized.Height(), LineHeight + 1);
}

TEST_F(Controls, LabelsGiveScreenReadersTheTextTheyShow) {
  TTestForm* F = MakeForm("  object L: TLabel\n    Caption = '&Mask && Value'\n  end\n");
  TLabel& Label = F->Get<TLabel>("L");
  // Qt owns this interface, so it is not deleted here. The same pointer is asked again after
  // SetCaption and must give the new text, not one remembered from the first query.
  QAccessibleInterface* Access = QAccessible::queryAccessibleInterface(&WidgetOf(Label));
  ASSERT_NE(Access, nullptr);
  EXPECT_EQ(Access->role(), QAccessible::StaticText);
  // A single & only marks the shortcut letter and is left out, while && stands for one visible &:
  // "&Mask && Value" is read as "Mask & Value".
  EXPECT_EQ(Access->text(QAccessible::Name), "Mask & Value");
  Label.SetCaption("50");
  EXPECT_EQ(Access->text(QAccessible::Name), "50");
}

// Every control takes the platform's Tag, Hint and Cursor from a layout, the component too;
// the cursor shows over its widget.
TEST_F(Controls, EveryControlTakesTagHintAndCursor) {
  TTestForm* F = MakeForm(R"(  object V: TVistrel
    Tag = -7
    Hint = 'The left picture'
    Cursor = crHandPoint
  end
  object B: TButton
    Tag = 2147483647
    Hint = 'Press'
    Cursor = -4
  end
  object L: TLabel
    Cursor = crHourGlass
  end
  object E: TEdit
  end
)");
  // What the layout must have led to. B gives its cursor as the number -4 and is expected to equal
  // crIBeam; L sets neither Tag nor Hint and so shows the defaults, 0 and an empty text.
  struct {
    const char* Name;
    std::int32_t Tag;
    const char* Hint;
    TCursor Cursor;
    Qt::CursorShape Shape;
  } const Cases[] = {
      {"V", -7, "The left picture", crHandPoint, Qt::PointingHandCursor},
      {"B", 2147483647, "Press", crIBeam, Qt::IBeamCursor},
      {"L", 0, "", crHourGlass, Qt::WaitCursor},
  };
  for (const auto& C : Cases) {
    // Adds the control's name to any failure in the loop, which would otherwise not tell which row
    // it came from.
    SCOPED_TRACE(C.Name);
    const TControl& Control = F->Get<TControl>(C.Name);
    EXPECT_EQ(Control.Tag(), C.Tag);
    EXPECT_EQ(Control.Hint(), C.Hint);
    EXPECT_EQ(Control.Cursor(), C.Cursor);
    EXPECT_EQ(WidgetOf(Control).cursor().shape(), C.Shape);
  }
  // A control left at crDefault keeps its widget's own pointer (the I-beam of a field).
  EXPECT_EQ(F->Get<TEdit>("E").Cursor(), crDefault);
  EXPECT_EQ(WidgetOf(F->Get<TEdit>("E")).cursor().shape(), Qt::IBeamCursor);
  // Going back to crDefault must take the I-beam off the widget again, not just change the stored
  // property.
  F->Get<TButton>("B").SetCursor(crDefault);
  EXPECT_EQ(WidgetOf(F->Get<TButton>("B")).cursor().shape(), Qt::ArrowCursor);
  // A cursor name that is not known stops the loading instead of being replaced by crDefault.
  EXPECT_THROW(MakeForm("  object X: TButton\n    Cursor = crNoSuchCursor\n  end\n", "G"),
               ELayoutError);
}

TEST_F(Controls, BevelsDrawTheirShapeInTheirStyle) {
  // Dark and Light are points in the client area. The bevel has no Left or Top, so they are also
  // points in the bevel, whose lower right pixel is (19, 9).
  struct TCase {
    const char* Shape;
    const char* Style;
    QPoint Dark, Light;
  };
  // Lowered puts the dark colour at the top left and raised swaps the two. A box shows them at
  // opposite corners, a frame in two outlines one inside the other, at (0, 0) and (1, 1), and a
  // top line in rows 0 and 1.
  const TCase Cases[] = {
      {"bsBox", "bsLowered", {0, 0}, {19, 9}},    {"bsBox", "bsRaised", {19, 9}, {0, 0}},
      {"bsFrame", "bsLowered", {0, 0}, {1, 1}},   {"bsFrame", "bsRaised", {1, 1}, {0, 0}},
      {"bsTopLine", "bsLowered", {5, 0}, {5, 1}},
  };
  for (const TCase& Case : Cases) {
    TTestForm* F = MakeForm(
        "  ClientWidth = 40\n  ClientHeight = 20\n  object B: TBevel\n"
        "    Width = 20\n    Height = 10\n    Shape = " +
        std::string(Case.Shape) + "\n    Style = " + Case.Style + "\n  end\n");
    F->Show();
    QApplication::processEvents();
    const QImage Image = Snapshot(*F->ClientArea());
    // The expected colours come from the bevel's own palette, so the test holds under any colour
    // scheme.
    const QPalette& Palette = WidgetOf(F->Get<TBevel>("B")).palette();
    EXPECT_EQ(Image.pixel(Case.Dark), Palette.color(QPalette::Dark).rgb())
        << Case.Shape << " " << Case.Style;
    EXPECT_EQ(Image.pixel(Case.Light), Palette.color(QPalette::Light).rgb())
        << Case.Shape << " " << Case.Style;
    // Comes last because Palette refers to data of a widget that goes away with the form.
    delete F;
  }
}

// ------------------------------------------------------------------------ windowed ones

TEST_F(Controls, PanelBevelsAndBorderKeepAlignedChildrenInside) {
  struct TCase {
    const char* Bevels;
    int Inset;
  };
  // Each bevel that is not bvNone takes one pixel and BorderWidth is added on top: the last row
  // has an inner bevel, the default outer one and a border of 3, so 1 + 1 + 3 = 5.
  const TCase Cases[] = {
      {"", 1},  // the default raised outer bevel
      {"    BevelOuter = bvNone\n", 0},
      {"    BevelInner = bvRaised\n    BevelOuter = bvLowered\n", 2},
      {"    BevelInner = bvRaised\n    BorderWidth = 3\n", 5},
  };
  for (const TCase& Case : Cases) {
    TTestForm* F = MakeForm("  object P: TPanel\n    Width = 100\n    Height = 50\n" +
                            std::string(Case.Bevels) +
                            "    object M: TMemo\n      Align = alClient\n    end\n  end\n");
    const int I = Case.Inset;
    // The memo fills what the panel leaves free, so its bounds show the inset on all four sides:
    // with 5 they are (5, 5, 95, 45).
    EXPECT_EQ(F->Get<TMemo>("M").BoundsRect(), Rect(I, I, 100 - I, 50 - I)) << Case.Bevels;
    delete F;
  }
}

TEST_F(Controls, RadioGroupFillsItsColumnsTopToBottom) {
  TTestForm* F = MakeForm(R"(  object R: TRadioGroup
    Width = 185
    Height = 73
    Caption = 'Choice'
    Columns = 2
    ItemIndex = 4
    Items.Strings = (
      'A'
      'B'
      'C'
      'D'
      'E')
    OnClick = Clicked
  end
)");
  TRadioGroup& R = F->Get<TRadioGroup>("R");
  EXPECT_EQ(R.ItemIndex(), 4) << "an index read before its items is kept";
  auto& Box = static_cast<QGroupBox&>(WidgetOf(R));
  EXPECT_EQ(Box.title(), "Choice");
  const QList<QRadioButton*> Buttons = Box.findChildren<QRadioButton*>();
  ASSERT_EQ(Buttons.size(), 5);
  // Buttons are sorted by their letter, 'A' at 0 to 'E' at 4, so the checks do not rely on the
  // order of findChildren. The captions must stay within A to E, as the letter is used directly as
  // an index.
  std::vector<QRadioButton*> ByText(5);
  for (QRadioButton* B : Buttons)
    ByText[static_cast<std::size_t>(B->text()[0].unicode() - 'A')] = B;
  // A, B, C down the first column; D, E down the second.
  EXPECT_EQ(ByText[0]->x(), ByText[2]->x());
  EXPECT_LT(ByText[0]->y(), ByText[1]->y());
  EXPECT_LT(ByText[1]->y(), ByText[2]->y());
  // Five items in two columns make three rows, so D, the fourth, starts the second column level
  // with A.
  EXPECT_EQ(ByText[3]->y(), ByText[0]->y());
  EXPECT_GT(ByText[3]->x(), ByText[0]->x());
  EXPECT_TRUE(ByText[4]->isChecked());
  // On its circle: a radio button takes clicks on its circle and its text only.
  QTest::mouseClick(ByText[1], Qt::LeftButton, {}, QPoint(6, ByText[1]->height() / 2));
  EXPECT_EQ(R.ItemIndex(), 1);
  // One click gives one event; the index set by the layout gave none.
  EXPECT_EQ(F->Log, (std::vector<std::string>{"click R"}));
  // Qt does not let the checked button of an exclusive group be unchecked directly, so having no
  // choice at all is a case the control has to handle specially.
  R.SetItemIndex(-1);
  for (const QRadioButton* B : Buttons)
    EXPECT_FALSE(B->isChecked());
  R.SetItemIndex(9);
  EXPECT_EQ(R.ItemIndex(), 4) << "beyond the last item: the last";
  // Removes the buttons too, so the pointers in Buttons and ByText must not be used after this.
  R.Items()->Clear();
  EXPECT_EQ(R.ItemIndex(), -1);
  EXPECT_TRUE(Box.findChildren<QRadioButton*>().isEmpty());
}

TEST_F(Controls, PageControlShowsItsActivePageUnderCaptionedTabs) {
  TTestForm* F = MakeForm(R"(  ClientWidth = 300
  ClientHeight = 200
  object PC: TPageControl
    Align = alClient
    ActivePage = Two
    OnChange = Changed
    object One: TTabSheet
      Caption = 'First'
      object B1: TButton
      end
    end
    object Two: TTabSheet
      Caption = 'Second'
    end
  end
)");
  F->Show();
  QApplication::processEvents();
  TPageControl& PC = F->Get<TPageControl>("PC");
  auto& Tabs = static_cast<QTabWidget&>(WidgetOf(PC));
  ASSERT_EQ(Tabs.count(), 2);
  EXPECT_EQ(Tabs.tabText(0), "First");
  // The layout names Two before that page has been read, so the reference can only be settled once
  // the pages exist.
  EXPECT_EQ(PC.ActivePage(), &F->Get<TTabSheet>("Two"));
  EXPECT_TRUE(F->Log.empty());
  EXPECT_EQ(F->Get<TTabSheet>("One").PageIndex(), 0);
  // The user brings the first page to the front.
  QTabBar* Bar = Tabs.findChild<QTabBar*>();
  // The click position is relative to the tab bar, as is tabRect, so the bar and not the tab
  // widget gets the click.
  QTest::mouseClick(Bar, Qt::LeftButton, {}, Bar->tabRect(0).center());
  EXPECT_EQ(PC.ActivePage(), &F->Get<TTabSheet>("One"));
  EXPECT_EQ(F->Log, (std::vector<std::string>{"change PC"}));
  // isVisible is true only if all parents are shown as well, so this needs both the shown form and
  // the page at the front.
  EXPECT_TRUE(WidgetOf(F->Get<TButton>("B1")).isVisible());
  // A page takes the page control's display area, counted from the page control.
  const TTabSheet& One = F->Get<TTabSheet>("One");
  const QWidget& Page = WidgetOf(One);
  EXPECT_EQ(One.BoundsRect().Left, Page.mapTo(&Tabs, QPoint(0, 0)).x());
  EXPECT_EQ(One.Width(), Page.width());
  EXPECT_GT(One.Height(), 0);
  // Two is behind One at this point: a hidden page's tab must follow its caption too.
  F->Get<TTabSheet>("Two").SetCaption("Later");
  EXPECT_EQ(Tabs.tabText(1), "Later");
  // Deleting the page itself, not asking the page control to remove it, must take it out of both
  // the tabs and the page count.
  delete &F->Get<TTabSheet>("Two");
  EXPECT_EQ(Tabs.count(), 1);
  EXPECT_EQ(PC.PageCount(), 1);
}

TEST_F(Controls, MemoLinesFollowItsTextLikeLinesEachEndedByABreak) {
  TTestForm* F = MakeForm(R"(  object M: TMemo
    Lines.Strings = (
      'first'
      ''
      'third'
      '')
  end
)");
  TStrings& Lines = *F->Get<TMemo>("M").Lines();
  // Each line counts as ended by a break, so the empty last string is a line of its own and the
  // count is 4; the valid indexes are 0 to 3.
  ASSERT_EQ(Lines.Count(), 4);
  EXPECT_EQ(Lines.Strings(2), "third");
  EXPECT_EQ(Lines.Strings(3), "");
  EXPECT_THROW(Lines.Strings(4), EStringListError);
  // Goes behind the empty fourth line instead of filling it, so the new text is at index 4.
  Lines.Add("fifth");
  EXPECT_EQ(Lines.Count(), 5);
  EXPECT_EQ(Lines.Strings(4), "fifth");
  // What the user types is in the lines.
  auto& Edit = static_cast<QPlainTextEdit&>(WidgetOf(F->Get<TMemo>("M")));
  // At the very start, so that the typed 0 lands before "first". Lines is not fetched again, which
  // shows that it reads the memo's current text.
  Edit.moveCursor(QTextCursor::Start);
  QTest::keyClicks(&Edit, "0");
  EXPECT_EQ(Lines.Strings(0), "0first");
  Lines.Clear();
  // An empty QPlainTextEdit still has one text block, so the count cannot simply be the number of
  // blocks.
  EXPECT_EQ(Lines.Count(), 0);
}

TEST_F(Controls, FontsMapToPixelSizesWithSansAndFixedFallbacks) {
  struct TCase {
    const char* Name;
    std::int32_t Height;
    int Pixels;
    bool Fixed;
  };
  // The size is the height without its sign, limited to 512 pixels: -11 gives 11, while both ends
  // of the 32-bit range give 512. The lowest value has no positive counterpart in 32 bits, so it
  // cannot just be negated; it is written as a subtraction because 2147483648 alone does not fit
  // an int.
  const TCase Cases[] = {
      {"MS Sans Serif", -11, 11, false},
      {"Courier New", -13, 13, true},
      {"No Such Face", -20, 20, false},
      {"Courier New", 2147483647, 512, true},
      {"MS Sans Serif", -2147483647 - 1, 512, false},
  };
  for (const TCase& Case : Cases) {
    TFont Font;
    Font.SetName(Case.Name);
    Font.SetHeight(Case.Height);
    const QFont Q = MapFont(Font);
    EXPECT_EQ(Q.pixelSize(), Case.Pixels) << Case.Name << " " << Case.Height;
    // QFontInfo describes the font that was really found, so this tests the fallback where the
    // named face is not installed.
    EXPECT_EQ(QFontInfo(Q).fixedPitch(), Case.Fixed) << Case.Name;
    EXPECT_TRUE(Q.families().size() >= 2 && Q.families()[0] == Case.Name);
  }
  TFont Styled;
  // The style is a set of bits, and the fs names are bit positions, not masks.
  Styled.SetStyle((1 << fsBold) | (1 << fsUnderline));
  EXPECT_TRUE(MapFont(Styled).bold());
  EXPECT_TRUE(MapFont(Styled).underline());
  EXPECT_FALSE(MapFont(Styled).italic());
}

TEST_F(Controls, ControlsTakeTheFormsFontUnlessTheyHaveTheirOwn) {
  TTestForm* F = MakeForm(R"(  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  object B: TButton
  end
  object M: TMemo
    Font.Height = -13
    Font.Name = 'Courier New'
    ParentFont = False
  end
)");
  EXPECT_EQ(QFontInfo(WidgetOf(F->Get<TButton>("B")).font()).pixelSize(), 11);
  EXPECT_TRUE(QFontInfo(WidgetOf(F->Get<TMemo>("M")).font()).fixedPitch());
  // Changes the font after the controls exist: the button, which follows the form, must go to 15,
  // and the memo with ParentFont off must stay at 13.
  F->Font()->SetHeight(-15);
  EXPECT_EQ(QFontInfo(WidgetOf(F->Get<TButton>("B")).font()).pixelSize(), 15);
  EXPECT_EQ(QFontInfo(WidgetOf(F->Get<TMemo>("M")).font()).pixelSize(), 13);
}

TEST_F(Controls, TabVisitsWindowedControlsInTheirTabOrderDepthFirst) {
  // TabOrder counts only among the children of one parent. The controls are listed out of that
  // order, so visiting them as created would give Third, Inner2, Inner1, First and fail.
  TTestForm* F = MakeForm(R"(  ClientWidth = 300
  ClientHeight = 200
  object Third: TButton
    Top = 100
    TabOrder = 2
  end
  object Group: TPanel
    Left = 100
    Width = 150
    Height = 90
    TabOrder = 1
    object Inner2: TEdit
      Top = 40
      TabOrder = 1
    end
    object Inner1: TButton
      TabOrder = 0
    end
  end
  object First: TEdit
    Top = 150
    TabOrder = 0
  end
)");
  F->Show();
  // QApplication::focusWidget looks only at the active window, so without this there might be no
  // widget to send the keys to.
  QApplication::setActiveWindow(F->Window());
  WidgetOf(F->Get<TEdit>("First")).setFocus();
  std::vector<std::string> Visited;
  // Three presses reach the other stops and the fourth must wrap round to First. The panel is no
  // stop itself; only its children are.
  for (int I = 0; I < 4; ++I) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    const QWidget* Focus = QApplication::focusWidget();
    // Stays in the list if the focus lands on a widget that is none of the four, so the failure
    // shows at which press it happened.
    std::string Name = "?";
    for (const char* N : {"First", "Inner1", "Inner2", "Third"})
      if (&WidgetOf(*dynamic_cast<TControl*>(F->FindComponent(N))) == Focus) Name = N;
    Visited.push_back(Name);
  }
  EXPECT_EQ(Visited, (std::vector<std::string>{"Inner1", "Inner2", "Third", "First"}));
}

}  // namespace
}  // namespace platform
