#include "platform/pictures/PngFilters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VISTREL_PNG_AVX2 1
#endif

namespace platform::png_filters {

namespace {

// Without branches, which a photograph's noise would mispredict half the time, and in 16-bit
// lanes where it vectorises.
inline std::uint8_t Paeth(std::int16_t A, std::int16_t B, std::int16_t C) {
  const auto Abs = [](std::int16_t V) {
    const std::int16_t Sign = static_cast<std::int16_t>(V >> 15);
    return static_cast<std::int16_t>((V ^ Sign) - Sign);
  };
  const std::int16_t Pa = Abs(static_cast<std::int16_t>(B - C));
  const std::int16_t Pb = Abs(static_cast<std::int16_t>(A - C));
  const std::int16_t Pc = Abs(static_cast<std::int16_t>(A + B - 2 * C));
  const std::int16_t TakeA =
      static_cast<std::int16_t>(-static_cast<std::int16_t>((Pa <= Pb) & (Pa <= Pc)));
  const std::int16_t TakeB =
      static_cast<std::int16_t>(-static_cast<std::int16_t>(Pb <= Pc) & ~TakeA);
  const std::int16_t TakeC = static_cast<std::int16_t>(~(TakeA | TakeB));
  return static_cast<std::uint8_t>((A & TakeA) | (B & TakeB) | (C & TakeC));
}

// Paeth's filter undone a pixel at a time, the bytes to the left and above left kept in
// registers: through memory each byte would wait for the store of the one before it.
template <std::size_t N>
void UnPaeth(std::uint8_t* Row, const std::uint8_t* Up, std::size_t Bytes) {
  std::int16_t A[N], C[N];
  for (std::size_t K = 0; K < N; ++K) {
    Row[K] = static_cast<std::uint8_t>(Row[K] + Up[K]);
    A[K] = Row[K];
    C[K] = Up[K];
  }
  for (std::size_t I = N; I < Bytes; I += N)
    for (std::size_t K = 0; K < N; ++K) {
      const std::int16_t B = Up[I + K];
      const auto V = static_cast<std::uint8_t>(Row[I + K] + Paeth(A[K], B, C[K]));
      Row[I + K] = V;
      A[K] = V;
      C[K] = B;
    }
}

#if defined(__SSE2__)
// One pixel a step in 16-bit lanes: the step's chain (left byte to result) is a few
// instructions, where the scalar form's three channels spill registers. With D = A - C and
// E = B - C, Paeth's three distances are |E|, |D| and |D + E|, and only D waits for the
// pixel before. Pixels are read four bytes at a time (the last pixel, which may have no byte
// after it, by itself) and written three: a store that overlapped the next read would hold
// that read up.
template <std::size_t N>
void UnPaethSse2(std::uint8_t* Row, const std::uint8_t* Up, std::size_t Bytes) {
  const __m128i Zero = _mm_setzero_si128();
  const auto Widen = [&](std::uint32_t V) {
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(V)), Zero);
  };
  const auto Abs = [&](__m128i V) { return _mm_max_epi16(V, _mm_sub_epi16(Zero, V)); };
  const __m128i Mask = _mm_set1_epi16(0xFF);
  __m128i A = Zero, C = Zero;
  const auto Step = [&](std::uint32_t RawUp, std::uint32_t Raw) {
    const __m128i B = Widen(RawUp), X = Widen(Raw);
    const __m128i E = _mm_sub_epi16(B, C), Pa = Abs(E);
    const __m128i D = _mm_sub_epi16(A, C);
    const __m128i Pb = Abs(D), Pc = Abs(_mm_add_epi16(D, E));
    // a where Pa <= Pb and Pa <= Pc, else b where Pb <= Pc, else c: b where it is nearer
    // than a, then c where it is nearer than both, which is shorter.
    const __m128i TakeB = _mm_cmpgt_epi16(Pa, Pb);
    const __m128i AorB = _mm_or_si128(_mm_andnot_si128(TakeB, A), _mm_and_si128(TakeB, B));
    const __m128i TakeC = _mm_cmpgt_epi16(_mm_min_epi16(Pa, Pb), Pc);
    const __m128i Pred = _mm_or_si128(_mm_andnot_si128(TakeC, AorB), _mm_and_si128(TakeC, C));
    A = _mm_and_si128(_mm_add_epi16(X, Pred), Mask);
    C = B;
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(A, A)));
  };
  std::size_t I = 0;
  for (; I + N < Bytes || (N == 4 && I < Bytes); I += N) {
    std::uint32_t RawUp, Raw;
    std::memcpy(&RawUp, Up + I, 4);
    std::memcpy(&Raw, Row + I, 4);
    const std::uint32_t Out = Step(RawUp, Raw);
    std::memcpy(Row + I, &Out, N);
  }
  if (I < Bytes) {
    std::uint32_t RawUp = 0, Raw = 0;
    std::memcpy(&RawUp, Up + I, N);
    std::memcpy(&Raw, Row + I, N);
    const std::uint32_t Out = Step(RawUp, Raw);
    std::memcpy(Row + I, &Out, N);
  }
}
#endif

#if defined(__SSE2__)
// Sub undone a pixel at a time in a register: through memory each byte would wait for the
// store of the one three before it. Pixels are read four bytes at a time but for the last and
// written N, as in UnPaethSse2.
template <std::size_t N>
void UnSubSse2(std::uint8_t* Row, std::size_t Pixels) {
  __m128i A = _mm_setzero_si128();
  for (std::size_t J = 0; J < Pixels; ++J) {
    std::uint32_t Raw = 0;
    if (J + 1 < Pixels)
      std::memcpy(&Raw, Row + J * N, 4);
    else
      std::memcpy(&Raw, Row + J * N, N);
    A = _mm_add_epi8(A, _mm_cvtsi32_si128(static_cast<int>(Raw)));
    const auto Out = static_cast<std::uint32_t>(_mm_cvtsi128_si32(A));
    std::memcpy(Row + J * N, &Out, N);
  }
}
#endif

#if defined(__SSE2__)
// Pixel J of a row of Pixels, N bytes each, as the Paeth rows read it: zeros where there is no
// such pixel, four bytes where the row has a byte after it.
template <std::size_t N>
inline std::uint32_t PixelAt(const std::uint8_t* Row, std::size_t J, std::size_t Pixels) {
  std::uint32_t V = 0;
  if (J < Pixels && J + 1 < Pixels)
    std::memcpy(&V, Row + J * N, 4);
  else if (J < Pixels)
    std::memcpy(&V, Row + J * N, N);
  return V;
}

// Paeth's filter undone on Rows rows at once, each row a pixel behind the one above it:
// the pixel of row k at step i is i - k, whose neighbours above (pixels i - k and i - k - 1 of
// row k - 1) the steps before made and still hold in registers. The rows' chains do not wait
// for one another, so that one row's wait for its pixel to the left is filled with the
// others' work. A register holds two rows' pixels, one in each half, in 16-bit lanes. Row k is
// Row + k * Stride; Up is the row above the first; Pixels wide, N bytes a pixel.
template <std::size_t N, std::size_t Rows>
void UnPaethRowsSse2(std::uint8_t* Row, std::size_t Stride, const std::uint8_t* Up,
                     std::size_t Pixels) {
  // With an odd number of rows the last register's second half carries no row and is not stored.
  constexpr std::size_t Pairs = (Rows + 1) / 2;
  const __m128i Zero = _mm_setzero_si128(), Mask = _mm_set1_epi16(0xFF);
  const auto Abs = [&](__m128i V) { return _mm_max_epi16(V, _mm_sub_epi16(Zero, V)); };
  __m128i A[Pairs], C[Pairs];
  for (std::size_t P = 0; P < Pairs; ++P)
    A[P] = C[P] = Zero;
  // Unchecked where every row has its pixel and a byte after it.
  const auto Read = [&](const std::uint8_t* From, std::size_t J, bool Checked) -> std::uint32_t {
    if (Checked) return PixelAt<N>(From, J, Pixels);
    std::uint32_t V;
    std::memcpy(&V, From + J * N, 4);
    return V;
  };
  const auto Step = [&](std::size_t I, bool Checked) {
    // Row k's pixel is I - k, out of range (and then read as zeros) where it wraps round.
    std::uint32_t Raw[2 * Pairs] = {};
    for (std::size_t K = 0; K < Rows; ++K)
      Raw[K] = Read(Row + K * Stride, I - K, Checked);
    const __m128i Above = _mm_cvtsi32_si128(static_cast<int>(Read(Up, I, Checked)));
    __m128i B[Pairs];
    // The pixel above each row's is what the row above made at the step before.
    B[0] = _mm_unpacklo_epi64(_mm_unpacklo_epi8(Above, Zero), A[0]);
    for (std::size_t P = 1; P < Pairs; ++P)
      B[P] =
          _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(A[P - 1]), _mm_castsi128_pd(A[P]), 1));
    for (std::size_t P = 0; P < Pairs; ++P) {
      const __m128i X =
          _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(Raw[2 * P])),
                                               _mm_cvtsi32_si128(static_cast<int>(Raw[2 * P + 1]))),
                            Zero);
      const __m128i E = _mm_sub_epi16(B[P], C[P]), D = _mm_sub_epi16(A[P], C[P]);
      const __m128i Pa = Abs(E), Pb = Abs(D), Pc = Abs(_mm_add_epi16(D, E));
      // As in UnPaethSse2.
      const __m128i TakeB = _mm_cmpgt_epi16(Pa, Pb);
      const __m128i AorB = _mm_or_si128(_mm_andnot_si128(TakeB, A[P]), _mm_and_si128(TakeB, B[P]));
      const __m128i TakeC = _mm_cmpgt_epi16(_mm_min_epi16(Pa, Pb), Pc);
      const __m128i Pred = _mm_or_si128(_mm_andnot_si128(TakeC, AorB), _mm_and_si128(TakeC, C[P]));
      A[P] = _mm_and_si128(_mm_add_epi16(X, Pred), Mask);
      C[P] = B[P];
      const __m128i Bytes = _mm_packus_epi16(A[P], A[P]);
      const auto Low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(Bytes));
      const auto High = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(Bytes, 4)));
      // Three bytes written, not four: the fourth would overlap the next pixel's read.
      if (const std::size_t J = I - 2 * P; !Checked || J < Pixels)
        std::memcpy(Row + 2 * P * Stride + J * N, &Low, N);
      if (const std::size_t J = I - 2 * P - 1; 2 * P + 1 < Rows && (!Checked || J < Pixels))
        std::memcpy(Row + (2 * P + 1) * Stride + J * N, &High, N);
    }
  };
  // Every row has its pixel and a byte after it from step Rows - 1 up to Pixels - 1.
  const std::size_t Last = Pixels + Rows - 1;
  const std::size_t From = std::min(Rows - 1, Last), To = std::max(From, Pixels - 1);
  std::size_t I = 0;
  for (; I < From; ++I)
    Step(I, true);
  for (; I < To; ++I)
    Step(I, false);
  for (; I < Last; ++I)
    Step(I, true);
}
#endif

#if defined(__SSE2__)
// Paeth's predictor of eight bytes at once, in 16-bit lanes.
inline __m128i PaethPredict(__m128i A, __m128i B, __m128i C) {
  const __m128i Zero = _mm_setzero_si128();
  const auto Abs = [&](__m128i V) { return _mm_max_epi16(V, _mm_sub_epi16(Zero, V)); };
  const __m128i E = _mm_sub_epi16(B, C), D = _mm_sub_epi16(A, C);
  const __m128i Pa = Abs(E), Pb = Abs(D), Pc = Abs(_mm_add_epi16(D, E));
  const __m128i NotA = _mm_or_si128(_mm_cmpgt_epi16(Pa, Pb), _mm_cmpgt_epi16(Pa, Pc));
  const __m128i TakeC = _mm_and_si128(NotA, _mm_cmpgt_epi16(Pb, Pc));
  const __m128i TakeB = _mm_andnot_si128(TakeC, NotA);
  return _mm_or_si128(_mm_or_si128(_mm_andnot_si128(NotA, A), _mm_and_si128(TakeB, B)),
                      _mm_and_si128(TakeC, C));
}

inline __m128i Load(const std::uint8_t* P) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
}
#endif

}  // namespace

void PaethFilter(const std::uint8_t* Row, const std::uint8_t* Up, std::size_t Bytes,
                 std::size_t Bpp, std::uint8_t* Out) {
  if (Up == nullptr) {
    // Above the first row everything is zero: the predictor is the byte to the left.
    for (std::size_t I = 0; I < Bpp && I < Bytes; ++I)
      Out[I] = Row[I];
    for (std::size_t I = Bpp; I < Bytes; ++I)
      Out[I] = static_cast<std::uint8_t>(Row[I] - Row[I - Bpp]);
    return;
  }
  for (std::size_t I = 0; I < Bpp && I < Bytes; ++I)
    Out[I] = static_cast<std::uint8_t>(Row[I] - Up[I]);
  // No byte depends on another's result: the loop runs as wide as the vectors go.
  for (std::size_t I = Bpp; I < Bytes; ++I)
    Out[I] = static_cast<std::uint8_t>(Row[I] - Paeth(Row[I - Bpp], Up[I], Up[I - Bpp]));
}

void SubFilter(const std::uint8_t* Row, std::size_t Bytes, std::size_t Bpp, std::uint8_t* Out) {
  for (std::size_t I = 0; I < Bpp && I < Bytes; ++I)
    Out[I] = Row[I];
  for (std::size_t I = Bpp; I < Bytes; ++I)
    Out[I] = static_cast<std::uint8_t>(Row[I] - Row[I - Bpp]);
}

void UpFilter(const std::uint8_t* Row, const std::uint8_t* Up, std::size_t Bytes,
              std::uint8_t* Out) {
  for (std::size_t I = 0; I < Bytes; ++I)
    Out[I] = static_cast<std::uint8_t>(Row[I] - Up[I]);
}

std::uint64_t FilterCost(const std::uint8_t* Filtered, std::size_t Bytes) {
  // |v taken as signed| is |(v ^ 0x80) - 128|: a sum of absolute differences of bytes.
  std::uint64_t Sum = 0;
  std::size_t I = 0;
#if defined(__SSE2__)
  const __m128i Flip = _mm_set1_epi8(static_cast<char>(0x80));
  __m128i Sums = _mm_setzero_si128();
  for (; I + 16 <= Bytes; I += 16) {
    const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Filtered + I));
    Sums = _mm_add_epi64(Sums, _mm_sad_epu8(_mm_xor_si128(V, Flip), Flip));
  }
  Sum = static_cast<std::uint64_t>(_mm_cvtsi128_si64(Sums)) +
        static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(Sums, Sums)));
#endif
  for (; I < Bytes; ++I)
    Sum += static_cast<std::uint64_t>(std::abs(static_cast<int>(Filtered[I] ^ 0x80) - 128));
  return Sum;
}

namespace {

#if defined(__SSE2__)
// FilterBest's pass from byte I on, 16 bytes a step: adds the measures to Cost, writes Paeth's
// bytes, and returns where it stopped.
std::size_t MeasureSse2(const std::uint8_t* Row, const std::uint8_t* Up, std::size_t Bytes,
                        std::size_t Bpp, std::size_t I, std::uint64_t* Cost, std::uint8_t* Out) {
  const __m128i Zero = _mm_setzero_si128(), Flip = _mm_set1_epi8(static_cast<char>(0x80));
  __m128i SumSub = Zero, SumUp = Zero, SumPaeth = Zero;
  const auto Sad = [&](__m128i V) { return _mm_sad_epu8(_mm_xor_si128(V, Flip), Flip); };
  for (; I + 16 <= Bytes; I += 16) {
    const __m128i X = Load(Row + I), A = Load(Row + I - Bpp), B = Load(Up + I),
                  C = Load(Up + I - Bpp);
    SumSub = _mm_add_epi64(SumSub, Sad(_mm_sub_epi8(X, A)));
    SumUp = _mm_add_epi64(SumUp, Sad(_mm_sub_epi8(X, B)));
    const __m128i Lo = PaethPredict(_mm_unpacklo_epi8(A, Zero), _mm_unpacklo_epi8(B, Zero),
                                    _mm_unpacklo_epi8(C, Zero));
    const __m128i Hi = PaethPredict(_mm_unpackhi_epi8(A, Zero), _mm_unpackhi_epi8(B, Zero),
                                    _mm_unpackhi_epi8(C, Zero));
    const __m128i P = _mm_sub_epi8(X, _mm_packus_epi16(Lo, Hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + I), P);
    SumPaeth = _mm_add_epi64(SumPaeth, Sad(P));
  }
  const auto Total = [](__m128i V) {
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(V)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(V, V)));
  };
  Cost[0] += Total(SumSub);
  Cost[1] += Total(SumUp);
  Cost[2] += Total(SumPaeth);
  return I;
}
#endif

#if defined(VISTREL_PNG_AVX2)
// The same pass 32 bytes a step, for processors with AVX2 (a build for every x86-64 is
// compiled for SSE2 alone). No lambdas: they would not carry the target.
__attribute__((target("avx2"))) inline __m256i PaethPredictAvx2(__m256i A, __m256i B, __m256i C) {
  const __m256i E = _mm256_sub_epi16(B, C), D = _mm256_sub_epi16(A, C);
  const __m256i Pa = _mm256_abs_epi16(E), Pb = _mm256_abs_epi16(D),
                Pc = _mm256_abs_epi16(_mm256_add_epi16(D, E));
  const __m256i NotA = _mm256_or_si256(_mm256_cmpgt_epi16(Pa, Pb), _mm256_cmpgt_epi16(Pa, Pc));
  const __m256i TakeC = _mm256_and_si256(NotA, _mm256_cmpgt_epi16(Pb, Pc));
  const __m256i TakeB = _mm256_andnot_si256(TakeC, NotA);
  return _mm256_or_si256(_mm256_or_si256(_mm256_andnot_si256(NotA, A), _mm256_and_si256(TakeB, B)),
                         _mm256_and_si256(TakeC, C));
}

__attribute__((target("avx2"))) inline __m256i At(const std::uint8_t* P) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P));
}

__attribute__((target("avx2"))) inline __m256i SadAvx2(__m256i V) {
  const __m256i Flip = _mm256_set1_epi8(static_cast<char>(0x80));
  return _mm256_sad_epu8(_mm256_xor_si256(V, Flip), Flip);
}

__attribute__((target("avx2"))) inline std::uint64_t TotalAvx2(__m256i V) {
  const __m128i Half = _mm_add_epi64(_mm256_castsi256_si128(V), _mm256_extracti128_si256(V, 1));
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(Half)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(Half, Half)));
}

__attribute__((target("avx2"))) std::size_t MeasureAvx2(const std::uint8_t* Row,
                                                        const std::uint8_t* Up, std::size_t Bytes,
                                                        std::size_t Bpp, std::size_t I,
                                                        std::uint64_t* Cost, std::uint8_t* Out) {
  const __m256i Zero = _mm256_setzero_si256();
  __m256i SumSub = Zero, SumUp = Zero, SumPaeth = Zero;
  for (; I + 32 <= Bytes; I += 32) {
    const __m256i X = At(Row + I), A = At(Row + I - Bpp), B = At(Up + I), C = At(Up + I - Bpp);
    SumSub = _mm256_add_epi64(SumSub, SadAvx2(_mm256_sub_epi8(X, A)));
    SumUp = _mm256_add_epi64(SumUp, SadAvx2(_mm256_sub_epi8(X, B)));
    // Unpacking and packing both work within each half, so the bytes come back in order.
    const __m256i Lo =
        PaethPredictAvx2(_mm256_unpacklo_epi8(A, Zero), _mm256_unpacklo_epi8(B, Zero),
                         _mm256_unpacklo_epi8(C, Zero));
    const __m256i Hi =
        PaethPredictAvx2(_mm256_unpackhi_epi8(A, Zero), _mm256_unpackhi_epi8(B, Zero),
                         _mm256_unpackhi_epi8(C, Zero));
    const __m256i P = _mm256_sub_epi8(X, _mm256_packus_epi16(Lo, Hi));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Out + I), P);
    SumPaeth = _mm256_add_epi64(SumPaeth, SadAvx2(P));
  }
  Cost[0] += TotalAvx2(SumSub);
  Cost[1] += TotalAvx2(SumUp);
  Cost[2] += TotalAvx2(SumPaeth);
  return I;
}

const bool HasAvx2 = __builtin_cpu_supports("avx2");
#endif

std::uint8_t FilterBestOn(bool Wide, const std::uint8_t* Row, const std::uint8_t* Up,
                          std::size_t Bytes, std::size_t Bpp, std::uint8_t* Out) {
  static_cast<void>(Wide);
  if (Up == nullptr) {
    // Up is no filter here and Paeth is Sub: the choice is between the row and Sub.
    SubFilter(Row, Bytes, Bpp, Out);
    if (FilterCost(Row, Bytes) < FilterCost(Out, Bytes)) {
      std::memcpy(Out, Row, Bytes);
      return 0;
    }
    return 1;
  }
  // The three measures in one pass, which writes Paeth's bytes; Sub's or Up's replace them
  // where one of those wins.
  std::uint64_t Cost[3] = {0, 0, 0};
  const std::size_t Lead = std::min(Bpp, Bytes);
  for (std::size_t I = 0; I < Lead; ++I) {
    const auto Measure = [](int V) {
      return static_cast<std::uint64_t>(std::abs(static_cast<int>(V ^ 0x80) - 128));
    };
    Cost[0] += Measure(Row[I]);
    Cost[1] += Measure(static_cast<std::uint8_t>(Row[I] - Up[I]));
    Out[I] = static_cast<std::uint8_t>(Row[I] - Up[I]);
    Cost[2] += Measure(Out[I]);
  }
  std::size_t I = Lead;
#if defined(VISTREL_PNG_AVX2)
  if (Wide) I = MeasureAvx2(Row, Up, Bytes, Bpp, I, Cost, Out);
#endif
#if defined(__SSE2__)
  I = MeasureSse2(Row, Up, Bytes, Bpp, I, Cost, Out);
#endif
  for (; I < Bytes; ++I) {
    const auto Measure = [](int V) {
      return static_cast<std::uint64_t>(std::abs(static_cast<int>(V ^ 0x80) - 128));
    };
    Cost[0] += Measure(static_cast<std::uint8_t>(Row[I] - Row[I - Bpp]));
    Cost[1] += Measure(static_cast<std::uint8_t>(Row[I] - Up[I]));
    Out[I] = static_cast<std::uint8_t>(Row[I] - Paeth(Row[I - Bpp], Up[I], Up[I - Bpp]));
    Cost[2] += Measure(Out[I]);
  }
  // The first on a tie, as the measures are taken one after another.
  std::size_t Best = 0;
  for (std::size_t T = 1; T < 3; ++T)
    if (Cost[T] < Cost[Best]) Best = T;
  if (Best == 0) {
    SubFilter(Row, Bytes, Bpp, Out);
    return 1;
  }
  if (Best == 1) {
    UpFilter(Row, Up, Bytes, Out);
    return 2;
  }
  // Paeth's bytes are in Out already: a photograph's rows choose it most.
  return 4;
}

}  // namespace

std::uint8_t FilterBest(const std::uint8_t* Row, const std::uint8_t* Up, std::size_t Bytes,
                        std::size_t Bpp, std::uint8_t* Out) {
#if defined(VISTREL_PNG_AVX2)
  return FilterBestOn(HasAvx2, Row, Up, Bytes, Bpp, Out);
#else
  return FilterBestOn(false, Row, Up, Bytes, Bpp, Out);
#endif
}

std::uint8_t FilterBestNarrow(const std::uint8_t* Row, const std::uint8_t* Up, std::size_t Bytes,
                              std::size_t Bpp, std::uint8_t* Out) {
  return FilterBestOn(false, Row, Up, Bytes, Bpp, Out);
}

bool Unfilter(std::uint8_t Type, std::uint8_t* Row, const std::uint8_t* Up, std::size_t Bytes,
              std::size_t Bpp) {
  const std::size_t Lead = Bpp < Bytes ? Bpp : Bytes;
  switch (Type) {
    case 0:
      return true;
    case 1:
#if defined(__SSE2__)
      if (Bytes % Bpp == 0 && (Bpp == 3 || Bpp == 4)) {
        if (Bpp == 3)
          UnSubSse2<3>(Row, Bytes / 3);
        else
          UnSubSse2<4>(Row, Bytes / 4);
        return true;
      }
#endif
      for (std::size_t I = Bpp; I < Bytes; ++I)
        Row[I] = static_cast<std::uint8_t>(Row[I] + Row[I - Bpp]);
      return true;
    case 2:
      for (std::size_t I = 0; I < Bytes; ++I)
        Row[I] = static_cast<std::uint8_t>(Row[I] + Up[I]);
      return true;
    case 3:
      for (std::size_t I = 0; I < Lead; ++I)
        Row[I] = static_cast<std::uint8_t>(Row[I] + (Up[I] >> 1));
      for (std::size_t I = Bpp; I < Bytes; ++I)
        Row[I] = static_cast<std::uint8_t>(Row[I] + ((Row[I - Bpp] + Up[I]) >> 1));
      return true;
    case 4:
      if (Bytes % Bpp == 0 && Bytes > 0 && (Bpp == 3 || Bpp == 4)) {
#if defined(__SSE2__)
        if (Bpp == 3)
          UnPaethSse2<3>(Row, Up, Bytes);
        else
          UnPaethSse2<4>(Row, Up, Bytes);
#else
        if (Bpp == 3)
          UnPaeth<3>(Row, Up, Bytes);
        else
          UnPaeth<4>(Row, Up, Bytes);
#endif
        return true;
      }
      for (std::size_t I = 0; I < Lead; ++I)
        Row[I] = static_cast<std::uint8_t>(Row[I] + Up[I]);
      for (std::size_t I = Bpp; I < Bytes; ++I)
        Row[I] = static_cast<std::uint8_t>(Row[I] + Paeth(Row[I - Bpp], Up[I], Up[I - Bpp]));
      return true;
    default:
      return false;
  }
}

namespace {

#if defined(VISTREL_PNG_AVX2)
// UnPaethRowsSse2 with four rows in a register, a row's pixel in each quarter: the pixels above
// a register's rows are the register of the step before moved up a quarter, the first of them
// the last quarter of the register before (or the row above all). A last register of fewer
// rows carries zeros in the quarters past them, which are not stored.
template <std::size_t N, std::size_t Rows>
__attribute__((target("avx2"))) void UnPaethRowsAvx2(std::uint8_t* Row, std::size_t Stride,
                                                     const std::uint8_t* Up, std::size_t Pixels) {
  constexpr std::size_t Regs = (Rows + 3) / 4;
  const __m256i Mask = _mm256_set1_epi16(0xFF);
  __m256i A[Regs], C[Regs];
  for (std::size_t R = 0; R < Regs; ++R)
    A[R] = C[R] = _mm256_setzero_si256();
  for (std::size_t I = 0; I < Pixels + Rows - 1; ++I) {
    std::uint32_t Raw[4 * Regs] = {};
    for (std::size_t K = 0; K < Rows; ++K)
      Raw[K] = PixelAt<N>(Row + K * Stride, I - K, Pixels);
    __m256i Before =
        _mm256_cvtepu8_epi16(_mm_cvtsi32_si128(static_cast<int>(PixelAt<N>(Up, I, Pixels))));
    for (std::size_t R = 0; R < Regs; ++R) {
      const __m256i X = _mm256_cvtepu8_epi16(
          _mm_setr_epi32(static_cast<int>(Raw[4 * R]), static_cast<int>(Raw[4 * R + 1]),
                         static_cast<int>(Raw[4 * R + 2]), static_cast<int>(Raw[4 * R + 3])));
      const __m256i B =
          _mm256_blend_epi32(_mm256_permute4x64_epi64(A[R], _MM_SHUFFLE(2, 1, 0, 0)), Before, 0x03);
      // The pixel above the next register's first row: this one's last, as the step before
      // left it.
      Before = _mm256_permute4x64_epi64(A[R], _MM_SHUFFLE(3, 3, 3, 3));
      const __m256i E = _mm256_sub_epi16(B, C[R]), D = _mm256_sub_epi16(A[R], C[R]);
      const __m256i Pa = _mm256_abs_epi16(E), Pb = _mm256_abs_epi16(D),
                    Pc = _mm256_abs_epi16(_mm256_add_epi16(D, E));
      // As in UnPaethSse2.
      const __m256i AorB = _mm256_blendv_epi8(A[R], B, _mm256_cmpgt_epi16(Pa, Pb));
      const __m256i Pred =
          _mm256_blendv_epi8(AorB, C[R], _mm256_cmpgt_epi16(_mm256_min_epi16(Pa, Pb), Pc));
      A[R] = _mm256_and_si256(_mm256_add_epi16(X, Pred), Mask);
      C[R] = B;
      const __m256i Bytes = _mm256_packus_epi16(A[R], A[R]);
      const __m128i Low = _mm256_castsi256_si128(Bytes), High = _mm256_extracti128_si256(Bytes, 1);
      const std::uint32_t Out[4] = {static_cast<std::uint32_t>(_mm_cvtsi128_si32(Low)),
                                    static_cast<std::uint32_t>(_mm_extract_epi32(Low, 1)),
                                    static_cast<std::uint32_t>(_mm_cvtsi128_si32(High)),
                                    static_cast<std::uint32_t>(_mm_extract_epi32(High, 1))};
      for (std::size_t Q = 0; Q < 4; ++Q)
        if (const std::size_t K = 4 * R + Q, J = I - K; K < Rows && J < Pixels)
          std::memcpy(Row + K * Stride + J * N, &Out[Q], N);
    }
  }
}
#endif

}  // namespace

namespace {

void UnPaethRowsOn(bool Wide, std::uint8_t* Row, std::size_t Stride, std::size_t Count,
                   const std::uint8_t* Up, std::size_t Bytes, std::size_t Bpp) {
  static_cast<void>(Wide);
#if defined(__SSE2__)
  if (Bytes % Bpp == 0 && Bytes > 0 && (Bpp == 3 || Bpp == 4)) {
    const std::size_t Pixels = Bytes / Bpp;
    using TRun = void (*)(std::uint8_t*, std::size_t, const std::uint8_t*, std::size_t);
#if defined(VISTREL_PNG_AVX2)
    // Eight rows at a time where the processor has AVX2, four without.
    const std::size_t Most = Wide ? 8 : 4;
    static constexpr TRun RunsAvx2[2][8] = {
        {nullptr, UnPaethRowsAvx2<3, 2>, UnPaethRowsAvx2<3, 3>, UnPaethRowsAvx2<3, 4>,
         UnPaethRowsAvx2<3, 5>, UnPaethRowsAvx2<3, 6>, UnPaethRowsAvx2<3, 7>,
         UnPaethRowsAvx2<3, 8>},
        {nullptr, UnPaethRowsAvx2<4, 2>, UnPaethRowsAvx2<4, 3>, UnPaethRowsAvx2<4, 4>,
         UnPaethRowsAvx2<4, 5>, UnPaethRowsAvx2<4, 6>, UnPaethRowsAvx2<4, 7>,
         UnPaethRowsAvx2<4, 8>}};
#else
    const std::size_t Most = 4;
#endif
    static constexpr TRun Runs[2][4] = {{UnPaethRowsSse2<3, 1>, UnPaethRowsSse2<3, 2>,
                                         UnPaethRowsSse2<3, 3>, UnPaethRowsSse2<3, 4>},
                                        {UnPaethRowsSse2<4, 1>, UnPaethRowsSse2<4, 2>,
                                         UnPaethRowsSse2<4, 3>, UnPaethRowsSse2<4, 4>}};
    while (Count > 0) {
      const std::size_t Take = std::min(Count, Most);
      // A row alone goes faster on the way of one row.
      if (Take == 1) Unfilter(4, Row, Up, Bytes, Bpp);
#if defined(VISTREL_PNG_AVX2)
      else if (Wide)
        RunsAvx2[Bpp - 3][Take - 1](Row, Stride, Up, Pixels);
#endif
      else
        Runs[Bpp - 3][Take - 1](Row, Stride, Up, Pixels);
      Up = Row + (Take - 1) * Stride;
      Row += Take * Stride;
      Count -= Take;
    }
    return;
  }
#endif
  for (; Count > 0; --Count, Up = Row, Row += Stride)
    Unfilter(4, Row, Up, Bytes, Bpp);
}

}  // namespace

void UnPaethRows(std::uint8_t* Row, std::size_t Stride, std::size_t Count, const std::uint8_t* Up,
                 std::size_t Bytes, std::size_t Bpp) {
#if defined(VISTREL_PNG_AVX2)
  UnPaethRowsOn(HasAvx2, Row, Stride, Count, Up, Bytes, Bpp);
#else
  UnPaethRowsOn(false, Row, Stride, Count, Up, Bytes, Bpp);
#endif
}

void UnPaethRowsNarrow(std::uint8_t* Row, std::size_t Stride, std::size_t Count,
                       const std::uint8_t* Up, std::size_t Bytes, std::size_t Bpp) {
  UnPaethRowsOn(false, Row, Stride, Count, Up, Bytes, Bpp);
}

namespace {

#if defined(VISTREL_PNG_AVX2)
// Five pixels a step by one byte shuffle: each step reads and writes 16 bytes, the last of them
// the next pixel's first byte, put back as it was (and rewritten by the next step), so that
// nothing is written beyond the pixels and From may be To. Returns the pixels done, all but
// the last few.
__attribute__((target("ssse3"))) std::size_t SwapRedBlueSsse3(const std::uint8_t* From,
                                                              std::size_t Pixels,
                                                              std::uint8_t* To) {
  const __m128i Order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  std::size_t I = 0;
  for (; I + 6 <= Pixels; I += 5) {
    const __m128i V = _mm_loadu_si128(reinterpret_cast<const __m128i*>(From + 3 * I));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(To + 3 * I), _mm_shuffle_epi8(V, Order));
  }
  return I;
}

const bool HasSsse3 = __builtin_cpu_supports("ssse3");
#endif

}  // namespace

void SwapRedBlue(const std::uint8_t* From, std::size_t Pixels, std::uint8_t* To) {
  std::size_t Done = 0;
#if defined(VISTREL_PNG_AVX2)
  if (HasSsse3) Done = SwapRedBlueSsse3(From, Pixels, To);
#endif
  for (std::size_t I = Done; I < Pixels; ++I) {
    const std::uint8_t R = From[3 * I], G = From[3 * I + 1], B = From[3 * I + 2];
    To[3 * I] = B;
    To[3 * I + 1] = G;
    To[3 * I + 2] = R;
  }
}

void BgraToRgba(const std::uint8_t* From, const std::uint8_t* Alpha, std::size_t Pixels,
                std::uint8_t* To) {
  const std::size_t Bpp = Alpha != nullptr ? 3 : 4;
  for (std::size_t I = 0; I < Pixels; ++I) {
    const std::uint8_t* P = From + Bpp * I;
    To[4 * I] = P[2];
    To[4 * I + 1] = P[1];
    To[4 * I + 2] = P[0];
    To[4 * I + 3] = Alpha != nullptr ? Alpha[I] : P[3];
  }
}

void RgbaToBgr(const std::uint8_t* From, std::size_t Pixels, std::uint8_t* To) {
  for (std::size_t I = 0; I < Pixels; ++I) {
    To[3 * I] = From[4 * I + 2];
    To[3 * I + 1] = From[4 * I + 1];
    To[3 * I + 2] = From[4 * I];
  }
}

}  // namespace platform::png_filters
