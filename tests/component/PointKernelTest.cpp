// The row kernel of the point operations on the chosen target (the suite runs once per
// target, "scalar" being the plain reference) against tables of the channel functions:
// every channel value under every argument of a byte (and a spread of the wider ones), rows
// of every length around the register sizes, and padded pictures of odd widths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "component/VistrlPointReference.h"
#include "component/VistrlTargets.h"
#include "platform/Graphics.h"

namespace Vistrl::detail {
namespace {

struct TPath {
  std::string Name;
  TPointRowFunction Apply;
};

std::vector<TPath> Paths() {
  return {{ActiveVectorTarget(), PointRowFunction()}};
}

struct TKernelCase {
  std::string Name;
  TPointKernel Kernel;
  std::function<std::uint8_t(std::uint8_t)> Channel;
};

std::vector<TKernelCase> Cases() {
  std::vector<TKernelCase> Result;
  std::vector<int> Amounts = {-32768, -32767, -1000, 1000, 32766, 32767};
  for (int A = -300; A <= 300; ++A)
    Amounts.push_back(A);
  for (const int A : Amounts) {
    const auto Amount = static_cast<std::int16_t>(A);
    Result.push_back({"Add " + std::to_string(A), AddKernel(Amount),
                      [=](std::uint8_t C) { return AddChannel(C, Amount); }});
    Result.push_back({"Subtract " + std::to_string(A), SubtractKernel(Amount, false),
                      [=](std::uint8_t C) { return SubtractChannel(C, Amount, false); }});
    Result.push_back({"Subtract reverse " + std::to_string(A), SubtractKernel(Amount, true),
                      [=](std::uint8_t C) { return SubtractChannel(C, Amount, true); }});
  }
  for (int M = 0; M < 256; ++M) {
    const auto Mask = static_cast<std::uint8_t>(M);
    Result.push_back({"And " + std::to_string(M), AndKernel(Mask),
                      [=](std::uint8_t C) { return AndChannel(C, Mask); }});
    Result.push_back({"Or " + std::to_string(M), OrKernel(Mask),
                      [=](std::uint8_t C) { return OrChannel(C, Mask); }});
    Result.push_back({"Xor " + std::to_string(M), XorKernel(Mask),
                      [=](std::uint8_t C) { return XorChannel(C, Mask); }});
    Result.push_back({"ShiftLeft " + std::to_string(M), ShiftLeftKernel(Mask),
                      [=](std::uint8_t C) { return ShiftLeftChannel(C, Mask); }});
    Result.push_back({"ShiftRight " + std::to_string(M), ShiftRightKernel(Mask),
                      [=](std::uint8_t C) { return ShiftRightChannel(C, Mask); }});
  }
  Result.push_back({"Not", NotKernel(), NotChannel});
  Result.push_back({"Square", SquareKernel(), SquareChannel});
  constexpr float Max = std::numeric_limits<float>::max();
  for (const float F : {0.0f,
                        -0.0f,
                        0.5f,
                        0.25f,
                        1.0f,
                        1.5f,
                        2.0f,
                        3.0f,
                        255.0f,
                        255.5f,
                        256.0f,
                        257.0f,
                        0.9f,
                        10.0f / 9,
                        std::nextafter(1.0f, 0.0f),
                        std::nextafter(1.0f, 2.0f),
                        1.0f / 255,
                        256.0f / 255,
                        1.0f / 510,
                        std::nextafter(1.0f / 510, 1.0f),
                        1e-30f,
                        std::numeric_limits<float>::denorm_min(),
                        Max,
                        -0.5f,
                        -1.0f,
                        -Max})
    for (const TPointKernel::TKind Form : {TPointKernel::pkMultiplyFixed, TPointKernel::pkMultiply})
      Result.push_back({"Multiply " + std::to_string(F) + " form " + std::to_string(int{Form}),
                        MultiplyKernel(F, Form),
                        [=](std::uint8_t C) { return MultiplyChannel(C, F); }});
  // Every channel but 0 has a product with an infinite factor; the operation keeps a 0
  // channel away from it.
  for (const float F :
       {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()})
    Result.push_back({"Multiply " + std::to_string(F), MultiplyKernel(F), [=](std::uint8_t C) {
                        return C == 0 ? std::uint8_t{0} : MultiplyChannel(C, F);
                      }});
  return Result;
}

// Runs Apply over Count bytes in the middle of a guarded block and checks every byte of the
// block: the Count bytes against the table, the guards unchanged.
void ExpectRow(const TPath& Path, const TPointKernel& Kernel, const TChannelTable& Table,
               const std::vector<std::uint8_t>& Input, std::size_t Offset) {
  constexpr std::size_t Guard = 40;
  std::vector<std::uint8_t> Block(Guard + Offset + Input.size() + Guard);
  for (std::size_t I = 0; I < Block.size(); ++I)
    Block[I] = static_cast<std::uint8_t>(I * 37 + 11);
  std::copy(Input.begin(), Input.end(),
            Block.begin() + static_cast<std::ptrdiff_t>(Guard + Offset));
  std::vector<std::uint8_t> Expected = Block;
  ApplyTableToRow(Expected.data() + Guard + Offset, Input.size(), Table);
  Path.Apply(Block.data() + Guard + Offset, Input.size(), Kernel);
  for (std::size_t I = 0; I < Block.size(); ++I)
    ASSERT_EQ(Block[I], Expected[I])
        << Path.Name << ", " << Input.size() << " bytes at offset " << Offset << ", byte " << I;
}

std::vector<std::uint8_t> EveryValue(std::size_t Count, std::size_t Start) {
  std::vector<std::uint8_t> Row(Count);
  for (std::size_t I = 0; I < Count; ++I)
    Row[I] = static_cast<std::uint8_t>(Start + I * 7);
  return Row;
}

TEST(PointKernels, EveryArgumentAndEveryChannelValueGiveTheTableBytes) {
  for (const TKernelCase& Case : Cases()) {
    SCOPED_TRACE(Case.Name);
    TChannelTable Table;
    BuildTable(Table, Case.Channel);
    for (const TPath& Path : Paths()) {
      // 256 bytes holding every value once (7 is odd), then two lengths beyond whole
      // registers so that the last one overlaps.
      for (const std::size_t Count : {std::size_t{256}, std::size_t{256 + 13}, std::size_t{1}})
        ExpectRow(Path, Case.Kernel, Table, EveryValue(Count, 0), 3);
    }
  }
}

// From 256 on every product but 0's saturates: such factors need no multiplication at all,
// in either form asked for.
TEST(PointKernels, FactorsFrom256OnGive255ForEveryChannelButZero) {
  for (const float F : {256.0f, 256.5f, 1e6f, std::numeric_limits<float>::max(),
                        std::numeric_limits<float>::infinity()})
    for (const TPointKernel::TKind Form :
         {TPointKernel::pkMultiplyFixed, TPointKernel::pkMultiply}) {
      const TPointKernel K = MultiplyKernel(F, Form);
      EXPECT_EQ(K.Kind, TPointKernel::pkNonZero) << F;
      EXPECT_EQ(PointChannel(K, 0), 0) << F;
      EXPECT_EQ(PointChannel(K, 1), 255) << F;
    }
  EXPECT_NE(MultiplyKernel(std::nextafter(256.0f, 0.0f)).Kind, TPointKernel::pkNonZero);
}

// The 32-bit form of a factor, which MultiplyKernel keeps for factors that no 16-bit form
// fits.
TPointKernel WideForm(float Factor) {
  return MultiplyKernel(Factor, TPointKernel::pkMultiply);
}

// Rows of every length up to a few registers, starting at every offset within a register.
TEST(PointKernels, EveryRowLengthAndAlignment) {
  const TPointKernel Kernels[] = {
      AddKernel(77),        SubtractKernel(300, true), ShiftLeftKernel(3), SquareKernel(),
      MultiplyKernel(0.7f), MultiplyKernel(0.5f),      WideForm(0.7f),     WideForm(0.5f)};
  const std::function<std::uint8_t(std::uint8_t)> Channels[] = {
      [](std::uint8_t C) { return AddChannel(C, 77); },
      [](std::uint8_t C) { return SubtractChannel(C, 300, true); },
      [](std::uint8_t C) { return ShiftLeftChannel(C, 3); },
      SquareChannel,
      [](std::uint8_t C) { return MultiplyChannel(C, 0.7f); },
      [](std::uint8_t C) { return MultiplyChannel(C, 0.5f); },
      [](std::uint8_t C) { return MultiplyChannel(C, 0.7f); },
      [](std::uint8_t C) { return MultiplyChannel(C, 0.5f); }};
  static_assert(std::size(Kernels) == std::size(Channels));
  for (std::size_t K = 0; K < std::size(Kernels); ++K) {
    TChannelTable Table;
    BuildTable(Table, Channels[K]);
    for (const TPath& Path : Paths()) {
      for (std::size_t Count = 0; Count <= 200; ++Count)
        for (std::size_t Offset = 0; Offset < 32; ++Offset)  // every alignment
          ExpectRow(Path, Kernels[K], Table, EveryValue(Count, Count + Offset), Offset);
    }
  }
}

// Factors that put a product as near as a single-precision number can to the .5 between
// two results, for every channel and result: a product formed or rounded in single
// precision, or a conversion that rounds the wrong way, fails here.
TEST(PointKernels, MultiplyAtEveryRoundingBoundary) {
  const std::vector<std::uint8_t> Row = EveryValue(256, 0);
  // Each factor in its 16-bit form, where it has one, and in its 32-bit form.
  std::size_t Fixed = 0;
  for (const TPath& Path : Paths()) {
    SCOPED_TRACE(Path.Name);
    std::vector<std::uint8_t> Out(Row.size());
    for (int C = 1; C < 256; ++C)
      for (int T = 0; T < 256; ++T) {
        const auto Tie = static_cast<float>((T + 0.5L) / C);
        for (const float F : {std::nextafter(Tie, 0.0f), Tie,
                              std::nextafter(Tie, std::numeric_limits<float>::max())}) {
          std::vector<TPointKernel> Forms = {MultiplyKernel(F), WideForm(F)};
          Fixed += Forms[0].Kind == TPointKernel::pkMultiplyFixed;
          for (const TPointKernel& Form : Forms) {
            Out = Row;
            Path.Apply(Out.data(), Out.size(), Form);
            // Only the channel this factor was chosen for sits on its boundary; checking it
            // alone keeps the test to 400,000 products.
            const std::size_t At = static_cast<std::size_t>(C) * 183 % 256;  // Row[At] == C
            ASSERT_EQ(Row[At], C);
            ASSERT_EQ(Out[At], MultiplyChannel(static_cast<std::uint8_t>(C), F))
                << C << " * " << F << ", form " << int{Form.Kind};
          }
        }
      }
  }
  EXPECT_GT(Fixed, 0u);
}

TEST(PointKernels, RandomPicturesOfOddWidthsKeepTheirPadding) {
  std::mt19937 Random(5);
  const TPointKernel Kernels[] = {AddKernel(-40), XorKernel(0x5A), ShiftRightKernel(2),
                                  MultiplyKernel(1.3f)};
  const std::function<std::uint8_t(std::uint8_t)> Channels[] = {
      [](std::uint8_t C) { return AddChannel(C, -40); },
      [](std::uint8_t C) { return XorChannel(C, 0x5A); },
      [](std::uint8_t C) { return ShiftRightChannel(C, 2); },
      [](std::uint8_t C) { return MultiplyChannel(C, 1.3f); }};
  std::vector<std::int32_t> Widths = {241};
  for (std::int32_t W = 1; W <= 17; ++W)
    Widths.push_back(W);
  for (std::size_t K = 0; K < std::size(Kernels); ++K) {
    TChannelTable Table;
    BuildTable(Table, Channels[K]);
    for (const std::int32_t W : Widths) {
      constexpr std::size_t H = 3;
      const std::size_t Stride = platform::DibStride24(W);
      std::vector<std::uint8_t> Picture(Stride * H);
      for (std::uint8_t& B : Picture)
        B = static_cast<std::uint8_t>(Random());
      std::vector<std::uint8_t> Expected = Picture;
      for (std::size_t R = 0; R < H; ++R)
        ApplyTableToRow(Expected.data() + R * Stride, 3 * static_cast<std::size_t>(W), Table);
      for (const TPath& Path : Paths()) {
        std::vector<std::uint8_t> Got = Picture;
        for (std::size_t R = 0; R < H; ++R)
          Path.Apply(Got.data() + R * Stride, 3 * static_cast<std::size_t>(W), Kernels[K]);
        ASSERT_EQ(Got, Expected) << Path.Name << ", width " << W << ", kernel " << K;
      }
    }
  }
}

}  // namespace
}  // namespace Vistrl::detail
