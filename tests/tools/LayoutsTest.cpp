// The three window layouts of the demonstration: well-formed in the notation, every control
// where the windows need it with its properties and handlers, and the About box's text.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "component/Vistrl.h"
#include "tools/DemoFiles.h"
#include "tools/LayoutText.h"

namespace {

using layout_text::TNode;
using layout_text::TValue;

// ---------------------------------------------------------------------------------------------
// The reader the checks below rely on

TEST(LayoutText, DecodesEveryStringForm) {
  // Written is a string as the layout notation spells it, Means is the text the reader must make
  // of it.
  struct TCase {
    std::string_view Written, Means;
  };
  // The forms differ in how the pieces meet: inside quotes a doubled quote stands for one, so
  // 'It''s' gives It's; a # code outside quotes is a character by its decimal number, so #39#39
  // gives two quotes; codes and quoted pieces join where they touch, while a + carries the string
  // over a line break.
  const std::array<TCase, 7> Cases{{
      {"'TVistrel Demonstration'", "TVistrel Demonstration"},
      {"''", ""},
      {"'It''s'", "It's"},
      {"''''", "'"},
      {"'a'#9'b'", "a\tb"},
      {"#39#39", "''"},
      {"'first half, ' +\n  'second half'", "first half, second half"},
  }};
  for (const TCase& C : Cases)
    EXPECT_EQ(layout_text::TReader::ReadString(C.Written), C.Means) << C.Written;
}

TEST(LayoutText, RejectsWhatTheNotationDoesNotAllow) {
  // In turn: a quote left open, two pieces with a blank but no + between them, a + with nothing
  // after it, a # without digits, a code that does not fit one byte, a stray letter after the
  // closing quote, and text with no quote at all.
  const std::array<std::string_view, 7> Strings{
      {"'open", "'a' 'b'", "'a' +", "#", "#256", "'a'x", "abc"}};
  for (std::string_view S : Strings)
    EXPECT_THROW(layout_text::TReader::ReadString(S), std::runtime_error) << S;

  const std::array<std::string_view, 6> Layouts{{
      "object A: TA\n  Left = 1\n",                              // no end
      "object A: TA\n  object B: TB\n  end\n  Left = 1\nend\n",  // property after a child
      "object A: TA\n  Left = 1\n  Left = 2\nend\n",             // given twice
      "object A: TA\n  Data = {0A1}\nend\n",                     // odd hex digits
      "object A: TA\n  Items.Strings = (\n    'x' 'y')\nend\n",  // two strings on a line
      "object A: TA\nend\nobject B: TB\nend\n",                  // two roots
  }};
  // Only std::runtime_error, or a type derived from it, satisfies the check; a layout read without
  // complaint fails the test, and so does an exception of another kind.
  for (std::string_view L : Layouts)
    EXPECT_THROW(layout_text::ReadLayout(L), std::runtime_error) << L;
}

// ---------------------------------------------------------------------------------------------
// The controls

// A value as the tables below write it: strings decoded between quotes, lists of strings in
// parentheses, binary data by its length.
std::string Show(const TValue& V) {
  // The text made here is compared letter for letter with the tables, so a change of format means
  // changing their rows too. Quotes inside a string are not doubled again.
  switch (V.Kind) {
    case TValue::String:
      return "'" + V.Text + "'";
    case TValue::List: {
      // S already holds the opening parenthesis, so a size above 1 means an item has gone before
      // and a comma is due: OVER and IN give ('OVER','IN'), and an empty list gives ().
      std::string S = "(";
      for (const std::string& Item : V.Items)
        S += (S.size() > 1 ? ",'" : "'") + Item + "'";
      return S + ")";
    }
    case TValue::Binary:
      return "{" + std::to_string(V.Bytes.size()) + "}";
    // Every other kind is shown by its text as the reader holds it, which is how the rows write
    // numbers, names and sets: 200, clWindowText, [].
    default:
      return V.Text;
  }
}

// Path: the names from the form down, joined by '/'; Properties: "Key=Value|Key=Value" with
// every property the control carries; a value of * only says that the property is there
// (the long ones are checked on their own below).
struct TControl {
  // The full path rather than the bare name, since names repeat under different parents in the
  // layouts: Bevel1 and Panel1 stand in more than one form.
  const char* Path;
  const char* Class;
  const char* Properties;
};

// The font properties that the three forms share, pasted between neighbouring string literals. It
// ends in a bar, so the literal before it must end in one as well and the literal after it must
// start with a property.
#define FONT "Font.Color=clWindowText|Font.Height=-11|Font.Name='MS Sans Serif'|Font.Style=[]|"

// Rows stand in layout order, a parent before its children, because the test compares them by
// index; a new control needs its row at the same place. The order of properties within a row is
// free. The sizes hang together: the heights 201 and 151 of Panel1 and PageControl1 make the
// ClientHeight of 352, and the widths 97 and 411 of Panel2 and PageControl1 the ClientWidth of
// 508.
const std::vector<TControl> MainControls{
    {"MainForm", "TMainForm",
     "Left=200|Top=108|Width=516|Height=398|BorderStyle=bsSizeable|"
     "Caption='TVistrel Demonstration'|ClientHeight=352|ClientWidth=508|" FONT
     "Menu=MainMenu|Position=poDefaultPosOnly|OnCreate=FormCreate|PixelsPerInch=96|TextHeight=13"},
    {"MainForm/Panel1", "TPanel",
     "Left=0|Top=0|Width=508|Height=201|Align=alTop|Caption=''|TabOrder=0"},
    {"MainForm/Panel1/Bevel2", "TBevel", "Left=256|Top=8|Width=244|Height=184|Shape=bsFrame"},
    {"MainForm/Panel1/Bevel1", "TBevel", "Left=8|Top=8|Width=244|Height=184|Shape=bsFrame"},
    {"MainForm/Panel1/Vistrel1", "TVistrel",
     "Left=10|Top=10|Width=240|Height=180|About.Strings=*|Bitmap.Data=*"},
    {"MainForm/Panel1/Vistrel2", "TVistrel",
     "Left=258|Top=10|Width=240|Height=180|About.Strings=*|Bitmap.Data=*"},
    {"MainForm/PageControl1", "TPageControl",
     "Left=97|Top=201|Width=411|Height=151|ActivePage=TabSheet1|Align=alClient|TabOrder=1"},
    {"MainForm/PageControl1/TabSheet1", "TTabSheet", "Caption='Arithmetic'"},
    {"MainForm/PageControl1/TabSheet1/Bevel3", "TBevel",
     "Left=8|Top=8|Width=169|Height=105|Shape=bsFrame"},
    {"MainForm/PageControl1/TabSheet1/Bevel4", "TBevel",
     "Left=184|Top=8|Width=169|Height=105|Shape=bsFrame"},
    {"MainForm/PageControl1/TabSheet1/Button2", "TButton",
     "Left=16|Top=16|Width=75|Height=25|Caption='Negative'|TabOrder=0|OnClick=Button2Click"},
    {"MainForm/PageControl1/TabSheet1/Button3", "TButton",
     "Left=16|Top=48|Width=75|Height=25|Caption='Brighten'|TabOrder=2|OnClick=Button3Click"},
    {"MainForm/PageControl1/TabSheet1/Button4", "TButton",
     "Left=96|Top=48|Width=75|Height=25|Caption='Darken'|TabOrder=3|OnClick=Button4Click"},
    {"MainForm/PageControl1/TabSheet1/Button5", "TButton",
     "Left=16|Top=80|Width=75|Height=25|Caption='Contrast +'|TabOrder=4|OnClick=Button5Click"},
    {"MainForm/PageControl1/TabSheet1/Button6", "TButton",
     "Left=96|Top=80|Width=75|Height=25|Caption='Contrast -'|TabOrder=5|OnClick=Button6Click"},
    {"MainForm/PageControl1/TabSheet1/Button7", "TButton",
     "Left=96|Top=16|Width=75|Height=25|Caption='Square'|TabOrder=1|OnClick=Button7Click"},
    {"MainForm/PageControl1/TabSheet1/Edit1", "TEdit",
     "Left=192|Top=16|Width=153|Height=21|TabOrder=6|Text='1'|OnKeyPress=Edit1KeyPress"},
    {"MainForm/PageControl1/TabSheet1/Button15", "TButton",
     "Left=192|Top=48|Width=75|Height=25|Caption='Add'|TabOrder=7|OnClick=Button15Click"},
    {"MainForm/PageControl1/TabSheet1/Button16", "TButton",
     "Left=272|Top=48|Width=75|Height=25|Caption='Subtract'|TabOrder=8|OnClick=Button16Click"},
    {"MainForm/PageControl1/TabSheet1/Button17", "TButton",
     "Left=192|Top=80|Width=75|Height=25|Caption='Multiply'|TabOrder=9|OnClick=Button17Click"},
    {"MainForm/PageControl1/TabSheet2", "TTabSheet", "Caption='Logical'"},
    {"MainForm/PageControl1/TabSheet2/Button20", "TButton",
     "Left=8|Top=32|Width=75|Height=25|Caption='AND'|TabOrder=1|OnClick=Button20Click"},
    {"MainForm/PageControl1/TabSheet2/Button21", "TButton",
     "Left=88|Top=32|Width=75|Height=25|Caption='OR'|TabOrder=2|OnClick=Button21Click"},
    {"MainForm/PageControl1/TabSheet2/Button22", "TButton",
     "Left=8|Top=64|Width=75|Height=25|Caption='XOR'|TabOrder=3|OnClick=Button22Click"},
    {"MainForm/PageControl1/TabSheet2/Button23", "TButton",
     "Left=88|Top=64|Width=75|Height=25|Caption='NOT'|TabOrder=4|OnClick=Button23Click"},
    {"MainForm/PageControl1/TabSheet2/Button24", "TButton",
     "Left=8|Top=96|Width=75|Height=25|Caption='Left Shift'|TabOrder=5|OnClick=Button24Click"},
    {"MainForm/PageControl1/TabSheet2/Button25", "TButton",
     "Left=88|Top=96|Width=75|Height=25|Caption='Right Shift'|TabOrder=6|OnClick=Button25Click"},
    {"MainForm/PageControl1/TabSheet2/Edit2", "TEdit",
     "Left=8|Top=8|Width=153|Height=21|TabOrder=0|Text='1'|OnKeyPress=Edit2KeyPress"},
    {"MainForm/PageControl1/TabSheet3", "TTabSheet", "Caption='Alphablend'"},
    {"MainForm/PageControl1/TabSheet3/Label2", "TLabel",
     "Left=8|Top=88|Width=305|Height=33|AutoSize=False|Caption='To see really good effects, please "
     "reload images before performing another alphablend operation.'|WordWrap=True"},
    {"MainForm/PageControl1/TabSheet3/RadioGroup1", "TRadioGroup",
     "Left=8|Top=8|Width=185|Height=73|Caption='Alphablend Operation'|Columns=2|ItemIndex=0|"
     "Items.Strings=('OVER','IN','OUT','ATOP','XOR','PLUS')|TabOrder=0"},
    {"MainForm/PageControl1/TabSheet3/GroupBox1", "TGroupBox",
     "Left=200|Top=8|Width=193|Height=73|Caption='Alpha'|TabOrder=1"},
    {"MainForm/PageControl1/TabSheet3/GroupBox1/Label1", "TLabel",
     "Left=8|Top=24|Width=25|Height=33|AutoSize=False|Caption='50'"},
    {"MainForm/PageControl1/TabSheet3/GroupBox1/TrackBar1", "TTrackBar",
     "Left=32|Top=24|Width=153|Height=33|Max=100|Min=0|Orientation=trHorizontal|Frequency=10|"
     "Position=50|SelEnd=0|SelStart=0|TabOrder=0|TickMarks=tmBottomRight|TickStyle=tsAuto|"
     "OnChange=TrackBar1Change"},
    {"MainForm/PageControl1/TabSheet3/Button26", "TButton",
     "Left=320|Top=88|Width=73|Height=25|Caption='Blend'|TabOrder=2|OnClick=Button26Click"},
    {"MainForm/PageControl1/TabSheet4", "TTabSheet", "Caption='Morphological'"},
    {"MainForm/PageControl1/TabSheet4/Button11", "TButton",
     "Left=8|Top=8|Width=75|Height=25|Caption='Erode'|TabOrder=0|OnClick=Button11Click"},
    {"MainForm/PageControl1/TabSheet4/Button12", "TButton",
     "Left=88|Top=8|Width=75|Height=25|Caption='Dilate'|TabOrder=1|OnClick=Button12Click"},
    {"MainForm/PageControl1/TabSheet4/Button13", "TButton",
     "Left=8|Top=40|Width=75|Height=25|Caption='Open'|TabOrder=2|OnClick=Button13Click"},
    {"MainForm/PageControl1/TabSheet4/Button14", "TButton",
     "Left=88|Top=40|Width=75|Height=25|Caption='Close'|TabOrder=3|OnClick=Button14Click"},
    {"MainForm/PageControl1/TabSheet5", "TTabSheet", "Caption='Geometric'"},
    {"MainForm/PageControl1/TabSheet5/Button8", "TButton",
     "Left=8|Top=8|Width=75|Height=25|Caption='Flip Horizontal'|TabOrder=0|OnClick=Button8Click"},
    {"MainForm/PageControl1/TabSheet5/Button9", "TButton",
     "Left=8|Top=40|Width=75|Height=25|Caption='Flip Vertical'|TabOrder=1|OnClick=Button9Click"},
    {"MainForm/PageControl1/TabSheet5/Button10", "TButton",
     "Left=8|Top=72|Width=75|Height=25|Caption='Flip Bothways'|TabOrder=2|OnClick=Button10Click"},
    {"MainForm/Panel2", "TPanel",
     "Left=0|Top=201|Width=97|Height=151|Align=alLeft|Caption=''|TabOrder=2"},
    {"MainForm/Panel2/Button1", "TButton",
     "Left=8|Top=8|Width=81|Height=25|Caption='Reload Image'|TabOrder=0|OnClick=Button1Click"},
    {"MainForm/Panel2/Button18", "TButton",
     "Left=8|Top=72|Width=81|Height=25|Caption='Exit Demo'|TabOrder=2|OnClick=Exit1Click"},
    {"MainForm/Panel2/Button19", "TButton",
     "Left=8|Top=40|Width=81|Height=25|Caption='About...'|TabOrder=1|OnClick=About1Click"},
    {"MainForm/MainMenu", "TMainMenu", ""},
    {"MainForm/MainMenu/File1", "TMenuItem", "Caption='File'"},
    {"MainForm/MainMenu/File1/About1", "TMenuItem", "Caption='About...'|OnClick=About1Click"},
    {"MainForm/MainMenu/File1/N1", "TMenuItem", "Caption='-'"},
    {"MainForm/MainMenu/File1/Exit1", "TMenuItem",
     "Caption='E&xit'|ShortCut=32883|OnClick=Exit1Click"},
};

// Some literals break in the middle of a property; the compiler joins them, so ClientWidth= and
// 176 are read as one item. The form is given by its client size alone: a Width or Height in the
// layout would be reported as a property too many.
const std::vector<TControl> WaitControls{
    {"WaitForm", "TWaitForm",
     "Left=200|Top=108|BorderStyle=bsDialog|Caption='TVistrel'|ClientHeight=63|ClientWidth="
     "176|" FONT "Position=poDesigned|OnCreate=FormCreate|PixelsPerInch=96|TextHeight=13"},
    {"WaitForm/Bevel1", "TBevel", "Left=8|Top=8|Width=161|Height=49|Shape=bsBox|Style=bsLowered"},
    {"WaitForm/Label1", "TLabel",
     "Left=24|Top=24|Width=129|Height=13|Alignment=taCenter|AutoSize=False|Caption='Please Wait "
     "...'"},
};

// Memo1 spells out its font because its height and name differ from those in FONT. It fills the
// panel inside a margin of 2 pixels: 601 - 2 * 2 = 597 wide and 297 - 2 * 2 = 293 high.
const std::vector<TControl> AboutControls{
    {"AboutForm", "TAboutForm",
     "Left=101|Top=108|BorderStyle=bsDialog|Caption='About "
     "TVistrel'|ClientHeight=344|ClientWidth=616|" FONT
     "Position=poScreenCenter|PixelsPerInch=96|TextHeight=13"},
    {"AboutForm/OKButton", "TButton",
     "Left=536|Top=312|Width=73|Height=25|Cancel=True|Caption='OK'|Default=True|ModalResult=1|"
     "TabOrder=0"},
    {"AboutForm/Panel1", "TPanel",
     "Left=8|Top=8|Width=601|Height=297|BevelInner=bvRaised|BevelOuter=bvLowered|Caption=''|"
     "TabOrder=1"},
    {"AboutForm/Panel1/Memo1", "TMemo",
     "Left=2|Top=2|Width=597|Height=293|Align=alClient|Font.Color=clWindowText|Font.Height=-13|"
     "Font.Name='Courier New'|Font.Style=[]|Lines.Strings=*|ParentFont=False|ReadOnly=True|"
     "ScrollBars=ssBoth|TabOrder=0|WordWrap=True"},
};

#undef FONT

// The controls of a layout in layout order, each with its path.
void Flatten(const TNode& Node, const std::string& Parent,
             std::vector<std::pair<std::string, const TNode*>>& Out) {
  // The form is passed with an empty Parent, so its path is its bare name without a leading slash;
  // below it come paths such as MainForm/Panel1.
  const std::string Path = Parent.empty() ? Node.Name : Parent + "/" + Node.Name;
  // The node goes in before its children, which gives the order of the tables. Out borrows the
  // pointers from the tree, so the tree must outlive it.
  Out.emplace_back(Path, &Node);
  for (const auto& C : Node.Children)
    Flatten(*C, Path, Out);
}

// Turns a row's properties into a map. No value may contain a bar, as there is no way to escape
// one; a key written twice keeps its last value.
std::map<std::string, std::string> Expected(std::string_view Properties) {
  std::map<std::string, std::string> Result;
  while (!Properties.empty()) {
    const auto Bar = Properties.find('|');
    // Without a further bar the count is npos, and substr takes everything that is left as the
    // last item.
    const std::string_view Item = Properties.substr(0, Bar);
    // The first = separates key from value, so a value may hold more of them. Each item needs one:
    // without it npos + 1 wraps round to 0 and the whole item becomes both key and value.
    const auto Eq = Item.find('=');
    Result[std::string(Item.substr(0, Eq))] = std::string(Item.substr(Eq + 1));
    // For Left=0|Top=8 the bar is at 6 and the next round starts at 7. The test for npos ends the
    // loop: npos + 1 would be 0 and bring the same text back for ever.
    Properties = Bar == std::string_view::npos ? std::string_view{} : Properties.substr(Bar + 1);
  }
  return Result;
}

struct TLayoutCase {
  const char* File;
  // Points at one of the tables above, which last as long as the program; copying a case does not
  // copy its table.
  const std::vector<TControl>* Controls;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a case
// would show up as raw bytes.
void PrintTo(const TLayoutCase& Case, std::ostream* Out) {
  *Out << Case.File;
}

// One run of each test below per layout file, with the case from GetParam().
class WindowLayout : public ::testing::TestWithParam<TLayoutCase> {};

TEST_P(WindowLayout, HoldsEveryControlInOrderWithItsPropertiesAndHandlers) {
  // Declared outside the macro, which runs its statement in a block of its own. A layout that
  // cannot be read ends the test here, before the null Form is used.
  std::unique_ptr<TNode> Form;
  ASSERT_NO_THROW(Form = layout_text::ReadLayout(demo_files::ReadText(GetParam().File)));
  std::vector<std::pair<std::string, const TNode*>> Found;
  Flatten(*Form, "", Found);
  const std::vector<TControl>& Want = *GetParam().Controls;
  // Fatal, because the loop indexes Found up to the size of Want.
  ASSERT_EQ(Found.size(), Want.size());
  for (std::size_t I = 0; I < Want.size(); ++I) {
    const auto& [Path, Node] = Found[I];
    // Fatal too: after one control missing or out of place the later rows would be compared with
    // the wrong controls, and each would report a fault.
    ASSERT_EQ(Path, Want[I].Path) << "control " << I << " in layout order";
    EXPECT_EQ(Node->Class, Want[I].Class) << Path;
    const std::map<std::string, std::string> Props = Expected(Want[I].Properties);
    // The properties are compared in both directions. This loop finds those the table does not
    // list and those with another value; the loop after it finds those the layout lacks.
    for (const auto& [Key, Value] : Node->Properties) {
      const auto It = Props.find(Key);
      if (It == Props.end()) {
        ADD_FAILURE() << Path << " carries " << Key << " = " << Show(Value);
        // It is the end iterator here and must not be read below.
        continue;
      }
      // A star leaves the value unchecked, but the key still has to be there for the second loop.
      if (It->second != "*") {
        EXPECT_EQ(Show(Value), It->second) << Path << "." << Key;
      }
    }
    for (const auto& [Key, Value] : Props)
      EXPECT_NE(Node->Find(Key), nullptr) << Path << " lacks " << Key;
  }
}

// Within each parent the tab order runs 0, 1, 2 ... without gaps or twins.
TEST_P(WindowLayout, TabOrderRunsWithoutGapsWithinEachParent) {
  // Form must stay alive for the whole test, since Found points into its tree.
  const auto Form = layout_text::ReadLayout(demo_files::ReadText(GetParam().File));
  std::vector<std::pair<std::string, const TNode*>> Found;
  Flatten(*Form, "", Found);
  for (const auto& [Path, Node] : Found) {
    std::vector<int> Orders;
    // Children without a TabOrder, such as bevels and labels, take no part. A parent with none at
    // all leaves Orders empty and passes.
    for (const auto& C : Node->Children)
      if (const TValue* T = C->Find("TabOrder")) Orders.push_back(std::stoi(T->Text));
    // Layout order is not tab order: TabSheet1 lists 0, 2, 3, 4, 5, 1, 6, 7, 8, 9, as Button7
    // comes after Button6.
    std::sort(Orders.begin(), Orders.end());
    // Once sorted, each number must equal its index. A gap such as 0, 2 fails at index 1, and so
    // does a twin such as 0, 0.
    for (std::size_t I = 0; I < Orders.size(); ++I)
      EXPECT_EQ(Orders[I], static_cast<int>(I)) << "tab order within " << Path;
  }
}

INSTANTIATE_TEST_SUITE_P(Demo, WindowLayout,
                         ::testing::Values(TLayoutCase{"MainUnit.layout", &MainControls},
                                           TLayoutCase{"WaitUnit.layout", &WaitControls},
                                           TLayoutCase{"AbtUnit.layout", &AboutControls}),
                         [](const auto& Info) {
                           // GoogleTest allows no dot in a test's name, so the extension is cut
                           // off: MainUnit.layout runs as MainUnit. The names must differ from
                           // case to case.
                           std::string Name = Info.param.File;
                           return Name.substr(0, Name.find('.'));
                         });

// The layout stores the credit lines, and they must be the ones the component makes itself.
TEST(MainLayout, StoresTheComponentsOwnCreditLines) {
  // Made fresh, so its credit lines are those it starts with. It has to live until the comparison
  // is done, because Own is a reference, not a copy.
  const Vistrl::TVistrel Component(nullptr);
  const platform::TStrings& Own = *Component.About();
  const auto Form = layout_text::ReadLayout(demo_files::ReadText("MainUnit.layout"));
  const TNode* Panel = Form->Child("Panel1");
  ASSERT_NE(Panel, nullptr);
  // Both picture controls store the lines for themselves, so each is checked. The table of the
  // main form has only a star for them.
  for (const char* Name : {"Vistrel1", "Vistrel2"}) {
    const TNode* Node = Panel->Child(Name);
    ASSERT_NE(Node, nullptr) << Name;
    const TValue* About = Node->Find("About.Strings");
    ASSERT_NE(About, nullptr) << Name;
    ASSERT_EQ(About->Kind, TValue::List);
    // The counts must agree before the loop, which indexes the layout's items by the component's
    // count.
    ASSERT_EQ(About->Items.size(), static_cast<std::size_t>(Own.Count())) << Name;
    for (int I = 0; I < Own.Count(); ++I)
      EXPECT_EQ(About->Items[static_cast<std::size_t>(I)], Own.Strings(I)) << Name << " line " << I;
  }
}

// ---------------------------------------------------------------------------------------------
// The About text

class AboutText : public ::testing::Test {
 protected:
  // Each step is fatal because the next one uses its result; GoogleTest does not run the test's
  // body after a fatal failure in SetUp.
  void SetUp() override {
    const auto Form = layout_text::ReadLayout(demo_files::ReadText("AbtUnit.layout"));
    const TNode* Panel = Form->Child("Panel1");
    ASSERT_NE(Panel, nullptr);
    const TNode* Memo = Panel->Child("Memo1");
    ASSERT_NE(Memo, nullptr);
    const TValue* Lines = Memo->Find("Lines.Strings");
    ASSERT_NE(Lines, nullptr);
    ASSERT_EQ(Lines->Kind, TValue::List);
    // Copied, since the tree that holds the lines is gone when SetUp returns.
    L = Lines->Items;
    // The tests below name lines by number up to 114, so a line added or removed has to fail here
    // first.
    ASSERT_EQ(L.size(), 114u);
  }

  // Line N counted from 1, as the box shows it.
  const std::string& Line(std::size_t N) const { return L.at(N - 1); }

  std::vector<std::string> L;
};

// Parentheses choose the constructor that repeats a character, here 41 times; braces would make a
// string of two characters.
const std::string Rule(41, '=');

TEST_F(AboutText, FixedLinesStandAsWritten) {
  struct TFixed {
    std::size_t Number;
    std::string_view Text;
  };
  const std::vector<TFixed> Fixed{
      {1, Rule},
      {2, " TVistrel Component Demonstration"},
      {3, Rule},
      {4, ""},
      {5, "   Component: TVistrel"},
      {10, "   Description:"},
      {11, "     TVistrel can manipulate images. Version 1.2 includes the"},
      {12, "   following: "},
      {13, "     * Arithmetic operations:"},
      {14, "         - Add           - Subtract"},
      {15, "         - Multiply      - Square"},
      {16, "         - Brighten      - Darken"},
      {17, "         - Increase/Decrease Contrast."},
      {18, "     * Logical operations:"},
      {19, "         - AND           - OR"},
      {20, "         - XOR           - NOT"},
      {21, "         - Left-Shift    - Right-Shift."},
      {22, "     * Alphablending operations: Alpha composite types include "},
      {23, "         - OVER          - IN "},
      {24, "         - OUT           - ATOP "},
      {25, "         - XOR           - PLUS "},
      {26, "     * Morphological operations:"},
      {27, "         - Erode         - Dilate"},
      {28, "         - Open          - Close. "},
      {29, "     * Geometric transforms:"},
      {30, "         - Mirror."},
      {31, "     * Blazingly fast access to individual pixels for extending"},
      {32, "       the component with your own operations. "},
      {33, ""},
      {114, ""},
  };
  for (const TFixed& F : Fixed)
    EXPECT_EQ(Line(F.Number), F.Text) << "line " << F.Number;
}

TEST_F(AboutText, SectionsStandWhereTheBoxExpectsThem) {
  // The version's value lines up with the component's name above it.
  const auto ValueColumn = [](const std::string& S) {
    return S.find_first_not_of(' ', S.find(':') + 1);
  };
  EXPECT_TRUE(Line(6).starts_with("   Version:")) << Line(6);
  EXPECT_EQ(ValueColumn(Line(6)), ValueColumn(Line(5)));
  // The blank is part of the check: a version of 1.25 would not pass.
  EXPECT_EQ(Line(6).substr(ValueColumn(Line(6)), 4), "1.2 ");
  EXPECT_NE(Line(6).find("C++20"), std::string::npos);
  EXPECT_NE(Line(6).find("Qt 6"), std::string::npos);

  EXPECT_EQ(Line(34), Rule);
  EXPECT_NE(Line(35).find("Pricing"), std::string::npos);
  EXPECT_EQ(Line(36), Rule);

  // The order form lies between two cut lines and ends in a grand total.
  EXPECT_NE(Line(44).find("8<"), std::string::npos) << Line(44);
  // The closing cut line repeats the opening one exactly.
  EXPECT_EQ(Line(75), Line(44));
  bool Total = false;
  // The lines strictly between the two cuts, 45 to 74. None may hold another cut mark, and the
  // total may stand on any of them, so Total is gathered over the loop and checked after it.
  for (std::size_t N = 45; N < 75; ++N) {
    EXPECT_EQ(Line(N).find("8<"), std::string::npos) << "line " << N;
    Total = Total || Line(N).find("Grand total") != std::string::npos;
  }
  EXPECT_TRUE(Total);

  EXPECT_EQ(Line(98), Rule);
  EXPECT_EQ(Line(113), Rule);
}

// With word wrap on, a line wider than the memo would break its tables: 597 pixels less the
// frame and the scroll bar leave 72 characters of 10-point Courier New.
TEST_F(AboutText, EveryLineFitsTheMemoInPlainText) {
  for (std::size_t N = 1; N <= L.size(); ++N) {
    // The size is in bytes; it equals the number of characters because the loop below admits
    // nothing but printable ASCII.
    EXPECT_LE(Line(N).size(), 72u) << "line " << N;
    // Rules out tabs as well as bytes above 127, whether char is signed, which makes them
    // negative, or unsigned.
    for (const char C : Line(N))
      EXPECT_TRUE(C >= 32 && C < 127) << "line " << N;
  }
}

// The text names no real address: every mail or web address lies under example.org.
TEST_F(AboutText, AddressesAreUnderExampleOrg) {
  std::size_t Addresses = 0;
  for (const std::string& S : L) {
    std::size_t Start = 0;
    while (Start < S.size()) {
      // At the last word find gives npos, the largest value there is, and min brings it back to
      // the end of the line.
      const std::size_t End = std::min(S.find(' ', Start), S.size());
      std::string Word = S.substr(Start, End - Start);
      // Steps over the blank. A run of blanks yields empty words, which hold no address and are
      // passed over below.
      Start = End + 1;
      const std::size_t At = Word.find('@'), Scheme = Word.find("://");
      if (At == std::string::npos && Scheme == std::string::npos) continue;
      // The host starts after the @ or, in a web address, after the three characters of the
      // scheme's separator; a word with both is read as mail. What follows the first slash is then
      // dropped.
      std::string Host = At != std::string::npos ? Word.substr(At + 1) : Word.substr(Scheme + 3);
      Host = Host.substr(0, Host.find('/'));
      // Punctuation of the sentence round the address is taken off from the end, so a host read as
      // example.org). loses the full stop and then the parenthesis. The check for empty comes
      // first because back() needs a character.
      while (!Host.empty() &&
             std::string_view(".,;:)\"").find(Host.back()) != std::string_view::npos)
        Host.pop_back();
      ++Addresses;
      // The dot in the suffix matters: a subdomain passes, while notexample.org does not.
      EXPECT_TRUE(Host == "example.org" || Host.ends_with(".example.org")) << Word;
    }
  }
  // Without this the test would pass on a text in which the scan recognised no address at all.
  EXPECT_GE(Addresses, 1u);
}

}  // namespace
