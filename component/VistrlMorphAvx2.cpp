// The AVX2 form of the morphology pass's interior columns: the same strips of channel planes
// and the same fold as the SSE2 form in VistrlMorph.cpp, 32 pixels a register, with whole
// pixels chosen by byte blends.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "component/VistrlCpu.h"
#include "component/VistrlMorphKernels.h"

namespace Vistrl::detail {

namespace {

constexpr std::int32_t Lanes = 32;

// Columns handled per strip. Whole rows of a picture up to this width keep the reads and
// writes of the picture in long runs, which the processor's prefetching follows; the three
// planar rows of the window and the planar result (about 50 KiB) stay in the second-level
// cache. Narrower strips, kept in the first-level cache, measured markedly slower.
constexpr std::int32_t StripWidth = 4096;
static_assert(StripWidth % Lanes == 0);

// One row of a strip split into channel planes: planar column K is picture column
// First - 1 + K of the strip that starts at column First. Bytes are stored with their top bit
// flipped, so that a signed compare orders them as unsigned channels. The room past the
// strip's end takes the loads of the last, partly used register.
struct TPlanes {
  std::uint8_t Blue[StripWidth + 2 * Lanes];
  std::uint8_t Green[StripWidth + 2 * Lanes];
  std::uint8_t Red[StripWidth + 2 * Lanes];
};

VISTREL_AVX2 inline __m256i Load(const std::uint8_t* P) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P));
}
VISTREL_AVX2 inline void Store(std::uint8_t* P, __m256i V) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(P), V);
}

// The steps of the SSE2 form within each 128-bit half: each half holds 16 pixels once the
// 96 bytes of 32 pixels are regrouped as [0-15 | 48-63], [16-31 | 64-79], [32-47 | 80-95].
VISTREL_AVX2 inline void SplitStep(__m256i& T0, __m256i& T1, __m256i& T2) {
  const __m256i U0 = _mm256_unpacklo_epi8(T0, _mm256_unpackhi_epi64(T1, T1));
  const __m256i U1 = _mm256_unpacklo_epi8(_mm256_unpackhi_epi64(T0, T0), T2);
  const __m256i U2 = _mm256_unpacklo_epi8(T1, _mm256_unpackhi_epi64(T2, T2));
  T0 = U0, T1 = U1, T2 = U2;
}

VISTREL_AVX2 inline void MergeStep(__m256i& T0, __m256i& T1, __m256i& T2) {
  const __m256i Low = _mm256_set1_epi16(0x00FF);
  const __m256i U0 = _mm256_packus_epi16(_mm256_and_si256(T0, Low), _mm256_and_si256(T1, Low));
  const __m256i U1 = _mm256_packus_epi16(_mm256_and_si256(T2, Low), _mm256_srli_epi16(T0, 8));
  const __m256i U2 = _mm256_packus_epi16(_mm256_srli_epi16(T1, 8), _mm256_srli_epi16(T2, 8));
  T0 = U0, T1 = U1, T2 = U2;
}

VISTREL_AVX2 void Deinterleave(const std::uint8_t* Pixels, std::int32_t Count, TPlanes& Planes) {
  const __m256i Bias = _mm256_set1_epi8(static_cast<char>(0x80));
  std::int32_t K = 0;
  for (; K + Lanes <= Count; K += Lanes, Pixels += 3 * Lanes) {
    const __m256i Y0 = Load(Pixels), Y1 = Load(Pixels + 32), Y2 = Load(Pixels + 64);
    __m256i T0 = _mm256_permute2x128_si256(Y0, Y1, 0x30);
    __m256i T1 = _mm256_permute2x128_si256(Y0, Y2, 0x21);
    __m256i T2 = _mm256_permute2x128_si256(Y1, Y2, 0x30);
    for (int Step = 0; Step < 4; ++Step)
      SplitStep(T0, T1, T2);
    Store(Planes.Blue + K, _mm256_xor_si256(T0, Bias));
    Store(Planes.Green + K, _mm256_xor_si256(T1, Bias));
    Store(Planes.Red + K, _mm256_xor_si256(T2, Bias));
  }
  for (; K < Count; ++K, Pixels += 3) {
    Planes.Blue[K] = static_cast<std::uint8_t>(Pixels[0] ^ 0x80u);
    Planes.Green[K] = static_cast<std::uint8_t>(Pixels[1] ^ 0x80u);
    Planes.Red[K] = static_cast<std::uint8_t>(Pixels[2] ^ 0x80u);
  }
}

VISTREL_AVX2 void Interleave(const TPlanes& Planes, std::int32_t Count, std::uint8_t* Pixels) {
  const __m256i Bias = _mm256_set1_epi8(static_cast<char>(0x80));
  std::int32_t K = 0;
  for (; K + Lanes <= Count; K += Lanes, Pixels += 3 * Lanes) {
    __m256i T0 = _mm256_xor_si256(Load(Planes.Blue + K), Bias);
    __m256i T1 = _mm256_xor_si256(Load(Planes.Green + K), Bias);
    __m256i T2 = _mm256_xor_si256(Load(Planes.Red + K), Bias);
    for (int Step = 0; Step < 4; ++Step)
      MergeStep(T0, T1, T2);
    Store(Pixels, _mm256_permute2x128_si256(T0, T1, 0x20));
    Store(Pixels + 32, _mm256_permute2x128_si256(T2, T0, 0x30));
    Store(Pixels + 64, _mm256_permute2x128_si256(T1, T2, 0x31));
  }
  for (; K < Count; ++K, Pixels += 3) {
    Pixels[0] = static_cast<std::uint8_t>(Planes.Blue[K] ^ 0x80u);
    Pixels[1] = static_cast<std::uint8_t>(Planes.Green[K] ^ 0x80u);
    Pixels[2] = static_cast<std::uint8_t>(Planes.Red[K] ^ 0x80u);
  }
}

// The majority choice for 32 pixels at once, the candidates being the planar pixels from At.
template <bool Dilation>
VISTREL_AVX2 inline void Fold(__m256i& Blue, __m256i& Green, __m256i& Red, const TPlanes& Row,
                              std::int32_t At) {
  const __m256i B = Load(Row.Blue + At), G = Load(Row.Green + At), R = Load(Row.Red + At);
  __m256i WinB, WinG, WinR;
  if constexpr (Dilation) {
    WinB = _mm256_cmpgt_epi8(B, Blue), WinG = _mm256_cmpgt_epi8(G, Green),
    WinR = _mm256_cmpgt_epi8(R, Red);
  } else {
    WinB = _mm256_cmpgt_epi8(Blue, B), WinG = _mm256_cmpgt_epi8(Green, G),
    WinR = _mm256_cmpgt_epi8(Red, R);
  }
  // Each winning channel adds -1: two or three wins make the sum less than -1.
  const __m256i Take =
      _mm256_cmpgt_epi8(_mm256_set1_epi8(-1), _mm256_add_epi8(_mm256_add_epi8(WinB, WinG), WinR));
  Blue = _mm256_blendv_epi8(Blue, B, Take);
  Green = _mm256_blendv_epi8(Green, G, Take);
  Red = _mm256_blendv_epi8(Red, R, Take);
}

template <bool Dilation>
VISTREL_AVX2 void Columns(const std::uint8_t* Source, std::uint8_t* Dest, std::int32_t Width,
                          std::int32_t Height, std::size_t Stride) {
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
      for (std::int32_t K = 0; K < Count; K += Lanes) {
        __m256i Blue = Load(Here.Blue + K + 1), Green = Load(Here.Green + K + 1),
                Red = Load(Here.Red + K + 1);
        for (std::int32_t I = 0; I < RowCount; ++I) {
          Fold<Dilation>(Blue, Green, Red, *Rows[I], K);
          Fold<Dilation>(Blue, Green, Red, *Rows[I], K + 1);
          Fold<Dilation>(Blue, Green, Red, *Rows[I], K + 2);
        }
        Store(Out.Blue + K, Blue);
        Store(Out.Green + K, Green);
        Store(Out.Red + K, Red);
      }
      Interleave(Out, Count, Dest + static_cast<std::size_t>(R) * Stride + Column + 3);
    }
  }
}

}  // namespace

VISTREL_AVX2 void FoldColumnsAvx2(bool Dilation, const std::uint8_t* Source, std::uint8_t* Dest,
                                  std::int32_t Width, std::int32_t Height, std::size_t Stride) {
  if (Dilation)
    Columns<true>(Source, Dest, Width, Height, Stride);
  else
    Columns<false>(Source, Dest, Width, Height, Stride);
}

}  // namespace Vistrl::detail
