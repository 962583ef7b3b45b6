/*
 * Checks how a component keeps its picture and lends it out for pixel work. SetPixelAccess(true)
 * reads the bitmap into a memory block, GetPixel and SetPixel then work on that block, and
 * SetPixelAccess(false) writes it back, frees it and requests a repaint. The tests follow this
 * cycle through its failures, through destruction while held and through reuse of blocks by the
 * next buffer. Repaints are counted through the component's peer and blocks through the platform's
 * counters, so each baseline has to be taken just before the calls it measures.
 */
#include "component/Vistrl.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "support/Pictures.h"

namespace Vistrl {
namespace {

using platform::TBitmap;
using testing_support::FillPattern;
using testing_support::PixelAt;
using testing_support::PixelsOf;
using testing_support::TRecordingPeer;

// Gives each test a fresh component with a peer that counts its repaint requests.
class VistrelTest : public ::testing::Test {
 protected:
  // The picture dies on return, which is harmless because SetBitmap copies it. The counter is
  // cleared last, so the repaint caused by loading is not charged to the test.
  void Load(std::int32_t W, std::int32_t H, std::uint32_t Seed = 1) {
    TBitmap Picture;
    Picture.SetSize(W, H);
    FillPattern(Picture, Seed);
    V.SetBitmap(&Picture);
    Peer.Invalidations = 0;
  }

  TVistrel V{nullptr};
  // Declared after V, since it is constructed from it and has to be destroyed first.
  TRecordingPeer Peer{V};
};

TEST_F(VistrelTest, NewComponentIs65By65WithEmptyBitmapAndCredits) {
  EXPECT_EQ(V.Width(), 65);
  EXPECT_EQ(V.Height(), 65);
  EXPECT_TRUE(V.Bitmap()->Empty());
  EXPECT_FALSE(V.PixelAccess());
  // An assertion rather than an expectation, because the indexed reads below need these lines to
  // exist.
  ASSERT_EQ(V.About()->Count(), 8);
  EXPECT_EQ(V.About()->Strings(0), "Component: TVistrel");
  EXPECT_EQ(V.About()->Strings(1), "Version: 1.2");
  for (int I = 4; I <= 6; ++I)
    EXPECT_EQ(V.About()->Strings(I).substr(0, 3), "   ") << I;
  EXPECT_EQ(V.Canvas()->Brush().Style, platform::bsClear);
  EXPECT_EQ(V.Canvas()->Pen().Style, platform::psDash);
}

TEST_F(VistrelTest, AssigningAboutKeepsTheCredits) {
  platform::TStringList Other;
  Other.Add("x");
  // The assignment is accepted without error but has no effect: a one-line list leaves all eight
  // lines in place.
  V.SetAbout(&Other);
  EXPECT_EQ(V.About()->Count(), 8);
  EXPECT_EQ(V.About()->Strings(0), "Component: TVistrel");
}

TEST_F(VistrelTest, SetBitmapCopiesAndRepaints) {
  TBitmap Picture;
  Picture.SetSize(3, 2);
  FillPattern(Picture);
  const auto Original = PixelsOf(Picture);
  V.SetBitmap(&Picture);
  // This test does not go through Load, so the one repaint counted is that of the assignment
  // itself.
  EXPECT_EQ(Peer.Invalidations, 1);
  EXPECT_EQ(PixelsOf(*V.Bitmap()), Original);
  V.SetPixelAccess(true);
  V.SetPixel(0, 0, TPixelRec{1, 2, 3});
  V.SetPixelAccess(false);
  EXPECT_NE(PixelsOf(*V.Bitmap()), Original);
  EXPECT_EQ(PixelsOf(Picture), Original) << "the source bitmap must stay independent";
}

TEST_F(VistrelTest, PixelAddressingOnPaddedRows) {
  Load(241, 3);
  // A copy taken before any edit, because V's own bitmap changes at the write-back.
  TBitmap Before;
  Before.Assign(V.Bitmap());
  V.SetPixelAccess(true);
  // Every position reaches its own pixel: row 0 is the bottom row.
  for (std::int32_t R = 0; R < 3; ++R)
    for (std::int32_t C = 0; C < 241; ++C) {
      TPixelRec P{};
      V.GetPixel(R, C, P);
      // GetPixel takes row then column, counted from the bottom, while PixelAt takes x then y from
      // the top. With 3 rows, row 0 is therefore y = 2.
      ASSERT_EQ(P, PixelAt(Before, C, 2 - R)) << R << "," << C;
    }
  V.SetPixel(0, 0, TPixelRec{1, 2, 3});
  V.SetPixel(2, 240, TPixelRec{4, 5, 6});
  V.SetPixelAccess(false);
  EXPECT_EQ(PixelAt(*V.Bitmap(), 0, 2), (TPixelRec{1, 2, 3}));    // bottom-left
  EXPECT_EQ(PixelAt(*V.Bitmap(), 240, 0), (TPixelRec{4, 5, 6}));  // top-right
  EXPECT_EQ(PixelAt(*V.Bitmap(), 1, 2), PixelAt(Before, 1, 2));
  // A row holds 241 * 3 = 723 bytes of pixels, rounded up to 724, so offset 723 in each row is its
  // single padding byte. It must be zero after the write-back.
  for (std::int32_t R = 0; R < 3; ++R)
    EXPECT_EQ(V.Bitmap()->Bits()[static_cast<std::size_t>(R) * 724 + 723], 0);
}

TEST_F(VistrelTest, PixelAccessStates) {
  Load(4, 256);
  // Taken after loading, so that the only difference seen below is the buffer of the held state.
  const std::size_t Blocks = platform::GetMemBlocksInUse();
  TPixelRec P{9, 9, 9};
  V.GetPixel(0, 0, P);  // released: nothing happens
  EXPECT_EQ(P, (TPixelRec{9, 9, 9}));
  V.SetPixel(0, 0, TPixelRec{1, 1, 1});
  V.SetPixelAccess(false);
  EXPECT_EQ(Peer.Invalidations, 0) << "False while False repaints nothing";

  V.SetPixelAccess(true);
  EXPECT_EQ(platform::GetMemBlocksInUse(), Blocks + 1);
  V.SetPixel(5, 1, TPixelRec{7, 8, 9});
  V.SetPixelAccess(true);  // no second read: the change stays
  EXPECT_EQ(platform::GetMemBlocksInUse(), Blocks + 1);
  V.GetPixel(5, 1, P);
  EXPECT_EQ(P, (TPixelRec{7, 8, 9}));
  EXPECT_EQ(Peer.Invalidations, 0);

  TBitmap Other;
  Other.SetSize(2, 2);
  V.SetBitmap(&Other);  // ignored while held
  EXPECT_EQ(V.Bitmap()->Width(), 4);
  EXPECT_EQ(Peer.Invalidations, 0);

  V.SetPixelAccess(false);  // a 256-row picture is written back whole
  EXPECT_EQ(Peer.Invalidations, 1);
  EXPECT_EQ(platform::GetMemBlocksInUse(), Blocks);
  // Row 5 from the bottom of 256 rows is y = 250 from the top.
  EXPECT_EQ(PixelAt(*V.Bitmap(), 1, 255 - 5), (TPixelRec{7, 8, 9}));
}

TEST_F(VistrelTest, EmptyBitmapCannotBeAcquired) {
  try {
    V.SetPixelAccess(true);
    FAIL() << "no error";
  } catch (const EVTBitmapConvert& E) {
    EXPECT_STREQ(E.what(), "Unable to get bitmap.");
  }
  EXPECT_FALSE(V.PixelAccess());
}

TEST_F(VistrelTest, OutOfMemoryOnAcquisitionLeavesAccessFalse) {
  Load(3, 3);
  // Makes the next allocation fail, and that one only: the second acquisition below succeeds
  // without the fault being cleared.
  platform::SetGetMemFault(1);
  EXPECT_THROW(V.SetPixelAccess(true), platform::EOutOfMemory);
  EXPECT_FALSE(V.PixelAccess());
  V.SetPixelAccess(true);
  EXPECT_TRUE(V.PixelAccess());
  V.SetPixelAccess(false);
}

TEST_F(VistrelTest, FailedWriteBackReleasesAndReports) {
  Load(3, 3);
  const auto Before = PixelsOf(*V.Bitmap());
  const std::size_t Blocks = platform::GetMemBlocksInUse();
  V.SetPixelAccess(true);
  V.SetPixel(0, 0, TPixelRec{1, 2, 3});
  // Both widths give 12-byte rows (9 bytes and 3 of padding, or 12 of pixels), so the mismatch
  // lies in the width and not in the row size.
  V.Bitmap()->SetSize(4, 3);  // the rows no longer fit the bitmap
  try {
    V.SetPixelAccess(false);
    FAIL() << "no error";
  } catch (const EVTBitmapConvert& E) {
    EXPECT_STREQ(E.what(), "Unable to set bitmap.");
  }
  EXPECT_FALSE(V.PixelAccess());
  EXPECT_EQ(Peer.Invalidations, 0);
  EXPECT_EQ(platform::GetMemBlocksInUse(), Blocks);
  // Pixels are listed from the top row down, so x = 0, y = 2 at width 3 is index 2 * 3 + 0 = 6.
  // Its old value shows that the edit was dropped with the buffer.
  EXPECT_EQ(PixelAt(*V.Bitmap(), 0, 2), Before[6]);
}

TEST(Vistrel, DestroyWhileHeldWritesBack) {
  // The write-back ends with a repaint request, which only a successful one makes.
  struct TCounter final : platform::TControlPeer {
    int Invalidations = 0;
    void Invalidate() override { ++Invalidations; }
    void Changed() override {}
  } Counter;
  TBitmap Picture;
  Picture.SetSize(2, 2);
  platform::TComponent Owner(nullptr);
  auto* V = new TVistrel(&Owner);
  V->SetBitmap(&Picture);
  // Attached after SetBitmap, so that the repaint of the assignment is not counted and the single
  // one expected comes from the destructor.
  V->SetPeer(&Counter);
  const std::size_t Blocks = platform::GetMemBlocksInUse();
  V->SetPixelAccess(true);
  V->SetPixel(0, 0, TPixelRec{1, 2, 3});
  // Deleted by hand while its owner still lives. The component has to leave the owner's list, or
  // the owner would be left with a dangling entry.
  delete V;
  EXPECT_EQ(Counter.Invalidations, 1);
  EXPECT_EQ(platform::GetMemBlocksInUse(), Blocks);
  EXPECT_EQ(Owner.ComponentCount(), 0);
}

TEST(Vistrel, PaintCopiesTopLeftWithExclusiveEdges) {
  TVistrel V(nullptr);
  TBitmap Picture;
  Picture.SetSize(6, 5);
  FillPattern(Picture);
  V.SetBitmap(&Picture);
  // Smaller than the 6 by 5 picture, so the result tells cropping from scaling. The last column (x
  // = 3) and last row (y = 2) of the bounds stay unpainted.
  V.SetBounds(0, 0, 4, 3);
  TBitmap Screen;
  Screen.SetSize(4, 3);
  platform::TBitmapDevice Device(Screen);
  V.PaintTo(Device);
  for (std::int32_t Y = 0; Y < 3; ++Y)
    for (std::int32_t X = 0; X < 4; ++X)
      EXPECT_EQ(PixelAt(Screen, X, Y),
                (X < 3 && Y < 2) ? PixelAt(Picture, X, Y) : (TPixelRec{0, 0, 0}))
          << X << "," << Y;
}

TEST(Vistrel, ReadBitmapBitsGivesAnOwnedBuffer) {
  TBitmap Picture;
  Picture.SetSize(5, 2);
  FillPattern(Picture);
  // A non-null start value, so that the null expected after a failure must have been written by
  // the call.
  void* Bits = reinterpret_cast<void*>(1);
  std::uint32_t Size = 0;
  std::int32_t InfoSize = 0;
  platform::BITMAPINFO Info{};
  ReadBitmapBits(&Picture, Bits, Size, InfoSize, Info);
  // 5 * 3 = 15 bytes round up to 16 per row, times 2 rows. The 40 below is the size of the bitmap
  // header alone.
  EXPECT_EQ(Size, 32u);
  EXPECT_EQ(InfoSize, 40);
  TPixelRec P{};
  // Row 1 is the upper of the two rows, hence y = 0 in the picture.
  GetBitsPixel(Bits, Info, 1, 4, P);
  EXPECT_EQ(P, PixelAt(Picture, 4, 0));
  SetBitsPixel(Bits, Info, 0, 0, TPixelRec{1, 2, 3});
  GetBitsPixel(Bits, Info, 0, 0, P);
  EXPECT_EQ(P, (TPixelRec{1, 2, 3}));
  EXPECT_EQ(PixelAt(Picture, 0, 1), PixelsOf(Picture)[5]) << "the bitmap is not touched";
  // The buffer belongs to the caller, who frees it with the platform's own function.
  platform::FreeMem(Bits);

  TBitmap Empty;
  // An empty bitmap and a null pointer fail alike, and both leave Bits null, so there is nothing
  // to free after the exception.
  for (TBitmap* B : {&Empty, static_cast<TBitmap*>(nullptr)}) {
    Bits = reinterpret_cast<void*>(1);
    EXPECT_THROW(ReadBitmapBits(B, Bits, Size, InfoSize, Info), EVTBitmapConvert);
    EXPECT_EQ(Bits, nullptr);
  }
}

// Pictures large enough that the memory block of one buffer is kept and taken again by the
// next: the second component ends with its own picture's pixels only, and no bitmap's
// padding takes the bytes that stood in the buffer's padding.
TEST(Vistrel, ReusedBufferBlocksCarryNothingFromOnePictureToTheNext) {
  constexpr std::int32_t W = 601, H = 600;  // 1803 bytes of pixels, one byte of padding
  TBitmap First, Second;
  for (TBitmap* Picture : {&First, &Second})
    Picture->SetSize(W, H);
  FillPattern(First, 3);
  FillPattern(Second, 4);
  TVistrel A(nullptr), B(nullptr);
  A.SetBitmap(&First);
  B.SetBitmap(&Second);
  // The complement is computed as an int, so each channel is cut back to a byte.
  const auto Inverted = [](const TBitmap& Picture) {
    auto Pixels = PixelsOf(Picture);
    for (TPixelRec& P : Pixels)
      P = TPixelRec{static_cast<std::uint8_t>(~P.Blue), static_cast<std::uint8_t>(~P.Green),
                    static_cast<std::uint8_t>(~P.Red)};
    return Pixels;
  };

  A.SetPixelAccess(true);
  A.LogicalNot();
  // The padding byte after each row: the first byte of the "pixel" past the row's end.
  for (std::int32_t R = 0; R + 1 < H; ++R) {
    // The three bytes at column W are the padding byte and the first two bytes of the next row.
    // Reading them first keeps those two intact, and the last row is left out because it has no
    // next row.
    TPixelRec P{};
    A.GetPixel(R, W, P);
    P.Blue = 0xEE;
    A.SetPixel(R, W, P);
  }
  // Has to come before B's operation: it frees the marked block, which B's buffer can then take
  // over.
  A.SetPixelAccess(false);
  B.LogicalNot();

  EXPECT_EQ(PixelsOf(*A.Bitmap()), Inverted(First));
  EXPECT_EQ(PixelsOf(*B.Bitmap()), Inverted(Second));
  for (const TVistrel* V : {&A, &B})
    for (std::int32_t Y = 0; Y < H; ++Y)
      ASSERT_EQ(V->Bitmap()->ScanLine(Y)[3 * W], 0) << "padding of row " << Y;
}

// The blocks the operations free stay for the next operation on their thread, and go back
// to the system when ReleaseMemory is called, from another thread too; the results stay the
// same afterwards.
TEST(Vistrel, ReleaseMemoryGivesBackWhatTheThreadsKeep) {
  TBitmap B;
  B.SetSize(1500, 1000);  // a buffer of several megabytes
  FillPattern(B, 6);
  TBitmap Expected;
  {
    // Runs the two operations with no release between them, to give the reference for the end of
    // the test.
    TVistrel V(nullptr);
    V.SetBitmap(&B);
    V.Erode(1);
    V.Add(3);
    Expected.Assign(V.Bitmap());
  }
  ReleaseMemory();
  ASSERT_EQ(platform::KeptMemBytes(), 0u);
  // Taken before V has its bitmap and compared after, so the bitmap's own pixels must not count as
  // a block in use.
  const std::size_t InUse = platform::GetMemBlocksInUse();
  TVistrel V(nullptr);
  V.SetBitmap(&B);
  V.Erode(1);
  // At least one whole buffer is kept: 1500 * 3 = 4500 bytes per row without padding, 4,500,000 in
  // all.
  EXPECT_GE(platform::KeptMemBytes(), std::size_t{1500} * 3 * 1000);
  // Joined at once, so the release is complete before the counters are read.
  std::thread([] { ReleaseMemory(); }).join();
  EXPECT_EQ(platform::KeptMemBytes(), 0u);
  EXPECT_EQ(platform::KeptMemBlocks(), 0u);
  EXPECT_EQ(platform::GetMemBlocksInUse(), InUse);
  // Completes the same Erode and Add sequence as the reference, now with blocks that must be
  // allocated anew.
  V.Add(3);
  EXPECT_EQ(PixelsOf(*V.Bitmap()), PixelsOf(Expected));
}

}  // namespace
}  // namespace Vistrl
