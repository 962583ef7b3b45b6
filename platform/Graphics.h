// Graphics: the device-independent bitmap records, rectangles, TBitmap with its picture
// files (BMP, PNG, JPEG), and TCanvas.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/Classes.h"

namespace platform {

#pragma pack(push, 1)
struct BITMAPINFOHEADER {
  std::uint32_t biSize;
  std::int32_t biWidth;
  std::int32_t biHeight;
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::int32_t biXPelsPerMeter;
  std::int32_t biYPelsPerMeter;
  std::uint32_t biClrUsed;
  std::uint32_t biClrImportant;
};

struct RGBQUAD {
  std::uint8_t rgbBlue;
  std::uint8_t rgbGreen;
  std::uint8_t rgbRed;
  std::uint8_t rgbReserved;
};

// A header with room for one colour entry.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};
#pragma pack(pop)

static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(RGBQUAD) == 4);
static_assert(sizeof(BITMAPINFO) == 44);

inline constexpr std::uint32_t BI_RGB = 0;
inline constexpr std::uint32_t BI_RLE8 = 1;
inline constexpr std::uint32_t BI_RLE4 = 2;
inline constexpr std::uint32_t BI_BITFIELDS = 3;
inline constexpr std::uint32_t DIB_RGB_COLORS = 0;

// Bytes in one row of 24-bit pixels: 3 * Width rounded up to a multiple of 4. Worked out in
// 64 bits, as Width * 24 passes 2^32 from a width of 178956971 on, well inside MaxPixels; the
// result is exact for every width whose stride fits in 32 bits.
constexpr std::uint32_t DibStride24(std::int32_t Width) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(Width) * 24u + 31u) / 32u * 4u);
}

// Memory for pixel rows that growth leaves as it finds it: whoever makes the rows writes
// every byte of them, padding included, so filling them with zeros first would be wasted.
template <class T>
class TUninitialisedAllocator : public std::allocator<T> {
 public:
  template <class U>
  struct rebind {
    using other = TUninitialisedAllocator<U>;
  };
  TUninitialisedAllocator() = default;
  template <class U>
  TUninitialisedAllocator(const TUninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* P) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(P)) U;
  }
  template <class U, class... TArgs>
  void construct(U* P, TArgs&&... Args) {
    ::new (static_cast<void*>(P)) U(std::forward<TArgs>(Args)...);
  }
};

// The rows of a picture (see TBitmap).
using TPixelBuffer = std::vector<std::uint8_t, TUninitialisedAllocator<std::uint8_t>>;

// Left, top inclusive; right, bottom exclusive.
struct TRect {
  std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  std::int32_t Width() const { return Right - Left; }
  std::int32_t Height() const { return Bottom - Top; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

inline TRect Rect(std::int32_t Left, std::int32_t Top, std::int32_t Right, std::int32_t Bottom) {
  return TRect{Left, Top, Right, Bottom};
}

enum TBrushStyle : std::uint8_t {
  bsSolid,
  bsClear,
  bsHorizontal,
  bsVertical,
  bsFDiagonal,
  bsBDiagonal,
  bsCross,
  bsDiagCross
};
enum TPenStyle : std::uint8_t { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear };

struct TBrush {
  TBrushStyle Style = bsSolid;
};
struct TPen {
  TPenStyle Style = psSolid;
};

// A picture that cannot be read: the message names the fault.
class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

class TBitmap;

// What a canvas draws on: a bitmap's pixels, or a window the window system provides.
class TCanvasDevice {
 public:
  virtual ~TCanvasDevice() = default;
  // Copies SourceRect of Source onto Dest, one to one when both have the same size and
  // scaled to the nearest pixel otherwise. Parts outside either picture are skipped.
  virtual void StretchDraw(const TRect& Dest, const TBitmap& Source, const TRect& SourceRect) = 0;
};

class TCanvas {
 public:
  // A canvas draws on Device (which may change while it lives) or, with none, on nothing.
  explicit TCanvas(TCanvasDevice* Device = nullptr, const TBitmap* Owner = nullptr)
      : FDevice(Device), FBitmap(Owner) {}

  TBrush& Brush() { return FBrush; }
  TPen& Pen() { return FPen; }
  TCanvasDevice* Device() const { return FDevice; }
  void SetDevice(TCanvasDevice* Device) { FDevice = Device; }

  // Copies Source of Canvas's picture onto Dest of this canvas. Only a bitmap's canvas
  // can be a source; from any other it copies nothing.
  void CopyRect(const TRect& Dest, TCanvas* Canvas, const TRect& Source);

 private:
  TCanvasDevice* FDevice;
  const TBitmap* FBitmap;  // the bitmap this canvas belongs to, if any
  TBrush FBrush;
  TPen FPen;
};

// Draws into a bitmap's own pixels.
class TBitmapDevice final : public TCanvasDevice {
 public:
  explicit TBitmapDevice(TBitmap& Target) : FTarget(Target) {}
  void StretchDraw(const TRect& Dest, const TBitmap& Source, const TRect& SourceRect) override;

 private:
  TBitmap& FTarget;
};

// A picture held as 24-bit pixels: rows bottom-up, each of 3 * Width bytes in the order
// blue, green, red, padded with zero bytes to DibStride24(Width). Pictures of other depths
// are converted when they are loaded.
class TBitmap : public TPersistent {
 public:
  // The largest picture held: its 24-bit rows stay below 2^31 bytes.
  static constexpr std::int64_t MaxPixels = std::int64_t{1} << 28;

  TBitmap();
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  std::int32_t Width() const { return FWidth; }
  std::int32_t Height() const { return FHeight; }
  // Changing the size keeps the overlapping top-left part; new pixels are black. A size
  // beyond MaxPixels or a negative one raises EInvalidGraphic.
  void SetWidth(std::int32_t Value) { SetSize(Value, FHeight); }
  void SetHeight(std::int32_t Value) { SetSize(FWidth, Value); }
  void SetSize(std::int32_t AWidth, std::int32_t AHeight);
  bool Empty() const { return FWidth == 0 || FHeight == 0; }

  // Copies another bitmap's picture; nullptr makes this bitmap empty.
  void Assign(TPersistent* Source) override;

  // Reads a picture from the stream's current position, of the format that its first bytes
  // name: BMP (see BmpCodec.cpp for the forms understood), PNG or JPEG (see PngCodec.h and
  // JpegCodec.h: alpha is dropped, 16-bit samples are rounded to the nearest 8-bit value).
  // Bad input raises EInvalidGraphic naming the fault (a stream of no known format is
  // refused after its first bytes), a stream that fails EReadError, a picture for which
  // memory runs out EOutOfMemory; only platform::Exception subclasses leave. On failure
  // the picture is unchanged.
  void LoadFromStream(std::istream& Stream);
  // As LoadFromStream, from the file; a file that cannot be opened (a folder, a missing
  // file) raises EFOpenError naming it and the system's reason.
  void LoadFromFile(const std::filesystem::path& FileName);
  // Writes a 24-bit bottom-up BI_RGB BMP file.
  void SaveToStream(std::ostream& Stream) const;
  // Writes the picture in the format its extension names, in any case: ".bmp" (as
  // SaveToStream), ".png" (8-bit RGB, lossless) or ".jpg" and ".jpeg" (at JpegQuality()).
  // Another extension, or an empty picture, raises EInvalidGraphic before anything is
  // written. The picture goes to a new file in the same folder, which is flushed to the disk
  // and renamed over FileName only once it is complete: on any failure an existing file is
  // left as it was, no other file is left behind, and EFCreateError or EWriteError names the
  // file and the system's reason, as in Cannot write file "out.png": No space left on device
  void SaveToFile(const std::filesystem::path& FileName) const;

  // The quality (1 to 100, 90 at first) of JPEG files that SaveToFile writes. A value
  // outside 1..100 raises EInvalidGraphic and leaves the quality as it was. Assign copies it.
  std::int32_t JpegQuality() const { return FJpegQuality; }
  void SetJpegQuality(std::int32_t Value);

  TCanvas* Canvas() { return &FCanvas; }

  // The pixel rows as described above, for the device-independent read and write-back.
  std::uint32_t Stride() const { return DibStride24(FWidth); }
  std::uint8_t* Bits() { return FBits.data(); }
  const std::uint8_t* Bits() const { return FBits.data(); }
  // Row Y counted from the top of the picture, as pictures are shown.
  std::uint8_t* ScanLine(std::int32_t Y) { return Bits() + RowOffset(Y); }
  const std::uint8_t* ScanLine(std::int32_t Y) const { return Bits() + RowOffset(Y); }

 private:
  std::size_t RowOffset(std::int32_t Y) const {
    return static_cast<std::size_t>(FHeight - 1 - Y) * Stride();
  }

  std::int32_t FWidth = 0;
  std::int32_t FHeight = 0;
  std::int32_t FJpegQuality = 90;
  TPixelBuffer FBits;
  TBitmapDevice FDevice;
  TCanvas FCanvas;
};

// Whether SaveToFile writes a file of this name: its extension is ".bmp", ".png", ".jpg" or
// ".jpeg" in any case.
bool IsPictureFileExtension(const std::filesystem::path& FileName);

}  // namespace platform
