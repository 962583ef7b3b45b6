#include "component/VistrlOperations.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iterator>
#include <limits>
#include <locale>
#include <map>
#include <sstream>

#include "component/VistrlInto.h"

namespace Vistrl::Ops {

namespace {

// The chain's numbers are written with "." on every front, whatever the user's locale: a
// chain is a script's text, the same on every machine. The settings go to each conversion,
// so no front changes the process-wide ones that the demonstration's fields follow.
constexpr platform::TFormatSettings ChainFormat{.DecimalSeparator = '.'};

// As both ends of a Single range this means unbounded: RangeText then says "a decimal number", and
// the readers test for finite single precision separately, because comparing with infinite ends
// refuses nothing.
constexpr double Infinity = std::numeric_limits<double>::infinity();

// Ten thousand passes over a large photograph already take minutes on every core; a count
// beyond any use would run for days with nothing to show.
constexpr double MaxPasses = 1000;

// The position of a word is cast straight to TMirrorKind, so reordering this list without the
// enumeration would silently run a different mirror.
constexpr const char* MirrorKinds[] = {"vertical", "horizontal", "both"};
// Positions are cast to TAlphaOperation in Blend, so this order is tied to that enumeration in the
// same way.
constexpr const char* AlphaOperators[] = {"over", "in", "out", "atop", "xor", "plus"};

constexpr TArgument AmountArg[] = {
    {"N", "amount", TType::Int16, INT16_MIN, INT16_MAX, {}, "the amount"}};
constexpr TArgument FactorArg[] = {
    {"F", "factor", TType::Single, -Infinity, Infinity, {}, "the factor"}};
constexpr TArgument MaskArg[] = {{"M", "mask", TType::Byte, 0, UINT8_MAX, {}, "the mask"}};
constexpr TArgument CountArg[] = {
    {"N", "count", TType::Byte, 0, UINT8_MAX, {}, "the places, taken mod 32"}};
constexpr TArgument KindArg[] = {
    {"KIND", "kind", TType::Choice, 0, 0, MirrorKinds, "the direction"}};
constexpr TArgument PassesArg[] = {{"N", "passes", TType::Int32, 0, MaxPasses, {}, "the passes"}};
// Blend picks these out by position (0 operator, 1 second picture, 2 and 3 the opacities), so a
// change of order here has to be made there too.
constexpr TArgument BlendArgs[] = {
    {"OPERATOR", "operator", TType::Choice, 0, 0, AlphaOperators, "the Porter-Duff operator"},
    {"SECOND", "second", TType::Picture, 0, 0, {}, "the picture behind"},
    {"ALPHA1", "alpha1", TType::Single, 0, 1, {}, "the picture's opacity"},
    {"ALPHA2", "alpha2", TType::Single, 0, 1, {}, "the second picture's opacity"}};

std::int16_t Int16(const TStep& S) {
  return static_cast<std::int16_t>(S.Args[0].Integer);
}
std::uint8_t Byte(const TStep& S) {
  return static_cast<std::uint8_t>(S.Args[0].Integer);
}
TAlphaOperation Operator(const TStep& S) {
  return static_cast<TAlphaOperation>(S.Args[0].Integer);
}
void Blend(TVistrel& V, const TStep& S, bool Premultiplied) {
  V.AlphaBlend(S.Args[1].Picture.get(), Operator(S), S.Args[2].Number, S.Args[3].Number,
               Premultiplied);
}

using Rows::TConstRows;
using Rows::TRows;
using Rows::TShape;

// A channel or pixel of its own: point operations, a left-right mirror, compositing with a
// second picture of the same size row by row.
TReach RowAlone(const TStep&) {
  return {};
}
// Each pass of a 3 x 3 neighbourhood reaches one row further; opening and closing make two
// passes of N.
TReach Passes(const TStep& S) {
  return {false, S.Args[0].Integer};
}
TReach TwicePasses(const TStep& S) {
  // Opening and closing run N passes of each kind, so "opening 3" needs 6 rows on each side. With
  // N at most 1000 the product stays far inside 32 bits.
  return {false, 2 * S.Args[0].Integer};
}
TReach MirrorReach(const TStep& S) {
  // Every kind but the horizontal one moves rows, and the top row then comes from the bottom one,
  // so no fixed number of neighbouring rows would do. A left-right flip stays within its row.
  return {static_cast<TMirrorKind>(S.Args[0].Integer) != mkHorizontal, 0};
}

// ---------------------------------------------------------------------------------------
// Point operations. Each is its channel function; a point operation of its own needs
// nothing more (PointOperation below): the function tabulated once per step is its kernel,
// run by the component's bracket and by the rows. The operations that are also methods of
// TVistrel keep the method as their call and the kernel kind the method runs: a target
// computes each of those kinds in its lanes faster than it looks up 256 results (a
// saturating add, a mask, a shift, sixteen squares in one shuffle, the product's 16-bit
// form). bench/PointBench.cpp measures each against its function tabulated: the table runs
// at 0.55 to 0.75 x the kind of its own where 256 results fit four registers (AVX3_DL), at
// 0.05 to 0.2 x on AVX2 and 0.1 x on SSE4; the product's tabulated exact channels cost a
// small picture's whole pass again. The tests hold each such kernel to its channel function
// tabulated, byte for byte on every target.

using detail::TPointKernel;

void PointRowsForm(const TStep& S, Rows::TConstRows From, Rows::TConstRows, Rows::TRows To,
                   Rows::TShape Shape) {
  detail::PointRows(PointKernel(S), From, To, Shape);
}
void CallPoint(TVistrel& V, const TStep& S) {
  detail::RunPointOperation(V, PointKernel(S));
}

// A point operation that only the table offers: its channel function is all it needs. (The
// table may hold none such for a while.)
[[maybe_unused]] constexpr TOperationInfo PointOperation(
    const char* Name, const char* PythonName, std::span<const TArgument> Arguments,
    const char* Help, const char* Example, std::uint8_t (*Channel)(std::uint8_t, const TStep&)) {
  return {.Name = Name,
          .PythonName = PythonName,
          .Arguments = Arguments,
          .Help = Help,
          .Example = Example,
          .Call = CallPoint,
          .Reach = RowAlone,
          .Rows = PointRowsForm,
          .Channel = Channel};
}

// Finding a factor's kernel takes about as long as a small picture's pass: a thread keeps
// the last factor's, as TVistrel::Multiply does.
TPointKernel MultiplyKernelOf(const TStep& S) {
  thread_local float LastFactor = 0.0f;
  thread_local TPointKernel LastKernel = detail::MultiplyKernel(0.0f);
  const float Factor = S.Args[0].Number;
  if (std::memcmp(&Factor, &LastFactor, sizeof Factor) != 0) {
    LastKernel = detail::MultiplyKernel(Factor);
    LastFactor = Factor;
  }
  return LastKernel;
}
void MultiplyRows(const TStep& S, Rows::TConstRows From, Rows::TConstRows, Rows::TRows To,
                  Rows::TShape Shape) {
  // A factor that is no finite number is refused by the rows' own checks (a NaN, an infinity
  // times a channel of 0), which look at the picture first.
  if (!std::isfinite(S.Args[0].Number)) return Rows::Multiply(From, To, Shape, S.Args[0].Number);
  detail::PointRows(MultiplyKernelOf(S), From, To, Shape);
}

// ---------------------------------------------------------------------------------------
// The other operations: whole pixels moved, chosen or composited.

void MirrorRows(const TStep& S, Rows::TConstRows From, Rows::TConstRows, Rows::TRows To,
                Rows::TShape Shape) {
  Rows::Mirror(From, To, Shape, static_cast<TMirrorKind>(S.Args[0].Integer));
}
template <void (*Morph)(Rows::TConstRows, Rows::TRows, Rows::TShape, std::int32_t)>
void MorphRows(const TStep& S, Rows::TConstRows From, Rows::TConstRows, Rows::TRows To,
               Rows::TShape Shape) {
  Morph(From, To, Shape, S.Args[0].Integer);
}
template <bool Premultiplied>
void BlendRows(const TStep& S, Rows::TConstRows From, Rows::TConstRows Second, Rows::TRows To,
               Rows::TShape Shape) {
  Rows::AlphaBlend(From, Second, To, Shape, Operator(S), S.Args[2].Number, S.Args[3].Number,
                   Premultiplied);
}
// On three channels in and out take nothing of the picture behind; on four its alpha.
bool BlendReads(const TStep& S, Rows::TChannels Channels) {
  return Channels == Rows::chBgra || (Operator(S) != aoIn && Operator(S) != aoOut);
}

constexpr TOperationInfo Table[] = {
    {.Name = "add",
     .PythonName = "add",
     .Arguments = AmountArg,
     .Help = "every channel c becomes c + N, saturated at 0 and 255",
     .Example = "add 20",
     .Call = [](TVistrel& V, const TStep& S) { V.Add(Int16(S)); },
     .Reach = RowAlone,
     .Rows = PointRowsForm,
     .Channel = [](std::uint8_t C, const TStep& S) { return detail::AddChannel(C, Int16(S)); },
     .Kernel = [](const TStep& S) { return detail::AddKernel(Int16(S)); }},
    {.Name = "subtract",
     .PythonName = "subtract",
     .Arguments = AmountArg,
     .Help = "c - N, saturated at 0 and 255",
     .Example = "subtract 20",
     .Call = [](TVistrel& V, const TStep& S) { V.Subtract(Int16(S), false); },
     .Reach = RowAlone,
     .Rows = PointRowsForm,
     .Channel = [](std::uint8_t C,
                   const TStep& S) { return detail::SubtractChannel(C, Int16(S), false); },
     .Kernel = [](const TStep& S) { return detail::SubtractKernel(Int16(S), false); }},
    {.Name = "subtract-from",
     .PythonName = "subtract_from",
     .Arguments = AmountArg,
     .Help = "N - c, saturated at 0 and 255 (255 gives the negative)",
     .Example = "subtract-from 255",
     .Call = [](TVistrel& V, const TStep& S) { V.Subtract(Int16(S), true); },
     .Reach = RowAlone,
     .Rows = PointRowsForm,
     .Channel = [](std::uint8_t C,
                   const TStep& S) { return detail::SubtractChannel(C, Int16(S), true); },
     .Kernel = [](const TStep& S) { return detail::SubtractKernel(Int16(S), true); }},
    {.Name = "multiply",
     .PythonName = "multiply",
     .Arguments = FactorArg,
     .Help = "c x F rounded to nearest, ties to even, saturated at 0 and 255",
     .Example = "multiply 1.5",
     .Call = [](TVistrel& V, const TStep& S) { V.Multiply(S.Args[0].Number); },
     .Reach = RowAlone,
     .Rows = MultiplyRows,
     .Channel = [](std::uint8_t C,
                   const TStep& S) { return detail::MultiplyChannel(C, S.Args[0].Number); },
     .Kernel = MultiplyKernelOf},
    {.Name = "square",
     .PythonName = "square",
     .Arguments = {},
     .Help = "c x c, saturated at 255",
     .Example = "square",
     .Call = [](TVistrel& V, const TStep&) { V.Square(); },
     .Reach = RowAlone,
     .Rows = PointRowsForm,
     .Channel = [](std::uint8_t C, const TStep&) { return detail::SquareChannel(C); },
     .Kernel = [](const TStep&) { return detail::SquareKernel(); }},
    {.Name = "and",
     .PythonName = "bitwise_and",
     .Arguments = MaskArg,
     .Help = "c AND M: keeps the bits set in M",
     .Example = "and 0xF0",
     .Call = [](TVistrel& V, const TStep& S) { V.LogicalAnd(Byte(S)); },
     .Reach = RowAlone,
     .Rows = PointRowsForm,
     .Channel = [](std::uint8_t C, const TStep& S) { return detail::AndChannel(C, Byte(S)); },
     .Kernel = [](const TStep& S) { return detail::AndKernel(Byte(S)); }},
    {.Name = "or",
     .PythonName = "bitwise_or",
     .Arguments = MaskArg,
     .Help = "c OR M: sets the bits set in M",
     .Example = "or 0x0F",
     .Call = [](TVistrel& V, const TStep& S) { V.LogicalOr(Byte(S)); },
     .Reach = RowAlone,
     .Rows = PointRowsForm,
     .Channel = [](std::uint8_t C, const TStep& S) { return detail::OrChannel(C, Byte(S)); },
     .Kernel = [](const TStep& S) { return detail::OrKernel(Byte(S)); }},
    {.Name = "xor",
     .PythonName = "bitwise_xor",
     .Arguments = MaskArg,
     .Help = "c XOR M: flips the bits set in M (255 gives the negative)",
     .Example = "xor 255",
     .Call = [](TVistrel& V, const TStep& S) { V.LogicalXor(Byte(S)); },
     .Reach = RowAlone,
     .Rows = PointRowsForm,
     .Channel = [](std::uint8_t C, const TStep& S) { return detail::XorChannel(C, Byte(S)); },
     .Kernel = [](const TStep& S) { return detail::XorKernel(Byte(S)); }},
    {.Name = "not",
     .PythonName = "bitwise_not",
     .Arguments = {},
     .Help = "255 - c, the negative",
     .Example = "not",
     .Call = [](TVistrel& V, const TStep&) { V.LogicalNot(); },
     .Reach = RowAlone,
     .Rows = PointRowsForm,
     .Channel = [](std::uint8_t C, const TStep&) { return detail::NotChannel(C); },
     .Kernel = [](const TStep&) { return detail::NotKernel(); }},
    {.Name = "shl",
     .PythonName = "shift_left",
     .Arguments = CountArg,
     .Help = "c shifted left by N mod 32 places, its low 8 bits kept",
     .Example = "shl 1",
     .Call = [](TVistrel& V, const TStep& S) { V.ShiftLeft(Byte(S)); },
     .Reach = RowAlone,
     .Rows = PointRowsForm,
     .Channel = [](std::uint8_t C, const TStep& S) { return detail::ShiftLeftChannel(C, Byte(S)); },
     .Kernel = [](const TStep& S) { return detail::ShiftLeftKernel(Byte(S)); }},
    {.Name = "shr",
     .PythonName = "shift_right",
     .Arguments = CountArg,
     .Help = "c shifted right by N mod 32 places",
     .Example = "shr 2",
     .Call = [](TVistrel& V, const TStep& S) { V.ShiftRight(Byte(S)); },
     .Reach = RowAlone,
     .Rows = PointRowsForm,
     .Channel = [](std::uint8_t C,
                   const TStep& S) { return detail::ShiftRightChannel(C, Byte(S)); },
     .Kernel = [](const TStep& S) { return detail::ShiftRightKernel(Byte(S)); }},
    {.Name = "mirror",
     .PythonName = "mirror",
     .Arguments = KindArg,
     .Help = "flips the picture upside down, left to right, or both",
     .Example = "mirror horizontal",
     .Call = [](TVistrel& V,
                const TStep& S) { V.Mirror(static_cast<TMirrorKind>(S.Args[0].Integer)); },
     .Reach = MirrorReach,
     .Rows = MirrorRows,
     .MovesPixels = true},
    {.Name = "erode",
     .PythonName = "erode",
     .Arguments = PassesArg,
     .Help = "N passes of 3 x 3 colour erosion, whole pixels chosen by majority",
     .Example = "erode 1",
     .Call = [](TVistrel& V, const TStep& S) { V.Erode(S.Args[0].Integer); },
     .Reach = Passes,
     .Rows = MorphRows<Rows::Erode>},
    {.Name = "dilate",
     .PythonName = "dilate",
     .Arguments = PassesArg,
     .Help = "N passes of 3 x 3 colour dilation",
     .Example = "dilate 2",
     .Call = [](TVistrel& V, const TStep& S) { V.Dilate(S.Args[0].Integer); },
     .Reach = Passes,
     .Rows = MorphRows<Rows::Dilate>},
    {.Name = "opening",
     .PythonName = "opening",
     .Arguments = PassesArg,
     .Help = "erode N, then dilate N",
     .Example = "opening 1",
     .Call = [](TVistrel& V, const TStep& S) { V.Opening(S.Args[0].Integer); },
     .Reach = TwicePasses,
     .Rows = MorphRows<Rows::Opening>},
    {.Name = "closing",
     .PythonName = "closing",
     .Arguments = PassesArg,
     .Help = "dilate N, then erode N",
     .Example = "closing 1",
     .Call = [](TVistrel& V, const TStep& S) { V.Closing(S.Args[0].Integer); },
     .Reach = TwicePasses,
     .Rows = MorphRows<Rows::Closing>},
    {.Name = "blend",
     .PythonName = "blend",
     .Arguments = BlendArgs,
     .Help = "Porter-Duff compositing of the picture (opacity ALPHA1) over SECOND (opacity "
             "ALPHA2)",
     .Example = "blend over back.png 0.7 1",
     .Call = [](TVistrel& V, const TStep& S) { Blend(V, S, false); },
     .Reach = RowAlone,
     .Rows = BlendRows<false>,
     .ReadsSecond = BlendReads},
    {.Name = "blend-premultiplied",
     .PythonName = "blend",
     .Arguments = BlendArgs,
     .Help = "as blend, both pictures' colours already multiplied by their opacity",
     .Example = "blend-premultiplied plus back.png 1 1",
     .Call = [](TVistrel& V, const TStep& S) { Blend(V, S, true); },
     .Reach = RowAlone,
     .PythonFlag = "premultiplied",
     .Rows = BlendRows<true>,
     .ReadsSecond = BlendReads},
};

std::string Quoted(const std::string& Word) {
  return "'" + Word + "'";
}

std::string NumberText(double V) {
  // The ends of every range are integers or simple decimals.
  if (V == std::floor(V) && std::fabs(V) < 1e15) return std::to_string(static_cast<long long>(V));
    // Six decimals, as printf's "%f" gives them, but with "." whatever the C library's locale
    // (a host program may have set one with a comma).
#if defined(__cpp_lib_to_chars)
  char Digits[400];
  const auto Written =
      std::to_chars(std::begin(Digits), std::end(Digits), V, std::chars_format::fixed, 6);
  std::string S(std::begin(Digits), Written.ptr);
#else
  // A standard library without to_chars for floating point (the WebAssembly build's): the
  // stream's classic locale gives the same digits and the same ".".
  std::ostringstream Out;
  Out.imbue(std::locale::classic());
  Out << std::fixed << std::setprecision(6) << V;
  std::string S = Out.str();
#endif
  while (S.back() == '0')
    S.pop_back();
  return S;
}

// A number as given, in the fewest digits that read back as it: 1.0000001, 1e+39, nan.
// (Not std::to_chars: the WebAssembly build's library has no floating-point form of it.)
std::string GivenText(double V) {
  std::array<char, 32> Buffer{};
  for (int Digits = 1; Digits <= 17; ++Digits) {
    std::snprintf(Buffer.data(), Buffer.size(), "%.*g", Digits, V);
    if (!std::isfinite(V) || std::strtod(Buffer.data(), nullptr) == V) break;
  }
  // The C library writes the host locale's separator (a program may have set one with
  // ','); messages write numbers as chains do.
  std::string Text = Buffer.data();
  std::replace(Text.begin(), Text.end(), ',', '.');
  return Text;
}

std::string Trimmed(const std::string& Word) {
  // The conversions treat every character of code 32 or less as a blank.
  std::size_t Begin = 0, End = Word.size();
  // Without the unsigned cast, bytes from 128 up would be negative where char is signed and would
  // be stripped as blanks, damaging words in UTF-8. A word of blanks alone gives an empty string.
  while (Begin < End && static_cast<unsigned char>(Word[Begin]) <= ' ')
    ++Begin;
  while (End > Begin && static_cast<unsigned char>(Word[End - 1]) <= ' ')
    --End;
  return Word.substr(Begin, End - Begin);
}

bool IsNumberLike(const std::string& Word) {
  std::int32_t I = 0;
  platform::Extended F = 0;
  return platform::TryStrToInt(Word, I) || platform::TryStrToFloat(Word, F, ChainFormat);
}

// The words reach as far as MaxArguments; a larger count is written in digits.
std::string Count(std::size_t N) {
  static const char* const Words[] = {"no", "one", "two", "three", "four"};
  return N < std::size(Words) ? Words[N] : std::to_string(N);
}

}  // namespace

// The table has static storage, so the span and pointers to its entries stay valid for the whole
// run; TStep::Operation relies on that.
std::span<const TOperationInfo> Operations() {
  return Table;
}

detail::TPointKernel PointKernel(const TStep& Step) {
  const TOperationInfo& Op = *Step.Operation;
  if (Op.Kernel != nullptr) return Op.Kernel(Step);
  return detail::TableKernel([&](std::uint8_t C) { return Op.Channel(C, Step); });
}

bool ReadsSecond(const TStep& Step, Rows::TChannels Channels) {
  if (PictureArgument(*Step.Operation) == Step.Operation->Arguments.size()) return false;
  return Step.Operation->ReadsSecond == nullptr || Step.Operation->ReadsSecond(Step, Channels);
}

std::size_t PictureArgument(const TOperationInfo& Op) {
  for (std::size_t K = 0; K < Op.Arguments.size(); ++K)
    if (Op.Arguments[K].Type == TType::Picture) return K;
  return Op.Arguments.size();
}

// Exact, case-sensitive comparison in table order, so the first of two equal names would hide the
// second.
const TOperationInfo* FindOperation(std::string_view Name) {
  for (const TOperationInfo& Op : Table)
    if (Name == Op.Name) return &Op;
  return nullptr;
}

std::string Synopsis(const TOperationInfo& Op) {
  std::string S = Op.Name;
  for (const TArgument& A : Op.Arguments)
    S += std::string(" ") + A.Name;
  return S;
}

std::string RangeText(const TArgument& Arg) {
  switch (Arg.Type) {
    // The separator goes before each word according to its position: for three words it is
    // nothing, then ", ", then " or ", giving "vertical, horizontal or both".
    case TType::Choice: {
      std::string S;
      for (std::size_t I = 0; I < Arg.Choices.size(); ++I)
        S += (I == 0                        ? ""
              : I + 1 == Arg.Choices.size() ? " or "
                                            : ", ") +
             std::string(Arg.Choices[I]);
      return S;
    }
    case TType::Picture:
      return "a picture file";
    case TType::Single:
      if (std::isinf(Arg.Low) && std::isinf(Arg.High)) return "a decimal number";
      [[fallthrough]];
    default:
      return NumberText(Arg.Low) + " to " + NumberText(Arg.High);
  }
}

EChainError OutsideRange(const TOperationInfo& Op, const TArgument& Arg, std::string_view Given) {
  // A number too long to show whole (a Python integer of hundreds of digits) is shown by its
  // first digits and its length.
  const std::string Shown = Given.size() <= 30 ? std::string(Given)
                                               : std::string(Given.substr(0, 12)) + "... (" +
                                                     std::to_string(Given.size()) + " characters)";
  if (Arg.Type == TType::Single && std::isinf(Arg.Low) && std::isinf(Arg.High))
    return EChainError(Op.Name, Quoted(Shown) + " is not a finite number (" + Arg.Name + ")");
  return EChainError(Op.Name,
                     Quoted(Shown) + " is outside " + RangeText(Arg) + " (" + Arg.Name + ")");
}

TValue IntegerArgument(const TOperationInfo& Op, const TArgument& Arg, std::int64_t Value) {
  if (Arg.Type == TType::Single) return NumberArgument(Op, Arg, static_cast<double>(Value));
  if (Arg.Type != TType::Int16 && Arg.Type != TType::Byte && Arg.Type != TType::Int32)
    throw EChainError(Op.Name, std::string(Arg.Name) + " is " + RangeText(Arg) + ", not a number");
  if (static_cast<double>(Value) < Arg.Low || static_cast<double>(Value) > Arg.High)
    throw OutsideRange(Op, Arg, std::to_string(Value));
  TValue V;
  V.Integer = static_cast<std::int32_t>(Value);
  return V;
}

TValue NumberArgument(const TOperationInfo& Op, const TArgument& Arg, double Value) {
  if (Arg.Type != TType::Single)
    throw EChainError(Op.Name,
                      std::string(Arg.Name) + " is " + RangeText(Arg) + ", not a decimal number");
  const std::string Given = GivenText(Value);
  if (!std::isfinite(Value)) throw OutsideRange(Op, Arg, Given);
  if (std::fabs(Value) > std::numeric_limits<float>::max()) {
    // Out of a bounded range before beyond single precision, as for a number typed.
    if (!std::isinf(Arg.Low)) throw OutsideRange(Op, Arg, Given);
    throw EChainError(
        Op.Name, Quoted(Given) + " is beyond the range of single precision (" + Arg.Name + ")");
  }
  // The range holds the value the component is given, correctly rounded to single precision,
  // as ReadArgument holds it for the chain's text: the same number is taken or refused
  // whichever front it comes from (a double a hair above 1 is the alpha 1).
  TValue V;
  V.Number = platform::ToSingle(Value);
  if (V.Number < Arg.Low || V.Number > Arg.High) throw OutsideRange(Op, Arg, Given);
  return V;
}

TValue ChoiceArgument(const TOperationInfo& Op, const TArgument& Arg, std::string_view Word) {
  for (std::size_t I = 0; I < Arg.Choices.size(); ++I)
    if (Word == Arg.Choices[I]) {
      TValue V;
      // The index is what the table's calls cast to the enumeration; the word itself is kept
      // beside it.
      V.Integer = static_cast<std::int32_t>(I);
      V.Word = Word;
      return V;
    }
  throw EChainError(
      Op.Name, Quoted(std::string(Word)) + " is not " + RangeText(Arg) + " (" + Arg.Name + ")");
}

TValue ReadArgument(const TOperationInfo& Op, const TArgument& Arg, const std::string& Typed,
                    const TFront& Front) {
  const std::string Word = Trimmed(Typed);
  switch (Arg.Type) {
    case TType::Choice:
      return ChoiceArgument(Op, Arg, Word);
    case TType::Picture: {
      if (Word.empty())
        throw EChainError(Op.Name, std::string(Arg.Name) + " names no " + std::string(Front.Names));
      TValue V;
      V.Word = Typed;  // a file's name is taken as it stands, blanks and all
      return V;
    }
    case TType::Single: {
      platform::Extended Value = 0;
      if (!platform::TryStrToFloat(Word, Value, ChainFormat))
        throw EChainError(Op.Name, Quoted(Typed) + " is not a valid floating point value (" +
                                       Arg.Name + " is " + RangeText(Arg) + ")");
      const platform::Extended Largest = std::numeric_limits<float>::max();
      if (!(Value >= -Largest && Value <= Largest)) {
        // Out of a bounded range before beyond single precision, as for a number given as one.
        if (!std::isinf(Arg.Low)) throw OutsideRange(Op, Arg, Typed);
        throw EChainError(
            Op.Name, Quoted(Typed) + " is beyond the range of single precision (" + Arg.Name + ")");
      }
      try {
        // The text's value, correctly rounded to single precision once.
        TValue V;
        V.Number = platform::ToSingle(Value);
        if (V.Number < Arg.Low || V.Number > Arg.High) throw OutsideRange(Op, Arg, Typed);
        return V;
      } catch (const platform::EOverflow&) {
        throw EChainError(
            Op.Name, Quoted(Typed) + " is beyond the range of single precision (" + Arg.Name + ")");
      }
    }
    default: {
      std::int32_t Read = 0;
      if (!platform::TryStrToInt(Word, Read))
        throw EChainError(Op.Name, Quoted(Typed) + " is not a valid integer value (" + Arg.Name +
                                       " is " + RangeText(Arg) + ")");
      // The conversion reads unsigned hexadecimal up to FFFFFFFF as a 32-bit pattern
      // ("$FFFFFFFF" is -1); here a number means its value, so such a text is out of range,
      // not wrapped.
      std::int64_t Value = Read;
      if (Read < 0 && Word.find('-') == std::string::npos) Value += std::int64_t{1} << 32;
      if (static_cast<double>(Value) < Arg.Low || static_cast<double>(Value) > Arg.High)
        throw OutsideRange(Op, Arg, Typed);
      TValue V;
      V.Integer = static_cast<std::int32_t>(Value);
      return V;
    }
  }
}

std::vector<TStep> ParseChain(const std::vector<std::string>& Words, const TFront& Front) {
  const std::string See = " (see " + std::string(Front.Help) + ")";
  if (Words.empty()) throw EChainError("OPERATION", "no operation given" + See);
  std::vector<TStep> Chain;
  std::size_t I = 0;
  while (I < Words.size()) {
    const std::string& Name = Words[I++];
    const TOperationInfo* Op = FindOperation(Name);
    if (Op == nullptr) {
      if (Trimmed(Name).empty())
        throw EChainError("OPERATION", "an empty word is no operation" + See);
      // A number where an operation should start is most likely one argument too many.
      if (!Chain.empty() && IsNumberLike(Name)) {
        const TOperationInfo& Last = *Chain.back().Operation;
        throw EChainError(Last.Name, "takes " + Count(Last.Arguments.size()) + " argument" +
                                         (Last.Arguments.size() == 1 ? "" : "s") + " (" +
                                         Synopsis(Last) + "); " + Quoted(Name) +
                                         " is no operation");
      }
      throw EChainError(Name, "unknown operation" + See);
    }
    TStep Step;
    Step.Operation = Op;
    for (std::size_t A = 0; A < Op->Arguments.size(); ++A) {
      const TArgument& Arg = Op->Arguments[A];
      if (I >= Words.size())
        throw EChainError(
            Name, std::string("missing argument ") + Arg.Name + " (" + Synopsis(*Op) + "; " +
                      Arg.Name + " is " +
                      (Arg.Type == TType::Picture ? std::string(Front.Picture) : RangeText(Arg)) +
                      ")");
      Step.Args[A] = ReadArgument(*Op, Arg, Words[I++], Front);
    }
    Chain.push_back(std::move(Step));
  }
  return Chain;
}

// Quotes may open anywhere in a word and join what touches them: my" back".png is the single word
// "my back.png". Blank text gives no words, which ParseChain then refuses.
std::vector<std::string> SplitChainText(std::string_view Text) {
  std::vector<std::string> Words;
  std::size_t I = 0;
  while (true) {
    while (I < Text.size() && static_cast<unsigned char>(Text[I]) <= ' ')
      ++I;
    if (I >= Text.size()) break;
    std::string Word;
    while (I < Text.size() && static_cast<unsigned char>(Text[I]) > ' ') {
      const char C = Text[I++];
      if (C != '\'' && C != '"') {
        Word.push_back(C);
        continue;
      }
      // The search is for the same kind of quote, so the other kind is ordinary text inside. There
      // is no escape character; a backslash is kept as it is.
      const std::size_t Close = Text.find(C, I);
      if (Close == std::string_view::npos)
        throw EChainError("chain", std::string("a quote (") + C + ") is not closed");
      Word.append(Text.substr(I, Close - I));
      I = Close + 1;
    }
    // Added even when empty, so '' counts as a word and takes up an argument's place instead of
    // vanishing.
    Words.push_back(std::move(Word));
  }
  return Words;
}

void ResolvePictures(std::vector<TStep>& Chain, const TPictureReader& Read, std::string& Failed) {
  std::map<std::string, std::shared_ptr<platform::TBitmap>> Done;
  for (TStep& Step : Chain)
    for (std::size_t A = 0; A < Step.Operation->Arguments.size(); ++A) {
      if (Step.Operation->Arguments[A].Type != TType::Picture) continue;
      TValue& V = Step.Args[A];
      // Looking up a new word inserts a null pointer, which is the sign that it has yet to be
      // read. The key is the word as written, so two spellings of one path are read separately.
      auto& Picture = Done[V.Word];
      if (!Picture) {
        // Set before the call so that it names the right word if Read throws; the clear at the end
        // is reached only when every picture was supplied. Steps filled in before a throw keep
        // their pictures.
        Failed = V.Word;
        Picture = Read(V.Word);
      }
      V.Picture = Picture;
    }
  Failed.clear();
}

// Reaches add up because each step reads what the one before it wrote: "erode 2" followed by
// "opening 3" needs 2 + 6 = 8 rows on each side. An empty chain reaches nowhere.
TReach ChainReach(const std::vector<TStep>& Chain) {
  TReach Sum;
  for (const TStep& Step : Chain) {
    const TReach R = Step.Operation->Reach ? Step.Operation->Reach(Step) : TReach{true, 0};
    // Once one step needs the whole picture the flag stays set, and Rows, though still summed, no
    // longer describes enough context by itself.
    Sum.Whole = Sum.Whole || R.Whole;
    // Passes are at most 1000 a step; a chain long enough to pass the picture's height is
    // as good as the whole of it.
    Sum.Rows = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::int64_t{Sum.Rows} + R.Rows, INT32_MAX));
  }
  return Sum;
}

// A chain with a Picture argument has to go through ResolvePictures first; until then Blend would
// hand over a null pointer. If a step throws, the ones before it have already been run on V and
// are not undone.
void Run(TVistrel& V, const std::vector<TStep>& Chain) {
  for (const TStep& Step : Chain)
    Step.Operation->Call(V, Step);
}

namespace {

// B's pixels as four channels, the bottom row first as a component holds its rows (the
// morphology's order of rows is the component's); alpha 255 where B has none.
platform::TPixelBuffer FourChannels(const platform::TBitmap& B) {
  const std::size_t W = static_cast<std::size_t>(B.Width());
  platform::TPixelBuffer Out(4 * W * static_cast<std::size_t>(B.Height()));
  for (std::int32_t R = 0; R < B.Height(); ++R) {
    const std::int32_t Y = B.Height() - 1 - R;
    const std::uint8_t* Colour = B.ScanLine(Y);
    const std::uint8_t* Alpha = B.HasAlpha() ? B.AlphaLine(Y) : nullptr;
    std::uint8_t* To = Out.data() + 4 * W * static_cast<std::size_t>(R);
    for (std::size_t X = 0; X < W; ++X) {
      std::memcpy(To + 4 * X, Colour + 3 * X, 3);
      To[4 * X + 3] = Alpha != nullptr ? Alpha[X] : 255;
    }
  }
  return Out;
}

// Puts four-channel rows made by FourChannels back into B, which then has alpha.
void PutBack(const platform::TPixelBuffer& From, platform::TBitmap& B) {
  B.SetHasAlpha(true);
  const std::size_t W = static_cast<std::size_t>(B.Width());
  for (std::int32_t R = 0; R < B.Height(); ++R) {
    const std::int32_t Y = B.Height() - 1 - R;
    std::uint8_t* Colour = B.ScanLine(Y);
    std::uint8_t* Alpha = B.AlphaLine(Y);
    const std::uint8_t* Row = From.data() + 4 * W * static_cast<std::size_t>(R);
    for (std::size_t X = 0; X < W; ++X) {
      std::memcpy(Colour + 3 * X, Row + 4 * X, 3);
      Alpha[X] = Row[4 * X + 3];
    }
  }
}

bool AnyAlpha(const platform::TBitmap& Picture, const std::vector<TStep>& Chain) {
  if (Picture.HasAlpha()) return true;
  for (const TStep& Step : Chain)
    for (const Vistrl::Ops::TValue& Arg : Step.Args)
      if (Arg.Picture && Arg.Picture->HasAlpha()) return true;
  return false;
}

}  // namespace

void RunWhole(TVistrel& V, const std::vector<TStep>& Chain) {
  platform::TBitmap& Picture = *V.Bitmap();
  if (!AnyAlpha(Picture, Chain)) {
    V.SetPixelAccess(true);
    Run(V, Chain);
    V.SetPixelAccess(false);
    return;
  }
  if (Picture.Empty()) return;
  platform::TPixelBuffer Rows = FourChannels(Picture);
  // Each second picture once, however many steps name it.
  std::map<const platform::TBitmap*, platform::TPixelBuffer> Seconds;
  const auto Second = [&](const TStep& Step, std::size_t Argument) {
    const platform::TBitmap* B = Step.Args[Argument].Picture.get();
    auto [At, Made] = Seconds.try_emplace(B);
    if (Made) At->second = FourChannels(*B);
    return Rows::TConstRows{At->second.data(), 4 * std::ptrdiff_t{B->Width()}};
  };
  RunRows(Chain, {Rows.data(), 4 * std::ptrdiff_t{Picture.Width()}},
          {Picture.Width(), Picture.Height(), Rows::chBgra}, Second);
  PutBack(Rows, Picture);
}

void RunRows(const std::vector<TStep>& Chain, Rows::TRows Picture, Rows::TShape Shape,
             const TSecondRows& Second) {
  for (const TStep& Step : Chain) {
    Rows::TConstRows Behind{};
    for (std::size_t A = 0; A < Step.Operation->Arguments.size(); ++A)
      if (Step.Operation->Arguments[A].Type == TType::Picture) {
        const platform::TBitmap* B = Step.Args[A].Picture.get();
        if (B == nullptr || B->Width() != Shape.Width || B->Height() != Shape.Height)
          throw EVTBitmapSize();
        Behind = Second(Step, A);
      }
    Step.Operation->Rows(Step, {Picture.First, Picture.Stride}, Behind, Picture, Shape);
  }
}

}  // namespace Vistrl::Ops
