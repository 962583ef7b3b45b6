#include "platform/Dib.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

BITMAPINFOHEADER HeaderOf(const TBitmap& Bitmap) {
  BITMAPINFOHEADER H{};
  H.biSize = sizeof(BITMAPINFOHEADER);
  H.biWidth = Bitmap.Width();
  H.biHeight = Bitmap.Height();
  H.biPlanes = 1;
  H.biBitCount = 24;  // every picture is held at 24 bits per pixel
  H.biCompression = BI_RGB;
  H.biSizeImage = DibStride24(H.biWidth) * static_cast<std::uint32_t>(H.biHeight);
  return H;
}

}  // namespace

void GetDIBSizes(const TBitmap& Bitmap, std::int32_t& InfoHeaderSize, std::uint32_t& ImageSize) {
  const BITMAPINFOHEADER H = HeaderOf(Bitmap);
  InfoHeaderSize = static_cast<std::int32_t>(sizeof(BITMAPINFOHEADER));
  ImageSize = H.biSizeImage;
}

bool GetDIB(const TBitmap& Bitmap, BITMAPINFO& BitmapInfo, void* Bits) {
  if (Bitmap.Empty() || Bits == nullptr) return false;
  BitmapInfo.bmiHeader = HeaderOf(Bitmap);
  std::memcpy(Bits, Bitmap.Bits(), BitmapInfo.bmiHeader.biSizeImage);
  return true;
}

std::int32_t SetDIBits(TBitmap& Bitmap, std::uint32_t StartScan, std::uint32_t ScanLines,
                       const void* Bits, const BITMAPINFO& BitmapInfo, std::uint32_t ColorUse) {
  const BITMAPINFOHEADER& H = BitmapInfo.bmiHeader;
  if (Bits == nullptr || Bitmap.Empty() || ColorUse != DIB_RGB_COLORS || H.biBitCount != 24 ||
      H.biCompression != BI_RGB || H.biWidth != Bitmap.Width() || H.biHeight != Bitmap.Height())
    return 0;
  // Rows that describe a picture of another size are refused whole: writing the part that
  // fits would drop the rest without a word.
  const auto Rows = static_cast<std::uint32_t>(H.biHeight);
  if (StartScan >= Rows) return 0;
  const std::uint32_t Count = std::min(ScanLines, Rows - StartScan);
  const std::uint32_t Stride = Bitmap.Stride();
  const std::size_t RowBytes = 3 * static_cast<std::size_t>(H.biWidth);
  const auto* From = static_cast<const std::uint8_t*>(Bits);
  // Rows without padding follow each other: one copy of them all lets memcpy stream a large
  // picture past the caches.
  if (RowBytes == Stride) {
    std::memcpy(Bitmap.Bits() + std::size_t{StartScan} * Stride,
                From + std::size_t{StartScan} * Stride, std::size_t{Count} * Stride);
    return static_cast<std::int32_t>(Count);
  }
  for (std::uint32_t R = StartScan; R < StartScan + Count; ++R)
    std::memcpy(Bitmap.Bits() + std::size_t{R} * Stride, From + std::size_t{R} * Stride, RowBytes);
  return static_cast<std::int32_t>(Count);
}

}  // namespace platform
