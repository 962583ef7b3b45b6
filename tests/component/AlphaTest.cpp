/*
 * Checks AlphaBlend against a second, plainly written form of the compositing arithmetic.
 * ReferenceChannel computes one channel, ReferencePixel and ReferencePicture build whole expected
 * pictures from it, and the fixtures load a front picture into a component, composite another
 * behind it and compare bitmap, buffer state and repaint count. The tests run both with the pixel
 * buffer released and with it held, where results must stay out of the bitmap until release.
 * Further tests cover refused calls, which must leave picture, buffer and memory count as they
 * were, and worker threads, which must not change a byte.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "component/Vistrl.h"
#include "component/VistrlAlphaKernels.h"
#include "support/Pictures.h"
#include "support/Precision.h"

namespace Vistrl {
namespace {

using platform::TBitmap;
using testing_support::FillPattern;
using testing_support::PixelsOf;
using testing_support::PutPixel;
using testing_support::TRecordingPeer;

constexpr float Inf = std::numeric_limits<float>::infinity();
// Every ordered comparison with NaN is false, so clamps written as "> 1" and "< 0" let it through;
// it has to be refused by a check of its own.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The compositing arithmetic written out once more, per channel, straight from the operators'
// definitions: clamping, extended precision, the Single weights, rounding to even, the cap.
std::uint8_t ReferenceChannel(TAlphaOperation Operation, bool Premultiplied, float Alpha1,
                              float Alpha2, std::uint8_t ChannelA, std::uint8_t ChannelB) {
  using X = long double;
  // Clamping comes before any weight is formed. With Alpha1 at 1.5 the factor 1 - A1 would be -0.5
  // and B would be subtracted, where the bound 1 makes it 0.
  if (Alpha1 > 1) Alpha1 = 1;
  if (Alpha1 < 0) Alpha1 = 0;
  if (Alpha2 > 1) Alpha2 = 1;
  if (Alpha2 < 0) Alpha2 = 0;
  const X A1 = Alpha1, A2 = Alpha2, A = ChannelA, B = ChannelB;
  X Value = 0;
  switch (Operation) {
    case aoOver:
      // The plain weight of B stays in extended precision, unlike the one in aoAtop, which is
      // rounded to Single. For opacities 0.1 and 0.9 and B = 50 that decides between 40 here and
      // 41 there, so the two forms must not be merged.
      Value = Premultiplied ? A + (1 - A1) * B : A * A1 + ((1 - A1) * A2) * B;
      break;
    case aoIn:
      // The premultiplied weight is Alpha2 itself, with no product to round. The plain weight is
      // rounded to Single before it meets the channel: 150 times 0.1 * 0.7 lands just above 10.5
      // and gives 11, while the unrounded product would give 10.
      Value = A * X{Premultiplied ? Alpha2 : static_cast<float>(A1 * A2)};
      break;
    case aoOut: {
      // Plain OUT rounds to Single twice, first 1 - A2 and then its product with A1. Folding both
      // into one expression could change the last bit of the weight, and with it a byte near a
      // half.
      const float Out = static_cast<float>(1 - A2);
      Value = A * X{Premultiplied ? Out : static_cast<float>(A1 * X{Out})};
      break;
    }
    case aoAtop:
      Value = Premultiplied
                  ? A * A2 + (1 - A1) * B
                  : A * X{static_cast<float>(A1 * A2)} + B * X{static_cast<float>((1 - A1) * A2)};
      break;
    case aoXor:
      Value =
          Premultiplied ? (1 - A2) * A + (1 - A1) * B : ((1 - A2) * A1) * A + ((1 - A1) * A2) * B;
      break;
    case aoPlus:
      // Premultiplied PLUS uses neither opacity: 200 and 100 add up to 300 and are capped at 255,
      // whatever Alpha1 and Alpha2 are.
      Value = Premultiplied ? A + B : A * A1 + B * A2;
      break;
  }
  // nearbyintl follows the rounding mode in force, so callers hold a TNearest around this
  // function; in that mode 2.5 gives 2 and 37.5 gives 38. The cap is tested before the conversion,
  // because a value above 255 does not fit the byte. No lower bound is needed: clamped opacities
  // make every weight zero or more.
  const X Rounded = std::nearbyintl(Value);
  return Rounded > 255 ? 255 : static_cast<std::uint8_t>(Rounded);
}

TPixelRec ReferencePixel(TAlphaOperation Operation, bool Premultiplied, float Alpha1, float Alpha2,
                         TPixelRec A, TPixelRec B) {
  return {ReferenceChannel(Operation, Premultiplied, Alpha1, Alpha2, A.Blue, B.Blue),
          ReferenceChannel(Operation, Premultiplied, Alpha1, Alpha2, A.Green, B.Green),
          ReferenceChannel(Operation, Premultiplied, Alpha1, Alpha2, A.Red, B.Red)};
}

std::vector<TPixelRec> ReferencePicture(TAlphaOperation Operation, bool Premultiplied, float Alpha1,
                                        float Alpha2, const std::vector<TPixelRec>& A,
                                        const std::vector<TPixelRec>& B) {
  // Has to outlive the loop, since ReferenceChannel sets no rounding mode itself.
  const testing_support::TNearest Nearest;
  std::vector<TPixelRec> Result;
  // The length of A drives the loop and B is indexed alongside it, so B needs at least as many
  // pixels, even for IN and OUT, whose results do not depend on it.
  for (std::size_t I = 0; I < A.size(); ++I)
    Result.push_back(ReferencePixel(Operation, Premultiplied, Alpha1, Alpha2, A[I], B[I]));
  return Result;
}

// A float in [0, 1) with all 24 significand bits random.
float RandomAlpha(std::mt19937& Random) {
  // The shift keeps 24 of the 32 random bits, as many as a float's significand holds, so the
  // conversion is exact. The largest value, 2^24 - 1, becomes 1 - 2^-24; with more bits the
  // conversion could round up and give 1.
  return std::ldexp(static_cast<float>(Random() >> 8), -24);
}

// Opacities on and near the rounding boundaries of the weights, and a few random ones.
std::vector<std::pair<float, float>> AlphaPairs() {
  std::vector<std::pair<float, float>> Pairs = {
      {0.0f, 0.0f}, {1.0f, 1.0f},        {0.0f, 1.0f},        {1.0f, 0.0f},
      {0.5f, 0.5f}, {0.5f, 1.0f},        {0.1f, 0.9f},        {0.9f, 0.1f},
      {0.1f, 0.7f}, {0.7f, 1.0f / 3.0f}, {1.0f / 3.0f, 0.7f}, {1.0f / 3.0f, 1.0f / 3.0f}};
  // The fixed seed gives each operator and form the same extra pairs on every run, so a failure
  // can be repeated.
  std::mt19937 Random(2024);
  for (int I = 0; I < 3; ++I)
    Pairs.emplace_back(RandomAlpha(Random), RandomAlpha(Random));
  return Pairs;
}

const char* OperationName(TAlphaOperation Operation) {
  // Indexed by the operation's value, so the order must follow the enumeration. Only aoOver to
  // aoPlus may be passed; the test that uses 6 and 255 prints the number instead.
  static const char* const Names[] = {"Over", "In", "Out", "Atop", "Xor", "Plus"};
  return Names[Operation];
}

// Returns the address of the caller's bitmap so that it can go straight into SetBitmap; ownership
// stays with the caller. The same size and seed are used wherever a test needs the same picture
// again.
TBitmap* MakePicture(TBitmap& B, std::int32_t W, std::int32_t H, std::uint32_t Seed) {
  B.SetSize(W, H);
  FillPattern(B, Seed);
  return &B;
}

class AlphaTest : public ::testing::Test {
 protected:
  void Load(std::int32_t W, std::int32_t H, std::uint32_t Seed = 1) {
    TBitmap Picture;
    // Picture is destroyed on return while the tests go on reading V.Bitmap(), so V must not
    // depend on it after this call.
    V.SetBitmap(MakePicture(Picture, W, H, Seed));
    // Setting the picture may itself be counted, so the counter starts again here; the tests
    // expect exactly one repaint from the composite that follows.
    Peer.Invalidations = 0;
  }
  void LoadPixel(TPixelRec Pix) {
    TBitmap Picture;
    Picture.SetSize(1, 1);
    PutPixel(Picture, 0, 0, Pix);
    V.SetBitmap(&Picture);
    Peer.Invalidations = 0;
  }
  // The held buffer, top row first like PixelsOf.
  std::vector<TPixelRec> HeldPixels() const {
    std::vector<TPixelRec> Result;
    const std::int32_t W = V.Bitmap()->Width(), H = V.Bitmap()->Height();
    // GetPixel counts rows from the bottom, so the top row is H - 1. For a height of 2 the rows
    // are read as 1, then 0.
    for (std::int32_t R = H - 1; R >= 0; --R)
      for (std::int32_t C = 0; C < W; ++C) {
        TPixelRec P{};
        V.GetPixel(R, C, P);
        Result.push_back(P);
      }
    return Result;
  }

  // Composites Behind under the loaded picture on a held buffer: the buffer stays held and
  // unpainted, the bitmap as it was until the release, and then both hold Expected.
  void ExpectHeldComposite(TBitmap& Behind, TAlphaOperation Operation, bool Premultiplied,
                           float Alpha1, float Alpha2, const std::vector<TPixelRec>& Expected) {
    // Expects a freshly loaded picture with the buffer released and the repaint counter at zero,
    // as Load leaves them. The bitmap is copied before the buffer is taken, to show later that the
    // composite did not reach it.
    const auto Before = PixelsOf(*V.Bitmap());
    V.SetPixelAccess(true);
    V.AlphaBlend(&Behind, Operation, Alpha1, Alpha2, Premultiplied);
    EXPECT_TRUE(V.PixelAccess());
    EXPECT_EQ(Peer.Invalidations, 0);
    // This and the check of the buffer must come before the release, which carries the result into
    // the bitmap and ends the state under test.
    EXPECT_EQ(PixelsOf(*V.Bitmap()), Before);
    EXPECT_EQ(HeldPixels(), Expected);
    V.SetPixelAccess(false);
    EXPECT_EQ(PixelsOf(*V.Bitmap()), Expected);
  }

  // Declared before Peer, which is constructed from V: members are built in this order and
  // destroyed in reverse, so V exists for the whole life of Peer.
  TVistrel V{nullptr};
  TRecordingPeer Peer{V};
};

// The cases worked out by hand, each on one pixel: a front pixel A and a pixel behind it B.
TEST_F(AlphaTest, WorkedCases) {
  // The expected bytes are literals and do not come from ReferenceChannel, so a mistake shared by
  // the reference and the component would still show here.
  struct TCase {
    const char* Name;
    TAlphaOperation Operation;
    bool Premultiplied;
    float Alpha1, Alpha2;
    TPixelRec A, B, Expected;
  } Cases[] = {
      // 150.5, 127.5, 127.5 round to even.
      {"OverPlainMean", aoOver, false, 0.5f, 1.0f, {100, 0, 255}, {201, 255, 0}, {150, 128, 128}},
      {"AtopPlainMean", aoAtop, false, 0.5f, 1.0f, {100, 0, 255}, {201, 255, 0}, {150, 128, 128}},
      // 255 + 127.5 is capped.
      {"OverPremultiplied", aoOver, true, 0.5f, 1.0f, {100, 0, 255}, {200, 0, 255}, {200, 0, 255}},
      // w = 0.25: 63.75 and 2.5.
      {"InPlainQuarter", aoIn, false, 0.5f, 0.5f, {255, 10, 0}, {9, 9, 9}, {64, 2, 0}},
      // Single(0.1 * 0.7) lies just above 0.07, the extended product just below.
      {"InPlainSingleWeight", aoIn, false, 0.1f, 0.7f, {150, 150, 150}, {0, 0, 0}, {11, 11, 11}},
      // Single W2 lies just above 0.81: 50 * W2 just above 40.5.
      {"AtopPlainSingleWeight", aoAtop, false, 0.1f, 0.9f, {0, 0, 0}, {50, 50, 50}, {41, 41, 41}},
      // The extended weight of b lies just below 0.81.
      {"OverPlainExtendedWeight", aoOver, false, 0.1f, 0.9f, {0, 0, 0}, {50, 50, 50}, {40, 40, 40}},
      {"XorPlainExtendedWeight", aoXor, false, 0.1f, 0.9f, {0, 0, 0}, {50, 50, 50}, {40, 40, 40}},
      // w = 0.75: 7.5 rounds to even.
      {"OutPremultipliedQuarter", aoOut, true, 0.3f, 0.25f, {10, 10, 10}, {0, 0, 0}, {8, 8, 8}},
      {"OutPlainOpaqueIsBlack", aoOut, false, 0.8f, 1.0f, {255, 128, 7}, {1, 1, 1}, {0, 0, 0}},
      {"OutPremultipliedOpaqueIsBlack", aoOut, true, 0.8f, 1.0f, {255, 128, 7}, {1, 1, 1}, {}},
      {"InPlainTransparentIsBlack", aoIn, false, 0.8f, 0.0f, {255, 128, 7}, {1, 1, 1}, {}},
      {"InPremultipliedTransparentIsBlack", aoIn, true, 0.8f, 0.0f, {255, 128, 7}, {1, 1, 1}, {}},
      {"PlusPremultiplied", aoPlus, true, 0.3f, 0.6f, {200, 100, 0}, {100, 100, 0}, {255, 200, 0}},
      // 250.5 rounds to even; 382.5 is capped.
      {"PlusPlain", aoPlus, false, 1.0f, 0.5f, {200, 255, 0}, {101, 255, 0}, {250, 255, 0}},
      // 37.5 rounds to even.
      {"XorPlainHalf", aoXor, false, 0.5f, 0.5f, {100, 100, 100}, {50, 50, 50}, {38, 38, 38}},
      {"XorPlainOpaqueIsBlack", aoXor, false, 1.0f, 1.0f, {255, 128, 7}, {200, 3, 99}, {}},
      {"XorPremultipliedOpaqueIsBlack", aoXor, true, 1.0f, 1.0f, {255, 128, 7}, {200, 3, 99}, {}},
      // Out-of-range opacities act as the nearest bound, infinities included.
      {"Alpha1AboveOne", aoOver, false, 1.5f, 0.25f, {100, 7, 255}, {200, 9, 0}, {100, 7, 255}},
      {"Alpha1PlusInfinity", aoOver, false, Inf, 0.25f, {100, 7, 255}, {200, 9, 0}, {100, 7, 255}},
      {"Alpha1BelowZero", aoOver, false, -0.5f, 1.0f, {100, 7, 255}, {200, 9, 0}, {200, 9, 0}},
      {"Alpha1MinusInfinity", aoOver, false, -Inf, 1.0f, {100, 7, 255}, {200, 9, 0}, {200, 9, 0}},
      {"Alpha2AboveOne", aoPlus, false, 0.0f, 1.5f, {100, 7, 255}, {200, 9, 0}, {200, 9, 0}},
      {"Alpha2PlusInfinity", aoPlus, false, 0.0f, Inf, {100, 7, 255}, {200, 9, 0}, {200, 9, 0}},
      {"Alpha2BelowZero", aoPlus, false, 1.0f, -0.5f, {100, 7, 255}, {200, 9, 0}, {100, 7, 255}},
      {"Alpha2MinusInfinity", aoPlus, false, 1.0f, -Inf, {100, 7, 255}, {200, 9, 0}, {100, 7, 255}},
      {"InBothAboveOne", aoIn, false, 1.5f, 1.5f, {100, 7, 255}, {}, {100, 7, 255}},
      {"InAlpha1BelowZero", aoIn, false, -0.5f, 1.0f, {100, 7, 255}, {}, {0, 0, 0}},
      {"OutAlpha2BelowZero", aoOut, false, 1.0f, -Inf, {100, 7, 255}, {}, {100, 7, 255}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    LoadPixel(C.A);
    TBitmap Behind;
    Behind.SetSize(1, 1);
    PutPixel(Behind, 0, 0, C.B);
    V.AlphaBlend(&Behind, C.Operation, C.Alpha1, C.Alpha2, C.Premultiplied);
    EXPECT_EQ(PixelsOf(*V.Bitmap()).at(0), C.Expected);
    EXPECT_FALSE(V.PixelAccess());
    // A call on a released buffer takes it, writes it back and lets it go again, which must amount
    // to one repaint and not one per step.
    EXPECT_EQ(Peer.Invalidations, 1);
    EXPECT_EQ(PixelsOf(Behind).at(0), C.B) << "Bitmap2 is only read";
  }
}

// Any value beyond a bound gives exactly what the bound gives, for every operator.
TEST_F(AlphaTest, OutOfRangeOpacitiesActAsTheirBound) {
  // Given goes into one opacity and ActsAs replaces it in a second run. The last entry,
  // 1.0000001f, is stored as 1 + 2^-23, the next float above 1, so even the smallest excess is
  // covered.
  struct TClamp {
    float Given, ActsAs;
  } Clamps[] = {{1.5f, 1.0f}, {Inf, 1.0f}, {-0.5f, 0.0f}, {-Inf, 0.0f}, {1.0000001f, 1.0f}};
  TBitmap Behind;
  MakePicture(Behind, 5, 4, 9);
  for (std::uint8_t Op = aoOver; Op <= aoPlus; ++Op)
    for (bool Premultiplied : {false, true})
      for (const TClamp& C : Clamps)
        for (int Which = 1; Which <= 2; ++Which) {
          const auto Operation = static_cast<TAlphaOperation>(Op);
          SCOPED_TRACE(std::string(OperationName(Operation)) + (Premultiplied ? " pre " : " ") +
                       std::to_string(C.Given) + " as alpha" + std::to_string(Which));
          // An ordinary opacity in the other place keeps both operands in play, so an error in the
          // clamped one is not hidden by a weight of zero there.
          const float Other = 0.3f;
          Load(5, 4, 3);
          V.AlphaBlend(&Behind, Operation, Which == 1 ? C.Given : Other,
                       Which == 2 ? C.Given : Other, Premultiplied);
          const auto Clamped = PixelsOf(*V.Bitmap());
          // The first composite has replaced the picture, so it is loaded again with the same
          // seed; the two runs then differ in the one opacity alone.
          Load(5, 4, 3);
          V.AlphaBlend(&Behind, Operation, Which == 1 ? C.ActsAs : Other,
                       Which == 2 ? C.ActsAs : Other, Premultiplied);
          EXPECT_EQ(Clamped, PixelsOf(*V.Bitmap()));
        }
}

TEST_F(AlphaTest, CompositingWithItsOwnBitmapUsesThePictureAsTheCallFoundIt) {
  TBitmap Picture;
  Picture.SetSize(3, 1);
  PutPixel(Picture, 0, 0, {255, 5, 3});
  PutPixel(Picture, 1, 0, {0, 1, 2});
  PutPixel(Picture, 2, 0, {254, 253, 128});
  V.SetBitmap(&Picture);
  // c * 0.25 + c * 0.25, rounded to even.
  V.AlphaBlend(V.Bitmap(), aoXor, 0.5f, 0.5f, false);
  // 255 gives 127.5 and rounds up to 128, 253 gives 126.5 and rounds down to 126, and 1 gives 0.5
  // and becomes 0. If the second operand saw pixels already composited, these sums would come out
  // smaller.
  EXPECT_EQ(PixelsOf(*V.Bitmap()),
            (std::vector<TPixelRec>{{128, 2, 2}, {0, 0, 1}, {127, 126, 64}}));

  // While the buffer is held its changes are not in the bitmap, so B does not see them.
  V.SetBitmap(&Picture);
  V.SetPixelAccess(true);
  // The black pixel goes into the buffer only, so A is 0 here while B still reads 255, 5, 3 from
  // the bitmap. Were B to see the change too, the result would be black.
  V.SetPixel(0, 0, {0, 0, 0});
  V.AlphaBlend(V.Bitmap(), aoXor, 0.5f, 0.5f, false);
  EXPECT_TRUE(V.PixelAccess());
  V.SetPixelAccess(false);
  // 63.75, 1.25, 0.75 from B alone in the first pixel.
  EXPECT_EQ(PixelsOf(*V.Bitmap())[0], (TPixelRec{64, 1, 1}));
}

struct TOperatorMode {
  TAlphaOperation Operation;
  bool Premultiplied;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of TOperatorMode. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const TOperatorMode& Mode, std::ostream* Out) {
  *Out << OperationName(Mode.Operation) << (Mode.Premultiplied ? " premultiplied" : " plain");
}

// GoogleTest accepts only letters, digits and underscores in these names and wants each to be
// unique, hence no space as in PrintTo.
std::string ModeName(const ::testing::TestParamInfo<TOperatorMode>& Info) {
  return std::string(OperationName(Info.param.Operation)) +
         (Info.param.Premultiplied ? "Premultiplied" : "Plain");
}

// Six operators in two forms give twelve modes. The loop relies on the operators having
// consecutive values from aoOver to aoPlus.
std::vector<TOperatorMode> AllModes() {
  std::vector<TOperatorMode> Modes;
  for (std::uint8_t Op = aoOver; Op <= aoPlus; ++Op)
    for (bool Premultiplied : {false, true})
      Modes.push_back({static_cast<TAlphaOperation>(Op), Premultiplied});
  return Modes;
}

class AlphaModeTest : public AlphaTest, public ::testing::WithParamInterface<TOperatorMode> {};

// The tables must hold exactly the bytes of the formula, for every pair of channel values.
TEST_P(AlphaModeTest, TablesGiveTheFormulasBytes) {
  // Covers both the tables built here and the direct calls to ReferenceChannel, which depend on
  // the rounding mode.
  const testing_support::TNearest Nearest;
  const auto [Operation, Premultiplied] = GetParam();
  for (const auto& [Alpha1, Alpha2] : AlphaPairs()) {
    SCOPED_TRACE(testing::Message() << "alphas " << Alpha1 << ", " << Alpha2);
    // IN and OUT depend on the front channel alone, so their table has 256 entries, and the
    // reference is called with 0 for B. The other operators need an entry for each pair.
    if (Operation == aoIn || Operation == aoOut) {
      std::uint8_t Table[256];
      detail::BuildScaleTable(detail::InOutWeight(Operation == aoIn, Premultiplied, Alpha1, Alpha2),
                              Table);
      for (unsigned A = 0; A < 256; ++A)
        ASSERT_EQ(Table[A], ReferenceChannel(Operation, Premultiplied, Alpha1, Alpha2,
                                             static_cast<std::uint8_t>(A), 0))
            << "a " << A;
      continue;
    }
    const detail::TPairFormula Formula = detail::PairFormula(Operation, Premultiplied);
    ASSERT_NE(Formula, nullptr);
    const detail::TPairWeights Weights = detail::PairWeights(Operation, Alpha1, Alpha2);
    // Static storage keeps the 65,536 bytes off the stack. Nothing carries over between opacities,
    // because the table is built anew before it is read.
    static std::uint8_t Table[detail::PairTableSize];
    detail::BuildPairTable(Formula, Weights, Table);
    for (unsigned A = 0; A < 256; ++A)
      for (unsigned B = 0; B < 256; ++B) {
        const auto CA = static_cast<std::uint8_t>(A), CB = static_cast<std::uint8_t>(B);
        // Comparing in two steps tells the causes apart: the first assertion fails when the table
        // strays from PairChannel, the second when PairChannel strays from the reference. The
        // index has A in the high byte, so a = 2 and b = 3 is entry 515.
        const std::uint8_t Direct = detail::PairChannel(Formula, Weights, CA, CB);
        ASSERT_EQ(Table[A << 8 | B], Direct) << "a " << A << ", b " << B;
        ASSERT_EQ(Direct, ReferenceChannel(Operation, Premultiplied, Alpha1, Alpha2, CA, CB))
            << "a " << A << ", b " << B;
      }
  }
}

// Whole pictures against the per-pixel reference: odd widths exercise the row padding, and
// rows of whole registers (no padding) go as one span.
TEST_P(AlphaModeTest, WholePictureMatchesReference) {
  const auto [Operation, Premultiplied] = GetParam();
  struct TSize {
    std::int32_t W, H;
  };
  std::vector<TSize> Sizes;
  // The heights cycle with the width, so width 4 gets 5 rows and width 5 gets 1; single rows and
  // several rows both occur among the narrow pictures.
  for (std::int32_t W = 1; W <= 17; ++W)
    Sizes.push_back({W, 1 + W % 5});
  Sizes.push_back({241, 3});
  // At three channels a pixel this is 65,793 channels and 17 x 1286 is 65,586, both just above
  // 65,536, while 64 x 300 stays below it with 57,600.
  Sizes.push_back({241, 91});
  Sizes.push_back({17, 1286});
  Sizes.push_back({241, 2901});
  Sizes.push_back({64, 300});
  // 2,097,152 channels. Of the sizes above only 241 x 2901 reaches it, with 2,097,423, so changing
  // that size or this limit changes which picture runs with a single opacity pair.
  constexpr std::int64_t LargeChannels = std::int64_t{1} << 21;
  std::mt19937 Random(77);
  const std::pair<float, float> Alphas[] = {
      {0.7f, 1.0f / 3.0f}, {0.1f, 0.9f}, {RandomAlpha(Random), RandomAlpha(Random)}};
  std::uint32_t Seed = 1;
  for (const TSize& S : Sizes) {
    // One opacity pair is enough for the largest picture: the tables are checked on every
    // pair elsewhere.
    const bool Large = std::int64_t{3} * S.W * S.H >= LargeChannels;
    for (std::size_t K = 0; K < (Large ? 1 : std::size(Alphas)); ++K) {
      const auto [Alpha1, Alpha2] = Alphas[K];
      SCOPED_TRACE(testing::Message()
                   << S.W << " x " << S.H << ", alphas " << Alpha1 << ", " << Alpha2);
      Load(S.W, S.H, ++Seed);
      TBitmap Behind;
      MakePicture(Behind, S.W, S.H, ++Seed);
      // Computed before AlphaBlend, which overwrites the front picture that the reference needs as
      // its first operand.
      const auto Expected = ReferencePicture(Operation, Premultiplied, Alpha1, Alpha2,
                                             PixelsOf(*V.Bitmap()), PixelsOf(Behind));
      V.AlphaBlend(&Behind, Operation, Alpha1, Alpha2, Premultiplied);
      ASSERT_EQ(PixelsOf(*V.Bitmap()), Expected);
      EXPECT_EQ(Peer.Invalidations, 1);
      EXPECT_FALSE(V.PixelAccess());
    }
  }
}

// With the buffer held the result stays in the buffer: no write-back, no repaint until the
// caller releases it.
TEST_P(AlphaModeTest, HeldBufferIsCompositedInPlace) {
  const auto [Operation, Premultiplied] = GetParam();
  // The two heights give 2,892 and 216,900 channels, so a small and a large picture both go
  // through the held path.
  for (const std::int32_t H : {4, 300}) {
    SCOPED_TRACE(H);
    Load(241, H, 5);
    TBitmap Behind;
    MakePicture(Behind, 241, H, 6);
    const auto Before = PixelsOf(*V.Bitmap());
    const auto Expected =
        ReferencePicture(Operation, Premultiplied, 0.6f, 0.3f, Before, PixelsOf(Behind));
    ExpectHeldComposite(Behind, Operation, Premultiplied, 0.6f, 0.3f, Expected);
  }
}

// Opacities that make every result an operand, zero or the saturated sum take a copy, a fill,
// an add or no pass at all: the same bytes and the same bracket on rows with padding, held and
// released, and with the component's own bitmap behind.
TEST_P(AlphaModeTest, OperandResultsKeepTheBracket) {
  const auto [Operation, Premultiplied] = GetParam();
  // What a pair leads to depends on the mode. With 1.0 and 0.3 plain OVER has weights 1 and 0 and
  // returns A; with 0.0 and 0.3 premultiplied OVER returns the capped sum A + B, while plain OVER
  // scales B by 0.3 and takes an ordinary path.
  const std::pair<float, float> Alphas[] = {{1.0f, 0.3f}, {0.0f, 1.0f}, {0.0f, 0.3f},
                                            {0.0f, 0.0f}, {1.0f, 1.0f}, {0.3f, 0.0f}};
  for (const auto& [Alpha1, Alpha2] : Alphas) {
    SCOPED_TRACE(testing::Message() << "alphas " << Alpha1 << ", " << Alpha2);
    TBitmap Behind;
    MakePicture(Behind, 241, 5, 6);
    Load(241, 5, 5);
    const auto Before = PixelsOf(*V.Bitmap());
    const auto Expected =
        ReferencePicture(Operation, Premultiplied, Alpha1, Alpha2, Before, PixelsOf(Behind));
    V.AlphaBlend(&Behind, Operation, Alpha1, Alpha2, Premultiplied);
    EXPECT_EQ(PixelsOf(*V.Bitmap()), Expected);
    EXPECT_EQ(Peer.Invalidations, 1);
    EXPECT_FALSE(V.PixelAccess());

    // Loaded again with the same seed, because the composite above has replaced the picture and
    // Expected was computed from the original one.
    Load(241, 5, 5);
    ExpectHeldComposite(Behind, Operation, Premultiplied, Alpha1, Alpha2, Expected);

    Load(241, 5, 5);
    V.AlphaBlend(V.Bitmap(), Operation, Alpha1, Alpha2, Premultiplied);
    // With the component's own bitmap behind, both operands are the picture before the call, so
    // Before stands in both places.
    EXPECT_EQ(PixelsOf(*V.Bitmap()),
              ReferencePicture(Operation, Premultiplied, Alpha1, Alpha2, Before, Before));
    // Holds even where the bytes do not change, as for plain OVER with opacities 1.0 and 0.3:
    // skipping the pass must not skip the repaint.
    EXPECT_EQ(Peer.Invalidations, 1);
  }
}

// Each TEST_P of AlphaModeTest runs once per mode, under a name that ends in a form such as
// OverPlain or XorPremultiplied.
INSTANTIATE_TEST_SUITE_P(AllOperators, AlphaModeTest, ::testing::ValuesIn(AllModes()), ModeName);

// What a refused call must leave behind: the picture, PixelAccess and the memory in use as
// they were before it.
class AlphaFailureTest : public AlphaTest {
 protected:
  void Prepare(bool Held) {
    Load(5, 4, 11);
    Before = PixelsOf(*V.Bitmap());
    if (Held) V.SetPixelAccess(true);
    Peer.Invalidations = 0;
    // Read after the buffer has been taken, so that a held buffer is part of the baseline and only
    // what the refused call itself leaves behind changes the count.
    Blocks = platform::GetMemBlocksInUse();
  }
  template <class TError>
  void ExpectRefused(const char* Message, bool Held, TBitmap* Bitmap2, std::uint8_t Operation,
                     float Alpha1, float Alpha2) {
    // Written out instead of using EXPECT_THROW because the message is compared as well. An error
    // of another type is not caught here and fails the test in GoogleTest.
    try {
      V.AlphaBlend(Bitmap2, static_cast<TAlphaOperation>(Operation), Alpha1, Alpha2, false);
      ADD_FAILURE() << "no error";
    } catch (const TError& E) {
      EXPECT_STREQ(E.what(), Message);
    }
    ExpectUnchanged(Held);
  }
  void ExpectUnchanged(bool Held) {
    // Counted first, because the release further down gives up the held buffer and would change
    // the number.
    EXPECT_EQ(platform::GetMemBlocksInUse(), Blocks);
    EXPECT_EQ(V.PixelAccess(), Held);
    if (Held) {
      EXPECT_EQ(HeldPixels(), Before);
      // The release writes the buffer back, so the comparison below also shows that an untouched
      // buffer restores the same bitmap. Afterwards nothing is held: call this once for each
      // Prepare.
      V.SetPixelAccess(false);
    }
    EXPECT_EQ(PixelsOf(*V.Bitmap()), Before);
  }

  std::vector<TPixelRec> Before;
  std::size_t Blocks = 0;
};

// The four operators that read the second bitmap and so can refuse it; IN and OUT ignore it and
// have their own test.
constexpr std::uint8_t PairOperations[] = {aoOver, aoAtop, aoXor, aoPlus};

TEST_F(AlphaFailureTest, DifferentSizesAreRefusedAndTheSizeErrorWinsOverNaN) {
  struct TAlphas {
    float Alpha1, Alpha2;
  } AlphaCases[] = {{0.5f, 0.5f}, {NaN, 0.5f}, {0.5f, NaN}};
  // Against the 5 x 4 picture from Prepare, 6 x 4 differs in width only, 5 x 5 in height only and
  // 4 x 3 in both, so comparing a single dimension would not pass. The cases with NaN fix the
  // order of the checks: size first, opacity second.
  for (const std::uint8_t Op : PairOperations)
    for (const bool Held : {false, true})
      for (const auto& [W, H] : {std::pair{6, 4}, std::pair{5, 5}, std::pair{4, 3}})
        for (const TAlphas& A : AlphaCases) {
          SCOPED_TRACE(testing::Message()
                       << OperationName(static_cast<TAlphaOperation>(Op)) << (Held ? " held " : " ")
                       << W << " x " << H << " " << A.Alpha1 << ", " << A.Alpha2);
          Prepare(Held);
          TBitmap Other;
          MakePicture(Other, W, H, 12);
          ExpectRefused<EVTBitmapSize>("Bitmap sizes are not the same.", Held, &Other, Op, A.Alpha1,
                                       A.Alpha2);
        }
}

TEST_F(AlphaFailureTest, NaNOpacityIsRefused) {
  for (std::uint8_t Op = aoOver; Op <= aoPlus; ++Op)
    for (const bool Held : {false, true})
      for (const bool First : {true, false}) {
        SCOPED_TRACE(testing::Message()
                     << OperationName(static_cast<TAlphaOperation>(Op)) << (Held ? " held" : "")
                     << (First ? " alpha1" : " alpha2"));
        Prepare(Held);
        TBitmap Other;
        // The same size as the loaded picture, so the size check passes and the NaN is the only
        // reason left to refuse the call.
        MakePicture(Other, 5, 4, 12);
        ExpectRefused<platform::EInvalidOp>("Invalid floating point operation", Held, &Other, Op,
                                            First ? NaN : 0.5f, First ? 0.5f : NaN);
      }
}

TEST_F(AlphaFailureTest, MissingSecondBitmapIsRefusedBeforeAnythingElse) {
  for (const std::uint8_t Op : PairOperations)
    for (const bool Held : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << OperationName(static_cast<TAlphaOperation>(Op)) << (Held ? " held" : ""));
      Prepare(Held);
      // A bitmap that was never given a size must be refused just like a null pointer, with the
      // same error.
      TBitmap Empty;
      for (TBitmap* Bitmap2 : {static_cast<TBitmap*>(nullptr), &Empty}) {
        try {
          V.AlphaBlend(Bitmap2, static_cast<TAlphaOperation>(Op), 0.5f, 0.5f, false);
          ADD_FAILURE() << "no error";
        } catch (const EVTBitmapConvert& E) {
          EXPECT_STREQ(E.what(), "Unable to get bitmap.");
        }
        EXPECT_EQ(Peer.Invalidations, 0) << "nothing was acquired or released";
      }
      // Checked once after both calls, not inside the loop, because it releases the buffer and the
      // second call would then no longer run in the held state.
      ExpectUnchanged(Held);
    }
}

TEST_F(AlphaFailureTest, OperationsPastPlusDoNothing) {
  for (const std::uint8_t Op : {std::uint8_t{6}, std::uint8_t{255}})
    for (const bool Held : {false, true}) {
      SCOPED_TRACE(testing::Message() << int{Op} << (Held ? " held" : ""));
      Prepare(Held);
      // Any allocation, a read of the missing Bitmap2 or a check of the NaN would raise.
      platform::SetGetMemFault(1);
      EXPECT_NO_THROW(V.AlphaBlend(nullptr, static_cast<TAlphaOperation>(Op), NaN, 0.5f, false));
      // Cleared before the checks, so that no memory request of theirs can meet the fault meant
      // for the call.
      platform::SetGetMemFault(0);
      EXPECT_EQ(Peer.Invalidations, 0);
      ExpectUnchanged(Held);
    }
}

// Bitmap2 is read where it is: the one memory request of a call is the acquisition of a
// released buffer, and when that fails nothing has changed.
TEST_F(AlphaFailureTest, OnlyTheAcquisitionAsksForMemory) {
  TBitmap Other;
  MakePicture(Other, 5, 4, 12);
  const auto B = PixelsOf(Other);
  for (const std::uint8_t Op : PairOperations)
    for (const bool Held : {false, true}) {
      const auto Operation = static_cast<TAlphaOperation>(Op);
      SCOPED_TRACE(testing::Message() << OperationName(Operation) << (Held ? " held" : ""));
      Prepare(Held);
      platform::SetGetMemFault(1);
      // With the buffer released the call must first acquire it and runs into the fault. With it
      // held there is nothing to acquire, so the same fault stays armed and the composite must
      // still succeed.
      if (!Held) {
        EXPECT_THROW(V.AlphaBlend(&Other, Operation, 0.6f, 0.3f, false), platform::EOutOfMemory);
        platform::SetGetMemFault(0);
        EXPECT_EQ(Peer.Invalidations, 0);
        ExpectUnchanged(false);
        continue;
      }
      EXPECT_NO_THROW(V.AlphaBlend(&Other, Operation, 0.6f, 0.3f, false));
      platform::SetGetMemFault(0);
      EXPECT_EQ(platform::GetMemBlocksInUse(), Blocks);
      EXPECT_EQ(HeldPixels(), ReferencePicture(Operation, false, 0.6f, 0.3f, Before, B));
      // Ends the held state, so that the next round starts from a released buffer as Prepare
      // expects.
      V.SetPixelAccess(false);
    }

  // An empty picture cannot be acquired; Bitmap2 is checked before that.
  for (const std::uint8_t Op : PairOperations) {
    TVistrel Empty(nullptr);
    const std::size_t InUse = platform::GetMemBlocksInUse();
    TBitmap None;
    // Other has a picture and passes the check of the second bitmap, so its error comes from the
    // acquisition; None already fails that check. Both raise the same type and must leave no
    // memory taken.
    for (TBitmap* Bitmap2 : {&Other, &None}) {
      EXPECT_THROW(Empty.AlphaBlend(Bitmap2, static_cast<TAlphaOperation>(Op), 0.5f, 0.5f, false),
                   EVTBitmapConvert);
      EXPECT_EQ(platform::GetMemBlocksInUse(), InUse);
      EXPECT_FALSE(Empty.PixelAccess());
    }
  }
}

// IN and OUT use no pixel of B: a missing or mismatched Bitmap2 changes nothing in the result.
TEST_F(AlphaTest, InAndOutIgnoreTheSecondBitmap) {
  TBitmap Wider, Empty;
  MakePicture(Wider, 6, 4, 12);
  for (const TAlphaOperation Operation : {aoIn, aoOut})
    for (const bool Premultiplied : {false, true})
      for (TBitmap* Bitmap2 : {static_cast<TBitmap*>(nullptr), &Wider, &Empty}) {
        SCOPED_TRACE(testing::Message() << OperationName(Operation) << Premultiplied);
        Load(5, 4, 11);
        const auto Before = PixelsOf(*V.Bitmap());
        // The zero pixels only give ReferencePicture a second operand of the right length; the
        // reference for IN and OUT does not use their values.
        const auto Expected = ReferencePicture(Operation, Premultiplied, 0.7f, 0.4f, Before,
                                               std::vector<TPixelRec>(Before.size()));
        const std::size_t Blocks = platform::GetMemBlocksInUse();
        V.AlphaBlend(Bitmap2, Operation, 0.7f, 0.4f, Premultiplied);
        EXPECT_EQ(PixelsOf(*V.Bitmap()), Expected);
        // Guards the comparison above: if the expected picture equalled the original, a call that
        // did nothing would pass as well.
        EXPECT_NE(Expected, Before);
        EXPECT_EQ(platform::GetMemBlocksInUse(), Blocks);
      }
}

// The rows on worker threads: every operator gives the bytes of one worker with 2 and 7,
// held and released, on 1201 rows (no multiple of either, several bands each) with and
// without row padding; the opacities take the checked kernel with undecided pairs, the
// integer kernel and the whole table.
TEST(AlphaWorkers, GiveTheBytesOfOneWorker) {
  // The lambda sets the count back on its normal way out; this destructor also does so when an
  // exception leaves the test early, so later tests do not inherit several workers.
  struct TRestore {
    ~TRestore() { SetWorkerThreads(1); }
  } Restore;
  // For plain XOR both weights become 0.25 - d^2 with d = 10 * 2^-25, which puts a quarter of all
  // pairs too near a half-integer for single precision to decide.
  const float Many = 0.5f - 10 * std::ldexp(1.0f, -25);
  const auto BytesAfter = [](TAlphaOperation Operation, bool Premultiplied, float Alpha1,
                             float Alpha2, std::int32_t Width, bool Held, int Workers) {
    TBitmap Front, Behind;
    // The seeds are fixed, so every call with the same width starts from the same two pictures and
    // only the arguments can make the bytes differ.
    MakePicture(Front, Width, 1201, 8);
    MakePicture(Behind, Width, 1201, 9);
    TVistrel V(nullptr);
    V.SetBitmap(&Front);
    SetWorkerThreads(Workers);
    if (Held) V.SetPixelAccess(true);
    V.AlphaBlend(&Behind, Operation, Alpha1, Alpha2, Premultiplied);
    if (Held) V.SetPixelAccess(false);
    SetWorkerThreads(1);
    // Raw rows are compared, padding included, since Stride covers whole rows; a worker that wrote
    // past the pixels of its row would show up too. The bitmap is read after the release, when it
    // holds the result in both states.
    const std::uint8_t* Bits = V.Bitmap()->Bits();
    return std::vector<std::uint8_t>(Bits, Bits + V.Bitmap()->Stride() * 1201u);
  };
  for (const TAlphaOperation Operation : {aoOver, aoIn, aoAtop, aoXor, aoPlus})
    for (const bool Premultiplied : {false, true})
      for (const auto& [Alpha1, Alpha2] : {std::pair{0.6f, 0.3f}, std::pair{Many, Many}})
        for (const std::int32_t Width : {512, 523})
          for (const bool Held : {true, false}) {
            // The result with one worker serves as the expectation for both larger counts, so this
            // test shows agreement between counts; that the bytes are right is for the reference
            // tests to show.
            const auto Alone = BytesAfter(Operation, Premultiplied, Alpha1, Alpha2, Width, Held, 1);
            for (const int Workers : {2, 7})
              ASSERT_EQ(BytesAfter(Operation, Premultiplied, Alpha1, Alpha2, Width, Held, Workers),
                        Alone)
                  << OperationName(Operation) << (Premultiplied ? " premultiplied" : "")
                  << ", alphas " << Alpha1 << ", " << Alpha2 << ", " << Workers
                  << " workers, width " << Width << (Held ? ", held" : ", released");
          }
}

}  // namespace
}  // namespace Vistrl
