// The Windows BMP codec behind TBitmap::LoadFromStream and SaveToStream.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

namespace platform {

// A decoded picture in TBitmap's own layout: 24-bit rows bottom-up, padded with zero
// bytes to DibStride24(Width).
struct TDecodedBitmap {
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::vector<std::uint8_t> Bits;
};

// Decodes a whole BMP file (the forms understood are listed in BmpCodec.cpp). Bad input
// raises EInvalidGraphic with a message that names the fault.
TDecodedBitmap DecodeBmp(std::span<const std::uint8_t> File);

// Writes a 24-bit bottom-up BI_RGB file of the picture given in TBitmap's layout. An empty
// picture raises EInvalidGraphic before anything is written; a stream that fails raises
// EWriteError.
void EncodeBmp(std::int32_t Width, std::int32_t Height, const std::uint8_t* Bits,
               std::ostream& Out);

}  // namespace platform
