// What a picture file says besides its pixels, kept from a read so that a write of the same
// format can say it again: a JPEG's EXIF block (its orientation with it) and ICC profile, a
// PNG's ICC profile, gamma, physical size and text. The blocks are kept as the file stored
// them and written back byte for byte; nothing in them is read or changed (the scanner and
// the sink that do so are in platform/MetadataBlocks.h).
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

enum class TPictureFormat : std::uint8_t { Bmp, Png, Jpeg };

struct TPictureMetadata {
  // The format the blocks belong to; they are written only into a file of that format.
  TPictureFormat Format = TPictureFormat::Bmp;
  // Each a whole JPEG segment (marker, length, contents) or PNG chunk (length, type, data,
  // CRC), in the order the file had them.
  std::vector<std::vector<std::uint8_t>> Blocks;

  bool Empty() const { return Blocks.empty(); }
  friend bool operator==(const TPictureMetadata&, const TPictureMetadata&) = default;
};

}  // namespace platform
