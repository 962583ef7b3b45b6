// The reading of a chain of operations, as the tool, the Python module and the page take it:
// words (split at line feeds) in, a chain of steps whose every argument lies in the range
// the table of operations gives it, or one refusal naming its word. The same text split as
// one typed line must be taken or refused as cleanly. An accepted chain then runs on a small
// picture.
#include <cmath>

#include "FuzzSupport.h"
#include "component/VistrlOperations.h"

namespace {

using fuzz::Check;
namespace Ops = Vistrl::Ops;

constexpr Ops::TFront Front{"the help", "a picture", "picture"};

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
  return 0;
}

fuzz::TSeeds FuzzSeeds() {
  return fuzz::SeedsOfTexts({"add\n20",
                             "add\n-32768\nsubtract\n$7FFF",
                             "subtract-from\n255",
                             "multiply\n1.5\nsquare",
                             "multiply\n-2e-1",
                             "and\n0xF0\nor\n15",
                             "xor\n$FF\nnot",
                             "shl\n33\nshr\n3",
                             "mirror\nhorizontal",
                             "mirror\nboth\nmirror\nvertical",
                             "erode\n1\ndilate\n2",
                             "opening\n1\nclosing\n1",
                             "blend\nover\nb.png\n0.6\n0.9",
                             "blend-premultiplied\nplus\nb.png\n1\n1",
                             "add\n32768",
                             "and\n256",
                             "multiply\n1e39",
                             "mirror\nsideways",
                             "frobnicate",
                             "erode\n1001",
                             "blend\nover\nb.png\n5\n1",
                             "add\n 5 ",
                             "add\n20\n30",
                             "add 20 blend over 'b c.png' 0.5 1"});
}
