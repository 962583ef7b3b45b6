// The point operations: each puts its channel function in the form of a kernel once per
// call and runs it over the pixel bytes of every row of the held buffer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "component/Vistrl.h"
#include "component/VistrlPointReference.h"
#include "component/VistrlScope.h"
#include "component/VistrlWorkers.h"

namespace Vistrl {

namespace detail {

namespace {

// The 16-bit form of a factor with no product on a tie, if one gives every channel's
// result (Exact, uncapped): M is one of the two integers next to Factor * 2^16, and Bias the
// least that puts each c * M + Bias into [R * 2^16, (R + 1) * 2^16), or for a result of 255
// and more anywhere from 255 * 2^16 on.
bool FindFixedForm(double Factor, const std::uint32_t (&Exact)[256], TPointKernel& K) {
  const auto M0 = static_cast<std::int64_t>(std::floor(Factor * 65536.0));
  for (const std::int64_t M : {M0, M0 + 1}) {
    if (M <= 0 || M >= std::int64_t{256} << 16) continue;
    std::int64_t Low = 1, High = 65535;
    for (std::int64_t C = 1; C < 256 && Low <= High; ++C) {
      const std::int64_t R = Exact[C], Product = C * M;
      if (R >= 255) {
        Low = std::max(Low, (std::int64_t{255} << 16) - Product);
      } else {
        Low = std::max(Low, (R << 16) - Product);
        High = std::min(High, ((R + 1) << 16) - 1 - Product);
      }
    }
    if (Low > High) continue;
    K.Kind = TPointKernel::pkMultiplyFixed;
    K.Whole = static_cast<std::uint16_t>(M >> 16);
    K.Fraction = static_cast<std::uint16_t>(M & 0xFFFF);
    K.Bias = static_cast<std::uint32_t>(Low);
    K.Odd = 0;
    return true;
  }
  return false;
}

}  // namespace

TPointKernel MultiplyKernel(float Factor) {
  if (!(Factor > 0.0f)) return AndKernel(0);
  TPointKernel K;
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
  if (Shift <= 16) {
    // Factor * 2^16 is an integer: the 16-bit form is exact, ties included.
    const std::uint32_t M = Mantissa << (16 - Shift);
    K.Kind = TPointKernel::pkMultiplyFixed;
    K.Whole = static_cast<std::uint16_t>(M >> 16);
    K.Fraction = static_cast<std::uint16_t>(M & 0xFFFF);
    K.Bias = 0x7FFF;
    K.Odd = 1;
    return K;
  }
  // With an odd mantissa, c * Factor lies on a tie exactly when c has Shift - 1 trailing
  // zero bits: never for a channel below 256 once Shift exceeds 8.
  K.Kind = TPointKernel::pkMultiply;
  K.Mantissa = Mantissa;
  K.Shift = static_cast<std::uint8_t>(Shift);
  std::uint32_t Exact[256];
  for (std::uint64_t C = 0; C < 256; ++C)
    Exact[C] = static_cast<std::uint32_t>(((C * Mantissa >> (Shift - 1)) + 1) >> 1);
  FindFixedForm(K.Factor, Exact, K);
  return K;
}

}  // namespace detail

using namespace detail;

void TVistrel::ApplyPoint(const TPointKernel& Kernel) {
  const std::int32_t W = ImageWidth();
  const std::int32_t H = ImageHeight();
  if (W <= 0 || H <= 0) return;
  const TPointRowFunction Apply = PointRowFunction();
  // The padding at the end of each row is no pixel: it is neither read nor written. Rows
  // without padding follow each other and go as one.
  const std::size_t Bytes = 3 * static_cast<std::size_t>(W);
  const std::size_t Stride = platform::DibStride24(W);
  ForRows(H, RowsPerTask(Stride), [&](std::int32_t Begin, std::int32_t End) {
    if (Bytes == Stride)
      return Apply(Row(Begin), Bytes * static_cast<std::size_t>(End - Begin), Kernel);
    for (std::int32_t R = Begin; R < End; ++R)
      Apply(Row(R), Bytes, Kernel);
  });
}

void TVistrel::RunPoint(const TPointKernel& Kernel) {
  TOperationScope Scope(*this, TOperationScope::omInPlace);
  ApplyPoint(Kernel);
  Scope.Finish();
}

void TVistrel::Add(std::int16_t Amount) {
  RunPoint(AddKernel(Amount));
}

void TVistrel::Subtract(std::int16_t Amount, bool Reverse) {
  RunPoint(SubtractKernel(Amount, Reverse));
}

void TVistrel::Multiply(float Factor) {
  // Every product with a NaN factor is invalid, whatever the picture holds: refusing it
  // before the bracket opens leaves no buffer acquired and nothing changed.
  if (std::isnan(Factor)) throw platform::EInvalidOp();
  const TPointKernel Kernel = MultiplyKernel(Factor);
  TOperationScope Scope(*this, TOperationScope::omInPlace);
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
  RunPoint(SquareKernel());
}

void TVistrel::LogicalAnd(std::uint8_t Mask) {
  RunPoint(AndKernel(Mask));
}

void TVistrel::LogicalOr(std::uint8_t Mask) {
  RunPoint(OrKernel(Mask));
}

void TVistrel::LogicalXor(std::uint8_t Mask) {
  RunPoint(XorKernel(Mask));
}

void TVistrel::LogicalNot() {
  RunPoint(NotKernel());
}

void TVistrel::ShiftLeft(std::uint8_t Count) {
  RunPoint(ShiftLeftKernel(Count));
}

void TVistrel::ShiftRight(std::uint8_t Count) {
  RunPoint(ShiftRightKernel(Count));
}

}  // namespace Vistrl
