// The channel functions of the point operations, the plain row kernel that applies them
// as a table, and the vector kernels that give the same bytes.
//
// Each point operation is a function of one channel value. It is written once, here; the
// plain path tabulates it for all 256 values and runs the table over the pixel bytes of
// each row (ApplyTableToRow). The operations themselves run a TPointKernel: the same
// function expressed in a few saturating or bitwise byte instructions, which must give
// exactly the bytes the table gives, for every channel value and argument.
#pragma once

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
  const long double X = static_cast<long double>(C) * static_cast<long double>(Factor);
  platform::CheckNumber(X);
  if (X > 255.0L) return 255;
  if (X >= 0.0L) return static_cast<std::uint8_t>(platform::RoundToEven(X));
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

// Replaces each of Count bytes by its table entry. Eight bytes are read and written as one
// word: byte by byte, every store might alias the next table load (both are bytes), which
// keeps the loads waiting on the stores.
inline void ApplyTableToRow(std::uint8_t* Bytes, std::size_t Count, const TChannelTable& Table) {
  std::size_t I = 0;
  for (; I + 8 <= Count; I += 8) {
    std::uint64_t In;
    std::memcpy(&In, Bytes + I, sizeof In);
    std::uint64_t Out = 0;
    for (unsigned K = 0; K < 64; K += 8)
      Out |= std::uint64_t{Table[(In >> K) & 0xFF]} << K;
    std::memcpy(Bytes + I, &Out, sizeof Out);
  }
  for (; I < Count; ++I)
    Bytes[I] = Table[Bytes[I]];
}

// A point operation in the form the vector kernels run.
struct TPointKernel {
  enum TKind : std::uint8_t {
    // S(S((((c & AndMask) | OrMask) ^ XorMask) + Plus) - Minus), each S saturating to 0..255.
    pkBytewise,
    // (c << Count) & 0xFF and c >> Count, with Count 1 to 7.
    pkShiftLeft,
    pkShiftRight,
    // min(c * c, 255).
    pkSquare,
    // c * Factor, formed exactly, clamped to 0..255 and rounded to the nearest integer, ties
    // to even; Factor lies in (0, 256]. In double precision the product is exact (8 bits
    // times 24). In 32-bit integers, with Factor = Mantissa / 2^Shift, the product
    // P = c * Mantissa is exact too, and rounds as
    //   HalfUp:  ((P >> (Shift - 1)) + 1) >> 1, where no product lies on a tie;
    //   else:    (P + Bias + ((P >> Shift) & Odd)) >> Shift, with Bias = 2^(Shift - 1) - 1
    //            and Odd = 1 (ties go to the even neighbour), or both 0 when Shift is 0.
    pkMultiply,
  };
  TKind Kind = pkBytewise;
  std::uint8_t AndMask = 0xFF, OrMask = 0, XorMask = 0, Plus = 0, Minus = 0;
  std::uint8_t Count = 0;
  double Factor = 0;
  bool HalfUp = false;
  std::uint8_t Shift = 0;
  std::uint32_t Mantissa = 0, Bias = 0, Odd = 0;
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

// For a factor that is a number. A factor of 0 or below gives 0 everywhere. From 256 on
// every channel above 0 saturates, so the factor is capped there: +inf then gives 255 for
// every channel but 0, whose product is no number and which the caller must keep away.
inline TPointKernel MultiplyKernel(float Factor) {
  if (!(Factor > 0.0f)) return AndKernel(0);
  TPointKernel K;
  K.Kind = TPointKernel::pkMultiply;
  K.Factor = std::min(static_cast<double>(Factor), 256.0);
  // Factor = Mantissa / 2^Shift with an odd mantissa of at most 24 bits (or Shift 0), so
  // that every product c * Mantissa fits 32 bits.
  int Exponent = 0;
  const double Fraction = std::frexp(K.Factor, &Exponent);
  auto Mantissa = static_cast<std::uint32_t>(std::ldexp(Fraction, 24));
  int Shift = 24 - Exponent;
  for (; Shift > 0 && Mantissa % 2 == 0; --Shift)
    Mantissa /= 2;
  // 255 * Factor < 255 / 512 < 0.5: every channel rounds to 0.
  if (Shift > 32) return AndKernel(0);
  K.Mantissa = Mantissa;
  K.Shift = static_cast<std::uint8_t>(Shift);
  // With an odd mantissa, c * Factor lies on a tie exactly when c has Shift - 1 trailing
  // zero bits: never for a channel below 256 once Shift exceeds 8. Below that the bias
  // keeps P + Bias + 1 below 2^32.
  if (Shift > 8) {
    K.HalfUp = true;
  } else if (Shift > 0) {
    K.Bias = (std::uint32_t{1} << (Shift - 1)) - 1;
    K.Odd = 1;
  }
  return K;
}

// Runs Kernel over Count bytes in place; the bytes around them are not touched. The Sse2
// and Avx2 forms give the same bytes; the Avx2 one may only be called where CpuHasAvx2().
void ApplyKernelToRowSse2(std::uint8_t* Bytes, std::size_t Count, const TPointKernel& Kernel);
void ApplyKernelToRowAvx2(std::uint8_t* Bytes, std::size_t Count, const TPointKernel& Kernel);

using TPointRowFunction = void (*)(std::uint8_t*, std::size_t, const TPointKernel&);
// The best of the two for this processor.
TPointRowFunction PointRowFunction() noexcept;

}  // namespace Vistrl::detail
