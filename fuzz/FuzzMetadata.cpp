// The scanner of a picture file's metadata blocks on arbitrary bytes, fed whole and in
// pieces: the same blocks either way, each a copy of bytes the input holds; the walk of the
// same bytes as a file; a write through the sink that puts the blocks back; and the blocks
// made for a write of each format (EXIF, ICC profile and XMP moved across, the thumbnail
// taken out), which a read of a file holding them keeps, every one, and a second making
// leaves as they are.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "platform/pictures/MetadataBlocks.h"

namespace {

using TBlock = std::vector<std::uint8_t>;

platform::TPictureMetadata Scan(const std::uint8_t* Data, std::size_t Size, std::size_t Piece) {
  platform::TMetadataScanner S;
  for (std::size_t At = 0; At < Size; At += Piece)
    S.Feed(Data + At, std::min(Piece, Size - At));
  return S.Take();
}

// The least file of the format that holds Blocks where a write puts them: a colour PNG's
// header, or a JPEG's start and a colour frame after them.
TBlock FileWith(platform::TPictureFormat Format, const std::vector<TBlock>& Blocks) {
  TBlock F;
  if (Format == platform::TPictureFormat::Png)
    F = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I',  'H',  'D',  'R', 0,
         0,    0,   1,   0,   0,    0,    1,    8,    2, 0, 0, 0,  0x90, 0x77, 0x53, 0xDE};
  else
    F = {0xFF, 0xD8};
  for (const TBlock& B : Blocks)
    F.insert(F.end(), B.begin(), B.end());
  if (Format == platform::TPictureFormat::Jpeg) {
    const TBlock Frame = {0xFF, 0xC0, 0, 17, 8, 0, 1, 0, 1, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0};
    F.insert(F.end(), Frame.begin(), Frame.end());
  }
  return F;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string Input = fuzz::AsText(Data, Size);
  const platform::TPictureMetadata Whole = Scan(Data, Size, Size == 0 ? 1 : Size);
  const std::size_t Piece = Size == 0 ? 1 : 1 + Data[0] % 13;
  fuzz::Check(Scan(Data, Size, Piece) == Whole, "pieces give other blocks", Input);
  for (const std::vector<std::uint8_t>& Block : Whole.Blocks)
    fuzz::Check(std::search(Data, Data + Size, Block.begin(), Block.end()) != Data + Size,
                "a block the input does not hold", Input);
  // Walked as a file, passing over what is not kept: blocks the input holds, no more than
  // a scan of it finds.
  {
    static const std::filesystem::path File =
        std::filesystem::temp_directory_path() / ("fuzz-metadata-" + std::to_string(::getpid()));
    std::ofstream(File, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
    const platform::TPictureMetadata Walked = platform::MetadataOfFile(File);
    fuzz::Check(Walked.Blocks.size() <= Whole.Blocks.size(), "the walk found more", Input);
    for (const std::vector<std::uint8_t>& Block : Walked.Blocks)
      fuzz::Check(std::search(Data, Data + Size, Block.begin(), Block.end()) != Data + Size,
                  "a walked block the input does not hold", Input);
    std::filesystem::remove(File);
  }
  // The input as an encoder's output: the blocks go in once, the rest passes unchanged.
  std::ostringstream Stream;
  {
    platform::TStreamSink Out(Stream);
    platform::TMetadataSink Sink(Out, Whole);
    if (Size > 0) Sink.Write(Data, Size);
    Sink.Finish();
    Out.Flush();
  }
  const std::string Written = Stream.str();
  std::size_t Added = 0;
  for (const std::vector<std::uint8_t>& Block : Whole.Blocks)
    Added += Block.size();
  fuzz::Check(Written.size() == Size || Written.size() == Size + Added, "the sink lost bytes",
              Input);
  for (const platform::TPictureFormat To :
       {platform::TPictureFormat::Bmp, platform::TPictureFormat::Png,
        platform::TPictureFormat::Jpeg}) {
    const platform::TPictureMetadata Made = platform::MetadataFor(Whole, To);
    fuzz::Check(Made.Format == To, "made for another format", Input);
    fuzz::Check(To != platform::TPictureFormat::Bmp || Made.Empty(), "blocks for a BMP", Input);
    fuzz::Check(
        std::equal(Whole.Dropped.begin(), Whole.Dropped.end(), Made.Dropped.begin(),
                   Made.Dropped.begin() + static_cast<std::ptrdiff_t>(std::min(
                                              Whole.Dropped.size(), Made.Dropped.size()))) &&
            Made.Dropped.size() >= Whole.Dropped.size(),
        "what the read dropped is not said first", Input);
    for (std::size_t I = 0; I < Made.Dropped.size(); ++I)
      fuzz::Check(!Made.Dropped[I].empty() &&
                      std::count(Made.Dropped.begin(), Made.Dropped.end(), Made.Dropped[I]) == 1,
                  "a note empty or said twice", Input);
    fuzz::Check(platform::MetadataFor(Made, To).Blocks == Made.Blocks,
                "a second making changes the blocks", Input);
    if (Made.Empty()) continue;
    // What a write writes, a read keeps: every block passes the read's own checks.
    const TBlock File = FileWith(To, Made.Blocks);
    const platform::TPictureMetadata Read = Scan(File.data(), File.size(), File.size());
    fuzz::Check(Read.Blocks == Made.Blocks, "a block made for a write that a read drops", Input);
  }
  return 0;
}

namespace {

TBlock JpegWith(std::uint8_t Marker, const std::string& Contents) {
  const TBlock Frame = {0xFF, 0xC0, 0, 17, 8, 0, 1, 0, 1, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0};
  TBlock F(6 + Contents.size() + Frame.size());
  const std::size_t Length = Contents.size() + 2;
  F[0] = 0xFF, F[1] = 0xD8, F[2] = 0xFF, F[3] = Marker;
  F[4] = static_cast<std::uint8_t>(Length >> 8), F[5] = static_cast<std::uint8_t>(Length);
  for (std::size_t I = 0; I < Contents.size(); ++I)
    F[6 + I] = static_cast<std::uint8_t>(Contents[I]);
  for (std::size_t I = 0; I < Frame.size(); ++I)
    F[6 + Contents.size() + I] = Frame[I];
  return F;
}

// An XMP packet in APP1, to go into an iTXt chunk.
TBlock Xmp() {
  return JpegWith(0xE1, std::string("http://ns.adobe.com/xap/1.0/") + '\0' + "<x:xmpmeta/>");
}

// An IPTC block: Photoshop's resources, one of them.
TBlock Iptc() {
  return JpegWith(0xED, std::string("Photoshop 3.0\0"
                                    "8BIM\x04\x04\0\0\0\0\0\x02\x1C\x02",
                                    26));
}

// EXIF whose second directory points at a thumbnail at its end.
TBlock ExifWithThumbnail() {
  const std::string Tiff(
      "MM\0\x2A\0\0\0\x08"                          // header, first directory at 8
      "\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0"    // orientation 6
      "\0\0\0\x1A"                                  // the second directory at 26
      "\0\x02\x02\x01\0\x04\0\0\0\x01\0\0\0\x34"    // the thumbnail at 52
      "\x02\x02\0\x04\0\0\0\x01\0\0\0\x04\0\0\0\0"  // of 4 bytes; no third
      "\xFF\xD8\xFF\xD9",
      56);
  return JpegWith(0xE1, std::string("Exif\0\0", 6) + Tiff);
}

}  // namespace

fuzz::TSeeds FuzzSeeds() {
  using B = std::vector<std::uint8_t>;
  return {
      B{0xFF, 0xD8, 0xFF, 0xE1, 0, 10, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0xFF, 0xDA},
      B{0xFF, 0xD8, 0xFF, 0xE2, 0,    16,   'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I',  'L',
        'E',  0,    1,    1,    0xFF, 0xC0, 0,   8,   8,   0,   1,   0,   1,   1,   0xFF, 0xD9},
      B{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0,   0,   0,   13,   'I',  'H',  'D',
        'R',  0,   0,   0,   1,    0,    0,    0,    1,   8,   2,   0,    0,    0,    1,
        2,    3,   4,   0,   0,    0,    3,    't',  'E', 'X', 't', 'a',  0,    'b',  1,
        2,    3,   4,   0,   0,    0,    0,    'I',  'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82},
      B{0xFF, 0xD8, 0xFF, 0xFF, 0xD0, 0xFF, 0xE1, 0xFF, 0xFF},
      Xmp(),
      Iptc(),
      ExifWithThumbnail(),
  };
}
