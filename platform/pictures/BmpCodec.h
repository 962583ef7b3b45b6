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
// bytes to DibStride24(Width).
struct TDecodedBitmap {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  TPixelBuffer Bits;
};

// Decodes a BMP file from the source's position (the forms understood are listed in
// BmpCodec.cpp). Bad input raises EInvalidGraphic with a message that names the fault.
TDecodedBitmap DecodeBmp(TByteSource& Source);
TDecodedBitmap DecodeBmp(std::span<const std::uint8_t> File);

// Writes a 24-bit bottom-up BI_RGB file of the picture given in TBitmap's layout. An empty
// picture raises EInvalidGraphic before anything is written; a sink or stream that fails
// raises EWriteError.
void EncodeBmp(std::int32_t Width, std::int32_t Height, const std::uint8_t* Bits, TByteSink& Out);
void EncodeBmp(std::int32_t Width, std::int32_t Height, const std::uint8_t* Bits,
               std::ostream& Out);

}  // namespace platform
