// The channel arithmetic of alpha compositing, shared by TVistrel::AlphaBlend and its tests.
//
// Results sit on rounding boundaries often enough that the arithmetic must be exactly this:
// channel values and opacities converted to long double (64-bit significand), every product
// and sum with the grouping written in the comment above its formula, the weights written
// Single(...) rounded to float at that point and nowhere else, the result rounded to
// nearest with ties to even and capped at 255.
//
// Notation: a is a channel of the picture in front (A), b the same channel of the picture
// behind (B); α1 and α2 are their clamped opacities; W1, W2 and w are weights stored as
// Single once per call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/Vistrl.h"
#include "platform/SysUtils.h"

namespace Vistrl::detail {

using Extended = long double;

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
  return R >= 255 ? std::uint8_t{255} : static_cast<std::uint8_t>(R);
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

// ---- The vector path of OVER, ATOP, XOR and PLUS.
//
// Every pair formula has the form v = P × a + Q × b: two products in extended precision and
// their sum. PairFactors gives P and Q as the formula forms them. The vector kernels compute
// s = P × a + Q × b in single precision and round it to the nearest integer r. With weights
// of at most 1, s lies within 1530 units of 2^-24 (about 9.1e-5) of the exact value, and the
// extended value within 2^-50 of that; so where s lies farther than PairMargin from every
// half-integer, the extended value rounds to r as well. Those within the margin are
// undecided, and take their result from a table of exact results, filled for them alone.
// When P and Q are multiples of 2^-14, s and the extended value are both exact and nothing
// is undecided.
void PairFactors(TAlphaOperation Operation, bool Premultiplied, const TPairWeights& W, Extended& P,
                 Extended& Q);

inline constexpr float PairMargin = 1.0f / 4096;

struct TPairKernel {
  float P = 0, Q = 0;
  // |s - r| above this leaves the pair undecided: 0.5 - PairMargin, or 0.5 when s is exact.
  float Threshold = 0.5f;
  // Whether any pair is undecided (FillUndecided found one): without, no channel needs the
  // test, as every pair has passed it.
  bool Checked = true;
};

TPairKernel MakePairKernel(Extended P, Extended Q);

// Composites Count channels of A with the same channels of B, in place: each becomes r, or
// Exact[a << 8 | b] where the kernel leaves the pair undecided. Reads and writes only those
// bytes. The Avx2 form may only be called where CpuHasAvx2().
using TPairRowFunction = void (*)(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                                  const TPairKernel& Kernel, const std::uint8_t* Exact);
void ApplyPairRowSse2(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                      const TPairKernel& Kernel, const std::uint8_t* Exact);
void ApplyPairRowAvx2(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                      const TPairKernel& Kernel, const std::uint8_t* Exact);

// Fills Exact[a << 8 | b] with the exact result of every pair the kernel leaves undecided,
// and returns how many there are. The Sse2 and Avx2 kernels leave the same pairs undecided.
// Only then may Kernel.Checked be cleared, when there are none.
using TUndecidedFunction = std::size_t (*)(const TPairKernel& Kernel, TPairFormula Formula,
                                           const TPairWeights& Weights,
                                           std::uint8_t (&Exact)[PairTableSize]);
std::size_t FillUndecidedSse2(const TPairKernel& Kernel, TPairFormula Formula,
                              const TPairWeights& Weights, std::uint8_t (&Exact)[PairTableSize]);
std::size_t FillUndecidedAvx2(const TPairKernel& Kernel, TPairFormula Formula,
                              const TPairWeights& Weights, std::uint8_t (&Exact)[PairTableSize]);

struct TPairFunctions {
  TPairRowFunction ApplyRow;
  TUndecidedFunction FillUndecided;
};
// The best for this processor.
TPairFunctions PairFunctions() noexcept;

// With more undecided pairs than this (only for opacities that put many values within the
// margin of a half-integer), the whole table is built and applied instead.
inline constexpr std::size_t MaxUndecidedPairs = PairTableSize / 8;

}  // namespace Vistrl::detail
