// TVistrel: a control that owns one bitmap, shows it, and changes it in place through
// whole-image operations on a 24-bit pixel buffer.
//
// The pixel buffer is the pixel area of an uncompressed, bottom-up, 24-bit
// device-independent bitmap, as FBitmapInfo describes it:
//
//   row H-1  | B G R | B G R | ... | B G R | pad |   <- top row of the picture
//   ...
//   row 0    | B G R | B G R | ... | B G R | pad |   <- bottom row of the picture
//              col 0   col 1         col W-1
//
// Each row holds 3 * W bytes, padded to stride = ((W * 24 + 31) div 32) * 4; the pixel
// at (Row, Col) begins at Row * stride + Col * 3.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/Classes.h"
#include "platform/Controls.h"
#include "platform/Graphics.h"

namespace Vistrl {

// One pixel in buffer order.
struct TPixelRec {
  std::uint8_t Blue;
  std::uint8_t Green;
  std::uint8_t Red;
  friend bool operator==(const TPixelRec&, const TPixelRec&) = default;
};
static_assert(sizeof(TPixelRec) == 3);

enum TMirrorKind : std::uint8_t { mkVertical, mkHorizontal, mkBoth };

enum TAlphaOperation : std::uint8_t { aoOver, aoIn, aoOut, aoAtop, aoXor, aoPlus };

// Base of the component's errors.
class EVistrel : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

// A bitmap could not be read into a pixel buffer ("Unable to get bitmap.") or the buffer
// could not be written back ("Unable to set bitmap.").
class EVTBitmapConvert : public EVistrel {
 public:
  using EVistrel::EVistrel;
};

// Two bitmaps that an operation combines differ in width or height.
class EVTBitmapSize : public EVistrel {
 public:
  EVTBitmapSize() : EVistrel("Bitmap sizes are not the same.") {}
};

namespace detail {
inline std::size_t PixelOffset(const platform::BITMAPINFO& Info, std::int32_t Row,
                               std::int32_t Col) {
  return static_cast<std::size_t>(Row) * platform::DibStride24(Info.bmiHeader.biWidth) +
         static_cast<std::size_t>(Col) * 3;
}
}  // namespace detail

class TVistrel : public platform::TGraphicControl {
 public:
  explicit TVistrel(platform::TComponent* AOwner);
  ~TVistrel() override;

  // The credit lines. Assigning is ignored: the list keeps its lines.
  platform::TStrings* About() const { return FAbout.get(); }
  void SetAbout(platform::TStrings* Value);

  // The picture. Assigning copies Value's picture and repaints; while the pixel buffer is
  // held it does nothing.
  platform::TBitmap* Bitmap() const { return FBitmap.get(); }
  void SetBitmap(platform::TBitmap* Value);

  // True while the pixel buffer is held. Setting True reads the bitmap into the buffer
  // (EVTBitmapConvert "Unable to get bitmap." when it cannot); setting False writes it
  // back, frees it and repaints (EVTBitmapConvert "Unable to set bitmap."). Setting the
  // value it already has does nothing.
  bool PixelAccess() const { return FPixelAccess; }
  void SetPixelAccess(bool Value);

  // Single pixels of the held buffer; Row 0 is the bottom row. Without a held buffer they
  // do nothing. No range is checked.
  void GetPixel(std::int32_t Row, std::int32_t Col, TPixelRec& Pix) const {
    if (FPixelAccess)
      std::memcpy(
          &Pix,
          static_cast<const std::uint8_t*>(FBits) + detail::PixelOffset(FBitmapInfo, Row, Col),
          sizeof Pix);
  }
  void SetPixel(std::int32_t Row, std::int32_t Col, TPixelRec Pix) {
    if (FPixelAccess)
      std::memcpy(static_cast<std::uint8_t*>(FBits) + detail::PixelOffset(FBitmapInfo, Row, Col),
                  &Pix, sizeof Pix);
  }

  // Arithmetic on every channel, saturating at 0 and 255.
  void Add(std::int16_t Amount);
  void Subtract(std::int16_t Amount, bool Reverse);
  void Multiply(float Factor);
  void Square();

  // Bitwise logic and shifts on every channel.
  void LogicalAnd(std::uint8_t Mask);
  void LogicalOr(std::uint8_t Mask);
  void LogicalXor(std::uint8_t Mask);
  void LogicalNot();
  void ShiftLeft(std::uint8_t Count);
  void ShiftRight(std::uint8_t Count);

  // Flips the picture; any Kind other than mkVertical and mkHorizontal acts as mkBoth.
  void Mirror(TMirrorKind Kind);

  // Colour morphology over clipped 3 x 3 neighbourhoods.
  void Erode(std::int32_t Passes);
  void Dilate(std::int32_t Passes);
  void Opening(std::int32_t Passes);
  void Closing(std::int32_t Passes);

  // Porter-Duff compositing of Bitmap2 behind this picture.
  void AlphaBlend(platform::TBitmap* Bitmap2, TAlphaOperation Operation, float Alpha1, float Alpha2,
                  bool Premultiplied);

 protected:
  void Paint() override;

 private:
  void AcquireBits();
  void ReleaseBits();

  // The operation bracket: BeginOperation acquires the buffer unless it is held already
  // and returns whether it was; EndOperation releases it only if it was not. An
  // exception between the two leaves the buffer held.
  bool BeginOperation();
  void EndOperation(bool WasHeld);
  template <class TWork>
  void Operate(TWork&& Work) {
    const bool WasHeld = BeginOperation();
    Work();
    EndOperation(WasHeld);
  }

  // The held buffer's geometry.
  std::int32_t ImageWidth() const { return FBitmapInfo.bmiHeader.biWidth; }
  std::int32_t ImageHeight() const { return FBitmapInfo.bmiHeader.biHeight; }
  std::uint8_t* Row(std::int32_t R) {
    return static_cast<std::uint8_t*>(FBits) +
           static_cast<std::size_t>(R) * platform::DibStride24(ImageWidth());
  }

  // Point operations (VistrlPoint.cpp). ApplyTable replaces every pixel byte of the held
  // buffer by its entry in Table, padding excluded; the caller holds the bracket.
  void ApplyTable(const std::uint8_t (&Table)[256]);

  // Morphology (VistrlMorph.cpp).
  // Runs Passes passes, each from the held buffer into a fresh one that then replaces it.
  void MorphPasses(bool Dilation, std::int32_t Passes);

  // Compositing (VistrlAlpha.cpp).
  void AlphaOver(platform::TBitmap* Bitmap2, bool Premultiplied, float Alpha1, float Alpha2);
  void AlphaInOut(bool IsIn, bool Premultiplied, float Alpha1, float Alpha2);
  void AlphaAtop(platform::TBitmap* Bitmap2, bool Premultiplied, float Alpha1, float Alpha2);
  void AlphaXor(platform::TBitmap* Bitmap2, bool Premultiplied, float Alpha1, float Alpha2);
  void AlphaPlus(platform::TBitmap* Bitmap2, bool Premultiplied, float Alpha1, float Alpha2);
  // What AlphaOver, AlphaAtop, AlphaXor and AlphaPlus share: Operation picks the formula.
  void AlphaPair(platform::TBitmap* Bitmap2, TAlphaOperation Operation, bool Premultiplied,
                 float Alpha1, float Alpha2);

  std::unique_ptr<platform::TStringList> FAbout;
  void* FBits = nullptr;
  std::uint32_t FBitsSize = 0;
  std::int32_t FInfoSize = 0;
  platform::BITMAPINFO FBitmapInfo{};
  std::unique_ptr<platform::TBitmap> FBitmap;
  bool FPixelAccess = false;
};

// Reads Bitmap into a freshly allocated 24-bit buffer in the layout above; the caller owns
// it and frees it with platform::FreeMem. A bitmap that cannot be read (nullptr, empty)
// raises EVTBitmapConvert "Unable to get bitmap." with Bits set to nullptr.
void ReadBitmapBits(platform::TBitmap* Bitmap, void*& Bits, std::uint32_t& BitsSize,
                    std::int32_t& InfoSize, platform::BITMAPINFO& BitmapInfo);

// Single pixels of a buffer laid out as BitmapInfo describes. Nothing is checked.
inline void GetBitsPixel(const void* Bits, platform::BITMAPINFO BitmapInfo, std::int32_t Row,
                         std::int32_t Col, TPixelRec& Pix) {
  std::memcpy(&Pix,
              static_cast<const std::uint8_t*>(Bits) + detail::PixelOffset(BitmapInfo, Row, Col),
              sizeof Pix);
}
inline void SetBitsPixel(void* Bits, platform::BITMAPINFO BitmapInfo, std::int32_t Row,
                         std::int32_t Col, TPixelRec Pix) {
  std::memcpy(static_cast<std::uint8_t*>(Bits) + detail::PixelOffset(BitmapInfo, Row, Col), &Pix,
              sizeof Pix);
}

// The majority choices of colour morphology: Candidate wins when it is strictly lower
// (MajorityMin) or higher (MajorityMax) than Current in at least two channels.
TPixelRec MajorityMin(TPixelRec Current, TPixelRec Candidate);
TPixelRec MajorityMax(TPixelRec Current, TPixelRec Candidate);

}  // namespace Vistrl
