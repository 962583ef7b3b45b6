// The point operations: each puts its channel function in the form of a vector kernel once
// per call and runs it over the pixel bytes of every row of the held buffer.
#include <cmath>
#include <cstring>

#include "component/Vistrl.h"
#include "component/VistrlPointKernels.h"
#include "component/VistrlScope.h"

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
  TOperationScope Scope(*this);
  ApplyPoint(Kernel);
  Scope.Finish();
}

void TVistrel::Subtract(std::int16_t Amount, bool Reverse) {
  const TPointKernel Kernel = SubtractKernel(Amount, Reverse);
  TOperationScope Scope(*this);
  ApplyPoint(Kernel);
  Scope.Finish();
}

void TVistrel::Multiply(float Factor) {
  // Every product with a NaN factor is invalid, whatever the picture holds: refusing it
  // before the bracket opens leaves no buffer acquired and nothing changed.
  if (std::isnan(Factor)) throw platform::EInvalidOp();
  const TPointKernel Kernel = MultiplyKernel(Factor);
  TOperationScope Scope(*this);
  // With an infinite factor only a 0 channel has no product (0 * inf).
  if (std::isinf(Factor)) {
    bool HoldsZero = false;
    const std::size_t Bytes = 3 * static_cast<std::size_t>(ImageWidth());
    for (std::int32_t R = 0; R < ImageHeight() && !HoldsZero; ++R)
      HoldsZero = std::memchr(Row(R), 0, Bytes) != nullptr;
    // Refused before any pixel changed, and with PixelAccess as on entry, so that the
    // invalid product leaves neither a half-changed picture nor a buffer held.
    if (HoldsZero) Scope.Refuse(platform::EInvalidOp());
  }
  ApplyPoint(Kernel);
  Scope.Finish();
}

void TVistrel::Square() {
  TOperationScope Scope(*this);
  ApplyPoint(SquareKernel());
  Scope.Finish();
}

void TVistrel::LogicalAnd(std::uint8_t Mask) {
  TOperationScope Scope(*this);
  ApplyPoint(AndKernel(Mask));
  Scope.Finish();
}

void TVistrel::LogicalOr(std::uint8_t Mask) {
  TOperationScope Scope(*this);
  ApplyPoint(OrKernel(Mask));
  Scope.Finish();
}

void TVistrel::LogicalXor(std::uint8_t Mask) {
  TOperationScope Scope(*this);
  ApplyPoint(XorKernel(Mask));
  Scope.Finish();
}

void TVistrel::LogicalNot() {
  TOperationScope Scope(*this);
  ApplyPoint(NotKernel());
  Scope.Finish();
}

void TVistrel::ShiftLeft(std::uint8_t Count) {
  TOperationScope Scope(*this);
  ApplyPoint(ShiftLeftKernel(Count));
  Scope.Finish();
}

void TVistrel::ShiftRight(std::uint8_t Count) {
  TOperationScope Scope(*this);
  ApplyPoint(ShiftRightKernel(Count));
  Scope.Finish();
}

}  // namespace Vistrl
