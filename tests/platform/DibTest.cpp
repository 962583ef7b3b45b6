/*
 * Checks the round trip between a TBitmap and a buffer of 24-bit rows. GetDIBSizes gives the
 * buffer size, GetDIB fills the buffer and its header, and SetDIBits writes rows back using that
 * same header. Each test follows that order, since the buffer must be allocated from the reported
 * size and the header must describe the rows handed back. The write tests overwrite the buffer
 * between reading and writing, so that copied bytes can be told from untouched ones.
 */
#include "platform/Dib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/Pictures.h"

namespace platform {
namespace {

using testing_support::FillPattern;

// A row takes three bytes a pixel, rounded up to a multiple of four: width 5 needs 15 bytes and
// gets 16, width 4 needs exactly 12, and width 241 needs 723 and gets 724.
TEST(Dib, SizesAndHeaderFollowThe24BitLayout) {
  struct Case {
    std::int32_t W, H;
    std::uint32_t Stride;
  } Cases[] = {{1, 3, 4},  {2, 1, 8},  {3, 2, 12}, {4, 2, 12},    {5, 1, 16},
               {6, 1, 20}, {7, 1, 24}, {8, 1, 24}, {241, 2, 724}, {240, 180, 720}};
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
  // Starts at 1 so that the zero expected below must have been written by the call.
  std::uint32_t ImageSize = 1;
  GetDIBSizes(B, InfoSize, ImageSize);
  EXPECT_EQ(ImageSize, 0u);
  std::uint8_t Dummy[4];
  BITMAPINFO Info{};
  EXPECT_FALSE(GetDIB(B, Info, Dummy));
}

TEST(Dib, WriteBackCopiesPixelsButNeverPadding) {
  TBitmap B;
  // 241 pixels leave exactly one padding byte a row, at offset 723.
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
  // The pattern puts a nonzero value at each row's padding offset (198 for index 723), so copied
  // padding would show up against the zeros expected in the bitmap.
  for (std::size_t I = 0; I < Bits.size(); ++I)
    Bits[I] = static_cast<std::uint8_t>(I * 7 + 1);
  EXPECT_EQ(SetDIBits(B, 0, 3, Bits.data(), Info, DIB_RGB_COLORS), 3);
  for (std::int32_t R = 0; R < 3; ++R) {
    EXPECT_EQ(0, std::memcmp(Bits.data() + R * 724, B.ScanLine(2 - R), 723));
    EXPECT_EQ(B.Bits()[static_cast<std::size_t>(R) * 724 + 723], 0) << "padding copied";
  }
}

// The rows from StartScan on, and no others, whether the rows are padded (copied one by one)
// or follow each other (copied as one).
TEST(Dib, WriteBackCopiesExactlyTheRowsAsked) {
  struct TCase {
    std::int32_t Width;
    std::uint32_t Start, Lines;
  };
  for (const TCase C :
       {TCase{4, 0, 3}, TCase{4, 1, 1}, TCase{4, 2, 9}, TCase{241, 1, 1}, TCase{241, 0, 3}}) {
    SCOPED_TRACE(testing::Message()
                 << C.Width << " wide, from row " << C.Start << ", " << C.Lines << " rows");
    TBitmap B;
    B.SetSize(C.Width, 3);
    FillPattern(B);
    std::int32_t InfoSize;
    std::uint32_t ImageSize;
    GetDIBSizes(B, InfoSize, ImageSize);
    std::vector<std::uint8_t> Bits(ImageSize);
    BITMAPINFO Info{};
    ASSERT_TRUE(GetDIB(B, Info, Bits.data()));
    const std::vector<std::uint8_t> Before(B.Bits(), B.Bits() + ImageSize);
    for (std::size_t I = 0; I < Bits.size(); ++I)
      Bits[I] = static_cast<std::uint8_t>(I * 7 + 1);
    // A count running past the top is cut to the rows left: start 2 with 9 lines gives min(9, 1) =
    // 1. The subtraction is unsigned, so a case's start must not exceed 3.
    const std::uint32_t Written = std::min(C.Lines, 3 - C.Start);
    EXPECT_EQ(SetDIBits(B, C.Start, C.Lines, Bits.data(), Info, DIB_RGB_COLORS),
              static_cast<std::int32_t>(Written));
    const std::size_t Stride = B.Stride(), RowBytes = 3 * static_cast<std::size_t>(C.Width);
    for (std::uint32_t R = 0; R < 3; ++R)
      for (std::size_t I = 0; I < Stride; ++I) {
        // One index serves both sides because the bitmap's storage and the buffer share row order
        // and stride.
        const std::size_t At = R * Stride + I;
        const bool Copied = R >= C.Start && R < C.Start + Written && I < RowBytes;
        ASSERT_EQ(B.Bits()[At], Copied ? Bits[At] : Before[At]) << "row " << R << ", byte " << I;
      }
  }
}

TEST(Dib, WriteBackRefusesWhatDoesNotFit) {
  TBitmap B;
  B.SetSize(4, 2);
  // Two rows of 12 bytes, with no padding at width 4.
  std::vector<std::uint8_t> Bits(24);
  BITMAPINFO Info{};
  ASSERT_TRUE(GetDIB(B, Info, Bits.data()));
  EXPECT_EQ(SetDIBits(B, 0, 2, Bits.data(), Info, 1), 0);
  // Row 2 is already past the last row of a bitmap two high, so nothing is written; the next call
  // starts at row 1 and has one row left.
  EXPECT_EQ(SetDIBits(B, 2, 1, Bits.data(), Info, DIB_RGB_COLORS), 0);
  EXPECT_EQ(SetDIBits(B, 1, 5, Bits.data(), Info, DIB_RGB_COLORS), 1);
  B.SetSize(5, 2);  // the width no longer matches the rows
  EXPECT_EQ(SetDIBits(B, 0, 2, Bits.data(), Info, DIB_RGB_COLORS), 0);
  B.SetSize(4, 1);  // nor does the height: no part of the rows is written
  EXPECT_EQ(SetDIBits(B, 0, 2, Bits.data(), Info, DIB_RGB_COLORS), 0);
  B.SetSize(0, 0);
  // Makes the widths agree at 0, so a width mismatch cannot be what causes the refusal; the
  // header's height is still 2.
  Info.bmiHeader.biWidth = 0;
  EXPECT_EQ(SetDIBits(B, 0, 2, Bits.data(), Info, DIB_RGB_COLORS), 0);
}

}  // namespace
}  // namespace platform
