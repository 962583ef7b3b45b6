// The vector kernels of the two-picture compositing operators (see VistrlAlphaKernels.h for
// why their results are exact): s = P * a + Q * b in single precision, 4 (SSE2) or 8 (AVX2)
// channels a register, rounded by the conversion to integers (to nearest, ties to even, the
// rounding mode the program runs in), with the pairs left undecided taken from the table.
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "component/VistrlAlphaKernels.h"
#include "component/VistrlCpu.h"

namespace Vistrl::detail {

void PairFactors(TAlphaOperation Operation, bool Premultiplied, const TPairWeights& W, Extended& P,
                 Extended& Q) {
  // The same expressions as the formulas, so that the extended values are the same.
  switch (Operation) {
    case aoOver:
      P = Premultiplied ? 1 : W.Alpha1;
      Q = Premultiplied ? 1 - W.Alpha1 : (1 - W.Alpha1) * W.Alpha2;
      break;
    case aoAtop:
      P = Premultiplied ? W.Alpha2 : W.W1;
      Q = Premultiplied ? 1 - W.Alpha1 : W.W2;
      break;
    case aoXor:
      P = Premultiplied ? 1 - W.Alpha2 : (1 - W.Alpha2) * W.Alpha1;
      Q = Premultiplied ? 1 - W.Alpha1 : (1 - W.Alpha1) * W.Alpha2;
      break;
    default:  // aoPlus
      P = Premultiplied ? 1 : W.Alpha1;
      Q = Premultiplied ? 1 : W.Alpha2;
      break;
  }
}

TPairKernel MakePairKernel(Extended P, Extended Q) {
  TPairKernel K;
  K.P = static_cast<float>(P);
  K.Q = static_cast<float>(Q);
  // Multiples of 2^-14 of at most 1: every product has at most 22 bits and every sum 23,
  // exact in single precision as in extended.
  const auto Exact = [](Extended X) {
    const Extended Scaled = std::ldexp(X, 14);
    return Scaled == std::floor(Scaled);
  };
  K.Threshold = Exact(P) && Exact(Q) ? 0.5f : 0.5f - PairMargin;
  return K;
}

namespace {

// ---- SSE2: 16 channels a step, in four registers of four.

template <bool Checked>
struct TPairSse2 {
  __m128 P, Q, Threshold, Magnitude;
  explicit TPairSse2(const TPairKernel& K)
      : P(_mm_set1_ps(K.P)),
        Q(_mm_set1_ps(K.Q)),
        Threshold(_mm_set1_ps(K.Threshold)),
        Magnitude(_mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))) {}

  // Four channels from their 32-bit lanes: the rounded values, and the undecided lanes.
  void Four(__m128i A, __m128i B, __m128i& R, __m128& Undecided) const {
    const __m128 S =
        _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(A), P), _mm_mul_ps(_mm_cvtepi32_ps(B), Q));
    R = _mm_cvtps_epi32(S);
    if constexpr (Checked) {
      const __m128 D = _mm_and_ps(_mm_sub_ps(S, _mm_cvtepi32_ps(R)), Magnitude);
      Undecided = _mm_cmpgt_ps(D, Threshold);
    } else {
      Undecided = _mm_setzero_ps();
    }
  }

  // The results of the 16 channels at A and B; the undecided ones marked in the mask.
  __m128i operator()(const std::uint8_t* A, const std::uint8_t* B, unsigned& Mask) const {
    const __m128i Zero = _mm_setzero_si128();
    const __m128i VA = _mm_loadu_si128(reinterpret_cast<const __m128i*>(A));
    const __m128i VB = _mm_loadu_si128(reinterpret_cast<const __m128i*>(B));
    const __m128i A16[2] = {_mm_unpacklo_epi8(VA, Zero), _mm_unpackhi_epi8(VA, Zero)};
    const __m128i B16[2] = {_mm_unpacklo_epi8(VB, Zero), _mm_unpackhi_epi8(VB, Zero)};
    __m128i R[4];
    __m128 U[4];
    for (int H = 0; H < 2; ++H) {
      Four(_mm_unpacklo_epi16(A16[H], Zero), _mm_unpacklo_epi16(B16[H], Zero), R[2 * H], U[2 * H]);
      Four(_mm_unpackhi_epi16(A16[H], Zero), _mm_unpackhi_epi16(B16[H], Zero), R[2 * H + 1],
           U[2 * H + 1]);
    }
    // Results of 0 to 510 pack to 16 bits unchanged; the unsigned byte pack caps them at 255.
    const __m128i Result =
        _mm_packus_epi16(_mm_packs_epi32(R[0], R[1]), _mm_packs_epi32(R[2], R[3]));
    if constexpr (Checked) {
      Mask = static_cast<unsigned>(_mm_movemask_ps(U[0]) | _mm_movemask_ps(U[1]) << 4 |
                                   _mm_movemask_ps(U[2]) << 8 | _mm_movemask_ps(U[3]) << 12);
    } else {
      Mask = 0;
    }
    return Result;
  }
};

// Runs Op over Count channels; Undecided(a, b) gives the result of an undecided pair. The
// last step reads the channels left over from zero-padded copies.
template <class TOp, class TUndecided>
void PairRowSse2(std::uint8_t* A, const std::uint8_t* B, std::size_t Count, const TOp& Op,
                 TUndecided&& Undecided) {
  constexpr std::size_t N = 16;
  alignas(N) std::uint8_t Out[N];
  const auto Step = [&](std::uint8_t* To, const std::uint8_t* FromA, const std::uint8_t* FromB,
                        std::size_t Bytes) {
    unsigned Mask = 0;
    const __m128i Result = Op(FromA, FromB, Mask);
    Mask &= (1u << Bytes) - 1;
    if (Mask == 0 && Bytes == N) return _mm_storeu_si128(reinterpret_cast<__m128i*>(To), Result);
    _mm_store_si128(reinterpret_cast<__m128i*>(Out), Result);
    for (; Mask != 0; Mask &= Mask - 1) {
      const auto L = static_cast<std::size_t>(__builtin_ctz(Mask));
      Out[L] = Undecided(FromA[L], FromB[L]);
    }
    std::memcpy(To, Out, Bytes);
  };
  std::size_t I = 0;
  for (; I + N <= Count; I += N)
    Step(A + I, A + I, B + I, N);
  if (I < Count) {
    std::uint8_t LastA[N] = {}, LastB[N] = {};
    std::memcpy(LastA, A + I, Count - I);
    std::memcpy(LastB, B + I, Count - I);
    Step(A + I, LastA, LastB, Count - I);
  }
}

// ---- AVX2: 32 channels a step, in four registers of eight.

template <bool Checked>
struct TPairAvx2 {
  __m256 P, Q, Threshold, Magnitude;
  __m256i Order;
  VISTREL_AVX2 explicit TPairAvx2(const TPairKernel& K)
      : P(_mm256_set1_ps(K.P)),
        Q(_mm256_set1_ps(K.Q)),
        Threshold(_mm256_set1_ps(K.Threshold)),
        Magnitude(_mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF))),
        Order(_mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)) {}

  VISTREL_AVX2 static __m256 Channels(const std::uint8_t* From) {
    return _mm256_cvtepi32_ps(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(From))));
  }

  VISTREL_AVX2 void Eight(const std::uint8_t* A, const std::uint8_t* B, __m256i& R,
                          __m256& Undecided) const {
    const __m256 S = _mm256_add_ps(_mm256_mul_ps(Channels(A), P), _mm256_mul_ps(Channels(B), Q));
    R = _mm256_cvtps_epi32(S);
    if constexpr (Checked) {
      const __m256 D = _mm256_and_ps(_mm256_sub_ps(S, _mm256_cvtepi32_ps(R)), Magnitude);
      Undecided = _mm256_cmp_ps(D, Threshold, _CMP_GT_OQ);
    } else {
      Undecided = _mm256_setzero_ps();
    }
  }

  VISTREL_AVX2 __m256i operator()(const std::uint8_t* A, const std::uint8_t* B,
                                  unsigned& Mask) const {
    __m256i R[4];
    __m256 U[4];
    for (int K = 0; K < 4; ++K)
      Eight(A + 8 * K, B + 8 * K, R[K], U[K]);
    // The packs work within 128-bit halves and leave the 4-channel groups in the order
    // 0 2 4 6 | 1 3 5 7; one exchange of 32-bit groups puts them right.
    const __m256i Result =
        _mm256_packus_epi16(_mm256_packs_epi32(R[0], R[1]), _mm256_packs_epi32(R[2], R[3]));
    Mask = 0;
    if constexpr (Checked) {
      const __m256 Any = _mm256_or_ps(_mm256_or_ps(U[0], U[1]), _mm256_or_ps(U[2], U[3]));
      if (!_mm256_testz_ps(Any, Any))
        Mask =
            static_cast<unsigned>(_mm256_movemask_ps(U[0]) | _mm256_movemask_ps(U[1]) << 8 |
                                  _mm256_movemask_ps(U[2]) << 16 | _mm256_movemask_ps(U[3]) << 24);
    }
    return _mm256_permutevar8x32_epi32(Result, Order);
  }
};

template <class TOp, class TUndecided>
VISTREL_AVX2 void PairRowAvx2(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                              const TOp& Op, TUndecided&& Undecided) {
  constexpr std::size_t N = 32;
  alignas(N) std::uint8_t Out[N];
  std::size_t I = 0;
  for (; I + N <= Count; I += N) {
    unsigned Mask = 0;
    const __m256i Result = Op(A + I, B + I, Mask);
    if (Mask == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(A + I), Result);
      continue;
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(Out), Result);
    for (; Mask != 0; Mask &= Mask - 1) {
      const auto L = static_cast<std::size_t>(__builtin_ctz(Mask));
      Out[L] = Undecided(A[I + L], B[I + L]);
    }
    std::memcpy(A + I, Out, N);
  }
  if (I < Count) {
    const std::size_t Rest = Count - I;
    std::uint8_t LastA[N] = {}, LastB[N] = {};
    std::memcpy(LastA, A + I, Rest);
    std::memcpy(LastB, B + I, Rest);
    unsigned Mask = 0;
    _mm256_store_si256(reinterpret_cast<__m256i*>(Out), Op(LastA, LastB, Mask));
    for (Mask &= (1u << Rest) - 1; Mask != 0; Mask &= Mask - 1) {
      const auto L = static_cast<std::size_t>(__builtin_ctz(Mask));
      Out[L] = Undecided(LastA[L], LastB[L]);
    }
    std::memcpy(A + I, Out, Rest);
  }
}

// Every pair (a, b) as a row of 256 channels of a against the 256 values of b.
struct TEveryPair {
  std::uint8_t A[256], B[256];
  TEveryPair() {
    for (unsigned V = 0; V < 256; ++V)
      B[V] = static_cast<std::uint8_t>(V);
  }
  void SetA(unsigned Value) { std::memset(A, static_cast<int>(Value), sizeof A); }
};

}  // namespace

void ApplyPairRowSse2(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                      const TPairKernel& Kernel, const std::uint8_t* Exact) {
  const auto Look = [Exact](std::uint8_t CA, std::uint8_t CB) {
    return Exact[std::size_t{CA} << 8 | CB];
  };
  if (Kernel.Checked)
    PairRowSse2(A, B, Count, TPairSse2<true>(Kernel), Look);
  else
    PairRowSse2(A, B, Count, TPairSse2<false>(Kernel), Look);
}

VISTREL_AVX2 void ApplyPairRowAvx2(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                                   const TPairKernel& Kernel, const std::uint8_t* Exact) {
  const auto Look = [Exact](std::uint8_t CA, std::uint8_t CB) {
    return Exact[std::size_t{CA} << 8 | CB];
  };
  if (Kernel.Checked)
    PairRowAvx2(A, B, Count, TPairAvx2<true>(Kernel), Look);
  else
    PairRowAvx2(A, B, Count, TPairAvx2<false>(Kernel), Look);
}

std::size_t FillUndecidedSse2(const TPairKernel& Kernel, TPairFormula Formula,
                              const TPairWeights& Weights, std::uint8_t (&Exact)[PairTableSize]) {
  if (Kernel.Threshold >= 0.5f) return 0;
  std::size_t Count = 0;
  TEveryPair Pairs;
  const TPairSse2<true> Op(Kernel);
  for (unsigned A = 0; A < 256; ++A) {
    Pairs.SetA(A);
    PairRowSse2(Pairs.A, Pairs.B, 256, Op, [&](std::uint8_t CA, std::uint8_t CB) {
      ++Count;
      return Exact[std::size_t{CA} << 8 | CB] = PairChannel(Formula, Weights, CA, CB);
    });
  }
  return Count;
}

VISTREL_AVX2 std::size_t FillUndecidedAvx2(const TPairKernel& Kernel, TPairFormula Formula,
                                           const TPairWeights& Weights,
                                           std::uint8_t (&Exact)[PairTableSize]) {
  if (Kernel.Threshold >= 0.5f) return 0;
  std::size_t Count = 0;
  TEveryPair Pairs;
  const TPairAvx2<true> Op(Kernel);
  for (unsigned A = 0; A < 256; ++A) {
    Pairs.SetA(A);
    PairRowAvx2(Pairs.A, Pairs.B, 256, Op, [&](std::uint8_t CA, std::uint8_t CB) {
      ++Count;
      return Exact[std::size_t{CA} << 8 | CB] = PairChannel(Formula, Weights, CA, CB);
    });
  }
  return Count;
}

TPairFunctions PairFunctions() noexcept {
  if (CpuHasAvx2()) return {ApplyPairRowAvx2, FillUndecidedAvx2};
  return {ApplyPairRowSse2, FillUndecidedSse2};
}

}  // namespace Vistrl::detail
