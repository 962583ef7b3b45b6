// PNG files through libpng, read into and written from TBitmap's 24-bit layout.
#pragma once

#include <cstdint>

#include "platform/BmpCodec.h"

namespace platform {

// Decodes a PNG file from the source's position: every colour type (grey, grey with alpha,
// palette, RGB, RGBA) at every depth it allows (1, 2, 4, 8, 16 bits), interlaced or not.
// Alpha (a channel or a tRNS chunk) is dropped: the picture is its colour channels as they
// are stored, neither composed over a background nor corrected for gamma. A 16-bit sample v
// becomes the nearest 8-bit value to v * 255 / 65535, that is (v * 255 + 32767) / 65535 in
// integers (never a tie). Bad input raises EInvalidGraphic naming the fault.
TDecodedBitmap DecodePng(TByteSource& Source);

// The zlib level of EncodePng unless told otherwise. With every row filtered by Paeth's
// predictor, level 3 writes a noisy photograph about a seventh larger than level 6 with
// libpng's adaptive filtering does, at four times its speed or more; drawings (flat areas,
// repeats) come out about twice as large, still a small fraction of their pixels.
inline constexpr int PngCompressionLevel = 3;

// Writes an 8-bit RGB, non-interlaced PNG of the picture in TBitmap's layout, each row
// filtered by Paeth's predictor and deflated at zlib level Level (0 to 9) with libpng's
// strategy for filtered rows. An empty picture raises EInvalidGraphic before anything is
// written.
void EncodePng(std::int32_t Width, std::int32_t Height, const std::uint8_t* Bits, TByteSink& Out,
               int Level = PngCompressionLevel);

}  // namespace platform
