// Porter-Duff with per-pixel alpha (run once per vector target, and under each rounding
// mode): the reference against cases worked out by hand and against an independent
// computation, every target's kernel against the reference over every pair of alphas, and
// premultiplied over at opacities 1 and 1 against pixman.
#include <gtest/gtest.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "component/Vistrl.h"
#include "component/VistrlPixelAlphaReference.h"
#include "component/VistrlRgbaKernels.h"
#include "component/VistrlRows.h"
#include "platform/Graphics.h"

namespace Vistrl::detail {
namespace {

using TPixel = std::vector<std::uint8_t>;

TPixel Reference(TAlphaOperation Op, bool Premultiplied, float S1, float S2, const TPixel& A,
                 const TPixel& B) {
  TPixel Out(4);
  CompositePixelReference(Op, Premultiplied, PixelAlphaWeights(S1, S2), A.data(), B.data(),
                          Out.data());
  return Out;
}

TPixel Kernel(TAlphaOperation Op, bool Premultiplied, float S1, float S2, TPixel A,
              const TPixel& B) {
  RgbaRowFunctions().CompositeRow(Op, Premultiplied, PixelAlphaWeights(S1, S2), A.data(), B.data(),
                                  1);
  return A;
}

std::string Name(TAlphaOperation Op, bool Premultiplied, float S1, float S2) {
  static const char* const Names[] = {"over", "in", "out", "atop", "xor", "plus"};
  return std::string(Names[Op]) + (Premultiplied ? " premultiplied" : " plain") + " at " +
         std::to_string(S1) + ", " + std::to_string(S2);
}

struct THandCase {
  TAlphaOperation Op;
  bool Premultiplied;
  float S1, S2;
  TPixel A, B, Expected;
};

// Each worked out from the formulas in VistrlPixelAlphaReference.h.
const THandCase HandCases[] = {
    // 100 + 200 × 127/255 = 199.61; 50 + 100 × 127/255 = 99.80; 0 + 255 × 127/255 = 127;
    // alpha 128 + 255 × 127/255 = 255.
    {aoOver, true, 1, 1, {100, 50, 0, 128}, {200, 100, 255, 255}, {200, 100, 127, 255}},
    // 0.5 × cA with αA = 0: 0.5, 1.5 and 2.5 are ties, to even.
    {aoOver, true, 0.5f, 1, {1, 3, 5, 0}, {0, 0, 0, 0}, {0, 2, 2, 0}},
    // αA = 128/255 over opaque: 128/255 × 255 = 128 and 127/255 × 255 = 127, exactly.
    {aoOver, false, 1, 1, {255, 0, 0, 128}, {0, 0, 255, 255}, {128, 0, 127, 255}},
    // Nothing opaque: the colour of a result without opacity is 0.
    {aoOver, false, 1, 1, {9, 9, 9, 0}, {7, 7, 7, 0}, {0, 0, 0, 0}},
    {aoXor, false, 1, 1, {9, 9, 9, 255}, {7, 7, 7, 255}, {0, 0, 0, 0}},
    // αA + αB = 400/255, capped at 1: 2 × 200/255 × 200 = 313.7 is capped at 255,
    // 2 × 200/255 × 100 = 156.86.
    {aoPlus, false, 1, 1, {200, 100, 0, 200}, {200, 100, 0, 200}, {255, 157, 0, 255}},
    // In keeps A's colour and takes αA αB.
    {aoIn, false, 1, 1, {10, 20, 30, 255}, {1, 2, 3, 51}, {10, 20, 30, 51}},
    // αB = 50/255, 1 − αA = 55/255: 50/255 × 100 + 0.5 × 55/255 × 50 = 6375/255 = 25;
    // alpha (200 × 50 + 50 × 55)/65025 × 255 = 50.
    {aoAtop, true, 1, 0.5f, {100, 100, 100, 200}, {50, 50, 50, 100}, {25, 25, 25, 50}},
    // Premultiplied plus saturates; bytes above their alpha are taken as they are.
    {aoPlus, true, 1, 1, {200, 10, 90, 100}, {100, 10, 90, 200}, {255, 20, 180, 255}},
    // Opacities beyond [0, 1] are clamped: 2 acts as 1, -1 as 0.
    {aoOver, true, 2, -1, {100, 50, 0, 128}, {200, 100, 255, 255}, {100, 50, 0, 128}},
};

TEST(AlphaPixels, ReferenceAndKernelGiveTheHandWorkedBytes) {
  for (const THandCase& C : HandCases) {
    const std::string What = Name(C.Op, C.Premultiplied, C.S1, C.S2);
    EXPECT_EQ(Reference(C.Op, C.Premultiplied, C.S1, C.S2, C.A, C.B), C.Expected) << What;
    EXPECT_EQ(Kernel(C.Op, C.Premultiplied, C.S1, C.S2, C.A, C.B), C.Expected) << What;
  }
}

TEST(AlphaPixels, NotANumberIsRefusedBeforeAnyRowIsWritten) {
  TPixel A = {1, 2, 3, 4};
  const TPixel B = {5, 6, 7, 8}, Before = A;
  EXPECT_THROW(Rows::AlphaBlend({A.data(), 4}, {B.data(), 4}, {A.data(), 4}, {1, 1, Rows::chBgra},
                                aoOver, NAN, 1, false),
               platform::EInvalidOp);
  EXPECT_EQ(A, Before);
  // An operation above plus leaves the pixels and looks at no opacity, as on three channels.
  Rows::AlphaBlend({A.data(), 4}, {B.data(), 4}, {A.data(), 4}, {1, 1, Rows::chBgra},
                   static_cast<TAlphaOperation>(6), NAN, 1, false);
  EXPECT_EQ(A, Before);
}

// The same quotients in 64 bits and in 384 wherever both hold them, and rounded as a long
// double computation of the real formula rounds wherever that lies clearly off a tie: the
// integers are checked by an arithmetic that shares nothing with them.
TEST(AlphaPixels, ReferenceAgreesWithWideIntegersAndWithTheRealFormula) {
  std::mt19937 Random(21);
  std::uniform_real_distribution<float> Unit(0.0f, 1.0f);
  std::size_t Compared = 0;
  for (int Trial = 0; Trial < 200000; ++Trial) {
    const auto Op = static_cast<TAlphaOperation>(Random() % 6);
    const bool Premultiplied = Random() % 2 == 0;
    const float S1 = Trial % 5 == 0 ? 1.0f : Unit(Random),
                S2 = Trial % 7 == 0 ? 1.0f : Unit(Random);
    TPixel A(4), B(4);
    for (int K = 0; K < 4; ++K) {
      A[static_cast<std::size_t>(K)] = static_cast<std::uint8_t>(Random());
      B[static_cast<std::size_t>(K)] = static_cast<std::uint8_t>(Random());
    }
    const TPixelAlphaWeights W = PixelAlphaWeights(S1, S2);
    TPixel Wide(4);
    CompositePixelExact<TWide>(Op, Premultiplied, W, A.data(), B.data(), Wide.data());
    if (W.E1 + W.E2 <= 36) {
      TPixel Narrow(4);
      CompositePixelExact<std::uint64_t>(Op, Premultiplied, W, A.data(), B.data(), Narrow.data());
      ASSERT_EQ(Wide, Narrow) << Name(Op, Premultiplied, S1, S2);
    }
    using L = long double;
    const L AlphaA = L(S1) * A[3] / 255, AlphaB = L(S2) * B[3] / 255;
    const L FA[] = {1, AlphaB, 1 - AlphaB, AlphaB, 1 - AlphaB, 1};
    const L FB[] = {1 - AlphaA, 0, 0, 1 - AlphaA, 1 - AlphaA, 1};
    L Out = AlphaA * FA[Op] + AlphaB * FB[Op];
    if (Op == aoPlus && Out > 1) Out = 1;
    L Values[4];
    for (int K = 0; K < 3; ++K)
      Values[K] = Premultiplied ? L(S1) * FA[Op] * A[static_cast<std::size_t>(K)] +
                                      L(S2) * FB[Op] * B[static_cast<std::size_t>(K)]
                  : Out == 0 ? 0
                             : (AlphaA * FA[Op] * A[static_cast<std::size_t>(K)] +
                                AlphaB * FB[Op] * B[static_cast<std::size_t>(K)]) /
                                   Out;
    Values[3] = 255 * Out;
    for (int K = 0; K < 4; ++K) {
      const L V = Values[K];
      if (std::fabs(V - std::floor(V) - 0.5L) < 1e-9L) continue;
      const L R = std::min(std::floor(V + 0.5L), 255.0L);
      ASSERT_EQ(int{Wide[static_cast<std::size_t>(K)]}, static_cast<int>(R))
          << Name(Op, Premultiplied, S1, S2) << " channel " << K;
      ++Compared;
    }
  }
  EXPECT_GT(Compared, 700000u);
}

// Chosen colours for the pixel of alphas a and b, different in each channel and pair; for
// premultiplied colours, scaled to at most their alpha (with a few left above it).
void ChosenPixels(std::uint32_t a, std::uint32_t b, bool Premultiplied, std::uint8_t* A,
                  std::uint8_t* B) {
  for (std::uint32_t K = 0; K < 3; ++K) {
    std::uint32_t CA = (a * 37 + b * 11 + 85 * K + 3) & 255, CB = (a * 13 + b * 41 + 91 * K) & 255;
    if (Premultiplied && (a + b + K) % 17 != 0) {
      CA = CA * a / 255;
      CB = CB * b / 255;
    }
    A[K] = static_cast<std::uint8_t>(CA);
    B[K] = static_cast<std::uint8_t>(CB);
  }
  A[3] = static_cast<std::uint8_t>(a);
  B[3] = static_cast<std::uint8_t>(b);
}

struct TConstants {
  float S1, S2;
};
const TConstants Constants[] = {
    {1, 1},
    {0, 1},
    {1, 0},
    {0.5f, 0.5f},
    {0.3f, 0.7f},
    {0.37f, 1},
    {1, 0.25f},
    {0.3f, 0.3f},
    {0.01f, 0.99f},
    {1e-40f, 1},
    {1 - 0x1p-24f, 1 - 0x1p-24f},
};

TEST(AlphaPixels, EveryTargetGivesTheReferenceBytesForEveryPairOfAlphas) {
  const TRgbaRowFunctions F = RgbaRowFunctions();
  std::vector<std::uint8_t> A(4 * 65536), B(4 * 65536), Expected(4 * 65536);
  for (const TConstants& C : Constants)
    for (int Op = aoOver; Op <= aoPlus; ++Op)
      for (const bool Premultiplied : {false, true}) {
        const auto Operation = static_cast<TAlphaOperation>(Op);
        const TPixelAlphaWeights W = PixelAlphaWeights(C.S1, C.S2);
        for (std::uint32_t I = 0; I < 65536; ++I)
          ChosenPixels(I >> 8, I & 255, Premultiplied, &A[4 * I], &B[4 * I]);
        Expected = A;
        CompositeRowReference(Operation, Premultiplied, W, Expected.data(), B.data(), 65536);
        // Rows of 256 pixels and one long row: every remainder of a register and of a block.
        std::vector<std::uint8_t> Got = A;
        for (std::size_t Row = 0; Row < 256; ++Row)
          F.CompositeRow(Operation, Premultiplied, W, Got.data() + 1024 * Row,
                         B.data() + 1024 * Row, 256 - Row % 7);
        for (std::size_t Row = 0; Row < 256; ++Row)
          for (std::size_t P = 256 - Row % 7; P < 256; ++P)
            F.CompositeRow(Operation, Premultiplied, W, Got.data() + 1024 * Row + 4 * P,
                           B.data() + 1024 * Row + 4 * P, 1);
        const std::string What = Name(Operation, Premultiplied, C.S1, C.S2);
        for (std::size_t I = 0; I < Got.size(); ++I)
          ASSERT_EQ(int{Got[I]}, int{Expected[I]})
              << What << ": a = " << I / 1024 << ", b = " << I / 4 % 256 << ", channel " << I % 4;
        Got = A;
        F.CompositeRow(Operation, Premultiplied, W, Got.data(), B.data(), 65536);
        ASSERT_EQ(Got, Expected) << What << " in one row";
      }
}

// Plain colours at opacities 1 and 1 over the largest denominators D (alphas near 255):
// every colour pair whose quotient is a half exactly or lies as near one as a quotient over
// D can, 1 / (2 D), where a computation of the quotient that errs by a hair goes wrong. (In
// and out divide x GA cA by x GA: their quotients are whole; atop's D = 255 y divides its
// numerators by y, which leaves a denominator of 255.)
TEST(AlphaPixels, QuotientsNearestAHalfRoundAsTheReference) {
  const TRgbaRowFunctions F = RgbaRowFunctions();
  const TPixelAlphaWeights W = PixelAlphaWeights(1, 1);
  for (const TAlphaOperation Operation : {aoOver, aoXor}) {
    const int Op = Operation;
    std::vector<std::uint8_t> A, B;
    for (const std::int64_t X : {254, 251, 128})
      for (std::int64_t Y = 0; Y < 256; Y += 5) {
        // GA and GB as the reference's table gives them at exponents 0.
        const std::int64_t GA[] = {255, Y, 255 - Y, Y, 255 - Y};
        const std::int64_t GB[] = {255 - X, 0, 0, 255 - X, 255 - X};
        const std::int64_t XGA = X * GA[Op], YGB = Y * GB[Op], D = XGA + YGB;
        if (D == 0) continue;
        for (std::int64_t CA = 0; CA < 256; ++CA)
          for (std::int64_t CB = 0; CB < 256; ++CB) {
            const std::int64_t Twice = 2 * ((XGA * CA + YGB * CB) % D);
            if (Twice - D > 1 || D - Twice > 1) continue;
            A.insert(A.end(), {static_cast<std::uint8_t>(CA), static_cast<std::uint8_t>(CA),
                               static_cast<std::uint8_t>(CA), static_cast<std::uint8_t>(X)});
            B.insert(B.end(), {static_cast<std::uint8_t>(CB), static_cast<std::uint8_t>(CB),
                               static_cast<std::uint8_t>(CB), static_cast<std::uint8_t>(Y)});
          }
      }
    ASSERT_FALSE(A.empty()) << Name(Operation, false, 1, 1) << ": no quotient near a half";
    std::vector<std::uint8_t> Expected = A, Got = A;
    CompositeRowReference(Operation, false, W, Expected.data(), B.data(), A.size() / 4);
    F.CompositeRow(Operation, false, W, Got.data(), B.data(), A.size() / 4);
    for (std::size_t I = 0; I < Got.size(); ++I)
      ASSERT_EQ(int{Got[I]}, int{Expected[I]})
          << Name(Operation, false, 1, 1) << ": a = " << int{A[I / 4 * 4 + 3]}
          << ", b = " << int{B[I / 4 * 4 + 3]} << ", colours " << int{A[I / 4 * 4]} << " and "
          << int{B[I / 4 * 4]};
  }
}

TEST(AlphaPixels, RandomPixelsAndOpacitiesGiveTheReferenceBytes) {
  std::mt19937 Random(22);
  const TRgbaRowFunctions F = RgbaRowFunctions();
  for (int Trial = 0; Trial < 300; ++Trial) {
    const auto Op = static_cast<TAlphaOperation>(Random() % 6);
    const bool Premultiplied = Random() % 2 == 0;
    // Any float in [0, 1] by its bits (denormals among them), or a track bar's hundredths.
    const auto Opacity = [&] {
      if (Random() % 2 == 0) return static_cast<float>(Random() % 101) / 100.0f;
      const auto Bits = static_cast<std::uint32_t>(Random() % 0x3F800001u);
      float S;
      std::memcpy(&S, &Bits, sizeof S);
      return S;
    };
    const float S1 = Opacity(), S2 = Opacity();
    const std::size_t Width = 1 + Random() % 300;
    std::vector<std::uint8_t> A(4 * Width), B(4 * Width);
    for (auto& V : A)
      V = static_cast<std::uint8_t>(Random());
    for (auto& V : B)
      V = static_cast<std::uint8_t>(Random());
    const TPixelAlphaWeights W = PixelAlphaWeights(S1, S2);
    std::vector<std::uint8_t> Expected = A, Got = A;
    CompositeRowReference(Op, Premultiplied, W, Expected.data(), B.data(), Width);
    F.CompositeRow(Op, Premultiplied, W, Got.data(), B.data(), Width);
    ASSERT_EQ(Got, Expected) << Name(Op, Premultiplied, S1, S2) << ", width " << Width;
    // Rows that start a byte or three off any register boundary, which no whole number of
    // pixels reaches; and the point kernels, which share the loop, on them too.
    const auto Off = static_cast<std::size_t>(1 + Trial % 3);
    std::vector<std::uint8_t> Shifted(4 * Width + Off);
    std::copy(A.begin(), A.end(), Shifted.begin() + static_cast<std::ptrdiff_t>(Off));
    F.CompositeRow(Op, Premultiplied, W, Shifted.data() + Off, B.data(), Width);
    ASSERT_TRUE(std::equal(Expected.begin(), Expected.end(),
                           Shifted.begin() + static_cast<std::ptrdiff_t>(Off)))
        << Name(Op, Premultiplied, S1, S2) << ", width " << Width << ", " << Off << " bytes off";
    std::vector<std::uint8_t> PointExpected = A;
    const TPointKernel Add = AddKernel(static_cast<std::int16_t>(Trial - 150));
    ApplyPointRgbaRowReference(PointExpected.data(), Width, Add);
    std::copy(A.begin(), A.end(), Shifted.begin() + static_cast<std::ptrdiff_t>(Off));
    F.PointRow(Shifted.data() + Off, Width, Add);
    ASSERT_TRUE(std::equal(PointExpected.begin(), PointExpected.end(),
                           Shifted.begin() + static_cast<std::ptrdiff_t>(Off)))
        << "add, width " << Width << ", " << Off << " bytes off";
    // B the same rows as A, in place through the public entry.
    std::vector<std::uint8_t> Self = A, SelfExpected = A;
    CompositeRowReference(Op, Premultiplied, W, SelfExpected.data(), A.data(), Width);
    const auto Stride = static_cast<std::ptrdiff_t>(4 * Width);
    Rows::AlphaBlend({Self.data(), Stride}, {Self.data(), Stride}, {Self.data(), Stride},
                     {static_cast<std::int32_t>(Width), 1, Rows::chBgra}, Op, S1, S2,
                     Premultiplied);
    ASSERT_EQ(Self, SelfExpected) << Name(Op, Premultiplied, S1, S2) << " with itself";
  }
}

// Premultiplied over at opacities 1 and 1 is pixman's OVER on a8r8g8b8 (the same bytes in
// memory: blue, green, red, alpha): s + d × (255 − sa) / 255. pixman rounds the one product
// to nearest as ((t + 128) + ((t + 128) >> 8)) >> 8, which is exact for t up to 255², and
// adds with saturation; here the one product is the only rounding and 255 is odd, so no
// quotient is a tie: the bytes agree on every (sa, s, d), including s above sa, where both
// saturate. (pixman differs from the exact formulas where one result takes two products, as
// in atop and xor, which it rounds one at a time; those are not compared.)
TEST(AlphaPixelsPixman, OverEqualsPixmanOnEveryPremultipliedTriple) {
  constexpr int Size = 256;
  std::vector<std::uint32_t> Src(Size * Size), Dst(Size * Size);
  for (std::uint32_t Sa = 0; Sa < 256; ++Sa) {
    // Pixel (x, y): source channel s = x (alpha sa), destination channel d = y, in each
    // channel a different pairing (d, 255 − d, d ^ 0x5A, and alpha d).
    for (std::uint32_t Y = 0; Y < Size; ++Y)
      for (std::uint32_t X = 0; X < Size; ++X) {
        Src[Y * Size + X] = Sa << 24 | X << 16 | ((X * 7) & 255) << 8 | ((X + Y) & 255);
        Dst[Y * Size + X] = Y << 24 | Y << 16 | (255 - Y) << 8 | (Y ^ 0x5A);
      }
    std::vector<std::uint32_t> Ours = Src;
    Rows::AlphaBlend({reinterpret_cast<const std::uint8_t*>(Src.data()), 4 * Size},
                     {reinterpret_cast<const std::uint8_t*>(Dst.data()), 4 * Size},
                     {reinterpret_cast<std::uint8_t*>(Ours.data()), 4 * Size},
                     {Size, Size, Rows::chBgra}, aoOver, 1, 1, true);
    pixman_image_t* S = pixman_image_create_bits(PIXMAN_a8r8g8b8, Size, Size, Src.data(), 4 * Size);
    pixman_image_t* D = pixman_image_create_bits(PIXMAN_a8r8g8b8, Size, Size, Dst.data(), 4 * Size);
    pixman_image_composite32(PIXMAN_OP_OVER, S, nullptr, D, 0, 0, 0, 0, 0, 0, Size, Size);
    pixman_image_unref(S);
    pixman_image_unref(D);
    for (std::size_t I = 0; I < Ours.size(); ++I)
      ASSERT_EQ(Ours[I], Dst[I]) << "sa " << Sa << ", pixel " << I;
  }
}

// TBitmap::Flatten, which the JPEG writer and the tool's --flatten use, is Rows::AlphaBlend's
// plain over at opacities 1 and 1 with an opaque picture of the background behind: every
// alpha against every colour, over three backgrounds.
TEST(PixelAlpha, FlattenIsOverAnOpaqueBackground) {
  for (const std::uint32_t Background : {0x000000u, 0x4D80FFu, 0xFFFFFFu}) {
    SCOPED_TRACE(Background);
    platform::TBitmap B;
    B.SetSize(256, 256);
    B.SetHasAlpha(true);
    std::vector<std::uint8_t> Front(4 * 256 * 256), Behind(4 * 256 * 256);
    for (std::int32_t Y = 0; Y < 256; ++Y)
      for (std::int32_t X = 0; X < 256; ++X) {
        // Alpha Y; the three channels X, 255 - X and X ^ 0x5A.
        const std::uint8_t C[3] = {static_cast<std::uint8_t>(X), static_cast<std::uint8_t>(255 - X),
                                   static_cast<std::uint8_t>(X ^ 0x5A)};
        std::memcpy(B.ScanLine(Y) + 3 * X, C, 3);
        B.AlphaLine(Y)[X] = static_cast<std::uint8_t>(Y);
        std::uint8_t* F =
            &Front[4 * (256 * static_cast<std::size_t>(Y) + static_cast<std::size_t>(X))];
        std::memcpy(F, C, 3);
        F[3] = static_cast<std::uint8_t>(Y);
        std::uint8_t* G =
            &Behind[4 * (256 * static_cast<std::size_t>(Y) + static_cast<std::size_t>(X))];
        G[0] = static_cast<std::uint8_t>(Background),
        G[1] = static_cast<std::uint8_t>(Background >> 8);
        G[2] = static_cast<std::uint8_t>(Background >> 16), G[3] = 255;
      }
    Rows::AlphaBlend({Front.data(), 1024}, {Behind.data(), 1024}, {Front.data(), 1024},
                     {256, 256, Rows::chBgra}, aoOver, 1.0f, 1.0f, false);
    B.Flatten(Background);
    ASSERT_FALSE(B.HasAlpha());
    for (std::int32_t Y = 0; Y < 256; ++Y) {
      const std::uint8_t* Want = &Front[4 * 256 * static_cast<std::size_t>(Y)];
      for (std::int32_t X = 0; X < 256; ++X) {
        ASSERT_EQ(Want[4 * X + 3], 255);
        ASSERT_EQ(std::memcmp(B.ScanLine(Y) + 3 * X, Want + 4 * X, 3), 0)
            << "alpha " << Y << ", colour " << X;
      }
    }
  }
}

}  // namespace
}  // namespace Vistrl::detail
