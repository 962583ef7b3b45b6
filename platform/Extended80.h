// The 80-bit extended format computed with integers, for hosts whose own long double is
// another format, and to reach the bits of the native one where it is this format.
#pragma once

#include <cfloat>
#include <compare>
#include <cstdint>

// The host's long double is the extended format only where it has its significand, its
// exponent range and its denormals; the configure step also checks that it computes so.
#if LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384 && LDBL_MIN_EXP == -16381 && \
    (defined(__x86_64__) || defined(__i386__))
#define VISTREL_NATIVE_EXTENDED 1
#else
#define VISTREL_NATIVE_EXTENDED 0
#endif

namespace platform {

// Extended precision computed with integers: the values of the 80-bit format (a sign, a
// 15-bit exponent, a 64-bit significand with its integer bit, denormals, infinities and
// NaN), every sum, difference, product, quotient and conversion rounded once to nearest
// with ties to even, as the x87 does with its precision set to 64 bits. It depends on no
// floating-point state of the host: not its rounding mode, nor its flush-to-zero, nor what
// its own long double is. A NaN that an operation makes is the x87's default NaN; a NaN
// operand passes through quiet, its payload kept.
class TExtended80 {
 public:
  constexpr TExtended80() noexcept = default;
  // Exact: every such integer fits the significand.
  TExtended80(int V) noexcept : TExtended80(static_cast<std::int64_t>(V)) {}
  TExtended80(unsigned V) noexcept : TExtended80(static_cast<std::uint64_t>(V)) {}
  TExtended80(std::int64_t V) noexcept;
  TExtended80(std::uint64_t V) noexcept;
  // Exact: single and double values are extended values.
  TExtended80(float V) noexcept;
  TExtended80(double V) noexcept;
  // Rounded to nearest, ties to even, where the host's long double is wider. A literal is
  // then rounded twice, once by the compiler; StrToFloat reads text with one rounding.
  TExtended80(long double V) noexcept;

  // The fields of the format: sign and exponent (biased by 16383), and the significand.
  static constexpr TExtended80 FromBits(std::uint16_t SignExponent,
                                        std::uint64_t Significand) noexcept {
    TExtended80 X;
    X.FSignExponent = SignExponent;
    X.FSignificand = Significand;
    return X;
  }
  constexpr std::uint16_t SignExponent() const noexcept { return FSignExponent; }
  constexpr std::uint64_t Significand() const noexcept { return FSignificand; }

  bool IsNaN() const noexcept;
  bool IsInfinite() const noexcept;
  bool IsFinite() const noexcept { return (FSignExponent & 0x7FFF) != 0x7FFF; }
  bool SignBit() const noexcept { return (FSignExponent & 0x8000) != 0; }

  // Rounded to nearest, ties to even; beyond the range an infinity.
  explicit operator float() const noexcept;
  explicit operator double() const noexcept;
  // Exact where the host's long double holds every extended value.
  explicit operator long double() const noexcept;
  // Truncated toward zero, as C++ converts; a NaN or a value beyond the range gives the
  // smallest integer, as the x87 and SSE conversions do.
  explicit operator std::int64_t() const noexcept;
  explicit operator std::int32_t() const noexcept;

  friend TExtended80 operator+(TExtended80 A, TExtended80 B) noexcept;
  friend TExtended80 operator-(TExtended80 A, TExtended80 B) noexcept;
  friend TExtended80 operator*(TExtended80 A, TExtended80 B) noexcept;
  friend TExtended80 operator/(TExtended80 A, TExtended80 B) noexcept;
  friend TExtended80 operator-(TExtended80 A) noexcept {
    return FromBits(static_cast<std::uint16_t>(A.FSignExponent ^ 0x8000u), A.FSignificand);
  }
  friend TExtended80 operator+(TExtended80 A) noexcept { return A; }
  TExtended80& operator+=(TExtended80 B) noexcept { return *this = *this + B; }
  TExtended80& operator-=(TExtended80 B) noexcept { return *this = *this - B; }
  TExtended80& operator*=(TExtended80 B) noexcept { return *this = *this * B; }
  TExtended80& operator/=(TExtended80 B) noexcept { return *this = *this / B; }

  // IEEE comparisons: -0 equals +0, a NaN is unordered and equal to nothing.
  friend bool operator==(TExtended80 A, TExtended80 B) noexcept;
  friend std::partial_ordering operator<=>(TExtended80 A, TExtended80 B) noexcept;

  // X rounded to an integral value, ties to even; the sign of a zero is kept.
  friend TExtended80 RoundToIntegral(TExtended80 X) noexcept;
  // X times 2^N, rounded as the format rounds (denormals, overflow to infinity).
  friend TExtended80 Ldexp(TExtended80 X, int N) noexcept;

 private:
  std::uint64_t FSignificand = 0;
  std::uint16_t FSignExponent = 0;
};

// The same value in the other form: the native one is reached through its bytes.
#if VISTREL_NATIVE_EXTENDED
TExtended80 ToExtended80(long double X) noexcept;
long double FromExtended80(TExtended80 X) noexcept;
#endif

#if LDBL_MANT_DIG == 113 && LDBL_MAX_EXP == 16384
// A binary128 value rounded to extended; with Sticky, as a value a little beyond it in
// magnitude, less than its last bit (what reading a decimal text rounded both ways needs).
TExtended80 Extended80FromQuad(long double V, bool Sticky) noexcept;
#endif

}  // namespace platform
