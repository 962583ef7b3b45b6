// Highway operations whose WebAssembly forms in the Highway these builds use run lane by
// lane, in the forms that run a register at once there: every other target takes Highway's
// own. Included after <hwy/highway.h>, once per target, from within a target's namespace
// section of a kernel file.
#if defined(VISTREL_HWY_OPS_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VISTREL_HWY_OPS_H_
#undef VISTREL_HWY_OPS_H_
#else
#define VISTREL_HWY_OPS_H_
#endif

#include <hwy/highway.h>

#include <cstdint>

#if HWY_TARGET == HWY_WASM
#include <wasm_simd128.h>
#endif

HWY_BEFORE_NAMESPACE();
namespace Vistrl::detail::HWY_NAMESPACE {

// X shifted by Count bits in each lane. Clang hoists the broadcast count of a shift out of a
// loop, and its WebAssembly back end then shifts lane by lane; a count that the compiler
// must take as new on every step keeps the one instruction.
template <class V>
HWY_INLINE V ShiftLeftBy(V X, int Count) {
#if HWY_TARGET == HWY_WASM
  __asm__ volatile("" : "+r"(Count));
#endif
  return hwy::HWY_NAMESPACE::ShiftLeftSame(X, Count);
}
template <class V>
HWY_INLINE V ShiftRightBy(V X, int Count) {
#if HWY_TARGET == HWY_WASM
  __asm__ volatile("" : "+r"(Count));
#endif
  return hwy::HWY_NAMESPACE::ShiftRightSame(X, Count);
}

// X as it is, but made where the compiler cannot see how: clang folds a byte widened to 32
// bits and then converted to a float into one conversion from bytes, which its WebAssembly
// back end makes lane by lane.
template <class V>
HWY_INLINE V Unfolded(V X) {
#if HWY_TARGET == HWY_WASM
  __asm__("" : "+r"(X.raw));
#endif
  return X;
}

// The byte of each 16-byte block of Table that the same byte of Index names (below 16), or 0
// where that byte has its top bit set: TableLookupBytesOr0, which Highway does byte by byte
// on WebAssembly although the instruction set has it.
template <class V, class VI>
HWY_INLINE VI LookupBytesOr0(V Table, VI Index) {
#if HWY_TARGET == HWY_WASM
  return VI{wasm_i8x16_swizzle(Table.raw, Index.raw)};
#else
  return hwy::HWY_NAMESPACE::TableLookupBytesOr0(Table, Index);
#endif
}

// The same where every byte of Index is below 16: TableLookupBytes.
template <class V, class VI>
HWY_INLINE VI LookupBytes(V Table, VI Index) {
#if HWY_TARGET == HWY_WASM
  return VI{wasm_i8x16_swizzle(Table.raw, Index.raw)};
#else
  return hwy::HWY_NAMESPACE::TableLookupBytes(Table, Index);
#endif
}

#if HWY_TARGET == HWY_WASM
namespace ops_wasm {
// The lane lists below become the shuffle's sixteen arguments only once expanded.
#define VISTREL_SHUFFLE(A, B, ...) wasm_i8x16_shuffle(A, B, __VA_ARGS__)
// Lane L of the first of the two shuffles that give channel C of 16 pixels (48 bytes in three
// registers): byte 3L + C where that lies in the first two registers.
constexpr int Gathered(int C, int L) {
  return 3 * L + C < 32 ? 3 * L + C : 0;
}
// Lane L of the second: the first shuffle's lane, or byte 3L + C of the third register.
constexpr int Completed(int C, int L) {
  return 3 * L + C < 32 ? L : 3 * L + C - 16;
}
template <int C>
HWY_INLINE v128_t Channel(v128_t A, v128_t B, v128_t Third) {
#define VISTREL_LANES(F)                                                                    \
  F(C, 0), F(C, 1), F(C, 2), F(C, 3), F(C, 4), F(C, 5), F(C, 6), F(C, 7), F(C, 8), F(C, 9), \
      F(C, 10), F(C, 11), F(C, 12), F(C, 13), F(C, 14), F(C, 15)
  return VISTREL_SHUFFLE(VISTREL_SHUFFLE(A, B, VISTREL_LANES(Gathered)), Third,
                         VISTREL_LANES(Completed));
}
// Byte L of register J of 16 interleaved pixels is channel (16J + L) % 3 of pixel
// (16J + L) / 3: lane Pixel of the first of X, Y (0 to 31) where the channel is 0 or 1, then
// the third channel's lane from Z (16 on) in the second shuffle.
constexpr int Paired(int J, int L) {
  const int Byte = 16 * J + L, Pixel = Byte / 3, C = Byte % 3;
  return C == 2 ? 0 : 16 * C + Pixel;
}
constexpr int Joined(int J, int L) {
  const int Byte = 16 * J + L, Pixel = Byte / 3, C = Byte % 3;
  return C == 2 ? 16 + Pixel : L;
}
template <int J>
HWY_INLINE v128_t Register(v128_t X, v128_t Y, v128_t Z) {
#define VISTREL_BYTES(F)                                                                    \
  F(J, 0), F(J, 1), F(J, 2), F(J, 3), F(J, 4), F(J, 5), F(J, 6), F(J, 7), F(J, 8), F(J, 9), \
      F(J, 10), F(J, 11), F(J, 12), F(J, 13), F(J, 14), F(J, 15)
  return VISTREL_SHUFFLE(VISTREL_SHUFFLE(X, Y, VISTREL_BYTES(Paired)), Z, VISTREL_BYTES(Joined));
}
#undef VISTREL_LANES
#undef VISTREL_SHUFFLE
#undef VISTREL_BYTES
}  // namespace ops_wasm
#endif

// The three channels of Lanes(D) pixels of three bytes each: LoadInterleaved3 and
// StoreInterleaved3, which Highway forms from byte lookups.
template <class D, class V>
HWY_INLINE void LoadRgb(D Tag, const std::uint8_t* From, V& X, V& Y, V& Z) {
#if HWY_TARGET == HWY_WASM
  if constexpr (hwy::HWY_NAMESPACE::MaxLanes(D()) == 16) {
    const v128_t A = wasm_v128_load(From), B = wasm_v128_load(From + 16),
                 C = wasm_v128_load(From + 32);
    X = V{ops_wasm::Channel<0>(A, B, C)};
    Y = V{ops_wasm::Channel<1>(A, B, C)};
    Z = V{ops_wasm::Channel<2>(A, B, C)};
    return;
  }
#endif
  hwy::HWY_NAMESPACE::LoadInterleaved3(Tag, From, X, Y, Z);
}
template <class D, class V>
HWY_INLINE void StoreRgb(V X, V Y, V Z, D Tag, std::uint8_t* To) {
#if HWY_TARGET == HWY_WASM
  if constexpr (hwy::HWY_NAMESPACE::MaxLanes(D()) == 16) {
    wasm_v128_store(To, ops_wasm::Register<0>(X.raw, Y.raw, Z.raw));
    wasm_v128_store(To + 16, ops_wasm::Register<1>(X.raw, Y.raw, Z.raw));
    wasm_v128_store(To + 32, ops_wasm::Register<2>(X.raw, Y.raw, Z.raw));
    return;
  }
#endif
  hwy::HWY_NAMESPACE::StoreInterleaved3(X, Y, Z, Tag, To);
}

// Byte I of the 2N-byte table A then B that the low bits of the same byte of Index name (seven
// where a register holds N = 64 bytes): Highway's TwoTablesLookupLanes on bytes, which the
// Highway of Debian 12 (1.0) does not have. There it is written for AVX3_DL alone, as the one
// instruction (vpermi2b, which reads those seven bits alone) that a later Highway's operation
// gives on that target; a later Highway gives a portable form on every other target.
#if HWY_MAJOR > 1 || (HWY_MAJOR == 1 && HWY_MINOR >= 1)
template <class D, class V>
HWY_INLINE V TwoTablesBytes(D Tag, V A, V B, V Index) {
  namespace hn = hwy::HWY_NAMESPACE;
  const auto Low = hn::And(Index, hn::Set(Tag, static_cast<std::uint8_t>(2 * hn::Lanes(Tag) - 1)));
  return hn::TwoTablesLookupLanes(Tag, A, B, hn::IndicesFromVec(Tag, Low));
}
#elif HWY_TARGET == HWY_AVX3_DL
template <class D, class V>
HWY_INLINE V TwoTablesBytes(D, V A, V B, V Index) {
  return V{_mm512_permutex2var_epi8(A.raw, Index.raw, B.raw)};
}
#endif

}  // namespace Vistrl::detail::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // VISTREL_HWY_OPS_H_
