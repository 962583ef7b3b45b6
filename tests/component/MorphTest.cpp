#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "component/Vistrl.h"
#include "component/VistrlMorphKernels.h"
#include "component/VistrlMorphReference.h"
#include "support/Pictures.h"

namespace Vistrl {
namespace {

using platform::TBitmap;
using testing_support::PixelAt;
using testing_support::TRecordingPeer;

constexpr TPixelRec Black{0, 0, 0};
constexpr TPixelRec White{255, 255, 255};
// Three pixels on which the majority choice runs in a circle.
constexpr TPixelRec A{0, 1, 2};
constexpr TPixelRec B{1, 2, 0};
constexpr TPixelRec C{2, 0, 1};

std::string Show(TPixelRec P) {
  return "(" + std::to_string(P.Blue) + "," + std::to_string(P.Green) + "," +
         std::to_string(P.Red) + ")";
}

// A picture by buffer rows: row 0 is the bottom row of the picture.
struct TGrid {
  std::int32_t Width = 0, Height = 0;
  std::vector<TPixelRec> Pixels;

  TGrid(std::int32_t W, std::int32_t H, TPixelRec Fill = Black)
      : Width(W), Height(H), Pixels(static_cast<std::size_t>(W * H), Fill) {}
  TPixelRec& At(std::int32_t Row, std::int32_t Col) {
    return Pixels[static_cast<std::size_t>(Row * Width + Col)];
  }
  TPixelRec At(std::int32_t Row, std::int32_t Col) const {
    return Pixels[static_cast<std::size_t>(Row * Width + Col)];
  }
  friend bool operator==(const TGrid&, const TGrid&) = default;
};

void PrintTo(const TGrid& G, std::ostream* Os) {
  *Os << G.Width << "x" << G.Height << ", buffer rows from 0:";
  for (std::int32_t R = 0; R < G.Height; ++R) {
    *Os << "\n ";
    for (std::int32_t Col = 0; Col < G.Width; ++Col)
      *Os << " " << Show(G.At(R, Col));
  }
}

// Names the first position where two pictures differ, which says more than a dump of a
// picture hundreds of pixels wide.
::testing::AssertionResult SameGrid(const TGrid& Got, const TGrid& Want) {
  if (Got.Width != Want.Width || Got.Height != Want.Height)
    return ::testing::AssertionFailure() << "size " << Got.Width << "x" << Got.Height
                                         << ", expected " << Want.Width << "x" << Want.Height;
  for (std::int32_t R = 0; R < Got.Height; ++R)
    for (std::int32_t Col = 0; Col < Got.Width; ++Col)
      if (Got.At(R, Col) != Want.At(R, Col))
        return ::testing::AssertionFailure()
               << "at row " << R << " column " << Col << ": " << Show(Got.At(R, Col))
               << ", expected " << Show(Want.At(R, Col));
  return ::testing::AssertionSuccess();
}

// Black and white pictures written out by buffer rows, row 0 first: '#' white, '.' black.
TGrid FromText(const std::vector<std::string>& Rows) {
  TGrid G(static_cast<std::int32_t>(Rows[0].size()), static_cast<std::int32_t>(Rows.size()));
  for (std::int32_t R = 0; R < G.Height; ++R)
    for (std::int32_t Col = 0; Col < G.Width; ++Col)
      G.At(R, Col) =
          Rows[static_cast<std::size_t>(R)][static_cast<std::size_t>(Col)] == '#' ? White : Black;
  return G;
}

// Channels up to MaxValue: a small range makes equal channels and circular choices common.
TGrid RandomGrid(std::int32_t W, std::int32_t H, std::uint32_t Seed, unsigned MaxValue) {
  std::mt19937 Random(Seed);
  std::uniform_int_distribution<unsigned> Channel(0, MaxValue);
  TGrid G(W, H);
  for (TPixelRec& P : G.Pixels)
    P = TPixelRec{static_cast<std::uint8_t>(Channel(Random)),
                  static_cast<std::uint8_t>(Channel(Random)),
                  static_cast<std::uint8_t>(Channel(Random))};
  return G;
}

// The fold written the plain way: every window clipped by tests, pixel by pixel.
TGrid ReferencePass(const TGrid& In, bool Dilation) {
  TGrid Out = In;
  for (std::int32_t R = 0; R < In.Height; ++R)
    for (std::int32_t Col = 0; Col < In.Width; ++Col) {
      TPixelRec Value = In.At(R, Col);
      for (std::int32_t DR = -1; DR <= 1; ++DR)
        for (std::int32_t DC = -1; DC <= 1; ++DC) {
          const std::int32_t RR = R + DR, CC = Col + DC;
          if (RR < 0 || RR >= In.Height || CC < 0 || CC >= In.Width) continue;
          Value = Dilation ? MajorityMax(Value, In.At(RR, CC)) : MajorityMin(Value, In.At(RR, CC));
        }
      Out.At(R, Col) = Value;
    }
  return Out;
}

TGrid ReferencePasses(TGrid G, bool Dilation, std::int32_t Passes) {
  for (std::int32_t P = 0; P < Passes; ++P)
    G = ReferencePass(G, Dilation);
  return G;
}

enum TMorphOp { moErode, moDilate, moOpening, moClosing };
const char* const OpNames[] = {"Erode", "Dilate", "Opening", "Closing"};

void Apply(TVistrel& V, TMorphOp Op, std::int32_t Passes) {
  switch (Op) {
    case moErode:
      V.Erode(Passes);
      break;
    case moDilate:
      V.Dilate(Passes);
      break;
    case moOpening:
      V.Opening(Passes);
      break;
    case moClosing:
      V.Closing(Passes);
      break;
  }
}

TGrid Reference(const TGrid& G, TMorphOp Op, std::int32_t Passes) {
  switch (Op) {
    case moErode:
      return ReferencePasses(G, false, Passes);
    case moDilate:
      return ReferencePasses(G, true, Passes);
    case moOpening:
      return ReferencePasses(ReferencePasses(G, false, Passes), true, Passes);
    case moClosing:
      return ReferencePasses(ReferencePasses(G, true, Passes), false, Passes);
  }
  return G;
}

class MorphTest : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::SetGetMemFault(0);
    platform::SetGetMemScribble(-1);
  }

  // Gives the component a picture of G's size and places G's pixels through the held
  // buffer, so that rows are buffer rows.
  void Load(const TGrid& G) {
    TBitmap Picture;
    Picture.SetSize(G.Width, G.Height);
    V.SetBitmap(&Picture);
    V.SetPixelAccess(true);
    for (std::int32_t R = 0; R < G.Height; ++R)
      for (std::int32_t Col = 0; Col < G.Width; ++Col)
        V.SetPixel(R, Col, G.At(R, Col));
    V.SetPixelAccess(false);
    Peer.Invalidations = 0;
  }

  // The held buffer, read through GetPixel.
  TGrid Held() const {
    TGrid G(V.Bitmap()->Width(), V.Bitmap()->Height());
    for (std::int32_t R = 0; R < G.Height; ++R)
      for (std::int32_t Col = 0; Col < G.Width; ++Col)
        V.GetPixel(R, Col, G.At(R, Col));
    return G;
  }

  // The bitmap itself, whose row 0 is its bottom row.
  TGrid Shown() const {
    const TBitmap& Bm = *V.Bitmap();
    TGrid G(Bm.Width(), Bm.Height());
    for (std::int32_t R = 0; R < G.Height; ++R)
      for (std::int32_t Col = 0; Col < G.Width; ++Col)
        G.At(R, Col) = PixelAt(Bm, Col, G.Height - 1 - R);
    return G;
  }

  TVistrel V{nullptr};
  TRecordingPeer Peer{V};
};

TEST(MajorityChoice, PicksWholePixelsByStrictMajority) {
  struct Case {
    TPixelRec Current, Candidate, Min, Max;
  } Cases[] = {
      // The circle: against each other, A keeps B out, C beats A, B beats C.
      {A, B, A, B},
      {A, C, C, A},
      {C, B, B, C},
      {B, A, A, B},
      // Two lower channels win whole, even with the third far higher.
      {{10, 10, 10}, {9, 9, 200}, {9, 9, 200}, {10, 10, 10}},
      {{10, 10, 10}, {200, 9, 9}, {200, 9, 9}, {10, 10, 10}},
      {{10, 10, 10}, {9, 200, 9}, {9, 200, 9}, {10, 10, 10}},
      // Equal channels count for neither side.
      {{10, 10, 10}, {9, 10, 10}, {10, 10, 10}, {10, 10, 10}},
      {{10, 10, 10}, {11, 10, 10}, {10, 10, 10}, {10, 10, 10}},
      {{10, 10, 10}, {9, 9, 10}, {9, 9, 10}, {10, 10, 10}},
      {{10, 10, 10}, {11, 10, 11}, {10, 10, 10}, {11, 10, 11}},
      {{10, 10, 10}, {9, 11, 10}, {10, 10, 10}, {10, 10, 10}},
      {{7, 8, 9}, {7, 8, 9}, {7, 8, 9}, {7, 8, 9}},
      // Grey pixels: plain minimum and maximum.
      {{50, 50, 50}, {40, 40, 40}, {40, 40, 40}, {50, 50, 50}},
      {{50, 50, 50}, {60, 60, 60}, {50, 50, 50}, {60, 60, 60}},
      // Channels compare as unsigned bytes, across the top bit too.
      {{0, 255, 0}, {255, 0, 255}, {0, 255, 0}, {255, 0, 255}},
      {{127, 128, 127}, {128, 127, 128}, {127, 128, 127}, {128, 127, 128}},
      {{128, 128, 128}, {127, 127, 255}, {127, 127, 255}, {128, 128, 128}},
  };
  for (const Case& K : Cases) {
    EXPECT_EQ(MajorityMin(K.Current, K.Candidate), K.Min)
        << Show(K.Current) << " vs " << Show(K.Candidate);
    EXPECT_EQ(MajorityMax(K.Current, K.Candidate), K.Max)
        << Show(K.Current) << " vs " << Show(K.Candidate);
  }
}

TEST_F(MorphTest, WorkedBlackAndWhitePictures) {
  struct Case {
    const char* What;
    TMorphOp Op;
    std::vector<std::string> Before, After;
  } Cases[] = {
      {"lone white pixel erodes away",
       moErode,
       {".......", ".......", "...#...", ".......", "......."},
       {".......", ".......", ".......", ".......", "......."}},
      {"lone white pixel dilates to a 3x3 square",
       moDilate,
       {".......", ".......", "...#...", ".......", "......."},
       {".......", "..###..", "..###..", "..###..", "......."}},
      {"first row: 2 high, 3 wide",
       moDilate,
       {"...#...", ".......", ".......", ".......", "......."},
       {"..###..", "..###..", ".......", ".......", "......."}},
      {"last row: 2 high, 3 wide",
       moDilate,
       {".......", ".......", ".......", ".......", "....#.."},
       {".......", ".......", ".......", "...###.", "...###."}},
      {"first column: 3 high, 2 wide",
       moDilate,
       {".......", ".......", "#......", ".......", "......."},
       {".......", "##.....", "##.....", "##.....", "......."}},
      {"last column: 3 high, 2 wide",
       moDilate,
       {".......", "......#", ".......", ".......", "......."},
       {".....##", ".....##", ".....##", ".......", "......."}},
      {"corner (0, 0)",
       moDilate,
       {"#......", ".......", ".......", ".......", "......."},
       {"##.....", "##.....", ".......", ".......", "......."}},
      {"corner (0, W-1)",
       moDilate,
       {"......#", ".......", ".......", ".......", "......."},
       {".....##", ".....##", ".......", ".......", "......."}},
      {"corner (H-1, 0)",
       moDilate,
       {".......", ".......", ".......", ".......", "#......"},
       {".......", ".......", ".......", "##.....", "##....."}},
      {"corner (H-1, W-1)",
       moDilate,
       {".......", ".......", ".......", ".......", "......#"},
       {".......", ".......", ".......", ".....##", ".....##"}},
      {"lone black pixel erodes to a 3x3 hole",
       moErode,
       {"#######", "#######", "####.##", "#######", "#######"},
       {"#######", "###...#", "###...#", "###...#", "#######"}},
      {"opening keeps a 3x3 square and removes a lone pixel",
       moOpening,
       {".......", ".###...", ".###.#.", ".###...", "......."},
       {".......", ".###...", ".###...", ".###...", "......."}},
      {"closing fills a lone black pixel",
       moClosing,
       {"#######", "#######", "##.####", "#######", "#######"},
       {"#######", "#######", "#######", "#######", "#######"}},
  };
  for (const Case& K : Cases) {
    Load(FromText(K.Before));
    Apply(V, K.Op, 1);
    EXPECT_EQ(Shown(), FromText(K.After)) << K.What;
  }
}

TEST_F(MorphTest, TwoByTwoFoldsTheWholePictureInOrder) {
  TGrid G(2, 2);
  G.At(0, 0) = A;
  G.At(0, 1) = B;
  G.At(1, 0) = C;
  G.At(1, 1) = TPixelRec{5, 5, 5};

  Load(G);
  V.Erode(1);
  TGrid Eroded(2, 2, C);
  Eroded.At(1, 0) = B;
  EXPECT_EQ(Shown(), Eroded);

  Load(G);
  V.Dilate(1);
  EXPECT_EQ(Shown(), TGrid(2, 2, TPixelRec{5, 5, 5}));
}

// Every size up to 17 x 13 covers the pictures without interior, one pixel wide or high,
// and the narrow interiors; 241 x 7 has padded rows and a long interior.
TEST_F(MorphTest, MatchesThePlainFoldOnEverySmallSize) {
  std::vector<std::pair<std::int32_t, std::int32_t>> Sizes;
  for (std::int32_t W = 1; W <= 17; ++W)
    for (std::int32_t H = 1; H <= 13; ++H)
      Sizes.emplace_back(W, H);
  Sizes.emplace_back(241, 7);
  std::uint32_t Seed = 1;
  for (const auto& [W, H] : Sizes)
    for (unsigned MaxValue : {255u, 2u})
      for (TMorphOp Op : {moErode, moDilate, moOpening, moClosing})
        for (std::int32_t Passes : {0, 1, 3}) {
          const TGrid G = RandomGrid(W, H, Seed++, MaxValue);
          Load(G);
          const std::size_t Blocks = platform::GetMemBlocksInUse();
          Apply(V, Op, Passes);
          ASSERT_TRUE(SameGrid(Shown(), Reference(G, Op, Passes)))
              << OpNames[Op] << "(" << Passes << ") on " << W << "x" << H;
          ASSERT_EQ(Peer.Invalidations, Op == moOpening || Op == moClosing ? 2 : 1);
          ASSERT_EQ(platform::GetMemBlocksInUse(), Blocks);
          ASSERT_FALSE(V.PixelAccess());
        }
}

// The pass kernel of the chosen target on widths that end exactly at, just before and just
// after the boundaries of its registers (16 to 64 pixels) and strips (4096 columns), whole
// and as bands of rows, each band on its own: the rows' padding must stay as it was.
TEST(MorphPass, MatchesThePlainFoldAndLeavesPaddingAlone) {
  constexpr std::uint8_t Sentinel = 0x5A;
  std::uint32_t Seed = 100;
  for (std::int32_t W : {3,  4,  5,   17,  18,  19,  20,  33,   34,   35,   65,   66,  67,
                         97, 98, 129, 130, 513, 514, 515, 1027, 4097, 4098, 4099, 4163})
    for (std::int32_t H : {3, 4, 7})
      for (bool Dilation : {false, true})
        for (unsigned MaxValue : {255u, 1u})
          for (std::int32_t Band : {0, 1, 2, 3}) {
            const TGrid G = RandomGrid(W, H, Seed++, MaxValue);
            const std::size_t Stride = platform::DibStride24(W);
            std::vector<std::uint8_t> Source(Stride * static_cast<std::size_t>(H), 0);
            for (std::int32_t R = 0; R < H; ++R)
              for (std::int32_t Col = 0; Col < W; ++Col) {
                std::uint8_t* P = &Source[static_cast<std::size_t>(R) * Stride +
                                          static_cast<std::size_t>(Col) * 3];
                P[0] = G.At(R, Col).Blue, P[1] = G.At(R, Col).Green, P[2] = G.At(R, Col).Red;
              }
            std::vector<std::uint8_t> Dest(Source.size(), Sentinel);
            // Band 0 is the whole pass; otherwise bands of that many rows, last band first.
            if (Band == 0) {
              detail::MorphPass(Dilation, Source.data(), Dest.data(), W, H);
            } else {
              for (std::int32_t Last = H; Last > 0; Last -= Band)
                detail::MorphRows(Dilation, Source.data(), Dest.data(), W, H,
                                  std::max(Last - Band, 0), Last);
            }

            const TGrid Expected = ReferencePass(G, Dilation);
            TGrid Got(W, H);
            for (std::int32_t R = 0; R < H; ++R) {
              const std::uint8_t* Row = &Dest[static_cast<std::size_t>(R) * Stride];
              for (std::int32_t Col = 0; Col < W; ++Col) {
                const std::uint8_t* P = Row + static_cast<std::size_t>(Col) * 3;
                Got.At(R, Col) = TPixelRec{P[0], P[1], P[2]};
              }
              for (std::size_t I = static_cast<std::size_t>(W) * 3; I < Stride; ++I)
                ASSERT_EQ(Row[I], Sentinel) << "padding of row " << R << " at " << W << "x" << H;
            }
            ASSERT_TRUE(SameGrid(Got, Expected))
                << (Dilation ? "dilate " : "erode ") << W << "x" << H << ", bands of " << Band;
          }
}

// Several passes in one sweep, over bands of rows in any order, against single passes of the
// plain fold one after another: widths about a register and about a strip, heights less than
// the passes, few values (many ties) and all values, every band split.
TEST(MorphBand, SeveralPassesGiveTheBytesOfPassesOneAfterAnother) {
  constexpr std::uint8_t Sentinel = 0xA5;
  std::uint32_t Seed = 900;
  for (std::int32_t W : {1, 2, 5, 63, 64, 65, 130, 2047, 2048, 2049})
    for (std::int32_t H : {1, 2, 3, 9, 20})
      for (std::int32_t Passes = 2; Passes <= detail::MaxSweepPasses; Passes += 3)
        // Bit K - 1 dilates in pass K: all erosions, all dilations, an opening's erosions
        // then dilations, a closing's, and kinds taking turns.
        for (std::uint32_t Dilations :
             {0u, ~0u, ~0u << (Passes / 2), ~(~0u << (Passes / 2)), 0x55555555u})
          for (unsigned MaxValue : {255u, 2u}) {
            if (W > 200 && H > 9) continue;  // enough of the wide ones
            const bool Mixed = Dilations != 0u && Dilations != ~0u;
            if (Mixed && W > 200 && H > 3) continue;
            const std::size_t Stride = platform::DibStride24(W);
            const std::size_t Bytes = Stride * static_cast<std::size_t>(H);
            std::vector<std::uint8_t> Source(Bytes, Sentinel);
            std::mt19937 Random(Seed++);
            for (std::int32_t R = 0; R < H; ++R)
              for (std::size_t I = 0; I < static_cast<std::size_t>(W) * 3; ++I)
                Source[static_cast<std::size_t>(R) * Stride + I] =
                    static_cast<std::uint8_t>(Random() % (MaxValue + 1));
            std::vector<std::uint8_t> Expected = Source, Next(Bytes, Sentinel);
            for (std::int32_t P = 1; P <= Passes; ++P) {
              detail::MorphRowsReference(detail::PassDilates(Dilations, P), Expected.data(),
                                         Next.data(), W, H, 0, H);
              std::swap(Expected, Next);
            }
            for (std::int32_t Band : {H, 1, 4}) {
              std::vector<std::uint8_t> Dest(Bytes, Sentinel);
              for (std::int32_t Last = H; Last > 0; Last -= Band)
                detail::MorphMixedBand(Dilations, Passes, Source.data(), Dest.data(), W, H,
                                       std::max(Last - Band, 0), Last);
              ASSERT_EQ(Dest, Expected)
                  << "kinds " << std::hex << Dilations << std::dec << ", " << Passes << " passes, "
                  << W << "x" << H << ", bands of " << Band << ", values to " << MaxValue;
            }
          }
}

// A picture too large to stay in the caches goes out through streaming stores, from rows
// that start at every alignment; the rows checked against the plain fold are the edges and a
// few inside.
TEST(MorphPass, LargePicturesGiveTheBytesOfThePlainFold) {
  constexpr std::uint8_t Sentinel = 0x5A;
  const std::int32_t W = 1366, H = 4400;  // rows of 4098 bytes, padded to 4100: over 16 MB
  const std::size_t Stride = platform::DibStride24(W);
  const std::size_t Bytes = Stride * static_cast<std::size_t>(H);
  std::vector<std::uint8_t> Source(Bytes, Sentinel);
  std::mt19937 Random(77);
  for (std::int32_t R = 0; R < H; ++R)
    for (std::size_t I = 0; I < static_cast<std::size_t>(W) * 3; ++I)
      Source[static_cast<std::size_t>(R) * Stride + I] = static_cast<std::uint8_t>(Random());
  for (bool Dilation : {false, true}) {
    std::vector<std::uint8_t> Dest(Bytes, Sentinel), Expected(Bytes, Sentinel);
    detail::MorphPass(Dilation, Source.data(), Dest.data(), W, H);
    for (std::int32_t First : {0, 1, 2, 15, 16, 17, 2199, 4385, H - 3})
      detail::MorphRowsReference(Dilation, Source.data(), Expected.data(), W, H, First, First + 3);
    for (std::int32_t First : {0, 1, 2, 15, 16, 17, 2199, 4385, H - 3})
      for (std::int32_t R = First; R < First + 3; ++R) {
        const auto Row = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(R) * Stride);
        ASSERT_TRUE(std::equal(Dest.begin() + Row,
                               Dest.begin() + Row + static_cast<std::ptrdiff_t>(Stride),
                               Expected.begin() + Row))
            << (Dilation ? "dilate" : "erode") << ", row " << R;
      }
  }
}

TEST_F(MorphTest, PassesOnAHeldBufferChainLikeSingleCalls) {
  const TGrid G = RandomGrid(9, 6, 5, 3);
  for (bool Dilation : {false, true}) {
    Load(G);
    V.SetPixelAccess(true);
    Dilation ? V.Dilate(2) : V.Erode(2);
    const TGrid Twice = Held();
    V.SetPixelAccess(false);

    Load(G);
    V.SetPixelAccess(true);
    for (int I = 0; I < 2; ++I)
      Dilation ? V.Dilate(1) : V.Erode(1);
    EXPECT_EQ(Held(), Twice);
    EXPECT_EQ(Held(), ReferencePasses(G, Dilation, 2));
    EXPECT_EQ(Shown(), G) << "the bitmap follows only at the release";
    EXPECT_EQ(Peer.Invalidations, 0);
    V.SetPixelAccess(false);
    EXPECT_EQ(Shown(), Twice);
    EXPECT_EQ(Peer.Invalidations, 1);
  }
}

// On a held buffer the two halves of Opening and Closing share their sweeps; the pixels, the
// requests for memory and what a refused request leaves held are those of the halves one
// after the other. Up to eight passes (MaxSweepPasses) make one sweep, so 5 passes each way
// cross from one sweep to the next within the second half.
TEST_F(MorphTest, HeldOpeningAndClosingAreTheirHalvesOneAfterTheOther) {
  const TGrid G = RandomGrid(70, 19, 31, 255);
  for (TMorphOp Op : {moOpening, moClosing})
    for (std::int32_t Passes : {1, 2, 3, 5}) {
      const bool DilateFirst = Op == moClosing;
      const TGrid Half = ReferencePasses(G, DilateFirst, Passes);
      for (std::int32_t Fault = 0; Fault <= 2 * Passes + 1; ++Fault) {
        Load(G);
        V.SetPixelAccess(true);
        const std::size_t Blocks = platform::GetMemBlocksInUse();
        platform::SetGetMemFault(static_cast<std::uint32_t>(Fault));
        TGrid Expected = G;
        if (Fault == 0 || Fault > 2 * Passes) {
          EXPECT_NO_THROW(Apply(V, Op, Passes)) << OpNames[Op] << " " << Passes;
          Expected = Reference(G, Op, Passes);
        } else {
          EXPECT_THROW(Apply(V, Op, Passes), platform::EOutOfMemory)
              << OpNames[Op] << " " << Passes << ", request " << Fault;
          const std::int32_t Done = Fault - 1;
          Expected = Done <= Passes ? ReferencePasses(G, DilateFirst, Done)
                                    : ReferencePasses(Half, !DilateFirst, Done - Passes);
        }
        platform::SetGetMemFault(0);
        EXPECT_EQ(Held(), Expected) << OpNames[Op] << " " << Passes << ", request " << Fault;
        EXPECT_EQ(platform::GetMemBlocksInUse(), Blocks) << "one held buffer, as before";
        EXPECT_EQ(Peer.Invalidations, 0);
        V.SetPixelAccess(false);
        EXPECT_EQ(Shown(), Expected);
      }
    }
}

TEST_F(MorphTest, NoPassesStillReadsWritesBackAndRepaints) {
  const TGrid G = RandomGrid(5, 4, 9, 255);
  for (TMorphOp Op : {moErode, moDilate, moOpening, moClosing})
    for (std::int32_t Passes : {0, -1, INT32_MIN}) {
      Load(G);
      const std::size_t Blocks = platform::GetMemBlocksInUse();
      Apply(V, Op, Passes);
      EXPECT_EQ(Shown(), G) << OpNames[Op] << "(" << Passes << ")";
      EXPECT_EQ(Peer.Invalidations, Op == moOpening || Op == moClosing ? 2 : 1)
          << OpNames[Op] << "(" << Passes << ")";
      EXPECT_EQ(platform::GetMemBlocksInUse(), Blocks);

      // Held: no fresh buffer is asked for at all.
      V.SetPixelAccess(true);
      platform::SetGetMemFault(1);
      EXPECT_NO_THROW(Apply(V, Op, Passes)) << OpNames[Op] << "(" << Passes << ")";
      platform::SetGetMemFault(0);
      EXPECT_EQ(Held(), G);
      V.SetPixelAccess(false);
    }

  // An empty bitmap cannot be read, so even no pass fails on it.
  TBitmap Empty;
  V.SetBitmap(&Empty);
  try {
    V.Erode(0);
    FAIL() << "no error";
  } catch (const EVTBitmapConvert& E) {
    EXPECT_STREQ(E.what(), "Unable to get bitmap.");
  }
  EXPECT_FALSE(V.PixelAccess());
}

TEST_F(MorphTest, OutOfMemoryKeepsTheCompletedPassesHeld) {
  struct Case {
    bool HeldBefore;
    std::uint32_t Fault;  // which GetMem request from now fails
    std::int32_t Completed;
  } Cases[] = {
      {true, 1, 0},  {true, 2, 1},
      {true, 3, 2},  {false, 1, -1},  // the acquisition itself fails: nothing is held
      {false, 3, 1},                  // the acquisition is the first request
  };
  const TGrid G = RandomGrid(6, 5, 21, 255);
  for (const Case& K : Cases) {
    Load(G);
    const std::size_t Blocks = platform::GetMemBlocksInUse();
    if (K.HeldBefore) V.SetPixelAccess(true);
    platform::SetGetMemFault(K.Fault);
    EXPECT_THROW(V.Erode(3), platform::EOutOfMemory) << K.Fault;
    platform::SetGetMemFault(0);
    EXPECT_EQ(Shown(), G) << "nothing is written back";
    EXPECT_EQ(Peer.Invalidations, 0);
    if (K.Completed < 0) {
      EXPECT_FALSE(V.PixelAccess());
      EXPECT_EQ(platform::GetMemBlocksInUse(), Blocks);
      continue;
    }
    ASSERT_TRUE(V.PixelAccess()) << K.Fault;
    EXPECT_EQ(platform::GetMemBlocksInUse(), Blocks + 1) << "only the held buffer is left";
    const TGrid Expected = ReferencePasses(G, false, K.Completed);
    EXPECT_EQ(Held(), Expected) << K.Fault;
    V.SetPixelAccess(false);
    EXPECT_EQ(Shown(), Expected);
    EXPECT_EQ(platform::GetMemBlocksInUse(), Blocks);
  }
}

// The fresh buffer's row padding is never written; the write-back must keep such bytes out
// of the bitmap.
TEST_F(MorphTest, UnwrittenPaddingNeverReachesTheBitmap) {
  const TGrid G = RandomGrid(5, 3, 33, 255);  // 15 pixel bytes in a 16-byte stride
  Load(G);
  platform::SetGetMemScribble(0xA5);
  V.Erode(1);
  platform::SetGetMemScribble(-1);
  const TBitmap& Bm = *V.Bitmap();
  ASSERT_EQ(Bm.Stride(), 16u);
  for (std::int32_t R = 0; R < 3; ++R)
    EXPECT_EQ(Bm.Bits()[static_cast<std::size_t>(R) * 16 + 15], 0) << R;
  EXPECT_EQ(Shown(), ReferencePass(G, false));
}

// The bands of a pass on worker threads: every operation gives the bytes of one worker with
// 2 and 7, held and released, on 1201 rows (no multiple of either, several bands each) with
// and without row padding.
TEST(MorphWorkers, GiveTheBytesOfOneWorker) {
  struct TRestore {
    ~TRestore() { SetWorkerThreads(1); }
  } Restore;
  const auto BytesAfter = [](TMorphOp Op, std::int32_t Width, bool Held, int Workers) {
    TBitmap Picture;
    Picture.SetSize(Width, 1201);
    testing_support::FillPattern(Picture, 8);
    TVistrel V(nullptr);
    V.SetBitmap(&Picture);
    SetWorkerThreads(Workers);
    if (Held) V.SetPixelAccess(true);
    Apply(V, Op, 2);
    if (Held) V.SetPixelAccess(false);
    SetWorkerThreads(1);
    const std::uint8_t* Bits = V.Bitmap()->Bits();
    return std::vector<std::uint8_t>(Bits, Bits + V.Bitmap()->Stride() * 1201u);
  };
  for (TMorphOp Op : {moErode, moDilate, moOpening, moClosing})
    for (const std::int32_t Width : {512, 523})
      for (const bool Held : {true, false}) {
        const auto Alone = BytesAfter(Op, Width, Held, 1);
        for (const int Workers : {2, 7})
          ASSERT_EQ(BytesAfter(Op, Width, Held, Workers), Alone)
              << OpNames[Op] << ", " << Workers << " workers, width " << Width
              << (Held ? ", held" : ", released");
      }
}

}  // namespace
}  // namespace Vistrl
