// The operations on a caller's four-channel rows against their plain reference, on every
// vector target: random pixels, a random operation with random arguments (any bits of the
// opacities), a random width and height and rows running either way. Each target must give
// the plain kernels' bytes, the colour bytes must be those of the same operation on three
// channels, and a refusal must be the library's own error and leave the rows untouched.
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "component/Vistrl.h"
#include "component/VistrlRows.h"

namespace {

using fuzz::Check;
using namespace Vistrl;

class TReader {
 public:
  TReader(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(Size) {}
  std::uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
  float Float() {
    std::uint8_t Bytes[4];
    for (auto& B : Bytes)
      B = Byte();
    float F;
    std::memcpy(&F, Bytes, sizeof F);
    return F;
  }
  std::size_t Left() const { return FPos < FSize ? FSize - FPos : 0; }

 private:
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FPos = 0;
};

struct TCall {
  std::uint8_t Kind, Byte;
  float A1, A2;
  bool Flag;
};

// Runs the call on rows of Channels channels; false when it was refused.
bool Run(const TCall& C, std::vector<std::uint8_t>& Pixels, const std::vector<std::uint8_t>& Behind,
         std::int32_t W, std::int32_t H, Rows::TChannels Channels, bool Upwards) {
  const std::ptrdiff_t Stride = std::ptrdiff_t{W} * Channels;
  std::uint8_t* First = Upwards ? Pixels.data() + (H - 1) * Stride : Pixels.data();
  const std::uint8_t* Second = Upwards ? Behind.data() + (H - 1) * Stride : Behind.data();
  const std::ptrdiff_t S = Upwards ? -Stride : Stride;
  const Rows::TConstRows From{First, S};
  const Rows::TRows To{First, S};
  const Rows::TShape Shape{W, H, Channels};
  try {
    switch (C.Kind % 10) {
      case 0:
        Rows::Add(From, To, Shape, static_cast<std::int16_t>(C.Byte * 3 - 380));
        break;
      case 1:
        Rows::Multiply(From, To, Shape, C.A1);
        break;
      case 2:
        Rows::Square(From, To, Shape);
        break;
      case 3:
        Rows::LogicalXor(From, To, Shape, C.Byte);
        break;
      case 4:
        Rows::ShiftLeft(From, To, Shape, C.Byte);
        break;
      case 5:
        Rows::Mirror(From, To, Shape, static_cast<TMirrorKind>(C.Byte % 4));
        break;
      case 6:
        Rows::Erode(From, To, Shape, C.Byte % 4);
        break;
      case 7:
        Rows::Closing(From, To, Shape, C.Byte % 3);
        break;
      default:
        Rows::AlphaBlend(From, {Second, S}, To, Shape, static_cast<TAlphaOperation>(C.Byte % 7),
                         C.A1, C.A2, C.Flag);
        break;
    }
  } catch (const platform::Exception&) {
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  TReader R(Data, Size);
  const TCall Call{R.Byte(), R.Byte(), R.Float(), R.Float(), (R.Byte() & 1) != 0};
  const std::int32_t W = 1 + R.Byte() % 70, H = 1 + R.Byte() % 5;
  const bool Upwards = (R.Byte() & 1) != 0;
  const auto Count = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
  std::vector<std::uint8_t> Four(4 * Count), Behind(4 * Count);
  for (auto& B : Four)
    B = R.Byte();
  for (auto& B : Behind)
    B = R.Byte();
  const std::string Input(reinterpret_cast<const char*>(Data), Size);

  UseVectorTarget("scalar");
  std::vector<std::uint8_t> Expected = Four;
  const bool Done = Run(Call, Expected, Behind, W, H, Rows::chBgra, Upwards);
  if (!Done) Check(Expected == Four, "a refused call changed the rows", Input);
  for (const std::string& Target : VectorTargets()) {
    UseVectorTarget(Target);
    std::vector<std::uint8_t> Got = Four;
    Check(Run(Call, Got, Behind, W, H, Rows::chBgra, Upwards) == Done,
          "a target refused what the plain kernels did not, or the other way", Input);
    Check(Got == Expected, "a target gave other bytes than the plain kernels", Input);
  }
  // The same colours on three channels, for the operations that carry alpha.
  if (Done && Call.Kind % 10 < 8) {
    std::vector<std::uint8_t> Three(3 * Count);
    for (std::size_t I = 0; I < Count; ++I)
      std::memcpy(&Three[3 * I], &Four[4 * I], 3);
    Check(Run(Call, Three, Behind, W, H, Rows::chBgr, Upwards), "three channels refused", Input);
    for (std::size_t I = 0; I < Count; ++I)
      Check(std::memcmp(&Three[3 * I], &Expected[4 * I], 3) == 0,
            "colours differ from the same operation on three channels", Input);
  }
  (void)R.Left();
  return 0;
}

fuzz::TSeeds FuzzSeeds() {
  fuzz::TSeeds Seeds;
  for (std::uint8_t Kind = 0; Kind < 10; ++Kind) {
    std::vector<std::uint8_t> Seed = {Kind, 37,   0,    0, 0x00, 0x3F, 0x9A,
                                      0x99, 0x99, 0x3E, 1, 33,   3,    1};
    for (int I = 0; I < 2 * 4 * 33 * 4; ++I)
      Seed.push_back(static_cast<std::uint8_t>(I * 97 + Kind));
    Seeds.push_back(Seed);
  }
  return Seeds;
}
