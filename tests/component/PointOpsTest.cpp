// The point operations: every channel value under a spread of arguments, the worked
// numbers, the invalid factors of Multiply, and chaining on a held buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "component/Vistrl.h"
#include "component/VistrlPointReference.h"
#include "support/Pictures.h"

namespace Vistrl {
namespace {

using platform::TBitmap;
using testing_support::TRecordingPeer;

// ---- Expected values, worked out from the rules without the component's code.

int Clamp255(int T) {
  // The sums passed in stay in plain int: the widest here, 255 + 32768, is far from overflow, so
  // clamping is the only thing that alters the result.
  return T > 255 ? 255 : (T < 0 ? 0 : T);
}

// C * F rounded to the nearest integer, ties to even, saturated to 0..255; computed in
// integers from F's binary digits, so no floating-point rounding can hide in it. Not for
// C == 0 with an infinite F.
int ExactProduct(int C, float F) {
  if (C == 0 || F <= 0.0f || std::isnan(F)) return 0;  // -0 and negatives give 0 as well
  if (std::isinf(F)) return 255;
  int E = 0;
  const float M = std::frexp(F, &E);                            // F = M * 2^E with 0.5 <= M < 1
  // A float carries at most 24 significant binary digits, so scaling M by 2^24 leaves no fraction
  // for the cast to drop. For F = 0.5, M is 0.5, E is 0 and N is 2^23.
  const auto N = static_cast<std::int64_t>(std::ldexp(M, 24));  // exact: 24 digits
  const std::int64_t P = C * N;                                 // C * F = P / 2^K, P < 2^32
  const int K = 24 - E;
  // The two early returns leave K in 1..39, which keeps the shifts by K and K - 1 below within the
  // width of a 64-bit integer. The smallest denormal would otherwise ask for a shift by 172.
  if (K <= 0) return 255;  // F >= 2^24
  if (K >= 40) return 0;   // C * F < 2^-8
  const std::int64_t Whole = P >> K;
  const std::int64_t Rest = P - (Whole << K);
  const std::int64_t Half = std::int64_t{1} << (K - 1);
  // Rest is the part of P below one unit, in steps of 1 / 2^K. With F = 0.5, C = 5 gives Whole 2
  // and Rest equal to Half, an even tie that stays 2; C = 3 gives Whole 1 and the same tie, which
  // goes up to 2.
  const std::int64_t Rounded = Whole + ((Rest > Half || (Rest == Half && Whole % 2 == 1)) ? 1 : 0);
  return Rounded > 255 ? 255 : static_cast<int>(Rounded);
}

// The count is taken modulo 32 first, and only then does a count of 8 or more empty the byte: 40
// becomes 8 and gives 0, while 33 becomes 1 and turns 195 into 390 % 256 = 134.
int ShiftedLeft(int C, int Count) {
  const int N = Count % 32;
  if (N >= 8) return 0;
  return (C * (1 << N)) % 256;
}

// Same reduction of the count as in ShiftedLeft. Division of a non-negative value drops the low
// bits, so 255 by a count of 1 gives 127.
int ShiftedRight(int C, int Count) {
  const int N = Count % 32;
  if (N >= 8) return 0;
  return C / (1 << N);
}

// Naming a factor by its bits fixes the exact single-precision value under test, and is also how
// particular NaN patterns are made.
float FromBits(std::uint32_t Bits) {
  return std::bit_cast<float>(Bits);
}

std::string Hex(std::uint32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "%08X", Value);
  return Text;
}

// GoogleTest allows only letters, digits and underscores in the name of a parameterized test, so a
// minus sign is written as m: -5 becomes m5.
std::string Signed(int Value) {
  return Value < 0 ? "m" + std::to_string(-Value) : std::to_string(Value);
}

// ---- Pictures.

struct TSize {
  std::int32_t Width, Height;
};

// Pixel bytes in buffer order (row 0 = bottom row), padding left out.
std::vector<std::uint8_t> BytesOf(const TBitmap& B) {
  std::vector<std::uint8_t> Result;
  for (std::int32_t R = 0; R < B.Height(); ++R) {
    // ScanLine counts from the top while the buffer starts with the bottom row, so R is turned
    // round. HeldBytes yields the same order, which lets the two results be compared directly.
    const std::uint8_t* Line = B.ScanLine(B.Height() - 1 - R);
    Result.insert(Result.end(), Line, Line + 3 * B.Width());
  }
  return Result;
}

// Every fourth pixel is grey; the others count through the channel values, so that a
// picture of 86 or more coloured pixels holds every value and no pixel is grey by chance.
void FillAllValues(TBitmap& B, TSize Size) {
  B.SetSize(Size.Width, Size.Height);
  // Count runs on past 255 and wraps in the cast to a byte. It moves only on coloured pixels, so
  // their three channels are consecutive values and differ from each other.
  int Count = 0;
  int Pixel = 0;
  for (std::int32_t R = 0; R < Size.Height; ++R) {
    std::uint8_t* Line = B.ScanLine(Size.Height - 1 - R);
    for (std::int32_t C = 0; C < Size.Width; ++C, ++Pixel)
      for (int I = 0; I < 3; ++I)
        Line[3 * C + I] = static_cast<std::uint8_t>(Pixel % 4 == 3 ? Pixel * 5 : Count++);
  }
}

// The held buffer's pixel bytes in buffer order, read with GetPixel.
std::vector<std::uint8_t> HeldBytes(const TVistrel& V, TSize Size) {
  // The bytes go in as blue, green, red, the order in which BytesOf finds them in a scan line.
  std::vector<std::uint8_t> Result;
  for (std::int32_t R = 0; R < Size.Height; ++R)
    for (std::int32_t C = 0; C < Size.Width; ++C) {
      TPixelRec P{};
      V.GetPixel(R, C, P);
      Result.insert(Result.end(), {P.Blue, P.Green, P.Red});
    }
  return Result;
}

// Needs the buffer to be held, so call it after SetPixelAccess(true), and check the marks before
// the release.
void MarkPadding(TVistrel& V, TSize Size) {
  testing_support::MarkHeldPadding(V, Size.Width, Size.Height);
}
void ExpectPaddingMarked(const TVistrel& V, TSize Size) {
  testing_support::ExpectHeldPaddingMarked(V, Size.Width, Size.Height);
}

// ---- Every operation, every channel value.

struct TPointCase {
  // Becomes the suffix of the test name, so it must be unique within the suite and hold only
  // letters, digits and underscores.
  std::string Name;
  // Makes the call on the component as a user would, with the argument already bound; the other
  // two functions describe the same operation for a single channel value.
  std::function<void(TVistrel&)> Apply;
  std::function<std::uint8_t(std::uint8_t)> Channel;  // the component's channel function
  std::function<int(int)> Expected;                   // the rule, written out
};

// GoogleTest finds this by argument-dependent lookup and prints the case by name; without it a
// failure message would show the raw bytes of the struct.
void PrintTo(const TPointCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

std::vector<TPointCase> PointCases() {
  std::vector<TPointCase> Cases;
  // The amounts take in both ends of the 16-bit range and the values about 255, where a whole
  // channel range first saturates. Subtracting -32768 matters because its negation does not fit 16
  // bits; the expected value is worked out in int.
  for (const int A : {-32768, -256, -255, -100, -5, -1, 0, 1, 5, 100, 255, 256, 300, 32767}) {
    const auto Amount = static_cast<std::int16_t>(A);
    // The lambdas capture by copy because they outlive the loop: the tests run long after A and
    // Amount are gone.
    Cases.push_back({"Add_" + Signed(A), [=](TVistrel& V) { V.Add(Amount); },
                     [=](std::uint8_t C) { return detail::AddChannel(C, Amount); },
                     [=](int C) { return Clamp255(C + A); }});
    Cases.push_back({"Subtract_" + Signed(A), [=](TVistrel& V) { V.Subtract(Amount, false); },
                     [=](std::uint8_t C) { return detail::SubtractChannel(C, Amount, false); },
                     [=](int C) { return Clamp255(C - A); }});
    // Reverse means the amount minus the channel: with 300, a channel of 45 gives exactly 255, 46
    // gives 254, and anything lower saturates.
    Cases.push_back({"SubtractReverse_" + Signed(A), [=](TVistrel& V) { V.Subtract(Amount, true); },
                     [=](std::uint8_t C) { return detail::SubtractChannel(C, Amount, true); },
                     [=](int C) { return Clamp255(A - C); }});
  }
  constexpr float Max = std::numeric_limits<float>::max();
  // Only finite factors belong here, since the tests that use these cases expect Apply to succeed
  // on a loaded picture. NaN and infinity have their own fixture, PointOpsInvalid.
  for (const float F : {0.0f,
                        -0.0f,
                        0.5f,
                        0.25f,
                        1.0f,
                        1.5f,
                        2.0f,
                        3.0f,
                        255.0f,
                        256.0f,
                        FromBits(0x3F666666),  // nearest to 0.9
                        FromBits(0x3F8E38E4),  // nearest to 10/9
                        std::nextafter(1.0f, 0.0f),
                        std::nextafter(1.0f, 2.0f),
                        1.0f / 255,
                        256.0f / 255,
                        1e-30f,
                        std::numeric_limits<float>::denorm_min(),
                        Max,
                        -0.5f,
                        -1.0f,
                        -Max}) {
    // The name carries the bits and not a decimal text, as 0.0f and -0.0f, or 1.0f and its
    // neighbours, could otherwise end up with the same name.
    Cases.push_back({"Multiply_" + Hex(std::bit_cast<std::uint32_t>(F)),
                     [=](TVistrel& V) { V.Multiply(F); },
                     [=](std::uint8_t C) { return detail::MultiplyChannel(C, F); },
                     [=](int C) { return ExactProduct(C, F); }});
  }
  Cases.push_back({"Square", [](TVistrel& V) { V.Square(); }, detail::SquareChannel,
                   [](int C) { return std::min(C * C, 255); }});
  for (const int M : {0, 1, 0x0F, 0x55, 0x80, 0xAA, 0xFE, 0xFF}) {
    const auto Mask = static_cast<std::uint8_t>(M);
    Cases.push_back({"And_" + std::to_string(M), [=](TVistrel& V) { V.LogicalAnd(Mask); },
                     [=](std::uint8_t C) { return detail::AndChannel(C, Mask); },
                     [=](int C) { return C & M; }});
    Cases.push_back({"Or_" + std::to_string(M), [=](TVistrel& V) { V.LogicalOr(Mask); },
                     [=](std::uint8_t C) { return detail::OrChannel(C, Mask); },
                     [=](int C) { return C | M; }});
    Cases.push_back({"Xor_" + std::to_string(M), [=](TVistrel& V) { V.LogicalXor(Mask); },
                     [=](std::uint8_t C) { return detail::XorChannel(C, Mask); },
                     [=](int C) { return C ^ M; }});
  }
  // In eight bits, inverting every bit is the same as 255 - C: 100 becomes 155.
  Cases.push_back({"Not", [](TVistrel& V) { V.LogicalNot(); }, detail::NotChannel,
                   [](int C) { return 255 - C; }});
  // The counts surround 8, where a byte runs empty, and the multiples of 32, where the count
  // starts again: 32, 64 and 224 act as 0, 100 as 4, and 255 as 31.
  for (const int N : {0, 1, 2, 7, 8, 9, 31, 32, 33, 40, 63, 64, 65, 100, 224, 255}) {
    const auto Count = static_cast<std::uint8_t>(N);
    Cases.push_back({"ShiftLeft_" + std::to_string(N), [=](TVistrel& V) { V.ShiftLeft(Count); },
                     [=](std::uint8_t C) { return detail::ShiftLeftChannel(C, Count); },
                     [=](int C) { return ShiftedLeft(C, N); }});
    Cases.push_back({"ShiftRight_" + std::to_string(N), [=](TVistrel& V) { V.ShiftRight(Count); },
                     [=](std::uint8_t C) { return detail::ShiftRightChannel(C, Count); },
                     [=](int C) { return ShiftedRight(C, N); }});
  }
  return Cases;
}

// Each test runs once for each entry of PointCases, on a new component. A test that needs a
// picture calls Load; one that leaves it out works on an empty component.
class PointOps : public ::testing::TestWithParam<TPointCase> {
 protected:
  void Load(TSize Size) {
    TBitmap Picture;
    FillAllValues(Picture, Size);
    V.SetBitmap(&Picture);
    // Cleared last, so a test counts only the repaints caused by what it does after loading.
    Peer.Invalidations = 0;
  }
  // Applies the written-out rule to each byte by itself, which is valid because no operation here
  // mixes channels or pixels.
  std::vector<std::uint8_t> ExpectedFrom(const std::vector<std::uint8_t>& Before) const {
    std::vector<std::uint8_t> Result;
    for (const std::uint8_t B : Before)
      Result.push_back(static_cast<std::uint8_t>(GetParam().Expected(B)));
    return Result;
  }

  // Must stay declared before Peer, which is constructed from it and has to be destroyed first.
  TVistrel V{nullptr};
  TRecordingPeer Peer{V};
};

// The pixel bytes of a row come to 723, 15, 12 and 3, so lengths that are and are not multiples of
// four both occur. Only the first size is large enough to hold every channel value.
constexpr TSize Sizes[] = {{241, 2}, {5, 3}, {4, 2}, {1, 3}};

// Tests the channel function alone, without a picture or buffer. When this passes and the picture
// tests fail, the trouble lies in how the rows are walked or the buffer is handled.
TEST_P(PointOps, ChannelFunctionFollowsTheRule) {
  for (int C = 0; C < 256; ++C)
    ASSERT_EQ(GetParam().Channel(static_cast<std::uint8_t>(C)), GetParam().Expected(C))
        << "channel " << C;
}

TEST_P(PointOps, ReleasedPictureIsReadChangedWrittenBackAndRepainted) {
  {
    // Guards the fixture itself: if the fill or the first size changed and a value went missing,
    // the comparisons below would still pass while testing less.
    TBitmap Probe;
    FillAllValues(Probe, Sizes[0]);
    const auto Bytes = BytesOf(Probe);
    for (int C = 0; C < 256; ++C)
      ASSERT_NE(std::find(Bytes.begin(), Bytes.end(), C), Bytes.end()) << "fixture lacks " << C;
  }
  for (const TSize Size : Sizes) {
    SCOPED_TRACE(std::to_string(Size.Width) + " x " + std::to_string(Size.Height));
    Load(Size);
    const auto Before = BytesOf(*V.Bitmap());
    // Counted after loading, so that an equal count after the call means the call gave back
    // whatever blocks it took.
    const std::size_t Blocks = platform::GetMemBlocksInUse();
    GetParam().Apply(V);
    EXPECT_FALSE(V.PixelAccess());
    EXPECT_EQ(Peer.Invalidations, 1);
    EXPECT_EQ(platform::GetMemBlocksInUse(), Blocks);
    const auto After = BytesOf(*V.Bitmap());
    const auto Expected = ExpectedFrom(Before);
    for (std::size_t I = 0; I < After.size(); ++I)
      ASSERT_EQ(After[I], Expected[I]) << "byte " << I << " was " << int{Before[I]};
  }
}

TEST_P(PointOps, HeldBufferAloneChangesAndPaddingStays) {
  for (const TSize Size : Sizes) {
    SCOPED_TRACE(std::to_string(Size.Width) + " x " + std::to_string(Size.Height));
    Load(Size);
    const auto Before = BytesOf(*V.Bitmap());
    V.SetPixelAccess(true);
    // Marked while the buffer is held and before the operation, so that a kernel running past the
    // last pixel of a row is caught by the check further down.
    MarkPadding(V, Size);
    GetParam().Apply(V);
    EXPECT_TRUE(V.PixelAccess());
    EXPECT_EQ(Peer.Invalidations, 0);
    EXPECT_EQ(BytesOf(*V.Bitmap()), Before) << "the bitmap waits for the release";
    const auto Expected = ExpectedFrom(Before);
    EXPECT_EQ(HeldBytes(V, Size), Expected);
    ExpectPaddingMarked(V, Size);
    // The release is the single point at which the changed bytes reach the bitmap and the repaint
    // is asked for, however the buffer was changed.
    V.SetPixelAccess(false);
    EXPECT_EQ(Peer.Invalidations, 1);
    EXPECT_EQ(BytesOf(*V.Bitmap()), Expected);
  }
}

TEST_P(PointOps, EmptyPictureCannotBeAcquired) {
  const std::size_t Blocks = platform::GetMemBlocksInUse();
  try {
    GetParam().Apply(V);
    // FAIL returns from the test, so the checks after the catch are reached only when the expected
    // error was raised.
    FAIL() << "no error";
  } catch (const EVTBitmapConvert& E) {
    EXPECT_STREQ(E.what(), "Unable to get bitmap.");
  }
  EXPECT_FALSE(V.PixelAccess());
  EXPECT_EQ(platform::GetMemBlocksInUse(), Blocks);
  EXPECT_EQ(Peer.Invalidations, 0);
}

// The name function supplies the suffix of each test; GoogleTest rejects duplicate or malformed
// names when it registers them.
INSTANTIATE_TEST_SUITE_P(EveryValue, PointOps, ::testing::ValuesIn(PointCases()),
                         [](const auto& Info) { return Info.param.Name; });

// ---- The row kernel: whole words and the bytes after them.

TEST(PointOpsKernel, TableReachesExactlyTheGivenBytes) {
  detail::TChannelTable Table;
  // C * 7 + 3 maps no byte to itself, because 6 * C + 3 is odd and so never a multiple of 256. A
  // byte that was skipped, or changed when it should not be, therefore always shows; so does one
  // mapped twice, as 0 goes to 3 and then to 24.
  for (int C = 0; C < 256; ++C)
    Table[C] = static_cast<std::uint8_t>((C * 7 + 3) % 256);
  std::mt19937 Random(3);
  // Eight offsets give every start position within an eight-byte word, and counts up to 40 give
  // from none to five words' worth of bytes with every possible remainder.
  for (std::size_t Offset = 0; Offset < 8; ++Offset)
    for (std::size_t Count = 0; Count <= 40; ++Count) {
      // The 16 spare bytes catch writes past the end, as the Offset bytes in front catch writes
      // before the start. They also keep the vector non-empty when both offset and count are 0.
      std::vector<std::uint8_t> Before(Offset + Count + 16);
      for (std::uint8_t& B : Before)
        B = static_cast<std::uint8_t>(Random());
      std::vector<std::uint8_t> After = Before;
      detail::ApplyTableToRow(After.data() + Offset, Count, Table);
      for (std::size_t I = 0; I < After.size(); ++I) {
        const bool Inside = I >= Offset && I < Offset + Count;
        ASSERT_EQ(After[I], Inside ? Table[Before[I]] : Before[I])
            << "offset " << Offset << ", count " << Count << ", byte " << I;
      }
    }
}

// ---- The numbers worked out by hand.

struct TWorkedCase {
  const char* What;
  std::function<void(TVistrel&)> Apply;
  // Pairs of channel value before and after the operation, both in 0..255, since they are narrowed
  // to bytes when used.
  std::vector<std::pair<int, int>> InOut;
};

TEST(PointOpsWorked, HandWorkedValues) {
  const float NearNineTenths = FromBits(0x3F666666);
  // 230 times this factor is about 255.56, which rounds to 256 and saturates to 255; 229 gives
  // about 254.44 and so 254.
  const float NearTenNinths = FromBits(0x3F8E38E4);
  const std::vector<TWorkedCase> Cases = {
      {"Add 5", [](TVistrel& V) { V.Add(5); }, {{100, 105}, {250, 255}, {251, 255}, {0, 5}}},
      {"Add -5", [](TVistrel& V) { V.Add(-5); }, {{3, 0}, {5, 0}, {6, 1}, {255, 250}}},
      {"Add 32767", [](TVistrel& V) { V.Add(32767); }, {{0, 255}, {1, 255}, {255, 255}}},
      {"Add -32768", [](TVistrel& V) { V.Add(-32768); }, {{0, 0}, {254, 0}, {255, 0}}},
      {"Subtract 10", [](TVistrel& V) { V.Subtract(10, false); }, {{5, 0}, {10, 0}, {200, 190}}},
      {"Subtract 10 reverse",
       [](TVistrel& V) { V.Subtract(10, true); },
       {{5, 5}, {10, 0}, {200, 0}}},
      {"Subtract 255 reverse",
       [](TVistrel& V) { V.Subtract(255, true); },
       {{0, 255}, {1, 254}, {200, 55}, {255, 0}}},
      {"Subtract 300 reverse",
       [](TVistrel& V) { V.Subtract(300, true); },
       {{10, 255}, {45, 255}, {46, 254}, {100, 200}}},
      {"Subtract -20",
       [](TVistrel& V) { V.Subtract(-20, false); },
       {{250, 255}, {235, 255}, {100, 120}}},
      {"Multiply 0.5",
       [](TVistrel& V) { V.Multiply(0.5f); },
       {{1, 0}, {3, 2}, {5, 2}, {7, 4}, {255, 128}}},
      // Exact products just below 229.5 and 13.5; in single precision they would round up.
      {"Multiply 0.9f", [=](TVistrel& V) { V.Multiply(NearNineTenths); }, {{255, 229}, {15, 13}}},
      {"Multiply 10/9f", [=](TVistrel& V) { V.Multiply(NearTenNinths); }, {{229, 254}, {230, 255}}},
      {"Multiply 0", [](TVistrel& V) { V.Multiply(0.0f); }, {{0, 0}, {128, 0}, {255, 0}}},
      {"Multiply -0", [](TVistrel& V) { V.Multiply(-0.0f); }, {{0, 0}, {255, 0}}},
      {"Multiply -2", [](TVistrel& V) { V.Multiply(-2.0f); }, {{0, 0}, {1, 0}, {255, 0}}},
      {"Multiply -1e-30", [](TVistrel& V) { V.Multiply(-1e-30f); }, {{0, 0}, {255, 0}}},
      {"Square",
       [](TVistrel& V) { V.Square(); },
       {{0, 0}, {1, 1}, {15, 225}, {16, 255}, {255, 255}}},
      {"ShiftLeft 1", [](TVistrel& V) { V.ShiftLeft(1); }, {{128, 0}, {255, 254}, {195, 134}}},
      {"ShiftRight 1", [](TVistrel& V) { V.ShiftRight(1); }, {{255, 127}, {1, 0}}},
      {"ShiftLeft 0", [](TVistrel& V) { V.ShiftLeft(0); }, {{195, 195}, {255, 255}}},
      {"ShiftLeft 8", [](TVistrel& V) { V.ShiftLeft(8); }, {{1, 0}, {255, 0}}},
      {"ShiftRight 8", [](TVistrel& V) { V.ShiftRight(8); }, {{128, 0}, {255, 0}}},
      {"ShiftLeft 31", [](TVistrel& V) { V.ShiftLeft(31); }, {{1, 0}, {255, 0}}},
      {"ShiftRight 31", [](TVistrel& V) { V.ShiftRight(31); }, {{255, 0}}},
      {"ShiftLeft 32", [](TVistrel& V) { V.ShiftLeft(32); }, {{195, 195}, {1, 1}}},
      {"ShiftRight 32", [](TVistrel& V) { V.ShiftRight(32); }, {{195, 195}}},
      {"ShiftLeft 33", [](TVistrel& V) { V.ShiftLeft(33); }, {{128, 0}, {195, 134}}},
      {"ShiftRight 33", [](TVistrel& V) { V.ShiftRight(33); }, {{255, 127}}},
      {"ShiftLeft 255", [](TVistrel& V) { V.ShiftLeft(255); }, {{1, 0}, {255, 0}}},
      {"ShiftRight 255", [](TVistrel& V) { V.ShiftRight(255); }, {{255, 0}}},
      {"Xor 255", [](TVistrel& V) { V.LogicalXor(255); }, {{0, 255}, {100, 155}}},
      {"And 0", [](TVistrel& V) { V.LogicalAnd(0); }, {{255, 0}, {77, 0}}},
      {"Or 255", [](TVistrel& V) { V.LogicalOr(255); }, {{0, 255}, {77, 255}}},
  };
  for (const TWorkedCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    // One grey pixel per input, in a single row, so every channel gets each input.
    const auto W = static_cast<std::int32_t>(Case.InOut.size());
    TBitmap Picture;
    Picture.SetSize(W, 1);
    for (std::int32_t C = 0; C < W; ++C) {
      const auto In = static_cast<std::uint8_t>(Case.InOut[static_cast<std::size_t>(C)].first);
      testing_support::PutPixel(Picture, C, 0, TPixelRec{In, In, In});
    }
    // A new component for each case, so no result can carry over from the case before.
    TVistrel V(nullptr);
    V.SetBitmap(&Picture);
    Case.Apply(V);
    for (std::int32_t C = 0; C < W; ++C) {
      const auto [In, Out] = Case.InOut[static_cast<std::size_t>(C)];
      const auto O = static_cast<std::uint8_t>(Out);
      EXPECT_EQ(testing_support::PixelAt(*V.Bitmap(), C, 0), (TPixelRec{O, O, O}))
          << "input " << In;
    }
  }
}

// ---- Multiply's rounding, beyond the listed factors.

TEST(PointOpsMultiply, FactorsAtEveryRoundingBoundary) {
  // For each channel and each result, the factors that put the product nearest to the .5
  // between two results: a product formed or rounded in single precision goes wrong here.
  for (int C = 1; C < 256; ++C)
    for (int T = 0; T < 256; ++T) {
      // The tie is formed in long double and then rounded to float, so it may land on either side
      // of the true boundary; the two neighbours cover both sides. For C = 3 and T = 1 it is
      // exactly 0.5: the product 1.5 goes to 2, and the next lower factor gives 1.
      const auto Tie = static_cast<float>((T + 0.5L) / C);
      for (const float F :
           {std::nextafter(Tie, 0.0f), Tie, std::nextafter(Tie, std::numeric_limits<float>::max())})
        ASSERT_EQ(detail::MultiplyChannel(static_cast<std::uint8_t>(C), F), ExactProduct(C, F))
            << C << " * " << Hex(std::bit_cast<std::uint32_t>(F));
    }
}

TEST(PointOpsMultiply, RandomFiniteFactors) {
  // The seed is fixed, so a failure comes back with the same factors on a rerun.
  std::mt19937 Random(20261222);
  // Reaches a little below zero, where the result is 0, and up to 4, where most channel values
  // already saturate.
  std::uniform_real_distribution<float> Near(-0.5f, 4.0f);
  for (int I = 0; I < 4000; ++I) {
    // Half over the useful range, half any finite bit pattern.
    float F = Near(Random);
    // Random bits spread the factors over all exponents and both signs. Patterns for infinity and
    // NaN are drawn again, as Multiply can refuse those.
    if (I % 2 == 1) do
        F = std::bit_cast<float>(static_cast<std::uint32_t>(Random()));
      while (!std::isfinite(F));
    for (int C = 0; C < 256; ++C)
      ASSERT_EQ(detail::MultiplyChannel(static_cast<std::uint8_t>(C), F), ExactProduct(C, F))
          << C << " * " << Hex(std::bit_cast<std::uint32_t>(F));
  }
}

// ---- Factors that are not finite.

class PointOpsInvalid : public ::testing::Test {
 protected:
  static constexpr TSize Size{5, 3};
  // Zeros in the pattern are raised to 1, so a picture loaded with WithZero false has no channel
  // that makes an infinite factor invalid. With true, exactly one channel is zero.
  void Load(bool WithZero) {
    TBitmap Picture;
    Picture.SetSize(Size.Width, Size.Height);
    testing_support::FillPattern(Picture);
    for (std::int32_t Y = 0; Y < Size.Height; ++Y)
      for (std::int32_t X = 0; X < Size.Width; ++X) {
        TPixelRec P = testing_support::PixelAt(Picture, X, Y);
        for (std::uint8_t* Ch : {&P.Blue, &P.Green, &P.Red})
          if (*Ch == 0) *Ch = 1;
        testing_support::PutPixel(Picture, X, Y, P);
      }
    // The very last channel the buffer order reaches: a picture changed up to the point
    // where the invalid product shows is left half changed.
    if (WithZero) {
      // Row 0 of the picture is the top one, which is last in buffer order, and red is the last
      // byte of its pixel.
      TPixelRec P = testing_support::PixelAt(Picture, Size.Width - 1, 0);
      P.Red = 0;
      testing_support::PutPixel(Picture, Size.Width - 1, 0, P);
    }
    V.SetBitmap(&Picture);
    Peer.Invalidations = 0;
  }

  TVistrel V{nullptr};
  TRecordingPeer Peer{V};
};

// Quiet and signaling patterns with either sign bit, so that the refusal cannot depend on one
// particular NaN encoding.
const float NaNs[] = {
    std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
    std::numeric_limits<float>::signaling_NaN(), FromBits(0x7F800001), FromBits(0xFFFFFFFF)};

TEST_F(PointOpsInvalid, NaNFactorIsRefusedBeforeAnyBufferIsTaken) {
  for (const float F : NaNs) {
    SCOPED_TRACE(Hex(std::bit_cast<std::uint32_t>(F)));
    Load(false);
    const auto Before = BytesOf(*V.Bitmap());
    const std::size_t Blocks = platform::GetMemBlocksInUse();
    try {
      V.Multiply(F);
      FAIL() << "no error";
    } catch (const platform::EInvalidOp& E) {
      EXPECT_STREQ(E.what(), "Invalid floating point operation");
    }
    EXPECT_FALSE(V.PixelAccess());
    EXPECT_EQ(platform::GetMemBlocksInUse(), Blocks);
    EXPECT_EQ(Peer.Invalidations, 0);
    EXPECT_EQ(BytesOf(*V.Bitmap()), Before);

    // Held: the buffer stays held and unchanged.
    V.SetPixelAccess(true);
    const auto Held = HeldBytes(V, Size);
    EXPECT_THROW(V.Multiply(F), platform::EInvalidOp);
    EXPECT_TRUE(V.PixelAccess());
    // Blocks was counted with no buffer held, so the one extra block is the buffer that the failed
    // call must leave alone.
    EXPECT_EQ(platform::GetMemBlocksInUse(), Blocks + 1);
    EXPECT_EQ(HeldBytes(V, Size), Held);
    V.SetPixelAccess(false);
  }
  // Refused before the bracket: an empty picture is not even tried.
  TVistrel Empty(nullptr);
  // A finite factor would raise EVTBitmapConvert here, as EmptyPictureCannotBeAcquired shows, so
  // the type of the error proves which check comes first.
  EXPECT_THROW(Empty.Multiply(NaNs[0]), platform::EInvalidOp);
}

TEST_F(PointOpsInvalid, InfiniteFactorSaturatesEveryNonZeroChannel) {
  constexpr float Inf = std::numeric_limits<float>::infinity();
  for (const bool Held : {false, true})
    for (const float F : {Inf, -Inf}) {
      SCOPED_TRACE(std::string(F > 0 ? "+inf" : "-inf") + (Held ? " held" : " released"));
      Load(false);
      if (Held) V.SetPixelAccess(true);
      V.Multiply(F);
      if (Held) V.SetPixelAccess(false);
      // One repaint either way: from Multiply itself when it took the buffer, or from the release
      // when the caller held it.
      EXPECT_EQ(Peer.Invalidations, 1);
      for (const std::uint8_t B : BytesOf(*V.Bitmap()))
        ASSERT_EQ(B, F > 0 ? 255 : 0);
    }
}

// Zero times infinity has no defined value, so a single zero channel makes the whole call fail,
// with either sign of the factor. The bytes must come out as they were, including those ahead of
// the zero.
TEST_F(PointOpsInvalid, InfiniteFactorWithAZeroChannelChangesNothing) {
  constexpr float Inf = std::numeric_limits<float>::infinity();
  for (const float F : {Inf, -Inf}) {
    SCOPED_TRACE(F > 0 ? "+inf" : "-inf");
    Load(true);
    const auto Before = BytesOf(*V.Bitmap());
    const std::size_t Blocks = platform::GetMemBlocksInUse();
    try {
      V.Multiply(F);
      FAIL() << "no error";
    } catch (const platform::EInvalidOp& E) {
      EXPECT_STREQ(E.what(), "Invalid floating point operation");
    }
    EXPECT_FALSE(V.PixelAccess()) << "the buffer the call took is given back";
    EXPECT_EQ(platform::GetMemBlocksInUse(), Blocks);
    EXPECT_EQ(BytesOf(*V.Bitmap()), Before);

    V.SetPixelAccess(true);
    // Counts from here, so the check below covers the held call alone and not the released one
    // above.
    Peer.Invalidations = 0;
    EXPECT_THROW(V.Multiply(F), platform::EInvalidOp);
    EXPECT_TRUE(V.PixelAccess()) << "a buffer the caller holds stays held";
    EXPECT_EQ(HeldBytes(V, Size), Before);
    EXPECT_EQ(Peer.Invalidations, 0);
    // Writing back after the failed call must also leave the bitmap as it was, since the held
    // buffer never changed.
    V.SetPixelAccess(false);
    EXPECT_EQ(BytesOf(*V.Bitmap()), Before);
  }
}

// ---- Chaining on a held buffer.

TEST(PointOpsChain, AddThenSubtractSaturatesBetweenStepsAndWritesBackOnce) {
  constexpr TSize Size{241, 2};
  TBitmap Picture;
  FillAllValues(Picture, Size);
  TVistrel V(nullptr);
  TRecordingPeer Peer(V);
  V.SetBitmap(&Picture);
  Peer.Invalidations = 0;
  const auto Before = BytesOf(*V.Bitmap());
  const std::size_t Blocks = platform::GetMemBlocksInUse();
  V.SetPixelAccess(true);
  // A channel of 200 saturates to 255 here and comes down to 155 in the next step, while 150 goes
  // to 250 and back to 150. If the two amounts were merged into one they would cancel and leave
  // 200, so the expected result is the smaller of the old value and 155.
  V.Add(100);
  V.Subtract(100, false);
  EXPECT_EQ(platform::GetMemBlocksInUse(), Blocks + 1) << "one buffer for the chain";
  EXPECT_EQ(Peer.Invalidations, 0);
  EXPECT_EQ(BytesOf(*V.Bitmap()), Before);
  V.SetPixelAccess(false);
  EXPECT_EQ(Peer.Invalidations, 1);
  const auto After = BytesOf(*V.Bitmap());
  for (std::size_t I = 0; I < After.size(); ++I)
    ASSERT_EQ(After[I], std::min<int>(Before[I], 155)) << "byte " << I;
}

}  // namespace
}  // namespace Vistrl
