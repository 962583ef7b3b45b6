// The channel arithmetic of alpha compositing: the definition every kernel of compositing
// must equal byte for byte, and with the pair table the plain kernel of the target "scalar".
//
// Results sit on rounding boundaries often enough that the arithmetic must be exactly this:
// channel values and opacities converted to extended precision (64-bit significand, the
// 80-bit format's range, platform::Extended), every product and sum with the grouping
// written in the comment above its formula, the weights written
// Single(...) rounded to float at that point and nowhere else, the result rounded to
// nearest with ties to even and capped at 255.
//
// Notation: a is a channel of the picture in front (A), b the same channel of the picture
// behind (B); α1 and α2 are their clamped opacities; W1, W2 and w are weights stored as
// Single once per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "component/Vistrl.h"
#include "platform/ExactMath.h"
#include "platform/SysUtils.h"

namespace Vistrl::detail {

using platform::Extended;

// Clamping compares with the opacity; a NaN there is refused as the run-time library
// refuses any comparison with one (EInvalidOp).
inline float ClampAbove(float Alpha) {
  platform::CheckNumber(Alpha);
  return Alpha > 1.0f ? 1.0f : Alpha;
}
inline float ClampBelow(float Alpha) {
  platform::CheckNumber(Alpha);
  return Alpha < 0.0f ? 0.0f : Alpha;
}

// What a two-picture formula needs besides a and b, fixed for one call. The formulas and
// the weights are written once for any number type T with the extended format's arithmetic:
// Extended, which the component computes with, and in the tests both of its forms.
template <class T>
struct TPairWeightsOf {
  T Alpha1 = 0;  // α1, clamped
  T Alpha2 = 0;  // α2, clamped
  T W1 = 0;      // ATOP plain only: Single(α1 × α2)
  T W2 = 0;      // ATOP plain only: Single((1 − α1) × α2)
};
using TPairWeights = TPairWeightsOf<Extended>;

// Clamps the opacities of OVER, ATOP, XOR and PLUS in their order (both upper bounds, then
// both lower bounds) and forms ATOP's Single weights once. Raises EInvalidOp for a NaN.
template <class T>
TPairWeightsOf<T> PairWeightsOf(TAlphaOperation Operation, float Alpha1, float Alpha2) {
  Alpha1 = ClampAbove(Alpha1);
  Alpha2 = ClampAbove(Alpha2);
  Alpha1 = ClampBelow(Alpha1);
  Alpha2 = ClampBelow(Alpha2);
  TPairWeightsOf<T> P;
  P.Alpha1 = Alpha1;
  P.Alpha2 = Alpha2;
  if (Operation == aoAtop) {
    // Products of opacities in [0, 1]: never beyond the single range.
    P.W1 = static_cast<float>(P.Alpha1 * P.Alpha2);
    P.W2 = static_cast<float>((1 - P.Alpha1) * P.Alpha2);
  }
  return P;
}
TPairWeights PairWeights(TAlphaOperation Operation, float Alpha1, float Alpha2);

// The weight w of IN and OUT: clamped opacities, OUT's α2 := Single(1 − α2), premultiplied
// α1 := 1, then w = Single(α1 × α2). Raises EInvalidOp for a NaN.
float InOutWeight(bool IsIn, bool Premultiplied, float Alpha1, float Alpha2);

// A composited value as a channel: nearest, ties to even, capped at 255. The clamped weights
// keep every value here at or above zero.
inline std::uint8_t ToChannel(Extended X) {
  const Extended R = platform::RoundToEven(X);
  return R >= 255 ? std::uint8_t{255} : static_cast<std::uint8_t>(static_cast<double>(R));
}

// The formulas. Each returns the value before rounding.
namespace formula {
// OVER, premultiplied:  a + (1 − α1) × b
template <class T>
T OverPremultiplied(T A, T B, const TPairWeightsOf<T>& P) {
  return A + (1 - P.Alpha1) * B;
}
// OVER, plain:          a × α1 + ((1 − α1) × α2) × b
template <class T>
T OverPlain(T A, T B, const TPairWeightsOf<T>& P) {
  return A * P.Alpha1 + ((1 - P.Alpha1) * P.Alpha2) * B;
}
// ATOP, premultiplied:  a × α2 + (1 − α1) × b
template <class T>
T AtopPremultiplied(T A, T B, const TPairWeightsOf<T>& P) {
  return A * P.Alpha2 + (1 - P.Alpha1) * B;
}
// ATOP, plain:          a × W1 + b × W2
template <class T>
T AtopPlain(T A, T B, const TPairWeightsOf<T>& P) {
  return A * P.W1 + B * P.W2;
}
// XOR, premultiplied:   (1 − α2) × a + (1 − α1) × b
template <class T>
T XorPremultiplied(T A, T B, const TPairWeightsOf<T>& P) {
  return (1 - P.Alpha2) * A + (1 - P.Alpha1) * B;
}
// XOR, plain:           ((1 − α2) × α1) × a + ((1 − α1) × α2) × b
template <class T>
T XorPlain(T A, T B, const TPairWeightsOf<T>& P) {
  return ((1 - P.Alpha2) * P.Alpha1) * A + ((1 - P.Alpha1) * P.Alpha2) * B;
}
// PLUS, premultiplied:  a + b
template <class T>
T PlusPremultiplied(T A, T B, const TPairWeightsOf<T>&) {
  return A + B;
}
// PLUS, plain:          a × α1 + b × α2
template <class T>
T PlusPlain(T A, T B, const TPairWeightsOf<T>& P) {
  return A * P.Alpha1 + B * P.Alpha2;
}
}  // namespace formula

// IN and OUT, both:     a × w
inline Extended Scaled(Extended A, Extended W) {
  return A * W;
}

// The formulas on Extended, as the component calls them.
inline Extended OverPremultiplied(Extended A, Extended B, const TPairWeights& P) {
  return formula::OverPremultiplied(A, B, P);
}
inline Extended OverPlain(Extended A, Extended B, const TPairWeights& P) {
  return formula::OverPlain(A, B, P);
}
inline Extended AtopPremultiplied(Extended A, Extended B, const TPairWeights& P) {
  return formula::AtopPremultiplied(A, B, P);
}
inline Extended AtopPlain(Extended A, Extended B, const TPairWeights& P) {
  return formula::AtopPlain(A, B, P);
}
inline Extended XorPremultiplied(Extended A, Extended B, const TPairWeights& P) {
  return formula::XorPremultiplied(A, B, P);
}
inline Extended XorPlain(Extended A, Extended B, const TPairWeights& P) {
  return formula::XorPlain(A, B, P);
}
inline Extended PlusPremultiplied(Extended A, Extended B, const TPairWeights& P) {
  return formula::PlusPremultiplied(A, B, P);
}
inline Extended PlusPlain(Extended A, Extended B, const TPairWeights& P) {
  return formula::PlusPlain(A, B, P);
}

using TPairFormula = Extended (*)(Extended A, Extended B, const TPairWeights& P);

// The formula of OVER, ATOP, XOR or PLUS; nullptr for IN, OUT and anything else.
TPairFormula PairFormula(TAlphaOperation Operation, bool Premultiplied);

// One channel of a two-picture operation, computed directly.
inline std::uint8_t PairChannel(TPairFormula Formula, const TPairWeights& P, std::uint8_t A,
                                std::uint8_t B) {
  return ToChannel(Formula(A, B, P));
}

// Every result of a two-picture formula: Table[A * 256 + B].
inline constexpr std::size_t PairTableSize = 256 * 256;
void BuildPairTable(TPairFormula Formula, const TPairWeights& P,
                    std::uint8_t (&Table)[PairTableSize]);

// Every result of IN or OUT: Table[A].
void BuildScaleTable(float Weight, std::uint8_t (&Table)[256]);

// The plain kernel of OVER, ATOP, XOR and PLUS: Count channels of A composited with the same
// channels of B, in place,
//   a := Table[a × 256 + b] = ToChannel(formula(a, b))
// with Table from BuildPairTable. Eight channels a step, through 64-bit words, so that the
// look-ups of a step need not wait for the stores of the one before. Byte K of a word is the
// same channel in A, B and the result, whatever the byte order.
inline void ApplyPairTable(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                           const std::uint8_t (&Table)[PairTableSize]) {
  std::size_t I = 0;
  for (; I + 8 <= Count; I += 8) {
    std::uint64_t WordA, WordB, Result = 0;
    std::memcpy(&WordA, A + I, 8);
    std::memcpy(&WordB, B + I, 8);
    for (unsigned K = 0; K < 64; K += 8)
      Result |= std::uint64_t{Table[(WordA >> K & 0xFF) << 8 | (WordB >> K & 0xFF)]} << K;
    std::memcpy(A + I, &Result, 8);
  }
  for (; I < Count; ++I)
    A[I] = Table[std::size_t{A[I]} << 8 | B[I]];
}

}  // namespace Vistrl::detail
