// The reading of a chain of operations, as the tool, the Python module and the page take it:
// words (split at line feeds) in, a chain of steps whose every argument lies in the range
// the table of operations gives it, or one refusal naming its word. The same text split as
// one typed line must be taken or refused as cleanly. An accepted chain then runs on a small
// picture.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "component/VistrlOperations.h"

namespace {

using fuzz::Check;
namespace Ops = Vistrl::Ops;

constexpr Ops::TFront Front{"the help", "a picture", "picture"};

// The operations of the table that an input has run, for the check after the seeds.
std::vector<bool>& Reached() {
  static std::vector<bool> Ran(Ops::Operations().size(), false);
  return Ran;
}

// The words of a chain as the harness takes them, one a line.
std::string Lines(std::string_view Example) {
  std::string Text(Example);
  std::replace(Text.begin(), Text.end(), ' ', '\n');
  return Text;
}

std::string NumberWord(double V) {
  return std::to_string(static_cast<long long>(V));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string Text = fuzz::AsText(Data, Size);
  std::vector<std::string> Words;
  std::string Word;
  for (const char C : Text) {
    if (C == '\n') {
      Words.push_back(Word);
      Word.clear();
    } else {
      Word.push_back(C);
    }
  }
  Words.push_back(Word);

  try {
    const std::vector<std::string> Typed = Ops::SplitChainText(Text);
    if (!Typed.empty()) Ops::ParseChain(Typed, Front);
  } catch (const Ops::EChainError& E) {
    Check(!E.Subject().empty() && E.Message()[0] != '\0', "a refusal without subject or message",
          Text);
  }

  std::vector<Ops::TStep> Chain;
  try {
    Chain = Ops::ParseChain(Words, Front);
  } catch (const Ops::EChainError& E) {
    Check(!E.Subject().empty() && E.Message()[0] != '\0', "a refusal without subject or message",
          Text);
    return 0;
  }
  Check(!Chain.empty(), "an empty chain accepted", Text);

  // Every argument lies in the range the table gives it, whatever the text was.
  const auto Second = std::make_shared<platform::TBitmap>();
  Second->SetSize(5, 4);
  bool Quick = true;
  for (Ops::TStep& S : Chain) {
    Check(S.Operation != nullptr, "a step without its operation", Text);
    for (std::size_t A = 0; A < S.Operation->Arguments.size(); ++A) {
      const Ops::TArgument& Arg = S.Operation->Arguments[A];
      Ops::TValue& V = S.Args[A];
      switch (Arg.Type) {
        case Ops::TType::Int16:
        case Ops::TType::Byte:
        case Ops::TType::Int32:
          Check(V.Integer >= Arg.Low && V.Integer <= Arg.High, "an integer out of its range", Text);
          Quick = Quick && (Arg.Type != Ops::TType::Int32 || V.Integer <= 8);
          break;
        case Ops::TType::Single:
          Check(std::isfinite(V.Number) && V.Number >= Arg.Low && V.Number <= Arg.High,
                "a number out of its range", Text);
          break;
        case Ops::TType::Choice:
          Check(V.Integer >= 0 && static_cast<std::size_t>(V.Integer) < Arg.Choices.size() &&
                    V.Word == Arg.Choices[static_cast<std::size_t>(V.Integer)],
                "a word that is none of its choices", Text);
          break;
        case Ops::TType::Picture:
          Check(!V.Word.empty(), "a picture without its name", Text);
          V.Picture = Second;
          break;
      }
    }
  }
  if (!Quick) return 0;
  Vistrl::TVistrel V(nullptr);
  V.Bitmap()->SetSize(5, 4);
  V.SetPixelAccess(true);
  Ops::Run(V, Chain);
  V.SetPixelAccess(false);
  for (const Ops::TStep& S : Chain)
    Reached()[static_cast<std::size_t>(S.Operation - Ops::Operations().data())] = true;
  return 0;
}

void FuzzSeedsReplayed() {
  for (std::size_t I = 0; I < Ops::Operations().size(); ++I)
    Check(Reached()[I], "an operation of the table that no seed runs", Ops::Operations()[I].Name);
}

fuzz::TSeeds FuzzSeeds() {
  // From the table: every operation's example, alone and after the one before it; each
  // argument just outside its range at both ends, in decimal and hexadecimal; a word that is
  // no choice; a number past single precision; the example with one argument too many, with
  // blanks around its argument, and typed as one line with a picture's name quoted.
  std::vector<std::string> Texts = {"frobnicate", "", "\n"};
  std::string Before;
  for (const Ops::TOperationInfo& Op : Ops::Operations()) {
    const std::string Example = Lines(Op.Example);
    Texts.push_back(Example);
    if (!Before.empty()) Texts.push_back(Before + "\n" + Example);
    Before = Example;
    Texts.push_back(Example + "\n20");
    std::vector<std::string> Words = Ops::SplitChainText(Op.Example);
    for (std::size_t A = 0; A < Op.Arguments.size(); ++A) {
      const Ops::TArgument& Arg = Op.Arguments[A];
      std::vector<std::string> Tried;
      switch (Arg.Type) {
        case Ops::TType::Choice:
          Tried = {"sideways"};
          break;
        case Ops::TType::Picture:
          Tried = {"b c.png"};
          break;
        case Ops::TType::Single:
          Tried = {std::isinf(Arg.High) ? "1e39" : NumberWord(Arg.High + 4),
                   std::isinf(Arg.Low) ? "-1e39" : NumberWord(Arg.Low - 4), "1,5"};
          break;
        default: {
          char Hex[32];
          std::snprintf(Hex, sizeof Hex, "$%llX", static_cast<unsigned long long>(Arg.High));
          Tried = {NumberWord(Arg.High + 1), NumberWord(Arg.Low - 1), Hex,
                   " " + Words[A + 1] + " "};
        }
      }
      for (const std::string& Word : Tried) {
        std::vector<std::string> Changed = Words;
        Changed[A + 1] = Word;
        std::string Text, Typed;
        for (const std::string& W : Changed) {
          Text += (Text.empty() ? "" : "\n") + W;
          Typed +=
              (Typed.empty() ? "" : " ") + (W.find(' ') != std::string::npos ? "'" + W + "'" : W);
        }
        Texts.push_back(Text);
        if (Arg.Type == Ops::TType::Picture) Texts.push_back(Typed);
      }
    }
  }
  fuzz::TSeeds Seeds;
  for (const std::string& T : Texts)
    Seeds.emplace_back(T.begin(), T.end());
  return Seeds;
}
