// What a picture file says besides its pixels, kept from a read so that a write can say it
// again: a JPEG's EXIF block (its orientation with it), ICC profile, XMP packet, IPTC block
// (Photoshop APP13), Adobe APP14 segment and comments; a PNG's ICC profile, gamma,
// chromaticities, sRGB intent, physical size, EXIF and text. The blocks are kept as the file
// stored them when they are sound, and written back byte for byte into the same format; the
// EXIF block loses its thumbnail, and EXIF, ICC profile and XMP go into the other format's
// places for them (the scanner, the checks, the conversion and the sink are in
// platform/MetadataBlocks.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class TPictureFormat : std::uint8_t { Bmp, Png, Jpeg };

struct TPictureMetadata {
  // The format the blocks belong to; they are written as they are only into a file of that
  // format.
  TPictureFormat Format = TPictureFormat::Bmp;
  // Each a whole JPEG segment (marker, length, contents) or PNG chunk (length, type, data,
  // CRC), in the order the file had them.
  std::vector<std::vector<std::uint8_t>> Blocks;
  // What the file or the conversion for a write did not carry, each said once: what it is and
  // why ("a tEXt chunk \"Title\": its CRC does not match its bytes").
  std::vector<std::string> Dropped;

  bool Empty() const { return Blocks.empty(); }
  friend bool operator==(const TPictureMetadata&, const TPictureMetadata&) = default;
};

}  // namespace platform
