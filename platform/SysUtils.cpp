#include "platform/SysUtils.h"

#include "platform/ExactMath.h"

#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <malloc.h>

namespace platform {

namespace {
// Shared by every thread: the seams are set by a test on one thread and must fire in
// whichever thread makes the request, and the count covers every thread's blocks.
std::atomic<std::uint32_t> GFaultCountdown{0};
std::atomic<std::size_t> GBlocksInUse{0};
std::atomic<int> GScribble{-1};

// A block this large comes from the system as fresh pages, one page fault each on first
// touch, and goes back to it when freed (or, a little smaller, when the heap is trimmed): a
// picture's buffer, taken and freed by every operation, would pay those faults each time.
// FreeMem therefore keeps the last two such blocks, as many as one operation has in use at
// once (a buffer and a second one), and GetMem hands one out again for a request that it
// fits without wasting more than half of it. Kept blocks are free (not in use).
//
// Each thread keeps its own two: a component works on one thread at a time, so the blocks
// one operation frees are the ones its next operation asks for on the same thread. A shared
// pair would need a lock on every large request and would be taken, or given back to the
// system, by another thread's picture of a different size, so two components working at
// once would pay fresh pages again.
constexpr std::size_t LargeBlock = std::size_t{64} << 10;
struct TKept {
  void* P = nullptr;
  std::size_t Size = 0;
};

void Drop(TKept& Kept) noexcept {
  std::free(Kept.P);
  Kept = TKept{};
}

// Trivially destructible, so that it outlives every destructor of the thread: a block freed
// after the thread's pool has given its blocks back (by a thread_local or static object's
// destructor) goes straight to the system, as does every large block after that.
struct TPool {
  TKept Kept[2];  // [0] the last freed
  bool Gone = false;

  void DropAll() noexcept {
    for (TKept& K : Kept)
      Drop(K);
  }

  void* Take(std::size_t Size) noexcept {
    for (TKept& K : Kept)
      if (K.P != nullptr && Size <= K.Size && Size >= K.Size / 2) {
        void* P = K.P;
        K = TKept{};
        return P;
      }
    // None fits: they are given back first, so that the new block never lives beside them.
    DropAll();
    return nullptr;
  }

  // An empty slot is filled before anything is given back: an operation that took one of
  // the two blocks and frees it again keeps the other one for the next operation that
  // needs two.
  void Keep(void* P, std::size_t Size) noexcept;
};

thread_local TPool GPool;

// A thread that ends gives its blocks back. Its destructor is registered when the pool
// first keeps a block, so it runs before that of any object made earlier on the thread,
// which may still free blocks.
struct TPoolReturn {
  bool Armed = false;
  TPoolReturn() = default;
  TPoolReturn(const TPoolReturn&) = delete;
  TPoolReturn& operator=(const TPoolReturn&) = delete;
  ~TPoolReturn() {
    GPool.DropAll();
    GPool.Gone = true;
  }
};

thread_local TPoolReturn GPoolReturn;

void TPool::Keep(void* P, std::size_t Size) noexcept {
  if (Gone) return std::free(P);
  GPoolReturn.Armed = true;
  if (Kept[0].P != nullptr) {
    Drop(Kept[1]);
    Kept[1] = Kept[0];
  }
  Kept[0] = TKept{P, Size};
}

// The Countdown-th request from now fails; several threads may count down at once, and
// exactly one of them sees the step to zero.
bool FaultFires() noexcept {
  std::uint32_t Count = GFaultCountdown.load(std::memory_order_relaxed);
  while (Count != 0)
    if (GFaultCountdown.compare_exchange_weak(Count, Count - 1, std::memory_order_relaxed))
      return Count == 1;
  return false;
}
}  // namespace

void* GetMem(std::size_t Size) {
  if (Size == 0) return nullptr;
  if (FaultFires()) throw EOutOfMemory();
  void* P = Size >= LargeBlock ? GPool.Take(Size) : nullptr;
  if (P == nullptr) P = std::malloc(Size);
  if (P == nullptr) throw EOutOfMemory();
  GBlocksInUse.fetch_add(1, std::memory_order_relaxed);
  const int Scribble = GScribble.load(std::memory_order_relaxed);
  if (Scribble >= 0) std::memset(P, Scribble, Size);
  return P;
}

void FreeMem(void* P) noexcept {
  if (P == nullptr) return;
  GBlocksInUse.fetch_sub(1, std::memory_order_relaxed);
  const std::size_t Size = malloc_usable_size(P);
  if (Size < LargeBlock) return std::free(P);
  GPool.Keep(P, Size);
}

void FreeKeptMem() noexcept {
  GPool.DropAll();
}

std::size_t KeptMemBlocks() noexcept {
  return std::size_t{GPool.Kept[0].P != nullptr} + std::size_t{GPool.Kept[1].P != nullptr};
}

std::string SysErrorMessage(int Error) {
  char Buffer[256] = {};
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  // The GNU form returns its text, which need not be in the buffer.
  const char* Text = ::strerror_r(Error, Buffer, sizeof Buffer);
  return Text != nullptr ? Text : "Unknown error " + std::to_string(Error);
#else
  if (::strerror_r(Error, Buffer, sizeof Buffer) != 0)
    return "Unknown error " + std::to_string(Error);
  return Buffer;
#endif
}

void SetGetMemFault(std::uint32_t Countdown) noexcept {
  GFaultCountdown.store(Countdown, std::memory_order_relaxed);
}

void SetGetMemScribble(int Byte) noexcept {
  GScribble.store(Byte >= 0 && Byte <= 255 ? Byte : -1, std::memory_order_relaxed);
}

std::size_t GetMemBlocksInUse() noexcept {
  return GBlocksInUse.load(std::memory_order_relaxed);
}

// ---- Extended precision in integers ----------------------------------------------------

namespace {

// GCC and Clang have 128-bit integers on every 64-bit host.
__extension__ typedef unsigned __int128 U128;

constexpr int ExponentBias = 16383;
constexpr std::uint16_t MaxExponent = 0x7FFF;
constexpr std::uint64_t IntegerBit = std::uint64_t{1} << 63;
// The quantum of the denormals, 2^-16445: the exponent of the significand's last bit at the
// smallest exponent.
constexpr int QuantumMin = 1 - ExponentBias - 63;
// The x87's default NaN, what an invalid operation gives.
constexpr TExtended80 DefaultNaN = TExtended80::FromBits(0xFFFF, 0xC000000000000000u);

int BitLength(U128 M) noexcept {
  const auto High = static_cast<std::uint64_t>(M >> 64);
  if (High != 0) return 128 - __builtin_clzll(High);
  const auto Low = static_cast<std::uint64_t>(M);
  return Low == 0 ? 0 : 64 - __builtin_clzll(Low);
}

// A value M × 2^E (plus less than one unit of M's last bit when Sticky) rounded to a grid of
// Precision significant bits whose quantum never goes below 2^QMin: the result is
// Kept × 2^Q. Nearest, ties to even.
struct TRounded {
  U128 Kept;
  int Q;
};
TRounded RoundToGrid(U128 M, int E, bool Sticky, int Precision, int QMin) noexcept {
  const int Length = BitLength(M);
  int Q = E + Length - Precision;
  if (Q < QMin) Q = QMin;
  if (Q <= E) {
    // Exact on the grid; a sticky value always has bits below the grid (see callers).
    return {M << (E - Q), Q};
  }
  const int Shift = Q - E;
  U128 Kept = 0, Rest = M, Half = 0;
  bool Above = false;
  if (Shift < 128) {
    Kept = M >> Shift;
    Rest = M & ((U128{1} << Shift) - 1);
    Half = U128{1} << (Shift - 1);
    Above = Rest > Half || (Rest == Half && Sticky);
    const bool Tie = Rest == Half && !Sticky;
    if (Above || (Tie && (Kept & 1) != 0)) ++Kept;
  } else if (Shift == 128) {
    Half = U128{1} << 127;
    if (M > Half || (M == Half && Sticky)) Kept = 1;
  }
  // A carry out of the top bit moves to the next binade; its quantum doubles.
  if (BitLength(Kept) > Precision) {
    Kept >>= 1;
    ++Q;
  }
  return {Kept, Q};
}

TExtended80 Pack(bool Negative, U128 M, int E, bool Sticky) noexcept {
  const std::uint16_t Sign = Negative ? 0x8000 : 0;
  if (M == 0) return TExtended80::FromBits(Sign, 0);
  const TRounded R = RoundToGrid(M, E, Sticky, 64, QuantumMin);
  const auto Kept = static_cast<std::uint64_t>(R.Kept);
  if (Kept == 0) return TExtended80::FromBits(Sign, 0);
  if ((Kept & IntegerBit) == 0)  // a denormal: the quantum is the smallest
    return TExtended80::FromBits(Sign, Kept);
  const int Biased = R.Q + 63 + ExponentBias;
  if (Biased >= MaxExponent) return TExtended80::FromBits(Sign | MaxExponent, IntegerBit);
  return TExtended80::FromBits(static_cast<std::uint16_t>(Sign | Biased), Kept);
}

enum TClass { fcZero, fcFinite, fcInfinite, fcNaN };
// A finite value is Significand × 2^Exponent with a nonzero significand.
struct TUnpacked {
  TClass Class;
  bool Negative;
  std::uint64_t Significand;
  int Exponent;
};

TUnpacked Unpack(TExtended80 X) noexcept {
  const bool Negative = X.SignBit();
  const int Biased = X.SignExponent() & MaxExponent;
  const std::uint64_t S = X.Significand();
  if (Biased == MaxExponent) {
    // The pseudo-infinities and pseudo-NaNs of the 8087 count as NaN, as the x87 now reads
    // them.
    const bool Infinite = S == IntegerBit;
    return {Infinite ? fcInfinite : fcNaN, Negative, S, 0};
  }
  if (S == 0) return {fcZero, Negative, 0, 0};
  // Denormals (and the pseudo-denormals with the integer bit set) have the smallest
  // exponent. An unnormal (integer bit clear above the smallest exponent) is invalid on
  // the x87.
  if (Biased != 0 && (S & IntegerBit) == 0) return {fcNaN, Negative, S, 0};
  const int Exponent = (Biased == 0 ? 1 : Biased) - ExponentBias - 63;
  return {fcFinite, Negative, S, Exponent};
}

// A NaN operand comes back quiet. Of two, the x87 takes the quiet one, or else the one with
// the larger significand.
TExtended80 QuietNaN(TExtended80 X) noexcept {
  return TExtended80::FromBits(X.SignExponent(), X.Significand() | (IntegerBit >> 1) | IntegerBit);
}
// Encodings the x87 refuses as operands, with its default NaN: an integer bit that
// contradicts the exponent (unnormals, pseudo-NaN, pseudo-infinities).
bool Unsupported(TExtended80 X) noexcept {
  const int Biased = X.SignExponent() & MaxExponent;
  return Biased != 0 && (X.Significand() & IntegerBit) == 0;
}
TExtended80 PropagateNaN(TExtended80 A, TExtended80 B) noexcept {
  if (Unsupported(A) || Unsupported(B)) return DefaultNaN;
  const bool NanA = A.IsNaN(), NanB = B.IsNaN();
  if (NanA && NanB) {
    const bool QuietA = (A.Significand() & (IntegerBit >> 1)) != 0;
    const bool QuietB = (B.Significand() & (IntegerBit >> 1)) != 0;
    if (QuietA != QuietB) return QuietNaN(QuietA ? A : B);
    const std::uint64_t SA = A.Significand(), SB = B.Significand();
    if (SA != SB) return QuietNaN(SA > SB ? A : B);
    return QuietNaN((A.SignExponent() & 0x8000) == 0 ? A : B);
  }
  return QuietNaN(NanA ? A : B);
}

TExtended80 FromInteger(bool Negative, std::uint64_t Magnitude) noexcept {
  return Pack(Negative, Magnitude, 0, false);
}

// An IEEE binary value (single, double) with Precision significant bits and the given
// exponent field's width.
template <int Precision, int ExponentBits>
TExtended80 FromBinary(std::uint64_t Bits) noexcept {
  constexpr int FractionBits = Precision - 1;
  constexpr int Max = (1 << ExponentBits) - 1;
  constexpr int Bias = Max / 2;
  const bool Negative = (Bits >> (FractionBits + ExponentBits)) != 0;
  const int Field = static_cast<int>(Bits >> FractionBits) & Max;
  const std::uint64_t Fraction = Bits & ((std::uint64_t{1} << FractionBits) - 1);
  const std::uint16_t Sign = Negative ? 0x8000 : 0;
  if (Field == Max) {
    if (Fraction == 0) return TExtended80::FromBits(Sign | MaxExponent, IntegerBit);
    // The payload keeps its place below the quiet bit; the conversion makes it quiet.
    return TExtended80::FromBits(Sign | MaxExponent,
                                 IntegerBit | (IntegerBit >> 1) | Fraction << (64 - Precision));
  }
  if (Field == 0) return Pack(Negative, Fraction, 1 - Bias - FractionBits, false);
  return Pack(Negative, Fraction | std::uint64_t{1} << FractionBits, Field - Bias - FractionBits,
              false);
}

template <int Precision, int ExponentBits>
std::uint64_t ToBinary(TExtended80 X) noexcept {
  constexpr int FractionBits = Precision - 1;
  constexpr int Max = (1 << ExponentBits) - 1;
  constexpr int Bias = Max / 2;
  const TUnpacked U = Unpack(X);
  const std::uint64_t Sign = std::uint64_t{U.Negative} << (FractionBits + ExponentBits);
  const std::uint64_t Infinity = Sign | std::uint64_t{Max} << FractionBits;
  switch (U.Class) {
    case fcZero:
      return Sign;
    case fcInfinite:
      return Infinity;
    case fcNaN:
      return Infinity | std::uint64_t{1} << (FractionBits - 1) |
             ((X.Significand() & ~IntegerBit) >> (64 - Precision));
    case fcFinite:
      break;
  }
  const TRounded R =
      RoundToGrid(U.Significand, U.Exponent, false, Precision, 1 - Bias - FractionBits);
  const auto Kept = static_cast<std::uint64_t>(R.Kept);
  if (Kept == 0) return Sign;
  if ((Kept >> FractionBits) == 0) return Sign | Kept;  // a denormal
  const int Field = R.Q + FractionBits + Bias;
  if (Field >= Max) return Infinity;
  return Sign | std::uint64_t(Field) << FractionBits |
         (Kept & ((std::uint64_t{1} << FractionBits) - 1));
}

// The exact sum of two finite nonzero values; Subtract flips B's sign.
TExtended80 AddFinite(TUnpacked A, TUnpacked B) noexcept {
  if (A.Exponent < B.Exponent || (A.Exponent == B.Exponent && A.Significand < B.Significand))
    std::swap(A, B);
  // A is the larger in magnitude: its significand moves 62 bits up, leaving room for a carry
  // and for B's bits below it; what falls off B further down only counts as sticky.
  constexpr int Room = 62;
  const U128 MA = U128{A.Significand} << Room;
  const int E = A.Exponent - Room;
  const int Distance = B.Exponent - E;  // at most Room
  U128 MB;
  bool Sticky = false;
  if (Distance >= 0) {
    MB = U128{B.Significand} << Distance;
  } else if (Distance > -64) {
    MB = B.Significand >> -Distance;
    Sticky = (B.Significand & ((std::uint64_t{1} << -Distance) - 1)) != 0;
  } else {
    MB = 0;
    Sticky = true;
  }
  if (A.Negative == B.Negative) return Pack(A.Negative, MA + MB, E, Sticky);
  // A - (MB + a fraction) = (A - MB - 1) + (1 - the fraction): the sticky part stays below.
  U128 M = MA - MB;
  if (Sticky) --M;
  if (M == 0 && !Sticky) return TExtended80::FromBits(0, 0);  // x - x is +0
  return Pack(A.Negative, M, E, Sticky);
}

TExtended80 Add(TExtended80 X, TExtended80 Y, bool Subtract) noexcept {
  TUnpacked A = Unpack(X), B = Unpack(Y);
  if (Subtract) B.Negative = !B.Negative;
  if (A.Class == fcNaN || B.Class == fcNaN) return PropagateNaN(X, Y);
  if (A.Class == fcInfinite || B.Class == fcInfinite) {
    if (A.Class == fcInfinite && B.Class == fcInfinite && A.Negative != B.Negative)
      return DefaultNaN;
    const bool Negative = A.Class == fcInfinite ? A.Negative : B.Negative;
    return TExtended80::FromBits(Negative ? 0xFFFF : MaxExponent, IntegerBit);
  }
  if (A.Class == fcZero && B.Class == fcZero)
    return TExtended80::FromBits(A.Negative && B.Negative ? 0x8000 : 0, 0);
  if (A.Class == fcZero) return Pack(B.Negative, B.Significand, B.Exponent, false);
  if (B.Class == fcZero) return Pack(A.Negative, A.Significand, A.Exponent, false);
  return AddFinite(A, B);
}

}  // namespace

TExtended80::TExtended80(std::int64_t V) noexcept
    : TExtended80(FromInteger(
          V < 0, V < 0 ? 0 - static_cast<std::uint64_t>(V) : static_cast<std::uint64_t>(V))) {}
TExtended80::TExtended80(std::uint64_t V) noexcept : TExtended80(FromInteger(false, V)) {}

TExtended80::TExtended80(float V) noexcept {
  std::uint32_t Bits;
  std::memcpy(&Bits, &V, sizeof Bits);
  *this = FromBinary<24, 8>(Bits);
}

TExtended80::TExtended80(double V) noexcept {
  std::uint64_t Bits;
  std::memcpy(&Bits, &V, sizeof Bits);
  *this = FromBinary<53, 11>(Bits);
}

TExtended80::operator float() const noexcept {
  const auto Bits = static_cast<std::uint32_t>(ToBinary<24, 8>(*this));
  float F;
  std::memcpy(&F, &Bits, sizeof F);
  return F;
}

TExtended80::operator double() const noexcept {
  const std::uint64_t Bits = ToBinary<53, 11>(*this);
  double D;
  std::memcpy(&D, &Bits, sizeof D);
  return D;
}

#if VISTREL_NATIVE_EXTENDED

TExtended80 ToExtended80(long double X) noexcept {
  // The x87 format in memory: the significand, then sign and exponent, little-endian.
  std::uint64_t Significand;
  std::uint16_t SignExponent;
  unsigned char Bytes[sizeof X];
  std::memcpy(Bytes, &X, sizeof X);
  std::memcpy(&Significand, Bytes, 8);
  std::memcpy(&SignExponent, Bytes + 8, 2);
  return TExtended80::FromBits(SignExponent, Significand);
}

long double FromExtended80(TExtended80 X) noexcept {
  unsigned char Bytes[sizeof(long double)] = {};
  const std::uint64_t Significand = X.Significand();
  const std::uint16_t SignExponent = X.SignExponent();
  std::memcpy(Bytes, &Significand, 8);
  std::memcpy(Bytes + 8, &SignExponent, 2);
  long double R;
  std::memcpy(&R, Bytes, sizeof R);
  return R;
}

TExtended80::TExtended80(long double V) noexcept : TExtended80(ToExtended80(V)) {}
TExtended80::operator long double() const noexcept {
  return FromExtended80(*this);
}

#elif LDBL_MANT_DIG == 113 && LDBL_MAX_EXP == 16384

// binary128: a 112-bit fraction, then a 15-bit exponent with the extended format's bias.
namespace {
struct TQuad {
  bool Negative;
  int Field;
  U128 Fraction;
};
TQuad QuadFields(long double V) noexcept {
  U128 Bits;
  std::memcpy(&Bits, &V, sizeof Bits);
  return {(Bits >> 127) != 0, static_cast<int>(Bits >> 112) & MaxExponent,
          Bits & ((U128{1} << 112) - 1)};
}

// V rounded to extended; with Sticky, a value a little beyond V in magnitude, less than its
// last bit.
TExtended80 FromQuad(long double V, bool Sticky) noexcept {
  const TQuad Q = QuadFields(V);
  const std::uint16_t Sign = Q.Negative ? 0x8000 : 0;
  if (Q.Field == MaxExponent) {
    return Q.Fraction == 0
               ? TExtended80::FromBits(Sign | MaxExponent, IntegerBit)
               : TExtended80::FromBits(
                     Sign | MaxExponent,
                     IntegerBit | (IntegerBit >> 1) | static_cast<std::uint64_t>(Q.Fraction >> 49));
  }
  const U128 M = Q.Field == 0 ? Q.Fraction : Q.Fraction | U128{1} << 112;
  if (M == 0 && Sticky) return TExtended80::FromBits(Sign, 0);  // below half the smallest
  return Pack(Q.Negative, M, (Q.Field == 0 ? 1 : Q.Field) - ExponentBias - 112, Sticky);
}
}  // namespace

TExtended80::TExtended80(long double V) noexcept : TExtended80(FromQuad(V, false)) {}

TExtended80::operator long double() const noexcept {
  const TUnpacked U = Unpack(*this);
  U128 Bits = U128{U.Negative} << 127;
  switch (U.Class) {
    case fcZero:
      break;
    case fcInfinite:
      Bits |= U128{MaxExponent} << 112;
      break;
    case fcNaN:
      Bits |= U128{MaxExponent} << 112 | U128{1} << 111 | U128{Significand() & ~IntegerBit} << 49;
      break;
    case fcFinite: {
      // Every extended value is a binary128 value with the same exponent range.
      const int Length = BitLength(U.Significand);
      const int Top = U.Exponent + Length - 1;  // the exponent of the leading bit
      if (Top >= 1 - ExponentBias) {
        const U128 M = U128{U.Significand} << (113 - Length);
        Bits |= U128(Top + ExponentBias) << 112 | (M & ((U128{1} << 112) - 1));
      } else {
        Bits |= U128{U.Significand} << (U.Exponent - (1 - ExponentBias - 112));
      }
      break;
    }
  }
  long double R;
  std::memcpy(&R, &Bits, sizeof R);
  return R;
}

#else
#error "this host's long double is neither the 80-bit format nor binary128"
#endif

TExtended80::operator std::int64_t() const noexcept {
  constexpr std::int64_t Indefinite = std::numeric_limits<std::int64_t>::min();
  const TUnpacked U = Unpack(*this);
  if (U.Class == fcZero) return 0;
  if (U.Class != fcFinite) return Indefinite;
  if (U.Exponent <= -64) return 0;
  // From 2^63 on nothing fits but -2^63, which is the indefinite value itself.
  if (U.Exponent >= 0) return Indefinite;
  const auto Value = static_cast<std::int64_t>(U.Significand >> -U.Exponent);
  return U.Negative ? -Value : Value;
}

TExtended80::operator std::int32_t() const noexcept {
  const auto Wide = static_cast<std::int64_t>(*this);
  if (Wide < std::numeric_limits<std::int32_t>::min() ||
      Wide > std::numeric_limits<std::int32_t>::max())
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(Wide);
}

bool TExtended80::IsNaN() const noexcept {
  return Unpack(*this).Class == fcNaN;
}

bool TExtended80::IsInfinite() const noexcept {
  return Unpack(*this).Class == fcInfinite;
}

TExtended80 operator+(TExtended80 A, TExtended80 B) noexcept {
  return Add(A, B, false);
}

TExtended80 operator-(TExtended80 A, TExtended80 B) noexcept {
  return Add(A, B, true);
}

TExtended80 operator*(TExtended80 X, TExtended80 Y) noexcept {
  const TUnpacked A = Unpack(X), B = Unpack(Y);
  if (A.Class == fcNaN || B.Class == fcNaN) return PropagateNaN(X, Y);
  const bool Negative = A.Negative != B.Negative;
  const std::uint16_t Sign = Negative ? 0x8000 : 0;
  if (A.Class == fcInfinite || B.Class == fcInfinite) {
    if (A.Class == fcZero || B.Class == fcZero) return DefaultNaN;
    return TExtended80::FromBits(Sign | MaxExponent, IntegerBit);
  }
  if (A.Class == fcZero || B.Class == fcZero) return TExtended80::FromBits(Sign, 0);
  return Pack(Negative, U128{A.Significand} * B.Significand, A.Exponent + B.Exponent, false);
}

TExtended80 operator/(TExtended80 X, TExtended80 Y) noexcept {
  TUnpacked A = Unpack(X), B = Unpack(Y);
  if (A.Class == fcNaN || B.Class == fcNaN) return PropagateNaN(X, Y);
  const bool Negative = A.Negative != B.Negative;
  const std::uint16_t Sign = Negative ? 0x8000 : 0;
  if (A.Class == fcInfinite) {
    if (B.Class == fcInfinite) return DefaultNaN;
    return TExtended80::FromBits(Sign | MaxExponent, IntegerBit);
  }
  if (B.Class == fcInfinite) return TExtended80::FromBits(Sign, 0);
  if (B.Class == fcZero) {
    if (A.Class == fcZero) return DefaultNaN;
    return TExtended80::FromBits(Sign | MaxExponent, IntegerBit);
  }
  if (A.Class == fcZero) return TExtended80::FromBits(Sign, 0);
  // Both significands with their top bit set: the quotient of A × 2^64 by B has 64 or 65
  // bits; two more from the remainder give the rounding its guard bits, the rest is sticky.
  for (TUnpacked* U : {&A, &B}) {
    const int Lead = __builtin_clzll(U->Significand);
    U->Significand <<= Lead;
    U->Exponent -= Lead;
  }
  const U128 Dividend = U128{A.Significand} << 64;
  const U128 High = Dividend / B.Significand;
  const U128 Rest = Dividend % B.Significand;
  const U128 Low = (Rest << 2) / B.Significand;
  const bool Sticky = (Rest << 2) % B.Significand != 0;
  return Pack(Negative, High << 2 | Low, A.Exponent - B.Exponent - 66, Sticky);
}

bool operator==(TExtended80 X, TExtended80 Y) noexcept {
  return (X <=> Y) == std::partial_ordering::equivalent;
}

std::partial_ordering operator<=>(TExtended80 X, TExtended80 Y) noexcept {
  const TUnpacked A = Unpack(X), B = Unpack(Y);
  if (A.Class == fcNaN || B.Class == fcNaN) return std::partial_ordering::unordered;
  if (A.Class == fcZero && B.Class == fcZero) return std::partial_ordering::equivalent;
  // Ordered by sign, then by magnitude: the exponent, then the significand, as both grow
  // together in this format. Denormals have the exponent of the smallest normals (their
  // field 0 reads as 1), which also orders the pseudo-denormals with their integer bit set.
  const auto Magnitude = [](TExtended80 V, const TUnpacked& U) {
    const int Field = V.SignExponent() & MaxExponent;
    return U.Class == fcZero
               ? U128{0}
               : U128{static_cast<std::uint16_t>(Field == 0 ? 1 : Field)} << 64 | V.Significand();
  };
  const bool NegA = A.Class != fcZero && A.Negative, NegB = B.Class != fcZero && B.Negative;
  if (NegA != NegB) return NegA ? std::partial_ordering::less : std::partial_ordering::greater;
  const U128 MA = Magnitude(X, A), MB = Magnitude(Y, B);
  if (MA == MB) return std::partial_ordering::equivalent;
  return (MA < MB) != NegA ? std::partial_ordering::less : std::partial_ordering::greater;
}

TExtended80 RoundToIntegral(TExtended80 X) noexcept {
  const TUnpacked U = Unpack(X);
  if (U.Class == fcNaN) return PropagateNaN(X, X);
  if (U.Class != fcFinite || U.Exponent >= 0) return X;
  // Below 2^64: the grid of the integers holds the result, which may be 0 (keeping the sign).
  const TRounded R = RoundToGrid(U.Significand, U.Exponent, false, 128, 0);
  return Pack(U.Negative, R.Kept, 0, false);
}

TExtended80 Ldexp(TExtended80 X, int N) noexcept {
  const TUnpacked U = Unpack(X);
  if (U.Class == fcNaN) return PropagateNaN(X, X);
  if (U.Class != fcFinite) return X;
  // Past these bounds every result is an infinity or zero; the sum cannot overflow an int.
  constexpr int Far = 1 << 17;
  const int Scale = N > Far ? Far : N < -Far ? -Far : N;
  return Pack(U.Negative, U.Significand, U.Exponent + Scale, false);
}

// ---- The helpers on the chosen form ----------------------------------------------------

#if VISTREL_NATIVE_EXTENDED
// The native helpers go through the integer form where the x87 would follow the rounding
// mode: the results are the same in every mode, and the same as elsewhere.
Extended RoundToEven(Extended X) noexcept {
  // From 2^63 on every value is an integer. Below, the truncation (which never follows the
  // mode), the fraction X - N (exact) and the comparisons are the same in every mode; so is
  // N plus or minus one, exact up to 2^63.
  if (!(std::fabs(X) < 0x1p63L)) return X;
  const long long N = static_cast<long long>(X);
  const long double Whole = static_cast<long double>(N);
  const long double Fraction = X - Whole;
  const bool Odd = (N & 1) != 0;
  long double R = Whole;
  if (Fraction > 0.5L || (Fraction == 0.5L && Odd)) R = Whole + 1;
  if (Fraction < -0.5L || (Fraction == -0.5L && Odd)) R = Whole - 1;
  return R == 0 ? std::copysign(0.0L, X) : R;
}
float ToSingle(Extended X) {
  const float F = static_cast<float>(ToExtended80(X));
  if (std::isinf(F) && std::isfinite(X)) throw EOverflow();
  return F;
}
Extended Ldexp(Extended X, int N) noexcept {
  return FromExtended80(Ldexp(ToExtended80(X), N));
}
#else
Extended RoundToEven(Extended X) noexcept {
  return RoundToIntegral(X);
}
float ToSingle(Extended X) {
  const float F = static_cast<float>(X);
  if (std::isinf(F) && X.IsFinite()) throw EOverflow();
  return F;
}
#endif

std::int32_t RoundToInt32(Extended X) {
  const Extended R = RoundToEven(X);
  if (!(R >= -2147483648 && R <= 2147483647)) throw EInvalidOp();
  return static_cast<std::int32_t>(static_cast<double>(R));
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VISTREL_QUICK_FLOAT_ENVIRONMENT 1
namespace {
// The default environment's words: every exception masked, nearest, 64-bit precision on the
// x87; every exception masked, nearest, no flush or denormals as zero in MXCSR.
constexpr std::uint16_t DefaultX87Control = 0x037F;
constexpr std::uint32_t DefaultMxcsr = 0x1F80, MxcsrFlags = 0x3F;
// The x87 status bits an environment carries besides its stack: the flags, the stack fault
// and the error summary.
constexpr std::uint16_t X87Flags = 0xFF;

inline std::uint16_t X87Control() noexcept {
  std::uint16_t W;
  __asm__ volatile("fnstcw %0" : "=m"(W));
  return W;
}
inline void SetX87Control(std::uint16_t W) noexcept {
  __asm__ volatile("fldcw %0" : : "m"(W));
}
inline std::uint16_t X87Status() noexcept {
  std::uint16_t W;
  __asm__ volatile("fnstsw %0" : "=am"(W));
  return W;
}
inline std::uint32_t Mxcsr() noexcept {
  std::uint32_t M;
  __asm__ volatile("stmxcsr %0" : "=m"(M));
  return M;
}
inline void SetMxcsr(std::uint32_t M) noexcept {
  __asm__ volatile("ldmxcsr %0" : : "m"(M));
}
}  // namespace
#endif

TDefaultFloatEnvironment::TDefaultFloatEnvironment() noexcept {
#ifdef VISTREL_QUICK_FLOAT_ENVIRONMENT
  const std::uint32_t M = Mxcsr();
  if (X87Control() == DefaultX87Control && (X87Status() & X87Flags) == 0 &&
      (M & ~MxcsrFlags) == DefaultMxcsr) {
    FQuick = true;
    FMxcsr = M;
    if (M != DefaultMxcsr) SetMxcsr(DefaultMxcsr);
    return;
  }
#endif
  std::fegetenv(&FSaved);
  std::fesetenv(FE_DFL_ENV);
}

TDefaultFloatEnvironment::~TDefaultFloatEnvironment() {
#ifdef VISTREL_QUICK_FLOAT_ENVIRONMENT
  if (FQuick) {
    // The caller had no x87 flags: those raised meanwhile go, as its environment comes back.
    if ((X87Status() & X87Flags) != 0) __asm__ volatile("fnclex");
    if (X87Control() != DefaultX87Control) SetX87Control(DefaultX87Control);
    if (Mxcsr() != FMxcsr) SetMxcsr(FMxcsr);
    return;
  }
#endif
  std::fesetenv(&FSaved);
}

TFormatSettings FormatSettings;

void GetFormatSettings() {
  TFormatSettings Settings;
  // newlocale with "" resolves the environment the way setlocale would, but into a
  // private object, so nothing else in the process sees a change.
  if (locale_t User = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr))) {
    const char* Radix = nl_langinfo_l(RADIXCHAR, User);
    if (Radix != nullptr && Radix[0] != '\0' && Radix[1] == '\0')
      Settings.DecimalSeparator = Radix[0];
    freelocale(User);
  }
  FormatSettings = Settings;
}

namespace {

// The run-time library reads the regional settings before the program's own code runs.
struct TFormatSettingsReader {
  TFormatSettingsReader() { GetFormatSettings(); }
} GFormatSettingsReader;

bool IsBlank(char C) {
  return static_cast<unsigned char>(C) <= 32;
}
bool IsDigit(char C) {
  return C >= '0' && C <= '9';
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// glibc's strtold is correctly rounded, but it follows LC_NUMERIC unless given a locale
// of its own.
class TCLocale {
 public:
  TCLocale() : FLocale(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {}
  ~TCLocale() {
    if (FLocale != nullptr) freelocale(FLocale);
  }
  TCLocale(const TCLocale&) = delete;
  TCLocale& operator=(const TCLocale&) = delete;
  locale_t Get() const {
    if (FLocale == nullptr) throw EOutOfMemory();
    return FLocale;
  }

 private:
  locale_t FLocale;
};

locale_t CLocale() {
  static const TCLocale Locale;
  return Locale.Get();
}

// Beyond this many decades nothing representable is left: the extended range ends near
// 1.19e4932 at the top and its smallest denormal, 3.6e-4951, has its rounding midpoint
// above 1e-4952. Exponents are clamped here long before an int64 could overflow.
constexpr std::int64_t DecadeLimit = 100000;
constexpr std::int64_t ExponentClamp = std::int64_t{1} << 40;

// A positive decimal in the C locale's form, rounded to extended; false beyond the range.
bool ReadMagnitude(const std::string& Canonical, Extended& Magnitude) {
  const char* const Text = Canonical.c_str();
  char* End = nullptr;
  const TDefaultFloatEnvironment Nearest;
#if VISTREL_NATIVE_EXTENDED
  const long double V = strtold_l(Text, &End, CLocale());
  if (End != Text + Canonical.size() || std::isinf(V)) return false;
  Magnitude = V;
#else
  // The host reads a wider format, correctly rounded in the current mode. Rounded down and
  // up, it brackets the decimal value between neighbours of that format, between which no
  // midpoint of the extended grid lies: the value, or (when the two differ) any value just
  // above the lower one, rounds as the decimal does. One rounding, no double rounding.
  // A host without directed rounding (WebAssembly) reads to nearest alone and rounds that
  // once more: a value within the wider format's rounding of an extended midpoint may then go
  // the wrong way.
  const bool Directed = std::fesetround(FE_DOWNWARD) == 0;
  const long double Down = strtold_l(Text, &End, CLocale());
  if (End != Text + Canonical.size()) return false;
  const long double Up =
      Directed && std::fesetround(FE_UPWARD) == 0 ? strtold_l(Text, &End, CLocale()) : Down;
  const TExtended80 V = FromQuad(Down, Down != Up);
  if (V.IsInfinite()) return false;
  Magnitude = V;
#endif
  return true;
}

}  // namespace

bool TryStrToFloat(const std::string& S, Extended& Value) {
  return TryStrToFloat(S, Value, FormatSettings);
}

bool TryStrToFloat(const std::string& S, Extended& Value, const TFormatSettings& Settings) {
  const char Separator = Settings.DecimalSeparator;
  const std::size_t N = S.size();
  std::size_t I = 0;
  while (I < N && IsBlank(S[I]))
    ++I;
  bool Negative = false;
  if (I < N && (S[I] == '+' || S[I] == '-')) Negative = S[I++] == '-';

  // The number is 0.Digits * 10^Decades, Digits without leading zeros.
  std::string Digits;
  std::int64_t Decades = 0;
  bool SawMantissa = false, SawSeparator = false;
  for (; I < N; ++I) {
    const char C = S[I];
    if (IsDigit(C)) {
      SawMantissa = true;
      if (Digits.empty() && C == '0') {
        if (SawSeparator) --Decades;
      } else {
        Digits.push_back(C);
        if (!SawSeparator) ++Decades;
      }
    } else if (C == Separator && !SawSeparator) {
      SawMantissa = SawSeparator = true;
    } else {
      break;
    }
  }
  if (!SawMantissa) return false;

  if (I < N && (S[I] == 'E' || S[I] == 'e')) {
    ++I;
    bool NegativeExponent = false;
    if (I < N && (S[I] == '+' || S[I] == '-')) NegativeExponent = S[I++] == '-';
    if (I >= N || !IsDigit(S[I])) return false;
    std::int64_t Exponent = 0;
    for (; I < N && IsDigit(S[I]); ++I)
      if (Exponent < ExponentClamp) Exponent = Exponent * 10 + (S[I] - '0');
    Decades += NegativeExponent ? -Exponent : Exponent;
  }
  while (I < N && IsBlank(S[I]))
    ++I;
  if (I != N) return false;

  while (!Digits.empty() && Digits.back() == '0')
    Digits.pop_back();
  Extended Magnitude = 0;
  if (Digits.empty() || Decades < -DecadeLimit) {
    Magnitude = 0;
  } else if (Decades > DecadeLimit) {
    return false;
  } else {
    if (!ReadMagnitude("0." + Digits + "e" + std::to_string(Decades), Magnitude)) return false;
  }
  Value = Negative ? -Magnitude : Magnitude;
  return true;
}

Extended StrToFloat(const std::string& S) {
  return StrToFloat(S, FormatSettings);
}

Extended StrToFloat(const std::string& S, const TFormatSettings& Settings) {
  Extended Value = 0;
  if (!TryStrToFloat(S, Value, Settings))
    throw EConvertError("'" + S + "' is not a valid floating point value");
  return Value;
}

bool TryStrToInt(const std::string& S, std::int32_t& Value) {
  const std::size_t N = S.size();
  std::size_t I = 0;
  while (I < N && IsBlank(S[I]))
    ++I;
  bool Negative = false;
  if (I < N && (S[I] == '+' || S[I] == '-')) Negative = S[I++] == '-';
  bool Hex = false;
  if (I < N && S[I] == '$') {
    Hex = true;
    I += 1;
  } else if (I + 1 < N && S[I] == '0' && (S[I + 1] == 'x' || S[I + 1] == 'X')) {
    Hex = true;
    I += 2;
  }
  if (I >= N) return false;

  // Accumulates until the value is past every limit; the rest only has to be digits.
  constexpr std::uint64_t Saturated = std::uint64_t{1} << 33;
  std::uint64_t Magnitude = 0;
  for (; I < N; ++I) {
    const int D = Hex ? HexDigit(S[I]) : (IsDigit(S[I]) ? S[I] - '0' : -1);
    if (D < 0) return false;
    if (Magnitude < Saturated)
      Magnitude = Magnitude * (Hex ? 16u : 10u) + static_cast<std::uint64_t>(D);
  }

  const std::uint64_t Limit = Negative ? 0x80000000u : Hex ? 0xFFFFFFFFu : 0x7FFFFFFFu;
  if (Magnitude > Limit) return false;
  std::uint32_t Bits = static_cast<std::uint32_t>(Magnitude);
  if (Negative) Bits = 0u - Bits;
  Value = static_cast<std::int32_t>(Bits);
  return true;
}

std::int32_t StrToInt(const std::string& S) {
  std::int32_t Value = 0;
  if (!TryStrToInt(S, Value)) throw EConvertError("'" + S + "' is not a valid integer value");
  return Value;
}

}  // namespace platform
