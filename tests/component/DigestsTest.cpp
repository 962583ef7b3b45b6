// The same bytes on every processor: a fixed list of operations on fixed pictures, each
// result reduced to a digest, against the digests committed in data/digests.txt (made on
// x86-64). Every vector target of every processor, and the plain kernels, must reproduce
// them, with one worker thread and with several. VISTREL_WRITE_DIGESTS=FILE writes the
// digests this run makes to FILE instead of checking them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "component/Vistrl.h"
#include "component/VistrlOperations.h"
#include "component/VistrlRows.h"
#include "support/Pictures.h"

namespace Vistrl {
namespace {

using platform::TBitmap;
namespace Ops = Vistrl::Ops;

// FNV-1a over every pixel byte, top row first (the padding left out).
std::uint64_t Digest(const TBitmap& B) {
  std::uint64_t H = 0xcbf29ce484222325u;
  for (const TPixelRec& P : testing_support::PixelsOf(B))
    for (const std::uint8_t Byte : {P.Blue, P.Green, P.Red})
      H = (H ^ Byte) * 0x100000001b3u;
  return H;
}

struct TStep {
  std::string Name;
  std::function<void(TVistrel&, TBitmap&)> Run;
};

// The opacities: the demo's track bar (position / 100 as single), ordinary and awkward
// decimals, and the extremes of the range.
std::vector<std::pair<std::string, float>> Opacities() {
  return {{"0.37", 0.37f},   {"0.5", 0.5f},
          {"0.7", 0.7f},     {"0.01", 0.01f},
          {"0.99", 0.99f},   {"2^-70", std::ldexp(1.0f, -70)},
          {"1e-40", 1e-40f}, {"1-2^-24", 1.0f - std::ldexp(1.0f, -24)},
          {"0.3", 0.3f},     {"1", 1.0f}};
}

// The point operations of the table that are no method of TVistrel, by their examples.
std::vector<Ops::TStep> TableOnlySteps() {
  std::vector<Ops::TStep> Result;
  for (const Ops::TOperationInfo& Op : Ops::Operations())
    if (Op.Channel != nullptr && Op.Kernel == nullptr)
      Result.push_back(Ops::ParseChain(Ops::SplitChainText(Op.Example),
                                       {"the table", "a picture", "picture"})[0]);
  return Result;
}

std::vector<TStep> Steps() {
  std::vector<TStep> S = {
      {"add 37", [](TVistrel& V, TBitmap&) { V.Add(37); }},
      {"subtract -20", [](TVistrel& V, TBitmap&) { V.Subtract(-20, false); }},
      {"subtract-from 255", [](TVistrel& V, TBitmap&) { V.Subtract(255, true); }},
      {"multiply 0.7", [](TVistrel& V, TBitmap&) { V.Multiply(0.7f); }},
      {"multiply 1.25", [](TVistrel& V, TBitmap&) { V.Multiply(1.25f); }},
      {"multiply 3.3", [](TVistrel& V, TBitmap&) { V.Multiply(3.3f); }},
      {"multiply 0.501", [](TVistrel& V, TBitmap&) { V.Multiply(0.501f); }},
      {"square", [](TVistrel& V, TBitmap&) { V.Square(); }},
      {"and $5C", [](TVistrel& V, TBitmap&) { V.LogicalAnd(0x5C); }},
      {"or $81", [](TVistrel& V, TBitmap&) { V.LogicalOr(0x81); }},
      {"xor $A5", [](TVistrel& V, TBitmap&) { V.LogicalXor(0xA5); }},
      {"not", [](TVistrel& V, TBitmap&) { V.LogicalNot(); }},
      {"shl 3", [](TVistrel& V, TBitmap&) { V.ShiftLeft(3); }},
      {"shr 2", [](TVistrel& V, TBitmap&) { V.ShiftRight(2); }},
      {"mirror vertical", [](TVistrel& V, TBitmap&) { V.Mirror(mkVertical); }},
      {"mirror horizontal", [](TVistrel& V, TBitmap&) { V.Mirror(mkHorizontal); }},
      {"mirror both", [](TVistrel& V, TBitmap&) { V.Mirror(mkBoth); }},
      {"erode 1", [](TVistrel& V, TBitmap&) { V.Erode(1); }},
      {"dilate 2", [](TVistrel& V, TBitmap&) { V.Dilate(2); }},
      {"opening 1", [](TVistrel& V, TBitmap&) { V.Opening(1); }},
      {"closing 1", [](TVistrel& V, TBitmap&) { V.Closing(1); }},
  };
  // The point operations that only the table offers, each by its example, a line of the file
  // like the others.
  for (const Ops::TStep& Step : TableOnlySteps())
    S.push_back({Step.Operation->Example,
                 [Step](TVistrel& V, TBitmap&) { Step.Operation->Call(V, Step); }});
  const char* const Names[] = {"over", "in", "out", "atop", "xor", "plus"};
  const auto Alphas = Opacities();
  for (int Op = 0; Op < 6; ++Op)
    for (const bool Premultiplied : {false, true})
      for (std::size_t K = 0; K < Alphas.size(); ++K) {
        // Each opacity in front, with the next one behind.
        const auto& [Name1, Alpha1] = Alphas[K];
        const auto& [Name2, Alpha2] = Alphas[(K + 3) % Alphas.size()];
        S.push_back({std::string("blend ") + Names[Op] + (Premultiplied ? " premultiplied " : " ") +
                         Name1 + " " + Name2,
                     [=](TVistrel& V, TBitmap& Behind) {
                       V.AlphaBlend(&Behind, static_cast<TAlphaOperation>(Op), Alpha1, Alpha2,
                                    Premultiplied);
                     }});
      }
  return S;
}

// The same on four-channel rows of the caller's own (Vistrl::Rows): all four bytes of every
// pixel count.
struct TRowsStep {
  std::string Name;
  std::function<void(Rows::TRows Front, Rows::TConstRows Behind, Rows::TShape Shape)> Run;
};

std::vector<TRowsStep> RowsSteps() {
  using namespace Rows;
  const auto InPlace = [](auto Op) {
    return [=](TRows F, TConstRows, TShape S) { Op(TConstRows{F.First, F.Stride}, F, S); };
  };
  std::vector<TRowsStep> S = {
      {"rgba add 37", InPlace([](auto F, auto T, auto Sh) { Add(F, T, Sh, 37); })},
      {"rgba subtract-from 255",
       InPlace([](auto F, auto T, auto Sh) { Subtract(F, T, Sh, 255, true); })},
      {"rgba multiply 0.7", InPlace([](auto F, auto T, auto Sh) { Multiply(F, T, Sh, 0.7f); })},
      {"rgba multiply 3.3", InPlace([](auto F, auto T, auto Sh) { Multiply(F, T, Sh, 3.3f); })},
      {"rgba square", InPlace([](auto F, auto T, auto Sh) { Square(F, T, Sh); })},
      {"rgba xor $A5", InPlace([](auto F, auto T, auto Sh) { LogicalXor(F, T, Sh, 0xA5); })},
      {"rgba shl 3", InPlace([](auto F, auto T, auto Sh) { ShiftLeft(F, T, Sh, 3); })},
      {"rgba shr 2", InPlace([](auto F, auto T, auto Sh) { ShiftRight(F, T, Sh, 2); })},
      {"rgba mirror vertical",
       InPlace([](auto F, auto T, auto Sh) { Mirror(F, T, Sh, mkVertical); })},
      {"rgba mirror horizontal",
       InPlace([](auto F, auto T, auto Sh) { Mirror(F, T, Sh, mkHorizontal); })},
      {"rgba mirror both", InPlace([](auto F, auto T, auto Sh) { Mirror(F, T, Sh, mkBoth); })},
      {"rgba erode 1", InPlace([](auto F, auto T, auto Sh) { Erode(F, T, Sh, 1); })},
      {"rgba dilate 2", InPlace([](auto F, auto T, auto Sh) { Dilate(F, T, Sh, 2); })},
      {"rgba opening 1", InPlace([](auto F, auto T, auto Sh) { Opening(F, T, Sh, 1); })},
      {"rgba closing 1", InPlace([](auto F, auto T, auto Sh) { Closing(F, T, Sh, 1); })},
  };
  for (const Ops::TStep& Step : TableOnlySteps())
    S.push_back(
        {std::string("rgba ") + Step.Operation->Example, [Step](TRows F, TConstRows, TShape Sh) {
           Step.Operation->Rows(Step, {F.First, F.Stride}, {F.First, F.Stride}, F, Sh);
         }});
  const char* const Names[] = {"over", "in", "out", "atop", "xor", "plus"};
  const auto Alphas = Opacities();
  for (int Op = 0; Op < 6; ++Op)
    for (const bool Premultiplied : {false, true})
      for (std::size_t K = 0; K < Alphas.size(); ++K) {
        const auto& [Name1, Alpha1] = Alphas[K];
        const auto& [Name2, Alpha2] = Alphas[(K + 3) % Alphas.size()];
        S.push_back({std::string("rgba blend ") + Names[Op] +
                         (Premultiplied ? " premultiplied " : " ") + Name1 + " " + Name2,
                     [=](TRows F, TConstRows Behind, TShape Sh) {
                       AlphaBlend({F.First, F.Stride}, Behind, F, Sh,
                                  static_cast<TAlphaOperation>(Op), Alpha1, Alpha2, Premultiplied);
                     }});
      }
  return S;
}

// Four-channel pixels from mt19937, whose numbers the standard fixes; a quarter of the alphas
// 0 and a quarter 255, as pictures with transparency have many of both.
std::vector<std::uint8_t> FourChannelPattern(std::size_t Pixels, std::uint32_t Seed) {
  std::mt19937 Random(Seed);
  std::vector<std::uint8_t> Bytes(4 * Pixels);
  for (std::size_t I = 0; I < Pixels; ++I) {
    const std::uint32_t R = static_cast<std::uint32_t>(Random());
    for (std::size_t K = 0; K < 3; ++K)
      Bytes[4 * I + K] = static_cast<std::uint8_t>(R >> (8 * K));
    const std::uint32_t Kind = R >> 30;
    Bytes[4 * I + 3] = Kind == 0   ? std::uint8_t{0}
                       : Kind == 1 ? std::uint8_t{255}
                                   : static_cast<std::uint8_t>(Random());
  }
  return Bytes;
}

// Wide enough for several tasks of rows; odd, so that rows have padding.
constexpr std::int32_t W = 1001, H = 203;
// The four-channel rows are smaller: the plain kernels of per-pixel compositing decide every
// byte in exact integers of several words, which at the size above took the plain target's
// run half a minute (and many more under an emulator), for no row shape the smaller one lacks.
constexpr std::int32_t W4 = 331, H4 = 67;

std::string DigestsPath() {
  return std::string(VISTREL_SOURCE_DIR) + "/tests/component/data/digests.txt";
}

// Every step on a fresh copy of the front picture, with Workers threads.
std::map<std::string, std::uint64_t> RunSteps(int Workers) {
  TBitmap Front, Behind;
  Front.SetSize(W, H);
  Behind.SetSize(W, H);
  // mt19937's numbers are fixed by the standard: the same pictures everywhere.
  testing_support::FillPattern(Front, 2026);
  testing_support::FillPattern(Behind, 1225);
  SetWorkerThreads(Workers);
  std::map<std::string, std::uint64_t> Result;
  for (const TStep& Step : Steps()) {
    TVistrel V(nullptr);
    V.SetBitmap(&Front);
    Step.Run(V, Behind);
    Result[Step.Name] = Digest(*V.Bitmap());
  }
  // Four channels, rows stored bottom-up as a bitmap's are.
  const auto Pixels = static_cast<std::size_t>(W4) * H4;
  const std::vector<std::uint8_t> Front4 = FourChannelPattern(Pixels, 2026),
                                  Behind4 = FourChannelPattern(Pixels, 1225);
  const std::ptrdiff_t Stride = 4 * W4;
  for (const TRowsStep& Step : RowsSteps()) {
    std::vector<std::uint8_t> Bytes = Front4;
    Step.Run({Bytes.data() + (H4 - 1) * Stride, -Stride},
             {Behind4.data() + (H4 - 1) * Stride, -Stride}, {W4, H4, Rows::chBgra});
    std::uint64_t Hash = 0xcbf29ce484222325u;
    for (const std::uint8_t Byte : Bytes)
      Hash = (Hash ^ Byte) * 0x100000001b3u;
    Result[Step.Name] = Hash;
  }
  SetWorkerThreads(1);
  return Result;
}

TEST(Digests, EveryOperationGivesTheCommittedBytes) {
  const std::map<std::string, std::uint64_t> One = RunSteps(1);
  if (const char* Out = std::getenv("VISTREL_WRITE_DIGESTS")) {
    std::ofstream File(Out);
    for (const auto& [Name, Value] : One) {
      char Hex[17];
      std::snprintf(Hex, sizeof Hex, "%016llx", static_cast<unsigned long long>(Value));
      File << Hex << " " << Name << "\n";
    }
    GTEST_SKIP() << "wrote " << Out;
  }
  std::ifstream File(DigestsPath());
  ASSERT_TRUE(File) << DigestsPath();
  std::map<std::string, std::uint64_t> Committed;
  for (std::string Line; std::getline(File, Line);) {
    if (Line.size() < 18) continue;
    Committed[Line.substr(17)] = std::stoull(Line.substr(0, 16), nullptr, 16);
  }
  EXPECT_EQ(Committed.size(), One.size()) << "the list of steps and the file differ";
  for (const auto& [Name, Value] : One) {
    const auto It = Committed.find(Name);
    ASSERT_NE(It, Committed.end()) << Name << " is not in " << DigestsPath();
    EXPECT_EQ(Value, It->second) << Name;
  }
  // Several worker threads split the rows and give the same bytes.
  EXPECT_EQ(RunSteps(3), One);
}

}  // namespace
}  // namespace Vistrl
