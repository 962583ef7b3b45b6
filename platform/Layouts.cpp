/*
 * Builds a tree of components from layout text in a single pass, with one token of lookahead.
 * ReadLayout makes a TReader, whose TLexer cuts the text into tokens; ReadBody and ReadChild call
 * each other down the nested blocks, creating components and applying properties as they go.
 * References to components wait in a list until the text has ended, since they may name a block
 * further down. Then the root's published fields are checked and Loaded is sent. If anything fails
 * on the way, Undo deletes the components created so far and the error leaves with a line number.
 */
#include "platform/Layouts.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace platform {

ELayoutError::ELayoutError(std::int32_t Line, const std::string& What)
    : EStreamError("Line " + std::to_string(Line) + ": " + What), FLine(Line) {}

namespace {

// Deeper nesting than any window needs; it keeps the reader's recursion bounded.
constexpr int MaxDepth = 64;

// ----------------------------------------------------------------------------- lexer

enum class TTokenKind { Eof, Ident, Integer, String, Binary, Symbol };

// Kind says which of the other fields means anything. Line is where the token begins, which for
// binary data can be well above its closing brace.
struct TToken {
  TTokenKind Kind = TTokenKind::Eof;
  std::int32_t Line = 1;
  std::string Text;  // identifier, string value, or the symbol
  std::int64_t Integer = 0;
  std::vector<std::uint8_t> Bytes;
};

// ASCII only, whatever the locale. Bytes of a UTF-8 letter are not letters here, so outside a
// string they are refused as unexpected characters.
bool IsLetter(char C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_';
}
bool IsDigit(char C) {
  return C >= '0' && C <= '9';
}
int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  return -1;
}

// A character as a message shows it: printable ones quoted, others by their code.
std::string Shown(char C) {
  // A plain char may be signed; without the cast the byte C3 would show as #-61 instead of #195.
  const auto Code = static_cast<unsigned char>(C);
  if (Code >= 32 && Code < 127) return std::string("'") + C + "'";
  return "#" + std::to_string(Code);
}

// Expects a code ReadString has already checked: at most 10FFFF and no surrogate, so four bytes
// are enough. For example #233 (E9) gives C3 A9: E9 >> 6 is 3, set into C0, and the low six bits,
// 29, set into 80.
void AppendUtf8(std::string& S, std::uint32_t Code) {
  if (Code < 0x80) {
    S += static_cast<char>(Code);
  } else if (Code < 0x800) {
    S += static_cast<char>(0xC0 | (Code >> 6));
    S += static_cast<char>(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    S += static_cast<char>(0xE0 | (Code >> 12));
    S += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    S += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    S += static_cast<char>(0xF0 | (Code >> 18));
    S += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
    S += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    S += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

// Holds a view of the text, not a copy, so the text must outlive the lexer. Line ends are not
// tokens; the parser finds them by comparing the lines of neighbouring tokens.
class TLexer {
 public:
  explicit TLexer(std::string_view Text) : FText(Text) {
    if (FText.substr(0, 3) == "\xEF\xBB\xBF") FPos = 3;  // a byte-order mark
  }

  std::int32_t Line() const { return FLine; }

  // Returns the token at the current position and moves past it. At the end of the text it gives
  // Eof, and goes on giving it if called again.
  TToken Next() {
    SkipBlanks();
    TToken T;
    T.Line = FLine;
    if (AtEnd()) {
      // Blank lines at the end mean nothing: the text ends where its last token does.
      T.Line = FLastLine;
      return T;
    }
    const char C = Peek();
    if (IsLetter(C)) {
      T.Kind = TTokenKind::Ident;
      while (!AtEnd() && (IsLetter(Peek()) || IsDigit(Peek())))
        T.Text += Take();
    } else if (IsDigit(C) || (C == '-' && FPos + 1 < FText.size() && IsDigit(FText[FPos + 1]))) {
      // A minus sign belongs to a number when a digit follows at once; "- 5" is refused as an
      // unexpected character.
      ReadInteger(T);
    } else if (C == '\'' || C == '#') {
      ReadString(T);
    } else if (C == '{') {
      ReadBinary(T);
    } else if (std::string_view("=:.[](),+").find(C) != std::string_view::npos) {
      T.Kind = TTokenKind::Symbol;
      T.Text = Take();
    } else {
      throw ELayoutError(FLine, "unexpected character " + Shown(C));
    }
    // Taken after the token is read, so for binary data spread over several lines this is the line
    // of its closing brace, while T.Line stays at the opening one.
    FLastLine = FLine;
    return T;
  }

 private:
  bool AtEnd() const { return FPos >= FText.size(); }
  char Peek() const { return FText[FPos]; }
  char Take() { return FText[FPos++]; }

  void SkipBlanks() {
    while (!AtEnd()) {
      const char C = Peek();
      // Counting the line feed alone makes a CR LF pair one line. Strings cannot hold a line end,
      // so this is the one place where FLine moves.
      if (C == '\n') {
        ++FLine;
      } else if (C != ' ' && C != '\t' && C != '\r') {
        return;
      }
      ++FPos;
    }
  }

  void ReadInteger(TToken& T) {
    T.Kind = TTokenKind::Integer;
    const bool Negative = Peek() == '-';
    if (Negative) Take();
    // The magnitude is gathered unsigned so that the most negative value fits.
    const std::uint64_t Limit =
        Negative ? std::uint64_t{1} << 63 : std::uint64_t{std::numeric_limits<std::int64_t>::max()};
    std::uint64_t Magnitude = 0;
    bool Overflow = false;
    std::string Digits;
    while (!AtEnd() && IsDigit(Peek())) {
      const char D = Take();
      Digits += D;
      const auto V = static_cast<std::uint64_t>(D - '0');
      // Tests Magnitude * 10 + V > Limit without computing it, as the product could wrap. With the
      // positive limit 9223372036854775807 and 922337203685477580 gathered, a 7 still fits, but
      // for an 8 the bound is 922337203685477579 and the number overflows. The digits are gathered
      // to the end all the same, for the message.
      if (Magnitude > (Limit - V) / 10) Overflow = true;
      if (!Overflow) Magnitude = Magnitude * 10 + V;
    }
    // Whatever clings to the digits is taken along, so "12px" or "1.5" is reported whole as an
    // invalid number and not split into two tokens.
    std::string Rest;
    while (!AtEnd() && (IsLetter(Peek()) || IsDigit(Peek()) || Peek() == '.'))
      Rest += Take();
    const std::string Number = (Negative ? "-" : "") + Digits + Rest;
    if (!Rest.empty()) throw ELayoutError(FLine, "invalid number '" + Number + "'");
    if (Overflow) throw ELayoutError(FLine, "integer " + Number + " out of range");
    // The negation is done unsigned: for the most negative value Magnitude is 2^63, and 0 - 2^63
    // wraps to the same bits, which read as signed are that value.
    T.Integer =
        Negative ? static_cast<std::int64_t>(0 - Magnitude) : static_cast<std::int64_t>(Magnitude);
  }

  // Quoted parts and character codes that touch make one string: 'a'#13#10'b' is a, CR, LF, b. A
  // blank between them ends the token, which is how a string list tells its items apart.
  void ReadString(TToken& T) {
    T.Kind = TTokenKind::String;
    while (!AtEnd() && (Peek() == '\'' || Peek() == '#')) {
      if (Take() == '\'') {
        for (;;) {
          if (AtEnd() || Peek() == '\n' || Peek() == '\r')
            throw ELayoutError(FLine, "unterminated string");
          const char C = Take();
          if (C != '\'') {
            T.Text += C;
          } else if (!AtEnd() && Peek() == '\'') {
            // A doubled quote inside the quotes stands for one quote, so 'It''s' gives It's; a
            // single one closes the part.
            T.Text += Take();
          } else {
            break;
          }
        }
      } else {
        std::uint32_t Code = 0;
        bool Any = false;
        while (!AtEnd() && IsDigit(Peek())) {
          Code = Code * 10 + static_cast<std::uint32_t>(Take() - '0');
          Any = true;
          // Checked after each digit, so Code never passes 11141119 and cannot wrap however many
          // digits follow.
          if (Code > 0x10FFFF) throw ELayoutError(FLine, "character code out of range");
        }
        if (!Any) throw ELayoutError(FLine, "character code expected after '#'");
        // Surrogates are halves of UTF-16 pairs, not characters, and have no valid UTF-8 form.
        if (Code >= 0xD800 && Code <= 0xDFFF)
          throw ELayoutError(FLine, "character code out of range");
        AppendUtf8(T.Text, Code);
      }
    }
  }

  void ReadBinary(TToken& T) {
    T.Kind = TTokenKind::Binary;
    // A missing brace is noticed at the end of the text, but the message names the line where the
    // data began.
    const std::int32_t Start = FLine;
    Take();
    for (;;) {
      SkipBlanks();
      if (AtEnd()) throw ELayoutError(Start, "binary data without its closing '}'");
      if (Peek() == '}') {
        Take();
        return;
      }
      // Blanks may stand between pairs but not inside one: "4D" is 4 * 16 + 13 = 77, while in "4
      // D" the blank is taken as the low digit and refused.
      const int High = HexValue(Take());
      const int Low = AtEnd() ? -1 : HexValue(Take());
      if (High < 0 || Low < 0)
        throw ELayoutError(FLine, "binary data must be pairs of hexadecimal digits");
      T.Bytes.push_back(static_cast<std::uint8_t>(High * 16 + Low));
    }
  }

  std::string_view FText;
  std::size_t FPos = 0;
  std::int32_t FLine = 1;
  std::int32_t FLastLine = 1;
};

// ---------------------------------------------------------------------------- values

enum class TValueKind { Integer, String, Ident, Set, List, Binary };

// A value as the text gives it, before it is known whether the property takes that kind; Apply
// compares the two. Line is that of its first token.
struct TValue {
  TValueKind Kind = TValueKind::Integer;
  std::int32_t Line = 1;
  std::int64_t Integer = 0;
  std::string Text;                // string or identifier
  std::vector<std::string> Items;  // set elements or list strings
  std::vector<std::uint8_t> Bytes;
};

// With its article, to end the message "... takes an integer, not a string" that Apply puts
// together; Expected gives the other half.
const char* Describe(TValueKind Kind) {
  switch (Kind) {
    case TValueKind::Integer:
      return "an integer";
    case TValueKind::String:
      return "a string";
    case TValueKind::Ident:
      return "an identifier";
    case TValueKind::Set:
      return "a set";
    case TValueKind::List:
      return "a string list";
    case TValueKind::Binary:
      return "binary data";
  }
  return "a value";
}

std::string Expected(const TPropertyInfo& P) {
  switch (P.Kind) {
    case pkOrdinal:
      // An ordinal can take both forms, such as a number with named values; the message then
      // offers both.
      if (P.TakesIntegers && !P.Idents.empty()) return "an integer or an identifier";
      return P.TakesIntegers ? "an integer" : "an identifier";
    case pkString:
      return "a string";
    case pkSet:
      return "a set";
    case pkStrings:
      return "a string list";
    case pkBinary:
      return "binary data";
    case pkComponent:
      return "the name of a component";
    case pkEvent:
      return "the name of a handler";
  }
  return "a value";
}

// ---------------------------------------------------------------------------- reader

struct TFixup {
  // Instance and Property are borrowed: the one is Root or a component this read created, the
  // other an entry of its class's property table.
  TComponent* Instance;
  const TPropertyInfo* Property;
  std::string Owner;  // "property 'Menu' of MainForm", for messages
  // The name as written. It is looked up by Resolve, when components further down the text exist
  // too.
  std::string Target;
  std::int32_t Line;
};

// A recursive-descent parser for one read. Its Read methods start with FToken on the first token
// of their part and leave it on the first token after, so each can be followed directly by the
// next.
class TReader {
 public:
  TReader(std::string_view Text, TComponent& Root, const TClassRegistry& Registry)
      : FLexer(Text), FRoot(Root), FRegistry(Registry) {}

  // Runs the read with Root marked as loading, and takes back on failure what ReadAll had done. A
  // layout error goes on unchanged as it already carries its line; other exceptions get the line
  // of FToken, which ReadAll and Resolve therefore keep meaningful even after the text has ended.
  void Read() {
    FRoot.SetLoading(true);
    try {
      ReadAll();
    } catch (const ELayoutError&) {
      Undo();
      throw;
    } catch (const std::exception& E) {
      // Anything a setter or a constructor lets out still names where the reader was.
      Undo();
      throw ELayoutError(FToken.Line, E.what());
    }
  }

 private:
  void ReadAll() {
    Advance();
    const std::int32_t HeaderLine = FToken.Line;
    ExpectKeyword("object");
    const auto [Name, ClassName] = ReadHeader(HeaderLine);
    const TClassInfo* Info = FRegistry.ClassOf(FRoot);
    if (Info == nullptr)
      throw ELayoutError(HeaderLine, "class " + FRoot.ClassName() + " is not registered");
    // The header must name Root's own class, in any letter case. The registry is asked only to
    // tell a misspelt class from a layout meant for another window.
    if (!SameText(Info->Name(), ClassName)) {
      if (FRegistry.Find(ClassName) == nullptr)
        throw ELayoutError(HeaderLine, "unknown class '" + ClassName + "'");
      throw ELayoutError(HeaderLine,
                         "the layout is for a " + ClassName + ", not a " + Info->Name());
    }
    // Set before the body is read, because ReadChild looks up fields in it and Apply looks up
    // handlers.
    FRootInfo = Info;
    FRoot.SetName(Name);
    ReadBody(FRoot, *Info, 1);
    if (FToken.Kind != TTokenKind::Eof)
      throw ELayoutError(FToken.Line, "text after the end of the layout");
    // The current token is Eof, so the one before it is the outermost "end"; missing fields are
    // reported there.
    const std::int32_t EndLine = FPrevLine;

    // The order matters: references are resolved first, so that Loaded finds every component
    // linked and every published field filled.
    for (const TFixup& F : FFixups)
      Resolve(F);
    for (const TFieldInfo* Field : FRootInfo->Fields())
      if (FBound.count(Field->Name) == 0)
        throw ELayoutError(EndLine, "the layout has no component '" + Field->Name +
                                        "' for the field of " + FRootInfo->Name());
    // Resolve has moved this line about; it is put back so that an exception out of a Loaded names
    // the end of the layout.
    FToken.Line = EndLine;
    FRoot.Loaded();
    for (TComponent* C : FCreated)
      C->Loaded();
  }

  // Properties, then child blocks, then "end".
  void ReadBody(TComponent& Instance, const TClassInfo& Info, int Depth) {
    // "object" and "end" are ordinary identifiers to the lexer, so they must be ruled out here; no
    // property can bear either name.
    while (FToken.Kind == TTokenKind::Ident && !IsKeyword("object") && !IsKeyword("end"))
      ReadProperty(Instance, Info);
    while (IsKeyword("object"))
      ReadChild(Instance, Depth + 1);
    if (FToken.Kind == TTokenKind::Ident && !IsKeyword("end"))
      throw ELayoutError(
          FToken.Line, "property '" + FToken.Text + "' after a child block: properties come first");
    StartLine();
    ExpectKeyword("end");
  }

  // Creates the component and enters it everywhere before reading its body, so that its properties
  // are set on one that already has its name, owner and parent.
  void ReadChild(TComponent& Parent, int Depth) {
    StartLine();
    const std::int32_t Line = FToken.Line;
    // The outermost block is depth 1, so 64 levels pass, counting that block, and the 65th is
    // refused before anything is created for it.
    if (Depth > MaxDepth) throw ELayoutError(Line, "blocks nested too deeply");
    Advance();
    const auto [Name, ClassName] = ReadHeader(Line);
    const TClassInfo* Info = FRegistry.Find(ClassName);
    if (Info == nullptr) throw ELayoutError(Line, "unknown class '" + ClassName + "'");
    if (!Info->Creatable())
      throw ELayoutError(Line, "a " + Info->Name() + " cannot be created by a layout");
    // Names must be unique in the whole layout, not just within one parent, because references and
    // fields find components by name alone. Root is compared separately.
    if (FRoot.FindComponent(Name) != nullptr || SameText(Name, FRoot.Name()))
      throw ELayoutError(Line, "duplicate name '" + Name + "'");

    TComponent* Child = Info->Create(&FRoot);
    // Recorded at once: the steps below can fail, and Undo deletes the components in this list.
    FCreated.push_back(Child);
    Child->SetLoading(true);
    Child->SetName(Name);
    if (!Child->SetParentComponent(&Parent))
      throw ELayoutError(Line, "a " + Info->Name() + " cannot be placed in " + Parent.Name() +
                                   " (a " + Parent.ClassName() + ")");
    // A component needs no field of its name; the reverse, a field without a component, is refused
    // in ReadAll.
    if (const TFieldInfo* Field = FRootInfo->FindField(Name)) {
      if (!Field->Set(FRoot, Child))
        throw ELayoutError(Line, "'" + Name + "' is a " + Info->Name() + ", but the field of " +
                                     FRootInfo->Name() + " is a " + Field->TypeName);
      // Entered only after the field has taken the component, so Undo clears just the fields this
      // read has set.
      FBound.insert(Field->Name);
    }
    ReadBody(*Child, *Info, Depth);
  }

  // "Name: TClass" after "object", all on the block's first line.
  std::pair<std::string, std::string> ReadHeader(std::int32_t Line) {
    // The lexer drops line ends, so a header broken over two lines shows only by a token's line
    // differing from that of "object".
    const auto OnLine = [&](const char* What) {
      if (FToken.Line != Line)
        throw ELayoutError(Line, std::string(What) + " expected after 'object'");
    };
    OnLine("a name");
    std::string Name = ExpectIdent("a name");
    OnLine("':' and a class name");
    ExpectSymbol(':');
    OnLine("a class name");
    std::string ClassName = ExpectIdent("a class name");
    return {std::move(Name), std::move(ClassName)};
  }

  void ReadProperty(TComponent& Instance, const TClassInfo& Info) {
    StartLine();
    const std::int32_t Line = FToken.Line;
    std::string Name = FToken.Text;
    Advance();
    // A dotted name is joined again and looked up as a whole: "Font.Size" is one entry of the
    // class's table, not a step into another object.
    while (IsSymbol('.')) {
      Advance();
      Name += '.' + ExpectIdent("a property name");
    }
    ExpectSymbol('=');
    // A value begins on the line of its property; only lists and data run on.
    if (FToken.Line != FPrevLine) throw ELayoutError(FPrevLine, "value expected after '='");
    // Read before the property is looked up, so a malformed value is reported ahead of an unknown
    // name.
    const TValue Value = ReadValue();
    const TPropertyInfo* P = Info.FindProperty(Name);
    if (P == nullptr) throw ELayoutError(Line, "unknown property '" + Name + "' of " + Info.Name());
    const std::string Where = "property '" + P->Name + "' of " + Info.Name();
    try {
      Apply(Instance, *P, Value, Where);
    } catch (const ELayoutError&) {
      throw;
    } catch (const std::exception& E) {
      // A setter's own exception names the line of the value; without this it would reach Read, by
      // which time FToken is already on the next token.
      throw ELayoutError(Value.Line, "cannot set " + Where + ": " + E.what());
    }
  }

  // Checks the value against the property's kind and hands it to the matching setter; a refused
  // value never reaches the setter. References are only noted down here.
  void Apply(TComponent& Instance, const TPropertyInfo& P, const TValue& V,
             const std::string& Where) {
    const auto WrongKind = [&] {
      return ELayoutError(V.Line, Where + " takes " + Expected(P) + ", not " + Describe(V.Kind));
    };
    switch (P.Kind) {
      case pkOrdinal:
        if (V.Kind == TValueKind::Integer && P.TakesIntegers) {
          // The range is tested for numbers alone; named values come from the property's own table
          // and go in as they stand.
          if (V.Integer < P.Min || V.Integer > P.Max)
            throw ELayoutError(V.Line, "value " + std::to_string(V.Integer) + " out of range for " +
                                           Where + " (" + std::to_string(P.Min) + " to " +
                                           std::to_string(P.Max) + ")");
          P.SetOrdinal(Instance, V.Integer);
        } else if (V.Kind == TValueKind::Ident && !P.Idents.empty()) {
          P.SetOrdinal(Instance, IdentValue(P, V.Text, V.Line, Where));
        } else {
          throw WrongKind();
        }
        return;
      case pkString:
        if (V.Kind != TValueKind::String) throw WrongKind();
        P.SetString(Instance, V.Text);
        return;
      case pkSet: {
        if (V.Kind != TValueKind::Set) throw WrongKind();
        // An element's value is its bit number: elements with values 0 and 2 give 1 | 4 = 5. An
        // empty set gives 0, and naming an element twice changes nothing.
        std::int64_t Mask = 0;
        for (const std::string& E : V.Items)
          Mask |= std::int64_t{1} << IdentValue(P, E, V.Line, Where);
        P.SetOrdinal(Instance, Mask);
        return;
      }
      case pkStrings:
        if (V.Kind != TValueKind::List) throw WrongKind();
        P.SetStrings(Instance, V.Items);
        return;
      case pkBinary:
        if (V.Kind != TValueKind::Binary) throw WrongKind();
        P.SetBinary(Instance, V.Bytes);
        return;
      case pkComponent:
        if (V.Kind != TValueKind::Ident) throw WrongKind();
        // The message text is made now, from the instance's name; the link itself waits for
        // Resolve.
        FFixups.push_back(TFixup{&Instance, &P, "property '" + P.Name + "' of " + Instance.Name(),
                                 V.Text, V.Line});
        return;
      case pkEvent: {
        if (V.Kind != TValueKind::Ident) throw WrongKind();
        // Handlers come from the root's class table, not from the text, so unlike components they
        // can be looked up at once.
        const THandlerInfo* H = FRootInfo->FindHandler(V.Text);
        if (H == nullptr)
          throw ELayoutError(V.Line, "unknown handler '" + V.Text + "' of " + FRootInfo->Name());
        // The types must agree before Bind, since the event would call the handler with its own
        // kind of arguments.
        if (H->Type != P.EventType)
          throw ELayoutError(V.Line, "handler '" + H->Name + "' does not fit the event '" + P.Name +
                                         "' of " + Instance.Name());
        P.SetEvent(Instance, H->Bind(FRoot));
        return;
      }
    }
  }

  static std::int64_t IdentValue(const TPropertyInfo& P, const std::string& Ident,
                                 std::int32_t Line, const std::string& Where) {
    for (const TIdentValue& I : P.Idents)
      if (SameText(I.Name, Ident)) return I.Value;
    throw ELayoutError(Line, "unknown value '" + Ident + "' for " + Where);
  }

  void Resolve(const TFixup& F) {
    // An exception from the calls below that is not turned into a layout error here is given this
    // line by Read, in place of the last one in the text.
    FToken.Line = F.Line;
    TComponent* Target = FRoot.FindComponent(F.Target);
    // Root may be referred to by its own name as well as the components it owns.
    if (Target == nullptr && SameText(F.Target, FRoot.Name())) Target = &FRoot;
    if (Target == nullptr)
      throw ELayoutError(F.Line, "unknown component '" + F.Target + "' for " + F.Owner);
    if (!F.Property->Accepts(*Target))
      throw ELayoutError(F.Line, "'" + Target->Name() + "' is not a " + F.Property->TypeName +
                                     " (" + F.Owner + ")");
    try {
      F.Property->SetComponent(*F.Instance, Target);
    } catch (const std::exception& E) {
      throw ELayoutError(F.Line, "cannot set " + F.Owner + ": " + E.what());
    }
  }

  // Turns one literal into a value and leaves FToken just past it. Nothing here depends on the
  // property, so a wrong kind is found later, by Apply.
  TValue ReadValue() {
    TValue V;
    V.Line = FToken.Line;
    switch (FToken.Kind) {
      case TTokenKind::Integer:
        V.Kind = TValueKind::Integer;
        V.Integer = FToken.Integer;
        Advance();
        return V;
      case TTokenKind::String:
        V.Kind = TValueKind::String;
        V.Text = ReadString();
        return V;
      case TTokenKind::Ident:
        V.Kind = TValueKind::Ident;
        V.Text = FToken.Text;
        Advance();
        return V;
      case TTokenKind::Binary:
        V.Kind = TValueKind::Binary;
        // The bytes can be moved out because Advance replaces the token right after.
        V.Bytes = std::move(FToken.Bytes);
        Advance();
        return V;
      case TTokenKind::Symbol:
        if (IsSymbol('[')) {
          V.Kind = TValueKind::Set;
          Advance();
          // "[]" is an empty set. After a comma another element must follow, so "[a,]" is refused.
          if (!IsSymbol(']')) {
            V.Items.push_back(ExpectIdent("a set element"));
            while (IsSymbol(',')) {
              Advance();
              V.Items.push_back(ExpectIdent("a set element"));
            }
          }
          ExpectSymbol(']');
          return V;
        }
        if (IsSymbol('(')) {
          V.Kind = TValueKind::List;
          Advance();
          // Items stand side by side without commas: 'one' 'two' are two items, 'one' + 'two' is
          // the single item onetwo.
          while (FToken.Kind == TTokenKind::String)
            V.Items.push_back(ReadString());
          ExpectSymbol(')');
          return V;
        }
        break;
      case TTokenKind::Eof:
        break;
    }
    throw ELayoutError(FToken.Line, "value expected, not " + Found());
  }

  // A string with its "+" continuations.
  std::string ReadString() {
    std::string S = std::move(FToken.Text);
    Advance();
    // The "+" joins strings across line ends, so a long one may run over several lines although
    // its property must begin on one.
    while (IsSymbol('+')) {
      Advance();
      if (FToken.Kind != TTokenKind::String)
        throw ELayoutError(FToken.Line, "string expected after '+', not " + Found());
      S += FToken.Text;
      Advance();
    }
    return S;
  }

  // Each property, block and "end" begins a line of its own.
  void StartLine() const {
    // The end of the text passes, so that the caller's next check reports the missing "end"
    // instead of a missing line end.
    if (FToken.Kind == TTokenKind::Eof) return;
    if (FToken.Line == FPrevLine && FPrevLine != 0)
      throw ELayoutError(FToken.Line, "end of line expected before " + Found());
  }

  // FPrevLine must be taken before the token is replaced; StartLine and ReadProperty compare it
  // with the new token's line.
  void Advance() {
    FPrevLine = FToken.Line;
    FToken = FLexer.Next();
  }

  bool IsKeyword(const char* Word) const {
    return FToken.Kind == TTokenKind::Ident && SameText(FToken.Text, Word);
  }
  bool IsSymbol(char C) const {
    return FToken.Kind == TTokenKind::Symbol && FToken.Text.size() == 1 && FToken.Text[0] == C;
  }

  void ExpectKeyword(const char* Word) {
    if (!IsKeyword(Word))
      throw ELayoutError(FToken.Line, std::string("'") + Word + "' expected, not " + Found());
    Advance();
  }

  void ExpectSymbol(char C) {
    if (!IsSymbol(C))
      throw ELayoutError(FToken.Line, std::string("'") + C + "' expected, not " + Found());
    Advance();
  }

  // What is the description for the message, with its article. Keywords pass too, as they are
  // identifiers that matter only where IsKeyword asks.
  std::string ExpectIdent(const char* What) {
    if (FToken.Kind != TTokenKind::Ident)
      throw ELayoutError(FToken.Line, std::string(What) + " expected, not " + Found());
    std::string S = std::move(FToken.Text);
    Advance();
    return S;
  }

  std::string Found() const {
    switch (FToken.Kind) {
      case TTokenKind::Eof:
        return "the end of the text";
      case TTokenKind::Ident:
        return "'" + FToken.Text + "'";
      case TTokenKind::Integer:
        return "the integer " + std::to_string(FToken.Integer);
      case TTokenKind::String:
        return "a string";
      case TTokenKind::Binary:
        return "binary data";
      case TTokenKind::Symbol:
        return "'" + FToken.Text + "'";
    }
    return "?";
  }

  // Takes back what the failed read created.
  void Undo() noexcept {
    // The fields go first, while the components still exist, so that Root keeps no pointer to a
    // deleted one. FRootInfo is set whenever FBound holds a name.
    for (const std::string& Name : FBound)
      if (const TFieldInfo* Field = FRootInfo->FindField(Name)) Field->Set(FRoot, nullptr);
    // Deleting a control deletes its children with it; those have left the root's list.
    // The children come after their parents, so going from the last one created, each
    // deletion mostly takes just the one component.
    std::unordered_set<TComponent*> Owned;
    const auto Survey = [&] {
      Owned.clear();
      for (std::int32_t I = 0; I < FRoot.ComponentCount(); ++I)
        Owned.insert(FRoot.Components(I));
    };
    Survey();
    for (auto It = FCreated.rbegin(); It != FCreated.rend(); ++It) {
      // Gone already along with its parent; deleting it again would be a double delete. The
      // pointer is only compared, not followed.
      if (Owned.count(*It) == 0) continue;
      const std::int32_t Before = FRoot.ComponentCount();
      delete *It;
      // One fewer means that just this component went, and the set can be corrected cheaply;
      // otherwise others left with it and the list must be read anew.
      if (FRoot.ComponentCount() == Before - 1)
        Owned.erase(*It);
      else
        Survey();
    }
    FRoot.SetLoading(false);
  }

  TLexer FLexer;
  TComponent& FRoot;
  const TClassRegistry& FRegistry;
  const TClassInfo* FRootInfo = nullptr;
  TToken FToken;
  std::int32_t FPrevLine = 0;
  // In order of creation, parents before their children; Loaded goes forwards through it and Undo
  // backwards. Root owns the components, not this list.
  std::vector<TComponent*> FCreated;
  std::unordered_set<std::string, TTextHash, TTextEqual> FBound;  // the fields set
  std::vector<TFixup> FFixups;
};

}  // namespace

// A new reader for each call, because its position and its lists are not reset after a read.
void ReadLayout(std::string_view Text, TComponent& Root, const TClassRegistry& Registry) {
  TReader(Text, Root, Registry).Read();
}

}  // namespace platform
