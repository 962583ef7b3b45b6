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

// What a two-picture formula needs besides a and b, fixed for one call.
struct TPairWeights {
  Extended Alpha1 = 0;  // α1, clamped
  Extended Alpha2 = 0;  // α2, clamped
  Extended W1 = 0;      // ATOP plain only: Single(α1 × α2)
  Extended W2 = 0;      // ATOP plain only: Single((1 − α1) × α2)
};

// Clamps the opacities of OVER, ATOP, XOR and PLUS in their order (both upper bounds, then
// both lower bounds) and forms ATOP's Single weights once. Raises EInvalidOp for a NaN.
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

// OVER, premultiplied:  a + (1 − α1) × b
inline Extended OverPremultiplied(Extended A, Extended B, const TPairWeights& P) {
  return A + (1 - P.Alpha1) * B;
}
// OVER, plain:          a × α1 + ((1 − α1) × α2) × b
inline Extended OverPlain(Extended A, Extended B, const TPairWeights& P) {
  return A * P.Alpha1 + ((1 - P.Alpha1) * P.Alpha2) * B;
}
// IN and OUT, both:     a × w
inline Extended Scaled(Extended A, Extended W) {
  return A * W;
}
// ATOP, premultiplied:  a × α2 + (1 − α1) × b
inline Extended AtopPremultiplied(Extended A, Extended B, const TPairWeights& P) {
  return A * P.Alpha2 + (1 - P.Alpha1) * B;
}
// ATOP, plain:          a × W1 + b × W2
inline Extended AtopPlain(Extended A, Extended B, const TPairWeights& P) {
  return A * P.W1 + B * P.W2;
}
// XOR, premultiplied:   (1 − α2) × a + (1 − α1) × b
inline Extended XorPremultiplied(Extended A, Extended B, const TPairWeights& P) {
  return (1 - P.Alpha2) * A + (1 - P.Alpha1) * B;
}
// XOR, plain:           ((1 − α2) × α1) × a + ((1 − α1) × α2) × b
inline Extended XorPlain(Extended A, Extended B, const TPairWeights& P) {
  return ((1 - P.Alpha2) * P.Alpha1) * A + ((1 - P.Alpha1) * P.Alpha2) * B;
}
// PLUS, premultiplied:  a + b
inline Extended PlusPremultiplied(Extended A, Extended B, const TPairWeights&) {
  return A + B;
}
// PLUS, plain:          a × α1 + b × α2
inline Extended PlusPlain(Extended A, Extended B, const TPairWeights& P) {
  return A * P.Alpha1 + B * P.Alpha2;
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
