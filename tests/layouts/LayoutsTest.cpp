/*
 * Feeds layout texts written in the tests to ReadLayout and checks the component tree it builds,
 * the values that reach the setters and the errors it throws. The fixture registers probe classes
 * whose setters store into plain fields, so a test reads a text into a root form, finds a
 * component by name and compares its fields. Base classes are registered ahead of the classes
 * derived from them, because a registration takes its base as an argument. A refused text must
 * throw ELayoutError with the exact message and line and leave the root without the components
 * that read created.
 */
#include "platform/Layouts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Controls.h"

namespace platform {
namespace {

enum TShade : std::uint8_t { shLight, shDark };
using TFlags = std::uint8_t;

// Everything a published table can hold, recorded as it is set.
class TProbe : public TWinControl {
 public:
  explicit TProbe(TComponent* AOwner) : TWinControl(AOwner) {}

  std::int32_t Count = 0;
  std::int64_t Big = 0;
  std::uint8_t Small = 0;
  bool Flag = false;
  TShade Shade = shLight;
  TColor Colour = 0;
  TFlags Flags = 0;
  std::string Title;
  std::vector<std::string> Lines;
  std::vector<std::uint8_t> Data;
  // Stays null until a layout's reference is resolved, which can happen only once the named
  // component exists.
  TProbe* Target = nullptr;
  TKeyPressEvent OnKey;
  // What Target was when Loaded ran: references are resolved before.
  TProbe* TargetWhenLoaded = nullptr;

  // Takes its snapshot at the moment of the call, so a test can tell whether references were
  // resolved before or after it.
  void Loaded() override;
};

// A component that is not a control: it nests only in another TItem.
class TItem : public TComponent {
 public:
  explicit TItem(TComponent* AOwner) : TComponent(AOwner) {}
  // Accepts another TItem or the owner and returns false for any other parent. Directly under the
  // root the cast yields null, so Parent stays null although the placement is accepted; nested in
  // a TItem, Parent points to that item.
  bool SetParentComponent(TComponent* AParent) override {
    Parent = dynamic_cast<TItem*>(AParent);
    return Parent != nullptr || AParent == Owner();
  }
  TItem* Parent = nullptr;
};

// The root most tests read into. Its two handlers have different signatures on purpose: one fits
// OnClick, the other OnKey, so binding the wrong one can be tested as an error.
class TTestForm : public TWinControl {
 public:
  explicit TTestForm(TComponent* AOwner) : TWinControl(AOwner) {}
  void ButtonClick(TObject* Sender) { Clicks.push_back(Sender); }
  // Clears an 'x' through the reference, which shows the caller whether its own variable was
  // passed along or a copy.
  void KeyFilter(TObject* Sender, char& Key) {
    Clicks.push_back(Sender);
    if (Key == 'x') Key = 0;
  }
  // Both handlers append here, so the order of the entries is the order of the calls.
  std::vector<TObject*> Clicks;
  // Names in the order in which Loaded ran. The probes write them; this form does not add its own
  // name.
  std::vector<std::string> LoadLog;
};

// Defined down here because the cast needs TTestForm as a complete type.
void TProbe::Loaded() {
  TWinControl::Loaded();
  TargetWhenLoaded = Target;
  // Goes through the owner, not the parent, so a probe nested in other probes still logs to the
  // root. With an owner that is no TTestForm, nothing is logged.
  if (auto* Form = dynamic_cast<TTestForm*>(Owner())) Form->LoadLog.push_back(Name());
}

// A root with published fields; the layout must fill them.
class TFieldForm : public TTestForm {
 public:
  using TTestForm::TTestForm;
  // Matched to a component by the published name, which here equals the member's name. Null before
  // a read, and null again after a failed one.
  TProbe* Probe1 = nullptr;
  TProbe* Probe2 = nullptr;
};

// Registered but not creatable by a layout, like a window class.
class TOtherForm : public TTestForm {
 public:
  using TTestForm::TTestForm;
};

// Differs from TProbe only in its registration: a Count of its own, whose setter throws, takes
// precedence over the inherited one.
class TThrowing : public TProbe {
 public:
  using TProbe::TProbe;
};

// Brings a partner of its own along: a child control of the same owner, made by its
// constructor.
class TPair : public TProbe {
 public:
  // The partner is owned by AOwner, so it counts among the root's components although no layout
  // text names it. Undoing a refused read therefore has to cover more than the blocks that were
  // read.
  explicit TPair(TComponent* AOwner) : TProbe(AOwner) { (new TProbe(AOwner))->SetParent(this); }
};

// The test framework builds a new fixture for every test, so registrations and components do not
// carry over from one test to the next.
class LayoutsTest : public ::testing::Test {
 protected:
  LayoutsTest() {
    // Must come before the lookup of TWinControl, since the registry starts out without these
    // classes.
    RegisterControlClasses(Registry);
    const TClassInfo* WinControl = Registry.Find("TWinControl");
    TPublisher<TProbe> P(Registry.Register<TProbe>("TProbe", WinControl));
    // A dotted name such as Font.Color is published as one whole name. The integer type sets the
    // accepted range, so Small takes 0 to 255, while Font.Color states its own, 0 to 16777215. The
    // numbers given to Flags are bit positions, not masks: [fA, fC] sets bits 0 and 2, which gives
    // 5.
    P.Integer("Count", [](TProbe& O, std::int32_t V) { O.Count = V; })
        .Integer<std::int64_t>("Big", [](TProbe& O, std::int64_t V) { O.Big = V; })
        .Integer<std::uint8_t>("Small", [](TProbe& O, std::uint8_t V) { O.Small = V; })
        .Boolean("Flag", [](TProbe& O, bool V) { O.Flag = V; })
        .Enum<TShade>("Shade", [](TProbe& O, TShade V) { O.Shade = V; },
                      {{"shLight", shLight}, {"shDark", shDark}})
        .IntegerOrIdent<TColor>(
            "Font.Color", [](TProbe& O, TColor V) { O.Colour = V; },
            {{"clRed", clRed}, {"clWindowText", clWindowText}}, 0, 0xFFFFFF)
        .Set<TFlags>("Flags", [](TProbe& O, TFlags V) { O.Flags = V; },
                     {{"fA", 0}, {"fB", 1}, {"fC", 2}})
        .String("Title", [](TProbe& O, const std::string& V) { O.Title = V; })
        .Strings("Lines.Strings", [](TProbe& O, const std::vector<std::string>& V) { O.Lines = V; })
        .Binary("Picture.Data", [](TProbe& O, const std::vector<std::uint8_t>& V) { O.Data = V; })
        .Component<TProbe>("Target", [](TProbe& O, TProbe* V) { O.Target = V; })
        .Event("OnClick", &TControl::OnClick)
        .Event("OnKey", &TProbe::OnKey);
    // The layouts below also set Align and TabOrder on probes; these come from the platform's own
    // publishing helpers, so the real setters are exercised.
    PublishAlign(P);
    PublishTabOrder(P);
    // Publishes Count a second time, under the derived class. The setter's exception must come out
    // as an ELayoutError that names the property and keeps the setter's text.
    TPublisher<TThrowing>(Registry.Register<TThrowing>("TThrowing", Registry.Find("TProbe")))
        .Integer("Count",
                 [](TThrowing&, std::int32_t) { throw EConvertError("no counting here"); });
    // Publishes nothing itself; its properties come from TProbe through the base given here.
    Registry.Register<TPair>("TPair", Registry.Find("TProbe"));
    // Has no registered base and publishes nothing, so a TItem block can hold other blocks but no
    // properties.
    Registry.Register<TItem>("TItem", nullptr);
    // The last argument makes the class usable as a root but not as a block inside a layout. The
    // reference is used again after another class has been registered, so entries must stay in
    // place while the registry grows.
    TClassInfo& FormClass = Registry.Register<TTestForm>("TTestForm", WinControl, false);
    TPublisher<TTestForm>(FormClass)
        .Handler("ButtonClick", &TTestForm::ButtonClick)
        .Handler("KeyFilter", &TTestForm::KeyFilter);
    // The handlers are inherited through the base, while the fields belong to this class alone; a
    // layout read into it must supply a component for both.
    TPublisher<TFieldForm>(Registry.Register<TFieldForm>("TFieldForm", &FormClass, false))
        .Field("Probe1", &TFieldForm::Probe1)
        .Field("Probe2", &TFieldForm::Probe2);
    Registry.Register<TOtherForm>("TOtherForm", &FormClass, false);
  }

  void Read(const std::string& Text) { ReadLayout(Text, Form, Registry); }
  // Throws instead of returning null, so a component that is missing or of another class fails the
  // test with its name and not through a null dereference.
  TProbe& Probe(const char* Name) {
    auto* P = dynamic_cast<TProbe*>(Form.FindComponent(Name));
    if (P == nullptr) throw std::runtime_error(std::string("no probe ") + Name);
    return *P;
  }

  TClassRegistry Registry;
  // Has no owner, being the root itself. It is declared after Registry and so destroyed before it.
  TTestForm Form{nullptr};
};

// P exercises the notations and the lower limits, Q the upper limits and the empty forms.
TEST_F(LayoutsTest, EveryValueKindReachesItsSetter) {
  Read(R"(object Form1: TTestForm
  object P: TProbe
    Count = -11
    Big = -9223372036854775808
    Small = 255
    Flag = True
    Shade = shDark
    Font.Color = clRed
    Flags = [fA, fC]
    Title = 'It''s '#9'a'#233'b' +
      ' continued' + ''
    Lines.Strings = (
      'one'
      ''
      'two' +
      ' halves'
      #65#66)
    Picture.Data = {
      00FF10 2a
      7F}
  end
  object Q: TProbe
    Big = 9223372036854775807
    Font.Color = 65535
    Flags = []
    Lines.Strings = ()
    Picture.Data = {}
  end
end
)");
  const TProbe& P = Probe("P");
  EXPECT_EQ(P.Count, -11);
  // The magnitude 9223372036854775808 does not fit a positive 64-bit integer, so the sign has to
  // be taken into account before the range is judged. The same digits without the minus are
  // refused in the table below.
  EXPECT_EQ(P.Big, INT64_MIN);
  EXPECT_EQ(P.Small, 255);
  EXPECT_TRUE(P.Flag);
  EXPECT_EQ(P.Shade, shDark);
  EXPECT_EQ(P.Colour, clRed);
  EXPECT_EQ(P.Flags, 0b101);
  // A doubled quote stands for one quote, #9 is a tab and #233 becomes the two UTF-8 bytes C3 A9.
  // The expected literal is split after A9 because the following b is a hexadecimal digit and
  // would be read as part of the escape.
  EXPECT_EQ(P.Title,
            "It's \ta\xC3\xA9"
            "b continued");
  // The '+' joins two strings into one item, whereas a line break alone starts a new one. The
  // empty string counts as an item, and #65#66 forms a single string.
  EXPECT_EQ(P.Lines, (std::vector<std::string>{"one", "", "two halves", "AB"}));
  // Spaces and line breaks may stand between pairs of digits, and both letter cases are accepted.
  EXPECT_EQ(P.Data, (std::vector<std::uint8_t>{0x00, 0xFF, 0x10, 0x2A, 0x7F}));
  const TProbe& Q = Probe("Q");
  EXPECT_EQ(Q.Big, INT64_MAX);
  // The same property took the identifier clRed in P, so both notations lead to one setter.
  EXPECT_EQ(Q.Colour, 65535);
  EXPECT_EQ(Q.Flags, 0);
  EXPECT_TRUE(Q.Lines.empty());
  EXPECT_TRUE(Q.Data.empty());
  EXPECT_EQ(Form.Name(), "Form1");
}

TEST_F(LayoutsTest, BlocksNestAsParentsAllOwnedByTheRoot) {
  Read(R"(object Form1: TTestForm
  object Outer: TProbe
    Left = 1
    Top = 2
    Width = 30
    Height = 40
    object Inner: TProbe
      object Deep: TProbe
      end
    end
    object Sibling: TProbe
    end
  end
  object Item1: TItem
    object Item2: TItem
    end
  end
end
)");
  TProbe& Outer = Probe("Outer");
  // Width and Height are turned into edges: 1 + 30 = 31 and 2 + 40 = 42.
  EXPECT_EQ(Outer.BoundsRect(), Rect(1, 2, 31, 42));
  EXPECT_EQ(Outer.Parent(), &Form);
  EXPECT_EQ(Probe("Inner").Parent(), &Outer);
  EXPECT_EQ(Probe("Deep").Parent(), &Probe("Inner"));
  EXPECT_EQ(Probe("Sibling").Parent(), &Outer);
  // Deep is not counted, being a child of Inner.
  ASSERT_EQ(Outer.ControlCount(), 2);
  EXPECT_EQ(Outer.Controls(0), &Probe("Inner"));
  // Nesting decides the parent only. Ownership by the root is what lets FindComponent on the form
  // reach a component at any depth.
  for (const char* Name : {"Outer", "Inner", "Deep", "Sibling", "Item1", "Item2"})
    EXPECT_EQ(Form.FindComponent(Name)->Owner(), &Form) << Name;
  auto* Item2 = dynamic_cast<TItem*>(Form.FindComponent("Item2"));
  ASSERT_NE(Item2, nullptr);
  EXPECT_EQ(Item2->Parent, Form.FindComponent("Item1"));
}

// A refers to B before B exists, so the name has to be kept until the whole text is read. The two
// also refer to each other, so no order of creation could satisfy both at once.
TEST_F(LayoutsTest, ReferencesResolveAfterTheWholeTextAndBeforeLoaded) {
  Read(R"(object Form1: TTestForm
  object A: TProbe
    Target = B
  end
  object B: TProbe
    Target = a
  end
end
)");
  EXPECT_EQ(Probe("A").Target, &Probe("B")) << "a forward reference";
  EXPECT_EQ(Probe("B").Target, &Probe("A")) << "names compare without regard to case";
  // Would be null if Loaded ran before the references were resolved.
  EXPECT_EQ(Probe("A").TargetWhenLoaded, &Probe("B"));
}

TEST_F(LayoutsTest, EventsBindToTheRootsHandlers) {
  Read(R"(object Form1: TTestForm
  object A: TProbe
    OnClick = ButtonClick
    OnKey = KeyFilter
  end
end
)");
  TProbe& A = Probe("A");
  // Stops the test here if nothing was bound, before the event is called.
  ASSERT_TRUE(A.OnClick);
  A.OnClick(&A);
  ASSERT_TRUE(A.OnKey);
  char Key = 'x';
  A.OnKey(&A, Key);
  EXPECT_EQ(Key, 0) << "the key arrives by reference";
  EXPECT_EQ(Form.Clicks, (std::vector<TObject*>{&A, &A}));
}

TEST_F(LayoutsTest, LoadedRunsOnceForEachComponentRootFirst) {
  // Adds the root's own name to the log, which TTestForm leaves out; without it the root's place
  // in the order could not be seen.
  struct TLogForm : TTestForm {
    using TTestForm::TTestForm;
    void Loaded() override {
      TTestForm::Loaded();
      LoadLog.push_back(Name());
    }
  };
  TClassRegistry& R = Registry;
  // Registered inside the test because the class is local to it. ReadLayout compares the class
  // named in the text with that of the root, so the root's class must be known too.
  R.Register<TLogForm>("TLogForm", R.Find("TTestForm"), false);
  TLogForm Root(nullptr);
  ReadLayout("object Root: TLogForm\n  object A: TProbe\n  end\n  object B: TProbe\n  end\nend\n",
             Root, Registry);
  for (const char* Name : {"A", "B"}) {
    auto* P = dynamic_cast<TProbe*>(Root.FindComponent(Name));
    ASSERT_NE(P, nullptr);
    EXPECT_FALSE(P->Loading());
  }
  EXPECT_FALSE(Root.Loading());
  // The root comes first, then the components in the order of the text. A second call of Loaded
  // would show up as a repeated name.
  EXPECT_EQ(Root.LoadLog, (std::vector<std::string>{"Root", "A", "B"}));
}

TEST_F(LayoutsTest, TabOrderNotedWhileLoadingIsSortedAfterwards) {
  // Each TabOrder is read before its later siblings exist.
  Read(R"(object Form1: TTestForm
  object C: TProbe
    TabOrder = 2
  end
  object A: TProbe
    TabOrder = 0
  end
  object B: TProbe
    TabOrder = 1
  end
end
)");
  // C asks for position 2 while it is the sole child, so applying the number at once could not
  // give this order. The wanted positions 2, 0 and 1 have to be kept and sorted at the end.
  EXPECT_EQ(Form.TabList(), (std::vector<TWinControl*>{&Probe("A"), &Probe("B"), &Probe("C")}));
  EXPECT_EQ(Probe("C").TabOrder(), 2);
}

TEST_F(LayoutsTest, FieldsAreSetToTheComponentsOfTheirNames) {
  TFieldForm Root(nullptr);
  // Probe2 stands first in the text, so matching fields by position would swap the two.
  ReadLayout(
      "object F: TFieldForm\n  object Probe2: TProbe\n  end\n"
      "  object Probe1: TProbe\n  end\nend\n",
      Root, Registry);
  EXPECT_EQ(Root.Probe1, Root.FindComponent("Probe1"));
  EXPECT_EQ(Root.Probe2, Root.FindComponent("Probe2"));
  // The comparisons above would also hold if the field and the lookup were both null.
  EXPECT_NE(Root.Probe1, nullptr);
}

TEST_F(LayoutsTest, LineEndingsCaseAndByteOrderMarkAreTolerated) {
  // Covers a UTF-8 byte order mark, CRLF line ends, a blank line, keywords and names in other
  // cases, and a last line without a line end.
  Read(
      "\xEF\xBB\xBFOBJECT Form1: ttestform\r\n  object A: TPROBE\r\n    flag = TRUE\r\n"
      "    SHADE = SHDARK\r\n\r\n  END\r\nend");
  EXPECT_TRUE(Probe("A").Flag);
  EXPECT_EQ(Probe("A").Shade, shDark);
}

// One refused text with the exact error it must give. The line appears twice, as a number and
// within the message, because the exception carries both.
struct TBadLayout {
  // Also becomes the name of the test once reduced to letters and digits, so two cases must still
  // differ after that.
  const char* What;
  const char* Text;
  std::int32_t Line;
  const char* Message;
};

const TBadLayout BadLayouts[] = {
    {"empty text", "", 1, "Line 1: 'object' expected, not the end of the text"},
    {"unknown class", "object F: TTestForm\n  object A: TNoSuch\n  end\nend\n", 2,
     "Line 2: unknown class 'TNoSuch'"},
    {"root class differs", "object F: TOtherForm\nend\n", 1,
     "Line 1: the layout is for a TOtherForm, not a TTestForm"},
    {"root class unknown", "object F: TNoSuch\nend\n", 1, "Line 1: unknown class 'TNoSuch'"},
    {"class not creatable", "object F: TTestForm\n  object G: TOtherForm\n  end\nend\n", 2,
     "Line 2: a TOtherForm cannot be created by a layout"},
    {"unknown property", "object F: TTestForm\n  object A: TProbe\n    Widht = 3\n  end\nend\n", 3,
     "Line 3: unknown property 'Widht' of TProbe"},
    {"unknown dotted property",
     "object F: TTestForm\n  object A: TProbe\n    Font.Nmae = 'x'\n  end\nend\n", 3,
     "Line 3: unknown property 'Font.Nmae' of TProbe"},
    {"string for an integer",
     "object F: TTestForm\n  object A: TProbe\n    Count = '3'\n  end\nend\n", 3,
     "Line 3: property 'Count' of TProbe takes an integer, not a string"},
    {"integer for an enumeration",
     "object F: TTestForm\n  object A: TProbe\n    Shade = 1\n  end\nend\n", 3,
     "Line 3: property 'Shade' of TProbe takes an identifier, not an integer"},
    {"identifier for a string",
     "object F: TTestForm\n  object A: TProbe\n    Title = hello\n  end\nend\n", 3,
     "Line 3: property 'Title' of TProbe takes a string, not an identifier"},
    {"list for binary",
     "object F: TTestForm\n  object A: TProbe\n    Picture.Data = ()\n  end\nend\n", 3,
     "Line 3: property 'Picture.Data' of TProbe takes binary data, not a string list"},
    {"unknown identifier",
     "object F: TTestForm\n  object A: TProbe\n    Align = alMiddle\n  end\nend\n", 3,
     "Line 3: unknown value 'alMiddle' for property 'Align' of TProbe"},
    {"unknown boolean", "object F: TTestForm\n  object A: TProbe\n    Flag = Yes\n  end\nend\n", 3,
     "Line 3: unknown value 'Yes' for property 'Flag' of TProbe"},
    {"unknown set element",
     "object F: TTestForm\n  object A: TProbe\n    Flags = [fA, fZ]\n  end\nend\n", 3,
     "Line 3: unknown value 'fZ' for property 'Flags' of TProbe"},
    {"byte out of range", "object F: TTestForm\n  object A: TProbe\n    Small = 256\n  end\nend\n",
     3, "Line 3: value 256 out of range for property 'Small' of TProbe (0 to 255)"},
    {"32-bit out of range",
     "object F: TTestForm\n  object A: TProbe\n    Width = 2147483648\n  end\nend\n", 3,
     "Line 3: value 2147483648 out of range for property 'Width' of TProbe (-2147483648 to "
     "2147483647)"},
    {"colour out of range",
     "object F: TTestForm\n  object A: TProbe\n    Font.Color = -1\n  end\nend\n", 3,
     "Line 3: value -1 out of range for property 'Font.Color' of TProbe (0 to 16777215)"},
    {"beyond 64 bits",
     "object F: TTestForm\n  object A: TProbe\n    Big = 9223372036854775808\n  end\nend\n", 3,
     "Line 3: integer 9223372036854775808 out of range"},
    {"not a number", "object F: TTestForm\n  object A: TProbe\n    Count = 1.5\n  end\nend\n", 3,
     "Line 3: invalid number '1.5'"},
    {"unknown handler",
     "object F: TTestForm\n  object A: TProbe\n    OnClick = ButtonClik\n  end\nend\n", 3,
     "Line 3: unknown handler 'ButtonClik' of TTestForm"},
    {"handler of another kind",
     "object F: TTestForm\n  object A: TProbe\n    OnClick = KeyFilter\n  end\nend\n", 3,
     "Line 3: handler 'KeyFilter' does not fit the event 'OnClick' of A"},
    {"unknown component",
     "object F: TTestForm\n  object A: TProbe\n    Target = Nobody\n  end\nend\n", 3,
     "Line 3: unknown component 'Nobody' for property 'Target' of A"},
    {"component of another class",
     "object F: TTestForm\n  object I: TItem\n  end\n  object A: TProbe\n    Target = I\n  "
     "end\nend\n",
     5, "Line 5: 'I' is not a TProbe (property 'Target' of A)"},
    {"duplicate name",
     "object F: TTestForm\n  object A: TProbe\n  end\n  object a: TProbe\n  end\nend\n", 4,
     "Line 4: duplicate name 'a'"},
    {"control placed in an item",
     "object F: TTestForm\n  object I: TItem\n    object A: TProbe\n    end\n  end\nend\n", 3,
     "Line 3: a TProbe cannot be placed in I (a TItem)"},
    {"missing '='", "object F: TTestForm\n  object A: TProbe\n    Count 3\n  end\nend\n", 3,
     "Line 3: '=' expected, not the integer 3"},
    {"missing value", "object F: TTestForm\n  object A: TProbe\n    Count =\n  end\nend\n", 3,
     "Line 3: value expected after '='"},
    {"unterminated string",
     "object F: TTestForm\n  object A: TProbe\n    Title = 'abc\n  end\nend\n", 3,
     "Line 3: unterminated string"},
    {"'#' without a code",
     "object F: TTestForm\n  object A: TProbe\n    Title = 'a'#\n  end\nend\n", 3,
     "Line 3: character code expected after '#'"},
    {"character code too large",
     "object F: TTestForm\n  object A: TProbe\n    Title = #1114112\n  end\nend\n", 3,
     "Line 3: character code out of range"},
    {"'+' without a string",
     "object F: TTestForm\n  object A: TProbe\n    Title = 'a' +\n  end\nend\n", 4,
     "Line 4: string expected after '+', not 'end'"},
    {"odd hex digits",
     "object F: TTestForm\n  object A: TProbe\n    Picture.Data = {\n  ABC}\n  end\nend\n", 4,
     "Line 4: binary data must be pairs of hexadecimal digits"},
    {"hex pair split",
     "object F: TTestForm\n  object A: TProbe\n    Picture.Data = {A B}\n  end\nend\n", 3,
     "Line 3: binary data must be pairs of hexadecimal digits"},
    {"unterminated binary", "object F: TTestForm\n  object A: TProbe\n    Picture.Data = {\n  00\n",
     3, "Line 3: binary data without its closing '}'"},
    {"set element not an identifier",
     "object F: TTestForm\n  object A: TProbe\n    Flags = [fA, 3]\n  end\nend\n", 3,
     "Line 3: a set element expected, not the integer 3"},
    {"list item not a string",
     "object F: TTestForm\n  object A: TProbe\n    Lines.Strings = (\n      'a'\n      b)\n  "
     "end\nend\n",
     5, "Line 5: ')' expected, not 'b'"},
    {"unexpected character", "object F: TTestForm\n  object A: TProbe\n    Count = @\n  end\nend\n",
     3, "Line 3: unexpected character '@'"},
    {"control character", "object F: TTestForm\n\x01\nend\n", 2, "Line 2: unexpected character #1"},
    {"two properties on a line",
     "object F: TTestForm\n  object A: TProbe\n    Count = 1 Small = 2\n  end\nend\n", 3,
     "Line 3: end of line expected before 'Small'"},
    {"property after a child", "object F: TTestForm\n  object A: TProbe\n  end\n  Width = 3\nend\n",
     4, "Line 4: property 'Width' after a child block: properties come first"},
    {"missing end", "object F: TTestForm\n  object A: TProbe\n    Count = 1\nend\n", 4,
     "Line 4: 'end' expected, not the end of the text"},
    {"text after the end", "object F: TTestForm\nend\nobject G: TTestForm\nend\n", 3,
     "Line 3: text after the end of the layout"},
    {"missing class name", "object F: TTestForm\n  object A:\n  end\nend\n", 2,
     "Line 2: a class name expected after 'object'"},
    {"missing name", "object\nend\n", 1, "Line 1: a name expected after 'object'"},
    {"setter refuses the value",
     "object F: TTestForm\n  object A: TThrowing\n    Count = 1\n  end\nend\n", 3,
     "Line 3: cannot set property 'Count' of TThrowing: no counting here"},
};

class BadLayoutTest : public LayoutsTest, public ::testing::WithParamInterface<TBadLayout> {};

// Runs once for every row of the table. Any exception other than ELayoutError escapes the handler
// and fails the case.
TEST_P(BadLayoutTest, IsRefusedNamingItsLineAndLeavesNothingBehind) {
  const TBadLayout& Case = GetParam();
  try {
    Read(Case.Text);
    // Reached only when the read returns normally. It records the failure and leaves the function
    // without throwing, so the handler below does not see it.
    FAIL() << "accepted: " << Case.What;
  } catch (const ELayoutError& E) {
    EXPECT_EQ(E.Message(), Case.Message);
    EXPECT_EQ(E.Line(), Case.Line);
  }
  EXPECT_EQ(Form.ComponentCount(), 0) << "what the read created is deleted";
  EXPECT_EQ(Form.ControlCount(), 0);
  // A refused read must also end the loading state, or the root would remain marked as loading.
  EXPECT_FALSE(Form.Loading());
}

INSTANTIATE_TEST_SUITE_P(Cases, BadLayoutTest, ::testing::ValuesIn(BadLayouts),
                         [](const auto& Info) {
                           // Test names may not contain spaces or punctuation, so these are
                           // dropped: "32-bit out of range" becomes "32bitoutofrange".
                           std::string Name;
                           // The cast matters because isalnum is undefined for negative values,
                           // which a plain char can hold.
                           for (const char* P = Info.param.What; *P != 0; ++P)
                             if (std::isalnum(static_cast<unsigned char>(*P))) Name += *P;
                           return Name;
                         });

TEST_F(LayoutsTest, MissingFieldComponentAndWrongFieldClassAreRefused) {
  TFieldForm Root(nullptr);
  try {
    ReadLayout("object F: TFieldForm\n  object Probe1: TProbe\n  end\nend\n", Root, Registry);
    FAIL();
  } catch (const ELayoutError& E) {
    EXPECT_EQ(E.Message(),
              "Line 4: the layout has no component 'Probe2' for the field of TFieldForm");
  }
  EXPECT_EQ(Root.Probe1, nullptr) << "the field set by the failed read is cleared";
  EXPECT_EQ(Root.ComponentCount(), 0);
  try {
    ReadLayout("object F: TFieldForm\n  object Probe1: TItem\n  end\nend\n", Root, Registry);
    FAIL();
  } catch (const ELayoutError& E) {
    EXPECT_EQ(E.Message(), "Line 2: 'Probe1' is a TItem, but the field of TFieldForm is a TProbe");
  }
}

// Many siblings, each referring to the next and given the tab order that reverses them.
std::string Siblings(int Count, const std::string& Tail = "") {
  std::string Text = "object F: TTestForm\n";
  // With a Count of 3, P0 gets tab order 2 and refers to p1, while P2 gets 0 and refers back to
  // p0. The lower-case p makes the lookups depend on ignoring case. Each sibling takes four lines,
  // which the line number expected for the duplicate relies on.
  for (int I = 0; I < Count; ++I)
    Text += "  object P" + std::to_string(I) +
            ": TProbe\n    TabOrder = " + std::to_string(Count - 1 - I) + "\n    Target = p" +
            std::to_string((I + 1) % Count) + "\n  end\n";
  // Tail goes after the last sibling but still inside the root's block, so a test can add a faulty
  // block there.
  return Text + Tail + "end\n";
}

// Checks five orders at once: components, controls, references, tab positions and Loaded calls.
TEST_F(LayoutsTest, ManySiblingsKeepTheirOrderReferencesAndTabOrder) {
  constexpr int Count = 300;
  Read(Siblings(Count));
  ASSERT_EQ(Form.ComponentCount(), Count);
  const std::vector<TWinControl*> Tabs = Form.TabList();
  ASSERT_EQ(Tabs.size(), std::size_t{Count});
  for (int I = 0; I < Count; ++I) {
    const std::string Name = std::string("P").append(std::to_string(I));
    ASSERT_EQ(Form.Components(I)->Name(), Name);
    ASSERT_EQ(Form.Controls(I), Form.Components(I));
    ASSERT_EQ(Probe(Name.c_str()).Target, Form.Components((I + 1) % Count));
    // The tab order is the reverse of creation: position 0 belongs to P299 and position 299 to P0.
    ASSERT_EQ(Tabs[static_cast<std::size_t>(I)], Form.Components(Count - 1 - I));
    // The root adds no entry of its own, so P0 stands at index 0.
    ASSERT_EQ(Form.LoadLog[static_cast<std::size_t>(I)], Name);
  }
  // Going, they take themselves out of the names, the tab list and the controls.
  delete Form.Components(Count / 2);
  EXPECT_EQ(Form.FindComponent("P150"), nullptr);
  // P151 moves up into the index P150 held, and its name must still lead to it after the shift.
  EXPECT_EQ(Form.FindComponent("p151"), Form.Components(Count / 2));
  EXPECT_EQ(Form.TabList().size(), std::size_t{Count - 1});
  // P151 has tab position 300 - 1 - 151 = 148. P150 held 149, just behind it, so its removal must
  // leave 148 unchanged.
  EXPECT_EQ(Form.TabList()[Count - 1 - 151]->TabOrder(), Count - 1 - 151);
  // Destroying the components must also empty the control and tab lists, or these would keep
  // pointers to deleted objects.
  Form.DestroyComponents();
  EXPECT_EQ(Form.ControlCount(), 0);
  EXPECT_TRUE(Form.TabList().empty());
}

TEST_F(LayoutsTest, ADuplicateAfterManySiblingsIsRefusedAndAllOfThemGo) {
  try {
    Read(Siblings(300, "  object p7: TProbe\n  end\n"));
    FAIL();
  } catch (const ELayoutError& E) {
    EXPECT_EQ(E.Message(), "Line 1202: duplicate name 'p7'");
  }
  EXPECT_EQ(Form.ComponentCount(), 0);
  EXPECT_EQ(Form.ControlCount(), 0);
}

TEST_F(LayoutsTest, ARefusedLayoutTakesBackWhatConstructorsMadeAlong) {
  try {
    Read(
        "object F: TTestForm\n  object A: TPair\n    object B: TPair\n    end\n  end\n"
        "  object C: TProbe\n    Count = x\n  end\nend\n");
    FAIL();
  } catch (const ELayoutError& E) {
    EXPECT_EQ(E.Message(),
              "Line 7: property 'Count' of TProbe takes an integer, not an identifier");
  }
  EXPECT_EQ(Form.ComponentCount(), 0);
  EXPECT_EQ(Form.ControlCount(), 0);
}

TEST_F(LayoutsTest, DeepNestingIsRefusedNotOverflowed) {
  std::string Text = "object F: TTestForm\n";
  // The blocks are left unclosed, as the reader has to give up long before the end of the text.
  for (int I = 0; I < 100000; ++I)
    Text += "object A" + std::to_string(I) + ": TProbe\n";
  try {
    Read(Text);
    FAIL();
  } catch (const ELayoutError& E) {
    EXPECT_EQ(E.Message(), "Line 65: blocks nested too deeply");
  }
  EXPECT_EQ(Form.ComponentCount(), 0);
}

// Every cut of a good layout is either read or refused with ELayoutError, and a refused one
// leaves no component behind.
TEST_F(LayoutsTest, EveryTruncationIsReadOrRefusedCleanly) {
  const std::string Good = R"(object Form1: TTestForm
  object A: TProbe
    Title = 'ab'#9 +
      'cd'
    Flags = [fA, fB]
    Lines.Strings = (
      'x'
      'y')
    Picture.Data = {
      0102}
    Target = B
    OnClick = ButtonClick
    object B: TProbe
      Big = -42
    end
  end
end
)";
  // The upper bound is included, so the complete text is read too. The cut that loses just the
  // final line break is also a whole layout.
  for (std::size_t Length = 0; Length <= Good.size(); ++Length) {
    // A new root for every cut keeps one result from affecting the next.
    TTestForm Root(nullptr);
    try {
      // The view ends in the middle of a longer string, with no terminating zero at the cut, so
      // the reader must go by the length.
      ReadLayout(std::string_view(Good).substr(0, Length), Root, Registry);
      // A text that is accepted must have produced both A and B; a cut that reads as a smaller
      // layout would fail here.
      EXPECT_EQ(Root.ComponentCount(), 2) << Length;
    } catch (const ELayoutError&) {
      EXPECT_EQ(Root.ComponentCount(), 0) << Length;
    }
  }
}

}  // namespace
}  // namespace platform
