// The vector body of a morphology pass, for columns 1 to Width - 2, whose windows have all
// three columns: it folds a register of pixels at once on channel planes, in the order of
// FoldWindow, with the rows of the window fixed per buffer row (clipped only in the first and
// last row of the picture). The first and last column, and pictures less than three pixels
// wide, take the plain fold.
//
// This file is compiled once for every vector target (see hwy/foreach_target.h).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "component/VistrlMorphHwy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Must come after foreach_target.h.
#include <hwy/highway.h>

#include "component/VistrlMorphKernels.h"
#include "component/VistrlMorphReference.h"

HWY_BEFORE_NAMESPACE();
namespace Vistrl::detail::HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

// Columns handled per strip. Whole rows of a picture up to this width keep the reads and
// writes of the picture in long runs, which the processor's prefetching follows; the three
// planar rows of the window and the planar result (about 50 KiB) stay in the second-level
// cache.
constexpr std::int32_t StripWidth = 4096;
static_assert(StripWidth % HWY_LANES(std::uint8_t) == 0);

// One row of a strip split into channel planes: planar column K is picture column First - 1 + K
// of the strip that starts at column First. Bytes are stored with their top bit flipped, so
// that a signed compare orders them as unsigned channels. The room past the strip's end takes
// the loads of the last, partly used register.
struct TPlanes {
  std::int8_t Blue[StripWidth + 2 * HWY_MAX_BYTES];
  std::int8_t Green[StripWidth + 2 * HWY_MAX_BYTES];
  std::int8_t Red[StripWidth + 2 * HWY_MAX_BYTES];
};

void Deinterleave(const std::uint8_t* Pixels, std::int32_t Count, TPlanes& Planes) {
  const hn::ScalableTag<std::uint8_t> D;
  const hn::RebindToSigned<decltype(D)> DS;
  const auto N = static_cast<std::int32_t>(hn::Lanes(D));
  const auto Bias = hn::Set(D, 0x80);
  std::int32_t K = 0;
  for (; K + N <= Count; K += N, Pixels += 3 * N) {
    hn::Vec<decltype(D)> B, G, R;
    hn::LoadInterleaved3(D, Pixels, B, G, R);
    hn::StoreU(hn::BitCast(DS, hn::Xor(B, Bias)), DS, Planes.Blue + K);
    hn::StoreU(hn::BitCast(DS, hn::Xor(G, Bias)), DS, Planes.Green + K);
    hn::StoreU(hn::BitCast(DS, hn::Xor(R, Bias)), DS, Planes.Red + K);
  }
  for (; K < Count; ++K, Pixels += 3) {
    Planes.Blue[K] = static_cast<std::int8_t>(Pixels[0] ^ 0x80u);
    Planes.Green[K] = static_cast<std::int8_t>(Pixels[1] ^ 0x80u);
    Planes.Red[K] = static_cast<std::int8_t>(Pixels[2] ^ 0x80u);
  }
}

void Interleave(const TPlanes& Planes, std::int32_t Count, std::uint8_t* Pixels) {
  const hn::ScalableTag<std::uint8_t> D;
  const hn::RebindToSigned<decltype(D)> DS;
  const auto N = static_cast<std::int32_t>(hn::Lanes(D));
  const auto Bias = hn::Set(D, 0x80);
  std::int32_t K = 0;
  for (; K + N <= Count; K += N, Pixels += 3 * N)
    hn::StoreInterleaved3(hn::Xor(hn::BitCast(D, hn::LoadU(DS, Planes.Blue + K)), Bias),
                          hn::Xor(hn::BitCast(D, hn::LoadU(DS, Planes.Green + K)), Bias),
                          hn::Xor(hn::BitCast(D, hn::LoadU(DS, Planes.Red + K)), Bias), D, Pixels);
  for (; K < Count; ++K, Pixels += 3) {
    Pixels[0] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(Planes.Blue[K]) ^ 0x80u);
    Pixels[1] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(Planes.Green[K]) ^ 0x80u);
    Pixels[2] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(Planes.Red[K]) ^ 0x80u);
  }
}

// MajorityChoice for a register of pixels at once, the candidates being the planar pixels
// from At.
template <bool Dilation, class V>
HWY_INLINE void Fold(V& Blue, V& Green, V& Red, const TPlanes& Row, std::int32_t At) {
  const hn::DFromV<V> D;
  const V B = hn::LoadU(D, Row.Blue + At);
  const V G = hn::LoadU(D, Row.Green + At);
  const V R = hn::LoadU(D, Row.Red + At);
  const auto WinB = Dilation ? hn::Gt(B, Blue) : hn::Lt(B, Blue);
  const auto WinG = Dilation ? hn::Gt(G, Green) : hn::Lt(G, Green);
  const auto WinR = Dilation ? hn::Gt(R, Red) : hn::Lt(R, Red);
  // Each winning channel adds -1: two or three wins make the sum less than -1.
  const auto Wins = hn::Add(hn::Add(hn::VecFromMask(D, WinB), hn::VecFromMask(D, WinG)),
                            hn::VecFromMask(D, WinR));
  const auto Take = hn::Lt(Wins, hn::Set(D, -1));
  Blue = hn::IfThenElse(Take, B, Blue);
  Green = hn::IfThenElse(Take, G, Green);
  Red = hn::IfThenElse(Take, R, Red);
}

template <bool Dilation>
void Columns(const std::uint8_t* Source, std::uint8_t* Dest, std::int32_t Width,
             std::int32_t Height, std::int32_t FirstRow, std::int32_t LastRow) {
  const hn::ScalableTag<std::int8_t> D;
  const auto N = static_cast<std::int32_t>(hn::Lanes(D));
  const std::size_t Stride = platform::DibStride24(Width);
  // Zeroed once, so that the lanes past the end of a short strip compute on defined bytes;
  // their results are never stored.
  TPlanes Ring[3]{};
  TPlanes Out{};
  for (std::int32_t First = 1; First <= Width - 2; First += StripWidth) {
    const std::int32_t Count = std::min(StripWidth, Width - 1 - First);
    const std::size_t Column = static_cast<std::size_t>(First - 1) * 3;
    const auto Gather = [&](std::int32_t R) {
      Deinterleave(Source + static_cast<std::size_t>(R) * Stride + Column, Count + 2, Ring[R % 3]);
    };
    if (FirstRow > 0) Gather(FirstRow - 1);
    Gather(FirstRow);
    for (std::int32_t R = FirstRow; R < LastRow; ++R) {
      if (R + 1 < Height) Gather(R + 1);
      // The window's rows in fold order, clipped at the first and last buffer row.
      const TPlanes* Rows[3];
      std::int32_t RowCount = 0;
      if (R > 0) Rows[RowCount++] = &Ring[(R - 1) % 3];
      Rows[RowCount++] = &Ring[R % 3];
      if (R + 1 < Height) Rows[RowCount++] = &Ring[(R + 1) % 3];
      const TPlanes& Here = Ring[R % 3];
      for (std::int32_t K = 0; K < Count; K += N) {
        auto Blue = hn::LoadU(D, Here.Blue + K + 1);
        auto Green = hn::LoadU(D, Here.Green + K + 1);
        auto Red = hn::LoadU(D, Here.Red + K + 1);
        for (std::int32_t I = 0; I < RowCount; ++I) {
          Fold<Dilation>(Blue, Green, Red, *Rows[I], K);
          Fold<Dilation>(Blue, Green, Red, *Rows[I], K + 1);
          Fold<Dilation>(Blue, Green, Red, *Rows[I], K + 2);
        }
        hn::StoreU(Blue, D, Out.Blue + K);
        hn::StoreU(Green, D, Out.Green + K);
        hn::StoreU(Red, D, Out.Red + K);
      }
      Interleave(Out, Count, Dest + static_cast<std::size_t>(R) * Stride + Column + 3);
    }
  }
}

}  // namespace

// Columns 1 to Width - 2 of rows FirstRow to LastRow - 1 of a pass (Width >= 3).
void MorphColumns(bool Dilation, const std::uint8_t* Source, std::uint8_t* Dest, std::int32_t Width,
                  std::int32_t Height, std::int32_t FirstRow, std::int32_t LastRow) {
  if (Dilation)
    Columns<true>(Source, Dest, Width, Height, FirstRow, LastRow);
  else
    Columns<false>(Source, Dest, Width, Height, FirstRow, LastRow);
}

}  // namespace Vistrl::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vistrl::detail {

HWY_EXPORT(MorphColumns);

void MorphRows(bool Dilation, const std::uint8_t* Source, std::uint8_t* Dest, std::int32_t Width,
               std::int32_t Height, std::int32_t FirstRow, std::int32_t LastRow) {
  if (Width <= 0 || FirstRow >= LastRow) return;
  if (PlainKernels() || Width < 3)
    return MorphRowsReference(Dilation, Source, Dest, Width, Height, FirstRow, LastRow);
  VISTREL_DISPATCH(MorphColumns)(Dilation, Source, Dest, Width, Height, FirstRow, LastRow);
  // The first and last column, whose windows are clipped.
  for (const std::int32_t Col : {0, Width - 1}) {
    if (Dilation)
      FoldWindows<true>(Source, Dest, Width, Height, FirstRow, LastRow, Col, Col + 1);
    else
      FoldWindows<false>(Source, Dest, Width, Height, FirstRow, LastRow, Col, Col + 1);
  }
}

void MorphPass(bool Dilation, const std::uint8_t* Source, std::uint8_t* Dest, std::int32_t Width,
               std::int32_t Height) {
  if (Width <= 0 || Height <= 0) return;
  MorphRows(Dilation, Source, Dest, Width, Height, 0, Height);
}

}  // namespace Vistrl::detail
#endif  // HWY_ONCE
