// The point operations' plain reference: the channel functions that define them, the kernel
// description that the operations run, and the plain row kernel that applies it.
//
// Each point operation is a function of one channel value, written once here
// (AddChannel...). An operation puts it in the form of a TPointKernel once per call: a few
// saturating or bitwise byte steps, a shift, a square or a product. The plain row kernel
// ApplyPointRowReference gives every kernel's bytes by its formula, and is what the target
// "scalar" runs; the vector body (VistrlPointHwy.cpp) must give exactly the same bytes.
#pragma once

#include "platform/ExactMath.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/SysUtils.h"

namespace Vistrl::detail {

// Clamps to the channel range, the upper bound tested first.
constexpr std::uint8_t Saturate(std::int32_t T) {
  return T > 255 ? std::uint8_t{255} : T < 0 ? std::uint8_t{0} : static_cast<std::uint8_t>(T);
}

constexpr std::uint8_t AddChannel(std::uint8_t C, std::int16_t Amount) {
  return Saturate(std::int32_t{C} + Amount);
}

constexpr std::uint8_t SubtractChannel(std::uint8_t C, std::int16_t Amount, bool Reverse) {
  return Saturate(Reverse ? Amount - std::int32_t{C} : std::int32_t{C} - Amount);
}

// The product of an 8-bit value and a single-precision number needs at most 32 significant
// bits, so it is exact in extended precision; rounding it to single first would move
// products such as 255 * 0.9f across the .5 boundary. 0 times an infinite factor is not a
// number and raises EInvalidOp, as comparing it would.
inline std::uint8_t MultiplyChannel(std::uint8_t C, float Factor) {
  const platform::Extended X = platform::Extended(C) * platform::Extended{Factor};
  platform::CheckNumber(X);
  if (X > 255) return 255;
  if (X >= 0) return static_cast<std::uint8_t>(static_cast<double>(platform::RoundToEven(X)));
  return 0;
}

constexpr std::uint8_t SquareChannel(std::uint8_t C) {
  return C < 16 ? static_cast<std::uint8_t>(C * C) : std::uint8_t{255};
}

constexpr std::uint8_t AndChannel(std::uint8_t C, std::uint8_t Mask) {
  return static_cast<std::uint8_t>(C & Mask);
}
constexpr std::uint8_t OrChannel(std::uint8_t C, std::uint8_t Mask) {
  return static_cast<std::uint8_t>(C | Mask);
}
constexpr std::uint8_t XorChannel(std::uint8_t C, std::uint8_t Mask) {
  return static_cast<std::uint8_t>(C ^ Mask);
}
constexpr std::uint8_t NotChannel(std::uint8_t C) {
  return static_cast<std::uint8_t>(~C);
}

// The count is taken mod 32 and the channel shifted as a 32-bit value, so counts of 8 to 31
// clear it in both directions rather than wrapping round to a small shift.
constexpr std::uint8_t ShiftLeftChannel(std::uint8_t C, std::uint8_t Count) {
  return static_cast<std::uint8_t>(std::uint32_t{C} << (Count % 32u));
}
constexpr std::uint8_t ShiftRightChannel(std::uint8_t C, std::uint8_t Count) {
  return static_cast<std::uint8_t>(std::uint32_t{C} >> (Count % 32u));
}

using TChannelTable = std::uint8_t[256];

template <class TChannel>
void BuildTable(TChannelTable& Table, TChannel&& Channel) {
  for (unsigned C = 0; C < 256; ++C)
    Table[C] = Channel(static_cast<std::uint8_t>(C));
}

// Writes the table entry of each of Count bytes at From to To, which is From itself or
// shares no byte with it. Eight bytes are read and written as one word: byte by byte, every
// store might alias the next table load (both are bytes), which keeps the loads waiting on
// the stores.
inline void ApplyTableToRow(const std::uint8_t* From, std::uint8_t* To, std::size_t Count,
                            const TChannelTable& Table) {
  std::size_t I = 0;
  for (; I + 8 <= Count; I += 8) {
    std::uint64_t In;
    std::memcpy(&In, From + I, sizeof In);
    std::uint64_t Out = 0;
    for (unsigned K = 0; K < 64; K += 8)
      Out |= std::uint64_t{Table[(In >> K) & 0xFF]} << K;
    std::memcpy(To + I, &Out, sizeof Out);
  }
  for (; I < Count; ++I)
    To[I] = Table[From[I]];
}
inline void ApplyTableToRow(std::uint8_t* Bytes, std::size_t Count, const TChannelTable& Table) {
  ApplyTableToRow(Bytes, Bytes, Count, Table);
}

// A point operation in the form the kernels run. The formula of each kind, for a channel c:
struct TPointKernel {
  enum TKind : std::uint8_t {
    // S(S((((c & AndMask) | OrMask) ^ XorMask) + Plus) - Minus), each S saturating to 0..255.
    pkBytewise,
    // (c << Count) & 0xFF and c >> Count, with Count 1 to 7.
    pkShiftLeft,
    pkShiftRight,
    // min(c * c, 255).
    pkSquare,
    // Both: c * Factor, formed exactly, rounded to the nearest integer with ties to even and
    // capped at 255; Factor lies in (0, 256]. They differ in the integers that the vector
    // body computes it with:
    // pkMultiplyFixed, in 16-bit lanes:
    //   min(floor((c * Fraction + 256 * (Bias + Odd * p)) / 2^(8 + Scale)), 255), with
    //   Fraction below 2^16, Scale 0 to 8, Bias below 2^Scale, Odd 0 or 1, and p the parity
    //   of floor(c * Fraction / 2^(8 + Scale)): Fraction / 2^(8 + Scale) is near Factor,
    //   and MultiplyKernel takes the form only where it gives every channel's result.
    // pkMultiply, in 32-bit lanes, for the few factors no such form fits:
    //   Factor = Mantissa / 2^Shift with an odd mantissa of at most 24 bits (or Shift 0),
    //   and the product P = c * Mantissa, exact in 32 bits, rounds as
    //   HalfUp: ((P >> (Shift - 1)) + 1) >> 1, where no product lies on a tie;
    //   else:   (P + RoundBias + ((P >> Shift) & RoundOdd)) >> Shift, with
    //           RoundBias = 2^(Shift - 1) - 1 and RoundOdd = 1, or both 0 when Shift is 0.
    pkMultiplyFixed,
    pkMultiply,
    // c ? 255 : 0, the product with a factor from 256 on.
    pkNonZero,
    // Results[c]: any function of one channel, tabulated once per call (TableKernel). An
    // operation that has no kind of its own is this; the kinds above are faster where a
    // target computes them in its lanes rather than looking them up.
    pkTable,
  };
  TKind Kind = pkBytewise;
  std::uint8_t AndMask = 0xFF, OrMask = 0, XorMask = 0, Plus = 0, Minus = 0;
  std::uint8_t Count = 0;
  double Factor = 0;
  std::uint16_t Fraction = 0, Bias = 0, Odd = 0;
  std::uint8_t Scale = 0;
  bool HalfUp = false;
  std::uint8_t Shift = 0;
  std::uint32_t Mantissa = 0, RoundBias = 0, RoundOdd = 0;
  // pkMultiplyFixed and pkMultiply: every channel's result, which a target with look-ups in
  // 256-byte tables of its own applies faster than it multiplies. pkTable: the function.
  std::uint8_t Results[256] = {};
};

// Adding T (any integer) to a channel, saturating: adding or subtracting more than 255 has
// the effect of adding or subtracting 255.
constexpr TPointKernel OffsetKernel(std::int32_t T, std::uint8_t XorMask = 0) {
  TPointKernel K;
  K.XorMask = XorMask;
  const std::int32_t Clamped = std::clamp(T, -255, 255);
  if (Clamped >= 0)
    K.Plus = static_cast<std::uint8_t>(Clamped);
  else
    K.Minus = static_cast<std::uint8_t>(-Clamped);
  return K;
}

constexpr TPointKernel AddKernel(std::int16_t Amount) {
  return OffsetKernel(Amount);
}

// Amount - c is (255 - c) + (Amount - 255), and 255 - c is c with every bit flipped.
constexpr TPointKernel SubtractKernel(std::int16_t Amount, bool Reverse) {
  return Reverse ? OffsetKernel(std::int32_t{Amount} - 255, 0xFF)
                 : OffsetKernel(-std::int32_t{Amount});
}

constexpr TPointKernel AndKernel(std::uint8_t Mask) {
  TPointKernel K;
  K.AndMask = Mask;
  return K;
}
constexpr TPointKernel OrKernel(std::uint8_t Mask) {
  TPointKernel K;
  K.OrMask = Mask;
  return K;
}
constexpr TPointKernel XorKernel(std::uint8_t Mask) {
  TPointKernel K;
  K.XorMask = Mask;
  return K;
}
constexpr TPointKernel NotKernel() {
  return XorKernel(0xFF);
}

// Counts of 8 to 31 (after the mod 32) clear the channel; 0 leaves it.
constexpr TPointKernel ShiftKernel(std::uint8_t Count, TPointKernel::TKind Direction) {
  const unsigned N = Count % 32u;
  if (N == 0) return TPointKernel{};
  if (N >= 8) return AndKernel(0);
  TPointKernel K;
  K.Kind = Direction;
  K.Count = static_cast<std::uint8_t>(N);
  return K;
}
constexpr TPointKernel ShiftLeftKernel(std::uint8_t Count) {
  return ShiftKernel(Count, TPointKernel::pkShiftLeft);
}
constexpr TPointKernel ShiftRightKernel(std::uint8_t Count) {
  return ShiftKernel(Count, TPointKernel::pkShiftRight);
}

constexpr TPointKernel SquareKernel() {
  TPointKernel K;
  K.Kind = TPointKernel::pkSquare;
  return K;
}

// Any function of one channel, Channel(c) for c from 0 to 255, as a kernel of kind pkTable.
template <class TChannel>
TPointKernel TableKernel(TChannel&& Channel) {
  TPointKernel K;
  K.Kind = TPointKernel::pkTable;
  for (unsigned C = 0; C < 256; ++C)
    K.Results[C] = Channel(static_cast<std::uint8_t>(C));
  return K;
}

// The result of one channel by a kernel's formula.
inline std::uint8_t PointChannel(const TPointKernel& K, std::uint8_t C) {
  switch (K.Kind) {
    case TPointKernel::pkBytewise: {
      const auto Bits = static_cast<std::uint8_t>(((C & K.AndMask) | K.OrMask) ^ K.XorMask);
      return Saturate(std::int32_t{Saturate(std::int32_t{Bits} + K.Plus)} - K.Minus);
    }
    case TPointKernel::pkShiftLeft:
      return static_cast<std::uint8_t>(C << K.Count);
    case TPointKernel::pkShiftRight:
      return static_cast<std::uint8_t>(C >> K.Count);
    case TPointKernel::pkSquare:
      return Saturate(std::int32_t{C} * C);
    case TPointKernel::pkNonZero:
      return C == 0 ? std::uint8_t{0} : std::uint8_t{255};
    case TPointKernel::pkTable:
      return K.Results[C];
    case TPointKernel::pkMultiplyFixed:
    case TPointKernel::pkMultiply:
      // 8 bits times the 24 of a single-precision factor: exact in double precision.
      return static_cast<std::uint8_t>(std::min(
          static_cast<double>(platform::RoundToEven(static_cast<double>(C) * K.Factor)), 255.0));
  }
  return C;
}

// A channel by TPointKernel::pkMultiplyFixed's integers, as the vector body forms it.
constexpr std::uint8_t FixedMultiplyChannel(const TPointKernel& K, std::uint8_t C) {
  const std::uint32_t Y = std::uint32_t{C} * K.Fraction >> 8;
  const std::uint32_t Parity = (Y >> K.Scale) & K.Odd;
  return static_cast<std::uint8_t>(std::min<std::uint32_t>((Y + K.Bias + Parity) >> K.Scale, 255));
}

// The plain row kernel: Count bytes in place, each replaced by PointChannel(Kernel, byte);
// the bytes around them are not touched.
inline void ApplyPointRowReference(std::uint8_t* Bytes, std::size_t Count,
                                   const TPointKernel& Kernel) {
  TChannelTable Table;
  BuildTable(Table, [&](std::uint8_t C) { return PointChannel(Kernel, C); });
  ApplyTableToRow(Bytes, Count, Table);
}

// For a factor that is a number. A factor of 0 or below gives 0 everywhere. From 256 on
// every channel above 0 saturates, so the factor is capped there: +inf then gives 255 for
// every channel but 0, whose product is no number and which the caller must keep away.
// Form pkMultiply asks for the 32-bit form even where a 16-bit one fits.
TPointKernel MultiplyKernel(float Factor, TPointKernel::TKind Form = TPointKernel::pkMultiplyFixed);

// Runs Kernel over Count bytes in place; the bytes around them are not touched. The
// function is the vector body on the chosen target, or the plain kernel for "scalar".
using TPointRowFunction = void (*)(std::uint8_t*, std::size_t, const TPointKernel&);
TPointRowFunction PointRowFunction() noexcept;

}  // namespace Vistrl::detail
