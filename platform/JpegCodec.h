// JPEG files through libjpeg-turbo, read into and written from TBitmap's 24-bit layout.
#pragma once

#include <cstdint>

#include "platform/BmpCodec.h"

namespace platform {

// Decodes a baseline, extended or progressive JPEG file in grey, YCbCr or RGB colours from
// the source's position, with the library's accurate integer transform and smooth chroma
// upsampling. CMYK and YCCK files, and others that cannot become RGB, are refused with a
// message that says so; bad or truncated input raises EInvalidGraphic naming the fault.
TDecodedBitmap DecodeJpeg(TByteSource& Source);

// Writes a baseline YCbCr JPEG (4:2:0) of the picture in TBitmap's layout at Quality (1 to
// 100). An empty picture, or one wider or taller than JPEG's 65500 pixels, raises
// EInvalidGraphic.
void EncodeJpeg(std::int32_t Width, std::int32_t Height, const std::uint8_t* Bits, TByteSink& Out,
                int Quality);

}  // namespace platform
