#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/SysUtils.h"
#include "support/Precision.h"

namespace platform {
namespace {

using namespace std::string_literals;

// The extended format's largest value, smallest denormal and smallest normal, in the form
// the build computes with.
const Extended LdMax = Extended(TExtended80::FromBits(0x7FFE, ~std::uint64_t{0}));
const Extended DenormMin = Extended(TExtended80::FromBits(0, 1));
const Extended NormalMin = Extended(TExtended80::FromBits(1, std::uint64_t{1} << 63));

bool Negative(Extended X) {
#if VISTREL_NATIVE_EXTENDED
  return std::signbit(X);
#else
  return X.SignBit();
#endif
}

// Pins the separator for the test and puts back whatever was there.
class Convert : public ::testing::Test {
 protected:
  void SetUp() override {
    FSaved = FormatSettings;
    FormatSettings.DecimalSeparator = '.';
  }
  void TearDown() override { FormatSettings = FSaved; }

 private:
  TFormatSettings FSaved;
};

std::string FloatMessage(const std::string& S) {
  return "'" + S + "' is not a valid floating point value";
}
std::string IntMessage(const std::string& S) {
  return "'" + S + "' is not a valid integer value";
}

// The outcome of StrToFloat as a value or the failure's message, so that a table row
// states both at once.
struct TFloatOutcome {
  std::optional<Extended> Value;
  std::string Message;
};

TFloatOutcome ConvertFloat(const std::string& S) {
  try {
    return {StrToFloat(S), ""};
  } catch (const EConvertError& E) {
    return {std::nullopt, E.Message()};
  }
}

// A text for failure reports: long ones are cut.
std::string Shown(const std::string& S) {
  if (S.size() <= 80) return '"' + S + '"';
  return '"' + S.substr(0, 40) + "..." + S.substr(S.size() - 30) + "\" (" +
         std::to_string(S.size()) + " characters)";
}

void ExpectFloat(const std::string& S, Extended Expected) {
  const TFloatOutcome R = ConvertFloat(S);
  ASSERT_TRUE(R.Value.has_value()) << Shown(S) << " refused";
  EXPECT_EQ(*R.Value, Expected) << Shown(S);
  EXPECT_EQ(Negative(*R.Value), Negative(Expected)) << Shown(S);
}

void ExpectFloatRefused(const std::string& S) {
  const TFloatOutcome R = ConvertFloat(S);
  if (R.Value) {
    ADD_FAILURE() << Shown(S) << " gave " << static_cast<double>(*R.Value);
  } else if (R.Message != FloatMessage(S)) {
    ADD_FAILURE() << Shown(S) << " refused with " << Shown(R.Message);
  }
}

struct TFloatCase {
  std::string Text;
  bool Accepted;
  Extended Value;
};

const std::vector<TFloatCase>& FloatForms() {
  static const std::vector<TFloatCase> Cases = {
      {"0", true, 0},
      {"1", true, 1},
      {"+1", true, 1},
      {"-1", true, -1},
      {"2.5", true, 2.5L},
      {" 2.5", true, 2.5L},
      {"\t2.5 ", true, 2.5L},
      {"  -2.5\t\r\n", true, -2.5L},
      {"\x01"
       "7\x1f",
       true, 7},
      {"1\0"s, true, 1},
      {"1.", true, 1},
      {".5", true, 0.5L},
      {"-.5", true, -0.5L},
      {".", true, 0},
      {"+.", true, 0},
      {"-.", true, -0.0L},
      {"-0", true, -0.0L},
      {"007.250", true, 7.25L},
      {"0.1", true, 0xc.cccccccccccccccdp-7L},
      {"1e3", true, 1000},
      {"1E3", true, 1000},
      {"1e+3", true, 1000},
      {"-1.5e-3", true, -0xc.49ba5e353f7ced9p-13L},
      {".e1", true, 0},
      {"-.e-1", true, -0.0L},
      {"1.e2", true, 100},
      {"1e0003", true, 1000},
      {"123456789012345678901234567890", true, 0xc.77487fb61b9f077p+93L},
      {"", false, 0},
      {" ", false, 0},
      {"\t", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"e1", false, 0},
      {"+e1", false, 0},
      {"1e", false, 0},
      {"1e+", false, 0},
      {"1e-", false, 0},
      {"1e+-1", false, 0},
      {"1..", false, 0},
      {"..", false, 0},
      {"1.2.3", false, 0},
      {"1,5", false, 0},
      {"1 5", false, 0},
      {"- 1", false, 0},
      {"+-1", false, 0},
      {"--1", false, 0},
      {"1e1.5", false, 0},
      {"1e 5", false, 0},
      {"1 e5", false, 0},
      {"1e5x", false, 0},
      {"1f", false, 0},
      {"0x10", false, 0},
      {"$10", false, 0},
      {"inf", false, 0},
      {"INF", false, 0},
      {"nan", false, 0},
      {"1\xc2\xa0", false, 0},  // a no-break space is no blank
      {"\xd9\xa1", false, 0},   // nor are other scripts' digits
  };
  return Cases;
}

void CheckFloatForms() {
  for (const TFloatCase& C : FloatForms()) {
    if (C.Accepted)
      ExpectFloat(C.Text, C.Value);
    else
      ExpectFloatRefused(C.Text);
  }
}

TEST_F(Convert, FloatFormsAcceptedAndRefused) {
  CheckFloatForms();
}

TEST_F(Convert, MessagesQuoteTheTextAsGiven) {
  EXPECT_EQ(ConvertFloat("").Message, "'' is not a valid floating point value");
  EXPECT_EQ(ConvertFloat(" 1..").Message, "' 1..' is not a valid floating point value");
  try {
    StrToInt("1.");
    FAIL() << "1. converted";
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "'1.' is not a valid integer value");
    EXPECT_STREQ(E.what(), "'1.' is not a valid integer value");
  }
  // The class library's own error: callers catch it as such and as the common base.
  EXPECT_THROW(StrToInt(""), EConvertError);
  EXPECT_THROW(StrToFloat("x"), Exception);
}

struct TIntCase {
  std::string Text;
  bool Accepted;
  std::int32_t Value;
};

TEST_F(Convert, IntFormsAcceptedAndRefused) {
  const TIntCase Cases[] = {
      {"0", true, 0},
      {"7", true, 7},
      {"+7", true, 7},
      {"-7", true, -7},
      {"-0", true, 0},
      {"  42", true, 42},
      {"\t\n-42", true, -42},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"00000000000000000000000000012", true, 12},
      {"$FF", true, 255},
      {"$ff", true, 255},
      {"0x1f", true, 31},
      {"0X1F", true, 31},
      {"+$10", true, 16},
      {"-0x10", true, -16},
      {"$00000000000000FF", true, 255},
      {"$7FFFFFFF", true, 2147483647},
      {"$80000000", true, -2147483647 - 1},
      {"$FFFFFFFF", true, -1},
      {"-$80000000", true, -2147483647 - 1},
      {"", false, 0},
      {" ", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"-$", false, 0},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999999", false, 0},
      {"$100000000", false, 0},
      {"$FFFFFFFFFFFFFFFFFFFF", false, 0},
      {"-$80000001", false, 0},
      {"-$FFFFFFFF", false, 0},
      {"1 ", false, 0},
      {"1\t", false, 0},
      {"1\0"s, false, 0},
      {"1.", false, 0},
      {".", false, 0},
      {"1.0", false, 0},
      {"1e3", false, 0},
      {"1,0", false, 0},
      {"x1", false, 0},
      {"$G", false, 0},
      {"$-1", false, 0},
      {"$ 1", false, 0},
      {"0 x1", false, 0},
      {"00x1", false, 0},
      {"- 1", false, 0},
      {"++1", false, 0},
      {"1 2", false, 0},
      {"\xd9\xa1", false, 0},
  };
  for (const TIntCase& C : Cases) {
    std::int32_t Got = 12345;
    const bool Ok = TryStrToInt(C.Text, Got);
    EXPECT_EQ(Ok, C.Accepted) << '"' << C.Text << '"';
    if (C.Accepted) {
      EXPECT_EQ(Got, C.Value) << '"' << C.Text << '"';
      EXPECT_EQ(StrToInt(C.Text), C.Value);
    } else {
      EXPECT_EQ(Got, 12345) << "a failed conversion wrote its result";
      try {
        StrToInt(C.Text);
        ADD_FAILURE() << '"' << C.Text << "\" converted";
      } catch (const EConvertError& E) {
        EXPECT_EQ(E.Message(), IntMessage(C.Text));
      }
    }
  }
}

// Every text the entry fields' key filter lets the user type is made of digits and "."
// alone; each of them must convert or fail as the fields' commands expect.
TEST_F(Convert, EveryShortTextOfDigitsAndPointsConvertsOrFails) {
  const std::string Alphabet = "019.";
  std::vector<std::string> Texts = {""};
  for (std::size_t Begin = 0, Length = 0; Length < 5; ++Length) {
    const std::size_t End = Texts.size();
    for (std::size_t I = Begin; I < End; ++I)
      for (char C : Alphabet)
        Texts.push_back(Texts[I] + C);
    Begin = End;
  }
  for (const std::string& T : Texts) {
    std::size_t Points = 0;
    Extended Digits = 0, Scale = 1;  // both exact at this length
    for (char C : T) {
      if (C == '.') {
        ++Points;
      } else {
        Digits = Digits * 10 + (C - '0');
        if (Points > 0) Scale *= 10;
      }
    }
    if (T.empty() || Points > 1) {
      ExpectFloatRefused(T);
    } else {
      // One IEEE division of exact operands: correctly rounded by itself.
      ExpectFloat(T, Digits / Scale);
    }
    std::int32_t Int = 0;
    EXPECT_EQ(TryStrToInt(T, Int), !T.empty() && Points == 0) << '"' << T << '"';
    if (!T.empty() && Points == 0) {
      EXPECT_EQ(Int, static_cast<std::int32_t>(static_cast<double>(Digits))) << T;
    }
  }
}

// Exact decimal expansions of binary fractions, to write texts that sit exactly on,
// just below or just above a rounding boundary.
class TBigDecimal {
 public:
  explicit TBigDecimal(std::uint64_t Value) {
    do {
      FLimbs.push_back(static_cast<std::uint32_t>(Value % Base));
      Value /= Base;
    } while (Value != 0);
  }
  void Multiply(std::uint32_t Factor) {
    std::uint64_t Carry = 0;
    for (std::uint32_t& L : FLimbs) {
      const std::uint64_t P = std::uint64_t{L} * Factor + Carry;
      L = static_cast<std::uint32_t>(P % Base);
      Carry = P / Base;
    }
    for (; Carry != 0; Carry /= Base)
      FLimbs.push_back(static_cast<std::uint32_t>(Carry % Base));
  }
  void Add(std::uint32_t Term) {
    std::uint64_t Carry = Term;
    for (std::size_t I = 0; Carry != 0; ++I) {
      if (I == FLimbs.size()) FLimbs.push_back(0);
      const std::uint64_t S = FLimbs[I] + Carry;
      FLimbs[I] = static_cast<std::uint32_t>(S % Base);
      Carry = S / Base;
    }
  }
  std::string Digits() const {
    std::string S = std::to_string(FLimbs.back());
    for (std::size_t I = FLimbs.size() - 1; I-- > 0;) {
      const std::string L = std::to_string(FLimbs[I]);
      S += std::string(9 - L.size(), '0') + L;
    }
    return S;
  }

 private:
  static constexpr std::uint32_t Base = 1000000000;
  std::vector<std::uint32_t> FLimbs;
};

// Mantissa * 2^Exponent written out exactly: "123", or "0.000123", digits after the
// point only where the value has them.
std::string ExactDecimal(TBigDecimal Mantissa, int Exponent) {
  if (Exponent >= 0) {
    for (; Exponent >= 29; Exponent -= 29)
      Mantissa.Multiply(1u << 29);
    Mantissa.Multiply(1u << Exponent);
    return Mantissa.Digits();
  }
  // m / 2^k = m * 5^k / 10^k
  const int Places = -Exponent;
  int K = Places;
  for (; K >= 13; K -= 13)
    Mantissa.Multiply(1220703125u);  // 5^13
  for (; K > 0; --K)
    Mantissa.Multiply(5);
  std::string D = Mantissa.Digits();
  const std::size_t P = static_cast<std::size_t>(Places);
  if (D.size() <= P) D.insert(0, P + 1 - D.size(), '0');
  D.insert(D.size() - P, ".");
  return D;
}

// The same number as "d.ddd" with an exponent, which exercises the exponent's part in
// placing the point.
std::string Scientific(const std::string& Plain) {
  const std::size_t Point = Plain.find('.');
  std::string Digits = Plain;
  std::size_t IntDigits = Plain.size();
  if (Point != std::string::npos) {
    Digits.erase(Point, 1);
    IntDigits = Point;
  }
  const std::size_t First = Digits.find_first_not_of('0');
  const long long Exp = static_cast<long long>(IntDigits) - static_cast<long long>(First) - 1;
  Digits.erase(0, First);
  return Digits.substr(0, 1) + "." + Digits.substr(1) + "e" + std::to_string(Exp);
}

// A decimal integer text less one.
std::string Decrement(std::string S) {
  std::size_t I = S.size();
  while (S[--I] == '0')
    S[I] = '9';
  --S[I];
  return S;
}

TEST_F(Convert, HalfwayCasesOfTheSignificandTieToEven) {
  VISTREL_REQUIRE_EXTENDED_PRECISION();
  const Extended Ulp1 = 0x1p-63L;
  // 1 + 2^-64, halfway between 1 and the next value: 1 is even.
  const std::string Half = "1.0000000000000000000542101086242752217003726400434970855712890625";
  ExpectFloat(Half, 1);
  ExpectFloat(Half + "1", 1 + Ulp1);
  ExpectFloat(Half + std::string(10000, '0') + "1", 1 + Ulp1);  // the deciding digit far off
  ExpectFloat(Half + std::string(10000, '0'), 1);
  ExpectFloat("1.00000000000000000005421010862427522170037264004349708557128906249", 1);
  // 1 + 3 * 2^-64, halfway between 1 + 2^-63 (odd) and 1 + 2^-62 (even).
  ExpectFloat("1.0000000000000000001626303258728256651011179201304912567138671875", 1 + 2 * Ulp1);
  ExpectFloat("-1.0000000000000000001626303258728256651011179201304912567138671875", -1 - 2 * Ulp1);
  // 2^64 + 1 is halfway between 2^64 and 2^64 + 2; 2^64 + 3 between + 2 and + 4.
  ExpectFloat("18446744073709551617", 0x1p64L);
  ExpectFloat("18446744073709551619", 0x1p64L + 4);
  ExpectFloat("1.8446744073709551617000000000000000001e19", 0x1p64L + 2);
  ExpectFloat("0.000018446744073709551617e24", 0x1p64L);
}

TEST_F(Convert, RandomBoundariesRoundCorrectly) {
  VISTREL_REQUIRE_EXTENDED_PRECISION();
  std::mt19937_64 Random(20240611);
  for (int Case = 0; Case < 300; ++Case) {
    // Lower = M * 2^E and Upper = (M + 1) * 2^E are neighbours; a few are denormals.
    std::uint64_t M = Random() | (std::uint64_t{1} << 63);
    int E = static_cast<int>(Random() % (16320 + 16445 + 1)) - 16445;
    if (Case % 10 == 0) {
      M >>= Random() % 64;
      E = -16445;
    }
    const Extended Lower = Ldexp(Extended(M), E);
#if VISTREL_NATIVE_EXTENDED
    const long double Upper = std::nextafter(Lower, LdMax);
    ASSERT_EQ(Upper - Lower, std::ldexp(1.0L, E)) << "not neighbours";
#else
    const Extended Upper = Ldexp(Extended(M) + 1, E);  // M + 1 is exact up to 2^64
#endif
    const Extended Even = M % 2 == 0 ? Lower : Upper;

    TBigDecimal Mid(M);  // (2M + 1) * 2^(E - 1)
    Mid.Multiply(2);
    Mid.Add(1);
    const std::string Half = ExactDecimal(Mid, E - 1);
    std::string Below, Above;
    if (Half.back() == '5' && Half.find('.') != std::string::npos) {
      Below = Half.substr(0, Half.size() - 1) + "49999999999";
      Above = Half + "000000000001";
    } else {  // an integer: the neighbours are at least 2 apart
      Below = Decrement(Half) + ".5";
      Above = Half + ".5";
    }
    const bool Sci = Case % 2 == 1;
    SCOPED_TRACE(Sci ? Scientific(Half) : Half);
    ExpectFloat(Sci ? Scientific(Half) : Half, Even);
    ExpectFloat(Sci ? Scientific(Below) : Below, Lower);
    ExpectFloat(Sci ? Scientific(Above) : Above, Upper);
    ExpectFloat("-" + (Sci ? Scientific(Half) : Half), -Even);
  }
}

TEST_F(Convert, EdgesOfTheExtendedRange) {
  VISTREL_REQUIRE_EXTENDED_PRECISION();
  // LdMax = (2^64 - 1) * 2^16320; halfway to the next binade is (2^65 - 1) * 2^16319.
  TBigDecimal MaxHalf(~std::uint64_t{0});
  MaxHalf.Multiply(2);
  MaxHalf.Add(1);
  const std::string Half = ExactDecimal(MaxHalf, 16319);
  ExpectFloat(ExactDecimal(TBigDecimal(~std::uint64_t{0}), 16320), LdMax);
  ExpectFloat(Decrement(Half), LdMax);  // just below halfway: stays finite
  ExpectFloatRefused(Half);             // the tie goes to the even side: out
  ExpectFloatRefused("-" + Half);
  ExpectFloat("1.18973149535723176502e4932", LdMax);  // the usual printout of the maximum
  ExpectFloatRefused("1.2e4932");
  ExpectFloatRefused("1e4933");
  ExpectFloat("1e4932", 0xd.72cb2a95c7ef6cdp+16380L);
  // Underflow: below half the smallest denormal is zero, with the sign kept.
  TBigDecimal One(1);
  const std::string HalfTrue = ExactDecimal(One, -16446);
  ExpectFloat(HalfTrue, 0);  // tie: 0 is even
  ExpectFloat(HalfTrue + "1", DenormMin);
  ExpectFloat("-" + HalfTrue + "1", -DenormMin);
  ExpectFloat(ExactDecimal(TBigDecimal(3), -16446), 2 * DenormMin);  // 1.5: tie to 2
  ExpectFloat("1e-4951", 0);
  ExpectFloat("-1e-4951", -0.0L);
  ExpectFloat("4e-4951", DenormMin);
  ExpectFloat("1e-4950", 3 * DenormMin);
  ExpectFloat(Scientific(ExactDecimal(One, -16382)), NormalMin);
}

TEST_F(Convert, ExponentsBeyondAnyIntegerType) {
  VISTREL_REQUIRE_EXTENDED_PRECISION();
  ExpectFloatRefused("1e2147483648");
  ExpectFloatRefused("1e99999999999999999999999999999");
  ExpectFloatRefused("-1e+99999999999999999999999999999");
  ExpectFloat("1e-99999999999999999999999999999", 0);
  ExpectFloat("-1e-99999999999999999999999999999", -0.0L);
  ExpectFloat("0e99999999999999999999999999999", 0);
  ExpectFloat(".0e99999999999999999999999999999", 0);
  // Digits and exponent that cancel: only their sum places the point.
  ExpectFloat("1" + std::string(6000, '0') + "e-6000", 1);
  ExpectFloat("0." + std::string(6000, '0') + "1e6001", 1);
  ExpectFloat("0." + std::string(6000, '0') + "25e6000", 0.25L);
  ExpectFloat("25" + std::string(6000, '0') + "e-6002", 0.25L);
  ExpectFloat("1" + std::string(4932, '0'), 0xd.72cb2a95c7ef6cdp+16380L);
  ExpectFloatRefused("1" + std::string(4933, '0'));
}

TEST_F(Convert, SeparatorComesFromFormatSettings) {
  FormatSettings.DecimalSeparator = ',';
  ExpectFloat("2,5", 2.5L);
  ExpectFloat(" -,5e1 ", -5);
  ExpectFloat(",", 0);
  ExpectFloatRefused("2.5");
  ExpectFloatRefused(".");
  ExpectFloatRefused("1,,");
  EXPECT_EQ(StrToInt("25"), 25);  // integers have no separator to change
  EXPECT_THROW(StrToInt("2,5"), EConvertError);
}

// Settings given to the call replace the global ones for that call alone.
TEST_F(Convert, GivenSettingsServeTheirCallAlone) {
  FormatSettings.DecimalSeparator = ',';
  const TFormatSettings Point{.DecimalSeparator = '.'};
  Extended Value = 0;
  EXPECT_TRUE(TryStrToFloat("2.5", Value, Point));
  EXPECT_EQ(Value, 2.5L);
  EXPECT_FALSE(TryStrToFloat("2,5", Value, Point));
  EXPECT_EQ(StrToFloat(" -.5e1 ", Point), -5);
  EXPECT_THROW(StrToFloat("2,5", Point), EConvertError);
  EXPECT_EQ(FormatSettings.DecimalSeparator, ',');
  ExpectFloat("2,5", 2.5L);
}

// The name of an installed locale whose decimal separator is ",", or "" where none is.
std::string CommaLocaleName() {
  for (const char* Name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "nl_NL.UTF-8",
                           "ru_RU.UTF-8", "es_ES.UTF-8"}) {
    if (locale_t L = newlocale(LC_NUMERIC_MASK, Name, static_cast<locale_t>(nullptr))) {
      const bool Comma = std::string(nl_langinfo_l(RADIXCHAR, L)) == ",";
      freelocale(L);
      if (Comma) return Name;
    }
  }
  return "";
}

// A comma locale installed as the C library's current one, as Qt does from the
// environment; the previous locale comes back afterwards.
class TCommaLocale {
 public:
  TCommaLocale() : FPrevious(setlocale(LC_ALL, nullptr)), FName(CommaLocaleName()) {
    if (!FName.empty() && setlocale(LC_ALL, FName.c_str()) == nullptr) FName.clear();
  }
  ~TCommaLocale() { setlocale(LC_ALL, FPrevious.c_str()); }
  TCommaLocale(const TCommaLocale&) = delete;
  TCommaLocale& operator=(const TCommaLocale&) = delete;
  const std::string& Name() const { return FName; }

 private:
  std::string FPrevious, FName;
};

TEST_F(Convert, CurrentLocaleChangesNothing) {
  const TCommaLocale Locale;
  if (Locale.Name().empty()) GTEST_SKIP() << "no locale with ',' as its separator is installed";
  // The C library itself now reads a comma: the test would prove nothing otherwise.
  ASSERT_STREQ(localeconv()->decimal_point, ",") << Locale.Name();
  ASSERT_EQ(std::strtold("2,5", nullptr), 2.5L) << Locale.Name();
  ExpectFloat("2.5", 2.5L);
  ExpectFloatRefused("2,5");
  CheckFloatForms();
  ExpectFloat("1.0000000000000000000542101086242752217003726400434970855712890625001",
              1 + 0x1p-63L);
  EXPECT_EQ(StrToInt(" -12"), -12);
}

// Sets one environment variable for a scope.
class TEnvironment {
 public:
  TEnvironment(const char* Name, const char* Value) : FName(Name) {
    if (const char* Old = std::getenv(Name)) FOld = Old;
    setenv(Name, Value, 1);
  }
  ~TEnvironment() {
    if (FOld)
      setenv(FName.c_str(), FOld->c_str(), 1);
    else
      unsetenv(FName.c_str());
  }
  TEnvironment(const TEnvironment&) = delete;
  TEnvironment& operator=(const TEnvironment&) = delete;

 private:
  std::string FName;
  std::optional<std::string> FOld;
};

TEST_F(Convert, GetFormatSettingsReadsTheEnvironmentAlone) {
  const std::string Comma = CommaLocaleName();
  if (Comma.empty()) GTEST_SKIP() << "no locale with ',' as its separator is installed";
  const std::string Before = setlocale(LC_ALL, nullptr);
  struct Case {
    const char* LcAll;
    char Separator;
  } Cases[] = {{"C", '.'}, {"no_SUCH.locale", '.'}, {Comma.c_str(), ','}, {"C.UTF-8", '.'}};
  for (const Case& C : Cases) {
    const TEnvironment Env("LC_ALL", C.LcAll);
    FormatSettings.DecimalSeparator = '?';
    GetFormatSettings();
    EXPECT_EQ(FormatSettings.DecimalSeparator, C.Separator) << C.LcAll;
    EXPECT_EQ(setlocale(LC_ALL, nullptr), Before) << "the current locale was touched";
  }
}

}  // namespace
}  // namespace platform
