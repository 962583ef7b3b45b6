// The point operations: each tabulates its channel function once per call and runs the
// table over the pixel bytes of every row of the held buffer.
#include <cmath>
#include <cstring>

#include "component/Vistrl.h"
#include "component/VistrlPointKernels.h"

namespace Vistrl {

using namespace detail;

void TVistrel::ApplyTable(const std::uint8_t (&Table)[256]) {
  const std::int32_t W = ImageWidth();
  const std::int32_t H = ImageHeight();
  if (W <= 0) return;
  // The padding at the end of each row is no pixel: it is neither read nor written.
  const std::size_t Bytes = 3 * static_cast<std::size_t>(W);
  for (std::int32_t R = 0; R < H; ++R)
    ApplyTableToRow(Row(R), Bytes, Table);
}

void TVistrel::Add(std::int16_t Amount) {
  TChannelTable Table;
  BuildTable(Table, [Amount](std::uint8_t C) { return AddChannel(C, Amount); });
  Operate([&] { ApplyTable(Table); });
}

void TVistrel::Subtract(std::int16_t Amount, bool Reverse) {
  TChannelTable Table;
  BuildTable(Table, [=](std::uint8_t C) { return SubtractChannel(C, Amount, Reverse); });
  Operate([&] { ApplyTable(Table); });
}

void TVistrel::Multiply(float Factor) {
  // Every product with a NaN factor is invalid, whatever the picture holds: refusing it
  // before the bracket opens leaves no buffer acquired and nothing changed.
  if (std::isnan(Factor)) throw platform::EInvalidOp();
  // With an infinite factor only a 0 channel has no product (0 * inf); its entry is only
  // used once the picture is known to hold no 0 channel.
  const bool Infinite = std::isinf(Factor);
  TChannelTable Table;
  BuildTable(Table, [=](std::uint8_t C) {
    return Infinite && C == 0 ? std::uint8_t{0} : MultiplyChannel(C, Factor);
  });
  const bool WasHeld = BeginOperation();
  if (Infinite) {
    bool HoldsZero = false;
    const std::size_t Bytes = 3 * static_cast<std::size_t>(ImageWidth());
    for (std::int32_t R = 0; R < ImageHeight() && !HoldsZero; ++R)
      HoldsZero = std::memchr(Row(R), 0, Bytes) != nullptr;
    if (HoldsZero) {
      // Raised before any pixel changed, and with PixelAccess as on entry, so that the
      // invalid product leaves neither a half-changed picture nor a buffer held.
      EndOperation(WasHeld);
      throw platform::EInvalidOp();
    }
  }
  ApplyTable(Table);
  EndOperation(WasHeld);
}

void TVistrel::Square() {
  TChannelTable Table;
  BuildTable(Table, SquareChannel);
  Operate([&] { ApplyTable(Table); });
}

void TVistrel::LogicalAnd(std::uint8_t Mask) {
  TChannelTable Table;
  BuildTable(Table, [Mask](std::uint8_t C) { return AndChannel(C, Mask); });
  Operate([&] { ApplyTable(Table); });
}

void TVistrel::LogicalOr(std::uint8_t Mask) {
  TChannelTable Table;
  BuildTable(Table, [Mask](std::uint8_t C) { return OrChannel(C, Mask); });
  Operate([&] { ApplyTable(Table); });
}

void TVistrel::LogicalXor(std::uint8_t Mask) {
  TChannelTable Table;
  BuildTable(Table, [Mask](std::uint8_t C) { return XorChannel(C, Mask); });
  Operate([&] { ApplyTable(Table); });
}

void TVistrel::LogicalNot() {
  TChannelTable Table;
  BuildTable(Table, NotChannel);
  Operate([&] { ApplyTable(Table); });
}

void TVistrel::ShiftLeft(std::uint8_t Count) {
  TChannelTable Table;
  BuildTable(Table, [Count](std::uint8_t C) { return ShiftLeftChannel(C, Count); });
  Operate([&] { ApplyTable(Table); });
}

void TVistrel::ShiftRight(std::uint8_t Count) {
  TChannelTable Table;
  BuildTable(Table, [Count](std::uint8_t C) { return ShiftRightChannel(C, Count); });
  Operate([&] { ApplyTable(Table); });
}

}  // namespace Vistrl
