// The demonstration's two pictures: their stored form, byte for byte, their copies in the main
// window's layout, and the properties that let every operation show on them.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <set>
#include <vector>

#include "tools/DemoFiles.h"
#include "tools/LayoutText.h"

namespace {

using demo_files::ReadBytes;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t FileSize = 44278, TableStart = 54, PixelStart = 1078;
constexpr int Width = 240, Height = 180;

// Every byte before the colour table, written out.
constexpr std::array<std::uint8_t, 54> Header{{
    'B',  'M',  0xF6, 0xAC, 0x00, 0x00,  // file size 44278
    0x00, 0x00, 0x00, 0x00,              // reserved words
    0x36, 0x04, 0x00, 0x00,              // pixel data at 1078
    0x28, 0x00, 0x00, 0x00,              // BITMAPINFOHEADER, 40 bytes
    0xF0, 0x00, 0x00, 0x00,              // width 240
    0xB4, 0x00, 0x00, 0x00,              // height 180, bottom-up
    0x01, 0x00,                          // planes
    0x08, 0x00,                          // bits per pixel
    0x00, 0x00, 0x00, 0x00,              // BI_RGB
    0xC0, 0xA8, 0x00, 0x00,              // image size 43200
    0x13, 0x0B, 0x00, 0x00,              // 2835 pixels per metre across
    0x13, 0x0B, 0x00, 0x00,              // and down
    0x00, 0x00, 0x00, 0x00,              // colours used: a full table
    0x00, 0x00, 0x00, 0x00,              // colours important: all
}};

struct TPicture {
  const char* File;
  const char* Component;
};

void PrintTo(const TPicture& Picture, std::ostream* Out) {
  *Out << Picture.File;
}

constexpr std::array<TPicture, 2> Pictures{
    {{"Picture1.bmp", "Vistrel1"}, {"Picture2.bmp", "Vistrel2"}}};

struct TRgb {
  int R, G, B;
};

// The colour of the pixel at column X of row Y counted from the top.
TRgb ColourAt(const Bytes& File, int X, int Y) {
  const std::size_t Index =
      File[PixelStart + static_cast<std::size_t>((Height - 1 - Y) * Width + X)];
  const std::uint8_t* Entry = &File[TableStart + 4 * Index];
  return TRgb{Entry[2], Entry[1], Entry[0]};
}

// The mean colour of the 8 x 8 block whose top left pixel is (X, Y): it spans one period of the
// dither pattern, so what it compares is the scene rather than the dither.
TRgb BlockMean(const Bytes& File, int X, int Y) {
  TRgb Sum{0, 0, 0};
  for (int Dy = 0; Dy < 8; ++Dy)
    for (int Dx = 0; Dx < 8; ++Dx) {
      const TRgb C = ColourAt(File, X + Dx, Y + Dy);
      Sum.R += C.R;
      Sum.G += C.G;
      Sum.B += C.B;
    }
  return TRgb{Sum.R / 64, Sum.G / 64, Sum.B / 64};
}

bool Unlike(TRgb A, TRgb B) {
  return std::abs(A.R - B.R) + std::abs(A.G - B.G) + std::abs(A.B - B.B) > 30;
}

class DemoPicture : public ::testing::TestWithParam<TPicture> {};

TEST_P(DemoPicture, IsAn8BitBottomUpFileWithAFullTable) {
  const Bytes File = ReadBytes(GetParam().File);
  ASSERT_EQ(File.size(), FileSize);
  for (std::size_t I = 0; I < Header.size(); ++I)
    EXPECT_EQ(File[I], Header[I]) << "byte " << I;
  for (std::size_t I = TableStart + 3; I < PixelStart; I += 4)
    EXPECT_EQ(File[I], 0) << "reserved byte of colour " << (I - TableStart) / 4;
}

TEST_P(DemoPicture, IsStoredWithItsComponentInTheMainLayout) {
  const Bytes File = ReadBytes(GetParam().File);
  const auto Form = layout_text::ReadLayout(demo_files::ReadText("MainUnit.layout"));
  const layout_text::TNode* Panel = Form->Child("Panel1");
  ASSERT_NE(Panel, nullptr);
  const layout_text::TNode* Component = Panel->Child(GetParam().Component);
  ASSERT_NE(Component, nullptr);
  const layout_text::TValue* Data = Component->Find("Bitmap.Data");
  ASSERT_NE(Data, nullptr);
  ASSERT_EQ(Data->Kind, layout_text::TValue::Binary);
  ASSERT_EQ(Data->Bytes.size(), 4 + FileSize);
  std::uint32_t Count = 0;
  for (int I = 3; I >= 0; --I)
    Count = Count << 8 | Data->Bytes[static_cast<std::size_t>(I)];
  EXPECT_EQ(Count, FileSize);
  EXPECT_TRUE(std::equal(File.begin(), File.end(), Data->Bytes.begin() + 4))
      << "the layout holds an older " << GetParam().File << "; run MakePictures on demo/";
}

// Brighten and Darken must meet saturation, Mirror must visibly move things, and the
// morphological operations need more than a handful of colours to choose among.
TEST_P(DemoPicture, GivesEveryOperationSomethingToShow) {
  const Bytes File = ReadBytes(GetParam().File);
  ASSERT_EQ(File.size(), FileSize);
  int Lowest = 255, Highest = 0;
  std::set<std::uint8_t> Used(File.begin() + PixelStart, File.end());
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X) {
      const TRgb C = ColourAt(File, X, Y);
      Lowest = std::min({Lowest, C.R, C.G, C.B});
      Highest = std::max({Highest, C.R, C.G, C.B});
    }
  EXPECT_EQ(Lowest, 0);
  EXPECT_EQ(Highest, 255);
  EXPECT_GE(Used.size(), 32u);

  int Blocks = 0, UnlikeAcross = 0, UnlikeUpDown = 0;
  for (int Y = 0; Y + 8 <= Height; Y += 8)
    for (int X = 0; X + 8 <= Width; X += 8) {
      const TRgb Here = BlockMean(File, X, Y);
      ++Blocks;
      UnlikeAcross += Unlike(Here, BlockMean(File, Width - 8 - X, Y));
      UnlikeUpDown += Unlike(Here, BlockMean(File, X, Height - 8 - Y));
    }
  EXPECT_GT(UnlikeAcross * 3, Blocks) << "a horizontal flip would hardly show";
  EXPECT_GT(UnlikeUpDown * 2, Blocks) << "a vertical flip would hardly show";
}

INSTANTIATE_TEST_SUITE_P(Demo, DemoPicture, ::testing::ValuesIn(Pictures),
                         [](const auto& Info) { return std::string(Info.param.Component); });

TEST(DemoPictures, ShareOneColourTableAndDifferInTheirPixels) {
  const Bytes First = ReadBytes(Pictures[0].File), Second = ReadBytes(Pictures[1].File);
  ASSERT_EQ(First.size(), FileSize);
  ASSERT_EQ(Second.size(), FileSize);
  EXPECT_TRUE(std::equal(First.begin() + TableStart, First.begin() + PixelStart,
                         Second.begin() + TableStart));
  std::size_t Differ = 0;
  for (std::size_t I = PixelStart; I < FileSize; ++I)
    Differ += First[I] != Second[I];
  EXPECT_GT(Differ * 2, FileSize - PixelStart) << "the pictures should be different scenes";
}

// Qt shows the window icon from this file: one 32 x 32 image in 16 colours, with its
// transparency mask.
TEST(DemoIcon, IsOne32By32ImageIn16Colours) {
  const Bytes File = ReadBytes("vistrel.ico");
  constexpr std::array<std::uint8_t, 22> Directory{{0,    0,    1,  0, 1, 0,  // an icon, one image
                                                    32,   32,   16, 0, 1, 0,  // 32 x 32, 16 colours
                                                    4,    0,                  // 4 bits per pixel
                                                    0xE8, 0x02, 0,  0,        // 744 bytes
                                                    22,   0,    0,  0}};      // right after this
  ASSERT_EQ(File.size(), 22u + 744u);
  for (std::size_t I = 0; I < Directory.size(); ++I)
    EXPECT_EQ(File[I], Directory[I]) << I;
  EXPECT_EQ(File[22], 40);  // BITMAPINFOHEADER
  EXPECT_EQ(File[26], 32);  // width
  EXPECT_EQ(File[30], 64);  // colour rows and mask rows
  EXPECT_EQ(File[36], 4);   // bits per pixel
}

}  // namespace
