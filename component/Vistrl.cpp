/*
 * Lends the component's bitmap to operations as raw pixels and takes the result back.
 * SetPixelAccess holds a copy that is written into the bitmap on release; TOperationScope either
 * uses such a copy or points FBits straight at the bitmap's own pixels. FPixelAccess marks both
 * states, so FInPlace must tell who owns the buffer. An operation ends with Finish, which also
 * requests the repaint unless the pixels were held before the scope began.
 */
#include "component/Vistrl.h"

#include <cstring>

#include "component/VistrlScope.h"
#include "platform/Dib.h"

namespace Vistrl {

using namespace platform;

namespace {

[[noreturn]] void CannotGet() {
  throw EVTBitmapConvert("Unable to get bitmap.");
}

}  // namespace

TVistrel::TVistrel(TComponent* AOwner)
    : TGraphicControl(AOwner),
      FAbout(std::make_unique<TStringList>()),
      FBitmap(std::make_unique<TBitmap>()) {
  FAbout->Add("Component: TVistrel");
  FAbout->Add("Version: 1.2");
  FAbout->Add("Author: the TVistrel project");
  FAbout->Add("Address:");
  FAbout->Add("   TVistrel Project");
  FAbout->Add("   1 Example Road");
  FAbout->Add("   Example Town");
  FAbout->Add("E-mail: vistrel@example.org");
  SetWidth(65);
  SetHeight(65);
  Canvas()->Brush().Style = bsClear;
  Canvas()->Pen().Style = psDash;
}

TVistrel::~TVistrel() {
  try {
    // Must come before FBitmap is reset, as releasing writes the held pixels into it.
    SetPixelAccess(false);
  } catch (const Exception&) {
    // A destructor cannot report a failed write-back; the buffer is freed all the same.
  }
  FAbout.reset();
  FBitmap.reset();
}

void TVistrel::SetAbout(TStrings*) {}

void TVistrel::SetBitmap(TBitmap* Value) {
  // While pixels are held the new picture is ignored without an error, since FBits and its sizes
  // describe the current one.
  if (FPixelAccess) return;
  FBitmap->Assign(Value);
  Invalidate();
}

void TVistrel::SetPixelAccess(bool Value) {
  if (Value == FPixelAccess) return;
  if (Value)
    AcquireBits();
  else
    ReleaseBits();
}

void TVistrel::AcquireBits() {
  ReadBitmapBits(FBitmap.get(), FBits, FBitsSize, FInfoSize, FBitmapInfo);
  // Set last, so a read that throws leaves access off.
  FPixelAccess = true;
}

void TVistrel::ReleaseBits() {
  const std::int32_t Rows = SetDIBits(*FBitmap, 0, static_cast<std::uint32_t>(ImageHeight()), FBits,
                                      FBitmapInfo, DIB_RGB_COLORS);
  // The state is cleared and the buffer freed before the result is checked, so a throw leaves
  // nothing held and no second release can free it again.
  FPixelAccess = false;
  FreeMem(FBits);
  FBits = nullptr;
  if (Rows == 0) throw EVTBitmapConvert("Unable to set bitmap.");
  Invalidate();
}

TVistrel::TOperationScope::TOperationScope(TVistrel& Owner, TMode Mode)
    : FFloatEnvironment(), FOwner(Owner), FWasHeld(Owner.FPixelAccess) {
  if (FWasHeld) return;
  if (Mode == omCopy) {
    FOwner.SetPixelAccess(true);
    return;
  }
  // As ReadBitmapBits: the request first, then the refusal of an empty picture.
  std::int32_t InfoSize = 0;
  std::uint32_t BitsSize = 0;
  GetDIBSizes(*FOwner.FBitmap, InfoSize, BitsSize);
  FReserved = GetMem(BitsSize);
  if (FOwner.FBitmap->Empty()) {
    FreeMem(FReserved);
    CannotGet();
  }
  BITMAPINFOHEADER& H = FOwner.FBitmapInfo.bmiHeader;
  H = BITMAPINFOHEADER{};
  H.biSize = sizeof(BITMAPINFOHEADER);
  H.biWidth = FOwner.FBitmap->Width();
  H.biHeight = FOwner.FBitmap->Height();
  H.biPlanes = 1;
  H.biBitCount = 24;
  H.biCompression = BI_RGB;
  H.biSizeImage = BitsSize;
  FOwner.FBitsSize = BitsSize;
  FOwner.FInfoSize = InfoSize;
  // Borrowed from the bitmap, so EndInPlace clears this pointer without freeing it.
  FOwner.FBits = FOwner.FBitmap->Bits();
  FOwner.FPixelAccess = true;
  FInPlace = true;
}

TVistrel::TOperationScope::~TOperationScope() {
  if (FOpen && FInPlace) EndInPlace();
}

void TVistrel::TOperationScope::EndInPlace() noexcept {
  FOpen = false;
  FOwner.FPixelAccess = false;
  FOwner.FBits = nullptr;
  FreeMem(FReserved);
  FReserved = nullptr;
}

// Turns access in place into a held copy, which Finish then writes back. Bits, if given, becomes
// the owner's and is later released with FreeMem; null means copying the current pixels into the
// reserve.
void TVistrel::TOperationScope::HoldCopy(void* Bits) noexcept {
  if (!FInPlace) return;
  if (Bits == nullptr) {
    Bits = FReserved;
    std::memcpy(Bits, FOwner.FBitmap->Bits(), FOwner.FBitsSize);
  }
  if (FReserved != Bits) FreeMem(FReserved);
  FReserved = nullptr;
  FOwner.FBits = Bits;
  FInPlace = false;
}

void TVistrel::TOperationScope::Finish() {
  if (!FOpen) return;
  if (FInPlace) {
    EndInPlace();
    FOwner.Invalidate();
    return;
  }
  FOpen = false;
  // Pixels held before the scope began stay held, their write-back left to whoever asked for them.
  if (!FWasHeld) FOwner.SetPixelAccess(false);
}

void TVistrel::Paint() {
  const TRect R = Rect(0, 0, Width() - 1, Height() - 1);
  Canvas()->CopyRect(R, FBitmap->Canvas(), R);
}

void ReadBitmapBits(TBitmap* Bitmap, void*& Bits, std::uint32_t& BitsSize, std::int32_t& InfoSize,
                    BITMAPINFO& BitmapInfo) {
  // Cleared before anything can throw, so the caller is not left with a stale pointer.
  Bits = nullptr;
  if (Bitmap == nullptr) CannotGet();
  GetDIBSizes(*Bitmap, InfoSize, BitsSize);
  Bits = GetMem(BitsSize);
  if (!GetDIB(*Bitmap, BitmapInfo, Bits)) {
    FreeMem(Bits);
    Bits = nullptr;
    CannotGet();
  }
}

void ReleaseMemory() noexcept {
  platform::FreeAllKeptMem();
}

}  // namespace Vistrl
