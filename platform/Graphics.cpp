#include "platform/Graphics.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/BmpCodec.h"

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
  std::vector<std::uint8_t> NewBits(std::size_t{NewStride} * static_cast<std::size_t>(AHeight));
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
    return;
  }
  if (auto* B = dynamic_cast<TBitmap*>(Source)) {
    if (B == this) return;
    FBits = B->FBits;
    FWidth = B->FWidth;
    FHeight = B->FHeight;
    return;
  }
  TPersistent::Assign(Source);
}

void TBitmap::LoadFromStream(std::istream& Stream) {
  const std::vector<std::uint8_t> File{std::istreambuf_iterator<char>(Stream),
                                       std::istreambuf_iterator<char>()};
  TDecodedBitmap D = DecodeBmp(File);
  FBits = std::move(D.Bits);
  FWidth = D.Width;
  FHeight = D.Height;
}

void TBitmap::LoadFromFile(const std::filesystem::path& FileName) {
  std::ifstream In(FileName, std::ios::binary);
  if (!In) throw EFOpenError("Cannot open file \"" + FileName.string() + "\"");
  LoadFromStream(In);
}

void TBitmap::SaveToStream(std::ostream& Stream) const {
  EncodeBmp(FWidth, FHeight, Bits(), Stream);
}

void TBitmap::SaveToFile(const std::filesystem::path& FileName) const {
  // Encode first, so that a picture that cannot be saved leaves an existing file alone.
  std::ostringstream Encoded;
  SaveToStream(Encoded);
  std::ofstream Out(FileName, std::ios::binary | std::ios::trunc);
  if (!Out) throw EFCreateError("Cannot create file \"" + FileName.string() + "\"");
  const std::string& Bytes = Encoded.str();
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  Out.flush();
  if (!Out) throw EWriteError("Stream write error");
}

}  // namespace platform
