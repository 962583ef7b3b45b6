// The row kernels of Mirror on the chosen target (the suite runs once per target, "scalar"
// being the plain reference) against the mirror formula on random rows of every width up to
// well past a few blocks, with the bytes around the pixels guarded.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "component/VistrlMirrorReference.h"
#include "component/VistrlTargets.h"

namespace Vistrl::detail {
namespace {

struct TPath {
  std::string Name;
  TMirrorRowFunctions Functions;
};

std::vector<TPath> Paths() {
  return {{ActiveVectorTarget(), MirrorRowFunctions()}};
}

std::vector<std::int32_t> Widths() {
  std::vector<std::int32_t> Result;
  for (std::int32_t W = 0; W <= 130; ++W)
    Result.push_back(W);
  for (const std::int32_t W : {159, 160, 161, 241, 255, 256, 257, 1023})
    Result.push_back(W);
  return Result;
}

constexpr std::size_t Guard = 19;

// Two rows of Width random pixels, each between guard bytes, in one block.
struct TRows {
  std::vector<std::uint8_t> Bytes;
  std::size_t RowBytes;
  std::uint8_t* A() { return Bytes.data() + Guard; }
  std::uint8_t* B() { return Bytes.data() + 2 * Guard + RowBytes; }
};

TRows RandomRows(std::int32_t Width, std::mt19937& Random) {
  TRows Rows{{}, 3 * static_cast<std::size_t>(Width)};
  Rows.Bytes.resize(3 * Guard + 2 * Rows.RowBytes);
  for (std::uint8_t& B : Rows.Bytes)
    B = static_cast<std::uint8_t>(Random());
  return Rows;
}

// Pixel C of a row.
std::vector<std::uint8_t> Pixel(const std::uint8_t* Row, std::int32_t C) {
  const std::uint8_t* P = Row + 3 * static_cast<std::size_t>(C);
  return {P[0], P[1], P[2]};
}

TEST(MirrorKernels, EveryKernelMovesThePixelsTheFormulaSays) {
  std::mt19937 Random(11);
  for (const TPath& Path : Paths()) {
    for (const std::int32_t W : Widths()) {
      SCOPED_TRACE(Path.Name + ", width " + std::to_string(W));
      const TRows Before = RandomRows(W, Random);

      TRows Reversed = Before;
      Path.Functions.ReversePixels(Reversed.A(), W);
      TRows Swapped = Before;
      Path.Functions.SwapRowsReversed(Swapped.A(), Swapped.B(), W);
      TRows Exchanged = Before;
      Path.Functions.SwapRows(Exchanged.A(), Exchanged.B(), Before.RowBytes);

      TRows B = Before;  // for reading the pixels as they were
      ASSERT_TRUE(std::equal(Exchanged.A(), Exchanged.A() + B.RowBytes, B.B()));
      ASSERT_TRUE(std::equal(Exchanged.B(), Exchanged.B() + B.RowBytes, B.A()));
      for (std::int32_t C = 0; C < W; ++C) {
        ASSERT_EQ(Pixel(Reversed.A(), C), Pixel(B.A(), W - 1 - C)) << "reversed pixel " << C;
        ASSERT_EQ(Pixel(Swapped.A(), C), Pixel(B.B(), W - 1 - C)) << "row A pixel " << C;
        ASSERT_EQ(Pixel(Swapped.B(), C), Pixel(B.A(), W - 1 - C)) << "row B pixel " << C;
      }
      // Everything but the pixels: the guards, and row B of the one-row reversal.
      for (std::size_t I = 0; I < Guard; ++I) {
        for (TRows* Rows : {&Reversed, &Swapped, &Exchanged}) {
          ASSERT_EQ(Rows->Bytes[I], Before.Bytes[I]);
          ASSERT_EQ(Rows->Bytes[Guard + B.RowBytes + I], Before.Bytes[Guard + B.RowBytes + I]);
          ASSERT_EQ(Rows->Bytes[Rows->Bytes.size() - 1 - I],
                    Before.Bytes[Before.Bytes.size() - 1 - I]);
        }
      }
      ASSERT_TRUE(std::equal(Reversed.B(), Reversed.B() + B.RowBytes, B.B()));
    }
  }
}

}  // namespace
}  // namespace Vistrl::detail
