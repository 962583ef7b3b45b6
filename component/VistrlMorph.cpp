// Colour morphology: erosion and dilation by the majority choice over clipped 3 x 3
// neighbourhoods, and opening and closing built from them.
//
// The choice is not transitive, so a neighbourhood's result depends on the order in which
// it is folded; every path below folds in the same order. Columns 1 to W - 2 go through a
// lane kernel that folds 16 pixels at once on channel planes, with the rows of the window
// fixed per buffer row (clipped only in the first and last row); the first and last column,
// and pictures less than three pixels wide, go through the plain clipped fold.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "component/Vistrl.h"
#include "component/VistrlCpu.h"
#include "component/VistrlMorphKernels.h"
#include "platform/SysUtils.h"

namespace Vistrl {

namespace detail {
namespace {

using TLanes = std::int8_t __attribute__((vector_size(16)));
constexpr std::int32_t LaneCount = sizeof(TLanes);

// Columns handled per strip. A strip's planar rows (a few kilobytes) stay in the
// first-level cache while the strip runs down the picture, and need no heap memory.
constexpr std::int32_t StripWidth = 512;
static_assert(StripWidth % LaneCount == 0);

// One row of a strip split into channel planes. Planar column K is picture column
// First - 1 + K of the strip that starts at column First. Channel bytes are stored with
// their top bit flipped, so that a signed lane compare orders them as unsigned bytes.
struct TPlanes {
  std::int8_t Blue[StripWidth + LaneCount];
  std::int8_t Green[StripWidth + LaneCount];
  std::int8_t Red[StripWidth + LaneCount];
};

inline TLanes LoadLanes(const std::int8_t* P) {
  TLanes V;
  std::memcpy(&V, P, sizeof V);
  return V;
}

inline void StoreLanes(std::int8_t* P, TLanes V) {
  std::memcpy(P, &V, sizeof V);
}

#if defined(__SSE2__)
// Sixteen pixels of three bytes in three registers. One split step interleaves the low
// half of each register with the high half of another; four steps in a row gather every
// third byte, that is the three channel planes. The merge step is its exact inverse.
inline void SplitStep(__m128i& T0, __m128i& T1, __m128i& T2) {
  const __m128i U0 = _mm_unpacklo_epi8(T0, _mm_unpackhi_epi64(T1, T1));
  const __m128i U1 = _mm_unpacklo_epi8(_mm_unpackhi_epi64(T0, T0), T2);
  const __m128i U2 = _mm_unpacklo_epi8(T1, _mm_unpackhi_epi64(T2, T2));
  T0 = U0, T1 = U1, T2 = U2;
}

inline void MergeStep(__m128i& T0, __m128i& T1, __m128i& T2) {
  const __m128i Low = _mm_set1_epi16(0x00FF);
  const __m128i U0 = _mm_packus_epi16(_mm_and_si128(T0, Low), _mm_and_si128(T1, Low));
  const __m128i U1 = _mm_packus_epi16(_mm_and_si128(T2, Low), _mm_srli_epi16(T0, 8));
  const __m128i U2 = _mm_packus_epi16(_mm_srli_epi16(T1, 8), _mm_srli_epi16(T2, 8));
  T0 = U0, T1 = U1, T2 = U2;
}

inline __m128i LoadBytes(const void* P) {
  return _mm_loadu_si128(static_cast<const __m128i*>(P));
}
inline void StoreBytes(void* P, __m128i V) {
  _mm_storeu_si128(static_cast<__m128i*>(P), V);
}
#endif

inline void Deinterleave(const std::uint8_t* Pixels, std::int32_t Count, TPlanes& Planes) {
  std::int32_t K = 0;
#if defined(__SSE2__)
  const __m128i Bias = _mm_set1_epi8(static_cast<char>(0x80));
  for (; K + 16 <= Count; K += 16, Pixels += 48) {
    __m128i T0 = LoadBytes(Pixels), T1 = LoadBytes(Pixels + 16), T2 = LoadBytes(Pixels + 32);
    for (int Step = 0; Step < 4; ++Step)
      SplitStep(T0, T1, T2);
    StoreBytes(Planes.Blue + K, _mm_xor_si128(T0, Bias));
    StoreBytes(Planes.Green + K, _mm_xor_si128(T1, Bias));
    StoreBytes(Planes.Red + K, _mm_xor_si128(T2, Bias));
  }
#endif
  for (; K < Count; ++K, Pixels += 3) {
    Planes.Blue[K] = static_cast<std::int8_t>(Pixels[0] ^ 0x80u);
    Planes.Green[K] = static_cast<std::int8_t>(Pixels[1] ^ 0x80u);
    Planes.Red[K] = static_cast<std::int8_t>(Pixels[2] ^ 0x80u);
  }
}

inline void Interleave(const TPlanes& Planes, std::int32_t Count, std::uint8_t* Pixels) {
  std::int32_t K = 0;
#if defined(__SSE2__)
  const __m128i Bias = _mm_set1_epi8(static_cast<char>(0x80));
  for (; K + 16 <= Count; K += 16, Pixels += 48) {
    __m128i T0 = _mm_xor_si128(LoadBytes(Planes.Blue + K), Bias);
    __m128i T1 = _mm_xor_si128(LoadBytes(Planes.Green + K), Bias);
    __m128i T2 = _mm_xor_si128(LoadBytes(Planes.Red + K), Bias);
    for (int Step = 0; Step < 4; ++Step)
      MergeStep(T0, T1, T2);
    StoreBytes(Pixels, T0);
    StoreBytes(Pixels + 16, T1);
    StoreBytes(Pixels + 32, T2);
  }
#endif
  for (; K < Count; ++K, Pixels += 3) {
    Pixels[0] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(Planes.Blue[K]) ^ 0x80u);
    Pixels[1] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(Planes.Green[K]) ^ 0x80u);
    Pixels[2] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(Planes.Red[K]) ^ 0x80u);
  }
}

// MajorityChoice for a lane of pixels at once: the candidates are the planar pixels
// starting at At.
template <bool Dilation>
inline void FoldLanes(TLanes& Blue, TLanes& Green, TLanes& Red, const TPlanes& Row,
                      std::int32_t At) {
  const TLanes B = LoadLanes(Row.Blue + At);
  const TLanes G = LoadLanes(Row.Green + At);
  const TLanes R = LoadLanes(Row.Red + At);
  TLanes WinB, WinG, WinR;
  if constexpr (Dilation) {
    WinB = B > Blue, WinG = G > Green, WinR = R > Red;
  } else {
    WinB = B < Blue, WinG = G < Green, WinR = R < Red;
  }
  // Each winning channel adds -1: two or three wins make the sum less than -1.
  const TLanes Take = (WinB + WinG + WinR) < static_cast<std::int8_t>(-1);
  Blue ^= (Blue ^ B) & Take;
  Green ^= (Green ^ G) & Take;
  Red ^= (Red ^ R) & Take;
}

// Columns 1 to Width - 2 of every row: the window's columns are whole, so the candidates
// of a row of the window sit at fixed planar offsets. Needs Width >= 3.
template <bool Dilation>
void FoldColumns(const std::uint8_t* Source, std::uint8_t* Dest, std::int32_t Width,
                 std::int32_t Height, std::size_t Stride) {
  // Zeroed once, so that the lanes past the end of a short strip compute on defined bytes;
  // their results are never stored.
  TPlanes Ring[3]{};
  TPlanes Out{};
  for (std::int32_t First = 1; First <= Width - 2; First += StripWidth) {
    const std::int32_t Count = std::min(StripWidth, Width - 1 - First);
    const std::size_t Column = static_cast<std::size_t>(First - 1) * 3;
    auto Gather = [&](std::int32_t R) {
      Deinterleave(Source + static_cast<std::size_t>(R) * Stride + Column, Count + 2, Ring[R % 3]);
    };
    Gather(0);
    for (std::int32_t R = 0; R < Height; ++R) {
      if (R + 1 < Height) Gather(R + 1);
      // The window's rows in fold order, clipped at the first and last buffer row.
      const TPlanes* Rows[3];
      std::int32_t RowCount = 0;
      if (R > 0) Rows[RowCount++] = &Ring[(R - 1) % 3];
      Rows[RowCount++] = &Ring[R % 3];
      if (R + 1 < Height) Rows[RowCount++] = &Ring[(R + 1) % 3];
      const TPlanes& Here = Ring[R % 3];
      for (std::int32_t K = 0; K < Count; K += LaneCount) {
        TLanes Blue = LoadLanes(Here.Blue + K + 1);
        TLanes Green = LoadLanes(Here.Green + K + 1);
        TLanes Red = LoadLanes(Here.Red + K + 1);
        for (std::int32_t I = 0; I < RowCount; ++I) {
          FoldLanes<Dilation>(Blue, Green, Red, *Rows[I], K);
          FoldLanes<Dilation>(Blue, Green, Red, *Rows[I], K + 1);
          FoldLanes<Dilation>(Blue, Green, Red, *Rows[I], K + 2);
        }
        StoreLanes(Out.Blue + K, Blue);
        StoreLanes(Out.Green + K, Green);
        StoreLanes(Out.Red + K, Red);
      }
      Interleave(Out, Count, Dest + static_cast<std::size_t>(R) * Stride + Column + 3);
    }
  }
}

// The fold of one clipped window, for the positions where the window meets the border.
template <bool Dilation>
TPixelRec FoldClipped(const std::uint8_t* Source, std::int32_t Width, std::int32_t Height,
                      std::size_t Stride, std::int32_t R, std::int32_t C) {
  auto At = [&](std::int32_t Row, std::int32_t Col) {
    TPixelRec Pix;
    std::memcpy(&Pix,
                Source + static_cast<std::size_t>(Row) * Stride + static_cast<std::size_t>(Col) * 3,
                sizeof Pix);
    return Pix;
  };
  TPixelRec Value = At(R, C);
  const std::int32_t LastRow = std::min(R + 1, Height - 1);
  const std::int32_t LastCol = std::min(C + 1, Width - 1);
  for (std::int32_t Row = std::max(R - 1, 0); Row <= LastRow; ++Row)
    for (std::int32_t Col = std::max(C - 1, 0); Col <= LastCol; ++Col)
      Value = MajorityChoice<Dilation>(Value, At(Row, Col));
  return Value;
}

template <bool Dilation>
void Pass(const std::uint8_t* Source, std::uint8_t* Dest, std::int32_t Width, std::int32_t Height,
          bool Avx2) {
  const std::size_t Stride = platform::DibStride24(Width);
  if (Width >= 3) {
    if (Avx2)
      FoldColumnsAvx2(Dilation, Source, Dest, Width, Height, Stride);
    else
      FoldColumns<Dilation>(Source, Dest, Width, Height, Stride);
  }
  auto Put = [&](std::int32_t R, std::int32_t C) {
    const TPixelRec Pix = FoldClipped<Dilation>(Source, Width, Height, Stride, R, C);
    std::memcpy(Dest + static_cast<std::size_t>(R) * Stride + static_cast<std::size_t>(C) * 3, &Pix,
                sizeof Pix);
  };
  // The first and last column; in a picture less than three pixels wide that is all of it.
  for (std::int32_t R = 0; R < Height; ++R) {
    Put(R, 0);
    if (Width > 1) Put(R, Width - 1);
  }
}

}  // namespace

namespace {
void AnyPass(bool Dilation, const std::uint8_t* Source, std::uint8_t* Dest, std::int32_t Width,
             std::int32_t Height, bool Avx2) {
  if (Width <= 0 || Height <= 0) return;
  if (Dilation)
    Pass<true>(Source, Dest, Width, Height, Avx2);
  else
    Pass<false>(Source, Dest, Width, Height, Avx2);
}
}  // namespace

void MorphPassSse2(bool Dilation, const std::uint8_t* Source, std::uint8_t* Dest,
                   std::int32_t Width, std::int32_t Height) {
  AnyPass(Dilation, Source, Dest, Width, Height, false);
}

void MorphPassAvx2(bool Dilation, const std::uint8_t* Source, std::uint8_t* Dest,
                   std::int32_t Width, std::int32_t Height) {
  AnyPass(Dilation, Source, Dest, Width, Height, true);
}

void MorphPass(bool Dilation, const std::uint8_t* Source, std::uint8_t* Dest, std::int32_t Width,
               std::int32_t Height) {
  AnyPass(Dilation, Source, Dest, Width, Height, CpuHasAvx2());
}

}  // namespace detail

TPixelRec MajorityMin(TPixelRec Current, TPixelRec Candidate) {
  return detail::MajorityChoice<false>(Current, Candidate);
}

TPixelRec MajorityMax(TPixelRec Current, TPixelRec Candidate) {
  return detail::MajorityChoice<true>(Current, Candidate);
}

void TVistrel::MorphPasses(bool Dilation, std::int32_t Passes) {
  for (std::int32_t Done = 0; Done < Passes; ++Done) {
    // An allocation that fails leaves the held buffer with the passes completed so far.
    void* Fresh = platform::GetMem(FBitsSize);
    detail::MorphPass(Dilation, static_cast<const std::uint8_t*>(FBits),
                      static_cast<std::uint8_t*>(Fresh), ImageWidth(), ImageHeight());
    platform::FreeMem(FBits);
    FBits = Fresh;
  }
}

void TVistrel::Erode(std::int32_t Passes) {
  Operate([&] { MorphPasses(false, Passes); });
}

void TVistrel::Dilate(std::int32_t Passes) {
  Operate([&] { MorphPasses(true, Passes); });
}

// Each half is an operation of its own: with the buffer released, the bitmap is written
// back and repainted after either.
void TVistrel::Opening(std::int32_t Passes) {
  Erode(Passes);
  Dilate(Passes);
}

void TVistrel::Closing(std::int32_t Passes) {
  Dilate(Passes);
  Erode(Passes);
}

}  // namespace Vistrl
