// The vector kernels of compositing against the exact arithmetic: for every operator and a
// spread of opacities, on all 65,536 pairs of channel values, the SSE2 and the AVX2 kernel
// (called directly, whichever the component would choose) give the bytes of the pair table,
// in rows of every length around the register sizes. IN and OUT run as Multiply and give the
// bytes of their scale table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "component/VistrlAlphaKernels.h"
#include "component/VistrlCpu.h"
#include "component/VistrlPointReference.h"
#include "support/Pictures.h"
#include "support/Precision.h"

namespace Vistrl::detail {
namespace {

struct TPath {
  const char* Name;
  TPairFunctions Pair;
  TPointRowFunction Point;
  bool Runs;
};

std::vector<TPath> Paths() {
  return {{"SSE2", {ApplyPairRowSse2, SurveyPairsSse2}, PointRowFunction(), true},
          {"AVX2", {ApplyPairRowAvx2, SurveyPairsAvx2}, PointRowFunction(), CpuHasAvx2()}};
}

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
  // The vector results are proven against the extended-precision formula.
  VISTREL_REQUIRE_EXTENDED_PRECISION();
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
        TPairSurvey Surveys[2];
        const std::vector<TPath> All = Paths();
        for (std::size_t K = 0; K < All.size(); ++K) {
          const TPath& Path = All[K];
          if (!Path.Runs) continue;
          // Bytes the undecided pairs do not overwrite must never be read: make them wrong.
          for (std::size_t I = 0; I < PairTableSize; ++I)
            Exact[I] = static_cast<std::uint8_t>(~Table[I]);
          Surveys[K] = Path.Pair.Survey(Kernel, Formula, Weights, Exact);
          // The test of each channel, and without it where every pair rounds plainly.
          for (const bool Checked : {true, false}) {
            if (!Checked && !Surveys[K].Plain) continue;
            TPairKernel Run = Kernel;
            Run.Checked = Checked;
            // Rows starting at every phase of a register, one of them holding every pair.
            for (const std::size_t Start : {0u, 1u, 7u, 31u}) {
              EveryPair(A, B, Start);
              Expected.resize(A.size());
              for (std::size_t I = 0; I < A.size(); ++I)
                Expected[I] = Table[std::size_t{A[I]} << 8 | B[I]];
              Path.Pair.ApplyRow(A.data(), B.data(), A.size(), Run, Exact);
              for (std::size_t I = 0; I < A.size(); ++I)
                ASSERT_EQ(A[I], Expected[I])
                    << Path.Name << (Checked ? " checked" : "") << ", pair " << (I + Start) % 65536;
            }
          }
        }
        if (CpuHasAvx2()) {
          EXPECT_EQ(Surveys[0].Undecided, Surveys[1].Undecided);
          EXPECT_EQ(Surveys[0].Plain, Surveys[1].Plain);
        }
      }
}

TEST(AlphaKernels, RowsOfEveryLengthTouchTheirBytesAlone) {
  static std::uint8_t Table[PairTableSize], Exact[PairTableSize];
  const TPairWeights Weights = PairWeights(aoOver, 0.6f, 0.3f);
  const TPairFormula Formula = PairFormula(aoOver, false);
  BuildPairTable(Formula, Weights, Table);
  Extended P = 0, Q = 0;
  PairFactors(aoOver, false, Weights, P, Q);
  TPairKernel Kernel = MakePairKernel(P, Q);
  std::mt19937 Random(4);
  for (const TPath& Path : Paths()) {
    if (!Path.Runs) continue;
    ASSERT_TRUE(Path.Pair.Survey(Kernel, Formula, Weights, Exact).Plain);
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
        Path.Pair.ApplyRow(A.data() + Guard, B.data() + Guard, Count, Kernel, Exact);
        ASSERT_EQ(A, Expected) << Path.Name << ", " << Count << " channels";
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
  const TPairWeights Weights = PairWeights(aoXor, Alpha, Alpha);
  Extended P = 0, Q = 0;
  PairFactors(aoXor, false, Weights, P, Q);
  ASSERT_GT(PairFunctions()
                .Survey(MakePairKernel(P, Q), PairFormula(aoXor, false), Weights, Exact)
                .Undecided,
            MaxUndecidedPairs);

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
  for (std::size_t I = 0; I < Got.size(); ++I) {
    const TPixelRec Want{PairChannel(Formula, Weights, A[I].Blue, B[I].Blue),
                         PairChannel(Formula, Weights, A[I].Green, B[I].Green),
                         PairChannel(Formula, Weights, A[I].Red, B[I].Red)};
    ASSERT_EQ(Got[I], Want) << "pixel " << I;
  }
}

TEST(AlphaKernels, InAndOutRunAsMultiplyWithTheScaleTableBytes) {
  std::vector<std::uint8_t> Row(256);
  for (const bool IsIn : {true, false})
    for (const bool Premultiplied : {false, true})
      for (const auto& [Alpha1, Alpha2] : Opacities()) {
        const float Weight = InOutWeight(IsIn, Premultiplied, Alpha1, Alpha2);
        std::uint8_t Table[256];
        BuildScaleTable(Weight, Table);
        for (const TPath& Path : Paths()) {
          if (!Path.Runs) continue;
          for (unsigned C = 0; C < 256; ++C)
            Row[C] = static_cast<std::uint8_t>(C);
          Path.Point(Row.data(), Row.size(), MultiplyKernel(Weight));
          for (unsigned C = 0; C < 256; ++C)
            ASSERT_EQ(Row[C], Table[C]) << Path.Name << (IsIn ? " in" : " out") << ", alphas "
                                        << Alpha1 << ", " << Alpha2 << ", channel " << C;
        }
      }
}

}  // namespace
}  // namespace Vistrl::detail
