// The Windows BMP codec behind TBitmap's loading and saving.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>

#include "platform/Graphics.h"

namespace platform {

class TByteSource;
class TByteSink;

// A decoded picture in TBitmap's own layout: 24-bit rows bottom-up, padded with zero
// bytes to DibStride24(Width), and where the file has alpha its plane: Width bytes a row,
// the top row first (empty for a file without alpha).
struct TDecodedBitmap {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  TPixelBuffer Bits;
  TPixelBuffer Alpha;
};

// Whether any of the Count alpha bytes at Alpha is below 255.
bool AnyTranslucent(const std::uint8_t* Alpha, std::size_t Count);

// Decodes a BMP file from the source's position (the forms understood are listed in
// BmpCodec.cpp). Bad input raises EInvalidGraphic with a message that names the fault.
TDecodedBitmap DecodeBmp(TByteSource& Source);
TDecodedBitmap DecodeBmp(std::span<const std::uint8_t> File);

// Writes a 24-bit bottom-up BI_RGB file of the picture given in TBitmap's layout. An empty
// picture raises EInvalidGraphic before anything is written; a sink or stream that fails
// raises EWriteError.
void EncodeBmp(std::int32_t Width, std::int32_t Height, const std::uint8_t* Bits, TByteSink& Out);
// The same with an alpha plane (TDecodedBitmap's layout) where some byte of it is below 255:
// 32 bits a pixel, bottom-up, a 108-byte header (BITMAPV4HEADER) with BI_BITFIELDS, the
// masks 0x00FF0000, 0x0000FF00, 0x000000FF and 0xFF000000 and the sRGB colour space. With
// Alpha null or all 255, the 24-bit file above.
void EncodeBmp(std::int32_t Width, std::int32_t Height, const std::uint8_t* Bits,
               const std::uint8_t* Alpha, TByteSink& Out);
void EncodeBmp(std::int32_t Width, std::int32_t Height, const std::uint8_t* Bits,
               std::ostream& Out);

}  // namespace platform
