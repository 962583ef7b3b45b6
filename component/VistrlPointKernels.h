// The channel functions of the point operations and the row kernel that applies them.
//
// Each point operation is a function of one channel value. It is written once, here, and
// the operations never call it per pixel: they tabulate it for all 256 values once per
// call and run the table over the pixel bytes of each row. A faster kernel must give the
// bytes ApplyTableToRow gives.
#pragma once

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

}  // namespace Vistrl::detail
