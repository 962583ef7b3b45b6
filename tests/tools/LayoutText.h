// A strict little reader of the stored-layout notation, for checking the committed layouts
// on their own: it knows nothing of classes or properties, only the notation, and rejects
// whatever the notation does not allow.
#pragma once

#include <cctype>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace layout_text {

// Parses stored-layout text into a tree of nodes that keep their properties in written order.
// TReader splits the text into lines; ReadObject takes them through NextContent, calls itself for
// nested objects, and hands what follows " = " to Value. The parsing methods share the cursor
// FLine, and the value parsers take the rest of the line by reference and consume what they read,
// so that the caller can reject leftovers. Broken rules end in Fail, which throws. The reader
// holds views into the caller's text, which must outlive it, while the finished tree owns its
// strings.
struct TValue {
  enum TKind { Integer, String, Identifier, Set, List, Binary } Kind = Integer;
  std::string Text;                 // decoded string, identifier, integer or set as written
  std::vector<std::string> Items;   // the strings of a list
  std::vector<std::uint8_t> Bytes;  // binary data
};

struct TNode {
  std::string Name, Class;
  std::vector<std::pair<std::string, TValue>> Properties;
  std::vector<std::unique_ptr<TNode>> Children;
  // Gives the first match, or null when there is none; ReadObject uses that null to refuse a
  // property given twice. The pointer lasts only until Properties grows.
  const TValue* Find(std::string_view Property) const {
    for (const auto& [Key, Value] : Properties)
      if (Key == Property) return &Value;
    return nullptr;
  }
  const TNode* Child(std::string_view ChildName) const {
    for (const auto& C : Children)
      if (C->Name == ChildName) return C.get();
    return nullptr;
  }
};

class TReader {
 public:
  // A newline at the very end adds no empty line: "a\nb\n" gives two lines, and empty text gives
  // none. A carriage return stays on its line until Trim removes it.
  explicit TReader(std::string_view Text) {
    while (!Text.empty()) {
      const auto End = Text.find('\n');
      FLines.emplace_back(Text.substr(0, End));
      Text = End == std::string_view::npos ? std::string_view{} : Text.substr(End + 1);
    }
  }

  // The one top-level object; nothing but blank lines may follow it.
  std::unique_ptr<TNode> ReadLayout() {
    auto Root = ReadObject();
    while (FLine < FLines.size())
      if (!Trim(FLines[FLine++]).empty()) Fail("text after the last end");
    return Root;
  }

  // A string value at the start of Text, for testing the string forms alone.
  static std::string ReadString(std::string_view Text) {
    TReader R(Text);
    std::string_view Rest = R.NextLine();
    std::string Result = R.StringValue(Rest);
    if (!Trim(Rest).empty()) R.Fail("text after the string");
    if (R.FLine < R.FLines.size()) R.Fail("lines after the string");
    return Result;
  }

 private:
  // NextLine has already moved FLine past the line it returned, so the index doubles as that
  // line's number counted from 1.
  [[noreturn]] void Fail(const std::string& What) const {
    throw std::runtime_error("line " + std::to_string(FLine) + ": " + What);
  }

  static std::string_view Trim(std::string_view S) {
    while (!S.empty() && (S.front() == ' ' || S.front() == '\t'))
      S.remove_prefix(1);
    while (!S.empty() && (S.back() == ' ' || S.back() == '\t' || S.back() == '\r'))
      S.remove_suffix(1);
    return S;
  }

  std::string_view NextLine() {
    if (FLine >= FLines.size()) Fail("unexpected end of the layout");
    return FLines[FLine++];
  }

  // The next line that is not blank, trimmed.
  std::string_view NextContent() {
    for (;;) {
      const std::string_view L = Trim(NextLine());
      if (!L.empty()) return L;
    }
  }

  static bool IsNameStart(char C) {
    return std::isalpha(static_cast<unsigned char>(C)) || C == '_';
  }
  static bool IsNameChar(char C) { return std::isalnum(static_cast<unsigned char>(C)) || C == '_'; }

  static bool IsName(std::string_view S, bool Dotted) {
    if (S.empty() || !IsNameStart(S.front())) return false;
    for (std::size_t I = 0; I < S.size(); ++I) {
      // A dot counts only before the start of another name: Font.Name passes, while "Font." and
      // "Font.1" fail.
      if (Dotted && S[I] == '.' && I + 1 < S.size() && IsNameStart(S[I + 1])) continue;
      if (!IsNameChar(S[I])) return false;
    }
    return true;
  }

  std::unique_ptr<TNode> ReadObject() { return ReadObject(NextContent()); }

  std::unique_ptr<TNode> ReadObject(std::string_view Header) {
    auto Node = std::make_unique<TNode>();
    if (!Header.starts_with("object ")) Fail("expected object");
    Header.remove_prefix(7);
    const auto Colon = Header.find(':');
    if (Colon == std::string_view::npos) Fail("expected Name: TClass");
    Node->Name = std::string(Trim(Header.substr(0, Colon)));
    Node->Class = std::string(Trim(Header.substr(Colon + 1)));
    if (!IsName(Node->Name, false) || !IsName(Node->Class, false)) Fail("bad name or class");
    for (;;) {
      const std::string_view L = NextContent();
      if (L == "end") return Node;
      if (L.starts_with("object ")) {
        Node->Children.push_back(ReadObject(L));
        continue;
      }
      if (!Node->Children.empty()) Fail("property after a child object");
      // The line is already trimmed, so a property with nothing after its equals sign no longer
      // holds " = " and fails here. The first match splits, so an equals sign inside a quoted
      // value stays in the value.
      const auto Eq = L.find(" = ");
      if (Eq == std::string_view::npos) Fail("expected Property = value");
      const std::string Key(L.substr(0, Eq));
      if (!IsName(Key, true)) Fail("bad property name " + Key);
      if (Node->Find(Key)) Fail("property given twice: " + Key);
      std::string_view Rest = L.substr(Eq + 3);
      // Value may read on to later lines; Rest then views the tail of the last line it read, and
      // that tail must be blank.
      Node->Properties.emplace_back(Key, Value(Rest));
      if (!Trim(Rest).empty()) Fail("text after the value of " + Key);
    }
  }

  TValue Value(std::string_view& Rest) {
    TValue V;
    if (Rest.empty()) Fail("missing value");
    const char C = Rest.front();
    if (C == '\'' || C == '#') {
      V.Kind = TValue::String;
      V.Text = StringValue(Rest);
    } else if (C == '(') {
      V.Kind = TValue::List;
      Rest.remove_prefix(1);
      if (!Trim(Rest).empty()) Fail("a list's strings start on the next line");
      for (;;) {
        // The closing parenthesis follows the last string on its own line, so a list holds at
        // least one string.
        Rest = Trim(NextLine());
        V.Items.push_back(StringValue(Rest));
        Rest = Trim(Rest);
        if (Rest.starts_with(')')) {
          Rest.remove_prefix(1);
          break;
        }
        if (!Rest.empty()) Fail("one string a line in a list");
      }
    } else if (C == '{') {
      V.Kind = TValue::Binary;
      Rest.remove_prefix(1);
      std::string Hex;
      for (;;) {
        const auto Close = Rest.find('}');
        // Without a closing brace Close is npos and the whole rest of the line is taken; the next
        // line then continues the data.
        Hex += std::string(Rest.substr(0, Close));
        if (Close != std::string_view::npos) {
          Rest.remove_prefix(Close + 1);
          break;
        }
        Rest = NextLine();
      }
      std::string Digits;
      for (const char H : Hex) {
        if (H == ' ' || H == '\t' || H == '\r') continue;
        if (!std::isxdigit(static_cast<unsigned char>(H))) Fail("not a hex digit in binary data");
        Digits += H;
      }
      // Pairs are formed after blanks and line ends are dropped, so a byte may be split across two
      // lines. 0A1F gives the bytes 10 and 31.
      if (Digits.size() % 2 != 0) Fail("odd number of hex digits");
      for (std::size_t I = 0; I < Digits.size(); I += 2)
        V.Bytes.push_back(static_cast<std::uint8_t>(std::stoul(Digits.substr(I, 2), nullptr, 16)));
    } else if (C == '[') {
      V.Kind = TValue::Set;
      const auto Close = Rest.find(']');
      if (Close == std::string_view::npos) Fail("unclosed set");
      // The text keeps its brackets, as the sets are compared in that form. For [] Close is 1,
      // Inner is empty and no element is checked.
      V.Text = std::string(Rest.substr(0, Close + 1));
      std::string_view Inner = Rest.substr(1, Close - 1);
      Rest.remove_prefix(Close + 1);
      while (!Trim(Inner).empty()) {
        const auto Comma = Inner.find(',');
        if (!IsName(Trim(Inner.substr(0, Comma)), false)) Fail("bad set element");
        Inner = Comma == std::string_view::npos ? std::string_view{} : Inner.substr(Comma + 1);
      }
    } else if (C == '-' || std::isdigit(static_cast<unsigned char>(C))) {
      V.Kind = TValue::Integer;
      std::size_t N = C == '-' ? 1 : 0;
      while (N < Rest.size() && std::isdigit(static_cast<unsigned char>(Rest[N])))
        ++N;
      if (N == (C == '-' ? 1u : 0u)) Fail("bad integer");
      // Kept as text, so no integer range applies here.
      V.Text = std::string(Rest.substr(0, N));
      Rest.remove_prefix(N);
    } else {
      V.Kind = TValue::Identifier;
      std::size_t N = 0;
      while (N < Rest.size() && IsNameChar(Rest[N]))
        ++N;
      V.Text = std::string(Rest.substr(0, N));
      if (!IsName(V.Text, false)) Fail("bad value");
      Rest.remove_prefix(N);
    }
    return V;
  }

  // Quoted parts and #NN codes side by side; a '+' at the end of a line continues the string
  // on the next one.
  std::string StringValue(std::string_view& Rest) {
    std::string Result;
    // Tells whether a part has been read since the start or the last '+'. A '+' is accepted only
    // after a part, and the end of the string likewise.
    bool Any = false;
    for (;;) {
      if (!Rest.empty() && Rest.front() == '\'') {
        Rest.remove_prefix(1);
        for (;;) {
          if (Rest.empty()) Fail("unclosed string");
          const char Q = Rest.front();
          Rest.remove_prefix(1);
          if (Q != '\'') {
            // A quote followed by another stands for one apostrophe, and a lone quote closes the
            // part: 'It''s' gives It's.
            Result += Q;
          } else if (!Rest.empty() && Rest.front() == '\'') {
            Result += '\'';
            Rest.remove_prefix(1);
          } else {
            break;
          }
        }
        Any = true;
      } else if (!Rest.empty() && Rest.front() == '#') {
        Rest.remove_prefix(1);
        std::size_t N = 0;
        while (N < Rest.size() && std::isdigit(static_cast<unsigned char>(Rest[N])))
          ++N;
        // The digits are taken greedily, so #1234 is refused rather than read as #123 and a 4. The
        // limit of three also keeps the number within stoi's range.
        if (N == 0 || N > 3) Fail("bad character code");
        const int Code = std::stoi(std::string(Rest.substr(0, N)));
        if (Code > 255) Fail("character code beyond 255");
        Result += static_cast<char>(Code);
        Rest.remove_prefix(N);
        Any = true;
      } else if (Any && Trim(Rest) == "+") {
        Rest = Trim(NextLine());
        Any = false;  // a part must follow
      } else {
        break;
      }
    }
    if (!Any) Fail("expected a string");
    return Result;
  }

  std::vector<std::string_view> FLines;
  std::size_t FLine = 0;
};

inline std::unique_ptr<TNode> ReadLayout(std::string_view Text) {
  return TReader(Text).ReadLayout();
}

}  // namespace layout_text
