// The writer's choice of a row's filter against the plain rule: each of Sub, Up and Paeth
// written out from the format's formulas, the sum of the filtered bytes' distances from zero
// taken as signed, the first of the three on a tie, and without a row above no filter or Sub.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/pictures/PngFilters.h"

namespace platform {
namespace {

using TBytes = std::vector<std::uint8_t>;

int PlainPaeth(int A, int B, int C) {
  const int P = A + B - C, Pa = std::abs(P - A), Pb = std::abs(P - B), Pc = std::abs(P - C);
  if (Pa <= Pb && Pa <= Pc) return A;
  return Pb <= Pc ? B : C;
}

std::uint64_t PlainCost(const TBytes& Row) {
  std::uint64_t Sum = 0;
  for (const std::uint8_t V : Row)
    Sum += V < 128 ? V : 256u - V;
  return Sum;
}

// The type and the filtered row the rule picks; Up empty for the first row.
std::pair<std::uint8_t, TBytes> PlainChoice(const TBytes& Row, const TBytes& Up, std::size_t Bpp) {
  const std::size_t N = Row.size();
  const auto At = [](const TBytes& R, std::size_t I, std::size_t Back) -> int {
    return R.empty() || I < Back ? 0 : R[I - Back];
  };
  TBytes Sub(N), Above(N), Paeth(N);
  for (std::size_t I = 0; I < N; ++I) {
    Sub[I] = static_cast<std::uint8_t>(Row[I] - At(Row, I, Bpp));
    Above[I] = static_cast<std::uint8_t>(Row[I] - At(Up, I, 0));
    Paeth[I] = static_cast<std::uint8_t>(Row[I] -
                                         PlainPaeth(At(Row, I, Bpp), At(Up, I, 0), At(Up, I, Bpp)));
  }
  const std::pair<std::uint8_t, TBytes> Tried[3] = {
      {1, Sub}, {static_cast<std::uint8_t>(Up.empty() ? 0 : 2), Above}, {4, Paeth}};
  std::size_t Best = 0;
  for (std::size_t T = 1; T < 3; ++T)
    if (PlainCost(Tried[T].second) < PlainCost(Tried[Best].second)) Best = T;
  return Tried[Best];
}

// Rows of each kind the writer meets: noise (Sub and Paeth close), smooth shading with a little
// noise (Paeth), vertical stripes (Up), flat (ties everywhere), and a row the same as the one
// above (Up's zeros against Sub's).
TBytes MakeRow(int Kind, std::size_t N, std::size_t Y, std::mt19937& Random) {
  TBytes Row(N);
  for (std::size_t I = 0; I < N; ++I) {
    const std::size_t X = I / 3, C = I % 3;
    switch (Kind) {
      case 0:
        Row[I] = static_cast<std::uint8_t>(Random());
        break;
      case 1:
        Row[I] = static_cast<std::uint8_t>((X * (C + 1) + Y * 3) / 4 + Random() % 6);
        break;
      case 2:
        Row[I] = static_cast<std::uint8_t>(X % 7 == 0 ? 250 : 20 * C);
        break;
      case 3:
        Row[I] = 77;
        break;
      default:
        Row[I] = static_cast<std::uint8_t>(X * 5 + C * 90 + (X / 9) * (Y % 3));
        break;
    }
  }
  return Row;
}

TEST(PngFilters, FilterBestMakesThePlainChoice) {
  std::mt19937 Random(11);
  // Widths around the 16 and 32 bytes of the vector steps, and long rows; RGB and RGBA.
  const std::size_t Widths[] = {1, 2, 5, 6, 11, 12, 16, 21, 22, 33, 100, 1365, 4097};
  for (const std::size_t Bpp : {std::size_t{3}, std::size_t{4}})
    for (const std::size_t W : Widths)
      for (int Kind = 0; Kind < 5; ++Kind)
        for (int Other = 0; Other < 5; ++Other) {
          SCOPED_TRACE(std::to_string(W) + " pixels of " + std::to_string(Bpp) + ", kinds " +
                       std::to_string(Kind) + " over " + std::to_string(Other));
          const std::size_t N = Bpp * W;
          const TBytes Up = MakeRow(Other, N, 4, Random), Row = MakeRow(Kind, N, 5, Random);
          for (const bool First : {false, true}) {
            const auto [Type, Filtered] = PlainChoice(Row, First ? TBytes{} : Up, Bpp);
            // A byte past the row tells a write beyond it.
            for (const auto Filter : {&png_filters::FilterBest, &png_filters::FilterBestNarrow}) {
              TBytes Out(N + 1, 0xA5);
              EXPECT_EQ(Filter(Row.data(), First ? nullptr : Up.data(), N, Bpp, Out.data()), Type)
                  << (First ? "first row" : "")
                  << (Filter == &png_filters::FilterBest ? "" : " narrow");
              EXPECT_EQ(TBytes(Out.begin(), Out.begin() + static_cast<std::ptrdiff_t>(N)),
                        Filtered);
              EXPECT_EQ(Out[N], 0xA5);
            }
          }
        }
}

// The reader's undoing of each filter against the formulas: rows filtered by the plain rule
// (each row from the one above as it was), a byte between rows and after the last as the
// reader's filter bytes lie, which must stay as they were. Paeth's rows also go through
// UnPaethRows, which undoes several at once, for every count of rows around its groups.
TEST(PngFilters, UnfilterUndoesEachFilterRowAfterRow) {
  std::mt19937 Random(5);
  for (const std::size_t Bpp : {std::size_t{3}, std::size_t{4}})
    for (const std::size_t W : {1u, 2u, 3u, 5u, 17u, 100u})
      for (const int Kind : {0, 1, 4})
        for (std::size_t Rows = 1; Rows <= 17; ++Rows) {
          const std::size_t N = Bpp * W, Stride = N + 1;
          std::vector<TBytes> Plain;
          for (std::size_t Y = 0; Y <= Rows; ++Y)
            Plain.push_back(MakeRow(Kind, N, Y, Random));
          // Plain[0] is the row above the first.
          for (int Type = 1; Type <= 4; ++Type) {
            SCOPED_TRACE(std::to_string(Bpp) + " bytes a pixel, " + std::to_string(W) +
                         " pixels, kind " + std::to_string(Kind) + ", " + std::to_string(Rows) +
                         " rows, filter " + std::to_string(Type));
            TBytes Block(Stride * Rows, 0x5A);
            for (std::size_t Y = 1; Y <= Rows; ++Y)
              for (std::size_t I = 0; I < N; ++I) {
                const int A = I >= Bpp ? Plain[Y][I - Bpp] : 0, B = Plain[Y - 1][I],
                          C = I >= Bpp ? Plain[Y - 1][I - Bpp] : 0;
                const int Pred = Type == 1   ? A
                                 : Type == 2 ? B
                                 : Type == 3 ? (A + B) / 2
                                             : PlainPaeth(A, B, C);
                Block[(Y - 1) * Stride + 1 + I] = static_cast<std::uint8_t>(Plain[Y][I] - Pred);
              }
            TBytes Expected(Stride * Rows, 0x5A);
            for (std::size_t Y = 1; Y <= Rows; ++Y)
              std::copy(Plain[Y].begin(), Plain[Y].end(),
                        Expected.begin() + static_cast<std::ptrdiff_t>((Y - 1) * Stride + 1));
            TBytes OneByOne = Block;
            for (std::size_t Y = 0; Y < Rows; ++Y)
              ASSERT_TRUE(png_filters::Unfilter(
                  static_cast<std::uint8_t>(Type), OneByOne.data() + Y * Stride + 1,
                  Y == 0 ? Plain[0].data() : OneByOne.data() + (Y - 1) * Stride + 1, N, Bpp));
            EXPECT_EQ(OneByOne, Expected);
            if (Type != 4) continue;
            for (const auto Undo : {&png_filters::UnPaethRows, &png_filters::UnPaethRowsNarrow}) {
              // In memory of the block's size exactly, for the sanitizer to see a read past it.
              const auto Together = std::make_unique<std::uint8_t[]>(Block.size());
              std::copy(Block.begin(), Block.end(), Together.get());
              Undo(Together.get() + 1, Stride, Rows, Plain[0].data(), N, Bpp);
              EXPECT_EQ(TBytes(Together.get(), Together.get() + Block.size()), Expected)
                  << "rows together" << (Undo == &png_filters::UnPaethRows ? "" : ", narrow");
            }
          }
        }
}

// Every count of pixels around the five of a vector step, into another row and in place, with
// a byte after the row that must stay as it was.
TEST(PngFilters, SwapRedBlueExchangesTheFirstAndThirdOfEachPixel) {
  std::mt19937 Random(2);
  for (std::size_t Pixels = 0; Pixels < 40; ++Pixels) {
    SCOPED_TRACE(std::to_string(Pixels) + " pixels");
    TBytes From(3 * Pixels + 1);
    for (std::uint8_t& B : From)
      B = static_cast<std::uint8_t>(Random());
    TBytes Expected = From;
    for (std::size_t I = 0; I < Pixels; ++I)
      std::swap(Expected[3 * I], Expected[3 * I + 2]);
    TBytes To(From.size(), From.back());
    png_filters::SwapRedBlue(From.data(), Pixels, To.data());
    EXPECT_EQ(To, Expected);
    png_filters::SwapRedBlue(From.data(), Pixels, From.data());
    EXPECT_EQ(From, Expected) << "in place";
  }
}

}  // namespace
}  // namespace platform
