/*
 * Moves 24-bit pictures, with an optional separate alpha plane, between memory, streams and files,
 * and copies scaled pixels from one bitmap to another. A load detects the format from the leading
 * bytes, decodes into a local result and only then moves it into the bitmap, while a scanner
 * watching the same source gathers the metadata. A save picks an encoder and, when there are
 * metadata blocks to write, puts a wrapping sink between it and the destination. Colour rows are
 * stored bottom-up and alpha rows top-down, so code that handles both planes must index them
 * differently. Loads and saves run inside one wrapper that translates standard exceptions.
 */
#include "platform/Graphics.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ios>
#include <new>
#include <string>
#include <string_view>

#include "platform/pictures/BmpCodec.h"
#include "platform/pictures/ByteStreams.h"
#include "platform/pictures/JpegCodec.h"
#include "platform/pictures/MetadataBlocks.h"
#include "platform/pictures/PngCodec.h"
#include "platform/pictures/ReplacingFile.h"

namespace platform {

void TCanvas::CopyRect(const TRect& Dest, TCanvas* Canvas, const TRect& Source) {
  // A canvas with no device has nowhere to draw, and a source canvas with no owning bitmap has no
  // pixels to read, so either case returns without drawing.
  if (FDevice == nullptr || Canvas == nullptr || Canvas->FBitmap == nullptr) return;
  FDevice->StretchDraw(Dest, *Canvas->FBitmap, Source);
}

void TBitmapDevice::StretchDraw(const TRect& Dest, const TBitmap& Source, const TRect& SourceRect) {
  const std::int64_t DW = Dest.Width(), DH = Dest.Height();
  const std::int64_t SW = SourceRect.Width(), SH = SourceRect.Height();
  // Empty and reversed rectangles stop here, which also keeps the divisions by DH and DW below
  // from dividing by zero.
  if (DW <= 0 || DH <= 0 || SW <= 0 || SH <= 0) return;
  // Only the loop bounds are clipped to the target. Source positions are still measured from
  // Dest's own edges, so a partly visible picture keeps its scale and alignment.
  const std::int32_t X0 = std::max(Dest.Left, 0), X1 = std::min(Dest.Right, FTarget.Width());
  const std::int32_t Y0 = std::max(Dest.Top, 0), Y1 = std::min(Dest.Bottom, FTarget.Height());
  for (std::int32_t Y = Y0; Y < Y1; ++Y) {
    // The offset is never negative, so the division rounds down: stretching 2 source rows over 4
    // takes rows 0, 0, 1, 1. The product is worked out in 64 bits because SH is 64-bit.
    const std::int64_t SY = SourceRect.Top + (Y - Dest.Top) * SH / DH;
    if (SY < 0 || SY >= Source.Height()) continue;
    const std::uint8_t* From = Source.ScanLine(static_cast<std::int32_t>(SY));
    std::uint8_t* To = FTarget.ScanLine(Y);
    for (std::int32_t X = X0; X < X1; ++X) {
      const std::int64_t SX = SourceRect.Left + (X - Dest.Left) * SW / DW;
      if (SX < 0 || SX >= Source.Width()) continue;
      std::memcpy(To + 3 * X, From + 3 * SX, 3);
    }
  }
}

// The device holds a reference to this bitmap and the canvas a pointer to that device, so these
// members are tied to this object's address.
TBitmap::TBitmap() : FDevice(*this), FCanvas(&FDevice, this) {}

TBitmap::~TBitmap() = default;

void TBitmap::SetSize(std::int32_t AWidth, std::int32_t AHeight) {
  // The product is taken in 64 bits because 65536 x 65536 is 2^32, which a 32-bit integer can't
  // hold, so the limit test would be meaningless.
  if (AWidth < 0 || AHeight < 0 || std::int64_t{AWidth} * AHeight > MaxPixels)
    throw EInvalidGraphic("Invalid bitmap size " + std::to_string(AWidth) + " x " +
                          std::to_string(AHeight));
  if (AWidth == FWidth && AHeight == FHeight) return;
  // A zero on either side collapses both, so an empty bitmap has no remembered width: setting only
  // the width of a 0 x 0 bitmap leaves it 0 x 0. Use SetSize to set both at once.
  if (AWidth == 0 || AHeight == 0) AWidth = AHeight = 0;
  const std::uint32_t NewStride = DibStride24(AWidth);
  // The explicit 0 matters: without a fill value this buffer type leaves its bytes unset, and new
  // pixels and row padding must be zero.
  TPixelBuffer NewBits(std::size_t{NewStride} * static_cast<std::size_t>(AHeight), 0);
  // Keep the top-left part: rows are stored bottom-up, so align them at the top.
  const std::int32_t Rows = std::min(FHeight, AHeight);
  const std::size_t RowBytes = 3 * static_cast<std::size_t>(std::min(FWidth, AWidth));
  // ScanLine finds the old rows through the current FWidth and FHeight, so the copy must come
  // before those change. Growing from 2 rows to 3 moves the top row from storage index 1 to index
  // 2.
  for (std::int32_t Y = 0; Y < Rows; ++Y)
    std::memcpy(NewBits.data() + static_cast<std::size_t>(AHeight - 1 - Y) * NewStride, ScanLine(Y),
                RowBytes);
  if (FHasAlpha) {
    TPixelBuffer NewAlpha(static_cast<std::size_t>(AWidth) * static_cast<std::size_t>(AHeight),
                          255);
    // Alpha rows run top-down, so a kept row stays at the same index and only its width changes.
    // RowBytes / 3 is the number of pixels kept per row.
    for (std::int32_t Y = 0; Y < Rows; ++Y)
      std::memcpy(NewAlpha.data() + static_cast<std::size_t>(Y) * static_cast<std::size_t>(AWidth),
                  AlphaLine(Y), RowBytes / 3);
    FAlpha = std::move(NewAlpha);
  }
  // Both new planes are complete before the bitmap takes this one, so a failed allocation leaves
  // the old picture whole.
  FBits = std::move(NewBits);
  FWidth = AWidth;
  FHeight = AHeight;
}

void TBitmap::SetHasAlpha(bool Value) {
  if (Value == FHasAlpha) return;
  if (Value)
    FAlpha.assign(static_cast<std::size_t>(FWidth) * static_cast<std::size_t>(FHeight), 255);
  else
    TPixelBuffer().swap(FAlpha);
  // The flag is set last, so if allocating the plane throws, the bitmap still counts as having no
  // alpha.
  FHasAlpha = Value;
}

bool TBitmap::Translucent() const {
  // The alpha plane is examined again on each call and no result is cached, so callers that need
  // the answer twice should keep it.
  return FHasAlpha && AnyTranslucent(FAlpha.data(), FAlpha.size());
}

namespace {

// The colour rows of a picture with alpha composited over Background, into To (the same
// layout; To may be Bits itself).
void Composite(std::int32_t Width, std::int32_t Height, const std::uint8_t* Bits,
               const std::uint8_t* Alpha, std::uint32_t Background, std::uint8_t* To) {
  // The channels are split into the byte order of the pixel rows: 0x112233 gives 0x33, 0x22, 0x11.
  const std::uint32_t Under[3] = {Background & 0xFF, Background >> 8 & 0xFF,
                                  Background >> 16 & 0xFF};  // blue, green, red
  const std::size_t Stride = DibStride24(Width);
  for (std::int32_t Y = 0; Y < Height; ++Y) {
    // Colour rows are bottom-up, alpha rows top-down.
    const std::size_t Row = static_cast<std::size_t>(Height - 1 - Y) * Stride;
    const std::uint8_t* A = Alpha + static_cast<std::size_t>(Y) * static_cast<std::size_t>(Width);
    const std::uint8_t* From = Bits + Row;
    std::uint8_t* Into = To + Row;
    for (std::int32_t X = 0; X < Width; ++X)
      for (int C = 0; C < 3; ++C) {
        // a c + (255 - a) g is k * 255 + r; the nearest integer to it over 255 is k for r up
        // to 127 and k + 1 from 128 on, and 255 being odd, r is never 127.5.
        const std::uint32_t Sum = std::uint32_t{A[X]} * From[3 * X + C] + (255u - A[X]) * Under[C];
        // With alpha 128, colour 200 and background 255, Sum is 25600 + 32385 = 57985, and (57985
        // + 127) / 255 gives 227, the nearest integer to 227.39.
        Into[3 * X + C] = static_cast<std::uint8_t>((Sum + 127) / 255);
      }
    // A separate output buffer may start out unset, so its row padding is zeroed here. In place,
    // the existing padding is left alone.
    if (Into != From)
      std::memset(Into + 3 * static_cast<std::size_t>(Width), 0,
                  Stride - 3 * static_cast<std::size_t>(Width));
  }
}

}  // namespace

void TBitmap::Flatten(std::uint32_t Background) {
  if (!FHasAlpha) return;
  // Compositing in place works because each channel byte is read before it is overwritten and no
  // other pixel depends on it. The alpha must still exist here, so it is dropped afterwards.
  if (!Empty()) Composite(FWidth, FHeight, FBits.data(), FAlpha.data(), Background, FBits.data());
  SetHasAlpha(false);
}

void TBitmap::Assign(TPersistent* Source) {
  if (Source == nullptr) {
    // Only the pixels and metadata are cleared; the alpha flag, background, JPEG quality and
    // opaque-alpha setting stay as they were.
    SetSize(0, 0);
    FMetadata = {};
    return;
  }
  if (auto* B = dynamic_cast<TBitmap*>(Source)) {
    if (B == this) return;
    // The device and canvas are left out of the copy because they must go on referring to this
    // bitmap, not to B.
    FBits = B->FBits;
    FHasAlpha = B->FHasAlpha;
    FAlpha = B->FAlpha;
    FBackground = B->FBackground;
    FKeepsOpaqueAlpha = B->FKeepsOpaqueAlpha;
    FWidth = B->FWidth;
    FHeight = B->FHeight;
    FJpegQuality = B->FJpegQuality;
    FMetadata = B->FMetadata;
    return;
  }
  TPersistent::Assign(Source);
}

namespace {

// In the order of TPictureFormat.
enum class TFormat { Bmp, Png, Jpeg };

// The format a file's extension names, or an EInvalidGraphic naming the extension.
TFormat FormatOfName(const std::filesystem::path& FileName, bool* Known = nullptr) {
  std::string Extension = FileName.extension().string();
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  for (char& C : Extension)
    C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  if (Known) *Known = true;
  if (Extension == ".bmp") return TFormat::Bmp;
  if (Extension == ".png") return TFormat::Png;
  if (Extension == ".jpg" || Extension == ".jpeg") return TFormat::Jpeg;
  // With Known given, an unrecognised extension is reported through the flag instead of an
  // exception, and the returned Bmp is only a filler to be ignored.
  if (Known) {
    *Known = false;
    return TFormat::Bmp;
  }
  throw EInvalidGraphic("Cannot save a picture as \"" + FileName.extension().string() +
                        "\" files: use .bmp, .png, .jpg or .jpeg");
}

// The picture that the source holds, of the format its first bytes name.
TDecodedBitmap Decode(TByteSource& Source) {
  static constexpr unsigned char Png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const std::span<const std::uint8_t> Head = Source.Peek(sizeof Png);
  const auto Starts = [&](std::string_view Signature) {
    // The length is checked before the bytes are compared, so input shorter than a signature
    // doesn't match and nothing past its end is read.
    return Head.size() >= Signature.size() &&
           std::memcmp(Head.data(), Signature.data(), Signature.size()) == 0;
  };
  if (Starts("BM")) return DecodeBmp(Source);
  if (Starts(std::string_view(reinterpret_cast<const char*>(Png), sizeof Png)))
    return DecodePng(Source);
  if (Starts("\xFF\xD8\xFF")) return DecodeJpeg(Source);
  throw EInvalidGraphic(Head.empty() ? "Picture file is empty"
                                     : "Unknown picture format: not a BMP, PNG or JPEG file");
}

// Runs a read or a write, letting only the class library's exceptions out.
template <class F>
void Guarded(bool Reading, F Body) {
  // The order of the handlers matters: bad_alloc is itself a std::exception, so it must be caught
  // before the general handler or running out of memory would be reported as a stream error.
  try {
    Body();
  } catch (const Exception&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  } catch (const std::exception&) {
    if (Reading) throw EReadError("Stream read error");
    throw EWriteError("Stream write error");
  }
}

}  // namespace

bool IsPictureFileExtension(const std::filesystem::path& FileName) {
  bool Known = false;
  FormatOfName(FileName, &Known);
  return Known;
}

TPictureFormat SavedFormat(const std::filesystem::path& FileName) {
  return static_cast<TPictureFormat>(FormatOfName(FileName));
}

void TBitmap::SetJpegQuality(std::int32_t Value) {
  if (Value < 1 || Value > 100)
    throw EInvalidGraphic("JPEG quality " + std::to_string(Value) + " is out of range (1 to 100)");
  FJpegQuality = Value;
}

void TBitmap::LoadFromSource(TByteSource& Source) {
  // The metadata blocks are taken from the bytes as the decoder consumes them.
  TMetadataScanner Scanner;
  // The source outlives this function but Scanner doesn't, so the destructor detaches the scanner
  // on every exit, exceptions included. Being declared after Scanner, this guard is destroyed
  // first.
  struct TWatching {
    TByteSource& S;
    ~TWatching() { S.Watch(nullptr); }
  } Watching{Source};
  Source.Watch(&Scanner);
  // Decoding fills a local, so a refused or damaged file throws before any member has changed.
  TDecodedBitmap D = Decode(Source);
  FMetadata = Scanner.Take();
  FBits = std::move(D.Bits);
  // This must be read before the next line moves the alpha plane out of D.
  FHasAlpha = !D.Alpha.empty();
  FAlpha = std::move(D.Alpha);
  FWidth = D.Width;
  FHeight = D.Height;
}

void TBitmap::LoadFromStream(std::istream& Stream) {
  Guarded(true, [&] {
    TStreamSource Source(Stream);
    LoadFromSource(Source);
    // Reached only when loading succeeded; an exception skips it, so the stream's position after a
    // failure is not settled.
    Source.GiveBack();
  });
}

void TBitmap::LoadFromFile(const std::filesystem::path& FileName) {
  Guarded(true, [&] {
    TFileSource Source(FileName);
    LoadFromSource(Source);
  });
}

void TBitmap::SaveToStream(std::ostream& Stream) const {
  Guarded(false, [&] {
    TStreamSink Sink(Stream);
    // This overload passes no metadata on and doesn't refuse an empty bitmap, unlike the one that
    // takes a format.
    EncodeBmp(FWidth, FHeight, Bits(), Translucent() ? FAlpha.data() : nullptr, Sink);
    Sink.Flush();
  });
}

// Writes the picture in Format to Sink, with what of the metadata that format has a place for.
void TBitmap::Encode(TPictureFormat Format, TByteSink& Sink) const {
  const TPictureMetadata Written =
      FMetadata.Empty() ? TPictureMetadata{} : MetadataFor(FMetadata, Format);
  TMetadataSink WithMetadata(Sink, Written);
  const bool Keep = !Written.Empty();
  // With no blocks to write, the encoder writes straight to Sink and the metadata wrapper is
  // bypassed.
  TByteSink& Out = Keep ? static_cast<TByteSink&>(WithMetadata) : Sink;
  const std::uint8_t* Alpha = Translucent() ? FAlpha.data() : nullptr;
  switch (Format) {
    case TPictureFormat::Bmp:
      EncodeBmp(FWidth, FHeight, Bits(), Alpha, Out);
      break;
    case TPictureFormat::Png:
      // Alpha is null for a fully opaque picture, so when opaque alpha is to be kept the plane
      // itself is passed instead.
      EncodePng(FWidth, FHeight, Bits(), FHasAlpha && FKeepsOpaqueAlpha ? FAlpha.data() : Alpha,
                Out, 1, FKeepsOpaqueAlpha);
      break;
    case TPictureFormat::Jpeg:
      if (Alpha != nullptr) {
        // Flattening goes into a scratch buffer because saving must not alter the picture. The
        // buffer starts unset, and Composite writes all of it, padding included.
        TPixelBuffer Flat(FBits.size());
        Composite(FWidth, FHeight, Bits(), Alpha, FBackground, Flat.data());
        EncodeJpeg(FWidth, FHeight, Flat.data(), Out, FJpegQuality);
      } else {
        EncodeJpeg(FWidth, FHeight, Bits(), Out, FJpegQuality);
      }
      break;
  }
  // Finish must follow the encoder's last byte, and applies only when the output went through the
  // wrapper.
  if (Keep) WithMetadata.Finish();
}

void TBitmap::SaveToStream(std::ostream& Stream, TPictureFormat Format) const {
  Guarded(false, [&] {
    if (Empty()) throw EInvalidGraphic("Cannot save an empty bitmap");
    TStreamSink Sink(Stream);
    Encode(Format, Sink);
    Sink.Flush();
  });
}

void TBitmap::SaveToFile(const std::filesystem::path& FileName, bool FollowLinks) const {
  Guarded(false, [&] {
    // Refusals come before any file is made.
    const TFormat Format = FormatOfName(FileName);
    if (Empty()) throw EInvalidGraphic("Cannot save an empty bitmap");
    TReplacingFile File(FileName, FollowLinks);
    Encode(static_cast<TPictureFormat>(Format), File);
    // Reached only once the whole picture has been encoded; an exception from Encode skips it, so
    // a partial picture is never committed.
    File.Commit();
  });
}

}  // namespace platform
