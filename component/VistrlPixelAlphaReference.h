// Porter-Duff compositing of four-channel pixels (blue, green, red, alpha in memory order),
// each operand's opacity its pixel's alpha times a constant: the definition of the bytes,
// and the plain kernel of the target "scalar". The vector body (VistrlRgbaHwy.cpp) must give
// exactly these bytes.
//
// Notation, for a pixel of A (in front) and the same pixel of B (behind): a and b are their
// alpha bytes, cA and cB a colour channel of each, S1 and S2 the constant opacities (floats,
// clamped to [0, 1]). The operands' opacities are
//   αA = S1 × a / 255,   αB = S2 × b / 255,
// and each operator's fractions are
//   operator   FA        FB
//   over       1         1 − αA
//   in         αB        0
//   out        1 − αB    0
//   atop       αB        1 − αA
//   xor        1 − αB    1 − αA
//   plus       1         1
// The result, as real numbers:
//   αo = αA × FA + αB × FB, and for plus min(αA + αB, 1);
//   plain colours:          co = (αA × FA × cA + αB × FB × cB) / αo, and 0 where αo is 0;
//   premultiplied colours:  co = S1 × FA × cA + S2 × FB × cB
// (a premultiplied byte already holds its pixel's alpha; the constant scales it once more).
// The bytes are alpha 255 × αo and the colours co, each rounded to the nearest integer with
// ties to even and capped at 255 (a plain plus whose αo is capped, and premultiplied bytes
// whose colour exceeds their alpha, can go beyond).
//
// Every quantity is rational: a float S is N / 2^E with an integer N (odd, or 0 with E = 0),
// and E at most 149. With x = S1 a and y = S2 b,
//   X = N1 a,  X' = 255 × 2^E1 − X   (x = X / 2^E1, 255 − x = X' / 2^E1),
//   Y = N2 b,  Y' = 255 × 2^E2 − Y,
//   GA = 255 FA × 2^E2:  over, plus 255 × 2^E2;  in, atop Y;  out, xor Y';
//   GB = 255 FB × 2^E1:  over, atop, xor X';  in, out 0;  plus 255 × 2^E1;
//   D = X × GA + Y × GB  (= 255² αo × 2^(E1+E2)), for plus at most 255² × 2^(E1+E2);
// and then, exactly,
//   alpha       = D / (255 × 2^(E1+E2)),
//   plain       = (X × GA × cA + Y × GB × cB) / D,
//   premultiplied = (N1 × GA × cA + N2 × GB × cB) / (255 × 2^(E1+E2)).
// Each is a quotient of integers that TWide (384 bits) holds, or 64 bits where E1 + E2 is at
// most 36; the quotient's rounding is decided on its remainder, so it is exact whatever the
// processor, the rounding mode or the thread.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "component/Vistrl.h"

namespace Vistrl::detail {

// An unsigned integer of 384 bits with the few operations the quotients need. Results that
// would not fit, and differences below zero, do not arise in them.
class TWide {
 public:
  static constexpr int Limbs = 12;
  constexpr TWide() = default;
  constexpr TWide(std::uint64_t V)  // NOLINT: an integer converts as the built-in ones do
      : FLimb{static_cast<std::uint32_t>(V), static_cast<std::uint32_t>(V >> 32)} {}

  friend constexpr TWide operator+(TWide A, const TWide& B) {
    std::uint64_t Carry = 0;
    for (int I = 0; I < Limbs; ++I) {
      Carry += std::uint64_t{A.FLimb[I]} + B.FLimb[I];
      A.FLimb[I] = static_cast<std::uint32_t>(Carry);
      Carry >>= 32;
    }
    return A;
  }
  friend constexpr TWide operator-(TWide A, const TWide& B) {
    std::uint64_t Borrow = 0;
    for (int I = 0; I < Limbs; ++I) {
      const std::uint64_t Take = std::uint64_t{B.FLimb[I]} + Borrow;
      Borrow = A.FLimb[I] < Take ? 1 : 0;
      A.FLimb[I] = static_cast<std::uint32_t>((std::uint64_t{A.FLimb[I]} + (Borrow << 32)) - Take);
    }
    return A;
  }
  friend constexpr TWide operator*(TWide A, std::uint32_t M) {
    std::uint64_t Carry = 0;
    for (int I = 0; I < Limbs; ++I) {
      Carry += std::uint64_t{A.FLimb[I]} * M;
      A.FLimb[I] = static_cast<std::uint32_t>(Carry);
      Carry >>= 32;
    }
    return A;
  }
  friend constexpr TWide operator<<(const TWide& A, unsigned N) {
    TWide R;
    const unsigned Whole = N / 32, Part = N % 32;
    for (int I = Limbs - 1; I >= static_cast<int>(Whole); --I) {
      const int From = I - static_cast<int>(Whole);
      std::uint32_t V = A.FLimb[From] << Part;
      if (Part != 0 && From > 0) V |= A.FLimb[From - 1] >> (32 - Part);
      R.FLimb[I] = V;
    }
    return R;
  }
  friend constexpr std::strong_ordering operator<=>(const TWide& A, const TWide& B) {
    for (int I = Limbs - 1; I >= 0; --I)
      if (A.FLimb[I] != B.FLimb[I]) return A.FLimb[I] <=> B.FLimb[I];
    return std::strong_ordering::equal;
  }
  friend constexpr bool operator==(const TWide& A, const TWide& B) = default;

 private:
  std::uint32_t FLimb[Limbs] = {};
};

// The constant opacities as N / 2^E, clamped to [0, 1]; NaN raises platform::EInvalidOp.
struct TPixelAlphaWeights {
  std::uint32_t N1 = 0, N2 = 0;
  std::uint32_t E1 = 0, E2 = 0;
  // Both opacities 0 or 1: the quotients have small integers, which 64 bits hold.
  bool Integral() const noexcept { return E1 == 0 && E2 == 0; }
};
TPixelAlphaWeights PixelAlphaWeights(float Alpha1, float Alpha2);

// Num / Den rounded to the nearest integer, ties to even, capped at 255; 0 where Den is 0.
template <class T>
std::uint8_t RoundedQuotient(const T& Num, const T& Den) {
  if (Den == T{0}) return 0;
  if (Num >= (Den << 8)) return 255;
  T Rest = Num;
  unsigned Q = 0;
  for (int Bit = 7; Bit >= 0; --Bit) {
    const T Part = Den << static_cast<unsigned>(Bit);
    if (Rest >= Part) {
      Rest = Rest - Part;
      Q |= 1u << Bit;
    }
  }
  const T Twice = Rest + Rest;
  if (Twice > Den || (Twice == Den && (Q & 1) != 0)) ++Q;
  return static_cast<std::uint8_t>(Q > 255 ? 255 : Q);
}

// One pixel by the quotients above, in the integers T (std::uint64_t where the weights are
// Integral or E1 + E2 is at most 36, TWide always).
template <class T>
void CompositePixelExact(TAlphaOperation Operation, bool Premultiplied, const TPixelAlphaWeights& W,
                         const std::uint8_t* A, const std::uint8_t* B, std::uint8_t* Out) {
  const T Full1 = T{255} << W.E1, Full2 = T{255} << W.E2;
  const std::uint64_t X = std::uint64_t{W.N1} * A[3], Y = std::uint64_t{W.N2} * B[3];
  const T XBar = Full1 - T{X}, YBar = Full2 - T{Y};
  T GA{0}, GB{0};
  switch (Operation) {
    case aoOver:
      GA = Full2, GB = XBar;
      break;
    case aoIn:
      GA = T{Y};
      break;
    case aoOut:
      GA = YBar;
      break;
    case aoAtop:
      GA = T{Y}, GB = XBar;
      break;
    case aoXor:
      GA = YBar, GB = XBar;
      break;
    default:
      GA = Full2, GB = Full1;
      break;  // aoPlus
  }
  // The products of a wide factor and a small one: X, Y, N1 and N2 are below 2^32.
  const auto Times = [](const T& Wide, std::uint64_t Small) {
    if constexpr (sizeof(T) == sizeof(std::uint64_t))
      return Wide * Small;
    else
      return Wide * static_cast<std::uint32_t>(Small);
  };
  const T XGA = Times(GA, X), YGB = Times(GB, Y);
  T D = XGA + YGB;
  const T Unit = T{255} << (W.E1 + W.E2);
  if (Operation == aoPlus && D > Times(Unit, 255)) D = Times(Unit, 255);
  Out[3] = RoundedQuotient(D, Unit);
  for (int K = 0; K < 3; ++K) {
    if (Premultiplied)
      Out[K] = RoundedQuotient(Times(Times(GA, W.N1), A[K]) + Times(Times(GB, W.N2), B[K]), Unit);
    else
      Out[K] = RoundedQuotient(Times(XGA, A[K]) + Times(YGB, B[K]), D);
  }
}

// One pixel of A composited with the same pixel of B into Out (which may be A or B).
inline void CompositePixelReference(TAlphaOperation Operation, bool Premultiplied,
                                    const TPixelAlphaWeights& W, const std::uint8_t* A,
                                    const std::uint8_t* B, std::uint8_t* Out) {
  std::uint8_t Result[4];
  if (W.E1 + W.E2 <= 36)
    CompositePixelExact<std::uint64_t>(Operation, Premultiplied, W, A, B, Result);
  else
    CompositePixelExact<TWide>(Operation, Premultiplied, W, A, B, Result);
  std::memcpy(Out, Result, 4);
}

// Run called with Operation as a constant (an std::integral_constant), for the kernels made
// once for each operator; an Operation above aoPlus is taken for aoPlus, so those are sorted
// out before.
template <class TRun>
inline decltype(auto) WithAlphaOperation(TAlphaOperation Operation, TRun&& Run) {
  switch (Operation) {
    case aoOver:
      return Run(std::integral_constant<TAlphaOperation, aoOver>());
    case aoIn:
      return Run(std::integral_constant<TAlphaOperation, aoIn>());
    case aoOut:
      return Run(std::integral_constant<TAlphaOperation, aoOut>());
    case aoAtop:
      return Run(std::integral_constant<TAlphaOperation, aoAtop>());
    case aoXor:
      return Run(std::integral_constant<TAlphaOperation, aoXor>());
    default:
      return Run(std::integral_constant<TAlphaOperation, aoPlus>());
  }
}

// The plain row kernel: Width pixels of A, in place, each composited with the same pixel of B
// (B may be A itself). An Operation above aoPlus leaves A as it is.
inline void CompositeRowReference(TAlphaOperation Operation, bool Premultiplied,
                                  const TPixelAlphaWeights& W, std::uint8_t* A,
                                  const std::uint8_t* B, std::size_t Width) {
  if (Operation > aoPlus) return;
  for (std::size_t I = 0; I < Width; ++I)
    CompositePixelReference(Operation, Premultiplied, W, A + 4 * I, B + 4 * I, A + 4 * I);
}

}  // namespace Vistrl::detail
