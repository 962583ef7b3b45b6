// The vistrel tool's reading of its operations: words (split at line feeds) in, a chain of
// steps whose every argument lies in the range the component takes, or one refusal naming
// its word. An accepted chain then runs on a small picture.
#include <cmath>

#include "FuzzSupport.h"
#include "cli/Chain.h"

namespace {

using fuzz::Check;

bool InRange(std::int32_t V, std::int32_t Low, std::int32_t High) {
  return V >= Low && V <= High;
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

  std::vector<cli::TStep> Chain;
  try {
    Chain = cli::ParseChain(Words);
  } catch (const cli::EChainError& E) {
    Check(!E.Subject().empty() && E.Message()[0] != '\0', "a refusal without subject or message",
          Text);
    return 0;
  }
  Check(!Chain.empty(), "an empty chain accepted", Text);

  platform::TBitmap Second;
  Second.SetSize(5, 4);
  bool Quick = true;
  for (cli::TStep& S : Chain) {
    using enum cli::TOperation;
    switch (S.Operation) {
      case Add:
      case Subtract:
      case SubtractFrom:
        Check(InRange(S.Integer, INT16_MIN, INT16_MAX), "a 16-bit amount out of range", Text);
        break;
      case And:
      case Or:
      case Xor:
      case Shl:
      case Shr:
        Check(InRange(S.Integer, 0, 255), "a byte out of range", Text);
        break;
      case Multiply:
        Check(std::isfinite(S.Number), "a factor that is no finite number", Text);
        break;
      case Erode:
      case Dilate:
      case Opening:
      case Closing:
        Quick = Quick && S.Integer <= 8;
        break;
      case Blend:
      case BlendPremultiplied:
        Check(std::isfinite(S.Alpha1) && std::isfinite(S.Alpha2), "an alpha that is no number",
              Text);
        Check(!S.Second.empty(), "a blend without its second picture", Text);
        S.Picture = std::shared_ptr<platform::TBitmap>(&Second, [](platform::TBitmap*) {});
        break;
      default:
        break;
    }
  }
  if (!Quick) return 0;
  Vistrl::TVistrel V(nullptr);
  V.Bitmap()->SetSize(5, 4);
  V.SetPixelAccess(true);
  cli::Apply(V, Chain);
  V.SetPixelAccess(false);
  return 0;
}

fuzz::TSeeds FuzzSeeds() {
  return fuzz::SeedsOfTexts({"add\n20", "add\n-32768\nsubtract\n$7FFF", "subtract-from\n255",
                             "multiply\n1.5\nsquare", "multiply\n-2e-1", "and\n0xF0\nor\n15",
                             "xor\n$FF\nnot", "shl\n33\nshr\n3", "mirror\nhorizontal",
                             "mirror\nboth\nmirror\nvertical", "erode\n1\ndilate\n2",
                             "opening\n1\nclosing\n1", "blend\nover\nb.png\n0.6\n0.9",
                             "blend-premultiplied\nplus\nb.png\n1\n1", "add\n32768", "and\n256",
                             "multiply\n1e39", "mirror\nsideways", "frobnicate"});
}
