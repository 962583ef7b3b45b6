// PNG files through libpng, read into and written from TBitmap's 24-bit layout.
#pragma once

#include <cstdint>

#include "platform/pictures/BmpCodec.h"

namespace platform {

// Decodes a PNG file from the source's position: every colour type (grey, grey with alpha,
// palette, RGB, RGBA) at every depth it allows (1, 2, 4, 8, 16 bits), interlaced or not.
// The colours are as they are stored, neither composed over a background nor corrected for
// gamma. Alpha, a channel or a tRNS chunk (a palette's opacities, or the one transparent
// grey or RGB value, opacity 0 against 255 for the others) as libpng expands it, goes to the
// picture's alpha plane; a file with neither has none. A 16-bit sample v, colour or alpha,
// becomes the nearest 8-bit value to v * 255 / 65535, that is (v * 255 + 32767) / 65535 in
// integers (never a tie). Bad input raises EInvalidGraphic naming the fault. 8-bit RGB and
// RGBA files that are not interlaced (what EncodePng writes) go through TPngRowReader.
TDecodedBitmap DecodePng(TByteSource& Source);

// Reads the file from the source's position through libpng as DecodePng sets it up, rows and
// all, and keeps none of it: returns where DecodePng would give a picture and raises what it
// would raise otherwise. TPngRowReader hands it the files whose verdict it cannot tell alone.
void CheckPngThroughLibpng(TByteSource& Source);

// The zlib level whose files EncodePng's match in size: its files come out within a few per
// cent of libpng's at this level with adaptive filtering (smaller on noisy photographs and
// drawings, larger by up to about 3 % on smooth photographs), at several times its speed.
// The tool's benchmarks against vips and ImageMagick (bench/cli-bench.sh) set them to it.
inline constexpr int PngCompressionLevel = 3;

// Writes an 8-bit RGB, non-interlaced PNG of the picture in TBitmap's layout, as
// TPngRowWriter (PngStream.h) does: each row filtered by Sub, Up or Paeth, deflated in bands.
// Threads above 1 let that many bands be compressed at once; the bytes are the same. An empty
// picture raises EInvalidGraphic before anything is written.
void EncodePng(std::int32_t Width, std::int32_t Height, const std::uint8_t* Bits, TByteSink& Out,
               int Threads = 1);
// The same with an alpha plane (TDecodedBitmap's layout) of which some byte is below 255: an
// 8-bit RGBA, non-interlaced PNG, written by TPngRowWriter as the RGB files are. With Alpha
// null or all 255, the RGB file above, byte for byte, unless KeepOpaque: then any alpha given
// makes an RGBA file.
void EncodePng(std::int32_t Width, std::int32_t Height, const std::uint8_t* Bits,
               const std::uint8_t* Alpha, TByteSink& Out, int Threads = 1, bool KeepOpaque = false);

}  // namespace platform
