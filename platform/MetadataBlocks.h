// The reading and writing of TPictureMetadata's blocks beside a picture's codec: a scanner
// that watches a file's bytes go past its decoder, and a sink that adds the blocks to what an
// encoder writes. Neither codec knows of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/ByteStreams.h"
#include "platform/PictureMetadata.h"

namespace platform {

// Watches the bytes of a picture file go by, from its first, and keeps the blocks above.
// It never refuses anything: bytes that do not follow the format end the watch, and the
// decoder that reads the same bytes is the one that judges them. An ICC profile is kept only
// where the picture is in colour, as what is written always is (a grey profile does not
// describe RGB pixels).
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
  bool FColour = true;  // the picture is in colour
  std::size_t FKept = 0;
  TPictureMetadata FResult;
  std::vector<std::size_t> FIccBlocks;  // indexes in FResult.Blocks
};

// The blocks a picture file holds, as a read of it would keep them, found by walking its
// segments or chunks and passing over the pixel data without reading it: cheap for any size
// of file. A file that cannot be opened, or is no JPEG or PNG, gives none; nothing is raised.
TPictureMetadata MetadataOfFile(const std::filesystem::path& FileName);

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
