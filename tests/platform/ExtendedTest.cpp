// The integer form of extended precision against the x87's own arithmetic, bit for bit, over
// millions of operands of every kind: the form that runs wherever the host's long double is
// another format must give what x86-64 gives.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "platform/SysUtils.h"
#include "support/Precision.h"

namespace platform {
namespace {

// Cases every checked step meets, besides the random ones.
TEST(Extended80, SpecialCasesOfEachStep) {
  const TExtended80 One = 1, Two = 2, Zero = 0, Inf = TExtended80::FromBits(0x7FFF, 1ull << 63);
  const TExtended80 Smallest = TExtended80::FromBits(0, 1);  // 2^-16445
  EXPECT_EQ(One + TExtended80(std::ldexp(1.0, -64)), One) << "a tie goes to the even side";
  EXPECT_EQ(Ldexp(One, 1), Two);
  EXPECT_GT(One + Ldexp(One, -63), One) << "64 significant bits";
  EXPECT_TRUE(((One - One).SignExponent() & 0x8000) == 0) << "x - x is +0";
  EXPECT_TRUE(((-Zero + -Zero).SignExponent() & 0x8000) != 0) << "-0 + -0 is -0";
  EXPECT_TRUE((Zero * Inf).IsNaN());
  EXPECT_TRUE((Inf - Inf).IsNaN());
  EXPECT_TRUE((Zero / Zero).IsNaN());
  EXPECT_EQ(One / Zero, Inf);
  EXPECT_EQ(Smallest / Two, Zero) << "half the smallest denormal is a tie: to even, 0";
  EXPECT_EQ(Smallest * TExtended80(0.75f), Smallest);
  EXPECT_EQ(Ldexp(One, 16384), Inf) << "past the largest exponent";
  EXPECT_EQ(Ldexp(One, -16445), Smallest);
  EXPECT_EQ(RoundToIntegral(TExtended80(2.5f)), Two);
  EXPECT_EQ(RoundToIntegral(TExtended80(-0.5f)).SignExponent(), 0x8000) << "-0";
  EXPECT_TRUE(TExtended80(std::numeric_limits<float>::quiet_NaN()).IsNaN());
  EXPECT_FALSE(TExtended80(std::numeric_limits<float>::quiet_NaN()) ==
               TExtended80(std::numeric_limits<float>::quiet_NaN()));
  EXPECT_EQ(-Zero, Zero);
  EXPECT_LT(-One, Zero);
  EXPECT_EQ(static_cast<float>(Ldexp(One, 128)), std::numeric_limits<float>::infinity());
  EXPECT_EQ(static_cast<float>(Ldexp(One, -150)), 0.0f) << "a tie below the smallest denormal";
  EXPECT_EQ(static_cast<float>(Ldexp(TExtended80(3), -151)), std::ldexp(1.0f, -149));
}

#if VISTREL_NATIVE_EXTENDED

// Operands of every kind of the format, in proportions that reach the edge cases often:
// any bit pattern; exponents near each other (cancellation, ties); near the denormals and the
// overflow; small integers and halves (rounding to integers); single and double values.
class TOperands {
 public:
  explicit TOperands(std::uint64_t Seed) : FRandom(Seed) {}

  TExtended80 Next() {
    const std::uint64_t Significand = FRandom();
    const std::uint16_t Sign = (FRandom() & 1) != 0 ? 0x8000 : 0;
    switch (FRandom() % 10) {
      case 0:  // any pattern the x87 reads as a number (unnormals are invalid operands)
      {
        const auto E = static_cast<std::uint16_t>(FRandom() & 0x7FFF);
        return TExtended80::FromBits(Sign | E,
                                     E == 0 ? Significand >> 1 : Significand | 1ull << 63);
      }
      case 1:  // denormals and the smallest normals
      {
        const auto E = static_cast<std::uint16_t>(FRandom() % 70);
        return TExtended80::FromBits(
            Sign | E, E == 0 ? Significand >> (FRandom() % 64) : Significand | 1ull << 63);
      }
      case 2:  // near the overflow
        return TExtended80::FromBits(static_cast<std::uint16_t>(Sign | (0x7FFE - FRandom() % 70)),
                                     Significand | 1ull << 63);
      case 3:  // integers and halves
        return Ldexp(TExtended80(static_cast<std::int64_t>(FRandom() % 2048) - 1024), -1) *
               TExtended80(1);
      case 4:  // few significant bits: exact sums and ties
        return TExtended80::FromBits(
            static_cast<std::uint16_t>(Sign | (16383 + FRandom() % 130 - 65)),
            1ull << 63 | (Significand & ~((1ull << (FRandom() % 64)) - 1)));
      case 5: {
        float F;
        const auto Bits = static_cast<std::uint32_t>(Significand);
        std::memcpy(&F, &Bits, 4);
        return F;
      }
      case 6: {
        double D;
        std::memcpy(&D, &Significand, 8);
        return D;
      }
      case 7:  // specials
        switch (FRandom() % 4) {
          case 0:
            return TExtended80::FromBits(Sign, 0);
          case 1:
            return TExtended80::FromBits(Sign | 0x7FFF, 1ull << 63);
          case 2:
            return TExtended80::FromBits(Sign | 0x7FFF, Significand | 3ull << 62);
          default:
            return TExtended80::FromBits(Sign | 0x3FFF, 1ull << 63);
        }
      default:  // ordinary magnitudes, as the formulas meet them
        return TExtended80::FromBits(
            static_cast<std::uint16_t>(Sign | (16383 + FRandom() % 40 - 30)),
            Significand | 1ull << 63);
    }
  }

  // A neighbour of X: the exponent close, so that sums cancel and products meet midpoints.
  TExtended80 Near(TExtended80 X) {
    const int E = X.SignExponent() & 0x7FFF;
    if (E == 0x7FFF || FRandom() % 2 == 0) return Next();
    const int Shift = static_cast<int>(FRandom() % 70) - 2;
    const int F = std::clamp(E - Shift, 1, 0x7FFE);
    std::uint64_t S = FRandom() % 4 == 0 ? X.Significand() ^ (FRandom() & 0xFFFF) : FRandom();
    return TExtended80::FromBits(
        static_cast<std::uint16_t>((FRandom() & 0x8000) | static_cast<std::uint64_t>(F)),
        S | 1ull << 63);
  }

 private:
  std::mt19937_64 FRandom;
};

// The same value, or both NaN: the x87 and we pick among NaN payloads alike, but a NaN
// needs only to be one.
::testing::AssertionResult Same(const char* What, TExtended80 X, TExtended80 Y,
                                long double Native) {
  const TExtended80 N = ToExtended80(Native);
  const TExtended80 Soft = [&] {
    if (std::string(What) == "sum") return X + Y;
    if (std::string(What) == "difference") return X - Y;
    if (std::string(What) == "product") return X * Y;
    return X / Y;
  }();
  if (Soft.IsNaN() && N.IsNaN()) return ::testing::AssertionSuccess();
  if (Soft.SignExponent() == N.SignExponent() && Soft.Significand() == N.Significand())
    return ::testing::AssertionSuccess();
  char Text[256];
  std::snprintf(Text, sizeof Text,
                "%s of %04x:%016llx and %04x:%016llx: ours %04x:%016llx, the x87's %04x:%016llx",
                What, X.SignExponent(), static_cast<unsigned long long>(X.Significand()),
                Y.SignExponent(), static_cast<unsigned long long>(Y.Significand()),
                Soft.SignExponent(), static_cast<unsigned long long>(Soft.Significand()),
                N.SignExponent(), static_cast<unsigned long long>(N.Significand()));
  return ::testing::AssertionFailure() << Text;
}

bool SameBits(TExtended80 A, TExtended80 B) {
  return (A.IsNaN() && B.IsNaN()) ||
         (A.SignExponent() == B.SignExponent() && A.Significand() == B.Significand());
}

constexpr int Operands = 2'000'000;

TEST(Extended80, ArithmeticEqualsTheX87BitForBit) {
  VISTREL_REQUIRE_EXTENDED_PRECISION();
  TOperands Random(20261225);
  int Failures = 0;
  for (int I = 0; I < Operands && Failures < 10; ++I) {
    const TExtended80 X = Random.Next(), Y = Random.Near(X);
    const long double A = FromExtended80(X), B = FromExtended80(Y);
    for (const auto& [What, Native] : {std::pair{"sum", A + B}, std::pair{"difference", A - B},
                                       std::pair{"product", A * B}, std::pair{"quotient", A / B}}) {
      const auto R = Same(What, X, Y, Native);
      EXPECT_TRUE(R);
      Failures += R ? 0 : 1;
    }
  }
}

TEST(Extended80, ComparisonsEqualTheX87s) {
  VISTREL_REQUIRE_EXTENDED_PRECISION();
  TOperands Random(7);
  for (int I = 0; I < Operands; ++I) {
    const TExtended80 X = Random.Next(), Y = I % 8 == 0 ? X : Random.Near(X);
    const long double A = FromExtended80(X), B = FromExtended80(Y);
    ASSERT_EQ(X == Y, A == B) << I;
    ASSERT_EQ(X < Y, A < B) << I;
    ASSERT_EQ(X <= Y, A <= B) << I;
    ASSERT_EQ(X > Y, A > B) << I;
  }
}

TEST(Extended80, ConversionsAndRoundingEqualTheX87s) {
  VISTREL_REQUIRE_EXTENDED_PRECISION();
  TOperands Random(42);
  std::mt19937_64 Bits(43);
  for (int I = 0; I < Operands; ++I) {
    const TExtended80 X = Random.Next();
    const long double A = FromExtended80(X);
    // To an integral value, as rintl rounds in the default mode.
    ASSERT_TRUE(SameBits(RoundToIntegral(X), ToExtended80(std::rintl(A)))) << I;
    ASSERT_TRUE(SameBits(ToExtended80(RoundToEven(A)), ToExtended80(std::rintl(A)))) << I;
    // To single and double.
    const float F = static_cast<float>(X), NF = static_cast<float>(A);
    ASSERT_TRUE((std::isnan(F) && std::isnan(NF)) || std::memcmp(&F, &NF, 4) == 0) << I;
    const double D = static_cast<double>(X), ND = static_cast<double>(A);
    ASSERT_TRUE((std::isnan(D) && std::isnan(ND)) || std::memcmp(&D, &ND, 8) == 0) << I;
    // Scaling by powers of two, into the denormals and past the overflow.
    const int N = static_cast<int>(Bits() % 200) - 100 + (I % 3 == 0 ? -16400 : 0);
    ASSERT_TRUE(SameBits(Ldexp(X, N), ToExtended80(std::ldexp(A, N)))) << I;
    // To integers, truncated.
    if (std::fabs(A) < 0x1p63L) {
      ASSERT_EQ(static_cast<std::int64_t>(X), static_cast<std::int64_t>(A)) << I;
    }
    if (std::fabs(A) < 0x1p31L) {
      ASSERT_EQ(static_cast<std::int32_t>(X), static_cast<std::int32_t>(A)) << I;
    }
    // From integers, single and double.
    const auto Integer = static_cast<std::int64_t>(Bits());
    ASSERT_TRUE(SameBits(TExtended80(Integer), ToExtended80(static_cast<long double>(Integer))));
    const std::uint64_t Pattern = Bits();
    float PF;
    double PD;
    std::memcpy(&PF, &Pattern, 4);
    std::memcpy(&PD, &Pattern, 8);
    ASSERT_TRUE(SameBits(TExtended80(PF), ToExtended80(static_cast<long double>(PF)))) << I;
    ASSERT_TRUE(SameBits(TExtended80(PD), ToExtended80(static_cast<long double>(PD)))) << I;
  }
}

// The helpers give the same results in every rounding mode the caller may have left set.
TEST(Extended80, HelpersIgnoreTheRoundingMode) {
  VISTREL_REQUIRE_EXTENDED_PRECISION();
  TOperands Random(11);
  for (const int Mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    for (int I = 0; I < 100000; ++I) {
      const long double A = FromExtended80(Random.Next());
      const long double Nearest = std::rintl(A);
      const float Single = static_cast<float>(A);
      std::fesetround(Mode);
      const long double Rounded = RoundToEven(A);
      float Stored = 0;
      bool Overflow = false;
      try {
        Stored = ToSingle(A);
      } catch (const EOverflow&) {
        Overflow = true;
      }
      std::fesetround(FE_TONEAREST);
      ASSERT_TRUE(SameBits(ToExtended80(Rounded), ToExtended80(Nearest))) << Mode << " " << I;
      ASSERT_EQ(Overflow, std::isinf(Single) && std::isfinite(A));
      if (!Overflow) {
        ASSERT_TRUE((std::isnan(Stored) && std::isnan(Single)) || Stored == Single);
      }
    }
  }
}

#endif  // VISTREL_NATIVE_EXTENDED

}  // namespace
}  // namespace platform
