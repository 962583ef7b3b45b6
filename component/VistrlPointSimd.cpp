// The vector kernels of the point operations: the same operations on 16 bytes (SSE2) and
// 32 bytes (AVX2) at a time.
//
// Rows rarely start on a register boundary or are a whole number of registers long. The
// results of the first register's worth of a row are formed, and its last register's worth
// copied aside, before anything is stored; whole aligned registers in between follow, and
// the first and last results are written last, over bytes that already hold the same
// results: no byte outside the row is read or written, and no byte is changed twice. Rows
// shorter than one register go through a block on the stack.
#include <immintrin.h>

#include "component/VistrlCpu.h"
#include "component/VistrlPointKernels.h"

namespace Vistrl::detail {

namespace {

// ---- SSE2. Each operator maps the 16 bytes at From to their results.

__m128i Load16(const std::uint8_t* From) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(From));
}

// The steps of a bytewise kernel that change anything; each operator does only its own.
enum : unsigned { bsAnd = 1, bsOr = 2, bsXor = 4, bsPlus = 8, bsMinus = 16 };
unsigned BytewiseSteps(const TPointKernel& K) {
  return (K.AndMask != 0xFF ? bsAnd : 0u) | (K.OrMask != 0 ? bsOr : 0u) |
         (K.XorMask != 0 ? bsXor : 0u) | (K.Plus != 0 ? bsPlus : 0u) |
         (K.Minus != 0 ? bsMinus : 0u);
}
constexpr unsigned AllSteps = bsAnd | bsOr | bsXor | bsPlus | bsMinus;

template <unsigned Steps>
struct TBytewiseSse2 {
  __m128i And, Or, Xor, Plus, Minus;
  explicit TBytewiseSse2(const TPointKernel& K)
      : And(_mm_set1_epi8(static_cast<char>(K.AndMask))),
        Or(_mm_set1_epi8(static_cast<char>(K.OrMask))),
        Xor(_mm_set1_epi8(static_cast<char>(K.XorMask))),
        Plus(_mm_set1_epi8(static_cast<char>(K.Plus))),
        Minus(_mm_set1_epi8(static_cast<char>(K.Minus))) {}
  __m128i operator()(const std::uint8_t* From) const {
    __m128i X = Load16(From);
    if constexpr ((Steps & bsAnd) != 0) X = _mm_and_si128(X, And);
    if constexpr ((Steps & bsOr) != 0) X = _mm_or_si128(X, Or);
    if constexpr ((Steps & bsXor) != 0) X = _mm_xor_si128(X, Xor);
    if constexpr ((Steps & bsPlus) != 0) X = _mm_adds_epu8(X, Plus);
    if constexpr ((Steps & bsMinus) != 0) X = _mm_subs_epu8(X, Minus);
    return X;
  }
};

// The 16-bit shift moves bits across the two bytes of each lane; the mask drops them.
struct TShiftLeftSse2 {
  __m128i Count, Mask;
  explicit TShiftLeftSse2(const TPointKernel& K)
      : Count(_mm_cvtsi32_si128(K.Count)),
        Mask(_mm_set1_epi8(static_cast<char>((0xFFu << K.Count) & 0xFFu))) {}
  __m128i operator()(const std::uint8_t* From) const {
    return _mm_and_si128(_mm_sll_epi16(Load16(From), Count), Mask);
  }
};

struct TShiftRightSse2 {
  __m128i Count, Mask;
  explicit TShiftRightSse2(const TPointKernel& K)
      : Count(_mm_cvtsi32_si128(K.Count)),
        Mask(_mm_set1_epi8(static_cast<char>(0xFFu >> K.Count))) {}
  __m128i operator()(const std::uint8_t* From) const {
    return _mm_and_si128(_mm_srl_epi16(Load16(From), Count), Mask);
  }
};

// Channels from 16 on are capped at 16 first: 16 * 16 = 256 still fits a 16-bit lane and the
// unsigned pack saturates it to 255, where 255 * 255 would read as a negative lane.
struct TSquareSse2 {
  explicit TSquareSse2(const TPointKernel&) {}
  __m128i operator()(const std::uint8_t* From) const {
    const __m128i Zero = _mm_setzero_si128();
    const __m128i X = _mm_min_epu8(Load16(From), _mm_set1_epi8(16));
    const __m128i Lo = _mm_unpacklo_epi8(X, Zero);
    const __m128i Hi = _mm_unpackhi_epi8(X, Zero);
    return _mm_packus_epi16(_mm_mullo_epi16(Lo, Lo), _mm_mullo_epi16(Hi, Hi));
  }
};

// Each channel times Factor in double precision, where the product is exact; the clamp to
// 0..255 comes before the conversion, which rounds to nearest, ties to even (the rounding
// mode the program runs in).
struct TMultiplySse2 {
  __m128d Factor, Top, Bottom;
  explicit TMultiplySse2(const TPointKernel& K)
      : Factor(_mm_set1_pd(K.Factor)), Top(_mm_set1_pd(255.0)), Bottom(_mm_setzero_pd()) {}
  __m128i Two(__m128i Ints) const {
    const __m128d X = _mm_mul_pd(_mm_cvtepi32_pd(Ints), Factor);
    return _mm_cvtpd_epi32(_mm_max_pd(_mm_min_pd(X, Top), Bottom));
  }
  __m128i Four(__m128i Ints) const {
    return _mm_unpacklo_epi64(Two(Ints), Two(_mm_shuffle_epi32(Ints, 0xEE)));
  }
  __m128i Eight(__m128i Words) const {
    const __m128i Zero = _mm_setzero_si128();
    return _mm_packs_epi32(Four(_mm_unpacklo_epi16(Words, Zero)),
                           Four(_mm_unpackhi_epi16(Words, Zero)));
  }
  __m128i operator()(const std::uint8_t* From) const {
    const __m128i Zero = _mm_setzero_si128();
    const __m128i X = Load16(From);
    return _mm_packus_epi16(Eight(_mm_unpacklo_epi8(X, Zero)), Eight(_mm_unpackhi_epi8(X, Zero)));
  }
};

template <class TOp>
void RunSse2(std::uint8_t* Bytes, std::size_t Count, const TOp& Op) {
  constexpr std::size_t N = 16;
  alignas(N) std::uint8_t Block[N] = {};
  if (Count < 2 * N) {
    if (Count < N) {
      std::memcpy(Block, Bytes, Count);
      _mm_store_si128(reinterpret_cast<__m128i*>(Block), Op(Block));
      std::memcpy(Bytes, Block, Count);
    } else {
      std::memcpy(Block, Bytes + Count - N, N);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Bytes), Op(Bytes));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Bytes + Count - N), Op(Block));
    }
    return;
  }
  // The first and the last register's worth, from the bytes as they are; in between, whole
  // aligned registers.
  const __m128i Head = Op(Bytes);
  std::memcpy(Block, Bytes + Count - N, N);
  std::uint8_t* const End = Bytes + Count;
  std::uint8_t* P = Bytes + (N - reinterpret_cast<std::uintptr_t>(Bytes) % N) % N;
  // Each register stored before the next is loaded: loading several ahead of their stores
  // runs markedly slower over a picture larger than the caches.
  for (; P + N <= End; P += N)
    _mm_store_si128(reinterpret_cast<__m128i*>(P), Op(P));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(Bytes), Head);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(End - N), Op(Block));
}

// ---- AVX2. Every function that touches a 256-bit register carries the target attribute,
// the operators' bodies included. Each operator maps the 32 bytes at From to their results.

VISTREL_AVX2 __m256i Load32(const std::uint8_t* From) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(From));
}

template <unsigned Steps>
struct TBytewiseAvx2 {
  __m256i And, Or, Xor, Plus, Minus;
  VISTREL_AVX2 explicit TBytewiseAvx2(const TPointKernel& K)
      : And(_mm256_set1_epi8(static_cast<char>(K.AndMask))),
        Or(_mm256_set1_epi8(static_cast<char>(K.OrMask))),
        Xor(_mm256_set1_epi8(static_cast<char>(K.XorMask))),
        Plus(_mm256_set1_epi8(static_cast<char>(K.Plus))),
        Minus(_mm256_set1_epi8(static_cast<char>(K.Minus))) {}
  VISTREL_AVX2 __m256i operator()(const std::uint8_t* From) const {
    __m256i X = Load32(From);
    if constexpr ((Steps & bsAnd) != 0) X = _mm256_and_si256(X, And);
    if constexpr ((Steps & bsOr) != 0) X = _mm256_or_si256(X, Or);
    if constexpr ((Steps & bsXor) != 0) X = _mm256_xor_si256(X, Xor);
    if constexpr ((Steps & bsPlus) != 0) X = _mm256_adds_epu8(X, Plus);
    if constexpr ((Steps & bsMinus) != 0) X = _mm256_subs_epu8(X, Minus);
    return X;
  }
};

struct TShiftLeftAvx2 {
  __m128i Count;
  __m256i Mask;
  VISTREL_AVX2 explicit TShiftLeftAvx2(const TPointKernel& K)
      : Count(_mm_cvtsi32_si128(K.Count)),
        Mask(_mm256_set1_epi8(static_cast<char>((0xFFu << K.Count) & 0xFFu))) {}
  VISTREL_AVX2 __m256i operator()(const std::uint8_t* From) const {
    return _mm256_and_si256(_mm256_sll_epi16(Load32(From), Count), Mask);
  }
};

struct TShiftRightAvx2 {
  __m128i Count;
  __m256i Mask;
  VISTREL_AVX2 explicit TShiftRightAvx2(const TPointKernel& K)
      : Count(_mm_cvtsi32_si128(K.Count)),
        Mask(_mm256_set1_epi8(static_cast<char>(0xFFu >> K.Count))) {}
  VISTREL_AVX2 __m256i operator()(const std::uint8_t* From) const {
    return _mm256_and_si256(_mm256_srl_epi16(Load32(From), Count), Mask);
  }
};

// As TSquareSse2; unpacking and packing both stay within each 128-bit half, so the bytes
// come back in their order.
struct TSquareAvx2 {
  VISTREL_AVX2 explicit TSquareAvx2(const TPointKernel&) {}
  VISTREL_AVX2 __m256i operator()(const std::uint8_t* From) const {
    const __m256i Zero = _mm256_setzero_si256();
    const __m256i X = _mm256_min_epu8(Load32(From), _mm256_set1_epi8(16));
    const __m256i Lo = _mm256_unpacklo_epi8(X, Zero);
    const __m256i Hi = _mm256_unpackhi_epi8(X, Zero);
    return _mm256_packus_epi16(_mm256_mullo_epi16(Lo, Lo), _mm256_mullo_epi16(Hi, Hi));
  }
};

// The integer forms of TPointKernel::pkMultiply, eight channels at a time in 32-bit lanes;
// the packs saturate nothing below 65536, so results above 255 are capped before the last.
template <bool HalfUp>
struct TMultiplyAvx2 {
  __m256i Mantissa, Bias, Odd, One, Top, Order;
  __m128i Shift, ShiftLess1;
  VISTREL_AVX2 explicit TMultiplyAvx2(const TPointKernel& K)
      : Mantissa(_mm256_set1_epi32(static_cast<std::int32_t>(K.Mantissa))),
        Bias(_mm256_set1_epi32(static_cast<std::int32_t>(K.Bias))),
        Odd(_mm256_set1_epi32(static_cast<std::int32_t>(K.Odd))),
        One(_mm256_set1_epi32(1)),
        Top(_mm256_set1_epi16(255)),
        Order(_mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)),
        Shift(_mm_cvtsi32_si128(K.Shift)),
        ShiftLess1(_mm_cvtsi32_si128(K.Shift - 1)) {}
  VISTREL_AVX2 __m256i Eight(const std::uint8_t* From) const {
    const __m256i C = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(From)));
    const __m256i P = _mm256_mullo_epi32(C, Mantissa);
    if constexpr (HalfUp) {
      return _mm256_srli_epi32(_mm256_add_epi32(_mm256_srl_epi32(P, ShiftLess1), One), 1);
    } else {
      const __m256i Even = _mm256_and_si256(_mm256_srl_epi32(P, Shift), Odd);
      return _mm256_srl_epi32(_mm256_add_epi32(_mm256_add_epi32(P, Bias), Even), Shift);
    }
  }
  VISTREL_AVX2 __m256i operator()(const std::uint8_t* From) const {
    // The packs work within 128-bit halves and leave the 4-byte groups in the order
    // 0 2 4 6 | 1 3 5 7.
    const __m256i W0 = _mm256_min_epu16(_mm256_packus_epi32(Eight(From), Eight(From + 8)), Top);
    const __m256i W1 =
        _mm256_min_epu16(_mm256_packus_epi32(Eight(From + 16), Eight(From + 24)), Top);
    return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(W0, W1), Order);
  }
};

template <class TOp>
VISTREL_AVX2 void RunAvx2(std::uint8_t* Bytes, std::size_t Count, const TOp& Op) {
  constexpr std::size_t N = 32;
  alignas(N) std::uint8_t Block[N] = {};
  if (Count < 2 * N) {
    if (Count < N) {
      std::memcpy(Block, Bytes, Count);
      _mm256_store_si256(reinterpret_cast<__m256i*>(Block), Op(Block));
      std::memcpy(Bytes, Block, Count);
    } else {
      std::memcpy(Block, Bytes + Count - N, N);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Bytes), Op(Bytes));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(Bytes + Count - N), Op(Block));
    }
    return;
  }
  const __m256i Head = Op(Bytes);
  std::memcpy(Block, Bytes + Count - N, N);
  std::uint8_t* const End = Bytes + Count;
  std::uint8_t* P = Bytes + (N - reinterpret_cast<std::uintptr_t>(Bytes) % N) % N;
  for (; P + N <= End; P += N)
    _mm256_store_si256(reinterpret_cast<__m256i*>(P), Op(P));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(Bytes), Head);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(End - N), Op(Block));
}

}  // namespace

void ApplyKernelToRowSse2(std::uint8_t* Bytes, std::size_t Count, const TPointKernel& Kernel) {
  switch (Kernel.Kind) {
    case TPointKernel::pkBytewise:
      // The combinations the operations make; any other takes every step.
      switch (BytewiseSteps(Kernel)) {
        case 0:
          return;  // every byte stays
        case bsAnd:
          return RunSse2(Bytes, Count, TBytewiseSse2<bsAnd>(Kernel));
        case bsOr:
          return RunSse2(Bytes, Count, TBytewiseSse2<bsOr>(Kernel));
        case bsXor:
          return RunSse2(Bytes, Count, TBytewiseSse2<bsXor>(Kernel));
        case bsPlus:
          return RunSse2(Bytes, Count, TBytewiseSse2<bsPlus>(Kernel));
        case bsMinus:
          return RunSse2(Bytes, Count, TBytewiseSse2<bsMinus>(Kernel));
        case bsXor | bsPlus:
          return RunSse2(Bytes, Count, TBytewiseSse2<bsXor | bsPlus>(Kernel));
        case bsXor | bsMinus:
          return RunSse2(Bytes, Count, TBytewiseSse2<bsXor | bsMinus>(Kernel));
        default:
          return RunSse2(Bytes, Count, TBytewiseSse2<AllSteps>(Kernel));
      }
    case TPointKernel::pkShiftLeft:
      return RunSse2(Bytes, Count, TShiftLeftSse2(Kernel));
    case TPointKernel::pkShiftRight:
      return RunSse2(Bytes, Count, TShiftRightSse2(Kernel));
    case TPointKernel::pkSquare:
      return RunSse2(Bytes, Count, TSquareSse2(Kernel));
    case TPointKernel::pkMultiply:
      return RunSse2(Bytes, Count, TMultiplySse2(Kernel));
  }
}

VISTREL_AVX2 void ApplyKernelToRowAvx2(std::uint8_t* Bytes, std::size_t Count,
                                       const TPointKernel& Kernel) {
  switch (Kernel.Kind) {
    case TPointKernel::pkBytewise:
      switch (BytewiseSteps(Kernel)) {
        case 0:
          return;
        case bsAnd:
          return RunAvx2(Bytes, Count, TBytewiseAvx2<bsAnd>(Kernel));
        case bsOr:
          return RunAvx2(Bytes, Count, TBytewiseAvx2<bsOr>(Kernel));
        case bsXor:
          return RunAvx2(Bytes, Count, TBytewiseAvx2<bsXor>(Kernel));
        case bsPlus:
          return RunAvx2(Bytes, Count, TBytewiseAvx2<bsPlus>(Kernel));
        case bsMinus:
          return RunAvx2(Bytes, Count, TBytewiseAvx2<bsMinus>(Kernel));
        case bsXor | bsPlus:
          return RunAvx2(Bytes, Count, TBytewiseAvx2<bsXor | bsPlus>(Kernel));
        case bsXor | bsMinus:
          return RunAvx2(Bytes, Count, TBytewiseAvx2<bsXor | bsMinus>(Kernel));
        default:
          return RunAvx2(Bytes, Count, TBytewiseAvx2<AllSteps>(Kernel));
      }
    case TPointKernel::pkShiftLeft:
      return RunAvx2(Bytes, Count, TShiftLeftAvx2(Kernel));
    case TPointKernel::pkShiftRight:
      return RunAvx2(Bytes, Count, TShiftRightAvx2(Kernel));
    case TPointKernel::pkSquare:
      return RunAvx2(Bytes, Count, TSquareAvx2(Kernel));
    case TPointKernel::pkMultiply:
      if (Kernel.HalfUp) return RunAvx2(Bytes, Count, TMultiplyAvx2<true>(Kernel));
      return RunAvx2(Bytes, Count, TMultiplyAvx2<false>(Kernel));
  }
}

TPointRowFunction PointRowFunction() noexcept {
  return CpuHasAvx2() ? ApplyKernelToRowAvx2 : ApplyKernelToRowSse2;
}

}  // namespace Vistrl::detail
