// Internal to the component: the kernels of two-picture compositing. The exact arithmetic
// they must equal, and the plain kernel, are in VistrlAlphaReference.h; the vector bodies are
// in VistrlAlphaHwy.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/Vistrl.h"
#include "component/VistrlAlphaReference.h"
#include "component/VistrlTargets.h"

namespace Vistrl::detail {

// The vector path of OVER, ATOP, XOR and PLUS.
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
  // SurveyPairs finds out.
  bool Checked = true;
};

TPairKernel MakePairKernel(Extended P, Extended Q);

// Composites Count channels of A with the same channels of B, in place: each becomes v
// rounded, or Exact[a << 8 | b] where the kernel leaves the pair undecided. Reads and writes
// only those bytes. Runs the vector body of the chosen target; with the plain kernels
// chosen, the best vector target all the same (the plain path builds the whole table).
void ApplyPairRow(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                  const TPairKernel& Kernel, const std::uint8_t* Exact);

// What the kernel makes of all 65,536 pairs: how many it leaves undecided, and whether every
// pair rounds as H + L does (then Checked may be cleared).
struct TPairSurvey {
  std::size_t Undecided = 0;
  bool Plain = true;
};

// Fills Exact[a << 8 | b] with the exact result of every pair: the kernel's where it decides
// them, the exact arithmetic's where it leaves them undecided. Every vector target makes the
// same of every pair.
TPairSurvey SurveyPairs(const TPairKernel& Kernel, TPairFormula Formula,
                        const TPairWeights& Weights, std::uint8_t (&Exact)[PairTableSize]);

// Where both factors are 0 or 1 the formula needs no rounding at all: v = min(P × a + Q × b,
// 255) in integers (premultiplied PLUS is a saturating add). True for such factors.
bool IntegerFactors(Extended P, Extended Q) noexcept;
// Count channels of A, in place: a := min(P × a + Q × b, 255), P and Q each 0 or 1. That is
// nothing at all for P = 1, Q = 0, and a copy of B (which may be A) or a fill for P = 0.
void ApplyIntegerPairRow(std::uint8_t* A, const std::uint8_t* B, std::size_t Count, bool P, bool Q);

// Whether every byte of Table is min(P × a + Q × b, 255) for some P and Q, each 0 or 1, and
// which: weights near 0 and 1 can leave every result an operand (or the saturated sum) with
// factors that are neither, and such a table takes the integer kernel all the same.
bool IntegerTable(const std::uint8_t (&Table)[PairTableSize], bool& P, bool& Q);

// The pair table in another form: for every pair,
//   Table[a << 8 | b] = min(255, (U[a] + V[b]) >> 8)
// with 16-bit keys U and V, kept as their low and high bytes. Applying it takes four look-ups
// in tables of 256 bytes, a sum with its carry and a saturating add, the same work at any
// opacity. Such keys exist whenever the table is a rounded sum of a function of a and one of
// b (as the formulas are), wherever the values lie; MakePairKeys finds them from the table
// itself, so they give its bytes whatever the arithmetic that made it.
//
// Weights that are multiples of 2^-8 put values exactly on half-integers, which round to even:
// no sum of keys gives that. Their keys are exact, U = 256 P a and V = 256 Q b, so that the
// sum's high byte is the value's integer part and its low byte the fraction: the result is
// the integer part, one more where the low byte is above 128 or is 128 (a tie) next to an
// odd integer part, capped at 255.
struct TPairKeys {
  std::uint8_t ULow[256], UHigh[256], VLow[256], VHigh[256];
  bool TiesToEven = false;
};

// Keys for Table, from a first guess U ~ 256 (P a + 1/2) and V ~ 256 Q b. False, with Keys
// unspecified, when none were found.
bool MakePairKeys(const std::uint8_t (&Table)[PairTableSize], Extended P, Extended Q,
                  TPairKeys& Keys);
// The keys with ties for factors that are multiples of 2^-8. False, with Keys unspecified,
// for other factors.
bool MakeTiedPairKeys(const std::uint8_t (&Table)[PairTableSize], Extended P, Extended Q,
                      TPairKeys& Keys);

// Relaxes X[a] and Y[b] (256 each) in rounds until, for every pair with t = Table[a << 8 | b],
//   Y[b] <= X[a] - 256 t   and, where t < 255,   X[a] <= Y[b] + 256 t + 255,
// each only ever decreasing. False when MaxRounds rounds did not settle them.
bool RelaxPairKeys(const std::uint8_t* Table, std::int32_t* X, std::int32_t* Y, int MaxRounds);

// Whether the chosen target applies keys faster than it computes the formula: one with
// look-ups in 256-byte tables of its own (AVX-512 VBMI).
bool PairKeysPreferred();

// Count channels of A, in place: a := min(255, (U[a] + V[b]) >> 8), with ties as above where
// the keys have them. On every target; without the look-ups above, a channel at a time.
void ApplyPairKeysRow(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                      const TPairKeys& Keys);

// A channel of the keys, the plain way.
inline std::uint8_t PairKeysChannel(const TPairKeys& Keys, std::uint8_t A, std::uint8_t B) {
  const unsigned Sum =
      (unsigned{Keys.UHigh[A]} << 8 | Keys.ULow[A]) + (unsigned{Keys.VHigh[B]} << 8 | Keys.VLow[B]);
  unsigned R = Sum >> 8;
  if (Keys.TiesToEven) {
    const unsigned Fraction = Sum & 0xFF;
    R += Fraction > 128 || (Fraction == 128 && (R & 1) != 0) ? 1u : 0u;
  }
  return static_cast<std::uint8_t>(R > 255 ? 255 : R);
}

// The pair table as one rounded product where the target multiplies 16-bit lanes with that
// rounding in one instruction (WebAssembly's i16x8.q15mulr_sat_s):
//   Table[a << 8 | b] = min(255, max(0, X + ((D × Weight + 2^14) >> 15)))
// with D = a - b and X = b (the weights sum to 1: v = b + P (a - b), as OVER onto an opaque
// picture has them), or D = b and X = a (P is 1: v = a + Q b, as premultiplied OVER). Half the
// work of the formula, and none of its tests: MakePairSlope takes a form only where it gives
// every byte of the table.
struct TPairSlope {
  std::int16_t Weight = 0;
  bool Difference = true;
};

// Whether the chosen target has the form.
bool PairSlopeOffered();
// A form that gives Table from these factors. False where the target has none, or where no
// weight near the factor gives every byte.
bool MakePairSlope(const std::uint8_t (&Table)[PairTableSize], Extended P, Extended Q,
                   TPairSlope& Slope);
// Count channels of A, in place, by the form. Only where MakePairSlope found it.
void ApplyPairSlopeRow(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                       const TPairSlope& Slope);

// A channel of the form, the plain way.
inline std::uint8_t PairSlopeChannel(const TPairSlope& Slope, std::uint8_t A, std::uint8_t B) {
  const int D = Slope.Difference ? int{A} - int{B} : int{B};
  // An arithmetic shift, as the instruction's: C++20 defines >> of a negative number so.
  const int V = (Slope.Difference ? int{B} : int{A}) + ((D * Slope.Weight + (1 << 14)) >> 15);
  return static_cast<std::uint8_t>(V < 0 ? 0 : V > 255 ? 255 : V);
}

// The pair table as a line in integers, for weights that fit no slope:
//   Table[a << 8 | b] = min(255, (a × P + b × Q + C) >> 22)
// with P and Q near the weights times 2^22 and C from the table itself: the interval of C that
// puts every pair at its byte, where there is one. Twice the work of a slope, half that of the
// formula's tests, on the same target.
struct TPairLine {
  std::int32_t P = 0, Q = 0, C = 0;
};
inline constexpr int PairLineShift = 22;

// A line that gives Table, near these factors. False where the target has none, or where none
// of the weights tried gives every byte.
bool MakePairLine(const std::uint8_t (&Table)[PairTableSize], Extended P, Extended Q,
                  TPairLine& Line);
// Count channels of A, in place, by the line. Only where MakePairLine found it.
void ApplyPairLineRow(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                      const TPairLine& Line);

// A channel of the line, the plain way.
inline std::uint8_t PairLineChannel(const TPairLine& Line, std::uint8_t A, std::uint8_t B) {
  const std::int64_t V =
      (std::int64_t{A} * Line.P + std::int64_t{B} * Line.Q + Line.C) >> PairLineShift;
  return static_cast<std::uint8_t>(V < 0 ? 0 : V > 255 ? 255 : V);
}

// Without keys, and with more undecided pairs than this (only for opacities that put many
// values within the margin of a half-integer), the survey's table is applied instead.
inline constexpr std::size_t MaxUndecidedPairs = PairTableSize / 8;

}  // namespace Vistrl::detail
