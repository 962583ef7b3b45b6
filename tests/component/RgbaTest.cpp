// The operations on four-channel rows (run once per vector target, and under each rounding
// mode): every family's colour bytes against the same operation on three channels holding
// the same colours, alpha carried as each family carries it; and the public rows functions'
// contracts (in place, into other rows, rows running upwards).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "component/Vistrl.h"
#include "component/VistrlRgbaKernels.h"
#include "component/VistrlRows.h"
#include "component/VistrlTargets.h"
#include "support/Pictures.h"

namespace Vistrl {
namespace {

using Rows::chBgr;
using Rows::chBgra;

// A picture of both layouts with the same colours: Four holds them with alpha, Three without.
struct TPair {
  std::int32_t Width, Height;
  std::vector<std::uint8_t> Four, Three;
};

TPair RandomPair(std::int32_t Width, std::int32_t Height, std::mt19937& Random) {
  TPair P{Width, Height, {}, {}};
  const auto Count = static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height);
  P.Four.resize(4 * Count);
  P.Three.resize(3 * Count);
  for (std::size_t I = 0; I < Count; ++I)
    for (int K = 0; K < 4; ++K) {
      // Small colour ranges make equal channels, which the majority rule counts for neither.
      const auto V = static_cast<std::uint8_t>(K < 3 && I % 3 == 0 ? Random() % 4 : Random());
      P.Four[4 * I + static_cast<std::size_t>(K)] = V;
      if (K < 3) P.Three[3 * I + static_cast<std::size_t>(K)] = V;
    }
  return P;
}

Rows::TShape Shape(const TPair& P, Rows::TChannels C) {
  return {P.Width, P.Height, C};
}

// Runs Op on both layouts in place and checks the colours agree and the alphas are those
// that Alpha says each result pixel must hold (given the source alphas).
using TOperation = std::function<void(Rows::TConstRows, Rows::TRows, Rows::TShape)>;

void ExpectColoursOfThree(const TPair& Source, const std::vector<std::uint8_t>& Four,
                          const std::vector<std::uint8_t>& Three, const std::string& What) {
  const std::size_t Count = Four.size() / 4;
  std::size_t Wrong = 0;
  for (std::size_t I = 0; I < Count && Wrong < 5; ++I)
    for (std::size_t K = 0; K < 3; ++K)
      if (Four[4 * I + K] != Three[3 * I + K]) {
        ADD_FAILURE() << What << ": pixel " << I << " channel " << K << " " << int{Four[4 * I + K]}
                      << " on four channels, " << int{Three[3 * I + K]} << " on three";
        ++Wrong;
      }
  (void)Source;
}

// Both layouts through Op, in place; the four-channel result also into rows running upwards
// (negative stride) elsewhere, which must give the same bytes.
std::vector<std::uint8_t> RunBoth(const TPair& P, const TOperation& Op,
                                  std::vector<std::uint8_t>& ThreeOut) {
  ThreeOut = P.Three;
  const std::ptrdiff_t Stride3 = 3 * P.Width, Stride4 = 4 * P.Width;
  Op({ThreeOut.data(), Stride3}, {ThreeOut.data(), Stride3}, Shape(P, chBgr));
  std::vector<std::uint8_t> InPlace = P.Four;
  Op({InPlace.data(), Stride4}, {InPlace.data(), Stride4}, Shape(P, chBgra));
  // Into rows with a gap after each, stored bottom-up.
  const std::ptrdiff_t Gapped = Stride4 + 8;
  std::vector<std::uint8_t> Target(static_cast<std::size_t>(Gapped * P.Height), 0xA5);
  std::uint8_t* Top = Target.data() + (P.Height - 1) * Gapped;
  Op({P.Four.data(), Stride4}, {Top, -Gapped}, Shape(P, chBgra));
  for (std::int32_t Y = 0; Y < P.Height; ++Y) {
    const std::uint8_t* Row = Top - Y * Gapped;
    EXPECT_TRUE(std::equal(Row, Row + Stride4, InPlace.begin() + Y * Stride4))
        << "row " << Y << " into other rows differs from in place";
    for (std::ptrdiff_t G = Stride4; G < Gapped; ++G)
      EXPECT_EQ(Row[G], 0xA5) << "a byte between rows was written";
  }
  return InPlace;
}

struct TPointCase {
  const char* Name;
  TOperation Op;
};

std::vector<TPointCase> PointCases() {
  using namespace Rows;
  return {
      {"Add 37", [](auto F, auto T, auto S) { Add(F, T, S, 37); }},
      {"Add -300", [](auto F, auto T, auto S) { Add(F, T, S, -300); }},
      {"Subtract 90", [](auto F, auto T, auto S) { Subtract(F, T, S, 90, false); }},
      {"Subtract 200 reversed", [](auto F, auto T, auto S) { Subtract(F, T, S, 200, true); }},
      {"Multiply 0.9", [](auto F, auto T, auto S) { Multiply(F, T, S, 0.9f); }},
      {"Multiply 1.37", [](auto F, auto T, auto S) { Multiply(F, T, S, 1.37f); }},
      {"Multiply 0.3", [](auto F, auto T, auto S) { Multiply(F, T, S, 0.3f); }},
      {"Multiply 300", [](auto F, auto T, auto S) { Multiply(F, T, S, 300.0f); }},
      {"Square", [](auto F, auto T, auto S) { Square(F, T, S); }},
      {"And 0x5A", [](auto F, auto T, auto S) { LogicalAnd(F, T, S, 0x5A); }},
      {"Or 0x81", [](auto F, auto T, auto S) { LogicalOr(F, T, S, 0x81); }},
      {"Xor 0xC3", [](auto F, auto T, auto S) { LogicalXor(F, T, S, 0xC3); }},
      {"Not", [](auto F, auto T, auto S) { LogicalNot(F, T, S); }},
      {"ShiftLeft 3", [](auto F, auto T, auto S) { ShiftLeft(F, T, S, 3); }},
      {"ShiftRight 5", [](auto F, auto T, auto S) { ShiftRight(F, T, S, 5); }},
      {"ShiftLeft 40", [](auto F, auto T, auto S) { ShiftLeft(F, T, S, 40); }},
  };
}

// Widths that leave every remainder of a register of pixels, up to AVX-512's, and rows of
// more than one block.
const std::int32_t Widths[] = {1, 2, 3, 5, 15, 16, 17, 33, 63, 129, 1031, 2100};

TEST(PointOpsRgba, ColoursAsOnThreeChannelsAlphaKept) {
  std::mt19937 Random(5);
  for (const std::int32_t W : Widths) {
    const TPair P = RandomPair(W, 3, Random);
    for (const TPointCase& C : PointCases()) {
      std::vector<std::uint8_t> Three;
      const std::vector<std::uint8_t> Four = RunBoth(P, C.Op, Three);
      const std::string What = std::string(C.Name) + ", width " + std::to_string(W);
      ExpectColoursOfThree(P, Four, Three, What);
      for (std::size_t I = 3; I < Four.size(); I += 4)
        ASSERT_EQ(Four[I], P.Four[I]) << What << ": alpha changed at byte " << I;
    }
  }
}

TEST(PointOpsRgba, InfiniteFactorRefusedOnlyForAZeroColour) {
  // Alpha 0 is no colour: it is never multiplied, so it does not make the product invalid.
  std::vector<std::uint8_t> Pixels = {1, 2, 3, 0, 4, 5, 6, 0};
  const Rows::TShape S{2, 1, chBgra};
  Rows::Multiply({Pixels.data(), 8}, {Pixels.data(), 8}, S, INFINITY);
  EXPECT_EQ(Pixels, (std::vector<std::uint8_t>{255, 255, 255, 0, 255, 255, 255, 0}));
  std::vector<std::uint8_t> Zero = {1, 0, 3, 9, 4, 5, 6, 9};
  const std::vector<std::uint8_t> Before = Zero;
  EXPECT_THROW(Rows::Multiply({Zero.data(), 8}, {Zero.data(), 8}, S, INFINITY),
               platform::EInvalidOp);
  EXPECT_EQ(Zero, Before) << "a refused product changed the pixels";
  EXPECT_THROW(Rows::Multiply({Zero.data(), 8}, {Zero.data(), 8}, S, NAN), platform::EInvalidOp);
}

TEST(MirrorRgba, PixelsMoveWithTheirAlpha) {
  std::mt19937 Random(6);
  for (const std::int32_t W : Widths)
    for (const std::int32_t H : {1, 2, 5})
      for (const TMirrorKind Kind : {mkVertical, mkHorizontal, mkBoth}) {
        const TPair P = RandomPair(W, H, Random);
        std::vector<std::uint8_t> Three;
        const std::vector<std::uint8_t> Four = RunBoth(
            P, [&](auto F, auto T, auto S) { Rows::Mirror(F, T, S, Kind); }, Three);
        const std::string What =
            "kind " + std::to_string(Kind) + ", " + std::to_string(W) + " x " + std::to_string(H);
        ExpectColoursOfThree(P, Four, Three, What);
        // Pixel (x, y) comes from (x', y') as the kind turns it, all four bytes.
        for (std::int32_t Y = 0; Y < H; ++Y)
          for (std::int32_t X = 0; X < W; ++X) {
            const std::int32_t FromX = Kind == mkVertical ? X : W - 1 - X;
            const std::int32_t FromY = Kind == mkHorizontal ? Y : H - 1 - Y;
            ASSERT_EQ(Four[4 * static_cast<std::size_t>(Y * W + X) + 3],
                      P.Four[4 * static_cast<std::size_t>(FromY * W + FromX) + 3])
                << What << ": alpha of pixel " << X << ", " << Y;
          }
      }
}

// The plain morphology passes on four channels, for the alphas the vector bodies must bring.
std::vector<std::uint8_t> MorphByReference(std::vector<std::uint8_t> Pixels, std::int32_t W,
                                           std::int32_t H, std::vector<bool> Passes) {
  std::vector<std::uint8_t> Next(Pixels.size());
  const std::size_t Bytes = 4 * static_cast<std::size_t>(W);
  for (const bool Dilation : Passes) {
    for (std::int32_t Y = 0; Y < H; ++Y) {
      const std::uint8_t* Row = Pixels.data() + static_cast<std::size_t>(Y) * Bytes;
      detail::MorphRgbaRowReference(Dilation, Y > 0 ? Row - Bytes : nullptr, Row,
                                    Y + 1 < H ? Row + Bytes : nullptr,
                                    Next.data() + static_cast<std::size_t>(Y) * Bytes, W, 0, W);
    }
    std::swap(Pixels, Next);
  }
  return Pixels;
}

TEST(MorphRgba, MajorityOfTheColoursChoosesWholePixels) {
  std::mt19937 Random(7);
  struct TCase {
    const char* Name;
    void (*Op)(Rows::TConstRows, Rows::TRows, Rows::TShape, std::int32_t);
    bool FirstDilates;
    bool Twice;
  };
  const TCase Cases[] = {{"Erode", Rows::Erode, false, false},
                         {"Dilate", Rows::Dilate, true, false},
                         {"Opening", Rows::Opening, false, true},
                         {"Closing", Rows::Closing, true, true}};
  for (const std::int32_t W : {1, 2, 3, 7, 17, 40, 131})
    for (const std::int32_t H : {1, 2, 6})
      for (const TCase& C : Cases)
        for (const std::int32_t Passes : {0, 1, 3}) {
          const TPair P = RandomPair(W, H, Random);
          std::vector<std::uint8_t> Three;
          const std::vector<std::uint8_t> Four = RunBoth(
              P, [&](auto F, auto T, auto S) { C.Op(F, T, S, Passes); }, Three);
          const std::string What = std::string(C.Name) + " " + std::to_string(Passes) + ", " +
                                   std::to_string(W) + " x " + std::to_string(H);
          ExpectColoursOfThree(P, Four, Three, What);
          std::vector<bool> Kinds(static_cast<std::size_t>(Passes), C.FirstDilates);
          if (C.Twice) Kinds.insert(Kinds.end(), static_cast<std::size_t>(Passes), !C.FirstDilates);
          EXPECT_EQ(Four, MorphByReference(P.Four, W, H, Kinds)) << What;
        }
}

// Rows wider than the strips the passes go in, more passes than one sweep takes, the rows
// split over worker threads, rows stored bottom-up on both sides, into other rows and in
// place: still the bytes of the plain passes, one after another, over the picture's rows in
// the order of y.
TEST(MorphRgba, LongSweepsGiveThePlainPassesBytes) {
  std::mt19937 Random(8);
  struct TCase {
    std::int32_t Width, Height, Passes, Threads;
  };
  const TCase Cases[] = {{2100, 5, 1, 1}, {2100, 4, 5, 1}, {67, 40, 10, 1}, {1000, 400, 2, 4}};
  for (const TCase& C : Cases) {
    const TPair P = RandomPair(C.Width, C.Height, Random);
    const std::ptrdiff_t Stride = 4 * C.Width;
    const auto Flipped = [&](const std::vector<std::uint8_t>& Rows) {
      std::vector<std::uint8_t> F(Rows.size());
      for (std::int32_t Y = 0; Y < C.Height; ++Y)
        std::copy_n(Rows.begin() + Y * Stride, Stride, F.begin() + (C.Height - 1 - Y) * Stride);
      return F;
    };
    std::vector<std::uint8_t> Out(P.Four.size());
    const std::ptrdiff_t Last = (C.Height - 1) * Stride;
    // In place too: on one thread the passes then write the rows they read.
    std::vector<std::uint8_t> Same = P.Four;
    SetWorkerThreads(C.Threads);
    Rows::Opening({P.Four.data() + Last, -Stride}, {Out.data() + Last, -Stride}, Shape(P, chBgra),
                  C.Passes);
    Rows::Opening({Same.data() + Last, -Stride}, {Same.data() + Last, -Stride}, Shape(P, chBgra),
                  C.Passes);
    SetWorkerThreads(1);
    EXPECT_EQ(Same, Out) << "in place, opening " << C.Passes << ", " << C.Width << " x " << C.Height
                         << " on " << C.Threads << " threads";
    std::vector<bool> Kinds(static_cast<std::size_t>(C.Passes), false);
    Kinds.insert(Kinds.end(), static_cast<std::size_t>(C.Passes), true);
    EXPECT_EQ(Flipped(Out), MorphByReference(Flipped(P.Four), C.Width, C.Height, Kinds))
        << "opening " << C.Passes << ", " << C.Width << " x " << C.Height << " on " << C.Threads
        << " threads";
  }
}

// A fixture that shows the rule and its order: the majority choice is not transitive, so
// the fold's order decides, and whatever pixel it ends on brings its own alpha.
TEST(MorphRgba, ChosenPixelBringsItsAlpha) {
  std::vector<std::uint8_t> Pixels = {5, 5, 200, 11, 10, 10, 10, 22, 1, 90, 90, 33};
  std::vector<std::uint8_t> Out(12);
  Rows::Erode({Pixels.data(), 12}, {Out.data(), 12}, {3, 1, chBgra}, 1);
  // Left keeps itself (the centre is lower in one channel only). The centre takes the left
  // (lower in blue and green), which the right then beats (lower in blue and red). The right
  // takes the centre (lower in green and red), which the right cannot win back.
  EXPECT_EQ(Out, (std::vector<std::uint8_t>{5, 5, 200, 11, 1, 90, 90, 33, 10, 10, 10, 22}));
}

// On three channels each rows function leaves the bytes of the component's call of the same
// name: the rows of a bitmap's pixels, run through both.
TEST(PointOpsRgba, ThreeChannelRowsLeaveTheComponentsBytes) {
  constexpr std::int32_t W = 37, H = 11;
  platform::TBitmap Front, Behind;
  Front.SetSize(W, H);
  Behind.SetSize(W, H);
  testing_support::FillPattern(Front, 31);
  testing_support::FillPattern(Behind, 32);
  const auto Bytes = [](const platform::TBitmap& B) {
    std::vector<std::uint8_t> R;
    for (const TPixelRec& P : testing_support::PixelsOf(B))
      R.insert(R.end(), {P.Blue, P.Green, P.Red});
    return R;
  };
  const std::vector<std::uint8_t> Second = Bytes(Behind);
  struct TCase {
    const char* Name;
    std::function<void(TVistrel&)> Component;
    std::function<void(Rows::TConstRows, Rows::TRows, Rows::TShape)> Rows;
  };
  const Rows::TConstRows Back{Second.data() + (H - 1) * 3 * W, -3 * W};
  const TCase Cases[] = {
      {"add", [](TVistrel& V) { V.Add(-45); },
       [](auto F, auto T, auto S) { Rows::Add(F, T, S, -45); }},
      {"multiply", [](TVistrel& V) { V.Multiply(0.7f); },
       [](auto F, auto T, auto S) { Rows::Multiply(F, T, S, 0.7f); }},
      {"shift right", [](TVistrel& V) { V.ShiftRight(3); },
       [](auto F, auto T, auto S) { Rows::ShiftRight(F, T, S, 3); }},
      {"mirror both", [](TVistrel& V) { V.Mirror(mkBoth); },
       [](auto F, auto T, auto S) { Rows::Mirror(F, T, S, mkBoth); }},
      {"opening 2", [](TVistrel& V) { V.Opening(2); },
       [](auto F, auto T, auto S) { Rows::Opening(F, T, S, 2); }},
      {"dilate 3", [](TVistrel& V) { V.Dilate(3); },
       [](auto F, auto T, auto S) { Rows::Dilate(F, T, S, 3); }},
      {"blend xor", [&](TVistrel& V) { V.AlphaBlend(&Behind, aoXor, 0.37f, 0.7f, false); },
       [&](auto F, auto T, auto S) { Rows::AlphaBlend(F, Back, T, S, aoXor, 0.37f, 0.7f, false); }},
      {"blend atop", [&](TVistrel& V) { V.AlphaBlend(&Behind, aoAtop, 0.3f, 1.0f, true); },
       [&](auto F, auto T, auto S) { Rows::AlphaBlend(F, Back, T, S, aoAtop, 0.3f, 1.0f, true); }},
  };
  for (const TCase& C : Cases) {
    TVistrel V(nullptr);
    V.SetBitmap(&Front);
    C.Component(V);
    // Row 0 is the buffer's first row, the bottom of the picture: the morphology's fold goes
    // through the rows in that order. PixelsOf gives the top row first.
    std::vector<std::uint8_t> Ours = Bytes(Front), Out(Ours.size());
    const std::ptrdiff_t Up = -3 * W, Last = (H - 1) * 3 * W;
    C.Rows({Ours.data() + Last, Up}, {Out.data() + Last, Up}, {W, H, chBgr});
    EXPECT_EQ(Out, Bytes(*V.Bitmap())) << C.Name;
  }
}

}  // namespace
}  // namespace Vistrl
