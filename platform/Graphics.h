/// @file
/// @brief Graphics: the device-independent bitmap records, rectangles, TBitmap with its
/// picture files (BMP, PNG, JPEG), and TCanvas.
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
#include "platform/pictures/PictureMetadata.h"

namespace platform {

class TByteSource;
class TByteSink;

#pragma pack(push, 1)
/// The 40-byte header of a device-independent bitmap, as BMP files store it.
struct BITMAPINFOHEADER {
  std::uint32_t biSize;          ///< bytes in this header: 40
  std::int32_t biWidth;          ///< pixels in a row
  std::int32_t biHeight;         ///< rows; negative for rows stored top-down
  std::uint16_t biPlanes;        ///< always 1
  std::uint16_t biBitCount;      ///< bits per pixel
  std::uint32_t biCompression;   ///< BI_RGB, BI_RLE8, BI_RLE4 or BI_BITFIELDS
  std::uint32_t biSizeImage;     ///< bytes of pixel data, or 0 for BI_RGB
  std::int32_t biXPelsPerMeter;  ///< horizontal resolution, 0 if unknown
  std::int32_t biYPelsPerMeter;  ///< vertical resolution, 0 if unknown
  std::uint32_t biClrUsed;       ///< colour-table entries, 0 for the full table
  std::uint32_t biClrImportant;  ///< colour-table entries that matter, 0 for all
};

/// One colour-table entry.
struct RGBQUAD {
  std::uint8_t rgbBlue;      ///< blue, 0 to 255
  std::uint8_t rgbGreen;     ///< green, 0 to 255
  std::uint8_t rgbRed;       ///< red, 0 to 255
  std::uint8_t rgbReserved;  ///< unused, 0
};

/// A header with room for one colour entry.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;  ///< the header
  RGBQUAD bmiColors[1];        ///< the first colour-table entry
};
#pragma pack(pop)

static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(RGBQUAD) == 4);
static_assert(sizeof(BITMAPINFO) == 44);

inline constexpr std::uint32_t BI_RGB = 0;          ///< uncompressed pixels
inline constexpr std::uint32_t BI_RLE8 = 1;         ///< 8-bit run-length encoding
inline constexpr std::uint32_t BI_RLE4 = 2;         ///< 4-bit run-length encoding
inline constexpr std::uint32_t BI_BITFIELDS = 3;    ///< 16 or 32 bits split by masks
inline constexpr std::uint32_t DIB_RGB_COLORS = 0;  ///< a colour table of RGB values

/// Bytes in one row of 24-bit pixels: 3 * Width rounded up to a multiple of 4. Worked out in
/// 64 bits, as Width * 24 passes 2^32 from a width of 178956971 on, well inside MaxPixels; the
/// result is exact for every width whose stride fits in 32 bits.
constexpr std::uint32_t DibStride24(std::int32_t Width) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(Width) * 24u + 31u) / 32u * 4u);
}

namespace detail {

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

}  // namespace detail

/// The rows of a picture (see TBitmap), left unset when the block grows: whoever makes
/// them writes every byte.
using TPixelBuffer = std::vector<std::uint8_t, detail::TUninitialisedAllocator<std::uint8_t>>;

/// A rectangle: left, top inclusive; right, bottom exclusive.
struct TRect {
  std::int32_t Left = 0;    ///< the first column
  std::int32_t Top = 0;     ///< the first row
  std::int32_t Right = 0;   ///< the column after the last
  std::int32_t Bottom = 0;  ///< the row after the last
  /// Columns covered.
  std::int32_t Width() const { return Right - Left; }
  /// Rows covered.
  std::int32_t Height() const { return Bottom - Top; }
  /// Equal when all four edges are.
  friend bool operator==(const TRect&, const TRect&) = default;
};

/// The rectangle of the given edges.
inline TRect Rect(std::int32_t Left, std::int32_t Top, std::int32_t Right, std::int32_t Bottom) {
  return TRect{Left, Top, Right, Bottom};
}

/// How a brush fills.
enum TBrushStyle : std::uint8_t {
  bsSolid,       ///< all over
  bsClear,       ///< not at all
  bsHorizontal,  ///< horizontal lines
  bsVertical,    ///< vertical lines
  bsFDiagonal,   ///< lines down to the right
  bsBDiagonal,   ///< lines up to the right
  bsCross,       ///< horizontal and vertical lines
  bsDiagCross    ///< both diagonals
};
/// How a pen draws.
enum TPenStyle : std::uint8_t {
  psSolid,       ///< a line
  psDash,        ///< dashes
  psDot,         ///< dots
  psDashDot,     ///< dash, dot
  psDashDotDot,  ///< dash, dot, dot
  psClear        ///< nothing
};

/// A canvas's brush.
struct TBrush {
  TBrushStyle Style = bsSolid;  ///< how it fills
};
/// A canvas's pen.
struct TPen {
  TPenStyle Style = psSolid;  ///< how it draws
};

/// A picture that cannot be read: the message names the fault.
class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
};

class TBitmap;

/// What a canvas draws on: a bitmap's pixels, or a window the window system provides.
class TCanvasDevice {
 public:
  virtual ~TCanvasDevice() = default;
  /// Copies SourceRect of Source onto Dest, one to one when both have the same size and
  /// scaled to the nearest pixel otherwise. Parts outside either picture are skipped.
  virtual void StretchDraw(const TRect& Dest, const TBitmap& Source, const TRect& SourceRect) = 0;
};

/// Draws on a device: a bitmap's pixels or a window.
class TCanvas {
 public:
  /// A canvas draws on Device (which may change while it lives) or, with none, on nothing.
  explicit TCanvas(TCanvasDevice* Device = nullptr, const TBitmap* Owner = nullptr)
      : FDevice(Device), FBitmap(Owner) {}

  /// The brush that fills.
  TBrush& Brush() { return FBrush; }
  /// The pen that draws lines.
  TPen& Pen() { return FPen; }
  /// What the canvas draws on, or nullptr.
  TCanvasDevice* Device() const { return FDevice; }
  /// Draws on Device from now on.
  void SetDevice(TCanvasDevice* Device) { FDevice = Device; }

  /// Copies Source of Canvas's picture onto Dest of this canvas. Only a bitmap's canvas
  /// can be a source; from any other it copies nothing.
  void CopyRect(const TRect& Dest, TCanvas* Canvas, const TRect& Source);

 private:
  TCanvasDevice* FDevice;
  const TBitmap* FBitmap;  // the bitmap this canvas belongs to, if any
  TBrush FBrush;
  TPen FPen;
};

/// Draws into a bitmap's own pixels.
class TBitmapDevice final : public TCanvasDevice {
 public:
  /// A device drawing into Target, which must outlive it.
  explicit TBitmapDevice(TBitmap& Target) : FTarget(Target) {}
  void StretchDraw(const TRect& Dest, const TBitmap& Source, const TRect& SourceRect) override;

 private:
  TBitmap& FTarget;
};

/// A picture held as 24-bit pixels: rows bottom-up, each of 3 * Width bytes in the order
/// blue, green, red, padded with zero bytes to DibStride24(Width). Pictures of other depths
/// are converted when they are loaded.
///
/// A picture may also have an alpha channel (HasAlpha): one opacity byte a pixel, 0
/// transparent to 255 opaque, held as a plane of its own beside the colour rows (AlphaLine),
/// never mixed into them. So the colour rows keep their one layout whatever the picture:
/// everything that reads them (the device-independent read, a canvas, the component, which
/// stays 24-bit) sees the colours and leaves the alpha as it is, and only what asks for the
/// alpha (the file writers, the tool's four-channel work, Python's arrays) uses it. Colours
/// are straight, never multiplied by their alpha. A file with an alpha channel or a
/// transparent colour is read with its alpha; SaveToFile writes it where the format has a
/// place for it (PNG, BMP) and some pixel is less than opaque, and composites the picture
/// over Background() where it has none (JPEG).
class TBitmap : public TPersistent {
 public:
  /// The largest picture held: its 24-bit rows stay below 2^31 bytes.
  static constexpr std::int64_t MaxPixels = std::int64_t{1} << 28;

  TBitmap();
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  /// Pixels in a row.
  std::int32_t Width() const { return FWidth; }
  /// Rows.
  std::int32_t Height() const { return FHeight; }
  /// Changing the size keeps the overlapping top-left part; new pixels are black (and
  /// opaque, where the picture has alpha). A size beyond MaxPixels or a negative one raises
  /// EInvalidGraphic.
  void SetWidth(std::int32_t Value) { SetSize(Value, FHeight); }
  /// As SetWidth, for the height.
  void SetHeight(std::int32_t Value) { SetSize(FWidth, Value); }
  /// As SetWidth, for both; a width or height of 0 makes the picture empty (0 x 0).
  void SetSize(std::int32_t AWidth, std::int32_t AHeight);
  /// Whether the picture has no pixels.
  bool Empty() const { return FWidth == 0 || FHeight == 0; }

  /// Copies another bitmap's picture; nullptr makes this bitmap empty.
  void Assign(TPersistent* Source) override;

  /// Reads a picture from the stream's current position, of the format that its first bytes
  /// name, whatever a file's name says: BMP (1, 4, 8, 16, 24 and 32 bits, RLE8 and RLE4;
  /// Windows and OS/2 1.x and 2.x headers), PNG (every colour type and depth, interlaced or
  /// not) or JPEG (baseline, progressive; grey, YCbCr or RGB; CMYK and YCCK are refused). A
  /// 16-bit PNG sample v becomes the nearest 8-bit value, (v * 255 + 32767) / 65535.
  ///
  /// The picture has alpha (HasAlpha) where the file gives each pixel an opacity: a PNG with
  /// an alpha channel (grey and alpha, RGBA) or a tRNS chunk (a palette's opacities, or the
  /// one transparent grey or RGB colour), read as libpng expands them, 16-bit alpha by the
  /// rule above; a BMP of 32 bits with an info header of 108 or 124 bytes, BI_BITFIELDS and
  /// a non-zero alpha mask, the alpha scaled as the colour masks are. Every other file gives
  /// a picture without alpha, whatever alpha-like bytes it holds (the fourth byte of other
  /// 32-bit BMPs is ignored, as before).
  ///
  /// Damaged data has one rule: a JPEG file is read when every coefficient of every scan it
  /// holds is there. What loses nothing is passed over as libjpeg's own programs pass it
  /// (stray bytes between markers; a missing end-of-image marker, supplied as libjpeg's own
  /// readers do); a file whose picture is not all there (cut in its rows, or before a
  /// progressive file's last scan) is refused as truncated, and a warning of lost or misread
  /// data refuses the file with its text ("Corrupt JPEG data: premature end of data
  /// segment"), where the library would fill the rest with grey. An arithmetic-coded file
  /// must keep its end marker: its data, cut anywhere, decodes as if whole. PNG and BMP files
  /// are refused on any damage.
  ///
  /// Work and memory are bounded by the picture and by what the file can hold: no reader
  /// takes more than the picture's own size (3 bytes a pixel) for its library's buffers
  /// besides the picture, plus 32 MiB, except that libjpeg keeps a progressive JPEG's
  /// coefficients whole (2 bytes a sample); a Huffman-coded JPEG too short to give each block
  /// a bit, or arithmetic-coded data standing for more than 64 blocks a byte beyond the
  /// first 2^18, is refused before anything is set aside (from a stream that cannot tell
  /// its length, once the bytes these rules ask for, a bit a block at most, are read ahead); a
  /// JPEG's scans may visit each block 8 times and 16 times more for each byte of the file;
  /// a PNG whose data (where the stream's length is known) cannot hold its rows at
  /// deflate's highest ratio is refused before any row is made. So a file of a few kilobytes
  /// that states a huge picture is refused at once, and a 16384 x 16384 progressive JPEG
  /// with 999 scans after 13 of them.
  ///
  /// A stream that can seek (a string or file stream) is left just past the picture (after
  /// a BMP's pixels, a PNG's IEND chunk, a JPEG's end marker), so that pictures stored one
  /// after another are read in turn; one that cannot seek may have been read up to 64 KiB
  /// further.
  ///
  /// Bad input raises EInvalidGraphic naming the fault (a stream of no known format is
  /// refused after its first bytes), a stream that fails EReadError, a picture for which
  /// memory runs out EOutOfMemory; only platform::Exception subclasses leave. On failure
  /// the picture is unchanged and the stream's position unspecified.
  void LoadFromStream(std::istream& Stream);
  /// As LoadFromStream, from the file. Only a regular file (or a link to one) is read: a
  /// folder, a missing file, a named pipe, a device or a socket raises EFOpenError at once,
  /// naming the file and the system's reason or the kind of file ("a named pipe, not a
  /// regular file"); nothing waits for a pipe's writer.
  void LoadFromFile(const std::filesystem::path& FileName);
  /// Writes a 24-bit bottom-up BI_RGB BMP file; a picture with some pixel less than opaque
  /// is written as SaveToFile writes its BMP files (32 bits with its alpha).
  void SaveToStream(std::ostream& Stream) const;
  /// Writes the picture in Format, as SaveToFile writes a file of that format (its metadata
  /// included), to the stream's position. An empty picture raises EInvalidGraphic before
  /// anything is written; a stream that fails, EWriteError.
  void SaveToStream(std::ostream& Stream, TPictureFormat Format) const;
  /// Writes the picture in the format its extension names, in any case: ".bmp" (as
  /// SaveToStream), ".png" (8-bit RGB, lossless) or ".jpg" and ".jpeg" (at JpegQuality()).
  /// A picture with alpha of which some pixel is less than opaque (Translucent) is written
  /// with it: PNG as 8-bit RGBA, BMP as 32 bits (a 108-byte header, BI_BITFIELDS, the alpha
  /// in the top byte); JPEG, which has no alpha, gets the picture composited over
  /// Background(), as Flatten does it. An opaque picture is written as one without alpha, to
  /// the same bytes.
  /// Another extension, or an empty picture, raises EInvalidGraphic before anything is
  /// written. What the save does with the file it replaces:
  /// - no file yet: a new one, with the permissions the process's umask leaves of 0666;
  /// - a regular file: the picture goes to a new file in the same folder
  ///   (".NAME.<16 hex digits>.tmp", NAME cut to fit the longest name the folder takes),
  ///   flushed to the disk and renamed over FileName once complete, so on any failure the
  ///   old file is left as it was and no other file is left behind. The new file keeps the
  ///   old one's permissions, owner and group (extended attributes and ACLs are not copied);
  /// - a file the saver may not write (read-only, another's): refused, as a plain write
  ///   would be, with EFCreateError "Cannot write file "x.png": Permission denied";
  /// - a file with other hard links, or whose owner or group the saver may not give a new
  ///   file: the picture is written to a new file as above and, once complete, copied into
  ///   the old file in place, so the links, owner and group stay; a failure while copying (a
  ///   full disk) may leave the file incomplete, and the message says so;
  /// - a writable file in a folder the saver may not write: written in place from the start,
  ///   so a failure part way may leave it incomplete, and the message says so;
  /// - a symbolic link: followed (through a chain, and a dangling one too: the file is made
  ///   where the link points); the link stays and its target is saved as above;
  /// - a folder, a pipe, a device: refused with EFCreateError;
  /// - set-user-ID and set-group-ID bits never survive a save, whichever way it goes.
  /// Failures raise EFCreateError or EWriteError naming the file and the system's reason, as
  /// in Cannot write file "out.png": No space left on device
  ///
  /// With FollowLinks false, a symbolic link or a file with other hard links is refused
  /// (EFCreateError) instead of written through, for a program that must never write outside
  /// a folder: a link another user swaps in meanwhile is replaced, never followed.
  void SaveToFile(const std::filesystem::path& FileName, bool FollowLinks = true) const;

  /// The quality (1 to 100, 90 at first) of JPEG files that SaveToFile writes. A value
  /// outside 1..100 raises EInvalidGraphic and leaves the quality as it was. Assign copies it.
  std::int32_t JpegQuality() const { return FJpegQuality; }
  /// Sets JpegQuality().
  void SetJpegQuality(std::int32_t Value);

  /// What the file last read said besides its pixels (see TPictureMetadata): the blocks that
  /// passed the read's checks, and in Dropped those that did not. SaveToFile writes what
  /// MetadataFor (platform/pictures/MetadataBlocks.h) makes of it for the format written: the
  /// blocks unchanged into that format, EXIF, ICC profile and XMP into the other's places for them,
  /// never the EXIF thumbnail; the pixels are never turned to follow an EXIF orientation, so
  /// the tag keeps what it said about the stored rows. Assign copies it; a read replaces it.
  const TPictureMetadata& Metadata() const { return FMetadata; }
  /// Replaces Metadata(); an empty one (TPictureMetadata{}) writes the bare picture.
  void SetMetadata(TPictureMetadata Value) { FMetadata = std::move(Value); }

  /// Whether the picture has an alpha channel (see the class). Assign copies it; a read sets
  /// it as the file says.
  bool HasAlpha() const { return FHasAlpha; }
  /// Gives the picture an alpha channel, every pixel opaque (true; one it has is kept), or
  /// drops the one it has (false), leaving the colours as they are.
  void SetHasAlpha(bool Value);
  /// Row Y of the alpha channel counted from the top: Width bytes, 0 transparent to 255
  /// opaque. Only where HasAlpha() and the picture is not empty.
  std::uint8_t* AlphaLine(std::int32_t Y) { return FAlpha.data() + AlphaOffset(Y); }
  /// Row Y of the alpha channel counted from the top.
  const std::uint8_t* AlphaLine(std::int32_t Y) const { return FAlpha.data() + AlphaOffset(Y); }
  /// Whether some pixel is less than opaque (an alpha below 255); false without alpha.
  bool Translucent() const;
  /// Composites the picture over the opaque colour Background (0xRRGGBB) and drops its
  /// alpha: each colour channel c of alpha a over the background's channel g becomes the
  /// nearest integer to (a c + (255 - a) g) / 255 (never halfway), which is plain Porter-Duff
  /// "over" at full opacity with an opaque second picture. Without alpha it does nothing.
  void Flatten(std::uint32_t Background);

  /// The colour (0xRRGGBB, white at first) that a JPEG file is composited over when the
  /// picture is translucent. Assign copies it.
  std::uint32_t Background() const { return FBackground; }
  /// Sets Background(); bits above the 24 of the colour are ignored.
  void SetBackground(std::uint32_t Value) { FBackground = Value & 0xFFFFFFu; }
  /// Whether a PNG save of a picture with alpha writes RGBA even where every pixel is
  /// opaque, as a file that had alpha is carried band by band (whose header goes out before
  /// its pixels are seen); false at first: such a picture is written as RGB. BMP and JPEG
  /// saves are not changed by it. Assign copies it.
  bool KeepsOpaqueAlpha() const { return FKeepsOpaqueAlpha; }
  /// Sets KeepsOpaqueAlpha().
  void SetKeepsOpaqueAlpha(bool Value) { FKeepsOpaqueAlpha = Value; }

  /// The canvas that draws into this bitmap's pixels.
  TCanvas* Canvas() { return &FCanvas; }

  /// The pixel rows as described above, for the device-independent read and write-back.
  std::uint32_t Stride() const { return DibStride24(FWidth); }
  /// The first byte of the bottom row.
  std::uint8_t* Bits() { return FBits.data(); }
  /// The first byte of the bottom row.
  const std::uint8_t* Bits() const { return FBits.data(); }
  /// Row Y counted from the top of the picture, as pictures are shown.
  std::uint8_t* ScanLine(std::int32_t Y) { return Bits() + RowOffset(Y); }
  /// Row Y counted from the top of the picture, as pictures are shown.
  const std::uint8_t* ScanLine(std::int32_t Y) const { return Bits() + RowOffset(Y); }

 private:
  // LoadFromStream and LoadFromFile: the picture of Source, whatever its format.
  void LoadFromSource(TByteSource& Source);
  void Encode(TPictureFormat Format, TByteSink& Sink) const;
  std::size_t RowOffset(std::int32_t Y) const {
    return static_cast<std::size_t>(FHeight - 1 - Y) * Stride();
  }
  std::size_t AlphaOffset(std::int32_t Y) const {
    return static_cast<std::size_t>(Y) * static_cast<std::size_t>(FWidth);
  }

  std::int32_t FWidth = 0;
  std::int32_t FHeight = 0;
  std::int32_t FJpegQuality = 90;
  TPictureMetadata FMetadata;
  TPixelBuffer FBits;
  bool FHasAlpha = false;
  bool FKeepsOpaqueAlpha = false;
  std::uint32_t FBackground = 0xFFFFFF;
  TPixelBuffer FAlpha;  // Width bytes a row, top row first; empty without alpha
  TBitmapDevice FDevice;
  TCanvas FCanvas;
};

/// Whether SaveToFile writes a file of this name: its extension is ".bmp", ".png", ".jpg" or
/// ".jpeg" in any case.
bool IsPictureFileExtension(const std::filesystem::path& FileName);
/// The format SaveToFile writes into a file of this name; another extension raises the
/// EInvalidGraphic SaveToFile raises.
TPictureFormat SavedFormat(const std::filesystem::path& FileName);

}  // namespace platform
