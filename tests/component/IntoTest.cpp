// The operations from rows outside a component into other rows (VistrlInto.h) against the
// component's own calls on the same pixels, on the chosen target (the suites run once per
// target): every kind of point kernel, every mirror, every compositing operator, on odd
// sizes, rows longer than a block, rows that run upwards in memory, in place, over worker
// threads, and with the bytes between and around the rows guarded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/Vistrl.h"
#include "component/VistrlInto.h"
#include "component/VistrlPointReference.h"
#include "component/VistrlTargets.h"
#include "platform/SysUtils.h"

namespace Vistrl::detail {
namespace {

using platform::TBitmap;

struct TSize {
  std::int32_t Width, Height;
};
// From 1 x 1 up; 3000 pixels make a row of more than one block. The last, large enough to
// split over the worker threads, runs with three of them, the others with one.
constexpr TSize Sizes[] = {{1, 1},   {2, 3},  {5, 1},    {7, 9},
                           {33, 17}, {64, 5}, {3000, 3}, {3000, 60}};
constexpr TSize Split = Sizes[std::size(Sizes) - 1];

constexpr std::uint8_t GuardByte = 0xA5;
constexpr std::size_t Pad = 5;  // bytes between rows and around them

// Rows of packed pixels in a block of their own, with Pad guard bytes around them and, with
// Gaps, between them; Upwards puts row 0 last in memory.
struct TRowsBlock {
  std::vector<std::uint8_t> Bytes;
  std::int32_t Width = 0, Height = 0;
  bool Upwards = false, Gaps = true;

  TRowsBlock(std::int32_t W, std::int32_t H, bool Up, bool WithGaps = true)
      : Width(W), Height(H), Upwards(Up), Gaps(WithGaps) {
    Bytes.assign(2 * Pad + static_cast<std::size_t>(H) * Step(), GuardByte);
  }
  std::size_t RowBytes() const { return 3 * static_cast<std::size_t>(Width); }
  std::size_t Step() const { return RowBytes() + (Gaps ? Pad : 0); }
  std::uint8_t* Row(std::int32_t Y) {
    const auto Index = static_cast<std::size_t>(Upwards ? Height - 1 - Y : Y);
    return Bytes.data() + Pad + Index * Step();
  }
  std::ptrdiff_t Stride() const {
    return Upwards ? -static_cast<std::ptrdiff_t>(Step()) : static_cast<std::ptrdiff_t>(Step());
  }
  TSourceRows Source() { return {Row(0), Stride()}; }
  TTargetRows Target() { return {Row(0), Stride()}; }
  void Fill(std::mt19937& Random) {
    for (std::int32_t Y = 0; Y < Height; ++Y)
      std::generate(Row(Y), Row(Y) + RowBytes(),
                    [&] { return static_cast<std::uint8_t>(Random()); });
  }
  // Every byte that is no pixel still holds the guard.
  bool GuardsKept() {
    std::vector<bool> Pixel(Bytes.size(), false);
    for (std::int32_t Y = 0; Y < Height; ++Y)
      std::fill_n(Pixel.begin() + (Row(Y) - Bytes.data()), RowBytes(), true);
    for (std::size_t I = 0; I < Bytes.size(); ++I)
      if (!Pixel[I] && Bytes[I] != GuardByte) return false;
    return true;
  }
};

// A bitmap whose rows, as ScanLine counts them, are the block's rows.
void CopyToBitmap(TRowsBlock& Rows, TBitmap& B) {
  B.SetSize(Rows.Width, Rows.Height);
  for (std::int32_t Y = 0; Y < Rows.Height; ++Y)
    std::copy_n(Rows.Row(Y), Rows.RowBytes(), B.ScanLine(Y));
}

// The rows of Got against the bitmap's, row by row.
void ExpectRows(TRowsBlock& Got, const TBitmap& Want) {
  for (std::int32_t Y = 0; Y < Got.Height; ++Y)
    ASSERT_TRUE(
        std::equal(Got.Row(Y), Got.Row(Y) + Got.RowBytes(), const_cast<TBitmap&>(Want).ScanLine(Y)))
        << "row " << Y;
  ASSERT_TRUE(Got.GuardsKept());
}

// One operation both ways: Into from rows to rows, and the component's call on a bitmap of
// the same pixels.
struct TCase {
  std::string Name;
  std::function<void(TSourceRows, TTargetRows, std::int32_t, std::int32_t)> Into;
  std::function<void(TVistrel&)> Call;
};

class TWorkersRestored : public testing::Test {
 protected:
  ~TWorkersRestored() override { SetWorkerThreads(1); }
};
// Named so that each suite runs once per vector target.
using RowsIntoPointOps = TWorkersRestored;
using RowsIntoMirror = TWorkersRestored;
using RowsIntoAlpha = TWorkersRestored;

// Every case on every size, into rows of another layout and in place.
// The layouts of From and To: directions in memory, gaps between the rows or none (rows
// that then go as one run, or as one copy where they run opposite ways).
struct TLayout {
  bool FromUp, FromGaps, ToUp, ToGaps;
};
constexpr TLayout Layouts[] = {{false, true, true, true},
                               {true, true, false, false},
                               {false, false, false, false},
                               {false, false, true, false},
                               {true, false, false, false}};

// Every case on every size in every layout, into rows of another and in place. With
// OneLayout, each case and size takes one of the layouts, in turn.
void Check(const std::vector<TCase>& Cases, std::span<const TSize> Of = Sizes,
           bool OneLayout = false) {
  std::mt19937 Random(19);
  std::size_t Turn = 0;
  for (const TCase& Case : Cases)
    for (const TSize Size : Of) {
      const std::size_t Only = Turn++ % std::size(Layouts);
      for (std::size_t L = 0; L < std::size(Layouts); ++L) {
        if (OneLayout && L != Only) continue;
        const TLayout Layout = Layouts[L];
        const int Workers = Size.Height == Split.Height ? 3 : 1;
        SetWorkerThreads(Workers);
        SCOPED_TRACE(Case.Name + ", " + std::to_string(Size.Width) + " x " +
                     std::to_string(Size.Height) + ", layout " + std::to_string(L) + ", " +
                     std::to_string(Workers) + " workers");
        TRowsBlock From(Size.Width, Size.Height, Layout.FromUp, Layout.FromGaps);
        From.Fill(Random);
        TBitmap Picture;
        CopyToBitmap(From, Picture);
        TVistrel V(nullptr);
        V.SetBitmap(&Picture);
        Case.Call(V);

        TRowsBlock To(Size.Width, Size.Height, Layout.ToUp, Layout.ToGaps);
        const std::vector<std::uint8_t> Before = From.Bytes;
        Case.Into(From.Source(), To.Target(), Size.Width, Size.Height);
        ExpectRows(To, *V.Bitmap());
        ASSERT_EQ(From.Bytes, Before) << "the source changed";

        Case.Into(From.Source(), From.Target(), Size.Width, Size.Height);
        ExpectRows(From, *V.Bitmap());
      }
    }
}

TEST_F(RowsIntoPointOps, EveryKernelGivesTheCallsBytes) {
  struct TPoint {
    std::string Name;
    TPointKernel Kernel;
    std::function<void(TVistrel&)> Call;
  };
  // Every kind of kernel and every combination of bytewise steps the operations make.
  const std::vector<TPoint> Points = {
      {"add 20", AddKernel(20), [](TVistrel& V) { V.Add(20); }},
      {"add -300", AddKernel(-300), [](TVistrel& V) { V.Add(-300); }},
      {"subtract 7", SubtractKernel(7, false), [](TVistrel& V) { V.Subtract(7, false); }},
      {"subtract-from 200", SubtractKernel(200, true), [](TVistrel& V) { V.Subtract(200, true); }},
      {"multiply 1.5", MultiplyKernel(1.5f), [](TVistrel& V) { V.Multiply(1.5f); }},
      {"multiply 0.3", MultiplyKernel(0.3f), [](TVistrel& V) { V.Multiply(0.3f); }},
      {"multiply 3.7 (32-bit form)", MultiplyKernel(3.7f, TPointKernel::pkMultiply),
       [](TVistrel& V) { V.Multiply(3.7f); }},
      {"multiply 1000", MultiplyKernel(1000.0f), [](TVistrel& V) { V.Multiply(1000.0f); }},
      {"square", SquareKernel(), [](TVistrel& V) { V.Square(); }},
      {"and 0xF0", AndKernel(0xF0), [](TVistrel& V) { V.LogicalAnd(0xF0); }},
      {"or 0x0F", OrKernel(0x0F), [](TVistrel& V) { V.LogicalOr(0x0F); }},
      {"xor 0x5A", XorKernel(0x5A), [](TVistrel& V) { V.LogicalXor(0x5A); }},
      {"not", NotKernel(), [](TVistrel& V) { V.LogicalNot(); }},
      {"shl 3", ShiftLeftKernel(3), [](TVistrel& V) { V.ShiftLeft(3); }},
      {"shr 2", ShiftRightKernel(2), [](TVistrel& V) { V.ShiftRight(2); }},
      {"shr 0", ShiftRightKernel(0), [](TVistrel& V) { V.ShiftRight(0); }},
  };
  std::vector<TCase> Cases;
  for (const TPoint& P : Points)
    Cases.push_back({P.Name,
                     [K = P.Kernel](TSourceRows F, TTargetRows T, std::int32_t W, std::int32_t H) {
                       PointInto(K, F, T, W, H);
                     },
                     P.Call});
  Check(Cases);
}

TEST_F(RowsIntoPointOps, LargePicturesStreamTheSameBytes) {
  // Past StreamedBytes the vector bodies write past the caches; in place, they do not.
  constexpr TSize Large{1500, 1900};
  static_assert(3 * std::size_t{Large.Width} * Large.Height >= StreamedBytes);
  std::mt19937 Random(5);
  TRowsBlock From(Large.Width, Large.Height, false, false);
  From.Fill(Random);
  for (const TPointKernel& Kernel :
       {AddKernel(20), MultiplyKernel(1.5f), MultiplyKernel(3.7f, TPointKernel::pkMultiply),
        SquareKernel(), ShiftLeftKernel(3)}) {
    for (const bool Up : {false, true}) {
      TRowsBlock To(Large.Width, Large.Height, Up, Up);
      PointInto(Kernel, From.Source(), To.Target(), Large.Width, Large.Height);
      TRowsBlock Same = From;
      PointInto(Kernel, Same.Source(), Same.Target(), Large.Width, Large.Height);
      for (std::int32_t Y = 0; Y < Large.Height; ++Y)
        ASSERT_TRUE(std::equal(To.Row(Y), To.Row(Y) + To.RowBytes(), Same.Row(Y))) << "row " << Y;
      ASSERT_TRUE(To.GuardsKept());
    }
  }
}

TEST_F(RowsIntoMirror, EveryKindGivesTheCallsBytes) {
  std::vector<TCase> Cases;
  for (const TMirrorKind Kind : {mkVertical, mkHorizontal, mkBoth})
    Cases.push_back({"mirror " + std::to_string(Kind),
                     [Kind](TSourceRows F, TTargetRows T, std::int32_t W, std::int32_t H) {
                       MirrorInto(Kind, F, T, W, H);
                     },
                     [Kind](TVistrel& V) { V.Mirror(Kind); }});
  Check(Cases);
}

TEST_F(RowsIntoAlpha, EveryOperatorGivesTheCallsBytes) {
  // A second picture per size, kept for the component's call and read as rows by Into.
  std::mt19937 Random(7);
  struct TSecond {
    TRowsBlock Rows;
    TBitmap Bitmap;
    explicit TSecond(TSize Size) : Rows(Size.Width, Size.Height, true) {}
  };
  std::vector<std::unique_ptr<TSecond>> Seconds;
  for (const TSize Size : Sizes) {
    auto S = std::make_unique<TSecond>(Size);
    S->Rows.Fill(Random);
    CopyToBitmap(S->Rows, S->Bitmap);
    Seconds.push_back(std::move(S));
  }
  const auto SecondOf = [&Seconds](std::int32_t W, std::int32_t H) -> TSecond& {
    for (auto& S : Seconds)
      if (S->Rows.Width == W && S->Rows.Height == H) return *S;
    throw std::logic_error("no second picture of that size");
  };
  // Opacities of every kind of kernel: integer factors (one out of range, clamped),
  // multiples of 2^-8 (ties), weights near decimal fractions (undecided pairs).
  const std::pair<float, float> Alphas[] = {
      {1, 1}, {0.5f, 0.25f}, {0.7f, 1}, {0.3f, 0.4f}, {2, -1}};
  std::vector<TCase> Cases;
  for (int Op = aoOver; Op <= aoPlus + 1; ++Op)
    for (const bool Premultiplied : {false, true})
      for (const auto& [A1, A2] : Alphas) {
        const auto Operation = static_cast<TAlphaOperation>(Op);
        Cases.push_back({"operator " + std::to_string(Op) +
                             (Premultiplied ? " premultiplied" : "") + " " + std::to_string(A1) +
                             " " + std::to_string(A2),
                         [Operation, Premultiplied, A1, A2, &SecondOf](
                             TSourceRows F, TTargetRows T, std::int32_t W, std::int32_t H) {
                           BlendInto(Operation, Premultiplied, A1, A2, F,
                                     SecondOf(W, H).Rows.Source(), T, W, H);
                         },
                         [Operation, Premultiplied, A1, A2, &SecondOf](TVistrel& V) {
                           V.AlphaBlend(&SecondOf(V.Bitmap()->Width(), V.Bitmap()->Height()).Bitmap,
                                        Operation, A1, A2, Premultiplied);
                         }});
      }
  // Fewer sizes and layouts: the plain kernels make the table of all pairs at every call.
  const TSize Some[] = {Sizes[0], Sizes[3], Sizes[6], Split};
  const TSize Few[] = {Sizes[3], Split};
  if (ActiveVectorTarget() == "scalar")
    Check(Cases, Few, true);
  else
    Check(Cases, Some, true);
}

TEST_F(RowsIntoAlpha, NaNOpacityIsRefusedBeforeAnyRowIsWritten) {
  for (const TAlphaOperation Operation : {aoOver, aoIn, aoPlus}) {
    TRowsBlock From(4, 3, false), Second(4, 3, false), To(4, 3, true);
    std::mt19937 Random(3);
    From.Fill(Random);
    Second.Fill(Random);
    const std::vector<std::uint8_t> Before = To.Bytes;
    EXPECT_THROW(BlendInto(Operation, false, std::numeric_limits<float>::quiet_NaN(), 1,
                           From.Source(), Second.Source(), To.Target(), 4, 3),
                 platform::EInvalidOp);
    EXPECT_EQ(To.Bytes, Before);
  }
}

}  // namespace
}  // namespace Vistrl::detail
