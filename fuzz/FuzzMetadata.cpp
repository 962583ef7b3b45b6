// The scanner of a picture file's metadata blocks on arbitrary bytes, fed whole and in
// pieces: the same blocks either way, each a copy of bytes the input holds; the walk of the
// same bytes as a file; and a write through the sink that puts the blocks back.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "FuzzSupport.h"
#include "platform/MetadataBlocks.h"

namespace {

platform::TPictureMetadata Scan(const std::uint8_t* Data, std::size_t Size, std::size_t Piece) {
  platform::TMetadataScanner S;
  for (std::size_t At = 0; At < Size; At += Piece)
    S.Feed(Data + At, std::min(Piece, Size - At));
  return S.Take();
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
  return 0;
}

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
  };
}
