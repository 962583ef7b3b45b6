// StrToFloat against an independent reading of the accepted form, against the standard
// library's shortest round-trip printing, and against itself with the other separator.
#include <langinfo.h>
#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "FuzzSupport.h"
#include "NumberTexts.h"
#include "platform/SysUtils.h"

namespace {

using fuzz::Check;
using platform::EConvertError;
using platform::FormatSettings;

// What the form alone says of a text: its sign, whether all its digits are zero, and the
// decimal exponent of its first significant digit (clamped far beyond any range).
struct TForm {
  bool Negative = false;
  bool Zero = true;
  long long LeadExponent = 0;
};

bool IsBlank(char C) {
  return static_cast<unsigned char>(C) <= 32;
}
bool IsDigit(char C) {
  return C >= '0' && C <= '9';
}

std::optional<TForm> ReadForm(const std::string& S, char Separator) {
  std::size_t First = 0, Last = S.size();
  while (First < Last && IsBlank(S[First]))
    ++First;
  while (Last > First && IsBlank(S[Last - 1]))
    --Last;
  std::string_view Body(S.data() + First, Last - First);

  TForm F;
  long long Exponent = 0;
  const std::size_t E = Body.find_first_of("eE");
  if (E != std::string_view::npos) {
    std::string_view Exp = Body.substr(E + 1);
    bool NegativeExponent = false;
    if (!Exp.empty() && (Exp[0] == '+' || Exp[0] == '-')) {
      NegativeExponent = Exp[0] == '-';
      Exp.remove_prefix(1);
    }
    if (Exp.empty()) return std::nullopt;
    for (char C : Exp) {
      if (!IsDigit(C)) return std::nullopt;
      Exponent = std::min(Exponent * 10 + (C - '0'), 1'000'000'000'000LL);
    }
    if (NegativeExponent) Exponent = -Exponent;
    Body = Body.substr(0, E);
  }
  if (!Body.empty() && (Body[0] == '+' || Body[0] == '-')) {
    F.Negative = Body[0] == '-';
    Body.remove_prefix(1);
  }
  if (Body.empty()) return std::nullopt;
  const std::size_t Point = Body.find(Separator);
  const std::string_view Int = Body.substr(0, Point);
  const std::string_view Frac =
      Point == std::string_view::npos ? std::string_view() : Body.substr(Point + 1);
  for (std::string_view Part : {Int, Frac})
    for (char C : Part)
      if (!IsDigit(C)) return std::nullopt;

  const std::size_t IntLead = Int.find_first_not_of('0');
  const std::size_t FracLead = Frac.find_first_not_of('0');
  if (IntLead != std::string_view::npos) {
    F.Zero = false;
    F.LeadExponent = static_cast<long long>(Int.size() - IntLead) - 1 + Exponent;
  } else if (FracLead != std::string_view::npos) {
    F.Zero = false;
    F.LeadExponent = -static_cast<long long>(FracLead) - 1 + Exponent;
  }
  return F;
}

std::optional<long double> Convert(const std::string& S) {
  try {
    return platform::StrToFloat(S);
  } catch (const EConvertError& E) {
    Check(E.Message() == "'" + S + "' is not a valid floating point value",
          "refusal without its message", S);
    return std::nullopt;
  } catch (const platform::Exception&) {
    return std::nullopt;
  }
}

bool Same(const std::optional<long double>& A, const std::optional<long double>& B) {
  if (A.has_value() != B.has_value()) return false;
  return !A || (*A == *B && std::signbit(*A) == std::signbit(*B));
}

std::string Swapped(std::string S) {
  for (char& C : S)
    C = C == '.' ? ',' : C == ',' ? '.' : C;
  return S;
}

// valgrind runs x87 arithmetic at double precision: there only the checks that need no
// exact extended value, and none near the ends of the extended range, can hold.
bool ExtendedPrecisionIsReal() {
  volatile long double One = 1.0L;
  volatile long double Tiny = 0x1p-63L;
  return One + Tiny != One;
}

locale_t CLocale() {
  static const locale_t Locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return Locale;
}

void CheckText(const std::string& S) {
  std::size_t Lead = 0;
  while (Lead < S.size() && IsBlank(S[Lead]))
    ++Lead;
  FormatSettings.DecimalSeparator = '.';
  const std::optional<long double> R = Convert(S);
  const std::optional<TForm> Form = ReadForm(S, '.');
  static const bool Exact = ExtendedPrecisionIsReal();
  const long long Top = Exact ? 4931 : 300;

  Check(!R || Form, "a text outside the form was accepted", S);
  if (Form) {
    if (Form->Zero || Form->LeadExponent <= Top)
      Check(R.has_value(), "a text of the form was refused", S);
    if (!Form->Zero && Form->LeadExponent >= 4933)
      Check(!R.has_value(), "a value beyond the range was accepted", S);
  }
  if (R) {
    Check(std::isfinite(*R), "an accepted value is not finite", S);
    Check(std::signbit(*R) == Form->Negative, "the sign was lost", S);
    if (Form->Zero || Form->LeadExponent <= -4952)
      Check(*R == 0, "a value below the smallest denormal's midpoint is not zero", S);
    if (!Form->Zero && Form->LeadExponent >= -(Exact ? 4940 : 300) && Form->LeadExponent <= Top) {
      const long double Decade = std::floor(std::log10(std::fabs(*R)));
      Check(std::fabs(Decade - static_cast<long double>(Form->LeadExponent)) <= 1,
            "the point was misplaced", S);
    }
  }
  if (R && Exact) {
    // The C library reads the same text, blanks aside, in its own "C" locale: it must
    // agree wherever it takes the whole text (it does not take "." or ".e1").
    std::string Trimmed = S.substr(Lead);
    while (!Trimmed.empty() && IsBlank(Trimmed.back()))
      Trimmed.pop_back();
    if (Trimmed.find('\0') == std::string::npos) {
      char* End = nullptr;
      const long double C = strtold_l(Trimmed.c_str(), &End, CLocale());
      if (End == Trimmed.c_str() + Trimmed.size())
        Check(C == *R && std::signbit(C) == std::signbit(*R), "differs from strtold_l", S);
    }
    // The shortest text that reads back as the same value: correct rounding must
    // return exactly this value for it.
    char Buffer[64];
    const std::to_chars_result P = std::to_chars(Buffer, Buffer + sizeof Buffer, *R);
    Check(P.ec == std::errc(), "to_chars failed", S);
    const std::string Shortest(Buffer, P.ptr);
    Check(Same(Convert(Shortest), R), "the shortest printout does not read back", S);
  }

  Check(Same(Convert(" \t" + S + "\n "), R), "blanks around the text changed the result", S);
  if (Lead < S.size() && (IsDigit(S[Lead]) || S[Lead] == '.')) {
    // Built piecewise: GCC 12 warns falsely (-Wrestrict) on string::insert here.
    std::string Negated(S, 0, Lead);
    Negated.push_back('-');
    Negated.append(S, Lead);
    Check(Same(Convert(Negated), R ? std::optional<long double>(-*R) : std::nullopt),
          "a minus sign did more than negate", S);
  }

  FormatSettings.DecimalSeparator = ',';
  Check(Same(Convert(Swapped(S)), R), "the other separator changed the result", S);
  // Settings given to the call are the ones it reads, whatever the global ones hold.
  platform::Extended Given = 0;
  const bool Taken = platform::TryStrToFloat(S, Given, platform::TFormatSettings{'.'});
  Check(Same(Taken ? std::optional<long double>(Given) : std::nullopt, R),
        "the settings given were not the ones read", S);
  FormatSettings.DecimalSeparator = '.';
}

}  // namespace

// The C library's current locale must not matter: fuzz under one with a comma.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const char* Name : {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8"})
    if (setlocale(LC_ALL, Name) != nullptr) break;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  CheckText(fuzz::AsText(Data, Size));
  return 0;
}

fuzz::TSeeds FuzzSeeds() {
  return fuzz::NumberTexts();
}
