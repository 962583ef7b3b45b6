#include "cli/Chain.h"

#include <map>

#include "platform/SysUtils.h"

namespace cli {

namespace {

enum class TArgs : std::uint8_t { None, Int16, Byte, Int32, Float, Mirror, Blend };

struct TEntry {
  TOperationHelp Help;
  TOperation Operation;
  TArgs Args;
};

const std::vector<TEntry>& Entries() {
  using enum TOperation;
  static const std::vector<TEntry> Table = {
      {{"add", "N", "every channel c becomes c + N, saturated; N from -32768 to 32767", "add 20"},
       Add,
       TArgs::Int16},
      {{"subtract", "N", "c - N, saturated; N from -32768 to 32767", "subtract 20"},
       Subtract,
       TArgs::Int16},
      {{"subtract-from", "N", "N - c, saturated (255 gives the negative)", "subtract-from 255"},
       SubtractFrom,
       TArgs::Int16},
      {{"multiply", "F", "c x F rounded to nearest, ties to even, saturated; F a decimal number",
        "multiply 1.5"},
       Multiply,
       TArgs::Float},
      {{"square", "", "c x c, saturated at 255", "square"}, Square, TArgs::None},
      {{"and", "M", "c AND M; M from 0 to 255", "and $F0"}, And, TArgs::Byte},
      {{"or", "M", "c OR M; M from 0 to 255", "or 0x0F"}, Or, TArgs::Byte},
      {{"xor", "M", "c XOR M; M from 0 to 255", "xor 255"}, Xor, TArgs::Byte},
      {{"not", "", "255 - c, the negative", "not"}, Not, TArgs::None},
      {{"shl", "N", "c shifted left by N mod 32, low 8 bits kept; N from 0 to 255", "shl 1"},
       Shl,
       TArgs::Byte},
      {{"shr", "N", "c shifted right by N mod 32; N from 0 to 255", "shr 2"}, Shr, TArgs::Byte},
      {{"mirror", "vertical|horizontal|both",
        "flip upside down, left to right, or both (a half turn)", "mirror horizontal"},
       Mirror,
       TArgs::Mirror},
      {{"erode", "N", "N passes of 3 x 3 colour erosion (whole pixels, by majority)", "erode 1"},
       Erode,
       TArgs::Int32},
      {{"dilate", "N", "N passes of 3 x 3 colour dilation", "dilate 2"}, Dilate, TArgs::Int32},
      {{"opening", "N", "erode N, then dilate N", "opening 1"}, Opening, TArgs::Int32},
      {{"closing", "N", "dilate N, then erode N", "closing 1"}, Closing, TArgs::Int32},
      {{"blend", "OPERATOR SECOND ALPHA1 ALPHA2",
        "Porter-Duff compositing of the picture (opacity ALPHA1) with the picture file\n"
        "      SECOND behind it (opacity ALPHA2); OPERATOR is over, in, out, atop, xor or\n"
        "      plus; alphas from 0 to 1",
        "blend over back.png 0.7 1"},
       Blend,
       TArgs::Blend},
      {{"blend-premultiplied", "OPERATOR SECOND ALPHA1 ALPHA2",
        "as blend, both pictures' colours already multiplied by their opacity",
        "blend-premultiplied plus back.png 1 1"},
       BlendPremultiplied,
       TArgs::Blend},
  };
  return Table;
}

std::int32_t ReadInteger(const std::string& Op, const std::string& Word, std::int64_t Low,
                         std::int64_t High) {
  std::int32_t Read = 0;
  if (!platform::TryStrToInt(Word, Read))
    throw EChainError(Op, "'" + Word + "' is not a valid integer value");
  // The conversion reads unsigned hexadecimal up to FFFFFFFF as a 32-bit pattern ("$FFFFFFFF"
  // is -1); here a number means its value, so that such a text is out of range, not wrapped.
  std::int64_t Value = Read;
  if (Read < 0 && Word.find('-') == std::string::npos) Value += std::int64_t{1} << 32;
  if (Value < Low || Value > High)
    throw EChainError(
        Op, "'" + Word + "' is outside " + std::to_string(Low) + " to " + std::to_string(High));
  return static_cast<std::int32_t>(Value);
}

float ReadFloat(const std::string& Op, const std::string& Word) {
  platform::Extended Value = 0;
  if (!platform::TryStrToFloat(Word, Value))
    throw EChainError(Op, "'" + Word + "' is not a valid floating point value");
  try {
    return platform::ToSingle(Value);
  } catch (const platform::EOverflow&) {
    throw EChainError(Op, "'" + Word + "' is beyond the range of single precision");
  }
}

}  // namespace

const std::vector<TOperationHelp>& OperationHelp() {
  static const std::vector<TOperationHelp> Help = [] {
    std::vector<TOperationHelp> H;
    for (const TEntry& E : Entries())
      H.push_back(E.Help);
    return H;
  }();
  return Help;
}

std::vector<TStep> ParseChain(const std::vector<std::string>& Words) {
  if (Words.empty()) throw EChainError("OPERATION", "no operation given (see --help)");
  std::vector<TStep> Chain;
  std::size_t I = 0;
  while (I < Words.size()) {
    const std::string& Name = Words[I++];
    const TEntry* Entry = nullptr;
    for (const TEntry& E : Entries())
      if (Name == E.Help.Name) Entry = &E;
    if (Entry == nullptr && Name.empty())
      throw EChainError("OPERATION", "an empty word is no operation (see --help)");
    if (Entry == nullptr) throw EChainError(Name, "unknown operation (see --help)");
    const auto Next = [&](const char* What) -> const std::string& {
      if (I >= Words.size()) throw EChainError(Name, std::string("missing argument ") + What);
      return Words[I++];
    };
    TStep Step;
    Step.Operation = Entry->Operation;
    switch (Entry->Args) {
      case TArgs::None:
        break;
      case TArgs::Int16:
        Step.Integer = ReadInteger(Name, Next("N"), INT16_MIN, INT16_MAX);
        break;
      case TArgs::Byte:
        Step.Integer = ReadInteger(Name, Next(Entry->Help.Arguments), 0, UINT8_MAX);
        break;
      case TArgs::Int32:
        Step.Integer = ReadInteger(Name, Next("N"), INT32_MIN, INT32_MAX);
        break;
      case TArgs::Float:
        Step.Number = ReadFloat(Name, Next("F"));
        break;
      case TArgs::Mirror: {
        const std::string& Kind = Next("vertical|horizontal|both");
        if (Kind == "vertical")
          Step.Kind = Vistrl::mkVertical;
        else if (Kind == "horizontal")
          Step.Kind = Vistrl::mkHorizontal;
        else if (Kind == "both")
          Step.Kind = Vistrl::mkBoth;
        else
          throw EChainError(Name, "'" + Kind + "' is not vertical, horizontal or both");
        break;
      }
      case TArgs::Blend: {
        static const std::map<std::string, Vistrl::TAlphaOperation> Operators = {
            {"over", Vistrl::aoOver}, {"in", Vistrl::aoIn},   {"out", Vistrl::aoOut},
            {"atop", Vistrl::aoAtop}, {"xor", Vistrl::aoXor}, {"plus", Vistrl::aoPlus}};
        const std::string& Operator = Next("OPERATOR");
        const auto It = Operators.find(Operator);
        if (It == Operators.end())
          throw EChainError(Name, "'" + Operator + "' is not over, in, out, atop, xor or plus");
        Step.Alpha = It->second;
        Step.Second = Next("SECOND");
        if (Step.Second.empty()) throw EChainError(Name, "SECOND names no file");
        Step.Alpha1 = ReadFloat(Name, Next("ALPHA1"));
        Step.Alpha2 = ReadFloat(Name, Next("ALPHA2"));
        break;
      }
    }
    Chain.push_back(std::move(Step));
  }
  return Chain;
}

void LoadPictures(std::vector<TStep>& Chain, std::filesystem::path& Failed) {
  std::map<std::filesystem::path, std::shared_ptr<platform::TBitmap>> Read;
  for (TStep& Step : Chain) {
    if (Step.Operation != TOperation::Blend && Step.Operation != TOperation::BlendPremultiplied)
      continue;
    auto& Picture = Read[Step.Second];
    if (!Picture) {
      Failed = Step.Second;
      auto Loaded = std::make_shared<platform::TBitmap>();
      Loaded->LoadFromFile(Step.Second);
      Picture = std::move(Loaded);
    }
    Step.Picture = Picture;
  }
  Failed.clear();
}

void Apply(Vistrl::TVistrel& V, const std::vector<TStep>& Chain) {
  for (const TStep& S : Chain) {
    const auto Int16 = static_cast<std::int16_t>(S.Integer);
    const auto Byte = static_cast<std::uint8_t>(S.Integer);
    switch (S.Operation) {
      using enum TOperation;
      case Add:
        V.Add(Int16);
        break;
      case Subtract:
        V.Subtract(Int16, false);
        break;
      case SubtractFrom:
        V.Subtract(Int16, true);
        break;
      case Multiply:
        V.Multiply(S.Number);
        break;
      case Square:
        V.Square();
        break;
      case And:
        V.LogicalAnd(Byte);
        break;
      case Or:
        V.LogicalOr(Byte);
        break;
      case Xor:
        V.LogicalXor(Byte);
        break;
      case Not:
        V.LogicalNot();
        break;
      case Shl:
        V.ShiftLeft(Byte);
        break;
      case Shr:
        V.ShiftRight(Byte);
        break;
      case Mirror:
        V.Mirror(S.Kind);
        break;
      case Erode:
        V.Erode(S.Integer);
        break;
      case Dilate:
        V.Dilate(S.Integer);
        break;
      case Opening:
        V.Opening(S.Integer);
        break;
      case Closing:
        V.Closing(S.Integer);
        break;
      case Blend:
      case BlendPremultiplied:
        V.AlphaBlend(S.Picture.get(), S.Alpha, S.Alpha1, S.Alpha2,
                     S.Operation == BlendPremultiplied);
        break;
    }
  }
}

}  // namespace cli
