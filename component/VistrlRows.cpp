// The operations on a caller's rows: three channels through the row-into-row forms the
// component's fronts use, four through the kernels of VistrlRgbaKernels.h.
#include "component/VistrlRows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "component/VistrlInto.h"
#include "component/VistrlMirrorReference.h"
#include "component/VistrlMorphKernels.h"
#include "component/VistrlPixelAlphaReference.h"
#include "component/VistrlPointReference.h"
#include "component/VistrlRgbaKernels.h"
#include "component/VistrlTargets.h"
#include "component/VistrlWorkers.h"
#include "platform/Dib.h"
#include "platform/SysUtils.h"

namespace Vistrl::Rows {

ERowsShape::ERowsShape() : EVistrel("Rows have no such shape.") {}

namespace {

using namespace Vistrl::detail;

std::size_t RowBytes(const TShape& Shape) {
  return static_cast<std::size_t>(Shape.Channels) * static_cast<std::size_t>(Shape.Width);
}

// False for a shape with nothing in it; raises ERowsShape for one that cannot be.
bool Check(const TShape& Shape, std::initializer_list<std::ptrdiff_t> Strides) {
  if (Shape.Channels != chBgr && Shape.Channels != chBgra) throw ERowsShape();
  if (Shape.Width <= 0 || Shape.Height <= 0) return false;
  for (const std::ptrdiff_t Stride : Strides)
    if (static_cast<std::size_t>(Stride < 0 ? -Stride : Stride) < RowBytes(Shape) &&
        Shape.Height > 1)
      throw ERowsShape();
  return true;
}

TSourceRows Source(TConstRows R) {
  return {R.First, R.Stride};
}
TTargetRows Target(TRows R) {
  return {R.First, R.Stride};
}
bool InPlace(TConstRows From, TRows To) {
  return From.First == To.First && From.Stride == To.Stride;
}

// Every row of From into To (nothing in place).
void CopyRows(TConstRows From, TRows To, const TShape& Shape) {
  if (InPlace(From, To)) return;
  const std::size_t Bytes = RowBytes(Shape);
  ForRows(Shape.Height, RowsPerTask(Bytes), [&](std::int32_t Begin, std::int32_t End) {
    for (std::int32_t Y = Begin; Y < End; ++Y)
      std::memcpy(To.First + Y * To.Stride, From.First + Y * From.Stride, Bytes);
  });
}

void Point(TConstRows From, TRows To, const TShape& Shape, const TPointKernel& Kernel) {
  if (!Check(Shape, {From.Stride, To.Stride})) return;
  if (Shape.Channels == chBgr)
    return PointInto(Kernel, Source(From), Target(To), Shape.Width, Shape.Height);
  const platform::TDefaultFloatEnvironment Nearest;
  const auto Apply = RgbaRowFunctions().PointRow;
  const std::size_t Bytes = RowBytes(Shape);
  // In place, rows that follow each other without a gap go as one, from the lowest.
  if (InPlace(From, To) &&
      static_cast<std::size_t>(To.Stride < 0 ? -To.Stride : To.Stride) == Bytes)
    return ForRows(Shape.Height, RowsPerTask(Bytes), [&](std::int32_t Begin, std::int32_t End) {
      std::uint8_t* Lowest = To.First + (To.Stride < 0 ? End - 1 : Begin) * To.Stride;
      Apply(Lowest, static_cast<std::size_t>(End - Begin) * static_cast<std::size_t>(Shape.Width),
            Kernel);
    });
  ForRows(Shape.Height, RowsPerTask(Bytes), [&](std::int32_t Begin, std::int32_t End) {
    CopyThenChange(Source(From), Target(To), Bytes, Begin, End,
                   [&](std::int32_t Y, std::size_t Offset, std::size_t Count) {
                     Apply(To.First + Y * To.Stride + Offset, Count / 4, Kernel);
                   });
  });
}

// Whether any colour channel of From is 0.
bool HoldsZeroColour(TConstRows From, const TShape& Shape) {
  const std::size_t Bytes = RowBytes(Shape);
  for (std::int32_t Y = 0; Y < Shape.Height; ++Y) {
    const std::uint8_t* Row = From.First + Y * From.Stride;
    if (Shape.Channels == chBgr) {
      if (std::memchr(Row, 0, Bytes) != nullptr) return true;
      continue;
    }
    for (std::size_t I = 0; I < Bytes; I += 4)
      if (Row[I] == 0 || Row[I + 1] == 0 || Row[I + 2] == 0) return true;
  }
  return false;
}

struct TFreeMem {
  void operator()(void* P) const { platform::FreeMem(P); }
};
using TBlock = std::unique_ptr<std::uint8_t, TFreeMem>;
TBlock Allocate(std::size_t Bytes) {
  return TBlock(static_cast<std::uint8_t*>(platform::GetMem(Bytes)));
}

// Four channels: sweeps of several passes each (SweepPasses), the first reading From and the
// last writing To, with blocks of working memory between them where needed (more than one
// sweep, or work in place on worker threads). A band of rows reads the rows around it from
// the sweep's source alone, so the bands of one sweep run side by side; on one thread a
// sweep in place goes over the whole picture as one band, which needs no block.
void MorphRgba(TConstRows From, TRows To, const TShape& Shape, bool Dilation, std::int32_t First,
               std::int32_t Then) {
  const std::int64_t Total = std::int64_t{First} + Then;
  if (Total == 0) return CopyRows(From, To, Shape);
  const std::int32_t W = Shape.Width, H = Shape.Height;
  const auto Stride = static_cast<std::ptrdiff_t>(RowBytes(Shape));
  const std::size_t Size = RowBytes(Shape) * static_cast<std::size_t>(H);
  const bool Direct = !InPlace(From, To);
  // In place, rows too few for worker threads go as one band, which needs no block. The plain
  // kernels cannot write the rows they read: they take blocks from GetMem as ever.
  const std::int32_t BandRows = std::max(RowsPerTask(RowBytes(Shape)), 16);
  const bool Alone = Direct || (!PlainKernels() && !SplitsRows(H, BandRows));
  TBlock Blocks[2];
  TConstRows Source = From;
  for (std::int64_t Done = 0, Sweep = 0; Done < Total; ++Sweep) {
    const std::int32_t Passes =
        SweepPasses(static_cast<std::int32_t>(std::min<std::int64_t>(Total - Done, 32)));
    // Bit K - 1: pass K of this sweep dilates.
    std::uint32_t Dilations = 0;
    for (std::int32_t K = 0; K < Passes; ++K)
      if ((Done + K < First) == Dilation) Dilations |= std::uint32_t{1} << K;
    TRows Dest = To;
    if (!Alone || (Direct && Done + Passes < Total)) {
      TBlock& Block = Blocks[Sweep % 2];
      if (!Block) Block = Allocate(Size);
      Dest = {Block.get(), Stride};
    }
    if (Source.First == Dest.First && Source.Stride == Dest.Stride)
      MorphRgbaMixedBand(Dilations, Passes, Source.First, Source.Stride, Dest.First, Dest.Stride, W,
                         H, 0, H);
    else
      ForRows(H, std::max(BandRows, 16 * Passes), [&](std::int32_t Begin, std::int32_t End) {
        MorphRgbaMixedBand(Dilations, Passes, Source.First, Source.Stride, Dest.First, Dest.Stride,
                           W, H, Begin, End);
      });
    Source = {Dest.First, Dest.Stride};
    Done += Passes;
  }
  // In place on worker threads, the last sweep went into a block.
  if (!Alone) CopyRows(Source, To, Shape);
}

// First passes of one kind, then Then passes of the other.
void Morph(TConstRows From, TRows To, const TShape& Shape, bool Dilation, std::int32_t First,
           std::int32_t Then) {
  if (!Check(Shape, {From.Stride, To.Stride})) return;
  First = std::max(First, 0);
  Then = std::max(Then, 0);
  if (Shape.Channels == chBgra) return MorphRgba(From, To, Shape, Dilation, First, Then);
  // Three channels in the 24-bit buffer's layout, rows padded to four bytes, which the passes
  // take; the padding is no pixel and is kept zero.
  const std::int32_t W = Shape.Width, H = Shape.Height;
  const std::size_t Bytes = RowBytes(Shape);
  const std::size_t Stride = platform::DibStride24(W);
  const std::size_t Size = Stride * static_cast<std::size_t>(H);
  TBlock One = Allocate(Size), Two = Allocate(Size);
  for (std::int32_t Y = 0; Y < H; ++Y) {
    std::uint8_t* Row = One.get() + static_cast<std::size_t>(Y) * Stride;
    std::memcpy(Row, From.First + Y * From.Stride, Bytes);
    std::memset(Row + Bytes, 0, Stride - Bytes);
    std::memset(Two.get() + static_cast<std::size_t>(Y) * Stride + Bytes, 0, Stride - Bytes);
  }
  std::uint8_t* Current = One.get();
  std::uint8_t* Next = Two.get();
  for (std::int64_t K = 0; K < std::int64_t{First} + Then; ++K) {
    MorphPass((K < First) == Dilation, Current, Next, W, H);
    std::swap(Current, Next);
  }
  for (std::int32_t Y = 0; Y < H; ++Y)
    std::memcpy(To.First + Y * To.Stride, Current + static_cast<std::size_t>(Y) * Stride, Bytes);
}

}  // namespace

void Add(TConstRows From, TRows To, TShape Shape, std::int16_t Amount) {
  Point(From, To, Shape, AddKernel(Amount));
}
void Subtract(TConstRows From, TRows To, TShape Shape, std::int16_t Amount, bool Reverse) {
  Point(From, To, Shape, SubtractKernel(Amount, Reverse));
}
void Multiply(TConstRows From, TRows To, TShape Shape, float Factor) {
  if (std::isnan(Factor)) throw platform::EInvalidOp();
  if (!Check(Shape, {From.Stride, To.Stride})) return;
  if (std::isinf(Factor) && HoldsZeroColour(From, Shape)) throw platform::EInvalidOp();
  Point(From, To, Shape, MultiplyKernel(Factor));
}
void Square(TConstRows From, TRows To, TShape Shape) {
  Point(From, To, Shape, SquareKernel());
}
void LogicalAnd(TConstRows From, TRows To, TShape Shape, std::uint8_t Mask) {
  Point(From, To, Shape, AndKernel(Mask));
}
void LogicalOr(TConstRows From, TRows To, TShape Shape, std::uint8_t Mask) {
  Point(From, To, Shape, OrKernel(Mask));
}
void LogicalXor(TConstRows From, TRows To, TShape Shape, std::uint8_t Mask) {
  Point(From, To, Shape, XorKernel(Mask));
}
void LogicalNot(TConstRows From, TRows To, TShape Shape) {
  Point(From, To, Shape, NotKernel());
}
void ShiftLeft(TConstRows From, TRows To, TShape Shape, std::uint8_t Count) {
  Point(From, To, Shape, ShiftLeftKernel(Count));
}
void ShiftRight(TConstRows From, TRows To, TShape Shape, std::uint8_t Count) {
  Point(From, To, Shape, ShiftRightKernel(Count));
}

void Mirror(TConstRows From, TRows To, TShape Shape, TMirrorKind Kind) {
  if (!Check(Shape, {From.Stride, To.Stride})) return;
  if (Shape.Channels == chBgr)
    return MirrorInto(Kind, Source(From), Target(To), Shape.Width, Shape.Height);
  // Rows copied first, then mirrored in place: four-byte pixels move as the 24-bit mirror
  // moves three-byte ones.
  CopyRows(From, To, Shape);
  const TRgbaRowFunctions Rows = RgbaRowFunctions();
  const auto SwapRows = MirrorRowFunctions().SwapRows;
  const std::int32_t W = Shape.Width, H = Shape.Height, LastRow = H - 1;
  const std::size_t Bytes = RowBytes(Shape);
  const auto RowAt = [&](std::int32_t Y) { return To.First + Y * To.Stride; };
  const std::int32_t PairTask = RowsPerTask(2 * Bytes);
  switch (Kind) {
    case mkVertical:
      ForRows(H / 2, PairTask, [&](std::int32_t Begin, std::int32_t End) {
        for (std::int32_t R = Begin; R < End; ++R)
          SwapRows(RowAt(R), RowAt(LastRow - R), Bytes);
      });
      return;
    case mkHorizontal:
      ForRows(H, 2 * PairTask, [&](std::int32_t Begin, std::int32_t End) {
        for (std::int32_t R = Begin; R < End; ++R)
          Rows.ReversePixels(RowAt(R), W);
      });
      return;
    default:  // mkBoth, and any other stored value
      ForRows(H / 2, PairTask, [&](std::int32_t Begin, std::int32_t End) {
        for (std::int32_t R = Begin; R < End; ++R)
          Rows.SwapRowsReversed(RowAt(R), RowAt(LastRow - R), W);
      });
      if (H % 2 == 1) Rows.ReversePixels(RowAt(LastRow / 2), W);
      return;
  }
}

void Erode(TConstRows From, TRows To, TShape Shape, std::int32_t Passes) {
  Morph(From, To, Shape, false, Passes, 0);
}
void Dilate(TConstRows From, TRows To, TShape Shape, std::int32_t Passes) {
  Morph(From, To, Shape, true, Passes, 0);
}
void Opening(TConstRows From, TRows To, TShape Shape, std::int32_t Passes) {
  Morph(From, To, Shape, false, Passes, Passes);
}
void Closing(TConstRows From, TRows To, TShape Shape, std::int32_t Passes) {
  Morph(From, To, Shape, true, Passes, Passes);
}

void AlphaBlend(TConstRows From, TConstRows Second, TRows To, TShape Shape,
                TAlphaOperation Operation, float Alpha1, float Alpha2, bool Premultiplied) {
  if (!Check(Shape, {From.Stride, Second.Stride, To.Stride})) return;
  if (Shape.Channels == chBgr)
    return BlendInto(Operation, Premultiplied, Alpha1, Alpha2, Source(From), Source(Second),
                     Target(To), Shape.Width, Shape.Height);
  // As with three channels, an Operation above aoPlus looks at neither opacity.
  if (Operation > aoPlus) return CopyRows(From, To, Shape);
  const TPixelAlphaWeights Weights = PixelAlphaWeights(Alpha1, Alpha2);
  const auto Composite = RgbaRowFunctions().CompositeRow;
  const std::size_t Bytes = RowBytes(Shape);
  ForRows(Shape.Height, RowsPerTask(Bytes), [&](std::int32_t Begin, std::int32_t End) {
    CopyThenChange(Source(From), Target(To), Bytes, Begin, End,
                   [&](std::int32_t Y, std::size_t Offset, std::size_t Count) {
                     Composite(Operation, Premultiplied, Weights, To.First + Y * To.Stride + Offset,
                               Second.First + Y * Second.Stride + Offset, Count / 4);
                   });
  });
}

}  // namespace Vistrl::Rows

namespace Vistrl::detail {

void PointRows(const TPointKernel& Kernel, Rows::TConstRows From, Rows::TRows To,
               Rows::TShape Shape) {
  Rows::Point(From, To, Shape, Kernel);
}

TPixelAlphaWeights PixelAlphaWeights(float Alpha1, float Alpha2) {
  const auto Split = [](float S, std::uint32_t& N, std::uint32_t& E) {
    platform::CheckNumber(S);
    S = S > 1.0f ? 1.0f : S < 0.0f ? 0.0f : S;
    N = 0;
    E = 0;
    if (S == 0.0f) return;
    int Exponent = 0;
    const float Fraction = std::frexp(S, &Exponent);
    N = static_cast<std::uint32_t>(std::ldexp(Fraction, 24));
    int Shift = 24 - Exponent;
    for (; Shift > 0 && N % 2 == 0; --Shift)
      N /= 2;
    E = static_cast<std::uint32_t>(Shift);
  };
  TPixelAlphaWeights W;
  Split(Alpha1, W.N1, W.E1);
  Split(Alpha2, W.N2, W.E2);
  return W;
}

}  // namespace Vistrl::detail
