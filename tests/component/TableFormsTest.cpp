// The table of operations' own forms of every entry, on the chosen target (the suites run
// once per target): each entry's rows form gives, on three channels, the bytes its call
// leaves in a component, into other rows and in place, rows either way up in memory; on
// four, the same colours with alpha carried as the entry's kind says. Each point operation's
// kernel of its own gives its channel function tabulated, byte for byte, through the target's
// row kernels on three channels and on four, and the tabulated kind itself gives any table
// on rows of every length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "component/Vistrl.h"
#include "component/VistrlInto.h"
#include "component/VistrlOperations.h"
#include "component/VistrlPointReference.h"
#include "component/VistrlRows.h"
#include "component/VistrlTargets.h"

namespace Vistrl {
namespace {

namespace Ops = Vistrl::Ops;
using detail::TPointKernel;
using platform::TBitmap;

// The values each argument is tried with: both ends of its range and a few between, every
// word of a choice, the second picture (filled in by the caller). Bytes is every value of a
// byte-wide argument, for the point kernels' test.
std::vector<Ops::TValue> Values(const Ops::TOperationInfo& Op, const Ops::TArgument& Arg,
                                bool Bytes) {
  std::vector<Ops::TValue> Result;
  switch (Arg.Type) {
    case Ops::TType::Int16:
    case Ops::TType::Byte:
    case Ops::TType::Int32: {
      std::vector<std::int64_t> Tried = {static_cast<std::int64_t>(Arg.Low), 0, 1, 2, 3};
      // A pass count is kept small: every pass over the picture is a whole morphology.
      if (Arg.Type != Ops::TType::Int32)
        Tried.insert(Tried.end(),
                     {7, 37, -1, -200, 255, 256, 300, static_cast<std::int64_t>(Arg.High)});
      if (Bytes && Arg.Type == Ops::TType::Byte)
        for (std::int64_t V = 0; V < 256; ++V)
          Tried.push_back(V);
      if (Bytes && Arg.Type == Ops::TType::Int16)
        for (std::int64_t V = -300; V <= 300; V += 7)
          Tried.push_back(V);
      std::sort(Tried.begin(), Tried.end());
      Tried.erase(std::unique(Tried.begin(), Tried.end()), Tried.end());
      for (const std::int64_t V : Tried)
        if (static_cast<double>(V) >= Arg.Low && static_cast<double>(V) <= Arg.High)
          Result.push_back(Ops::IntegerArgument(Op, Arg, V));
      break;
    }
    case Ops::TType::Single: {
      std::vector<double> Tried = {0, 0.25, 0.7, 1};
      if (Arg.High > 1)
        Tried = {-2, -0.5, 0, 1e-3, 0.25, 0.5, 0.9, 1, 1.5, 2.5, 3.3, 100, 255.5, 300, 1e30};
      for (const double V : Tried)
        if (V >= Arg.Low && V <= Arg.High) Result.push_back(Ops::NumberArgument(Op, Arg, V));
      break;
    }
    case Ops::TType::Choice:
      for (const char* Word : Arg.Choices)
        Result.push_back(Ops::ChoiceArgument(Op, Arg, Word));
      break;
    case Ops::TType::Picture:
      Result.emplace_back();
      break;
  }
  return Result;
}

// Every combination of the arguments' values.
std::vector<Ops::TStep> Steps(const Ops::TOperationInfo& Op, bool Bytes = false) {
  std::vector<Ops::TStep> Result(1);
  Result[0].Operation = &Op;
  for (std::size_t A = 0; A < Op.Arguments.size(); ++A) {
    std::vector<Ops::TStep> Next;
    for (const Ops::TStep& S : Result)
      for (const Ops::TValue& V : Values(Op, Op.Arguments[A], Bytes)) {
        Ops::TStep T = S;
        T.Args[A] = V;
        Next.push_back(T);
      }
    Result = std::move(Next);
  }
  return Result;
}

std::string Describe(const Ops::TStep& S) {
  std::string Text = S.Operation->Name;
  for (std::size_t A = 0; A < S.Operation->Arguments.size(); ++A) {
    const Ops::TValue& V = S.Args[A];
    switch (S.Operation->Arguments[A].Type) {
      case Ops::TType::Single:
        Text += " " + std::to_string(V.Number);
        break;
      case Ops::TType::Choice:
        Text += " " + V.Word;
        break;
      case Ops::TType::Picture:
        Text += " SECOND";
        break;
      default:
        Text += " " + std::to_string(V.Integer);
    }
  }
  return Text;
}

// A picture's pixels packed into rows of Channels bytes a pixel, in the order of the
// component's buffer (the bottom row of the picture first), alpha a function of the colours.
std::vector<std::uint8_t> Packed(const TBitmap& B, int Channels) {
  const std::int32_t W = B.Width(), H = B.Height();
  std::vector<std::uint8_t> Out(static_cast<std::size_t>(W) * static_cast<std::size_t>(H) *
                                static_cast<std::size_t>(Channels));
  std::size_t I = 0;
  for (std::int32_t Y = H - 1; Y >= 0; --Y)
    for (std::int32_t X = 0; X < W; ++X) {
      const std::uint8_t* P = B.ScanLine(Y) + 3 * X;
      for (int C = 0; C < 3; ++C)
        Out[I++] = P[C];
      if (Channels == 4) Out[I++] = static_cast<std::uint8_t>(P[0] * 7 + P[1] * 13 + P[2] * 29);
    }
  return Out;
}

// The rows in the other order in memory.
std::vector<std::uint8_t> Upwards(const std::vector<std::uint8_t>& Bytes, std::ptrdiff_t RowBytes) {
  std::vector<std::uint8_t> Out(Bytes.size());
  const auto Row = static_cast<std::size_t>(RowBytes);
  for (std::size_t At = 0; At < Bytes.size(); At += Row)
    std::memcpy(Out.data() + Out.size() - At - Row, Bytes.data() + At, Row);
  return Out;
}

std::uint8_t AlphaOf(const std::uint8_t* Pixel) {
  return static_cast<std::uint8_t>(Pixel[0] * 7 + Pixel[1] * 13 + Pixel[2] * 29);
}

std::shared_ptr<TBitmap> RandomPicture(std::int32_t W, std::int32_t H, std::mt19937& Random) {
  auto B = std::make_shared<TBitmap>();
  B->SetSize(W, H);
  for (std::int32_t Y = 0; Y < H; ++Y)
    for (std::int32_t I = 0; I < 3 * W; ++I)
      // Now and then a run of small values: equal channels that the majority counts for
      // neither, and zeros.
      B->ScanLine(Y)[I] = static_cast<std::uint8_t>(I % 5 == 0 ? Random() % 3 : Random());
  return B;
}

struct TSize {
  std::int32_t Width, Height;
};
constexpr TSize Sizes[] = {{1, 1}, {2, 3}, {7, 5}, {33, 4}};

TEST(TableForms, EveryEntrysRowsGiveItsCallsBytes) {
  std::mt19937 Random(11);
  for (const TSize Size : Sizes) {
    const auto Source = RandomPicture(Size.Width, Size.Height, Random);
    const auto Second = RandomPicture(Size.Width, Size.Height, Random);
    const std::vector<std::uint8_t> From3 = Packed(*Source, 3), Behind3 = Packed(*Second, 3);
    const std::vector<std::uint8_t> From4 = Packed(*Source, 4), Behind4 = Packed(*Second, 4);
    const std::size_t Pixels = From3.size() / 3;
    for (const Ops::TOperationInfo& Op : Ops::Operations()) {
      ASSERT_NE(Op.Rows, nullptr) << Op.Name;
      for (Ops::TStep Step : Steps(Op)) {
        SCOPED_TRACE(Describe(Step) + " on " + std::to_string(Size.Width) + " x " +
                     std::to_string(Size.Height));
        const std::size_t K = Ops::PictureArgument(Op);
        if (K < Op.Arguments.size()) Step.Args[K].Picture = Second;
        TVistrel V(nullptr);
        V.SetBitmap(Source.get());
        Op.Call(V, Step);
        const std::vector<std::uint8_t> Want = Packed(*V.Bitmap(), 3);

        for (const int Channels : {3, 4}) {
          const auto RowBytes = static_cast<std::ptrdiff_t>(Channels * Size.Width);
          const Rows::TShape Shape{Size.Width, Size.Height, static_cast<Rows::TChannels>(Channels)};
          const std::vector<std::uint8_t>& From = Channels == 3 ? From3 : From4;
          const std::vector<std::uint8_t>& Behind = Channels == 3 ? Behind3 : Behind4;
          // Blend's four channels weigh by the alphas: its colours are the rows' own affair.
          if (Channels == 4 && K < Op.Arguments.size()) continue;
          // Into other rows, and in place on rows that run upwards in memory (row 0 last).
          std::vector<std::uint8_t> Into(From.size(), 0xA5);
          Op.Rows(Step, {From.data(), RowBytes}, {Behind.data(), RowBytes}, {Into.data(), RowBytes},
                  Shape);
          std::vector<std::uint8_t> Up = Upwards(From, RowBytes);
          const std::vector<std::uint8_t> BehindUp = Upwards(Behind, RowBytes);
          const std::ptrdiff_t Last = (Size.Height - 1) * RowBytes;
          Op.Rows(Step, {Up.data() + Last, -RowBytes}, {BehindUp.data() + Last, -RowBytes},
                  {Up.data() + Last, -RowBytes}, Shape);
          EXPECT_EQ(Upwards(Up, RowBytes), Into) << Channels << " channels";
          std::size_t Wrong = 0;
          for (std::size_t P = 0; P < Pixels && Wrong < 3; ++P) {
            const std::uint8_t* Got = Into.data() + P * static_cast<std::size_t>(Channels);
            const bool Colours = std::memcmp(Got, Want.data() + 3 * P, 3) == 0;
            // A point operation leaves alpha; the others move or choose whole pixels.
            const bool Kept =
                Channels == 3 || Got[3] == (Op.Channel != nullptr ? From[4 * P + 3] : AlphaOf(Got));
            if (!Colours || !Kept) {
              ++Wrong;
              ADD_FAILURE() << Channels << " channels: pixel " << P
                            << (Colours ? " has the wrong alpha" : " has other colours");
            }
          }
        }
      }
    }
  }
}

TEST(TableForms, ErrorsOfTheCallAreTheRowsErrors) {
  // The component refuses an infinite factor where a channel is 0, before any byte changes;
  // the form refuses the same, with the same error and nothing written.
  const Ops::TOperationInfo* Found = nullptr;
  for (const Ops::TOperationInfo& Op : Ops::Operations())
    for (const Ops::TArgument& Arg : Op.Arguments)
      if (Arg.Type == Ops::TType::Single && Op.Channel != nullptr) Found = &Op;
  ASSERT_NE(Found, nullptr);
  Ops::TStep Step;
  Step.Operation = Found;
  Step.Args[0].Number = std::numeric_limits<float>::infinity();
  std::vector<std::uint8_t> Row = {0, 5, 9, 1, 2, 3}, Into(6, 0xA5);
  const Rows::TShape Shape{2, 1, Rows::chBgr};
  EXPECT_THROW(Found->Rows(Step, {Row.data(), 6}, {Row.data(), 6}, {Into.data(), 6}, Shape),
               platform::EInvalidOp);
  EXPECT_EQ(Into, std::vector<std::uint8_t>(6, 0xA5));
  TVistrel V(nullptr);
  V.Bitmap()->SetSize(2, 1);
  std::memcpy(V.Bitmap()->ScanLine(0), Row.data(), 6);
  EXPECT_THROW(Found->Call(V, Step), platform::EInvalidOp);
}

// Each point operation's channel function at the values worked out by hand where it turns
// (saturation, rounding, the bits that go), through the chain's words and every form: the
// call on a component, the rows on three channels and on four.
TEST(TableForms, ChannelsAtHandWorkedValues) {
  struct TCase {
    const char* Chain;
    std::uint8_t C, Want;
  };
  constexpr TCase Cases[] = {
      {"add 20", 235, 255},
      {"add 20", 236, 255},
      {"add -20", 19, 0},
      {"subtract 20", 19, 0},
      {"subtract -300", 1, 255},
      {"subtract-from 255", 0, 255},
      {"subtract-from 100", 101, 0},
      {"multiply 0.5", 5, 2},
      {"multiply 0.5", 7, 4},
      {"multiply 1.5", 170, 255},
      {"multiply -1", 9, 0},
      {"square", 15, 225},
      {"square", 16, 255},
      {"and 0xF0", 0x5A, 0x50},
      {"or 0x0F", 0x50, 0x5F},
      {"xor 255", 0x0F, 0xF0},
      {"not", 200, 55},
      {"shl 1", 195, 134},
      {"shl 33", 3, 6},
      {"shl 8", 1, 0},
      {"shr 2", 255, 63},
      {"shr 32", 77, 77},
  };
  constexpr Ops::TFront Front{"the help", "a picture", "picture"};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Chain);
    const Ops::TStep Step = Ops::ParseChain(Ops::SplitChainText(Case.Chain), Front)[0];
    ASSERT_NE(Step.Operation->Channel, nullptr);
    EXPECT_EQ(Step.Operation->Channel(Case.C, Step), Case.Want);
    TVistrel V(nullptr);
    V.Bitmap()->SetSize(1, 1);
    std::memset(V.Bitmap()->ScanLine(0), Case.C, 3);
    Step.Operation->Call(V, Step);
    EXPECT_EQ(V.Bitmap()->ScanLine(0)[1], Case.Want) << "the call";
    for (const Rows::TChannels Channels : {Rows::chBgr, Rows::chBgra}) {
      std::uint8_t Pixel[4] = {Case.C, Case.C, Case.C, 99};
      Step.Operation->Rows(Step, {Pixel, 4}, {Pixel, 4}, {Pixel, 4}, {1, 1, Channels});
      EXPECT_EQ(Pixel[2], Case.Want) << static_cast<int>(Channels) << " channels";
      // Alpha on four channels, a byte past the row on three: left either way.
      EXPECT_EQ(Pixel[3], 99) << static_cast<int>(Channels) << " channels";
    }
  }
}

// The bytes Apply leaves in rows of every value, three copies of 0 to 255 shifted by one
// more at each length, so that every value meets every position in a register.
std::vector<std::uint8_t> ThroughRows(const TPointKernel& Kernel, std::size_t Length) {
  std::vector<std::uint8_t> Bytes(Length);
  for (std::size_t I = 0; I < Length; ++I)
    Bytes[I] = static_cast<std::uint8_t>(I * 7 + Length);
  detail::PointRowFunction()(Bytes.data(), Bytes.size(), Kernel);
  return Bytes;
}

TEST(TablePointKernels, OwnKernelsGiveTheirChannelFunctionTabulated) {
  for (const Ops::TOperationInfo& Op : Ops::Operations()) {
    if (Op.Channel == nullptr) continue;
    for (const Ops::TStep& Step : Steps(Op, true)) {
      SCOPED_TRACE(Describe(Step));
      const TPointKernel Own = Ops::PointKernel(Step);
      const TPointKernel Table =
          detail::TableKernel([&](std::uint8_t C) { return Op.Channel(C, Step); });
      for (unsigned C = 0; C < 256; ++C)
        ASSERT_EQ(detail::PointChannel(Own, static_cast<std::uint8_t>(C)), Table.Results[C])
            << "channel " << C;
      for (const std::size_t Length : {std::size_t{768}, std::size_t{37}, std::size_t{1}})
        ASSERT_EQ(ThroughRows(Own, Length), ThroughRows(Table, Length)) << Length << " bytes";
      // Four channels: the colours as the table gives them, alpha left.
      std::vector<std::uint8_t> Four(4 * 300), Into(Four.size());
      for (std::size_t I = 0; I < Four.size(); ++I)
        Four[I] = static_cast<std::uint8_t>(I * 5 + I / 4);
      detail::PointRows(Own, {Four.data(), 0}, {Into.data(), 0}, {300, 1, Rows::chBgra});
      for (std::size_t I = 0; I < Four.size(); ++I)
        ASSERT_EQ(Into[I], I % 4 == 3 ? Four[I] : Table.Results[Four[I]]) << "byte " << I;
    }
  }
}

TEST(TablePointKernels, TheTabulatedKindGivesAnyTableOnEveryRow) {
  std::mt19937 Random(5);
  for (int Round = 0; Round < 8; ++Round) {
    TPointKernel K =
        detail::TableKernel([&](std::uint8_t) { return static_cast<std::uint8_t>(Random()); });
    const TPointKernel Plain = K;
    for (std::size_t Length = 0; Length < 300; Length += Length < 80 ? 1 : 37) {
      // In place, with the bytes around the row guarded.
      std::vector<std::uint8_t> Bytes(Length + 2 * 64, 0xA5), Want;
      for (std::size_t I = 0; I < Length; ++I)
        Bytes[64 + I] = static_cast<std::uint8_t>(Random());
      Want = Bytes;
      for (std::size_t I = 0; I < Length; ++I)
        Want[64 + I] = Plain.Results[Want[64 + I]];
      std::vector<std::uint8_t> Into = Bytes;
      detail::PointRowFunction()(Bytes.data() + 64, Length, K);
      ASSERT_EQ(Bytes, Want) << Length << " bytes in place";
      // From rows into others, streamed or not.
      for (const bool Streamed : {false, true}) {
        std::vector<std::uint8_t> To(Into.size(), 0xA5);
        detail::PointRowsIntoFunction()(Into.data() + 64, 0, To.data() + 64, 0, Length, 1, K,
                                        Streamed);
        for (std::size_t I = 0; I < To.size(); ++I)
          ASSERT_EQ(To[I], I < 64 || I >= 64 + Length ? 0xA5 : Want[I]) << Length << " bytes";
      }
    }
  }
}

TEST(TablePointKernels, ATabulatedOperationRunsInTheComponentsBracket) {
  // Released, the call reads the bitmap, changes it and writes it back; held, it changes
  // the buffer alone, which the bitmap gets on release.
  const TPointKernel K = detail::TableKernel([](std::uint8_t C) {
    return static_cast<std::uint8_t>(C / 64 * 85);  // four levels
  });
  for (const bool Held : {false, true}) {
    TVistrel V(nullptr);
    V.Bitmap()->SetSize(3, 2);
    const std::uint8_t Rows[2][9] = {{0, 63, 64, 127, 128, 191, 192, 255, 7},
                                     {200, 100, 50, 25, 12, 6, 3, 1, 0}};
    for (int Y = 0; Y < 2; ++Y)
      std::memcpy(V.Bitmap()->ScanLine(Y), Rows[Y], 9);
    if (Held) V.SetPixelAccess(true);
    detail::RunPointOperation(V, K);
    EXPECT_EQ(V.PixelAccess(), Held);
    if (Held) {
      EXPECT_EQ(V.Bitmap()->ScanLine(0)[1], 63) << "the bitmap is written back on release";
      V.SetPixelAccess(false);
    }
    const std::uint8_t Want[2][9] = {{0, 0, 85, 85, 170, 170, 255, 255, 0},
                                     {255, 85, 0, 0, 0, 0, 0, 0, 0}};
    for (int Y = 0; Y < 2; ++Y)
      EXPECT_EQ(std::memcmp(V.Bitmap()->ScanLine(Y), Want[Y], 9), 0) << "row " << Y;
  }
}

}  // namespace
}  // namespace Vistrl
