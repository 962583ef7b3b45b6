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
// their sum, which lies within 2^-50 of the exact value of P × a + Q × b. PairFactors gives P
// and Q as the formula forms them. The vector kernels split each weight into a multiple of
// 2^-12 and the rest, P = Ph + Pl, and work in single precision:
//   H = Ph × a + Qh × b   exact (at most 22 bits of 2^-12),
//   L = Pl × a + Ql × b   within 1.5e-8 (|Pl|, |Ql| <= 2^-13),
//   r = H + L rounded to the nearest integer, a candidate,
//   w = (H - r) + L       v - r, within 4.5e-8 (H - r is exact).
// Where |w| < 0.5 - PairMargin, v rounds to r; where |w| > 0.5 + PairMargin, to the
// neighbour of r on the side of w (the sum H + L, rounded, may hide which side of a
// half-integer it lies on). The others are undecided and take their result from a table of
// exact results, filled for them alone. When P and Q are multiples of 2^-12, L is 0, w is
// exact, |w| never exceeds 0.5 and r rounds ties to even as the extended arithmetic does:
// nothing is undecided.
//
// Weights such as 0.3 and 0.4, near decimal fractions, put many values within a few 1e-8 of
// a half-integer; splitting the weights is what decides them.
void PairFactors(TAlphaOperation Operation, bool Premultiplied, const TPairWeights& W, Extended& P,
                 Extended& Q);

inline constexpr float PairMargin = 1.0f / (1 << 22);

struct TPairKernel {
  float PHigh = 0, QHigh = 0, PLow = 0, QLow = 0;
  // ||w| - 0.5| below this leaves the pair undecided: PairMargin, or 0 when w is exact.
  float Margin = 0;
  // Whether w is formed at all: not needed where every pair rounds as H + L does, which
  // FillUndecided finds out.
  bool Checked = true;
};

TPairKernel MakePairKernel(Extended P, Extended Q);

// Composites Count channels of A with the same channels of B, in place: each becomes v
// rounded, or Exact[a << 8 | b] where the kernel leaves the pair undecided. Reads and writes
// only those bytes. The Avx2 form may only be called where CpuHasAvx2().
using TPairRowFunction = void (*)(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                                  const TPairKernel& Kernel, const std::uint8_t* Exact);
void ApplyPairRowSse2(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                      const TPairKernel& Kernel, const std::uint8_t* Exact);
void ApplyPairRowAvx2(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                      const TPairKernel& Kernel, const std::uint8_t* Exact);

// What the kernel makes of all 65,536 pairs: how many it leaves undecided, and whether every
// pair rounds as H + L does (then Checked may be cleared).
struct TPairSurvey {
  std::size_t Undecided = 0;
  bool Plain = true;
};

// Fills Exact[a << 8 | b] with the exact result of every pair the kernel leaves undecided.
// The Sse2 and Avx2 kernels make the same of every pair.
using TSurveyFunction = TPairSurvey (*)(const TPairKernel& Kernel, TPairFormula Formula,
                                        const TPairWeights& Weights,
                                        std::uint8_t (&Exact)[PairTableSize]);
TPairSurvey SurveyPairsSse2(const TPairKernel& Kernel, TPairFormula Formula,
                            const TPairWeights& Weights, std::uint8_t (&Exact)[PairTableSize]);
TPairSurvey SurveyPairsAvx2(const TPairKernel& Kernel, TPairFormula Formula,
                            const TPairWeights& Weights, std::uint8_t (&Exact)[PairTableSize]);

struct TPairFunctions {
  TPairRowFunction ApplyRow;
  TSurveyFunction Survey;
};
// The best for this processor.
TPairFunctions PairFunctions() noexcept;

// With more undecided pairs than this (only for opacities that put many values within the
// margin of a half-integer), the whole table is built and applied instead.
inline constexpr std::size_t MaxUndecidedPairs = PairTableSize / 8;

}  // namespace Vistrl::detail
