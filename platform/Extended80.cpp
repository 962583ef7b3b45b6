#include "platform/Extended80.h"

#include "platform/ExactMath.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>

namespace platform {

// ---- Extended precision in integers ----------------------------------------------------

namespace {

// GCC and Clang have 128-bit integers on every 64-bit host.
__extension__ typedef unsigned __int128 U128;

constexpr int ExponentBias = 16383;
constexpr std::uint16_t MaxExponent = 0x7FFF;
constexpr std::uint64_t IntegerBit = std::uint64_t{1} << 63;
// The quantum of the denormals, 2^-16445: the exponent of the significand's last bit at the
// smallest exponent.
constexpr int QuantumMin = 1 - ExponentBias - 63;
// The x87's default NaN, what an invalid operation gives.
constexpr TExtended80 DefaultNaN = TExtended80::FromBits(0xFFFF, 0xC000000000000000u);

int BitLength(U128 M) noexcept {
  const auto High = static_cast<std::uint64_t>(M >> 64);
  if (High != 0) return 128 - __builtin_clzll(High);
  const auto Low = static_cast<std::uint64_t>(M);
  return Low == 0 ? 0 : 64 - __builtin_clzll(Low);
}

// A value M × 2^E (plus less than one unit of M's last bit when Sticky) rounded to a grid of
// Precision significant bits whose quantum never goes below 2^QMin: the result is
// Kept × 2^Q. Nearest, ties to even.
struct TRounded {
  U128 Kept;
  int Q;
};
TRounded RoundToGrid(U128 M, int E, bool Sticky, int Precision, int QMin) noexcept {
  const int Length = BitLength(M);
  int Q = E + Length - Precision;
  if (Q < QMin) Q = QMin;
  if (Q <= E) {
    // Exact on the grid; a sticky value always has bits below the grid (see callers).
    return {M << (E - Q), Q};
  }
  const int Shift = Q - E;
  U128 Kept = 0, Rest = M, Half = 0;
  bool Above = false;
  if (Shift < 128) {
    Kept = M >> Shift;
    Rest = M & ((U128{1} << Shift) - 1);
    Half = U128{1} << (Shift - 1);
    Above = Rest > Half || (Rest == Half && Sticky);
    const bool Tie = Rest == Half && !Sticky;
    if (Above || (Tie && (Kept & 1) != 0)) ++Kept;
  } else if (Shift == 128) {
    Half = U128{1} << 127;
    if (M > Half || (M == Half && Sticky)) Kept = 1;
  }
  // A carry out of the top bit moves to the next binade; its quantum doubles.
  if (BitLength(Kept) > Precision) {
    Kept >>= 1;
    ++Q;
  }
  return {Kept, Q};
}

TExtended80 Pack(bool Negative, U128 M, int E, bool Sticky) noexcept {
  const std::uint16_t Sign = Negative ? 0x8000 : 0;
  if (M == 0) return TExtended80::FromBits(Sign, 0);
  const TRounded R = RoundToGrid(M, E, Sticky, 64, QuantumMin);
  const auto Kept = static_cast<std::uint64_t>(R.Kept);
  if (Kept == 0) return TExtended80::FromBits(Sign, 0);
  if ((Kept & IntegerBit) == 0)  // a denormal: the quantum is the smallest
    return TExtended80::FromBits(Sign, Kept);
  const int Biased = R.Q + 63 + ExponentBias;
  if (Biased >= MaxExponent) return TExtended80::FromBits(Sign | MaxExponent, IntegerBit);
  return TExtended80::FromBits(static_cast<std::uint16_t>(Sign | Biased), Kept);
}

enum TClass { fcZero, fcFinite, fcInfinite, fcNaN };
// A finite value is Significand × 2^Exponent with a nonzero significand.
struct TUnpacked {
  TClass Class;
  bool Negative;
  std::uint64_t Significand;
  int Exponent;
};

TUnpacked Unpack(TExtended80 X) noexcept {
  const bool Negative = X.SignBit();
  const int Biased = X.SignExponent() & MaxExponent;
  const std::uint64_t S = X.Significand();
  if (Biased == MaxExponent) {
    // The pseudo-infinities and pseudo-NaNs of the 8087 count as NaN, as the x87 now reads
    // them.
    const bool Infinite = S == IntegerBit;
    return {Infinite ? fcInfinite : fcNaN, Negative, S, 0};
  }
  if (S == 0) return {fcZero, Negative, 0, 0};
  // Denormals (and the pseudo-denormals with the integer bit set) have the smallest
  // exponent. An unnormal (integer bit clear above the smallest exponent) is invalid on
  // the x87.
  if (Biased != 0 && (S & IntegerBit) == 0) return {fcNaN, Negative, S, 0};
  const int Exponent = (Biased == 0 ? 1 : Biased) - ExponentBias - 63;
  return {fcFinite, Negative, S, Exponent};
}

// A NaN operand comes back quiet. Of two, the x87 takes the quiet one, or else the one with
// the larger significand.
TExtended80 QuietNaN(TExtended80 X) noexcept {
  return TExtended80::FromBits(X.SignExponent(), X.Significand() | (IntegerBit >> 1) | IntegerBit);
}
// Encodings the x87 refuses as operands, with its default NaN: an integer bit that
// contradicts the exponent (unnormals, pseudo-NaN, pseudo-infinities).
bool Unsupported(TExtended80 X) noexcept {
  const int Biased = X.SignExponent() & MaxExponent;
  return Biased != 0 && (X.Significand() & IntegerBit) == 0;
}
TExtended80 PropagateNaN(TExtended80 A, TExtended80 B) noexcept {
  if (Unsupported(A) || Unsupported(B)) return DefaultNaN;
  const bool NanA = A.IsNaN(), NanB = B.IsNaN();
  if (NanA && NanB) {
    const bool QuietA = (A.Significand() & (IntegerBit >> 1)) != 0;
    const bool QuietB = (B.Significand() & (IntegerBit >> 1)) != 0;
    if (QuietA != QuietB) return QuietNaN(QuietA ? A : B);
    const std::uint64_t SA = A.Significand(), SB = B.Significand();
    if (SA != SB) return QuietNaN(SA > SB ? A : B);
    return QuietNaN((A.SignExponent() & 0x8000) == 0 ? A : B);
  }
  return QuietNaN(NanA ? A : B);
}

TExtended80 FromInteger(bool Negative, std::uint64_t Magnitude) noexcept {
  return Pack(Negative, Magnitude, 0, false);
}

// An IEEE binary value (single, double) with Precision significant bits and the given
// exponent field's width.
template <int Precision, int ExponentBits>
TExtended80 FromBinary(std::uint64_t Bits) noexcept {
  constexpr int FractionBits = Precision - 1;
  constexpr int Max = (1 << ExponentBits) - 1;
  constexpr int Bias = Max / 2;
  const bool Negative = (Bits >> (FractionBits + ExponentBits)) != 0;
  const int Field = static_cast<int>(Bits >> FractionBits) & Max;
  const std::uint64_t Fraction = Bits & ((std::uint64_t{1} << FractionBits) - 1);
  const std::uint16_t Sign = Negative ? 0x8000 : 0;
  if (Field == Max) {
    if (Fraction == 0) return TExtended80::FromBits(Sign | MaxExponent, IntegerBit);
    // The payload keeps its place below the quiet bit; the conversion makes it quiet.
    return TExtended80::FromBits(Sign | MaxExponent,
                                 IntegerBit | (IntegerBit >> 1) | Fraction << (64 - Precision));
  }
  if (Field == 0) return Pack(Negative, Fraction, 1 - Bias - FractionBits, false);
  return Pack(Negative, Fraction | std::uint64_t{1} << FractionBits, Field - Bias - FractionBits,
              false);
}

template <int Precision, int ExponentBits>
std::uint64_t ToBinary(TExtended80 X) noexcept {
  constexpr int FractionBits = Precision - 1;
  constexpr int Max = (1 << ExponentBits) - 1;
  constexpr int Bias = Max / 2;
  const TUnpacked U = Unpack(X);
  const std::uint64_t Sign = std::uint64_t{U.Negative} << (FractionBits + ExponentBits);
  const std::uint64_t Infinity = Sign | std::uint64_t{Max} << FractionBits;
  switch (U.Class) {
    case fcZero:
      return Sign;
    case fcInfinite:
      return Infinity;
    case fcNaN:
      return Infinity | std::uint64_t{1} << (FractionBits - 1) |
             ((X.Significand() & ~IntegerBit) >> (64 - Precision));
    case fcFinite:
      break;
  }
  const TRounded R =
      RoundToGrid(U.Significand, U.Exponent, false, Precision, 1 - Bias - FractionBits);
  const auto Kept = static_cast<std::uint64_t>(R.Kept);
  if (Kept == 0) return Sign;
  if ((Kept >> FractionBits) == 0) return Sign | Kept;  // a denormal
  const int Field = R.Q + FractionBits + Bias;
  if (Field >= Max) return Infinity;
  return Sign | std::uint64_t(Field) << FractionBits |
         (Kept & ((std::uint64_t{1} << FractionBits) - 1));
}

// The exact sum of two finite nonzero values; Subtract flips B's sign.
TExtended80 AddFinite(TUnpacked A, TUnpacked B) noexcept {
  if (A.Exponent < B.Exponent || (A.Exponent == B.Exponent && A.Significand < B.Significand))
    std::swap(A, B);
  // A is the larger in magnitude: its significand moves 62 bits up, leaving room for a carry
  // and for B's bits below it; what falls off B further down only counts as sticky.
  constexpr int Room = 62;
  const U128 MA = U128{A.Significand} << Room;
  const int E = A.Exponent - Room;
  const int Distance = B.Exponent - E;  // at most Room
  U128 MB;
  bool Sticky = false;
  if (Distance >= 0) {
    MB = U128{B.Significand} << Distance;
  } else if (Distance > -64) {
    MB = B.Significand >> -Distance;
    Sticky = (B.Significand & ((std::uint64_t{1} << -Distance) - 1)) != 0;
  } else {
    MB = 0;
    Sticky = true;
  }
  if (A.Negative == B.Negative) return Pack(A.Negative, MA + MB, E, Sticky);
  // A - (MB + a fraction) = (A - MB - 1) + (1 - the fraction): the sticky part stays below.
  U128 M = MA - MB;
  if (Sticky) --M;
  if (M == 0 && !Sticky) return TExtended80::FromBits(0, 0);  // x - x is +0
  return Pack(A.Negative, M, E, Sticky);
}

TExtended80 Add(TExtended80 X, TExtended80 Y, bool Subtract) noexcept {
  TUnpacked A = Unpack(X), B = Unpack(Y);
  if (Subtract) B.Negative = !B.Negative;
  if (A.Class == fcNaN || B.Class == fcNaN) return PropagateNaN(X, Y);
  if (A.Class == fcInfinite || B.Class == fcInfinite) {
    if (A.Class == fcInfinite && B.Class == fcInfinite && A.Negative != B.Negative)
      return DefaultNaN;
    const bool Negative = A.Class == fcInfinite ? A.Negative : B.Negative;
    return TExtended80::FromBits(Negative ? 0xFFFF : MaxExponent, IntegerBit);
  }
  if (A.Class == fcZero && B.Class == fcZero)
    return TExtended80::FromBits(A.Negative && B.Negative ? 0x8000 : 0, 0);
  if (A.Class == fcZero) return Pack(B.Negative, B.Significand, B.Exponent, false);
  if (B.Class == fcZero) return Pack(A.Negative, A.Significand, A.Exponent, false);
  return AddFinite(A, B);
}

}  // namespace

TExtended80::TExtended80(std::int64_t V) noexcept
    : TExtended80(FromInteger(
          V < 0, V < 0 ? 0 - static_cast<std::uint64_t>(V) : static_cast<std::uint64_t>(V))) {}
TExtended80::TExtended80(std::uint64_t V) noexcept : TExtended80(FromInteger(false, V)) {}

TExtended80::TExtended80(float V) noexcept {
  std::uint32_t Bits;
  std::memcpy(&Bits, &V, sizeof Bits);
  *this = FromBinary<24, 8>(Bits);
}

TExtended80::TExtended80(double V) noexcept {
  std::uint64_t Bits;
  std::memcpy(&Bits, &V, sizeof Bits);
  *this = FromBinary<53, 11>(Bits);
}

TExtended80::operator float() const noexcept {
  const auto Bits = static_cast<std::uint32_t>(ToBinary<24, 8>(*this));
  float F;
  std::memcpy(&F, &Bits, sizeof F);
  return F;
}

TExtended80::operator double() const noexcept {
  const std::uint64_t Bits = ToBinary<53, 11>(*this);
  double D;
  std::memcpy(&D, &Bits, sizeof D);
  return D;
}

#if VISTREL_NATIVE_EXTENDED

TExtended80 ToExtended80(long double X) noexcept {
  // The x87 format in memory: the significand, then sign and exponent, little-endian.
  std::uint64_t Significand;
  std::uint16_t SignExponent;
  unsigned char Bytes[sizeof X];
  std::memcpy(Bytes, &X, sizeof X);
  std::memcpy(&Significand, Bytes, 8);
  std::memcpy(&SignExponent, Bytes + 8, 2);
  return TExtended80::FromBits(SignExponent, Significand);
}

long double FromExtended80(TExtended80 X) noexcept {
  unsigned char Bytes[sizeof(long double)] = {};
  const std::uint64_t Significand = X.Significand();
  const std::uint16_t SignExponent = X.SignExponent();
  std::memcpy(Bytes, &Significand, 8);
  std::memcpy(Bytes + 8, &SignExponent, 2);
  long double R;
  std::memcpy(&R, Bytes, sizeof R);
  return R;
}

TExtended80::TExtended80(long double V) noexcept : TExtended80(ToExtended80(V)) {}
TExtended80::operator long double() const noexcept {
  return FromExtended80(*this);
}

#elif LDBL_MANT_DIG == 113 && LDBL_MAX_EXP == 16384

// binary128: a 112-bit fraction, then a 15-bit exponent with the extended format's bias.
namespace {
struct TQuad {
  bool Negative;
  int Field;
  U128 Fraction;
};
TQuad QuadFields(long double V) noexcept {
  U128 Bits;
  std::memcpy(&Bits, &V, sizeof Bits);
  return {(Bits >> 127) != 0, static_cast<int>(Bits >> 112) & MaxExponent,
          Bits & ((U128{1} << 112) - 1)};
}

}  // namespace

TExtended80 Extended80FromQuad(long double V, bool Sticky) noexcept {
  const TQuad Q = QuadFields(V);
  const std::uint16_t Sign = Q.Negative ? 0x8000 : 0;
  if (Q.Field == MaxExponent) {
    return Q.Fraction == 0
               ? TExtended80::FromBits(Sign | MaxExponent, IntegerBit)
               : TExtended80::FromBits(
                     Sign | MaxExponent,
                     IntegerBit | (IntegerBit >> 1) | static_cast<std::uint64_t>(Q.Fraction >> 49));
  }
  const U128 M = Q.Field == 0 ? Q.Fraction : Q.Fraction | U128{1} << 112;
  if (M == 0 && Sticky) return TExtended80::FromBits(Sign, 0);  // below half the smallest
  return Pack(Q.Negative, M, (Q.Field == 0 ? 1 : Q.Field) - ExponentBias - 112, Sticky);
}

TExtended80::TExtended80(long double V) noexcept : TExtended80(Extended80FromQuad(V, false)) {}

TExtended80::operator long double() const noexcept {
  const TUnpacked U = Unpack(*this);
  U128 Bits = U128{U.Negative} << 127;
  switch (U.Class) {
    case fcZero:
      break;
    case fcInfinite:
      Bits |= U128{MaxExponent} << 112;
      break;
    case fcNaN:
      Bits |= U128{MaxExponent} << 112 | U128{1} << 111 | U128{Significand() & ~IntegerBit} << 49;
      break;
    case fcFinite: {
      // Every extended value is a binary128 value with the same exponent range.
      const int Length = BitLength(U.Significand);
      const int Top = U.Exponent + Length - 1;  // the exponent of the leading bit
      if (Top >= 1 - ExponentBias) {
        const U128 M = U128{U.Significand} << (113 - Length);
        Bits |= U128(Top + ExponentBias) << 112 | (M & ((U128{1} << 112) - 1));
      } else {
        Bits |= U128{U.Significand} << (U.Exponent - (1 - ExponentBias - 112));
      }
      break;
    }
  }
  long double R;
  std::memcpy(&R, &Bits, sizeof R);
  return R;
}

#else
#error "this host's long double is neither the 80-bit format nor binary128"
#endif

TExtended80::operator std::int64_t() const noexcept {
  constexpr std::int64_t Indefinite = std::numeric_limits<std::int64_t>::min();
  const TUnpacked U = Unpack(*this);
  if (U.Class == fcZero) return 0;
  if (U.Class != fcFinite) return Indefinite;
  if (U.Exponent <= -64) return 0;
  // From 2^63 on nothing fits but -2^63, which is the indefinite value itself.
  if (U.Exponent >= 0) return Indefinite;
  const auto Value = static_cast<std::int64_t>(U.Significand >> -U.Exponent);
  return U.Negative ? -Value : Value;
}

TExtended80::operator std::int32_t() const noexcept {
  const auto Wide = static_cast<std::int64_t>(*this);
  if (Wide < std::numeric_limits<std::int32_t>::min() ||
      Wide > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(Wide);
}

bool TExtended80::IsNaN() const noexcept {
  return Unpack(*this).Class == fcNaN;
}

bool TExtended80::IsInfinite() const noexcept {
  return Unpack(*this).Class == fcInfinite;
}

TExtended80 operator+(TExtended80 A, TExtended80 B) noexcept {
  return Add(A, B, false);
}

TExtended80 operator-(TExtended80 A, TExtended80 B) noexcept {
  return Add(A, B, true);
}

TExtended80 operator*(TExtended80 X, TExtended80 Y) noexcept {
  const TUnpacked A = Unpack(X), B = Unpack(Y);
  if (A.Class == fcNaN || B.Class == fcNaN) return PropagateNaN(X, Y);
  const bool Negative = A.Negative != B.Negative;
  const std::uint16_t Sign = Negative ? 0x8000 : 0;
  if (A.Class == fcInfinite || B.Class == fcInfinite) {
    if (A.Class == fcZero || B.Class == fcZero) return DefaultNaN;
    return TExtended80::FromBits(Sign | MaxExponent, IntegerBit);
  }
  if (A.Class == fcZero || B.Class == fcZero) return TExtended80::FromBits(Sign, 0);
  return Pack(Negative, U128{A.Significand} * B.Significand, A.Exponent + B.Exponent, false);
}

TExtended80 operator/(TExtended80 X, TExtended80 Y) noexcept {
  TUnpacked A = Unpack(X), B = Unpack(Y);
  if (A.Class == fcNaN || B.Class == fcNaN) return PropagateNaN(X, Y);
  const bool Negative = A.Negative != B.Negative;
  const std::uint16_t Sign = Negative ? 0x8000 : 0;
  if (A.Class == fcInfinite) {
    if (B.Class == fcInfinite) return DefaultNaN;
    return TExtended80::FromBits(Sign | MaxExponent, IntegerBit);
  }
  if (B.Class == fcInfinite) return TExtended80::FromBits(Sign, 0);
  if (B.Class == fcZero) {
    if (A.Class == fcZero) return DefaultNaN;
    return TExtended80::FromBits(Sign | MaxExponent, IntegerBit);
  }
  if (A.Class == fcZero) return TExtended80::FromBits(Sign, 0);
  // Both significands with their top bit set: the quotient of A × 2^64 by B has 64 or 65
  // bits; two more from the remainder give the rounding its guard bits, the rest is sticky.
  for (TUnpacked* U : {&A, &B}) {
    const int Lead = __builtin_clzll(U->Significand);
    U->Significand <<= Lead;
    U->Exponent -= Lead;
  }
  const U128 Dividend = U128{A.Significand} << 64;
  const U128 High = Dividend / B.Significand;
  const U128 Rest = Dividend % B.Significand;
  const U128 Low = (Rest << 2) / B.Significand;
  const bool Sticky = (Rest << 2) % B.Significand != 0;
  return Pack(Negative, High << 2 | Low, A.Exponent - B.Exponent - 66, Sticky);
}

bool operator==(TExtended80 X, TExtended80 Y) noexcept {
  return (X <=> Y) == std::partial_ordering::equivalent;
}

std::partial_ordering operator<=>(TExtended80 X, TExtended80 Y) noexcept {
  const TUnpacked A = Unpack(X), B = Unpack(Y);
  if (A.Class == fcNaN || B.Class == fcNaN) return std::partial_ordering::unordered;
  if (A.Class == fcZero && B.Class == fcZero) return std::partial_ordering::equivalent;
  // Ordered by sign, then by magnitude: the exponent, then the significand, as both grow
  // together in this format. Denormals have the exponent of the smallest normals (their
  // field 0 reads as 1), which also orders the pseudo-denormals with their integer bit set.
  const auto Magnitude = [](TExtended80 V, const TUnpacked& U) {
    const int Field = V.SignExponent() & MaxExponent;
    return U.Class == fcZero
               ? U128{0}
               : U128{static_cast<std::uint16_t>(Field == 0 ? 1 : Field)} << 64 | V.Significand();
  };
  const bool NegA = A.Class != fcZero && A.Negative, NegB = B.Class != fcZero && B.Negative;
  if (NegA != NegB) return NegA ? std::partial_ordering::less : std::partial_ordering::greater;
  const U128 MA = Magnitude(X, A), MB = Magnitude(Y, B);
  if (MA == MB) return std::partial_ordering::equivalent;
  return (MA < MB) != NegA ? std::partial_ordering::less : std::partial_ordering::greater;
}

TExtended80 RoundToIntegral(TExtended80 X) noexcept {
  const TUnpacked U = Unpack(X);
  if (U.Class == fcNaN) return PropagateNaN(X, X);
  if (U.Class != fcFinite || U.Exponent >= 0) return X;
  // Below 2^64: the grid of the integers holds the result, which may be 0 (keeping the sign).
  const TRounded R = RoundToGrid(U.Significand, U.Exponent, false, 128, 0);
  return Pack(U.Negative, R.Kept, 0, false);
}

TExtended80 Ldexp(TExtended80 X, int N) noexcept {
  const TUnpacked U = Unpack(X);
  if (U.Class == fcNaN) return PropagateNaN(X, X);
  if (U.Class != fcFinite) return X;
  // Past these bounds every result is an infinity or zero; the sum cannot overflow an int.
  constexpr int Far = 1 << 17;
  const int Scale = N > Far ? Far : N < -Far ? -Far : N;
  return Pack(U.Negative, U.Significand, U.Exponent + Scale, false);
}

}  // namespace platform
