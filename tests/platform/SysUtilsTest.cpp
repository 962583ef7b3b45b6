#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <latch>
#include <limits>
#include <thread>
#include <vector>

#include <malloc.h>

#include "support/Precision.h"

namespace platform {
namespace {

TEST(SysUtils, ExceptionsCarryTheirFixedMessages) {
  EXPECT_STREQ(EInvalidOp().what(), "Invalid floating point operation");
  EXPECT_STREQ(EZeroDivide().what(), "Floating point division by zero");
  EXPECT_STREQ(EOverflow().what(), "Floating point overflow");
  EXPECT_EQ(EOutOfMemory().Message(), "Out of memory");
  const EConvertError E("'x' is not a valid integer value");
  EXPECT_EQ(E.Message(), E.what());
}

TEST(SysUtils, RoundToEvenBreaksTiesToEven) {
  struct Case {
    long double In, Out;
  } Cases[] = {{0.5L, 0},       {1.5L, 2},       {2.5L, 2},     {-0.5L, 0},   {-1.5L, -2},
               {2.4999999L, 2}, {2.5000001L, 3}, {255.5L, 256}, {254.5L, 254}};
  for (const Case& C : Cases)
    EXPECT_EQ(RoundToEven(C.In), C.Out) << static_cast<double>(C.In);
}

TEST(SysUtils, RoundToInt32RefusesWhatDoesNotFit) {
  EXPECT_EQ(RoundToInt32(2147483647.4L), 2147483647);
  EXPECT_EQ(RoundToInt32(-2147483648.5L), -2147483648);  // tie goes to the even end
  EXPECT_THROW(RoundToInt32(2147483647.5L), EInvalidOp);
  EXPECT_THROW(RoundToInt32(-2147483649.0L), EInvalidOp);
  EXPECT_THROW(RoundToInt32(std::numeric_limits<long double>::quiet_NaN()), EInvalidOp);
  EXPECT_THROW(RoundToInt32(std::numeric_limits<long double>::infinity()), EInvalidOp);
}

TEST(SysUtils, ToSingleRoundsToNearestAndRefusesOverflow) {
  VISTREL_REQUIRE_EXTENDED_PRECISION();
  EXPECT_EQ(ToSingle(0.9L), 0.9f);
  // Halfway between 1 and the next float: the tie goes to 1 (even significand).
  EXPECT_EQ(ToSingle(1.0L + std::ldexp(1.0L, -24)), 1.0f);
  const long double Max = std::numeric_limits<float>::max();
  EXPECT_EQ(ToSingle(Max), std::numeric_limits<float>::max());
  EXPECT_THROW(ToSingle(Max * 2), EOverflow);
  EXPECT_THROW(ToSingle(-Max * 2), EOverflow);
  EXPECT_TRUE(std::isinf(ToSingle(std::numeric_limits<long double>::infinity())));
}

TEST(SysUtils, GetMemFaultFailsExactlyTheChosenRequest) {
  const std::size_t Before = GetMemBlocksInUse();
  SetGetMemFault(2);
  void* A = GetMem(16);
  EXPECT_THROW(GetMem(16), EOutOfMemory);
  void* B = GetMem(16);  // the fault fired once and is gone
  EXPECT_EQ(GetMemBlocksInUse(), Before + 2);
  FreeMem(A);
  FreeMem(B);
  FreeMem(nullptr);
  EXPECT_EQ(GetMemBlocksInUse(), Before);
  EXPECT_EQ(GetMem(0), nullptr);
}

TEST(SysUtils, GetMemScribbleFillsNewBlocks) {
  SetGetMemScribble(0xA5);
  auto* P = static_cast<unsigned char*>(GetMem(3));
  SetGetMemScribble(-1);
  EXPECT_EQ(P[0], 0xA5);
  EXPECT_EQ(P[2], 0xA5);
  FreeMem(P);
}

// Large blocks: the last two freed are kept and handed out again, without stale bytes under
// the scribble, without escaping the fault hook, and never to two holders.
TEST(SysUtils, LastLargeBlocksFreedAreHandedOutAgain) {
  constexpr std::size_t Big = std::size_t{4} << 20;
  FreeKeptMem();
  const std::size_t Before = GetMemBlocksInUse();
  auto* P = static_cast<unsigned char*>(GetMem(Big));
  std::memset(P, 0x11, Big);
  FreeMem(P);
  EXPECT_EQ(GetMemBlocksInUse(), Before) << "a kept block is not in use";

  // The fault hook still counts the request, and the failed request leaves the block kept.
  SetGetMemFault(1);
  EXPECT_THROW(GetMem(Big), EOutOfMemory);
  EXPECT_EQ(GetMemBlocksInUse(), Before);

  SetGetMemScribble(0xA5);
  auto* Q = static_cast<unsigned char*>(GetMem(Big));
  SetGetMemScribble(-1);
  EXPECT_EQ(Q, P);
  EXPECT_EQ(GetMemBlocksInUse(), Before + 1);
  EXPECT_EQ(std::count(Q, Q + Big, 0xA5), static_cast<std::ptrdiff_t>(Big))
      << "no byte of the block's last holder shows";

  // While Q is held, another request gets a block of its own.
  auto* R = static_cast<unsigned char*>(GetMem(Big));
  EXPECT_NE(R, Q);
  std::memset(R, 0x22, Big);
  EXPECT_EQ(Q[Big - 1], 0xA5);
  // Both are kept, and both come back, each to one holder.
  FreeMem(R);
  FreeMem(Q);
  EXPECT_EQ(GetMemBlocksInUse(), Before);
  auto* First = static_cast<unsigned char*>(GetMem(Big));
  auto* Second = static_cast<unsigned char*>(GetMem(Big));
  EXPECT_EQ(First, Q);
  EXPECT_EQ(Second, R);
  // A third block freed after two gives the oldest back to the system.
  auto* Third = static_cast<unsigned char*>(GetMem(Big));
  FreeMem(First);
  FreeMem(Second);
  FreeMem(Third);
  auto* Again = static_cast<unsigned char*>(GetMem(Big));
  EXPECT_EQ(Again, Third);
  auto* Next = static_cast<unsigned char*>(GetMem(Big));
  EXPECT_EQ(Next, Second);
  FreeMem(Next);
  FreeMem(Again);

  // A smaller request that uses more than half of a kept block takes it; the whole request
  // is usable (the sanitizers check the bytes written).
  auto* S = static_cast<unsigned char*>(GetMem(Big * 3 / 4));
  EXPECT_EQ(S, Again);
  std::memset(S, 0x33, Big * 3 / 4);
  FreeMem(S);
  // A much smaller or a larger request gets a fresh block.
  for (const std::size_t Size : {Big / 4, Big * 2}) {
    auto* T = static_cast<unsigned char*>(GetMem(Size));
    std::memset(T, 0x44, Size);
    FreeMem(T);
  }
  FreeKeptMem();
  EXPECT_EQ(GetMemBlocksInUse(), Before);
}

// What a one-buffer operation and then a two-buffer one do, released: the first takes a
// kept block and frees it again, and that must not cost the other kept block, which the
// second operation's second buffer needs. The other block is larger than the requests, so a
// fresh block in its place shows by its size, wherever the system puts it.
TEST(SysUtils, AKeptBlockTakenAndFreedAgainKeepsTheOther) {
  constexpr std::size_t Big = std::size_t{1} << 20;
  constexpr std::size_t Larger = Big * 3 / 2;
  FreeKeptMem();
  void* A = GetMem(Big);
  void* B = GetMem(Larger);
  FreeMem(B);
  FreeMem(A);  // both kept, A the last freed
  for (int Round = 0; Round < 3; ++Round) {
    void* One = GetMem(Big);  // the one-buffer operation
    EXPECT_EQ(One, A);
    FreeMem(One);
    void* First = GetMem(Big);  // the two-buffer operation
    void* Second = GetMem(Big);
    EXPECT_EQ(First, A);
    EXPECT_EQ(Second, B) << "round " << Round;
    EXPECT_GE(malloc_usable_size(Second), Larger) << "round " << Round;
    FreeMem(Second);  // the pass's old buffer, then the write-back's
    FreeMem(First);
  }
  FreeKeptMem();
}

// Each thread keeps its own blocks: what one thread frees is handed out again on that
// thread, never to another thread working at the same time, and a thread that ends gives its
// blocks back. The count and the fault cover every thread.
TEST(SysUtils, ThreadsKeepTheirOwnBlocksAndShareTheCountAndTheFault) {
  constexpr std::size_t Big = std::size_t{1} << 20;
  constexpr std::size_t Threads = 4;
  FreeKeptMem();
  const std::size_t Before = GetMemBlocksInUse();
  std::vector<int> Reused(Threads, 0);
  {
    std::vector<std::jthread> Workers;
    for (std::size_t T = 0; T < Threads; ++T)
      Workers.emplace_back([&Reused, T] {
        auto* Mine = static_cast<unsigned char*>(GetMem(Big));
        for (int Round = 0; Round < 50; ++Round) {
          std::memset(Mine, static_cast<int>(T), Big);
          FreeMem(Mine);
          auto* Again = static_cast<unsigned char*>(GetMem(Big));
          Reused[T] += Again == Mine;
          Mine = Again;
        }
        FreeMem(Mine);
      });
  }
  for (std::size_t T = 0; T < Threads; ++T)
    EXPECT_EQ(Reused[T], 50) << "thread " << T;
  EXPECT_EQ(GetMemBlocksInUse(), Before);

  // Set on this thread, the fault fires on exactly one request among all the threads'.
  constexpr std::uint32_t Requests = 200;
  SetGetMemFault(Threads * Requests / 2);
  std::vector<int> Failed(Threads, 0);
  {
    std::vector<std::jthread> Workers;
    for (std::size_t T = 0; T < Threads; ++T)
      Workers.emplace_back([&Failed, T] {
        for (std::uint32_t I = 0; I < Requests; ++I)
          try {
            FreeMem(GetMem(16));
          } catch (const EOutOfMemory&) {
            ++Failed[T];
          }
      });
  }
  SetGetMemFault(0);
  int Total = 0;
  for (const int F : Failed)
    Total += F;
  EXPECT_EQ(Total, 1);
  EXPECT_EQ(GetMemBlocksInUse(), Before);
}

// An object made on a thread before the pool first keeps a block is destroyed after the
// pool has given its blocks back; a large block it frees then goes to the system, and the
// pool keeps nothing from then on (it would never be given back).
struct TLateFree {
  void* Block = nullptr;
  std::size_t* KeptAfter = nullptr;
  ~TLateFree() {
    if (Block == nullptr) return;
    FreeMem(Block);
    FreeMem(GetMem(std::size_t{1} << 20));
    *KeptAfter = KeptMemBlocks();
  }
};
thread_local TLateFree GLateFree;

TEST(SysUtils, BlocksFreedAfterTheThreadsPoolIsGoneGoBackToTheSystem) {
  constexpr std::size_t Big = std::size_t{1} << 20;
  const std::size_t Before = GetMemBlocksInUse();
  std::size_t KeptAfter = 99;
  std::thread([&] {
    GLateFree.KeptAfter = &KeptAfter;  // made first: destroyed last
    GLateFree.Block = GetMem(Big);
    FreeMem(GetMem(Big));  // the pool keeps a block: its end is due
    EXPECT_EQ(KeptMemBlocks(), 1u);
  }).join();
  EXPECT_EQ(KeptAfter, 0u);
  EXPECT_EQ(GetMemBlocksInUse(), Before);
}

// A thread keeps at most KeptMemMost bytes: a block larger than that goes back at once, and of
// two that are larger together only the one freed last stays. Sizes in eighths of the bound.
TEST(SysUtils, TheBlocksAThreadKeepsStayWithinTheirBound) {
  const struct {
    std::vector<std::size_t> Eighths;  // freed in this order
    std::size_t Kept;                  // blocks kept after
    std::size_t KeptEighths;           // their sizes together, at least
  } Cases[] = {
      {{9}, 0, 0},       {{8}, 1, 8},    {{5, 5}, 1, 5},
      {{3, 4}, 2, 7},    {{3, 9}, 1, 3},  // the larger one is not kept, and costs the other nothing
      {{2, 3, 5}, 2, 8},
  };
  for (const auto& C : Cases) {
    std::string Name;
    for (const std::size_t E : C.Eighths)
      Name += std::to_string(E) + " ";
    SCOPED_TRACE(Name + "eighths");
    FreeKeptMem();
    const std::size_t Before = KeptMemBytes();
    std::vector<void*> Blocks;
    for (const std::size_t E : C.Eighths)
      Blocks.push_back(GetMem(KeptMemMost / 8 * E - 4096));
    for (void* B : Blocks)
      FreeMem(B);
    EXPECT_EQ(KeptMemBlocks(), C.Kept);
    EXPECT_LE(KeptMemBytes() - Before, KeptMemMost);
    EXPECT_GE(KeptMemBytes() - Before, KeptMemMost / 8 * C.KeptEighths - 2 * 4096 * C.Kept);
    FreeKeptMem();
    EXPECT_EQ(KeptMemBytes(), Before);
  }
}

// FreeAllKeptMem gives back what every thread keeps, each thread still running and its own
// count then empty; the blocks in use stay.
TEST(SysUtils, EveryThreadsKeptBlocksGoBackAtOnce) {
  constexpr std::size_t Big = std::size_t{1} << 20;
  constexpr std::size_t Threads = 3;
  FreeAllKeptMem();
  ASSERT_EQ(KeptMemBytes(), 0u);
  const std::size_t InUse = GetMemBlocksInUse();
  std::latch Kept(Threads), Released(1);
  std::vector<std::size_t> KeptAfter(Threads, 99);
  void* Held = GetMem(Big);
  {
    std::vector<std::jthread> Workers;
    for (std::size_t T = 0; T < Threads; ++T)
      Workers.emplace_back([&, T] {
        void* A = GetMem(Big);
        void* B = GetMem(2 * Big);
        FreeMem(A);
        FreeMem(B);
        Kept.count_down();
        Released.wait();
        KeptAfter[T] = KeptMemBlocks();
      });
    Kept.wait();
    EXPECT_GE(KeptMemBytes(), Threads * 3 * Big);
    FreeAllKeptMem();
    EXPECT_EQ(KeptMemBytes(), 0u);
    Released.count_down();
  }
  for (std::size_t T = 0; T < Threads; ++T)
    EXPECT_EQ(KeptAfter[T], 0u) << "thread " << T;
  EXPECT_EQ(GetMemBlocksInUse(), InUse + 1);
  FreeMem(Held);
  FreeKeptMem();
}

TEST(SysUtils, CheckNumberRefusesNaN) {
  EXPECT_NO_THROW(CheckNumber(std::numeric_limits<long double>::infinity()));
  EXPECT_THROW(CheckNumber(std::numeric_limits<long double>::quiet_NaN()), EInvalidOp);
}

// The words of an environment that the scope must give back, flags included: the x87's
// control and status (its flags) and MXCSR where the library shows them, the rounding mode
// and the flags elsewhere.
struct TFloatWords {
  int Rounding = 0, Flags = 0;
  unsigned X87Control = 0, X87Flags = 0, Mxcsr = 0;
  bool operator==(const TFloatWords&) const = default;
};

TFloatWords FloatWords() {
  TFloatWords W;
  W.Rounding = std::fegetround();
  W.Flags = std::fetestexcept(FE_ALL_EXCEPT);
#if defined(__x86_64__) && defined(__GLIBC__)
  std::fenv_t E;
  std::fegetenv(&E);
  W.X87Control = E.__control_word;
  W.X87Flags = E.__status_word & 0xFFu;
  W.Mxcsr = E.__mxcsr;
#endif
  return W;
}

// Flags of both units: a division by zero in extended precision (the x87 on x86-64) and an
// inexact quotient in double precision (SSE).
void RaiseFlags() {
  volatile long double One = 1, Zero = 0;
  volatile long double Quotient = One / Zero;
  volatile double Third = 1.0 / static_cast<double>(3 + static_cast<int>(Zero));
  (void)Quotient;
  (void)Third;
}

// Whatever the caller's environment (the default, with flags of either unit, another
// rounding, flushing to zero), the scope runs in the default one with no flags, and gives
// the caller's back exactly, without the flags raised inside.
TEST(SysUtils, DefaultFloatEnvironmentGivesTheCallersBack) {
  struct TCase {
    const char* Name;
    void (*Set)();
  };
  const TCase Cases[] = {
    {"default", [] {}},
    {"SSE flag",
     [] {
       volatile double One = 1.0;
       volatile double Third = One / 3.0;
       (void)Third;
     }},
    {"x87 flag",
     [] {
       volatile long double One = 1, Three = 3;
       volatile long double Third = One / Three;
       (void)Third;
     }},
    {"upward", [] { std::fesetround(FE_UPWARD); }},
    {"both flags, toward zero",
     [] {
       RaiseFlags();
       std::fesetround(FE_TOWARDZERO);
     }},
#if defined(__x86_64__) && defined(__GLIBC__)
    {"flush to zero",
     [] {
       std::fenv_t E;
       std::fegetenv(&E);
       E.__mxcsr |= 0x8000u;
       std::fesetenv(&E);
     }},
#endif
  };
  std::fesetenv(FE_DFL_ENV);
  const TFloatWords Default = FloatWords();
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::fesetenv(FE_DFL_ENV);
    std::feclearexcept(FE_ALL_EXCEPT);
    Case.Set();
    const TFloatWords Before = FloatWords();
    {
      const TDefaultFloatEnvironment Nearest;
      TFloatWords Inside = FloatWords();
      EXPECT_EQ(Inside.Flags, 0);
      Inside.Flags = Default.Flags;
      EXPECT_TRUE(Inside == Default);
      RaiseFlags();
      std::fesetround(FE_DOWNWARD);
    }
    const TFloatWords After = FloatWords();
    EXPECT_EQ(After.Rounding, Before.Rounding);
    EXPECT_EQ(After.Flags, Before.Flags);
    EXPECT_EQ(After.X87Control, Before.X87Control);
    EXPECT_EQ(After.X87Flags, Before.X87Flags);
    EXPECT_EQ(After.Mxcsr, Before.Mxcsr);
  }
  std::fesetenv(FE_DFL_ENV);
  std::feclearexcept(FE_ALL_EXCEPT);
}

}  // namespace
}  // namespace platform
