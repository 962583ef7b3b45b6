// The reading and writing of TPictureMetadata's blocks beside a picture's codec: a scanner
// that watches a file's bytes go past its decoder, and a sink that adds the blocks to what an
// encoder writes. Neither codec knows of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/pictures/ByteStreams.h"
#include "platform/pictures/PictureMetadata.h"

namespace platform {

// Watches the bytes of a picture file go by, from its first, and keeps the blocks above.
// It never refuses the file: bytes that do not follow the format end the watch, and the
// decoder that reads the same bytes is the one that judges them. A block is kept only when
// it is sound, and every block of metadata not kept is named in the result's Dropped with
// the reason:
// - a PNG chunk whose CRC does not match; gAMA, cHRM, sRGB and pHYs of another length than
//   their format's or with values it does not allow (a gamma of 0); text whose keyword is
//   not 1 to 79 printable Latin-1 characters, whose text is not Latin-1 (tEXt) or UTF-8
//   (iTXt); a compressed profile or text whose stream is not one whole zlib stream or that,
//   with those before it, inflates to more than MaxInflated (the file's zip bombs are never
//   inflated further than that); a second chunk of a kind a file holds once; a colour or
//   size chunk after the pixels, which decoders pass over; sRGB beside an ICC profile;
// - a JPEG segment of a kind not carried (APP0 to APP15 other than those below), an EXIF
//   block with no TIFF structure, an empty XMP packet, a Photoshop APP13 segment whose
//   resource blocks do not end with it, an Adobe APP14 segment of another length than 12, a
//   second EXIF, XMP or Adobe segment, and an ICC profile whose parts are missing, repeated
//   or disagree on their count;
// - an ICC profile, in either format, that does not start with an ICC header (128 bytes and a
//   tag count, the length it states, the signature "acsp");
// - an ICC profile where the picture is grey, as what is written always is in colour (a
//   grey profile does not describe RGB pixels).
class TMetadataScanner final : public TByteWatcher {
 public:
  void Consumed(const std::uint8_t* Bytes, std::size_t Count) override { Feed(Bytes, Count); }
  void Feed(const std::uint8_t* Bytes, std::size_t Count);
  // Whether the bytes to come can add nothing: past a JPEG's first scan or a PNG's end, or
  // bytes that follow neither format.
  bool Done() const { return FState == TState::Done; }
  // The blocks seen so far; the scanner is left empty.
  TPictureMetadata Take();

  // At most this many bytes of blocks are kept; blocks past it are dropped.
  static constexpr std::size_t MaxKept = std::size_t{16} << 20;
  // The compressed profile and text of one file are inflated, to be checked, to at most this
  // many bytes in all.
  static constexpr std::size_t MaxInflated = std::size_t{16} << 20;

 private:
  enum class TState : std::uint8_t {
    Signature,   // the first bytes decide the format
    JpegMarker,  // FF and a marker code
    JpegLength,  // a segment's two length bytes
    PngHeader,   // a chunk's length and type
    Body,        // a block's bytes after its header, kept or passed over
    Done
  };
  void Decide();
  void Header();
  void EndBody();

  TState FState = TState::Signature;
  TPictureFormat FFormat = TPictureFormat::Bmp;
  std::vector<std::uint8_t> FHead;  // the bytes of the header being read
  std::vector<std::uint8_t> FBlock;
  std::uint64_t FLeft = 0;  // bytes of the body still to come
  bool FKeep = false;
  bool FColour = true;          // the picture is in colour
  bool FAfterPixels = false;    // a PNG's first IDAT has gone by
  bool FAdobe = false;          // an Adobe APP14 segment is kept
  std::set<std::string> FSeen;  // the kinds kept that a file holds once
  std::size_t FBudget = MaxInflated;
  std::size_t FKept = 0;
  TPictureMetadata FResult;
  std::vector<std::size_t> FIccBlocks;  // indexes in FResult.Blocks
};

// The blocks a picture file holds, as a read of it would keep them, found by walking its
// segments or chunks and passing over the pixel data without reading it: cheap for any size
// of file. A file that cannot be opened, that is no regular file (a named pipe is never
// waited on), or that is no JPEG or PNG gives none; nothing is raised.
TPictureMetadata MetadataOfFile(const std::filesystem::path& FileName);

// The blocks of Metadata as a file of format To holds them, for a write of the picture:
// - within one format, the blocks kept;
// - from JPEG to PNG, the EXIF block as an eXIf chunk, the ICC profile (its parts joined) as
//   an iCCP chunk and the XMP packet as an iTXt chunk "XML:com.adobe.xmp"; from PNG to JPEG
//   the same three back into APP1 and APP2 segments, where they fit (an XMP packet of more
//   than one segment's 65502 bytes does not);
// - the EXIF thumbnail never: a write cannot tell that the pixels are still those it shows
//   (its directory is unlinked, and it is cut off or zeroed);
// - an Adobe APP14 segment only into a JPEG and only when its transform says YCbCr, which
//   is what the JPEG writer always codes: another transform would have decoders read the
//   colours the writer wrote as something else.
// Whatever has no place in To (a BMP file has none) is added to the result's Dropped, after
// what the read dropped, each once.
TPictureMetadata MetadataFor(const TPictureMetadata& Metadata, TPictureFormat To);

// A sink that puts the blocks into the file an encoder writes through it: a PNG's after its
// IHDR chunk, a JPEG's after its SOI marker and the JFIF APP0 segment when one follows. A file
// that does not start as the format does is passed on unchanged. Finish ends the writing.
class TMetadataSink final : public TByteSink {
 public:
  TMetadataSink(TByteSink& Inner, const TPictureMetadata& Metadata)
      : FInner(Inner), FMetadata(Metadata) {}
  // Hands on what is held back; the sink then has nothing left.
  void Finish();

 protected:
  void WriteAll(const void* From, std::size_t Count) override;

 private:
  // The bytes before the blocks, once the head shows them; 0 when it cannot tell yet.
  std::size_t Prefix(bool AtEnd) const;
  void Release(std::size_t Before);

  TByteSink& FInner;
  const TPictureMetadata& FMetadata;
  std::vector<std::uint8_t> FHead;
  bool FPassing = false;
};

}  // namespace platform
