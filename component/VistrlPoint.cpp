// The point operations: each puts its channel function in the form of a kernel once per
// call and runs it over the pixel bytes of every row of the held buffer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "component/Vistrl.h"
#include "component/VistrlInto.h"
#include "component/VistrlPointReference.h"
#include "component/VistrlScope.h"
#include "component/VistrlWorkers.h"

namespace Vistrl {

namespace detail {

namespace {

// The exact result of every channel, uncapped, from Factor = Mantissa / 2^Shift.
void ExactProducts(std::uint32_t Mantissa, int Shift, std::uint32_t (&Exact)[256]) {
  for (std::uint64_t C = 0; C < 256; ++C) {
    const std::uint64_t P = C * Mantissa;
    if (Shift == 0) {
      Exact[C] = static_cast<std::uint32_t>(P);
      continue;
    }
    const std::uint64_t Floor = P >> Shift, Rest = P & ((std::uint64_t{1} << Shift) - 1);
    const std::uint64_t Half = std::uint64_t{1} << (Shift - 1);
    Exact[C] =
        static_cast<std::uint32_t>(Floor + (Rest > Half || (Rest == Half && Floor % 2 == 1)));
  }
}

bool GivesExact(const TPointKernel& K, const std::uint32_t (&Exact)[256]) {
  for (unsigned C = 0; C < 256; ++C)
    if (FixedMultiplyChannel(K, static_cast<std::uint8_t>(C)) !=
        std::min<std::uint32_t>(Exact[C], 255))
      return false;
  return true;
}

// The 16-bit form, if one gives every channel's result. Scale is the most that keeps
// Fraction = Factor * 2^(8 + Scale) below 2^16. Where a product can lie on a tie the form
// with the parity is tried; otherwise each Fraction near that, nearest first, with the least
// Bias that puts every c * Fraction + 256 * Bias into [R, R + 1) * 2^(8 + Scale), or for a
// result of 255 and more anywhere from 255 * 2^(8 + Scale) on.
bool FindFixedForm(double Factor, bool Ties, const std::uint32_t (&Exact)[256], TPointKernel& K) {
  int Scale = 8;
  while (Scale > 0 && !(std::ldexp(Factor, 8 + Scale) < 65536.0))
    --Scale;
  const double Scaled = std::ldexp(Factor, 8 + Scale);
  if (!(Scaled < 65536.0)) return false;
  K.Kind = TPointKernel::pkMultiplyFixed;
  K.Scale = static_cast<std::uint8_t>(Scale);
  if (Scale == 0) {
    // Factor from 128 on: every channel from 2 on gives 255, and 1 gives its product
    // rounded, which Fraction can carry whole.
    K.Fraction = static_cast<std::uint16_t>(std::min<std::uint32_t>(Exact[1], 255) * 256);
    K.Bias = 0;
    K.Odd = 0;
    return GivesExact(K, Exact);
  }
  if (Ties) {
    if (Scaled != std::floor(Scaled)) return false;
    K.Fraction = static_cast<std::uint16_t>(Scaled);
    K.Bias = static_cast<std::uint16_t>((1u << (Scale - 1)) - 1);
    K.Odd = 1;
    return GivesExact(K, Exact);
  }
  K.Odd = 0;
  const std::int64_t Unit = std::int64_t{1} << (8 + Scale);
  const auto M0 = static_cast<std::int64_t>(std::floor(Scaled));
  for (const std::int64_t Step : {0, 1, -1, 2, -2, 3, -3, 4}) {
    const std::int64_t M = M0 + Step;
    if (M <= 0 || M >= 65536) continue;
    std::int64_t Low = 0, High = Unit - 1;
    for (std::int64_t C = 1; C < 256 && Low <= High; ++C) {
      const std::int64_t R = Exact[C], Product = C * M;
      if (R >= 255) {
        Low = std::max(Low, 255 * Unit - Product);
      } else {
        Low = std::max(Low, R * Unit - Product);
        High = std::min(High, (R + 1) * Unit - 1 - Product);
      }
    }
    // The least multiple of 256 from Low on.
    const std::int64_t Bias = (Low + 255) / 256;
    if (Bias * 256 > High) continue;
    K.Fraction = static_cast<std::uint16_t>(M);
    K.Bias = static_cast<std::uint16_t>(Bias);
    return true;
  }
  return false;
}

}  // namespace

TPointKernel MultiplyKernel(float Factor, TPointKernel::TKind Form) {
  if (!(Factor > 0.0f)) return AndKernel(0);
  TPointKernel K;
  K.Factor = std::min(static_cast<double>(Factor), 256.0);
  // Every channel but 0 gives 255.
  if (K.Factor == 256.0) {
    K.Kind = TPointKernel::pkNonZero;
    return K;
  }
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
  // With an odd mantissa, c * Factor lies on a tie exactly when c has Shift - 1 trailing
  // zero bits: never for a channel below 256 once Shift exceeds 8.
  const bool Ties = Shift <= 8;
  std::uint32_t Exact[256];
  ExactProducts(Mantissa, Shift, Exact);
  for (unsigned C = 0; C < 256; ++C)
    K.Results[C] = static_cast<std::uint8_t>(std::min<std::uint32_t>(Exact[C], 255));
  if (Form == TPointKernel::pkMultiplyFixed && FindFixedForm(K.Factor, Ties, Exact, K)) return K;
  K.Kind = TPointKernel::pkMultiply;
  K.Mantissa = Mantissa;
  K.Shift = static_cast<std::uint8_t>(Shift);
  K.HalfUp = !Ties;
  if (Ties && Shift > 0) {
    K.RoundBias = (std::uint32_t{1} << (Shift - 1)) - 1;
    K.RoundOdd = 1;
  }
  return K;
}

void PointInto(const TPointKernel& Kernel, TSourceRows From, TTargetRows To, std::int32_t Width,
               std::int32_t Height) {
  const platform::TDefaultFloatEnvironment Nearest;
  const std::size_t Bytes = 3 * static_cast<std::size_t>(Width);
  // Rows that follow each other in memory without a gap go as one, from the lowest.
  const bool Joined = To.Stride == static_cast<std::ptrdiff_t>(Bytes) ||
                      To.Stride == -static_cast<std::ptrdiff_t>(Bytes);
  const auto Lowest = [&](const auto& Rows, std::int32_t Begin, std::int32_t End) {
    return Rows.Stride < 0 ? Rows.Row(End - 1) : Rows.Row(Begin);
  };
  if (From.First == To.First && From.Stride == To.Stride) {
    const TPointRowFunction Apply = PointRowFunction();
    ForRows(Height, RowsPerTask(Bytes), [&](std::int32_t Begin, std::int32_t End) {
      if (Joined)
        return Apply(Lowest(To, Begin, End), Bytes * static_cast<std::size_t>(End - Begin), Kernel);
      for (std::int32_t R = Begin; R < End; ++R)
        Apply(To.Row(R), Bytes, Kernel);
    });
    return;
  }
  const TPointRowsIntoFunction Apply = PointRowsIntoFunction();
  // The results of a picture larger than the caches would only push out what they hold.
  const bool Streamed = Bytes * static_cast<std::size_t>(Height) >= StreamedBytes;
  ForRows(Height, RowsPerTask(Bytes), [&](std::int32_t Begin, std::int32_t End) {
    const auto Rows = End - Begin;
    if (Joined && From.Stride == To.Stride)
      return Apply(Lowest(From, Begin, End), 0, Lowest(To, Begin, End), 0,
                   Bytes * static_cast<std::size_t>(Rows), 1, Kernel, Streamed);
    // In the order of From's memory, which the processor's prefetching follows best; the
    // results, streamed, are not read first.
    if (From.Stride < 0)
      return Apply(From.Row(End - 1), -From.Stride, To.Row(End - 1), -To.Stride, Bytes, Rows,
                   Kernel, Streamed);
    Apply(From.Row(Begin), From.Stride, To.Row(Begin), To.Stride, Bytes, Rows, Kernel, Streamed);
  });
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

namespace detail {
struct TComponentAccess {
  static void RunPoint(TVistrel& V, const TPointKernel& Kernel) { V.RunPoint(Kernel); }
};
void RunPointOperation(TVistrel& V, const TPointKernel& Kernel) {
  TComponentAccess::RunPoint(V, Kernel);
}
}  // namespace detail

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
  // Finding the kernel's integers takes about as long as a small picture's pass: a thread
  // keeps the last factor's, for the next call with it (a run of frames).
  thread_local float LastFactor = 0.0f;
  thread_local TPointKernel LastKernel = MultiplyKernel(0.0f);
  if (std::memcmp(&Factor, &LastFactor, sizeof Factor) != 0) {
    LastKernel = MultiplyKernel(Factor);
    LastFactor = Factor;
  }
  const TPointKernel Kernel = LastKernel;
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
