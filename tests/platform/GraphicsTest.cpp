/*
 * Checks bitmap and canvas operations on small pictures whose sources carry a pattern, so that a
 * moved, lost or shared pixel shows. A test sizes a TBitmap, fills it, runs an operation and
 * compares what PixelAt or PixelsOf read back. The canvas tests draw into a target through a
 * TCanvas on a TBitmapDevice, which is why bitmap, device and canvas are declared in that order,
 * each outliving the next. The file test works in a temporary folder that it removes at its end.
 */
#include "platform/Graphics.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/Pictures.h"

namespace platform {
namespace {

using testing_support::FillPattern;
using testing_support::PixelAt;
using Vistrl::TPixelRec;

TEST(Bitmap, ResizeKeepsTopLeftAndPadsWithBlack) {
  TBitmap B;
  B.SetSize(3, 2);
  FillPattern(B);
  const TPixelRec TopLeft = PixelAt(B, 0, 0), Right = PixelAt(B, 2, 1);
  B.SetSize(5, 4);
  EXPECT_EQ(PixelAt(B, 0, 0), TopLeft);
  EXPECT_EQ(PixelAt(B, 2, 1), Right);
  // Pixel (4, 3) lies outside the old 3 x 2 area in both directions, so the pattern never reached
  // it.
  EXPECT_EQ(PixelAt(B, 4, 3), (TPixelRec{0, 0, 0}));
  // Losing one dimension empties the whole picture: the width falls to 0 as well, though only the
  // height was set.
  B.SetHeight(0);
  EXPECT_TRUE(B.Empty());
  EXPECT_EQ(B.Width(), 0);
  EXPECT_THROW(B.SetSize(-1, 2), EInvalidGraphic);
  // 2^15 x 2^14 is 2^29 pixels; each side alone is acceptable, and it is the product that is
  // refused.
  EXPECT_THROW(B.SetSize(1 << 15, 1 << 14), EInvalidGraphic);
}

TEST(Bitmap, StrideStaysExactForTheWidestPictures) {
  // Width * 24 passes 2^32 from a width of 178956971 on; the widest pictures held are
  // 2^28 pixels wide.
  const struct {
    std::int32_t Width;
    std::uint32_t Stride;
  } Cases[] = {{1, 4},
               {4, 12},
               {5, 16},
               {178956970, 536870912},
               {178956971, 536870916},
               {200000000, 600000000},
               {1 << 28, 805306368}};
  for (const auto& C : Cases)
    EXPECT_EQ(DibStride24(C.Width), C.Stride) << C.Width;
}

TEST(Bitmap, AssignCopiesIndependently) {
  TBitmap A, B;
  A.SetSize(2, 2);
  FillPattern(A);
  B.Assign(&A);
  const auto Before = testing_support::PixelsOf(A);
  // Flips one byte of B only. If Assign shared the pixel memory, A would no longer match Before.
  B.ScanLine(0)[0] ^= 0xFF;
  EXPECT_EQ(testing_support::PixelsOf(A), Before);
  B.Assign(nullptr);
  EXPECT_TRUE(B.Empty());
  TStringList L;
  EXPECT_THROW(B.Assign(&L), EConvertError);
}

TEST(Canvas, CopyRectIsOneToOneWithExclusiveEdges) {
  TBitmap Source, Target;
  Source.SetSize(4, 3);
  FillPattern(Source);
  Target.SetSize(4, 3);
  TBitmapDevice Device(Target);
  TCanvas Canvas(&Device);
  const TRect R = Rect(0, 0, 3, 2);
  Canvas.CopyRect(R, Source.Canvas(), R);
  for (std::int32_t Y = 0; Y < 3; ++Y)
    for (std::int32_t X = 0; X < 4; ++X)
      EXPECT_EQ(PixelAt(Target, X, Y),
                (X < 3 && Y < 2) ? PixelAt(Source, X, Y) : (TPixelRec{0, 0, 0}))
          << X << "," << Y;
}

TEST(Canvas, CopyRectScalesAndClips) {
  TBitmap Source, Target;
  Source.SetSize(2, 1);
  FillPattern(Source);
  Target.SetSize(3, 2);
  TBitmapDevice Device(Target);
  TCanvas Canvas(&Device);
  // Each source pixel covers 2 x 2 target pixels, so target (1, 1) takes source (0, 0) and target
  // (2, 0) takes source (1, 0). Column 3 falls outside the target, which is 3 wide.
  Canvas.CopyRect(Rect(0, 0, 4, 2), Source.Canvas(), Rect(0, 0, 2, 1));  // doubled, clipped
  EXPECT_EQ(PixelAt(Target, 1, 1), PixelAt(Source, 0, 0));
  EXPECT_EQ(PixelAt(Target, 2, 0), PixelAt(Source, 1, 0));
  // A source rectangle beyond the picture copies only what exists.
  TBitmap Small;
  Small.SetSize(3, 2);
  TBitmapDevice SmallDevice(Small);
  TCanvas SmallCanvas(&SmallDevice);
  SmallCanvas.CopyRect(Rect(0, 0, 3, 2), Source.Canvas(), Rect(0, 0, 3, 2));
  EXPECT_EQ(PixelAt(Small, 1, 0), PixelAt(Source, 1, 0));
  EXPECT_EQ(PixelAt(Small, 2, 0), (TPixelRec{0, 0, 0}));
  EXPECT_EQ(PixelAt(Small, 0, 1), (TPixelRec{0, 0, 0}));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(BitmapFile, SavesLoadsAndRefusesWithoutDamage) {
  const auto Dir =
      std::filesystem::temp_directory_path() /
      ("vistrel-file-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(Dir);
  const auto File = Dir / "picture.bmp";
  TBitmap A, B;
  A.SetSize(5, 3);
  FillPattern(A);
  A.SaveToFile(File);
  B.LoadFromFile(File);
  EXPECT_EQ(testing_support::PixelsOf(B), testing_support::PixelsOf(A));
  // An empty picture cannot be saved; the file written before stays as it was.
  const auto Size = std::filesystem::file_size(File);
  TBitmap Empty;
  EXPECT_THROW(Empty.SaveToFile(File), EInvalidGraphic);
  EXPECT_EQ(std::filesystem::file_size(File), Size);
  EXPECT_THROW(B.LoadFromFile(Dir / "missing.bmp"), EFOpenError);
  EXPECT_THROW(A.SaveToFile(Dir / "no-such-folder" / "x.bmp"), EFCreateError);
  std::filesystem::remove_all(Dir);
}

}  // namespace
}  // namespace platform
