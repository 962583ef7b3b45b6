#include "platform/Dib.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/Pictures.h"

namespace platform {
namespace {

using testing_support::FillPattern;

TEST(Dib, SizesAndHeaderFollowThe24BitLayout) {
  struct Case {
    std::int32_t W, H;
    std::uint32_t Stride;
  } Cases[] = {{1, 3, 4}, {2, 1, 8}, {3, 2, 12}, {4, 2, 12}, {5, 1, 16}, {6, 1, 20},
               {7, 1, 24}, {8, 1, 24}, {241, 2, 724}, {240, 180, 720}};
  for (const Case& C : Cases) {
    TBitmap B;
    B.SetSize(C.W, C.H);
    std::int32_t InfoSize = 0;
    std::uint32_t ImageSize = 0;
    GetDIBSizes(B, InfoSize, ImageSize);
    EXPECT_EQ(InfoSize, 40);
    EXPECT_EQ(ImageSize, C.Stride * static_cast<std::uint32_t>(C.H)) << C.W;
    std::vector<std::uint8_t> Bits(ImageSize);
    BITMAPINFO Info{};
    ASSERT_TRUE(GetDIB(B, Info, Bits.data()));
    const BITMAPINFOHEADER& H = Info.bmiHeader;
    EXPECT_EQ(H.biSize, 40u);
    EXPECT_EQ(H.biWidth, C.W);
    EXPECT_EQ(H.biHeight, C.H);
    EXPECT_EQ(H.biPlanes, 1);
    EXPECT_EQ(H.biBitCount, 24);
    EXPECT_EQ(H.biCompression, BI_RGB);
    EXPECT_EQ(H.biSizeImage, ImageSize);
    EXPECT_EQ(H.biXPelsPerMeter | H.biYPelsPerMeter, 0);
    EXPECT_EQ(H.biClrUsed | H.biClrImportant, 0u);
  }
}

TEST(Dib, EmptyBitmapCannotBeRead) {
  TBitmap B;
  std::int32_t InfoSize = 0;
  std::uint32_t ImageSize = 1;
  GetDIBSizes(B, InfoSize, ImageSize);
  EXPECT_EQ(ImageSize, 0u);
  std::uint8_t Dummy[4];
  BITMAPINFO Info{};
  EXPECT_FALSE(GetDIB(B, Info, Dummy));
}

TEST(Dib, WriteBackCopiesPixelsButNeverPadding) {
  TBitmap B;
  B.SetSize(241, 3);
  FillPattern(B);
  std::int32_t InfoSize;
  std::uint32_t ImageSize;
  GetDIBSizes(B, InfoSize, ImageSize);
  std::vector<std::uint8_t> Bits(ImageSize);
  BITMAPINFO Info{};
  ASSERT_TRUE(GetDIB(B, Info, Bits.data()));
  // The read gives the bitmap's own rows, bottom-up, with zero padding.
  for (std::int32_t R = 0; R < 3; ++R) {
    EXPECT_EQ(0, std::memcmp(Bits.data() + R * 724, B.ScanLine(2 - R), 723));
    EXPECT_EQ(Bits[static_cast<std::size_t>(R) * 724 + 723], 0);
  }
  for (std::size_t I = 0; I < Bits.size(); ++I) Bits[I] = static_cast<std::uint8_t>(I * 7 + 1);
  EXPECT_EQ(SetDIBits(B, 0, 3, Bits.data(), Info, DIB_RGB_COLORS), 3);
  for (std::int32_t R = 0; R < 3; ++R) {
    EXPECT_EQ(0, std::memcmp(Bits.data() + R * 724, B.ScanLine(2 - R), 723));
    EXPECT_EQ(B.Bits()[static_cast<std::size_t>(R) * 724 + 723], 0) << "padding copied";
  }
}

TEST(Dib, WriteBackRefusesWhatDoesNotFit) {
  TBitmap B;
  B.SetSize(4, 2);
  std::vector<std::uint8_t> Bits(24);
  BITMAPINFO Info{};
  ASSERT_TRUE(GetDIB(B, Info, Bits.data()));
  EXPECT_EQ(SetDIBits(B, 0, 2, Bits.data(), Info, 1), 0);
  EXPECT_EQ(SetDIBits(B, 2, 1, Bits.data(), Info, DIB_RGB_COLORS), 0);
  EXPECT_EQ(SetDIBits(B, 1, 5, Bits.data(), Info, DIB_RGB_COLORS), 1);
  B.SetSize(5, 2);  // the width no longer matches the rows
  EXPECT_EQ(SetDIBits(B, 0, 2, Bits.data(), Info, DIB_RGB_COLORS), 0);
  B.SetSize(4, 1);  // nor does the height: no part of the rows is written
  EXPECT_EQ(SetDIBits(B, 0, 2, Bits.data(), Info, DIB_RGB_COLORS), 0);
  B.SetSize(0, 0);
  Info.bmiHeader.biWidth = 0;
  EXPECT_EQ(SetDIBits(B, 0, 2, Bits.data(), Info, DIB_RGB_COLORS), 0);
}

}  // namespace
}  // namespace platform
