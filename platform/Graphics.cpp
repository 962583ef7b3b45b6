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
  if (FDevice == nullptr || Canvas == nullptr || Canvas->FBitmap == nullptr) return;
  FDevice->StretchDraw(Dest, *Canvas->FBitmap, Source);
}

void TBitmapDevice::StretchDraw(const TRect& Dest, const TBitmap& Source, const TRect& SourceRect) {
  const std::int64_t DW = Dest.Width(), DH = Dest.Height();
  const std::int64_t SW = SourceRect.Width(), SH = SourceRect.Height();
  if (DW <= 0 || DH <= 0 || SW <= 0 || SH <= 0) return;
  const std::int32_t X0 = std::max(Dest.Left, 0), X1 = std::min(Dest.Right, FTarget.Width());
  const std::int32_t Y0 = std::max(Dest.Top, 0), Y1 = std::min(Dest.Bottom, FTarget.Height());
  for (std::int32_t Y = Y0; Y < Y1; ++Y) {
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

TBitmap::TBitmap() : FDevice(*this), FCanvas(&FDevice, this) {}

TBitmap::~TBitmap() = default;

void TBitmap::SetSize(std::int32_t AWidth, std::int32_t AHeight) {
  if (AWidth < 0 || AHeight < 0 || std::int64_t{AWidth} * AHeight > MaxPixels)
    throw EInvalidGraphic("Invalid bitmap size " + std::to_string(AWidth) + " x " +
                          std::to_string(AHeight));
  if (AWidth == FWidth && AHeight == FHeight) return;
  if (AWidth == 0 || AHeight == 0) AWidth = AHeight = 0;
  const std::uint32_t NewStride = DibStride24(AWidth);
  TPixelBuffer NewBits(std::size_t{NewStride} * static_cast<std::size_t>(AHeight), 0);
  // Keep the top-left part: rows are stored bottom-up, so align them at the top.
  const std::int32_t Rows = std::min(FHeight, AHeight);
  const std::size_t RowBytes = 3 * static_cast<std::size_t>(std::min(FWidth, AWidth));
  for (std::int32_t Y = 0; Y < Rows; ++Y)
    std::memcpy(NewBits.data() + static_cast<std::size_t>(AHeight - 1 - Y) * NewStride, ScanLine(Y),
                RowBytes);
  FBits = std::move(NewBits);
  FWidth = AWidth;
  FHeight = AHeight;
}

void TBitmap::Assign(TPersistent* Source) {
  if (Source == nullptr) {
    SetSize(0, 0);
    FMetadata = {};
    return;
  }
  if (auto* B = dynamic_cast<TBitmap*>(Source)) {
    if (B == this) return;
    FBits = B->FBits;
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
  for (char& C : Extension)
    C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  if (Known) *Known = true;
  if (Extension == ".bmp") return TFormat::Bmp;
  if (Extension == ".png") return TFormat::Png;
  if (Extension == ".jpg" || Extension == ".jpeg") return TFormat::Jpeg;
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
  struct TWatching {
    TByteSource& S;
    ~TWatching() { S.Watch(nullptr); }
  } Watching{Source};
  Source.Watch(&Scanner);
  TDecodedBitmap D = Decode(Source);
  FMetadata = Scanner.Take();
  FBits = std::move(D.Bits);
  FWidth = D.Width;
  FHeight = D.Height;
}

void TBitmap::LoadFromStream(std::istream& Stream) {
  Guarded(true, [&] {
    TStreamSource Source(Stream);
    LoadFromSource(Source);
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
  Guarded(false, [&] { EncodeBmp(FWidth, FHeight, Bits(), Stream); });
}

// Writes the picture in Format to Sink, with what of the metadata that format has a place for.
void TBitmap::Encode(TPictureFormat Format, TByteSink& Sink) const {
  const TPictureMetadata Written =
      FMetadata.Empty() ? TPictureMetadata{} : MetadataFor(FMetadata, Format);
  TMetadataSink WithMetadata(Sink, Written);
  const bool Keep = !Written.Empty();
  TByteSink& Out = Keep ? static_cast<TByteSink&>(WithMetadata) : Sink;
  switch (Format) {
    case TPictureFormat::Bmp:
      EncodeBmp(FWidth, FHeight, Bits(), Out);
      break;
    case TPictureFormat::Png:
      EncodePng(FWidth, FHeight, Bits(), Out);
      break;
    case TPictureFormat::Jpeg:
      EncodeJpeg(FWidth, FHeight, Bits(), Out, FJpegQuality);
      break;
  }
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
    File.Commit();
  });
}

}  // namespace platform
