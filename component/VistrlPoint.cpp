// The point operations: each puts its channel function in the form of a vector kernel once
// per call and runs it over the pixel bytes of every row of the held buffer.
#include <cmath>
#include <cstring>

#include "component/Vistrl.h"
#include "component/VistrlPointKernels.h"

namespace Vistrl {

using namespace detail;

void TVistrel::ApplyPoint(const TPointKernel& Kernel) {
  const std::int32_t W = ImageWidth();
  const std::int32_t H = ImageHeight();
  if (W <= 0 || H <= 0) return;
  const TPointRowFunction Apply = PointRowFunction();
  // The padding at the end of each row is no pixel: it is neither read nor written. Rows
  // without padding follow each other and go as one.
  const std::size_t Bytes = 3 * static_cast<std::size_t>(W);
  if (Bytes == platform::DibStride24(W))
    return Apply(Row(0), Bytes * static_cast<std::size_t>(H), Kernel);
  for (std::int32_t R = 0; R < H; ++R)
    Apply(Row(R), Bytes, Kernel);
}

void TVistrel::Add(std::int16_t Amount) {
  const TPointKernel Kernel = AddKernel(Amount);
  Operate([&] { ApplyPoint(Kernel); });
}

void TVistrel::Subtract(std::int16_t Amount, bool Reverse) {
  const TPointKernel Kernel = SubtractKernel(Amount, Reverse);
  Operate([&] { ApplyPoint(Kernel); });
}

void TVistrel::Multiply(float Factor) {
  // Every product with a NaN factor is invalid, whatever the picture holds: refusing it
  // before the bracket opens leaves no buffer acquired and nothing changed.
  if (std::isnan(Factor)) throw platform::EInvalidOp();
  const TPointKernel Kernel = MultiplyKernel(Factor);
  const bool WasHeld = BeginOperation();
  // With an infinite factor only a 0 channel has no product (0 * inf).
  if (std::isinf(Factor)) {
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
  ApplyPoint(Kernel);
  EndOperation(WasHeld);
}

void TVistrel::Square() {
  Operate([&] { ApplyPoint(SquareKernel()); });
}

void TVistrel::LogicalAnd(std::uint8_t Mask) {
  Operate([&] { ApplyPoint(AndKernel(Mask)); });
}

void TVistrel::LogicalOr(std::uint8_t Mask) {
  Operate([&] { ApplyPoint(OrKernel(Mask)); });
}

void TVistrel::LogicalXor(std::uint8_t Mask) {
  Operate([&] { ApplyPoint(XorKernel(Mask)); });
}

void TVistrel::LogicalNot() {
  Operate([&] { ApplyPoint(NotKernel()); });
}

void TVistrel::ShiftLeft(std::uint8_t Count) {
  Operate([&] { ApplyPoint(ShiftLeftKernel(Count)); });
}

void TVistrel::ShiftRight(std::uint8_t Count) {
  Operate([&] { ApplyPoint(ShiftRightKernel(Count)); });
}

}  // namespace Vistrl
