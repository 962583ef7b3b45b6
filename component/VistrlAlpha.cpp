// Porter-Duff compositing of a second bitmap (B, behind) with the component's picture (A, in
// front). Every channel is composited by itself with weights that are constant for the call,
// so a result depends on the two channel values alone. The vector kernels of
// VistrlAlphaSimd.cpp compute it in single precision wherever that decides the exact result,
// and take the few pairs it cannot decide from a table filled with the exact arithmetic of
// VistrlAlphaKernels.h; IN and OUT scale one picture and run as Multiply.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "component/Vistrl.h"
#include "component/VistrlAlphaKernels.h"
#include "component/VistrlPointReference.h"
#include "platform/Dib.h"

namespace Vistrl {

using namespace platform;

namespace detail {

TPairWeights PairWeights(TAlphaOperation Operation, float Alpha1, float Alpha2) {
  Alpha1 = ClampAbove(Alpha1);
  Alpha2 = ClampAbove(Alpha2);
  Alpha1 = ClampBelow(Alpha1);
  Alpha2 = ClampBelow(Alpha2);
  TPairWeights P;
  P.Alpha1 = Alpha1;
  P.Alpha2 = Alpha2;
  if (Operation == aoAtop) {
    P.W1 = ToSingle(P.Alpha1 * P.Alpha2);
    P.W2 = ToSingle((1 - P.Alpha1) * P.Alpha2);
  }
  return P;
}

float InOutWeight(bool IsIn, bool Premultiplied, float Alpha1, float Alpha2) {
  Alpha1 = ClampBelow(ClampAbove(Alpha1));
  Alpha2 = ClampBelow(ClampAbove(Alpha2));
  if (!IsIn) Alpha2 = ToSingle(1 - Extended{Alpha2});
  if (Premultiplied) Alpha1 = 1;
  return ToSingle(Extended{Alpha1} * Extended{Alpha2});
}

TPairFormula PairFormula(TAlphaOperation Operation, bool Premultiplied) {
  switch (Operation) {
    case aoOver:
      return Premultiplied ? OverPremultiplied : OverPlain;
    case aoAtop:
      return Premultiplied ? AtopPremultiplied : AtopPlain;
    case aoXor:
      return Premultiplied ? XorPremultiplied : XorPlain;
    case aoPlus:
      return Premultiplied ? PlusPremultiplied : PlusPlain;
    default:
      return nullptr;
  }
}

void BuildPairTable(TPairFormula Formula, const TPairWeights& P,
                    std::uint8_t (&Table)[PairTableSize]) {
  for (unsigned A = 0; A < 256; ++A)
    for (unsigned B = 0; B < 256; ++B)
      Table[A << 8 | B] =
          PairChannel(Formula, P, static_cast<std::uint8_t>(A), static_cast<std::uint8_t>(B));
}

void BuildScaleTable(float Weight, std::uint8_t (&Table)[256]) {
  for (unsigned A = 0; A < 256; ++A)
    Table[A] = ToChannel(Scaled(A, Weight));
}

}  // namespace detail

namespace {

// The copy of Bitmap2 that one call owns, freed on every way out of the call.
class TSecondBuffer {
 public:
  // A bitmap that cannot be read raises EVTBitmapConvert with nothing left to free.
  explicit TSecondBuffer(TBitmap* Bitmap2) {
    ReadBitmapBits(Bitmap2, FBits, FBitsSize, FInfoSize, FBitmapInfo);
  }
  ~TSecondBuffer() { Free(); }
  TSecondBuffer(const TSecondBuffer&) = delete;
  TSecondBuffer& operator=(const TSecondBuffer&) = delete;

  void Free() noexcept {
    FreeMem(FBits);
    FBits = nullptr;
  }
  std::int32_t Width() const { return FBitmapInfo.bmiHeader.biWidth; }
  std::int32_t Height() const { return FBitmapInfo.bmiHeader.biHeight; }
  const std::uint8_t* Row(std::int32_t R) const {
    return static_cast<const std::uint8_t*>(FBits) +
           static_cast<std::size_t>(R) * DibStride24(Width());
  }

 private:
  void* FBits = nullptr;
  std::uint32_t FBitsSize = 0;
  std::int32_t FInfoSize = 0;
  BITMAPINFO FBitmapInfo{};
};

// Eight channels a step, through 64-bit words, so that the look-ups of a step need not wait
// for the stores of the one before. Byte K of a word is the same channel in A, B and the
// result, whatever the byte order.
void ApplyPairTable(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                    const std::uint8_t (&Table)[detail::PairTableSize]) {
  std::size_t I = 0;
  for (; I + 8 <= Count; I += 8) {
    std::uint64_t WordA, WordB, Result = 0;
    std::memcpy(&WordA, A + I, 8);
    std::memcpy(&WordB, B + I, 8);
    for (unsigned K = 0; K < 64; K += 8)
      Result |= std::uint64_t{Table[(WordA >> K & 0xFF) << 8 | (WordB >> K & 0xFF)]} << K;
    std::memcpy(A + I, &Result, 8);
  }
  for (; I < Count; ++I)
    A[I] = Table[std::size_t{A[I]} << 8 | B[I]];
}

}  // namespace

void TVistrel::AlphaBlend(TBitmap* Bitmap2, TAlphaOperation Operation, float Alpha1, float Alpha2,
                          bool Premultiplied) {
  // The operation arrives as a byte; values past the last operator do nothing at all.
  switch (static_cast<std::uint8_t>(Operation)) {
    case aoOver:
      AlphaOver(Bitmap2, Premultiplied, Alpha1, Alpha2);
      break;
    case aoIn:
    case aoOut:
      AlphaInOut(Operation == aoIn, Premultiplied, Alpha1, Alpha2);
      break;
    case aoAtop:
      AlphaAtop(Bitmap2, Premultiplied, Alpha1, Alpha2);
      break;
    case aoXor:
      AlphaXor(Bitmap2, Premultiplied, Alpha1, Alpha2);
      break;
    case aoPlus:
      AlphaPlus(Bitmap2, Premultiplied, Alpha1, Alpha2);
      break;
    default:
      break;
  }
}

void TVistrel::AlphaOver(TBitmap* Bitmap2, bool Premultiplied, float Alpha1, float Alpha2) {
  AlphaPair(Bitmap2, aoOver, Premultiplied, Alpha1, Alpha2);
}

void TVistrel::AlphaAtop(TBitmap* Bitmap2, bool Premultiplied, float Alpha1, float Alpha2) {
  AlphaPair(Bitmap2, aoAtop, Premultiplied, Alpha1, Alpha2);
}

void TVistrel::AlphaXor(TBitmap* Bitmap2, bool Premultiplied, float Alpha1, float Alpha2) {
  AlphaPair(Bitmap2, aoXor, Premultiplied, Alpha1, Alpha2);
}

void TVistrel::AlphaPlus(TBitmap* Bitmap2, bool Premultiplied, float Alpha1, float Alpha2) {
  AlphaPair(Bitmap2, aoPlus, Premultiplied, Alpha1, Alpha2);
}

void TVistrel::AlphaPair(TBitmap* Bitmap2, TAlphaOperation Operation, bool Premultiplied,
                         float Alpha1, float Alpha2) {
  // B is copied before A is even acquired, so Bitmap2 may be this component's own bitmap.
  TSecondBuffer Second(Bitmap2);
  const bool WasHeld = BeginOperation();
  detail::TPairWeights Weights;
  try {
    if (Second.Height() != ImageHeight() || Second.Width() != ImageWidth()) throw EVTBitmapSize();
    Weights = detail::PairWeights(Operation, Alpha1, Alpha2);
  } catch (...) {
    // No pixel has changed: give back what this call took, so that PixelAccess is as the
    // caller left it.
    Second.Free();
    EndOperation(WasHeld);
    throw;
  }

  const detail::TPairFormula Formula = detail::PairFormula(Operation, Premultiplied);
  const std::int32_t W = ImageWidth(), Rows = ImageHeight();
  // Only the pixel bytes of a row are composited, never its padding; rows without padding
  // follow each other and go as one.
  const std::size_t RowBytes = 3 * static_cast<std::size_t>(W);
  const bool Whole = RowBytes == DibStride24(W);
  const std::size_t Span = Whole ? RowBytes * static_cast<std::size_t>(Rows) : RowBytes;
  const std::int32_t Spans = Rows <= 0 || W <= 0 ? 0 : Whole ? 1 : Rows;

  detail::Extended P = 0, Q = 0;
  detail::PairFactors(Operation, Premultiplied, Weights, P, Q);
  detail::TPairKernel Kernel = detail::MakePairKernel(P, Q);
  const detail::TPairFunctions Functions = detail::PairFunctions();
  // The exact results of the pairs the kernel leaves undecided, or of every pair.
  std::uint8_t Exact[detail::PairTableSize];
  detail::TPairSurvey Survey;
  if (Spans > 0) Survey = Functions.Survey(Kernel, Formula, Weights, Exact);
  Kernel.Checked = !Survey.Plain;
  if (Spans > 0 && Survey.Undecided <= detail::MaxUndecidedPairs) {
    for (std::int32_t R = 0; R < Spans; ++R)
      Functions.ApplyRow(Row(R), Second.Row(R), Span, Kernel, Exact);
  } else if (Spans > 0) {
    detail::BuildPairTable(Formula, Weights, Exact);
    for (std::int32_t R = 0; R < Spans; ++R)
      ApplyPairTable(Row(R), Second.Row(R), Span, Exact);
  }

  Second.Free();
  EndOperation(WasHeld);
}

void TVistrel::AlphaInOut(bool IsIn, bool Premultiplied, float Alpha1, float Alpha2) {
  const bool WasHeld = BeginOperation();
  float Weight = 0;
  try {
    Weight = detail::InOutWeight(IsIn, Premultiplied, Alpha1, Alpha2);
  } catch (...) {
    EndOperation(WasHeld);
    throw;
  }

  // a × w rounded to even is Multiply by w, whose products are exact and never exceed 255.
  ApplyPoint(detail::MultiplyKernel(Weight));
  EndOperation(WasHeld);
}

}  // namespace Vistrl
