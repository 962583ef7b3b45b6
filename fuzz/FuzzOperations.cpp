// A random picture and a random sequence of operations with random arguments, run once
// with the buffer released around every operation and once on a buffer held for the whole
// sequence. Both must refuse the same operations with the library's own errors and end
// with the same picture; a released component never stays held after a refusal, and no
// memory block outlives the run.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "FuzzSupport.h"
#include "component/Vistrl.h"
#include "component/VistrlOperations.h"

namespace {

using fuzz::Check;
using platform::TBitmap;
using Vistrl::TVistrel;
namespace Ops = Vistrl::Ops;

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

// One operation of the table with its arguments, decoded once and applied to both
// components alike. Each argument is drawn from the whole width the component takes, not
// only the range the fronts accept: words beyond a choice's list, infinite and NaN alphas,
// negative pass counts and a missing second picture all reach the component.
struct TStep {
  const Ops::TOperationInfo* Operation = nullptr;
  Ops::TStep Step;

  static TStep Read(TReader& In, const std::shared_ptr<TBitmap>& Second) {
    TStep S;
    const auto Table = Ops::Operations();
    S.Operation = &Table[In.Byte() % Table.size()];
    S.Step.Operation = S.Operation;
    // Four bytes an argument, whatever its type, so that inputs stay aligned to steps.
    for (std::size_t A = 0; A < S.Operation->Arguments.size(); ++A) {
      Ops::TValue& V = S.Step.Args[A];
      const auto Raw = In.Take<std::uint32_t>();
      switch (S.Operation->Arguments[A].Type) {
        case Ops::TType::Int16:
          V.Integer = static_cast<std::int16_t>(Raw);
          break;
        case Ops::TType::Byte:
        case Ops::TType::Choice:
          V.Integer = static_cast<std::uint8_t>(Raw);
          break;
        case Ops::TType::Int32:
          V.Integer = static_cast<std::int32_t>(Raw % 4) - 1;
          break;
        case Ops::TType::Single:
          V.Number = std::bit_cast<float>(Raw);
          break;
        case Ops::TType::Picture:
          if ((Raw & 1) != 0) V.Picture = Second;
          break;
      }
    }
    return S;
  }

  void Apply(TVistrel& V) const { Operation->Call(V, Step); }
};

// The steps an input runs at most.
constexpr std::size_t MaxSteps = 12;

// The operations of the table that an input has run, for the check after the seeds.
std::vector<bool>& Reached() {
  static std::vector<bool> Ran(Ops::Operations().size(), false);
  return Ran;
}

// The class of error a step raised, or nullptr when it completed.
const std::type_info* Run(const TStep& S, TVistrel& V) {
  try {
    S.Apply(V);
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
    TBitmap Picture;
    const auto Second = std::make_shared<TBitmap>();
    Fill(Picture, W, H, In);
    // Now and then the second picture is a pixel wider or a row higher.
    Fill(*Second, W + (Shape % 7 == 1), H + (Shape % 7 == 2), In);

    TVistrel Released(nullptr), Held(nullptr);
    Released.SetBitmap(&Picture);
    Held.SetBitmap(&Picture);
    Held.SetPixelAccess(true);
    for (std::size_t Steps = 0; Steps < MaxSteps && !In.AtEnd(); ++Steps) {
      const TStep S = TStep::Read(In, Second);
      const std::type_info* A = Run(S, Released);
      const std::type_info* B = Run(S, Held);
      Reached()[static_cast<std::size_t>(S.Operation - Ops::Operations().data())] = true;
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
    std::vector<std::uint8_t> Pictures = {Size, static_cast<std::uint8_t>(Size + 1), 0};
    // The two pictures' bytes, of the size the input's first two bytes give them, so that
    // the operations' codes are not taken for pixels.
    const int Width = Size % 24 + 1, Height = (Size + 1) % 24 + 1;
    for (int I = 0; I < 2 * 3 * Width * Height; ++I)
      Pictures.push_back(static_cast<std::uint8_t>(I * 37 + Size));
    // Every operation in turn, as many a seed as an input runs, each argument's bytes
    // alike: 0x3F makes a float of about 0.75 from four of them, a second picture, and a
    // small count.
    const std::size_t Count = Ops::Operations().size();
    for (std::size_t First = 0; First < Count; First += MaxSteps) {
      std::vector<std::uint8_t> S = Pictures;
      for (std::size_t Code = First; Code < std::min(Count, First + MaxSteps); ++Code) {
        S.push_back(static_cast<std::uint8_t>(Code));
        for (std::size_t A = 0; A < Ops::Operations()[Code].Arguments.size(); ++A)
          S.insert(S.end(), {0x3F, 0x3F, 0x40, 0x3F});
      }
      Seeds.push_back(S);
    }
  }
  return Seeds;
}

void FuzzSeedsReplayed() {
  for (std::size_t I = 0; I < Ops::Operations().size(); ++I)
    Check(Reached()[I], "an operation of the table that no seed runs", Ops::Operations()[I].Name);
}
