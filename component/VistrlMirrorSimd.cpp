// The vector kernels of Mirror. Both reverse the order of 16 pixels (48 bytes, three
// registers) at a time; the pixels left over where the two ends of the work meet go
// through the plain kernels.
#include <immintrin.h>

#include <array>
#include <cstddef>

#include "component/VistrlCpu.h"
#include "component/VistrlMirrorKernels.h"

namespace Vistrl::detail {

namespace {

constexpr std::int32_t BlockPixels = 16;
constexpr std::size_t BlockBytes = 3 * BlockPixels;

struct TBlock {
  __m128i R[3];
};

TBlock LoadBlock(const std::uint8_t* From) {
  const auto* P = reinterpret_cast<const __m128i*>(From);
  return {{_mm_loadu_si128(P), _mm_loadu_si128(P + 1), _mm_loadu_si128(P + 2)}};
}

void StoreBlock(std::uint8_t* To, const TBlock& Block) {
  auto* P = reinterpret_cast<__m128i*>(To);
  for (int K = 0; K < 3; ++K)
    _mm_storeu_si128(P + K, Block.R[K]);
}

using TMask = std::array<std::uint8_t, 16>;

// Masks over the 48 bytes of a block, 16 for each register.
constexpr std::array<TMask, 3> Every3rdByte(int Phase) {
  std::array<TMask, 3> Result{};
  for (int J = 0; J < 3; ++J)
    for (int L = 0; L < 16; ++L)
      Result[static_cast<std::size_t>(J)][static_cast<std::size_t>(L)] =
          (16 * J + L) % 3 == Phase ? 0xFF : 0x00;
  return Result;
}
constexpr std::array<TMask, 3> Blues = Every3rdByte(0), Greens = Every3rdByte(1),
                               Reds = Every3rdByte(2);

__m128i LoadMask(const TMask& Mask) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(Mask.data()));
}

// ---- SSE2: no byte shuffle. Reversing the 48 bytes puts the pixels in reverse order with
// their channels reversed as well (red, green, blue); moving every byte two places within
// its pixel puts the channels back.

__m128i ReverseBytes(__m128i X) {
  X = _mm_or_si128(_mm_slli_epi16(X, 8), _mm_srli_epi16(X, 8));
  X = _mm_shufflehi_epi16(_mm_shufflelo_epi16(X, 0x1B), 0x1B);
  return _mm_shuffle_epi32(X, 0x4E);
}

TBlock ReverseBlockSse2(const TBlock& In) {
  const __m128i Y[3] = {ReverseBytes(In.R[2]), ReverseBytes(In.R[1]), ReverseBytes(In.R[0])};
  TBlock Out;
  for (std::size_t J = 0; J < 3; ++J) {
    // The byte two places on, and two places back, across the register boundaries.
    __m128i Next = _mm_srli_si128(Y[J], 2);
    if (J < 2) Next = _mm_or_si128(Next, _mm_slli_si128(Y[J + 1], 14));
    __m128i Previous = _mm_slli_si128(Y[J], 2);
    if (J > 0) Previous = _mm_or_si128(Previous, _mm_srli_si128(Y[J - 1], 14));
    Out.R[J] = _mm_or_si128(_mm_and_si128(Y[J], LoadMask(Greens[J])),
                            _mm_or_si128(_mm_and_si128(Next, LoadMask(Blues[J])),
                                         _mm_and_si128(Previous, LoadMask(Reds[J]))));
  }
  return Out;
}

// ---- AVX2 (byte shuffles of 128-bit registers): byte i of the reversed block comes from
// byte 3 * (15 - i / 3) + i % 3 of the block; Gather[J][K] picks, for register J of the
// result, the bytes that lie in register K of the block (0x80 makes a byte 0).

constexpr TMask Gather(int J, int K) {
  TMask Mask{};
  for (int L = 0; L < 16; ++L) {
    const int I = 16 * J + L;
    const int Source = 3 * (15 - I / 3) + I % 3;
    Mask[static_cast<std::size_t>(L)] =
        Source / 16 == K ? static_cast<std::uint8_t>(Source % 16) : std::uint8_t{0x80};
  }
  return Mask;
}
constexpr TMask Gather01 = Gather(0, 1), Gather02 = Gather(0, 2), Gather10 = Gather(1, 0),
                Gather11 = Gather(1, 1), Gather12 = Gather(1, 2), Gather20 = Gather(2, 0),
                Gather21 = Gather(2, 1);
// The three combinations not listed pick no byte.
static_assert(Gather(0, 0)[0] == 0x80 && Gather(2, 2)[15] == 0x80);

VISTREL_AVX2 __m128i Pick(__m128i X, const TMask& Mask) {
  return _mm_shuffle_epi8(X, LoadMask(Mask));
}

VISTREL_AVX2 TBlock ReverseBlockAvx2(const TBlock& In) {
  const __m128i* X = In.R;
  return {
      {_mm_or_si128(Pick(X[1], Gather01), Pick(X[2], Gather02)),
       _mm_or_si128(_mm_or_si128(Pick(X[0], Gather10), Pick(X[1], Gather11)), Pick(X[2], Gather12)),
       _mm_or_si128(Pick(X[0], Gather20), Pick(X[1], Gather21))}};
}

}  // namespace

// The last register's worth of each row is read before anything is written and stored
// last, over bytes that already hold the same values; rows shorter than that go the plain
// way.
void SwapRowsSse2(std::uint8_t* A, std::uint8_t* B, std::size_t Bytes) {
  constexpr std::size_t N = 16;
  if (Bytes < N) return SwapRowsPlain(A, B, Bytes);
  auto* TailA = reinterpret_cast<__m128i*>(A + Bytes - N);
  auto* TailB = reinterpret_cast<__m128i*>(B + Bytes - N);
  const __m128i LastA = _mm_loadu_si128(TailA), LastB = _mm_loadu_si128(TailB);
  for (std::size_t I = 0; I + N <= Bytes; I += N) {
    auto* P = reinterpret_cast<__m128i*>(A + I);
    auto* Q = reinterpret_cast<__m128i*>(B + I);
    const __m128i X = _mm_loadu_si128(P), Y = _mm_loadu_si128(Q);
    _mm_storeu_si128(P, Y);
    _mm_storeu_si128(Q, X);
  }
  _mm_storeu_si128(TailA, LastB);
  _mm_storeu_si128(TailB, LastA);
}

VISTREL_AVX2 void SwapRowsAvx2(std::uint8_t* A, std::uint8_t* B, std::size_t Bytes) {
  constexpr std::size_t N = 32;
  if (Bytes < N) return SwapRowsSse2(A, B, Bytes);
  auto* TailA = reinterpret_cast<__m256i*>(A + Bytes - N);
  auto* TailB = reinterpret_cast<__m256i*>(B + Bytes - N);
  const __m256i LastA = _mm256_loadu_si256(TailA), LastB = _mm256_loadu_si256(TailB);
  for (std::size_t I = 0; I + N <= Bytes; I += N) {
    auto* P = reinterpret_cast<__m256i*>(A + I);
    auto* Q = reinterpret_cast<__m256i*>(B + I);
    const __m256i X = _mm256_loadu_si256(P), Y = _mm256_loadu_si256(Q);
    _mm256_storeu_si256(P, Y);
    _mm256_storeu_si256(Q, X);
  }
  _mm256_storeu_si256(TailA, LastB);
  _mm256_storeu_si256(TailB, LastA);
}

// The rows are different, so the two blocks of each step never overlap: the block from the
// start of A and the one from the end of B are both read before either is written.
void SwapRowsReversedSse2(std::uint8_t* A, std::uint8_t* B, std::int32_t Width) {
  std::int32_t C = 0;
  std::uint8_t* Q = B + 3 * static_cast<std::size_t>(Width > 0 ? Width : 0);
  for (; C + BlockPixels <= Width; C += BlockPixels, A += BlockBytes) {
    Q -= BlockBytes;
    const TBlock L = LoadBlock(A), R = LoadBlock(Q);
    StoreBlock(A, ReverseBlockSse2(R));
    StoreBlock(Q, ReverseBlockSse2(L));
  }
  // Pixels C to Width - 1 of A are left, and pixels 0 to Width - 1 - C of B.
  SwapRowsReversedPlain(A, B, Width - C);
}

VISTREL_AVX2 void SwapRowsReversedAvx2(std::uint8_t* A, std::uint8_t* B, std::int32_t Width) {
  std::int32_t C = 0;
  std::uint8_t* Q = B + 3 * static_cast<std::size_t>(Width > 0 ? Width : 0);
  for (; C + BlockPixels <= Width; C += BlockPixels, A += BlockBytes) {
    Q -= BlockBytes;
    const TBlock L = LoadBlock(A), R = LoadBlock(Q);
    StoreBlock(A, ReverseBlockAvx2(R));
    StoreBlock(Q, ReverseBlockAvx2(L));
  }
  SwapRowsReversedPlain(A, B, Width - C);
}

// Blocks from both ends while they do not meet; fewer than 32 pixels remain in the middle.
void ReversePixelsSse2(std::uint8_t* Row, std::int32_t Width) {
  std::int32_t C = 0;
  for (; 2 * (C + BlockPixels) <= Width; C += BlockPixels) {
    std::uint8_t* P = Row + 3 * static_cast<std::size_t>(C);
    std::uint8_t* Q = Row + 3 * static_cast<std::size_t>(Width - C - BlockPixels);
    const TBlock L = LoadBlock(P), R = LoadBlock(Q);
    StoreBlock(P, ReverseBlockSse2(R));
    StoreBlock(Q, ReverseBlockSse2(L));
  }
  ReversePixelsPlain(Row + 3 * static_cast<std::size_t>(C), Width - 2 * C);
}

VISTREL_AVX2 void ReversePixelsAvx2(std::uint8_t* Row, std::int32_t Width) {
  std::int32_t C = 0;
  for (; 2 * (C + BlockPixels) <= Width; C += BlockPixels) {
    std::uint8_t* P = Row + 3 * static_cast<std::size_t>(C);
    std::uint8_t* Q = Row + 3 * static_cast<std::size_t>(Width - C - BlockPixels);
    const TBlock L = LoadBlock(P), R = LoadBlock(Q);
    StoreBlock(P, ReverseBlockAvx2(R));
    StoreBlock(Q, ReverseBlockAvx2(L));
  }
  ReversePixelsPlain(Row + 3 * static_cast<std::size_t>(C), Width - 2 * C);
}

TMirrorRowFunctions MirrorRowFunctions() noexcept {
  if (CpuHasAvx2()) return {SwapRowsAvx2, SwapRowsReversedAvx2, ReversePixelsAvx2};
  return {SwapRowsSse2, SwapRowsReversedSse2, ReversePixelsSse2};
}

}  // namespace Vistrl::detail
