// A random picture and a random sequence of operations with random arguments, run once
// with the buffer released around every operation and once on a buffer held for the whole
// sequence. Both must refuse the same operations with the library's own errors and end
// with the same picture; a released component never stays held after a refusal, and no
// memory block outlives the run.
#include <cstring>
#include <string_view>
#include <typeinfo>

#include "FuzzSupport.h"
#include "component/Vistrl.h"

namespace {

using fuzz::Check;
using platform::TBitmap;
using Vistrl::TVistrel;

class TReader {
 public:
  TReader(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(Size) {}
  bool AtEnd() const { return FPos >= FSize; }
  std::uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
  template <class T>
  T Take() {
    std::uint8_t Bytes[sizeof(T)];
    for (auto& B : Bytes)
      B = Byte();
    T Value;
    std::memcpy(&Value, Bytes, sizeof Value);
    return Value;
  }

 private:
  const std::uint8_t* FData;
  std::size_t FSize;
  std::size_t FPos = 0;
};

void Fill(TBitmap& B, std::int32_t W, std::int32_t H, TReader& In) {
  B.SetSize(W, H);
  for (std::int32_t Y = 0; Y < H; ++Y)
    for (std::int32_t I = 0; I < 3 * W; ++I)
      B.ScanLine(Y)[I] = In.Byte();
}

// One operation with its arguments, decoded once and applied to both components alike.
struct TStep {
  std::uint8_t Code;
  std::int16_t Amount;
  std::uint8_t Byte;
  float Factor, Alpha1, Alpha2;
  bool Flag;
  std::int32_t Passes;

  static TStep Read(TReader& In) {
    TStep S{};
    S.Code = In.Byte() % 19;
    S.Amount = In.Take<std::int16_t>();
    S.Byte = In.Byte();
    S.Factor = In.Take<float>();
    S.Alpha1 = In.Take<float>();
    S.Alpha2 = In.Take<float>();
    S.Flag = (In.Byte() & 1) != 0;
    S.Passes = static_cast<std::int32_t>(In.Byte() % 4) - 1;
    return S;
  }

  void Apply(TVistrel& V, TBitmap* Second) const {
    switch (Code) {
      case 0:
        V.Add(Amount);
        break;
      case 1:
        V.Subtract(Amount, Flag);
        break;
      case 2:
        V.Multiply(Factor);
        break;
      case 3:
        V.Square();
        break;
      case 4:
        V.LogicalAnd(Byte);
        break;
      case 5:
        V.LogicalOr(Byte);
        break;
      case 6:
        V.LogicalXor(Byte);
        break;
      case 7:
        V.LogicalNot();
        break;
      case 8:
        V.ShiftLeft(Byte);
        break;
      case 9:
        V.ShiftRight(Byte);
        break;
      case 10:
        V.Mirror(static_cast<Vistrl::TMirrorKind>(Byte));
        break;
      case 11:
        V.Erode(Passes);
        break;
      case 12:
        V.Dilate(Passes);
        break;
      case 13:
        V.Opening(Passes);
        break;
      case 14:
        V.Closing(Passes);
        break;
      default:
        V.AlphaBlend(Flag ? Second : nullptr, static_cast<Vistrl::TAlphaOperation>(Byte % 8),
                     Alpha1, Alpha2, Amount % 2 != 0);
        break;
    }
  }
};

// The class of error a step raised, or nullptr when it completed.
const std::type_info* Run(const TStep& S, TVistrel& V, TBitmap* Second) {
  try {
    S.Apply(V, Second);
    return nullptr;
  } catch (const platform::Exception& E) {
    return &typeid(E);
  }
}

bool SamePixels(const TBitmap& A, const TBitmap& B) {
  return A.Width() == B.Width() && A.Height() == B.Height() &&
         std::memcmp(A.Bits(), B.Bits(), std::size_t{A.Stride()} * std::size_t(A.Height())) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view Input(reinterpret_cast<const char*>(Data), Size);
  TReader In(Data, Size);
  const std::int32_t W = In.Byte() % 24 + 1, H = In.Byte() % 24 + 1;
  const std::uint8_t Shape = In.Byte();
  const std::size_t Blocks = platform::GetMemBlocksInUse();
  {
    TBitmap Picture, Second;
    Fill(Picture, W, H, In);
    // Now and then the second picture is a pixel wider or a row higher.
    Fill(Second, W + (Shape % 7 == 1), H + (Shape % 7 == 2), In);

    TVistrel Released(nullptr), Held(nullptr);
    Released.SetBitmap(&Picture);
    Held.SetBitmap(&Picture);
    Held.SetPixelAccess(true);
    for (int Steps = 0; Steps < 12 && !In.AtEnd(); ++Steps) {
      const TStep S = TStep::Read(In);
      const std::type_info* A = Run(S, Released, &Second);
      const std::type_info* B = Run(S, Held, &Second);
      Check((A == nullptr) == (B == nullptr) && (A == nullptr || *A == *B),
            "held and released buffers disagree on a refusal", Input);
      Check(!Released.PixelAccess(), "a refused operation left the buffer held", Input);
      Check(Held.PixelAccess(), "an operation released a buffer the caller held", Input);
    }
    Held.SetPixelAccess(false);
    Check(SamePixels(*Released.Bitmap(), *Held.Bitmap()),
          "held and released buffers give different pictures", Input);
  }
  Check(platform::GetMemBlocksInUse() == Blocks, "a memory block outlived its component", Input);
  return 0;
}

fuzz::TSeeds FuzzSeeds() {
  fuzz::TSeeds Seeds;
  // Small pictures, each followed by a run of every operation in turn.
  for (const std::uint8_t Size :
       {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}, std::uint8_t{5}}) {
    std::vector<std::uint8_t> S = {Size, static_cast<std::uint8_t>(Size + 1), 0};
    for (int I = 0; I < 2 * 3 * Size * (Size + 1); ++I)
      S.push_back(static_cast<std::uint8_t>(I * 37 + Size));
    for (std::uint8_t Code = 0; Code < 19; ++Code) {
      const std::uint8_t Step[19] = {Code, 5,    0, 0x3C, 0, 0,    0x40, 0x3F, 0, 0,
                                     0,    0x3F, 0, 0,    0, 0x3F, 1,    2,    0};
      S.insert(S.end(), Step, Step + sizeof Step);
    }
    Seeds.push_back(S);
  }
  return Seeds;
}
