// The vector kernels of compositing against the exact arithmetic: for every operator and a
// spread of opacities, on all 65,536 pairs of channel values, the kernel of the chosen target
// (called directly) gives the bytes of the pair table, in rows of every length around the
// register sizes. The operations give those bytes too, on every target, and IN and OUT give
// the bytes of their scale table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "component/VistrlAlphaKernels.h"
#include "support/Pictures.h"
#include "support/Precision.h"

namespace Vistrl::detail {
namespace {

// The vector kernels are not the plain path; with it chosen they run the best vector target.
#define SKIP_WITH_THE_PLAIN_KERNELS()                                                       \
  do {                                                                                      \
    if (PlainKernels())                                                                     \
      GTEST_SKIP() << "the plain path composites with the pair table, which the operation " \
                      "tests check";                                                        \
  } while (false)

float RandomAlpha(std::mt19937& Random) {
  return std::ldexp(static_cast<float>(Random() >> 8), -24);
}

// Opacities whose weights are exact in single precision (no pair undecided), ordinary ones,
// ones near the bounds and far below them, and ones that put values very near half-integers.
std::vector<std::pair<float, float>> Opacities() {
  std::vector<std::pair<float, float>> Result = {
      {0.0f, 0.0f},
      {1.0f, 1.0f},
      {0.5f, 0.5f},
      {0.5f, 1.0f},
      {0.25f, 0.75f},
      {0.6f, 0.3f},
      {0.1f, 0.9f},
      {0.9f, 0.1f},
      {0.1f, 0.7f},
      {0.7f, 1.0f / 3},
      {1.0f / 3, 0.7f},
      {1e-30f, 1.0f},
      {1.0f, 1e-7f},
      {0.999999f, 0.5f},
      {-0.5f, 1.5f},
      {std::numeric_limits<float>::denorm_min(), 0.5f},
      {0.5f + std::ldexp(1.0f, -20), 1.0f},
      {0.5f + std::ldexp(1.0f, -12), 0.5f - std::ldexp(1.0f, -13)},
      {0.5f, 1.0f - std::ldexp(1.0f, -24)},
      {0.3f, 0.4f},
      {0.5f - 10 * std::ldexp(1.0f, -25), 0.5f - 10 * std::ldexp(1.0f, -25)}};
  std::mt19937 Random(99);
  for (int I = 0; I < 6; ++I)
    Result.emplace_back(RandomAlpha(Random), RandomAlpha(Random));
  return Result;
}

const TAlphaOperation PairOperators[] = {aoOver, aoAtop, aoXor, aoPlus};

// Channels of all 65,536 pairs, a major and b minor, starting at pair Start.
void EveryPair(std::vector<std::uint8_t>& A, std::vector<std::uint8_t>& B, std::size_t Start) {
  A.resize(PairTableSize);
  B.resize(PairTableSize);
  for (std::size_t I = 0; I < PairTableSize; ++I) {
    const std::size_t Pair = (I + Start) % PairTableSize;
    A[I] = static_cast<std::uint8_t>(Pair >> 8);
    B[I] = static_cast<std::uint8_t>(Pair & 0xFF);
  }
}

TEST(AlphaKernels, EveryPairGivesTheTableBytes) {
  const testing_support::TNearest Nearest;
  // The vector results are proven against the extended-precision formula.
  VISTREL_REQUIRE_EXTENDED_PRECISION();
  SKIP_WITH_THE_PLAIN_KERNELS();
  static std::uint8_t Table[PairTableSize], Exact[PairTableSize];
  std::vector<std::uint8_t> A, B, Expected;
  for (const TAlphaOperation Operation : PairOperators)
    for (const bool Premultiplied : {false, true})
      for (const auto& [Alpha1, Alpha2] : Opacities()) {
        SCOPED_TRACE(testing::Message() << "operator " << int{Operation}
                                        << (Premultiplied ? " premultiplied" : " plain")
                                        << ", alphas " << Alpha1 << ", " << Alpha2);
        const TPairFormula Formula = PairFormula(Operation, Premultiplied);
        const TPairWeights Weights = PairWeights(Operation, Alpha1, Alpha2);
        BuildPairTable(Formula, Weights, Table);
        Extended P = 0, Q = 0;
        PairFactors(Operation, Premultiplied, Weights, P, Q);
        const TPairKernel Kernel = MakePairKernel(P, Q);
        // Bytes the undecided pairs do not overwrite must never be read: make them wrong.
        for (std::size_t I = 0; I < PairTableSize; ++I)
          Exact[I] = static_cast<std::uint8_t>(~Table[I]);
        const TPairSurvey Survey = SurveyPairs(Kernel, Formula, Weights, Exact);
        // Rows starting at every phase of a register, one of them holding every pair.
        const auto Check = [&](const char* Path, const auto& Run) {
          for (const std::size_t Start : {0u, 1u, 7u, 31u}) {
            EveryPair(A, B, Start);
            Expected.resize(A.size());
            for (std::size_t I = 0; I < A.size(); ++I)
              Expected[I] = Table[std::size_t{A[I]} << 8 | B[I]];
            Run();
            for (std::size_t I = 0; I < A.size(); ++I)
              ASSERT_EQ(A[I], Expected[I]) << Path << ", pair " << (I + Start) % 65536;
          }
        };
        // The test of each channel, and without it where every pair rounds plainly.
        for (const bool Checked : {true, false}) {
          if (!Checked && !Survey.Plain) continue;
          TPairKernel Run = Kernel;
          Run.Checked = Checked;
          Check(Checked ? "checked" : "unchecked",
                [&] { ApplyPairRow(A.data(), B.data(), A.size(), Run, Exact); });
        }
        if (IntegerFactors(P, Q))
          Check("integer",
                [&] { ApplyIntegerPairRow(A.data(), B.data(), A.size(), P == 1, Q == 1); });
      }
}

// The survey's table is the exact one, and the keys made from it give its bytes: on the chosen
// target's look-ups (a channel at a time where it has none), for every pair, in rows starting
// at every phase and ending short of a register. The opacities people use most find keys.
TEST(AlphaKernels, KeysGiveTheTableBytes) {
  VISTREL_REQUIRE_EXTENDED_PRECISION();
  SKIP_WITH_THE_PLAIN_KERNELS();
  const testing_support::TNearest Nearest;
  static std::uint8_t Table[PairTableSize], Exact[PairTableSize];
  static TPairKeys Keys;
  std::vector<std::pair<float, float>> Cases = Opacities();
  const std::pair<float, float> Common[] = {{0.5f, 1.0f}, {0.7f, 1.0f},   {0.6f, 0.3f},
                                            {0.7f, 0.3f}, {0.35f, 0.65f}, {1.0f / 3, 2.0f / 3}};
  Cases.insert(Cases.end(), std::begin(Common), std::end(Common));
  std::vector<std::uint8_t> A, B;
  for (const TAlphaOperation Operation : PairOperators)
    for (const bool Premultiplied : {false, true})
      for (const auto& [Alpha1, Alpha2] : Cases) {
        SCOPED_TRACE(testing::Message() << "operator " << int{Operation}
                                        << (Premultiplied ? " premultiplied" : " plain")
                                        << ", alphas " << Alpha1 << ", " << Alpha2);
        const TPairFormula Formula = PairFormula(Operation, Premultiplied);
        const TPairWeights Weights = PairWeights(Operation, Alpha1, Alpha2);
        BuildPairTable(Formula, Weights, Table);
        Extended P = 0, Q = 0;
        PairFactors(Operation, Premultiplied, Weights, P, Q);
        const TPairKernel Kernel = MakePairKernel(P, Q);
        SurveyPairs(Kernel, Formula, Weights, Exact);
        ASSERT_TRUE(std::equal(Table, Table + PairTableSize, Exact)) << "survey";
        const bool Tied = Kernel.Margin == 0;
        const bool Found =
            Tied ? MakeTiedPairKeys(Table, P, Q, Keys) : MakePairKeys(Table, P, Q, Keys);
        const bool IsCommon = std::find(std::begin(Common), std::end(Common),
                                        std::make_pair(Alpha1, Alpha2)) != std::end(Common);
        if (IsCommon && !IntegerFactors(P, Q)) {
          EXPECT_TRUE(Found) << "no keys";
        }
        if (!Found) continue;
        EXPECT_EQ(Keys.TiesToEven, Tied);
        // Rows at several phases and tails where the target has look-ups of its own; the
        // channel-at-a-time path has no phases.
        const std::pair<std::size_t, std::size_t> Rows[] = {{0, 0}, {1, 37}, {63, 1}};
        for (const auto& [Start, Short] :
             std::span(Rows, PairKeysPreferred() ? std::size(Rows) : 1)) {
          EveryPair(A, B, Start);
          const std::size_t Count = A.size() - Short;
          ApplyPairKeysRow(A.data(), B.data(), Count, Keys);
          for (std::size_t I = 0; I < A.size(); ++I) {
            const std::size_t Pair = (I + Start) % PairTableSize;
            ASSERT_EQ(A[I], I < Count ? Table[Pair] : Pair >> 8)
                << "pair " << Pair << ", rows from " << Start << ", " << Short << " short";
          }
        }
      }
}

// A table that is no rounded sum finds no keys, and one that differs from the keys' sums in
// a single pair is refused.
TEST(AlphaKernels, KeysRefuseTablesTheyCannotGive) {
  static std::uint8_t Table[PairTableSize];
  static TPairKeys Keys;
  // a xor b: no sum of a function of a and one of b.
  for (std::size_t I = 0; I < PairTableSize; ++I)
    Table[I] = static_cast<std::uint8_t>((I >> 8) ^ (I & 0xFF));
  EXPECT_FALSE(MakePairKeys(Table, 0.5L, 0.5L, Keys));
  // The exact table of 0.6 a + 0.3 b with one byte off.
  const TPairWeights Weights = PairWeights(aoOver, 0.6f, 0.75f);
  Extended P = 0, Q = 0;
  PairFactors(aoOver, false, Weights, P, Q);
  BuildPairTable(PairFormula(aoOver, false), Weights, Table);
  ASSERT_TRUE(MakePairKeys(Table, P, Q, Keys));
  Table[200 << 8 | 100] ^= 1;
  EXPECT_FALSE(MakePairKeys(Table, P, Q, Keys));
  // Exact weights with ties to even, one byte off.
  const TPairWeights Half = PairWeights(aoOver, 0.5f, 1.0f);
  PairFactors(aoOver, false, Half, P, Q);
  BuildPairTable(PairFormula(aoOver, false), Half, Table);
  ASSERT_TRUE(MakeTiedPairKeys(Table, P, Q, Keys));
  Table[3 << 8 | 0] ^= 1;
  EXPECT_FALSE(MakeTiedPairKeys(Table, P, Q, Keys));
  EXPECT_FALSE(MakeTiedPairKeys(Table, 0.3L, 0.5L, Keys)) << "0.3 is no multiple of 2^-8";
}

TEST(AlphaKernels, RowsOfEveryLengthTouchTheirBytesAlone) {
  const testing_support::TNearest Nearest;
  static std::uint8_t Table[PairTableSize], Exact[PairTableSize];
  const TPairWeights Weights = PairWeights(aoOver, 0.6f, 0.3f);
  const TPairFormula Formula = PairFormula(aoOver, false);
  BuildPairTable(Formula, Weights, Table);
  Extended P = 0, Q = 0;
  PairFactors(aoOver, false, Weights, P, Q);
  TPairKernel Kernel = MakePairKernel(P, Q);
  std::mt19937 Random(4);
  SKIP_WITH_THE_PLAIN_KERNELS();
  {
    ASSERT_TRUE(SurveyPairs(Kernel, Formula, Weights, Exact).Plain);
    for (const bool Checked : {true, false})
      for (std::size_t Count = 0; Count <= 100; ++Count) {
        Kernel.Checked = Checked;
        constexpr std::size_t Guard = 33;
        std::vector<std::uint8_t> A(Count + 2 * Guard), B(Count + 2 * Guard);
        for (std::size_t I = 0; I < A.size(); ++I) {
          A[I] = static_cast<std::uint8_t>(Random());
          B[I] = static_cast<std::uint8_t>(Random());
        }
        std::vector<std::uint8_t> Expected = A;
        for (std::size_t I = Guard; I < Guard + Count; ++I)
          Expected[I] = Table[std::size_t{A[I]} << 8 | B[I]];
        ApplyPairRow(A.data() + Guard, B.data() + Guard, Count, Kernel, Exact);
        ASSERT_EQ(A, Expected) << Count << " channels";
      }
  }
}

// The opacities that leave too many pairs undecided make the component build the whole
// table; the result is the same.
TEST(AlphaKernels, ManyUndecidedPairsTakeTheWholeTable) {
  // Both weights of XOR are (0.5 + d)(0.5 - d) = 0.25 - d^2 with d = 10 * 2^-25: where a + b
  // is 2 more than a multiple of 4, a quarter of all pairs, the value lies within 5e-11 of a
  // half-integer, closer than single precision can tell.
  const float Alpha = 0.5f - 10 * std::ldexp(1.0f, -25);
  static std::uint8_t Exact[PairTableSize];
  const TPairWeights Weights =
      testing_support::InNearest([&] { return PairWeights(aoXor, Alpha, Alpha); });
  if (!PlainKernels()) {
    const testing_support::TNearest Nearest;
    Extended P = 0, Q = 0;
    PairFactors(aoXor, false, Weights, P, Q);
    ASSERT_GT(
        SurveyPairs(MakePairKernel(P, Q), PairFormula(aoXor, false), Weights, Exact).Undecided,
        MaxUndecidedPairs);
  }

  platform::TBitmap Front, Behind;
  for (platform::TBitmap* Picture : {&Front, &Behind})
    Picture->SetSize(241, 7);
  testing_support::FillPattern(Front, 1);
  testing_support::FillPattern(Behind, 2);
  const auto A = testing_support::PixelsOf(Front), B = testing_support::PixelsOf(Behind);
  TVistrel V(nullptr);
  V.SetBitmap(&Front);
  V.AlphaBlend(&Behind, aoXor, Alpha, Alpha, false);
  const auto Got = testing_support::PixelsOf(*V.Bitmap());
  const TPairFormula Formula = PairFormula(aoXor, false);
  const testing_support::TNearest Nearest;
  for (std::size_t I = 0; I < Got.size(); ++I) {
    const TPixelRec Want{PairChannel(Formula, Weights, A[I].Blue, B[I].Blue),
                         PairChannel(Formula, Weights, A[I].Green, B[I].Green),
                         PairChannel(Formula, Weights, A[I].Red, B[I].Red)};
    ASSERT_EQ(Got[I], Want) << "pixel " << I;
  }
}

// Pictures 256 x 256 that hold every pair of channel values in each channel, rows in a
// different phase per channel: a = x in every channel; b = y in blue, y + 85 in green,
// y + 170 in red.
struct TEveryPairPictures {
  platform::TBitmap Front, Behind;
  std::vector<TPixelRec> A, B;
  TEveryPairPictures() {
    Front.SetSize(256, 256);
    Behind.SetSize(256, 256);
    for (std::int32_t Y = 0; Y < 256; ++Y)
      for (std::int32_t X = 0; X < 256; ++X) {
        const auto C = [](std::int32_t V) { return static_cast<std::uint8_t>(V); };
        testing_support::PutPixel(Front, X, Y, TPixelRec{C(X), C(X), C(X)});
        testing_support::PutPixel(Behind, X, Y, TPixelRec{C(Y), C(Y + 85), C(Y + 170)});
      }
    A = testing_support::PixelsOf(Front);
    B = testing_support::PixelsOf(Behind);
  }

  // Composites Behind under a fresh copy of Front and compares every channel with Table.
  // Held, the buffer stays held and the bitmap as it was until the buffer is released.
  ::testing::AssertionResult Matches(TVistrel& V, TAlphaOperation Operation, bool Premultiplied,
                                     float Alpha1, float Alpha2,
                                     const std::uint8_t (&Table)[PairTableSize],
                                     bool Held = false) {
    V.SetBitmap(&Front);
    if (Held) V.SetPixelAccess(true);
    V.AlphaBlend(&Behind, Operation, Alpha1, Alpha2, Premultiplied);
    if (Held) {
      if (!V.PixelAccess()) return ::testing::AssertionFailure() << "the buffer was released";
      if (testing_support::PixelsOf(*V.Bitmap()) != A)
        return ::testing::AssertionFailure() << "the bitmap changed before the release";
      V.SetPixelAccess(false);
    } else if (V.PixelAccess()) {
      return ::testing::AssertionFailure() << "the buffer is still held";
    }
    const auto Got = testing_support::PixelsOf(*V.Bitmap());
    const auto Look = [&](std::uint8_t CA, std::uint8_t CB) {
      return Table[std::size_t{CA} << 8 | CB];
    };
    for (std::size_t I = 0; I < Got.size(); ++I) {
      const TPixelRec Want{Look(A[I].Blue, B[I].Blue), Look(A[I].Green, B[I].Green),
                           Look(A[I].Red, B[I].Red)};
      if (Got[I] != Want)
        return ::testing::AssertionFailure()
               << "operator " << int{Operation} << (Premultiplied ? " premultiplied" : " plain")
               << ", alphas " << Alpha1 << ", " << Alpha2 << ", pixel " << I;
    }
    return ::testing::AssertionSuccess();
  }
};

// Each operation gives the bytes of its table for every opacity of the spread.
TEST(AlphaKernels, OperationsGiveTheTableBytes) {
  VISTREL_REQUIRE_EXTENDED_PRECISION();
  TEveryPairPictures Pictures;
  static std::uint8_t Table[PairTableSize];
  TVistrel V(nullptr);
  for (const TAlphaOperation Operation : {aoOver, aoIn, aoOut, aoAtop, aoXor, aoPlus})
    for (const bool Premultiplied : {false, true})
      for (const auto& [Alpha1, Alpha2] : Opacities()) {
        {
          const testing_support::TNearest Nearest;
          if (Operation == aoIn || Operation == aoOut) {
            std::uint8_t Row[256];
            BuildScaleTable(InOutWeight(Operation == aoIn, Premultiplied, Alpha1, Alpha2), Row);
            for (std::size_t I = 0; I < PairTableSize; ++I)
              Table[I] = Row[I >> 8];
          } else {
            BuildPairTable(PairFormula(Operation, Premultiplied),
                           PairWeights(Operation, Alpha1, Alpha2), Table);
          }
        }
        ASSERT_TRUE(Pictures.Matches(V, Operation, Premultiplied, Alpha1, Alpha2, Table));
      }
}

// A call with the weights of the call before it reuses that call's survey; calls between
// them that fill the whole table, or take the integer kernel, must not leave it stale.
TEST(AlphaKernels, RepeatedWeightsKeepTheirBytes) {
  VISTREL_REQUIRE_EXTENDED_PRECISION();
  TEveryPairPictures Pictures;
  struct TCall {
    TAlphaOperation Operation;
    bool Premultiplied;
    float Alpha1, Alpha2;
  };
  const float Many = 0.5f - 10 * std::ldexp(1.0f, -25);  // the whole table
  const TCall Some{aoXor, true, 0.6f, 0.3f};             // hundreds of undecided pairs
  const TCall Calls[] = {Some,
                         Some,
                         {aoXor, false, Many, Many},
                         Some,
                         {aoPlus, true, 0.6f, 0.3f},
                         Some,
                         {aoAtop, false, 0.6f, 0.3f},
                         Some};
  static std::uint8_t Table[PairTableSize];
  TVistrel V(nullptr);
  for (const TCall& Call : Calls) {
    testing_support::InNearest([&] {
      BuildPairTable(PairFormula(Call.Operation, Call.Premultiplied),
                     PairWeights(Call.Operation, Call.Alpha1, Call.Alpha2), Table);
    });
    ASSERT_TRUE(
        Pictures.Matches(V, Call.Operation, Call.Premultiplied, Call.Alpha1, Call.Alpha2, Table));
  }
}

// Opacities whose every result is an operand, zero or the saturated sum for some operator and
// form: factors of exactly 0 and 1 (after clamping too), and factors a hair from them that
// still leave every result so, beside ones that leave a few results otherwise.
std::vector<std::pair<float, float>> OperandOpacities() {
  const float Below1 = 1.0f - std::ldexp(1.0f, -24), Tiny = std::ldexp(1.0f, -30);
  return {{1.0f, 0.3f},   {1.0f, 1.0f},   {1.0f, 0.0f},     {0.0f, 1.0f},     {0.0f, 0.3f},
          {0.0f, 0.0f},   {0.3f, 0.0f},   {0.3f, 1.0f},     {-0.5f, 1.5f},    {2.0f, -1.0f},
          {Below1, 0.5f}, {Below1, 1.0f}, {Below1, Below1}, {Tiny, 1.0f},     {1.0f, Tiny},
          {Tiny, Tiny},   {0.0f, Below1}, {Below1, Tiny},   {0.999f, 0.001f}, {0.001f, 0.999f}};
}

// Where every result is an operand, zero or the sum, the operation takes a copy, a fill, a
// saturating add or nothing at all: each gives the table's bytes on every pair, held and
// released, on every target.
TEST(AlphaKernels, OperandResultsGiveTheTableBytes) {
  VISTREL_REQUIRE_EXTENDED_PRECISION();
  TEveryPairPictures Pictures;
  static std::uint8_t Table[PairTableSize];
  TVistrel V(nullptr);
  for (const TAlphaOperation Operation : PairOperators)
    for (const bool Premultiplied : {false, true})
      for (const auto& [Alpha1, Alpha2] : OperandOpacities()) {
        testing_support::InNearest([&] {
          BuildPairTable(PairFormula(Operation, Premultiplied),
                         PairWeights(Operation, Alpha1, Alpha2), Table);
        });
        for (const bool Held : {false, true})
          ASSERT_TRUE(Pictures.Matches(V, Operation, Premultiplied, Alpha1, Alpha2, Table, Held))
              << (Held ? "held" : "released");
      }
}

// The table is taken for the integer kernel's exactly when it is one: with the factors the
// formula forms where they are 0 and 1, and never when a single byte differs.
TEST(AlphaKernels, IntegerTablesAreRecognisedExactly) {
  VISTREL_REQUIRE_EXTENDED_PRECISION();
  static std::uint8_t Table[PairTableSize];
  for (const TAlphaOperation Operation : PairOperators)
    for (const bool Premultiplied : {false, true})
      for (const auto& [Alpha1, Alpha2] : OperandOpacities()) {
        SCOPED_TRACE(testing::Message() << "operator " << int{Operation}
                                        << (Premultiplied ? " premultiplied" : " plain")
                                        << ", alphas " << Alpha1 << ", " << Alpha2);
        const TPairWeights Weights = PairWeights(Operation, Alpha1, Alpha2);
        Extended P = 0, Q = 0;
        PairFactors(Operation, Premultiplied, Weights, P, Q);
        testing_support::InNearest(
            [&] { BuildPairTable(PairFormula(Operation, Premultiplied), Weights, Table); });
        bool TableP = false, TableQ = false;
        const bool Integer = IntegerTable(Table, TableP, TableQ);
        if (IntegerFactors(P, Q)) {
          ASSERT_TRUE(Integer);
          EXPECT_EQ(TableP, P == 1);
          EXPECT_EQ(TableQ, Q == 1);
        }
        if (!Integer) continue;
        for (unsigned A = 0; A < 256; A += 51)
          for (unsigned B = 0; B < 256; B += 51) {
            const unsigned Want = std::min((TableP ? A : 0u) + (TableQ ? B : 0u), 255u);
            ASSERT_EQ(Table[A << 8 | B], Want) << A << ", " << B;
          }
        for (const std::size_t At : {std::size_t{0}, std::size_t{255}, std::size_t{255} << 8,
                                     PairTableSize / 2 + 77, PairTableSize - 1}) {
          Table[At] ^= 1;
          bool OtherP = false, OtherQ = false;
          EXPECT_FALSE(IntegerTable(Table, OtherP, OtherQ)) << "byte " << At << " changed";
          Table[At] ^= 1;
        }
      }
  // A hair below 1 in front leaves plain OVER's factors off 0 and 1 and every result a; at
  // 0.6 and 0.3 the table is no operand's.
  const auto Recognise = [&](float Alpha1, bool& P, bool& Q) {
    testing_support::InNearest([&] {
      BuildPairTable(PairFormula(aoOver, false), PairWeights(aoOver, Alpha1, 0.3f), Table);
    });
    return IntegerTable(Table, P, Q);
  };
  bool P = false, Q = true;
  EXPECT_TRUE(Recognise(1.0f - std::ldexp(1.0f, -24), P, Q));
  EXPECT_TRUE(P);
  EXPECT_FALSE(Q);
  EXPECT_FALSE(Recognise(0.6f, P, Q));
}

}  // namespace
}  // namespace Vistrl::detail
