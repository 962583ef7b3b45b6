// Mirror: every position against the mirror formula, on odd, even, one-row, one-column and
// padded pictures, for every kind and a stored value outside the enumeration.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "component/Vistrl.h"
#include "support/Pictures.h"

namespace Vistrl {
namespace {

using platform::TBitmap;
using testing_support::TRecordingPeer;

struct TSize {
  std::int32_t Width, Height;
};

// Also forms part of the parameterised test names, where GoogleTest takes only letters, digits and
// underscores; hence the plain "x" in "241x5".
std::string Name(TSize S) {
  return std::to_string(S.Width) + "x" + std::to_string(S.Height);
}
// GoogleTest finds this by argument-dependent lookup, so a failing parameter shows as 4x3 rather
// than as raw bytes.
void PrintTo(TSize S, std::ostream* Out) {
  *Out << Name(S);
}

// Pixels in buffer positions: element R * Width + C is (R, C), row 0 the bottom row.
using TGrid = std::vector<TPixelRec>;

TGrid GridOf(const TBitmap& B) {
  TGrid Result;
  for (std::int32_t R = 0; R < B.Height(); ++R)
    for (std::int32_t C = 0; C < B.Width(); ++C)
      Result.push_back(testing_support::PixelAt(B, C, B.Height() - 1 - R));
  return Result;
}

// The held counterpart of GridOf. GetPixel takes buffer rows as they are, so nothing is flipped
// here, and the two grids can be compared element by element. Pixel access must be on.
TGrid HeldGrid(const TVistrel& V, TSize Size) {
  TGrid Result;
  for (std::int32_t R = 0; R < Size.Height; ++R)
    for (std::int32_t C = 0; C < Size.Width; ++C) {
      TPixelRec P{};
      V.GetPixel(R, C, P);
      Result.push_back(P);
    }
  return Result;
}

// The inverse of GridOf, with the same row flip. Grid must have Width * Height elements, since it
// is indexed without a check.
void LoadGrid(TVistrel& V, TSize Size, const TGrid& Grid) {
  TBitmap Picture;
  Picture.SetSize(Size.Width, Size.Height);
  for (std::int32_t R = 0; R < Size.Height; ++R)
    for (std::int32_t C = 0; C < Size.Width; ++C)
      testing_support::PutPixel(Picture, C, Size.Height - 1 - R,
                                Grid[static_cast<std::size_t>(R * Size.Width + C)]);
  V.SetBitmap(&Picture);
}

// Where the new pixel at (R, C) comes from.
std::pair<std::int32_t, std::int32_t> SourceOf(std::uint8_t Kind, TSize Size, std::int32_t R,
                                               std::int32_t C) {
  // In a 4x3 picture LastRow is 2 and LastCol is 3, so under kind 2 the new pixel at (0, 1) comes
  // from (2, 2).
  const std::int32_t LastRow = Size.Height - 1;
  const std::int32_t LastCol = Size.Width - 1;
  if (Kind == 0) return {LastRow - R, C};
  if (Kind == 1) return {R, LastCol - C};
  // Every kind but 0 and 1 ends here, so the stored value 7 is expected to mirror both ways.
  return {LastRow - R, LastCol - C};
}

// The assertions return from this helper alone: after a mismatch the calling test still runs its
// remaining checks.
void ExpectMirrored(const TGrid& Before, const TGrid& After, std::uint8_t Kind, TSize Size) {
  // Must come first, as the loop indexes both grids by Size.
  ASSERT_EQ(After.size(), Before.size());
  for (std::int32_t R = 0; R < Size.Height; ++R)
    for (std::int32_t C = 0; C < Size.Width; ++C) {
      const auto [SR, SC] = SourceOf(Kind, Size, R, C);
      ASSERT_EQ(After[static_cast<std::size_t>(R * Size.Width + C)],
                Before[static_cast<std::size_t>(SR * Size.Width + SC)])
          << "(" << R << ", " << C << ")";
    }
}

void MarkPadding(TVistrel& V, TSize Size) {
  testing_support::MarkHeldPadding(V, Size.Width, Size.Height);
}
void ExpectPaddingMarked(const TVistrel& V, TSize Size) {
  testing_support::ExpectHeldPaddingMarked(V, Size.Width, Size.Height);
}

// Widths 7 to 9 and 15 to 17 sit on either side of where rows stop being handled four
// pixels at a time.
constexpr TSize Sizes[] = {{1, 1}, {1, 5}, {5, 1}, {2, 2},  {3, 3},  {4, 3},  {3, 4},   {6, 6},
                           {7, 3}, {8, 2}, {9, 3}, {15, 1}, {16, 3}, {17, 2}, {241, 5}, {241, 4}};
// Kept as bytes because 7 has no enumerator; the cast to TMirrorKind is made only at the call.
constexpr std::uint8_t Kinds[] = {mkVertical, mkHorizontal, mkBoth, 7};

class MirrorKinds : public ::testing::TestWithParam<std::tuple<TSize, std::uint8_t>> {
 protected:
  TSize Size() const { return std::get<0>(GetParam()); }
  std::uint8_t Kind() const { return std::get<1>(GetParam()); }
  void Mirror() { V.Mirror(static_cast<TMirrorKind>(Kind())); }
  // The pattern's seed depends on the shape: 5x1 gives 156 and 1x5 gives 36. The invalidation
  // count is cleared last, so the tests count only what follows the loading.
  void Load() {
    TBitmap Picture;
    Picture.SetSize(Size().Width, Size().Height);
    testing_support::FillPattern(Picture,
                                 static_cast<std::uint32_t>(Size().Width * 31 + Size().Height));
    V.SetBitmap(&Picture);
    Peer.Invalidations = 0;
  }

  // Declared before Peer, which is constructed from it and so is also destroyed before it.
  TVistrel V{nullptr};
  TRecordingPeer Peer{V};
};

// With no buffer held, Mirror has to acquire the pixels, write them back and release them within
// the one call. Each kind is its own inverse, so a second call must restore the picture.
TEST_P(MirrorKinds, ReleasedPictureMovesEveryPixelAndTwiceRestores) {
  Load();
  const TGrid Before = GridOf(*V.Bitmap());
  // Taken after Load, so that the picture's own memory is not mistaken for a buffer left behind by
  // Mirror.
  const std::size_t Blocks = platform::GetMemBlocksInUse();
  Mirror();
  EXPECT_FALSE(V.PixelAccess());
  EXPECT_EQ(Peer.Invalidations, 1);
  EXPECT_EQ(platform::GetMemBlocksInUse(), Blocks);
  ExpectMirrored(Before, GridOf(*V.Bitmap()), Kind(), Size());
  Mirror();
  EXPECT_EQ(GridOf(*V.Bitmap()), Before);
  EXPECT_EQ(Peer.Invalidations, 2);
}

TEST_P(MirrorKinds, HeldBufferAloneChangesAndPaddingStays) {
  Load();
  const TGrid Before = GridOf(*V.Bitmap());
  V.SetPixelAccess(true);
  // Possible only once access is on, since the marks go into the held buffer. Width 3 has 9 pixel
  // bytes in a 12-byte row, leaving 3 to mark; width 4 leaves none.
  MarkPadding(V, Size());
  Mirror();
  EXPECT_TRUE(V.PixelAccess());
  EXPECT_EQ(Peer.Invalidations, 0);
  EXPECT_EQ(GridOf(*V.Bitmap()), Before) << "the bitmap waits for the release";
  // Read before the release, to be compared with the bitmap after it.
  const TGrid Held = HeldGrid(V, Size());
  ExpectMirrored(Before, Held, Kind(), Size());
  ExpectPaddingMarked(V, Size());
  V.SetPixelAccess(false);
  EXPECT_EQ(Peer.Invalidations, 1);
  EXPECT_EQ(GridOf(*V.Bitmap()), Held);
}

INSTANTIATE_TEST_SUITE_P(EveryShape, MirrorKinds,
                         ::testing::Combine(::testing::ValuesIn(Sizes), ::testing::ValuesIn(Kinds)),
                         [](const auto& Info) {
                           // Gives names such as 4x3_Kind7.
                           return Name(std::get<0>(Info.param)) + "_Kind" +
                                  std::to_string(std::get<1>(Info.param));
                         });

class MirrorShapes : public ::testing::TestWithParam<TSize> {};

// Flipping rows and flipping columns are independent, so both orders bring (LastRow - R, LastCol -
// C) to (R, C). This compares Mirror with itself and does not rely on SourceOf.
TEST_P(MirrorShapes, BothIsVerticalAndHorizontalInEitherOrder) {
  const TSize Size = GetParam();
  TBitmap Picture;
  Picture.SetSize(Size.Width, Size.Height);
  testing_support::FillPattern(Picture, 5);
  TVistrel Both(nullptr), VerticalFirst(nullptr), HorizontalFirst(nullptr);
  for (TVistrel* V : {&Both, &VerticalFirst, &HorizontalFirst})
    V->SetBitmap(&Picture);
  Both.Mirror(mkBoth);
  VerticalFirst.Mirror(mkVertical);
  VerticalFirst.Mirror(mkHorizontal);
  HorizontalFirst.Mirror(mkHorizontal);
  HorizontalFirst.Mirror(mkVertical);
  EXPECT_EQ(GridOf(*Both.Bitmap()), GridOf(*VerticalFirst.Bitmap()));
  EXPECT_EQ(GridOf(*Both.Bitmap()), GridOf(*HorizontalFirst.Bitmap()));
}

INSTANTIATE_TEST_SUITE_P(EveryShape, MirrorShapes, ::testing::ValuesIn(Sizes),
                         [](const auto& Info) { return Name(Info.param); });

// Pixel N with channels that differ, so that a pixel reversed byte by byte shows.
constexpr TPixelRec P(std::uint8_t N) {
  // P(1) is (1, 101, 201). N may go up to 55 before N + 200 no longer fits in a byte.
  return TPixelRec{N, static_cast<std::uint8_t>(N + 100), static_cast<std::uint8_t>(N + 200)};
}

// The expected grids are literal, so they also check the formula that SourceOf states for the
// other tests.
TEST(Mirror, SmallPicturesWrittenOut) {
  struct TCase {
    const char* What;
    TSize Size;
    std::uint8_t Kind;
    TGrid Before, After;  // buffer rows, bottom row first
  };
  const TGrid Three = {P(1), P(2), P(3),  //
                       P(4), P(5), P(6),  //
                       P(7), P(8), P(9)};
  const TGrid Four = {P(1), P(2), P(3), P(4),  //
                      P(5), P(6), P(7), P(8)};
  const std::vector<TCase> Cases = {
      {"3x3 vertical",
       {3, 3},
       mkVertical,
       Three,
       {P(7), P(8), P(9), P(4), P(5), P(6), P(1), P(2), P(3)}},
      {"3x3 horizontal",
       {3, 3},
       mkHorizontal,
       Three,
       {P(3), P(2), P(1), P(6), P(5), P(4), P(9), P(8), P(7)}},
      // Only the centre stays: the middle row is reversed, the outer rows exchanged and
      // each reversed.
      {"3x3 both", {3, 3}, mkBoth, Three, {P(9), P(8), P(7), P(6), P(5), P(4), P(3), P(2), P(1)}},
      {"3x3 kind 7", {3, 3}, 7, Three, {P(9), P(8), P(7), P(6), P(5), P(4), P(3), P(2), P(1)}},
      {"4x2 vertical", {4, 2}, mkVertical, Four, {P(5), P(6), P(7), P(8), P(1), P(2), P(3), P(4)}},
      {"4x2 horizontal",
       {4, 2},
       mkHorizontal,
       Four,
       {P(4), P(3), P(2), P(1), P(8), P(7), P(6), P(5)}},
      {"4x2 both", {4, 2}, mkBoth, Four, {P(8), P(7), P(6), P(5), P(4), P(3), P(2), P(1)}},
      {"one row both", {3, 1}, mkBoth, {P(1), P(2), P(3)}, {P(3), P(2), P(1)}},
      {"one row vertical", {3, 1}, mkVertical, {P(1), P(2), P(3)}, {P(1), P(2), P(3)}},
      {"one column horizontal", {1, 3}, mkHorizontal, {P(1), P(2), P(3)}, {P(1), P(2), P(3)}},
      {"one column both", {1, 3}, mkBoth, {P(1), P(2), P(3)}, {P(3), P(2), P(1)}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TVistrel V(nullptr);
    LoadGrid(V, Case.Size, Case.Before);
    V.Mirror(static_cast<TMirrorKind>(Case.Kind));
    EXPECT_EQ(GridOf(*V.Bitmap()), Case.After);
  }
}

// A new component has no pixels to acquire, so each kind must throw before mirroring anything.
TEST(Mirror, EmptyPictureCannotBeAcquired) {
  for (const std::uint8_t Kind : Kinds) {
    TVistrel V(nullptr);
    try {
      V.Mirror(static_cast<TMirrorKind>(Kind));
      FAIL() << "no error for kind " << int{Kind};
    } catch (const EVTBitmapConvert& E) {
      EXPECT_STREQ(E.what(), "Unable to get bitmap.");
    }
    // The failed acquisition must not leave the component marked as holding a buffer.
    EXPECT_FALSE(V.PixelAccess());
  }
}

}  // namespace
}  // namespace Vistrl
