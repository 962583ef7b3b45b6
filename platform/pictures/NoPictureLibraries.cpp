// PNG and JPEG in a build without libpng and libjpeg: BMP is read and written as ever, the
// other two are refused with the reason, so that a caller sees why and not a missing symbol.
#include "platform/Graphics.h"
#include "platform/pictures/JpegCodec.h"
#include "platform/pictures/PictureRows.h"
#include "platform/pictures/PngCodec.h"

namespace platform {

namespace {

[[noreturn]] void NotBuilt(const char* Format) {
  throw EInvalidGraphic(std::string(Format) + " files are not supported in this build (BMP only)");
}

}  // namespace

TDecodedBitmap DecodePng(TByteSource&) {
  NotBuilt("PNG");
}

void EncodePng(std::int32_t, std::int32_t, const std::uint8_t*, TByteSink&, int) {
  NotBuilt("PNG");
}

void EncodePng(std::int32_t, std::int32_t, const std::uint8_t*, const std::uint8_t*, TByteSink&,
               int, bool) {
  NotBuilt("PNG");
}

TDecodedBitmap DecodeJpeg(TByteSource&) {
  NotBuilt("JPEG");
}

void EncodeJpeg(std::int32_t, std::int32_t, const std::uint8_t*, TByteSink&, int) {
  NotBuilt("JPEG");
}

// Every file is read whole here, so that its refusal is the one above.
std::unique_ptr<TRowReader> OpenRowReader(TByteSource&) {
  return nullptr;
}

std::unique_ptr<TRowWriter> OpenRowWriter(TPictureFormat Format, std::int32_t, std::int32_t,
                                          TByteSink&, const TRowWriterSettings&) {
  if (Format == TPictureFormat::Png) NotBuilt("PNG");
  if (Format == TPictureFormat::Jpeg) NotBuilt("JPEG");
  return nullptr;
}

}  // namespace platform
