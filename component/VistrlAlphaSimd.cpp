// The vector kernels of the two-picture compositing operators (see VistrlAlphaKernels.h for
// why their results are exact): P * a + Q * b in single precision with split weights, 4
// (SSE2) or 8 (AVX2) channels a register, rounded by the conversion to integers (to nearest,
// ties to even, the rounding mode the program runs in), with the pairs left undecided taken
// from the table.
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "component/VistrlAlphaKernels.h"
#include "component/VistrlCpu.h"
#include "platform/SysUtils.h"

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
  // The nearest multiples of 2^-12 and the rests, both exact in extended precision.
  const Extended PHigh = std::ldexp(platform::RoundToEven(std::ldexp(P, 12)), -12);
  const Extended QHigh = std::ldexp(platform::RoundToEven(std::ldexp(Q, 12)), -12);
  TPairKernel K;
  K.PHigh = static_cast<float>(PHigh);
  K.QHigh = static_cast<float>(QHigh);
  K.PLow = static_cast<float>(P - PHigh);
  K.QLow = static_cast<float>(Q - QHigh);
  K.Margin = P == PHigh && Q == QHigh ? 0.0f : PairMargin;
  return K;
}

namespace {

// How much of the test a kernel does: none (every pair rounds as H + L does), the rounding
// and the undecided lanes, or that and the lanes that do not round as H + L does.
enum TCheck { ckNone, ckUndecided, ckSurvey };

// ---- SSE2: 16 channels a step, in four registers of four.

template <TCheck Check>
struct TPairSse2 {
  __m128 PHigh, QHigh, PLow, QLow, Margin, Half, Magnitude;
  explicit TPairSse2(const TPairKernel& K)
      : PHigh(_mm_set1_ps(K.PHigh)),
        QHigh(_mm_set1_ps(K.QHigh)),
        PLow(_mm_set1_ps(K.PLow)),
        QLow(_mm_set1_ps(K.QLow)),
        Margin(_mm_set1_ps(K.Margin)),
        Half(_mm_set1_ps(0.5f)),
        Magnitude(_mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF))) {}

  // Four channels from their 32-bit lanes: the rounded values, the undecided lanes, and for
  // a survey the lanes that do not round as H + L does.
  void Four(__m128i IntA, __m128i IntB, __m128i& R, __m128& Undecided, __m128& Other) const {
    const __m128 A = _mm_cvtepi32_ps(IntA), B = _mm_cvtepi32_ps(IntB);
    const __m128 H = _mm_add_ps(_mm_mul_ps(A, PHigh), _mm_mul_ps(B, QHigh));
    const __m128 L = _mm_add_ps(_mm_mul_ps(A, PLow), _mm_mul_ps(B, QLow));
    R = _mm_cvtps_epi32(_mm_add_ps(H, L));
    Undecided = Other = _mm_setzero_ps();
    if constexpr (Check != ckNone) {
      const __m128 W = _mm_add_ps(_mm_sub_ps(H, _mm_cvtepi32_ps(R)), L);
      const __m128 Up = _mm_cmpgt_ps(W, Half);
      const __m128 Down = _mm_cmplt_ps(W, _mm_sub_ps(_mm_setzero_ps(), Half));
      // A true lane is -1: taking it away adds one.
      R = _mm_add_epi32(_mm_sub_epi32(R, _mm_castps_si128(Up)), _mm_castps_si128(Down));
      const __m128 Distance = _mm_and_ps(_mm_sub_ps(_mm_and_ps(W, Magnitude), Half), Magnitude);
      Undecided = _mm_cmplt_ps(Distance, Margin);
      if constexpr (Check == ckSurvey) Other = _mm_or_ps(_mm_or_ps(Up, Down), Undecided);
    }
  }

  // The results of the 16 channels at A and B; the lanes of the test marked in the masks.
  __m128i operator()(const std::uint8_t* A, const std::uint8_t* B, unsigned& Mask,
                     unsigned& OtherMask) const {
    const __m128i Zero = _mm_setzero_si128();
    const __m128i VA = _mm_loadu_si128(reinterpret_cast<const __m128i*>(A));
    const __m128i VB = _mm_loadu_si128(reinterpret_cast<const __m128i*>(B));
    const __m128i A16[2] = {_mm_unpacklo_epi8(VA, Zero), _mm_unpackhi_epi8(VA, Zero)};
    const __m128i B16[2] = {_mm_unpacklo_epi8(VB, Zero), _mm_unpackhi_epi8(VB, Zero)};
    __m128i R[4];
    __m128 U[4], O[4];
    for (int H = 0; H < 2; ++H) {
      Four(_mm_unpacklo_epi16(A16[H], Zero), _mm_unpacklo_epi16(B16[H], Zero), R[2 * H], U[2 * H],
           O[2 * H]);
      Four(_mm_unpackhi_epi16(A16[H], Zero), _mm_unpackhi_epi16(B16[H], Zero), R[2 * H + 1],
           U[2 * H + 1], O[2 * H + 1]);
    }
    // Results of 0 to 511 pack to 16 bits unchanged; the unsigned byte pack caps them at 255.
    const __m128i Result =
        _mm_packus_epi16(_mm_packs_epi32(R[0], R[1]), _mm_packs_epi32(R[2], R[3]));
    const auto Bits = [](const __m128(&M)[4]) {
      return static_cast<unsigned>(_mm_movemask_ps(M[0]) | _mm_movemask_ps(M[1]) << 4 |
                                   _mm_movemask_ps(M[2]) << 8 | _mm_movemask_ps(M[3]) << 12);
    };
    Mask = Check == ckNone ? 0 : Bits(U);
    OtherMask = Check == ckSurvey ? Bits(O) : 0;
    return Result;
  }
};

// Runs Op over Count channels; Undecided(a, b) gives the result of an undecided pair, and
// Other is told of every lane that does not round as H + L does. The last step reads the
// channels left over from zero-padded copies.
template <class TOp, class TUndecided>
void PairRowSse2(std::uint8_t* A, const std::uint8_t* B, std::size_t Count, const TOp& Op,
                 TUndecided&& Undecided, bool* Other = nullptr) {
  constexpr std::size_t N = 16;
  alignas(N) std::uint8_t Out[N];
  const auto Step = [&](std::uint8_t* To, const std::uint8_t* FromA, const std::uint8_t* FromB,
                        std::size_t Bytes) {
    unsigned Mask = 0, OtherMask = 0;
    const __m128i Result = Op(FromA, FromB, Mask, OtherMask);
    Mask &= (1u << Bytes) - 1;
    if (Other != nullptr && (OtherMask & ((1u << Bytes) - 1)) != 0) *Other = true;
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

template <TCheck Check>
struct TPairAvx2 {
  __m256 PHigh, QHigh, PLow, QLow, Margin, Half, Magnitude;
  __m256i Order;
  VISTREL_AVX2 explicit TPairAvx2(const TPairKernel& K)
      : PHigh(_mm256_set1_ps(K.PHigh)),
        QHigh(_mm256_set1_ps(K.QHigh)),
        PLow(_mm256_set1_ps(K.PLow)),
        QLow(_mm256_set1_ps(K.QLow)),
        Margin(_mm256_set1_ps(K.Margin)),
        Half(_mm256_set1_ps(0.5f)),
        Magnitude(_mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF))),
        Order(_mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)) {}

  VISTREL_AVX2 static __m256 Channels(const std::uint8_t* From) {
    return _mm256_cvtepi32_ps(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(From))));
  }

  // Eight channels: the rounded values; the undecided lanes, and for a survey the lanes that
  // do not round as H + L does, as bits of the masks from bit Shift on.
  VISTREL_AVX2 __m256i Eight(const std::uint8_t* FromA, const std::uint8_t* FromB, unsigned Shift,
                             unsigned& Mask, unsigned& OtherMask) const {
    const __m256 A = Channels(FromA), B = Channels(FromB);
    const __m256 H = _mm256_add_ps(_mm256_mul_ps(A, PHigh), _mm256_mul_ps(B, QHigh));
    const __m256 L = _mm256_add_ps(_mm256_mul_ps(A, PLow), _mm256_mul_ps(B, QLow));
    __m256i R = _mm256_cvtps_epi32(_mm256_add_ps(H, L));
    if constexpr (Check != ckNone) {
      const __m256 W = _mm256_add_ps(_mm256_sub_ps(H, _mm256_cvtepi32_ps(R)), L);
      const __m256 Up = _mm256_cmp_ps(W, Half, _CMP_GT_OQ);
      const __m256 Down = _mm256_cmp_ps(W, _mm256_sub_ps(_mm256_setzero_ps(), Half), _CMP_LT_OQ);
      // A true lane is -1: taking it away adds one.
      R = _mm256_add_epi32(_mm256_sub_epi32(R, _mm256_castps_si256(Up)), _mm256_castps_si256(Down));
      const __m256 Distance =
          _mm256_and_ps(_mm256_sub_ps(_mm256_and_ps(W, Magnitude), Half), Magnitude);
      const __m256 Undecided = _mm256_cmp_ps(Distance, Margin, _CMP_LT_OQ);
      Mask |= static_cast<unsigned>(_mm256_movemask_ps(Undecided)) << Shift;
      if constexpr (Check == ckSurvey)
        OtherMask |= static_cast<unsigned>(
                         _mm256_movemask_ps(_mm256_or_ps(_mm256_or_ps(Up, Down), Undecided)))
                     << Shift;
    }
    return R;
  }

  VISTREL_AVX2 __m256i operator()(const std::uint8_t* A, const std::uint8_t* B, unsigned& Mask,
                                  unsigned& OtherMask) const {
    Mask = OtherMask = 0;
    // The packs work within 128-bit halves and leave the 4-channel groups in the order
    // 0 2 4 6 | 1 3 5 7; one exchange of 32-bit groups puts them right.
    const __m256i R01 = _mm256_packs_epi32(Eight(A, B, 0, Mask, OtherMask),
                                           Eight(A + 8, B + 8, 8, Mask, OtherMask));
    const __m256i R23 = _mm256_packs_epi32(Eight(A + 16, B + 16, 16, Mask, OtherMask),
                                           Eight(A + 24, B + 24, 24, Mask, OtherMask));
    return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(R01, R23), Order);
  }
};

template <class TOp, class TUndecided>
VISTREL_AVX2 void PairRowAvx2(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                              const TOp& Op, TUndecided&& Undecided, bool* Other = nullptr) {
  constexpr std::size_t N = 32;
  alignas(N) std::uint8_t Out[N];
  std::size_t I = 0;
  for (; I + N <= Count; I += N) {
    unsigned Mask = 0, OtherMask = 0;
    const __m256i Result = Op(A + I, B + I, Mask, OtherMask);
    if (Other != nullptr && OtherMask != 0) *Other = true;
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
    unsigned Mask = 0, OtherMask = 0;
    _mm256_store_si256(reinterpret_cast<__m256i*>(Out), Op(LastA, LastB, Mask, OtherMask));
    const unsigned Used = (1u << Rest) - 1;
    if (Other != nullptr && (OtherMask & Used) != 0) *Other = true;
    for (Mask &= Used; Mask != 0; Mask &= Mask - 1) {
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
    PairRowSse2(A, B, Count, TPairSse2<ckUndecided>(Kernel), Look);
  else
    PairRowSse2(A, B, Count, TPairSse2<ckNone>(Kernel), Look);
}

VISTREL_AVX2 void ApplyPairRowAvx2(std::uint8_t* A, const std::uint8_t* B, std::size_t Count,
                                   const TPairKernel& Kernel, const std::uint8_t* Exact) {
  const auto Look = [Exact](std::uint8_t CA, std::uint8_t CB) {
    return Exact[std::size_t{CA} << 8 | CB];
  };
  if (Kernel.Checked)
    PairRowAvx2(A, B, Count, TPairAvx2<ckUndecided>(Kernel), Look);
  else
    PairRowAvx2(A, B, Count, TPairAvx2<ckNone>(Kernel), Look);
}

TPairSurvey SurveyPairsSse2(const TPairKernel& Kernel, TPairFormula Formula,
                            const TPairWeights& Weights, std::uint8_t (&Exact)[PairTableSize]) {
  TPairSurvey Survey;
  // With exact weights w is exact and never beyond one half: every pair is plain.
  if (Kernel.Margin == 0) return Survey;
  bool Other = false;
  TEveryPair Pairs;
  const TPairSse2<ckSurvey> Op(Kernel);
  for (unsigned A = 0; A < 256; ++A) {
    Pairs.SetA(A);
    PairRowSse2(
        Pairs.A, Pairs.B, 256, Op,
        [&](std::uint8_t CA, std::uint8_t CB) {
          ++Survey.Undecided;
          return Exact[std::size_t{CA} << 8 | CB] = PairChannel(Formula, Weights, CA, CB);
        },
        &Other);
  }
  Survey.Plain = !Other;
  return Survey;
}

VISTREL_AVX2 TPairSurvey SurveyPairsAvx2(const TPairKernel& Kernel, TPairFormula Formula,
                                         const TPairWeights& Weights,
                                         std::uint8_t (&Exact)[PairTableSize]) {
  TPairSurvey Survey;
  // With exact weights w is exact and never beyond one half: every pair is plain.
  if (Kernel.Margin == 0) return Survey;
  bool Other = false;
  TEveryPair Pairs;
  const TPairAvx2<ckSurvey> Op(Kernel);
  for (unsigned A = 0; A < 256; ++A) {
    Pairs.SetA(A);
    PairRowAvx2(
        Pairs.A, Pairs.B, 256, Op,
        [&](std::uint8_t CA, std::uint8_t CB) {
          ++Survey.Undecided;
          return Exact[std::size_t{CA} << 8 | CB] = PairChannel(Formula, Weights, CA, CB);
        },
        &Other);
  }
  Survey.Plain = !Other;
  return Survey;
}

TPairFunctions PairFunctions() noexcept {
  if (CpuHasAvx2()) return {ApplyPairRowAvx2, SurveyPairsAvx2};
  return {ApplyPairRowSse2, SurveyPairsSse2};
}

}  // namespace Vistrl::detail
