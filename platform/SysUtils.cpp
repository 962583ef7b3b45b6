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
#include <mutex>
#include <thread>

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
// fits without wasting more than half of it. Kept blocks are free (not in use). They stay
// within KeptMemMost bytes together: past that, the page faults cost little beside the work
// on such a picture, and the memory would be held for as long as the thread lives.
//
// Each thread keeps its own two: a component works on one thread at a time, so the blocks
// one operation frees are the ones its next operation asks for on the same thread. A shared
// pair would need a lock on every large request and would be taken, or given back to the
// system, by another thread's picture of a different size, so two components working at
// once would pay fresh pages again. Each pool has a lock of its own all the same, taken by
// its thread alone but for FreeAllKeptMem, which gives back every thread's blocks.
constexpr std::size_t LargeBlock = std::size_t{64} << 10;
std::atomic<std::size_t> GKeptBytes{0};

struct TKept {
  void* P = nullptr;
  std::size_t Size = 0;
};

void Drop(TKept& Kept) noexcept {
  if (Kept.P == nullptr) return;
  std::free(Kept.P);
  GKeptBytes.fetch_sub(Kept.Size, std::memory_order_relaxed);
  Kept = TKept{};
}

// Trivially destructible, as the pool is.
class TSpinLock {
 public:
  void lock() noexcept {
    while (FTaken.test_and_set(std::memory_order_acquire))
      std::this_thread::yield();
  }
  void unlock() noexcept { FTaken.clear(std::memory_order_release); }

 private:
  std::atomic_flag FTaken;
};

// Trivially destructible, so that it outlives every destructor of the thread: a block freed
// after the thread's pool has given its blocks back (by a thread_local or static object's
// destructor) goes straight to the system, as does every large block after that.
struct TPool {
  TKept Kept[2];  // [0] the last freed
  bool Gone = false;
  TSpinLock Lock;
  // In the list of every thread's pool once it has kept a block, until its thread ends.
  bool Listed = false;
  TPool* Prev = nullptr;
  TPool* Next = nullptr;

  void DropAll() noexcept {
    const std::lock_guard Guard(Lock);
    for (TKept& K : Kept)
      Drop(K);
  }

  void* Take(std::size_t Size) noexcept {
    const std::lock_guard Guard(Lock);
    for (TKept& K : Kept)
      if (K.P != nullptr && Size <= K.Size && Size >= K.Size / 2) {
        void* P = K.P;
        GKeptBytes.fetch_sub(K.Size, std::memory_order_relaxed);
        K = TKept{};
        return P;
      }
    // None fits: they are given back first, so that the new block never lives beside them.
    for (TKept& K : Kept)
      Drop(K);
    return nullptr;
  }

  // An empty slot is filled before anything is given back: an operation that took one of
  // the two blocks and frees it again keeps the other one for the next operation that
  // needs two.
  void Keep(void* P, std::size_t Size) noexcept;
};

thread_local TPool GPool;

// Every thread's pool, for FreeAllKeptMem. Never destroyed: a thread may end after static
// destruction has begun.
struct TPools {
  std::mutex Lock;
  TPool* First = nullptr;
};

TPools& Pools() {
  static TPools* const P = new TPools;
  return *P;
}

// A thread that ends gives its blocks back. Its destructor is registered when the pool
// first keeps a block, so it runs before that of any object made earlier on the thread,
// which may still free blocks.
struct TPoolReturn {
  bool Armed = false;
  TPoolReturn() = default;
  TPoolReturn(const TPoolReturn&) = delete;
  TPoolReturn& operator=(const TPoolReturn&) = delete;
  ~TPoolReturn() {
    if (GPool.Listed) {
      TPools& All = Pools();
      const std::lock_guard Guard(All.Lock);
      if (GPool.Prev != nullptr) GPool.Prev->Next = GPool.Next;
      if (GPool.Next != nullptr) GPool.Next->Prev = GPool.Prev;
      if (All.First == &GPool) All.First = GPool.Next;
      GPool.Listed = false;
    }
    GPool.DropAll();
    GPool.Gone = true;
  }
};

thread_local TPoolReturn GPoolReturn;

void TPool::Keep(void* P, std::size_t Size) noexcept {
  if (Gone || Size > KeptMemMost) return std::free(P);
  if (!Listed) {
    GPoolReturn.Armed = true;
    TPools& All = Pools();
    const std::lock_guard Guard(All.Lock);
    Next = All.First;
    if (Next != nullptr) Next->Prev = this;
    All.First = this;
    Listed = true;
  }
  const std::lock_guard Guard(Lock);
  if (Kept[0].P != nullptr) {
    Drop(Kept[1]);
    Kept[1] = Kept[0];
  }
  Kept[0] = TKept{P, Size};
  GKeptBytes.fetch_add(Size, std::memory_order_relaxed);
  // Within the bound, the block freed last stays.
  if (Kept[0].Size + Kept[1].Size > KeptMemMost) Drop(Kept[1]);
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

void FreeAllKeptMem() noexcept {
  TPools& All = Pools();
  const std::lock_guard Guard(All.Lock);
  for (TPool* P = All.First; P != nullptr; P = P->Next)
    P->DropAll();
}

std::size_t KeptMemBlocks() noexcept {
  const std::lock_guard Guard(GPool.Lock);
  return std::size_t{GPool.Kept[0].P != nullptr} + std::size_t{GPool.Kept[1].P != nullptr};
}

std::size_t KeptMemBytes() noexcept {
  return GKeptBytes.load(std::memory_order_relaxed);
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
  const TExtended80 V = Extended80FromQuad(Down, Down != Up);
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
