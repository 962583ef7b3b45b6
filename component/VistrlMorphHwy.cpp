// The vector body of morphology: one or several passes over a band of rows in one sweep,
// on channel planes, a register of pixels at a time, in the order of FoldWindow. Pixels of
// four channels (blue, green, red, alpha) go the same way with a fourth plane that the
// choice made on the colours carries along, as MorphRgbaRowReference carries alpha.
//
// A position outside the picture is the neutral pixel: all channels 255 for erosion, 0 for
// dilation. It never wins a channel (a win is strictly lower or strictly higher), so folding
// it changes nothing, and a window padded with it folds exactly as the clipped window does:
// the first and last row and column need no code of their own.
//
// Several passes go row by row through a ring of three planar rows per pass: as soon as pass
// k has the three rows around a row, pass k + 1 folds that row. The rows in flight stay in
// the second-level cache, and the picture is read once and written once for all of them.
//
// This file is compiled once for every vector target (see hwy/foreach_target.h).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "component/VistrlMorphHwy.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
// Must come after foreach_target.h.
#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "component/VistrlHwyOps.h"
#include "component/VistrlMorphKernels.h"
#include "component/VistrlMorphReference.h"
#include "component/VistrlRgbaReference.h"

HWY_BEFORE_NAMESPACE();
namespace Vistrl::detail::HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

using DS = hn::ScalableTag<std::int8_t>;
using DU = hn::RebindToUnsigned<DS>;

// Picture columns handled per strip, so that the rows in flight of every pass stay in the
// cache however wide the picture is.
constexpr std::int32_t StripWidth = 4096;

// The planar rows of one sweep. Planar index I of a strip that starts at column First is
// picture column First - Lead + I: the strip with Lead columns on each side, more than the
// Passes columns that pass 1 must fold on each side for the strip's columns in the last pass,
// and a whole number of registers. Bytes are stored with their top bit flipped, so that signed
// arithmetic orders them as unsigned channels.
struct TSweep {
  std::int32_t Channels = 3;  // planes of a row
  std::int32_t Passes = 1;
  std::int32_t Lead = 0;
  std::int32_t Span = 0;  // planar columns of a strip
  std::size_t Plane = 0;  // bytes of one plane, with room for whole registers past the span
  std::vector<std::int8_t> Bytes;
  // Every row starts on a register's boundary, as do the registers a pass folds: the loads
  // of the centre column then never straddle two cache lines.
  std::int8_t* Base = nullptr;

  // Row Slot of pass Level's ring (Level 0: the picture itself); then the neutral rows of
  // erosion and dilation, the last pass's planar row and its interleaved bytes.
  std::int8_t* Row(std::int32_t Level, std::int32_t Slot) {
    return Base + (static_cast<std::size_t>(Level) * 3 + static_cast<std::size_t>(Slot)) *
                      static_cast<std::size_t>(Channels) * Plane;
  }
  std::int8_t* Neutral(bool Dilation) { return Row(Passes, Dilation ? 1 : 0); }
  std::int8_t* Out() { return Row(Passes, 2); }
  std::uint8_t* Interleaved() { return reinterpret_cast<std::uint8_t*>(Row(Passes + 1, 0)); }
  static constexpr std::int32_t ExtraRows = 6;
};

// A result larger than this goes to memory past the caches (streaming stores): it could not
// stay there anyway, and the stores then need not read the lines they replace first.
constexpr std::size_t StreamBytes = std::size_t{16} << 20;

// How many rows ahead of the one it splits Deinterleave fetches, a line for every line it
// reads, so that the requests go out at the pace of the reads.
constexpr std::int32_t PrefetchRows = 2;

// Count bytes from From to To, the whole lines of To with streaming stores.
void StreamCopy(const std::uint8_t* From, std::uint8_t* To, std::size_t Count) {
  const DU D;
  const std::size_t N = hn::Lanes(D);
  const auto Address = reinterpret_cast<std::uintptr_t>(To);
  std::size_t Head = (N - Address % N) % N;
  if (Head >= Count) {
    std::memcpy(To, From, Count);
    return;
  }
  std::memcpy(To, From, Head);
  std::size_t I = Head;
  for (; I + N <= Count; I += N)
    hn::Stream(hn::LoadU(D, From + I), D, To + I);
  std::memcpy(To + I, From + I, Count - I);
}

std::int8_t NeutralByte(bool Dilation) {
  return static_cast<std::int8_t>(Dilation ? 0x00 ^ 0x80 : 0xFF ^ 0x80);
}

#if HWY_TARGET <= HWY_AVX3_DL && HWY_ARCH_X86
// With byte permutes of two registers (VBMI), 64 pixels split into or join from their three
// planes in two permutes per plane, where the general shuffles take several more.
struct TPermutes {
  // [plane][step]: the byte indices of the two permutes.
  alignas(64) std::uint8_t Split[3][2][64];
  alignas(64) std::uint8_t Join[3][2][64];
};

constexpr TPermutes MakePermutes() {
  TPermutes T{};
  for (int C = 0; C < 3; ++C)
    for (int I = 0; I < 64; ++I) {
      // Planar byte I of plane C is interleaved byte 3I + C: from the first two registers
      // when below 128, else from the third, taken in the second step.
      const int From = 3 * I + C;
      T.Split[C][0][I] = static_cast<std::uint8_t>(From & 127);
      T.Split[C][1][I] = static_cast<std::uint8_t>(From < 128 ? I : 64 + From - 128);
    }
  for (int J = 0; J < 3; ++J)
    for (int M = 0; M < 64; ++M) {
      // Interleaved byte 64J + M is planar byte G / 3 of plane G % 3: blue and green in the
      // first step, red in the second.
      const int G = 64 * J + M, I = G / 3, C = G % 3;
      T.Join[J][0][M] = static_cast<std::uint8_t>(C == 1 ? 64 + I : I);
      T.Join[J][1][M] = static_cast<std::uint8_t>(C == 2 ? 64 + I : M);
    }
  return T;
}

constexpr TPermutes Permutes = MakePermutes();
#endif

void Deinterleave(const std::uint8_t* Pixels, std::int32_t Count, std::int8_t* Planes,
                  std::size_t Plane, std::ptrdiff_t Ahead) {
  const DU D;
  const DS Ds;
  const auto N = static_cast<std::int32_t>(hn::Lanes(D));
  const auto Bias = hn::Set(D, 0x80);
  std::int8_t* Blue = Planes;
  std::int8_t* Green = Planes + Plane;
  std::int8_t* Red = Planes + 2 * Plane;
  std::int32_t K = 0;
#if HWY_TARGET <= HWY_AVX3_DL && HWY_ARCH_X86
  {
    const __m512i S0a = _mm512_load_si512(Permutes.Split[0][0]);
    const __m512i S0b = _mm512_load_si512(Permutes.Split[0][1]);
    const __m512i S1a = _mm512_load_si512(Permutes.Split[1][0]);
    const __m512i S1b = _mm512_load_si512(Permutes.Split[1][1]);
    const __m512i S2a = _mm512_load_si512(Permutes.Split[2][0]);
    const __m512i S2b = _mm512_load_si512(Permutes.Split[2][1]);
    const __m512i X = Bias.raw;
    for (; K + 64 <= Count; K += 64, Pixels += 192) {
      if (Ahead != 0) {
        hwy::Prefetch(Pixels + Ahead);
        hwy::Prefetch(Pixels + Ahead + 64);
        hwy::Prefetch(Pixels + Ahead + 128);
      }
      const __m512i V0 = _mm512_xor_si512(_mm512_loadu_si512(Pixels), X);
      const __m512i V1 = _mm512_xor_si512(_mm512_loadu_si512(Pixels + 64), X);
      const __m512i V2 = _mm512_xor_si512(_mm512_loadu_si512(Pixels + 128), X);
      _mm512_storeu_si512(Blue + K,
                          _mm512_permutex2var_epi8(_mm512_permutex2var_epi8(V0, S0a, V1), S0b, V2));
      _mm512_storeu_si512(Green + K,
                          _mm512_permutex2var_epi8(_mm512_permutex2var_epi8(V0, S1a, V1), S1b, V2));
      _mm512_storeu_si512(Red + K,
                          _mm512_permutex2var_epi8(_mm512_permutex2var_epi8(V0, S2a, V1), S2b, V2));
    }
  }
#endif
  for (; K + N <= Count; K += N, Pixels += 3 * N) {
    if (Ahead != 0)
      for (std::int32_t L = 0; L < 3 * N; L += 64)
        hwy::Prefetch(Pixels + Ahead + L);
    hn::Vec<DU> B, G, R;
    LoadRgb(D, Pixels, B, G, R);
    hn::StoreU(hn::BitCast(Ds, hn::Xor(B, Bias)), Ds, Blue + K);
    hn::StoreU(hn::BitCast(Ds, hn::Xor(G, Bias)), Ds, Green + K);
    hn::StoreU(hn::BitCast(Ds, hn::Xor(R, Bias)), Ds, Red + K);
  }
  for (; K < Count; ++K, Pixels += 3) {
    Blue[K] = static_cast<std::int8_t>(Pixels[0] ^ 0x80u);
    Green[K] = static_cast<std::int8_t>(Pixels[1] ^ 0x80u);
    Red[K] = static_cast<std::int8_t>(Pixels[2] ^ 0x80u);
  }
}

// With Stream, where InterleaveStreams says so, the whole registers go past the caches
// (Pixels then starts on a register's boundary).
#if HWY_TARGET <= HWY_AVX3_DL && HWY_ARCH_X86
constexpr bool InterleaveStreams = true;
#else
constexpr bool InterleaveStreams = false;
#endif

void Interleave(const std::int8_t* Planes, std::size_t Plane, std::int32_t Count,
                std::uint8_t* Pixels, bool Stream = false) {
  const DU D;
  const DS Ds;
  const auto N = static_cast<std::int32_t>(hn::Lanes(D));
  const auto Bias = hn::Set(D, 0x80);
  const std::int8_t* Blue = Planes;
  const std::int8_t* Green = Planes + Plane;
  const std::int8_t* Red = Planes + 2 * Plane;
  std::int32_t K = 0;
#if HWY_TARGET <= HWY_AVX3_DL && HWY_ARCH_X86
  {
    const __m512i J0a = _mm512_load_si512(Permutes.Join[0][0]);
    const __m512i J0b = _mm512_load_si512(Permutes.Join[0][1]);
    const __m512i J1a = _mm512_load_si512(Permutes.Join[1][0]);
    const __m512i J1b = _mm512_load_si512(Permutes.Join[1][1]);
    const __m512i J2a = _mm512_load_si512(Permutes.Join[2][0]);
    const __m512i J2b = _mm512_load_si512(Permutes.Join[2][1]);
    const __m512i X = Bias.raw;
    const auto Join = [&](std::int32_t At, __m512i Ja, __m512i Jb) {
      const __m512i B = _mm512_loadu_si512(Blue + At);
      const __m512i G = _mm512_loadu_si512(Green + At);
      const __m512i R = _mm512_loadu_si512(Red + At);
      return _mm512_xor_si512(_mm512_permutex2var_epi8(_mm512_permutex2var_epi8(B, Ja, G), Jb, R),
                              X);
    };
    if (Stream)
      for (; K + 64 <= Count; K += 64, Pixels += 192) {
        _mm512_stream_si512(reinterpret_cast<__m512i*>(Pixels), Join(K, J0a, J0b));
        _mm512_stream_si512(reinterpret_cast<__m512i*>(Pixels + 64), Join(K, J1a, J1b));
        _mm512_stream_si512(reinterpret_cast<__m512i*>(Pixels + 128), Join(K, J2a, J2b));
      }
    for (; K + 64 <= Count; K += 64, Pixels += 192) {
      _mm512_storeu_si512(Pixels, Join(K, J0a, J0b));
      _mm512_storeu_si512(Pixels + 64, Join(K, J1a, J1b));
      _mm512_storeu_si512(Pixels + 128, Join(K, J2a, J2b));
    }
  }
#else
  (void)Stream;
#endif
  for (; K + N <= Count; K += N, Pixels += 3 * N)
    StoreRgb(hn::Xor(hn::BitCast(D, hn::LoadU(Ds, Blue + K)), Bias),
             hn::Xor(hn::BitCast(D, hn::LoadU(Ds, Green + K)), Bias),
             hn::Xor(hn::BitCast(D, hn::LoadU(Ds, Red + K)), Bias), D, Pixels);
  for (; K < Count; ++K, Pixels += 3) {
    Pixels[0] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(Blue[K]) ^ 0x80u);
    Pixels[1] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(Green[K]) ^ 0x80u);
    Pixels[2] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(Red[K]) ^ 0x80u);
  }
}

// Four-channel pixels into four planes, the colours with their top bit flipped as above;
// alpha is never compared and goes as it is.
void DeinterleaveRgba(const std::uint8_t* Pixels, std::int32_t Count, std::int8_t* Planes,
                      std::size_t Plane, std::ptrdiff_t Ahead) {
  const DU D;
  const DS Ds;
  const auto N = static_cast<std::int32_t>(hn::Lanes(D));
  const auto Bias = hn::Set(D, 0x80);
  std::int8_t* Blue = Planes;
  std::int8_t* Green = Planes + Plane;
  std::int8_t* Red = Planes + 2 * Plane;
  std::int8_t* Alpha = Planes + 3 * Plane;
  std::int32_t K = 0;
  for (; K + N <= Count; K += N, Pixels += 4 * N) {
    if (Ahead != 0)
      for (std::int32_t L = 0; L < 4 * N; L += 64)
        hwy::Prefetch(Pixels + Ahead + L);
    hn::Vec<DU> B, G, R, A;
    hn::LoadInterleaved4(D, Pixels, B, G, R, A);
    hn::StoreU(hn::BitCast(Ds, hn::Xor(B, Bias)), Ds, Blue + K);
    hn::StoreU(hn::BitCast(Ds, hn::Xor(G, Bias)), Ds, Green + K);
    hn::StoreU(hn::BitCast(Ds, hn::Xor(R, Bias)), Ds, Red + K);
    hn::StoreU(hn::BitCast(Ds, A), Ds, Alpha + K);
  }
  for (; K < Count; ++K, Pixels += 4) {
    Blue[K] = static_cast<std::int8_t>(Pixels[0] ^ 0x80u);
    Green[K] = static_cast<std::int8_t>(Pixels[1] ^ 0x80u);
    Red[K] = static_cast<std::int8_t>(Pixels[2] ^ 0x80u);
    Alpha[K] = static_cast<std::int8_t>(Pixels[3]);
  }
}

void InterleaveRgba(const std::int8_t* Planes, std::size_t Plane, std::int32_t Count,
                    std::uint8_t* Pixels) {
  const DU D;
  const DS Ds;
  const auto N = static_cast<std::int32_t>(hn::Lanes(D));
  const auto Bias = hn::Set(D, 0x80);
  const std::int8_t* Blue = Planes;
  const std::int8_t* Green = Planes + Plane;
  const std::int8_t* Red = Planes + 2 * Plane;
  const std::int8_t* Alpha = Planes + 3 * Plane;
  std::int32_t K = 0;
  for (; K + N <= Count; K += N, Pixels += 4 * N)
    hn::StoreInterleaved4(hn::Xor(hn::BitCast(D, hn::LoadU(Ds, Blue + K)), Bias),
                          hn::Xor(hn::BitCast(D, hn::LoadU(Ds, Green + K)), Bias),
                          hn::Xor(hn::BitCast(D, hn::LoadU(Ds, Red + K)), Bias),
                          hn::BitCast(D, hn::LoadU(Ds, Alpha + K)), D, Pixels);
  for (; K < Count; ++K, Pixels += 4) {
    Pixels[0] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(Blue[K]) ^ 0x80u);
    Pixels[1] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(Green[K]) ^ 0x80u);
    Pixels[2] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(Red[K]) ^ 0x80u);
    Pixels[3] = static_cast<std::uint8_t>(Alpha[K]);
  }
}

// The bitwise majority of three registers: one instruction where the target has one.
template <class V>
HWY_INLINE V Majority(V A, V B, V C) {
#if HWY_TARGET <= HWY_AVX3 && HWY_ARCH_X86
  return V{_mm512_ternarylogic_epi32(A.raw, B.raw, C.raw, 0xE8)};
#else
  return hn::IfVecThenElse(hn::Xor(A, B), C, A);
#endif
}

// The lanes whose top bit is set: AVX-512 reads the top bit alone.
template <class V>
HWY_INLINE auto TopBitSet(V X) {
#if HWY_TARGET <= HWY_AVX3 && HWY_ARCH_X86
  return hn::MaskFromVec(X);
#else
  return hn::Lt(X, hn::Zero(hn::DFromV<V>()));
#endif
}

// MajorityChoice for a register of pixels, the candidates being the planar pixels at At. The
// saturating difference is negative exactly where the candidate wins its channel; the bitwise
// majority of the three differences then has its top bit set where two or three channels win.
// With four channels the chosen pixel brings its alpha (the fourth plane); with three, Alpha
// is left alone.
template <bool Dilation, int Channels, class V>
HWY_INLINE void Fold(V& Blue, V& Green, V& Red, V& Alpha, const std::int8_t* At,
                     std::size_t Plane) {
  const hn::DFromV<V> D;
  V B = hn::LoadU(D, At);
  V G = hn::LoadU(D, At + Plane);
  V R = hn::LoadU(D, At + 2 * Plane);
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
  // Each candidate in a register of its own: where the difference takes it from memory (as
  // a dilation's can), the selection below reads it a second time.
  __asm__("" : "+v"(B.raw), "+v"(G.raw), "+v"(R.raw));
#endif
  const V WinB = Dilation ? hn::SaturatedSub(Blue, B) : hn::SaturatedSub(B, Blue);
  const V WinG = Dilation ? hn::SaturatedSub(Green, G) : hn::SaturatedSub(G, Green);
  const V WinR = Dilation ? hn::SaturatedSub(Red, R) : hn::SaturatedSub(R, Red);
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
  const __m512i Keep = _mm512_shuffle_epi8(_mm512_set1_epi8(-1), Majority(WinB, WinG, WinR).raw);
  Blue = V{_mm512_ternarylogic_epi32(Keep, Blue.raw, B.raw, 0xCA)};
  Green = V{_mm512_ternarylogic_epi32(Keep, Green.raw, G.raw, 0xCA)};
  Red = V{_mm512_ternarylogic_epi32(Keep, Red.raw, R.raw, 0xCA)};
  if constexpr (Channels == 4)
    Alpha = V{_mm512_ternarylogic_epi32(Keep, Alpha.raw, hn::LoadU(D, At + 3 * Plane).raw, 0xCA)};
#else
  const auto Take = TopBitSet(Majority(WinB, WinG, WinR));
  Blue = hn::IfThenElse(Take, B, Blue);
  Green = hn::IfThenElse(Take, G, Green);
  Red = hn::IfThenElse(Take, R, Red);
  if constexpr (Channels == 4) Alpha = hn::IfThenElse(Take, hn::LoadU(D, At + 3 * Plane), Alpha);
#endif
}

// Four registers side by side fold the same candidate column: the nine folds of one register
// wait for each other, four independent ones keep the vector units busy meanwhile.
template <bool Dilation, int Channels, class V>
HWY_INLINE void Fold4(V& B0, V& G0, V& R0, V& A0, V& B1, V& G1, V& R1, V& A1, V& B2, V& G2, V& R2,
                      V& A2, V& B3, V& G3, V& R3, V& A3, const std::int8_t* At, std::size_t Plane) {
  const auto N = static_cast<std::ptrdiff_t>(hn::Lanes(hn::DFromV<V>()));
  Fold<Dilation, Channels>(B0, G0, R0, A0, At, Plane);
  Fold<Dilation, Channels>(B1, G1, R1, A1, At + N, Plane);
  Fold<Dilation, Channels>(B2, G2, R2, A2, At + 2 * N, Plane);
  Fold<Dilation, Channels>(B3, G3, R3, A3, At + 3 * N, Plane);
}

// The register of the alpha plane at At, where there is one.
template <int Channels, class D>
HWY_INLINE hn::Vec<D> LoadAlpha(D Tag, const std::int8_t* At, std::size_t Plane) {
  if constexpr (Channels == 4)
    return hn::Load(Tag, At + 3 * Plane);
  else
    return hn::Zero(Tag);
}

// One planar row of a pass: planar columns Begin to End - 1 of To (and the rest of the last
// register) from the rows around it, in the order of FoldWindow. Every call is spelt out
// rather than looped over the rows, so that the compiler keeps all the running registers
// and the row addresses in registers at every optimisation level.
template <bool Dilation, int Channels>
void FoldRow(const std::int8_t* Up, const std::int8_t* Here, const std::int8_t* Down,
             std::int8_t* To, std::int32_t Begin, std::int32_t End, std::size_t Plane) {
  const DS D;
  const auto N = static_cast<std::int32_t>(hn::Lanes(D));
  const std::size_t P2 = 2 * Plane, P3 = 3 * Plane;
  std::int32_t K = Begin;
  for (; K + 3 * N < End; K += 4 * N) {
    const std::int8_t* H = Here + K;
    auto B0 = hn::Load(D, H), G0 = hn::Load(D, H + Plane), R0 = hn::Load(D, H + P2);
    auto B1 = hn::Load(D, H + N), G1 = hn::Load(D, H + Plane + N), R1 = hn::Load(D, H + P2 + N);
    auto B2 = hn::Load(D, H + 2 * N), G2 = hn::Load(D, H + Plane + 2 * N),
         R2 = hn::Load(D, H + P2 + 2 * N);
    auto B3 = hn::Load(D, H + 3 * N), G3 = hn::Load(D, H + Plane + 3 * N),
         R3 = hn::Load(D, H + P2 + 3 * N);
    auto A0 = LoadAlpha<Channels>(D, H, Plane), A1 = LoadAlpha<Channels>(D, H + N, Plane),
         A2 = LoadAlpha<Channels>(D, H + 2 * N, Plane),
         A3 = LoadAlpha<Channels>(D, H + 3 * N, Plane);
    const std::int8_t* U = Up + K;
    const std::int8_t* W = Down + K;
#define VISTREL_FOLD4(At)                                                                       \
  Fold4<Dilation, Channels>(B0, G0, R0, A0, B1, G1, R1, A1, B2, G2, R2, A2, B3, G3, R3, A3, At, \
                            Plane)
    VISTREL_FOLD4(U - 1);
    VISTREL_FOLD4(U);
    VISTREL_FOLD4(U + 1);
    VISTREL_FOLD4(H - 1);
    VISTREL_FOLD4(H);
    VISTREL_FOLD4(H + 1);
    VISTREL_FOLD4(W - 1);
    VISTREL_FOLD4(W);
    VISTREL_FOLD4(W + 1);
#undef VISTREL_FOLD4
    std::int8_t* T = To + K;
    hn::Store(B0, D, T), hn::Store(G0, D, T + Plane), hn::Store(R0, D, T + P2);
    hn::Store(B1, D, T + N), hn::Store(G1, D, T + Plane + N), hn::Store(R1, D, T + P2 + N);
    hn::Store(B2, D, T + 2 * N), hn::Store(G2, D, T + Plane + 2 * N);
    hn::Store(R2, D, T + P2 + 2 * N);
    hn::Store(B3, D, T + 3 * N), hn::Store(G3, D, T + Plane + 3 * N);
    hn::Store(R3, D, T + P2 + 3 * N);
    if constexpr (Channels == 4) {
      hn::Store(A0, D, T + P3), hn::Store(A1, D, T + P3 + N);
      hn::Store(A2, D, T + P3 + 2 * N), hn::Store(A3, D, T + P3 + 3 * N);
    }
  }
  for (; K < End; K += N) {
    const std::int8_t* H = Here + K;
    const std::int8_t* U = Up + K;
    const std::int8_t* W = Down + K;
    auto B = hn::Load(D, H), G = hn::Load(D, H + Plane), R = hn::Load(D, H + P2);
    auto A = LoadAlpha<Channels>(D, H, Plane);
    Fold<Dilation, Channels>(B, G, R, A, U - 1, Plane);
    Fold<Dilation, Channels>(B, G, R, A, U, Plane);
    Fold<Dilation, Channels>(B, G, R, A, U + 1, Plane);
    Fold<Dilation, Channels>(B, G, R, A, H - 1, Plane);
    Fold<Dilation, Channels>(B, G, R, A, H, Plane);
    Fold<Dilation, Channels>(B, G, R, A, H + 1, Plane);
    Fold<Dilation, Channels>(B, G, R, A, W - 1, Plane);
    Fold<Dilation, Channels>(B, G, R, A, W, Plane);
    Fold<Dilation, Channels>(B, G, R, A, W + 1, Plane);
    hn::Store(B, D, To + K), hn::Store(G, D, To + Plane + K), hn::Store(R, D, To + P2 + K);
    if constexpr (Channels == 4) hn::Store(A, D, To + P3 + K);
  }
}

// Planar columns [Begin, End) of a row, in every plane, become the neutral pixel.
void Neutralize(std::int8_t* Planes, std::size_t Plane, std::int32_t Channels, std::int32_t Begin,
                std::int32_t End, std::int8_t Neutral) {
  if (Begin >= End) return;
  for (int P = 0; P < Channels; ++P)
    std::memset(Planes + static_cast<std::size_t>(P) * Plane + Begin, Neutral,
                static_cast<std::size_t>(End - Begin));
}

// Passes passes over rows FirstRow to LastRow - 1 of pixels of Channels bytes, row Y of the
// source at Source + Y * SourceStride and of the result at Dest + Y * DestStride; bit K - 1 of
// Dilations set makes pass K a dilation, clear an erosion.
//
// The same rows as source and result work too, for every row of the picture in one band: a
// result row is written Passes rows after its source row was split, when the rows below it
// are all in the rings already, and the rows above are read later. A strip would then read
// columns its neighbour has written, so the picture goes in one strip as wide as it is.
template <int Channels>
void Sweep(const std::uint8_t* Source, std::ptrdiff_t SourceStride, std::uint8_t* Dest,
           std::ptrdiff_t DestStride, std::int32_t Width, std::int32_t Height,
           std::int32_t FirstRow, std::int32_t LastRow, std::int32_t Passes,
           std::uint32_t Dilations) {
  const DS D;
  const auto N = static_cast<std::int32_t>(hn::Lanes(D));
  const bool InPlace = Source == Dest && SourceStride == DestStride;
  const std::int32_t Strip = InPlace ? Width : std::min(StripWidth, Width);
  const auto Dilating = [&](std::int32_t K) { return PassDilates(Dilations, K); };
  // The positions outside the picture that pass K reads.
  const auto NeutralFor = [&](std::int32_t K) { return NeutralByte(Dilating(K)); };
  const bool Streaming = static_cast<std::size_t>(DestStride < 0 ? -DestStride : DestStride) *
                             static_cast<std::size_t>(Height) >=
                         StreamBytes;
  thread_local TSweep S;
  S.Channels = Channels;
  S.Passes = Passes;
  S.Lead = (Passes + N) / N * N + N;
  S.Span = S.Lead + Strip + S.Lead;
  // The loads of the last register reach a register past the span.
  S.Plane = static_cast<std::size_t>((S.Span + 2 * N + HWY_MAX_BYTES - 1) / HWY_MAX_BYTES *
                                     HWY_MAX_BYTES);
  const std::size_t Need =
      static_cast<std::size_t>(3 * Passes + TSweep::ExtraRows) * Channels * S.Plane;
  // Zeroed when made, so that lanes past the span compute on defined bytes; their results
  // are never stored in the picture.
  if (S.Bytes.size() < Need + HWY_MAX_BYTES) S.Bytes.assign(Need + HWY_MAX_BYTES, 0);
  const auto Address = reinterpret_cast<std::uintptr_t>(S.Bytes.data());
  S.Base =
      S.Bytes.data() + ((Address + HWY_MAX_BYTES - 1) / HWY_MAX_BYTES * HWY_MAX_BYTES - Address);
  std::memset(S.Neutral(false), NeutralByte(false), Channels * S.Plane);
  std::memset(S.Neutral(true), NeutralByte(true), Channels * S.Plane);

  for (std::int32_t First = 0; First < Width; First += Strip) {
    const std::int32_t Count = std::min(Strip, Width - First);
    // Planar index of picture column C: C - Origin.
    const std::int32_t Origin = First - S.Lead;
    // The planar columns outside the picture, on each side.
    const std::int32_t LeftEnd = std::clamp(-Origin, 0, S.Span);
    const std::int32_t RightBegin = std::clamp(Width - Origin, 0, S.Span);
    const std::int32_t ReadFirst = Origin + LeftEnd, ReadLast = Origin + RightBegin;

    // The rows of pass K (0: the picture) a band needs: Passes - K on each side of it.
    const auto Begin = [&](std::int32_t K) { return std::max(0, FirstRow - (Passes - K)); };
    const auto End = [&](std::int32_t K) { return std::min(Height, LastRow + (Passes - K)); };
    const auto Slot = [](std::int32_t R) { return R % 3; };

    // The columns outside the picture hold the neutral pixel of the pass that reads them. The
    // split of a row writes none of them, a pass only those its last register reaches, so
    // they are set once for the strip here and mended after each pass below.
    for (std::int32_t Level = 0; Level < Passes; ++Level)
      for (std::int32_t I = 0; I < 3; ++I) {
        Neutralize(S.Row(Level, I), S.Plane, Channels, 0, LeftEnd, NeutralFor(Level + 1));
        Neutralize(S.Row(Level, I), S.Plane, Channels, RightBegin, S.Span, NeutralFor(Level + 1));
      }

    for (std::int32_t T = Begin(0); T < End(0) + Passes; ++T) {
      if (T < End(0)) {
        std::int8_t* To = S.Row(0, Slot(T));
        const std::uint8_t* Pixels =
            Source + T * SourceStride + std::ptrdiff_t{ReadFirst} * Channels;
        const std::ptrdiff_t Ahead = T + PrefetchRows < End(0) ? PrefetchRows * SourceStride : 0;
        if constexpr (Channels == 4)
          DeinterleaveRgba(Pixels, ReadLast - ReadFirst, To + LeftEnd, S.Plane, Ahead);
        else
          Deinterleave(Pixels, ReadLast - ReadFirst, To + LeftEnd, S.Plane, Ahead);
      }
      for (std::int32_t K = 1; K <= Passes; ++K) {
        const std::int32_t R = T - K;
        if (R < Begin(K) || R >= End(K)) continue;
        const bool Dilation = Dilating(K);
        const auto Around = [&](std::int32_t Row) -> const std::int8_t* {
          return Row < 0 || Row >= Height ? S.Neutral(Dilation) : S.Row(K - 1, Slot(Row));
        };
        // Pass K folds the strip's columns and Passes - K more on each side that lie in the
        // picture (the next pass reads the neutral pixel outside it), from the register
        // that holds the first of them.
        const std::int32_t Extra = Passes - K;
        const std::int32_t From = std::max(S.Lead - Extra, LeftEnd) / N * N;
        const std::int32_t Last = std::min(S.Lead + Count + Extra, RightBegin);
        std::int8_t* To = K == Passes ? S.Out() : S.Row(K, Slot(R));
        if (Dilation)
          FoldRow<true, Channels>(Around(R - 1), Around(R), Around(R + 1), To, From, Last, S.Plane);
        else
          FoldRow<false, Channels>(Around(R - 1), Around(R), Around(R + 1), To, From, Last,
                                   S.Plane);
        std::uint8_t* Pixels = Dest + R * DestStride + std::ptrdiff_t{First} * Channels;
        const auto Join = [&](std::uint8_t* Into) {
          if constexpr (Channels == 4)
            InterleaveRgba(To + S.Lead, S.Plane, Count, Into);
          else
            Interleave(To + S.Lead, S.Plane, Count, Into);
        };
        if (K < Passes) {
          // FoldRow wrote whole registers, From to Last rounded up.
          Neutralize(To, S.Plane, Channels, From, LeftEnd, NeutralFor(K + 1));
          Neutralize(To, S.Plane, Channels, RightBegin, std::min(S.Span, (Last + N - 1) / N * N),
                     NeutralFor(K + 1));
        } else if (Streaming && Channels == 3 && InterleaveStreams &&
                   reinterpret_cast<std::uintptr_t>(Pixels) % 64 == 0) {
          // Straight into the picture: no staging row to copy from.
          Interleave(To + S.Lead, S.Plane, Count, Pixels, true);
        } else if (Streaming) {
          Join(S.Interleaved());
          StreamCopy(S.Interleaved(), Pixels, static_cast<std::size_t>(Count) * Channels);
        } else {
          Join(Pixels);
        }
      }
    }
  }
  if (Streaming) hwy::FlushStream();
}

}  // namespace

void MorphSweep(std::uint32_t Dilations, const std::uint8_t* Source, std::uint8_t* Dest,
                std::int32_t Width, std::int32_t Height, std::int32_t FirstRow,
                std::int32_t LastRow, std::int32_t Passes) {
  const auto Stride = static_cast<std::ptrdiff_t>(platform::DibStride24(Width));
  Sweep<3>(Source, Stride, Dest, Stride, Width, Height, FirstRow, LastRow, Passes, Dilations);
}

void MorphRgbaSweep(std::uint32_t Dilations, const std::uint8_t* Source,
                    std::ptrdiff_t SourceStride, std::uint8_t* Dest, std::ptrdiff_t DestStride,
                    std::int32_t Width, std::int32_t Height, std::int32_t FirstRow,
                    std::int32_t LastRow, std::int32_t Passes) {
  Sweep<4>(Source, SourceStride, Dest, DestStride, Width, Height, FirstRow, LastRow, Passes,
           Dilations);
}

}  // namespace Vistrl::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Vistrl::detail {

HWY_EXPORT(MorphSweep);
HWY_EXPORT(MorphRgbaSweep);

std::int32_t SweepPasses(std::int32_t Passes) noexcept {
  if (PlainKernels()) return std::min<std::int32_t>(Passes, 1);
  return std::clamp<std::int32_t>(Passes, 0, MaxSweepPasses);
}

void MorphMixedBand(std::uint32_t Dilations, std::int32_t Passes, const std::uint8_t* Source,
                    std::uint8_t* Dest, std::int32_t Width, std::int32_t Height,
                    std::int32_t FirstRow, std::int32_t LastRow) {
  if (Width <= 0 || FirstRow >= LastRow || Passes <= 0) return;
  const auto Dilating = [&](std::int32_t K) { return PassDilates(Dilations, K); };
  if (PlainKernels()) {
    if (Passes == 1)
      return MorphRowsReference(Dilating(1), Source, Dest, Width, Height, FirstRow, LastRow);
    // The plain way: each pass into a picture of its own, over the rows the next one reads.
    const std::size_t Bytes = platform::DibStride24(Width) * static_cast<std::size_t>(Height);
    std::vector<std::uint8_t> From(Source, Source + Bytes), To(Bytes);
    for (std::int32_t K = 1; K <= Passes; ++K) {
      const std::int32_t Begin = std::max(0, FirstRow - (Passes - K));
      const std::int32_t End = std::min(Height, LastRow + (Passes - K));
      MorphRowsReference(Dilating(K), From.data(), K == Passes ? Dest : To.data(), Width, Height,
                         Begin, End);
      std::swap(From, To);
    }
    return;
  }
  VISTREL_DISPATCH(MorphSweep)
  (Dilations, Source, Dest, Width, Height, FirstRow, LastRow, Passes);
}

void MorphRgbaMixedBand(std::uint32_t Dilations, std::int32_t Passes, const std::uint8_t* Source,
                        std::ptrdiff_t SourceStride, std::uint8_t* Dest, std::ptrdiff_t DestStride,
                        std::int32_t Width, std::int32_t Height, std::int32_t FirstRow,
                        std::int32_t LastRow) {
  if (Width <= 0 || FirstRow >= LastRow || Passes <= 0) return;
  if (!PlainKernels()) {
    VISTREL_DISPATCH(MorphRgbaSweep)
    (Dilations, Source, SourceStride, Dest, DestStride, Width, Height, FirstRow, LastRow, Passes);
    return;
  }
  // The plain way: each pass over the rows the next one reads, into rows of its own but the
  // last; in place, from a copy of the picture.
  const auto RowBytes = static_cast<std::ptrdiff_t>(4 * static_cast<std::size_t>(Width));
  const auto PassRows = [&](bool Dilation, const std::uint8_t* From, std::ptrdiff_t FromStride,
                            std::uint8_t* To, std::ptrdiff_t ToStride, std::int32_t Begin,
                            std::int32_t End) {
    for (std::int32_t Y = Begin; Y < End; ++Y) {
      const std::uint8_t* Row = From + Y * FromStride;
      MorphRgbaRowReference(Dilation, Y > 0 ? Row - FromStride : nullptr, Row,
                            Y + 1 < Height ? Row + FromStride : nullptr, To + Y * ToStride, Width,
                            0, Width);
    }
  };
  if (Passes == 1 && Source != Dest)
    return PassRows(PassDilates(Dilations, 1), Source, SourceStride, Dest, DestStride, FirstRow,
                    LastRow);
  const std::size_t Bytes = static_cast<std::size_t>(RowBytes) * static_cast<std::size_t>(Height);
  std::vector<std::uint8_t> From(Bytes), To(Bytes);
  for (std::int32_t Y = 0; Y < Height; ++Y)
    std::memcpy(From.data() + Y * RowBytes, Source + Y * SourceStride,
                static_cast<std::size_t>(RowBytes));
  for (std::int32_t K = 1; K <= Passes; ++K) {
    const std::int32_t Begin = std::max(0, FirstRow - (Passes - K));
    const std::int32_t End = std::min(Height, LastRow + (Passes - K));
    if (K == Passes)
      PassRows(PassDilates(Dilations, K), From.data(), RowBytes, Dest, DestStride, Begin, End);
    else
      PassRows(PassDilates(Dilations, K), From.data(), RowBytes, To.data(), RowBytes, Begin, End);
    std::swap(From, To);
  }
}

void MorphBand(bool Dilation, std::int32_t Passes, const std::uint8_t* Source, std::uint8_t* Dest,
               std::int32_t Width, std::int32_t Height, std::int32_t FirstRow,
               std::int32_t LastRow) {
  MorphMixedBand(Dilation ? ~std::uint32_t{0} : 0, Passes, Source, Dest, Width, Height, FirstRow,
                 LastRow);
}

void MorphRows(bool Dilation, const std::uint8_t* Source, std::uint8_t* Dest, std::int32_t Width,
               std::int32_t Height, std::int32_t FirstRow, std::int32_t LastRow) {
  MorphBand(Dilation, 1, Source, Dest, Width, Height, FirstRow, LastRow);
}

void MorphPass(bool Dilation, const std::uint8_t* Source, std::uint8_t* Dest, std::int32_t Width,
               std::int32_t Height) {
  if (Width <= 0 || Height <= 0) return;
  MorphRows(Dilation, Source, Dest, Width, Height, 0, Height);
}

}  // namespace Vistrl::detail
#endif  // HWY_ONCE
