// What a picture file says besides its pixels: kept by a read, written unchanged into a file
// of the same format, dropped for another format or on request, and read back by libjpeg
// and libpng as theirs.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Graphics.h"
#include "platform/MetadataBlocks.h"
#include "support/MetadataBlocks.h"
#include "support/Pictures.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::ChunkType;
using testing_support::TBlock;

TBlock ReadAll(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return TBlock(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

TBlock Saved(const TBitmap& B, const std::string& Extension) {
  // CTest runs each test as a process of its own, side by side: a name of this process's.
  static int Count = 0;
  const fs::path Path =
      fs::path(testing::TempDir()) /
      ("metadata-test-" + std::to_string(::getpid()) + "-" + std::to_string(++Count) + Extension);
  B.SaveToFile(Path);
  TBlock Bytes = ReadAll(Path);
  fs::remove(Path);
  return Bytes;
}

void Load(TBitmap& B, const TBlock& File) {
  std::istringstream In(std::string(File.begin(), File.end()));
  B.LoadFromStream(In);
}

std::unique_ptr<TBitmap> Pattern(std::int32_t W, std::int32_t H) {
  auto B = std::make_unique<TBitmap>();
  B->SetSize(W, H);
  testing_support::FillPattern(*B, 3);
  return B;
}

// A profile's parts: recognisable bytes, not a profile a colour system would use.
TBlock ProfilePart(std::size_t Size, std::uint8_t Seed) {
  TBlock Part(Size);
  for (std::size_t I = 0; I < Size; ++I)
    Part[I] = static_cast<std::uint8_t>(Seed + I * 7);
  return Part;
}

// A photograph as a phone writes it: EXIF saying "turn 90 degrees clockwise" (orientation
// 6), an ICC profile in two parts, an XMP packet and a comment, which are not kept.
struct TPhoto {
  TBlock File;
  std::vector<TBlock> Kept;  // what a write keeps, in order
};
TPhoto Photo(std::int32_t W, std::int32_t H, bool Grey = false) {
  auto B = Pattern(W, H);
  TBlock Plain = Saved(*B, ".jpg");
  if (Grey) {
    // Turned into a one-component frame by hand would not decode: let libjpeg write it.
    jpeg_compress_struct Info{};
    jpeg_error_mgr Error{};
    Info.err = jpeg_std_error(&Error);
    jpeg_create_compress(&Info);
    unsigned char* Buffer = nullptr;
    unsigned long Size = 0;
    jpeg_mem_dest(&Info, &Buffer, &Size);
    Info.image_width = static_cast<JDIMENSION>(W);
    Info.image_height = static_cast<JDIMENSION>(H);
    Info.input_components = 1;
    Info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&Info);
    jpeg_start_compress(&Info, TRUE);
    std::vector<JSAMPLE> Row(static_cast<std::size_t>(W), 128);
    while (Info.next_scanline < Info.image_height) {
      JSAMPROW R = Row.data();
      jpeg_write_scanlines(&Info, &R, 1);
    }
    jpeg_finish_compress(&Info);
    Plain.assign(Buffer, Buffer + Size);
    jpeg_destroy_compress(&Info);
    std::free(Buffer);
  }
  const TBlock Exif = testing_support::ExifSegment(6);
  const TBlock Icc1 = testing_support::IccSegment(1, 2, ProfilePart(300, 1));
  const TBlock Icc2 = testing_support::IccSegment(2, 2, ProfilePart(100, 2));
  const TBlock Xmp = testing_support::JpegSegment(
      0xE1, testing_support::Text(std::string("http://ns.adobe.com/xap/1.0/") + '\0' + "<x/>"));
  const TBlock Comment = testing_support::JpegSegment(0xFE, testing_support::Text("a comment"));
  TPhoto P;
  P.File = testing_support::Inserted(Plain, testing_support::JpegInsertAt(Plain),
                                     {Exif, Xmp, Icc1, Comment, Icc2});
  P.Kept = Grey ? std::vector<TBlock>{Exif} : std::vector<TBlock>{Exif, Icc1, Icc2};
  return P;
}

// libjpeg's own reading of the APP1 and APP2 segments of a file.
std::vector<TBlock> LibjpegMarkers(const TBlock& File) {
  jpeg_decompress_struct Info{};
  jpeg_error_mgr Error{};
  Info.err = jpeg_std_error(&Error);
  jpeg_create_decompress(&Info);
  jpeg_mem_src(&Info, File.data(), static_cast<unsigned long>(File.size()));
  jpeg_save_markers(&Info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&Info, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&Info, TRUE);
  std::vector<TBlock> Markers;
  for (jpeg_saved_marker_ptr M = Info.marker_list; M != nullptr; M = M->next) {
    TBlock B{0xFF, static_cast<std::uint8_t>(M->marker)};
    testing_support::PutBe16(B, M->data_length + 2);
    B.insert(B.end(), M->data, M->data + M->data_length);
    Markers.push_back(B);
  }
  jpeg_destroy_decompress(&Info);
  return Markers;
}

TEST(Metadata, AJpegKeepsItsExifAndProfileAndItsPixelsUnturned) {
  const TPhoto P = Photo(32, 24);
  TBitmap B;
  Load(B, P.File);
  // Stored 32 x 24; a viewer that follows the tag shows it 24 x 32. The pixels stay as stored.
  EXPECT_EQ(B.Width(), 32);
  EXPECT_EQ(B.Height(), 24);
  EXPECT_EQ(B.Metadata().Format, TPictureFormat::Jpeg);
  EXPECT_EQ(B.Metadata().Blocks, P.Kept);

  const TBlock Out = Saved(B, ".jpg");
  EXPECT_EQ(LibjpegMarkers(Out), P.Kept);
  const std::vector<TBlock> Segments = testing_support::JpegSegments(Out);
  ASSERT_GE(Segments.size(), 4u);
  EXPECT_EQ(Segments[0][1], 0xE0) << "JFIF stays first";
  EXPECT_EQ(testing_support::OrientationOf(Segments[1]), 6);

  TBitmap Again;
  Load(Again, Out);
  EXPECT_EQ(Again.Width(), 32);
  EXPECT_EQ(Again.Height(), 24);
  EXPECT_EQ(Again.Metadata(), B.Metadata()) << "a second round keeps the same blocks";
}

TEST(Metadata, AGreyJpegsProfileIsDroppedAsTheOutputIsInColour) {
  const TPhoto P = Photo(16, 16, true);
  TBitmap B;
  Load(B, P.File);
  EXPECT_EQ(B.Metadata().Blocks, P.Kept);
  EXPECT_EQ(LibjpegMarkers(Saved(B, ".jpg")), P.Kept);
}

struct TPngFile {
  TBlock File;
  std::vector<std::string> Kept;  // the types a write keeps, in order
};

// A PNG with every chunk kept, one that is not (sRGB), and text after the pixels.
TPngFile Png(bool Colour) {
  auto B = Pattern(9, 7);
  TBlock Plain = Saved(*B, ".png");
  using testing_support::PngChunk;
  using testing_support::Text;
  if (!Colour) {
    // IHDR's colour type to grey (0) and its depth kept: the rows do not match any more, but
    // the chunks are only scanned here, never decoded.
    Plain[8 + 8 + 9] = 0;
    const std::uint32_t Crc = testing_support::Crc32(Plain.data() + 12, 17);
    for (unsigned I = 0; I < 4; ++I)
      Plain[29 + I] = static_cast<std::uint8_t>(Crc >> (24 - 8 * I));
  }
  const std::vector<TBlock> Before = {
      PngChunk("iCCP", Text(std::string("Test profile") + '\0' + '\0' +
                            "\x78\x9c\x03\x00\x00\x00\x00\x01")),
      PngChunk("sRGB", {0}),
      PngChunk("gAMA", {0, 0, 0xB1, 0x8F}),
      PngChunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}),
      PngChunk("tEXt", Text(std::string("Title") + '\0' + "A test")),
      PngChunk("zTXt",
               Text(std::string("Comment") + '\0' + '\0' + "\x78\x9c\x4b\x04\x00\x00\x62\x00\x62")),
  };
  TBlock File = testing_support::Inserted(Plain, testing_support::PngInsertAt, Before);
  // An iTXt after the rows, before IEND.
  File = testing_support::Inserted(File, File.size() - 12,
                                   {PngChunk("iTXt", Text(std::string("Author") + '\0' + '\0' +
                                                          '\0' + "en" + '\0' + '\0' + "Someone"))});
  TPngFile P{File, {"iCCP", "gAMA", "pHYs", "tEXt", "zTXt", "iTXt"}};
  if (!Colour) P.Kept.erase(P.Kept.begin());
  return P;
}

std::vector<std::string> KeptTypes(const TPictureMetadata& M) {
  std::vector<std::string> Types;
  for (const TBlock& B : M.Blocks)
    Types.push_back(ChunkType(B));
  return Types;
}

TEST(Metadata, APngKeepsItsProfileGammaSizeAndTextAfterItsHeader) {
  const TPngFile P = Png(true);
  TBitmap B;
  Load(B, P.File);
  EXPECT_EQ(B.Metadata().Format, TPictureFormat::Png);
  EXPECT_EQ(KeptTypes(B.Metadata()), P.Kept);
  const TBlock Out = Saved(B, ".png");
  const std::vector<TBlock> Chunks = testing_support::PngChunks(Out);
  ASSERT_GT(Chunks.size(), P.Kept.size() + 1);
  EXPECT_EQ(ChunkType(Chunks[0]), "IHDR");
  const std::vector<TBlock> Written(
      Chunks.begin() + 1, Chunks.begin() + 1 + static_cast<std::ptrdiff_t>(P.Kept.size()));
  EXPECT_EQ(Written, B.Metadata().Blocks) << "byte for byte, CRCs included";

  // libpng reads them as its own chunks, with no complaint about their CRCs or order.
  png_image Image{};
  Image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&Image, Out.data(), Out.size())) << Image.message;
  png_image_free(&Image);
  TBitmap Again;
  Load(Again, Out);
  EXPECT_EQ(Again.Metadata(), B.Metadata());
}

TEST(Metadata, AGreyPngsProfileIsNotKept) {
  TMetadataScanner Scanner;
  const TPngFile P = Png(false);
  Scanner.Feed(P.File.data(), P.File.size());
  EXPECT_EQ(KeptTypes(Scanner.Take()), P.Kept);
}

TEST(Metadata, OtherFormatsAndAnEmptySetWriteTheBarePicture) {
  const TPhoto P = Photo(8, 8);
  TBitmap B;
  Load(B, P.File);
  const TBlock AsPng = Saved(B, ".png");
  for (const TBlock& Chunk : testing_support::PngChunks(AsPng))
    EXPECT_TRUE(ChunkType(Chunk) == "IHDR" || ChunkType(Chunk) == "IDAT" ||
                ChunkType(Chunk) == "IEND")
        << ChunkType(Chunk);
  TBitmap Copy;
  Copy.Assign(&B);
  EXPECT_EQ(Copy.Metadata(), B.Metadata()) << "Assign copies it";
  Copy.SetMetadata({});
  EXPECT_TRUE(LibjpegMarkers(Saved(Copy, ".jpg")).empty());
  // A bare picture read replaces what the bitmap had.
  Load(B, Saved(Copy, ".jpg"));
  EXPECT_TRUE(B.Metadata().Empty());
}

TEST(Metadata, TheScannerGivesTheSameBlocksWhateverPiecesTheBytesComeIn) {
  const TBlock Files[] = {Photo(8, 8).File, Png(true).File};
  for (const TBlock& File : Files) {
    TMetadataScanner Whole;
    Whole.Feed(File.data(), File.size());
    const TPictureMetadata Expected = Whole.Take();
    ASSERT_FALSE(Expected.Empty());
    for (const std::size_t Piece : {std::size_t{1}, std::size_t{3}, std::size_t{17}}) {
      TMetadataScanner S;
      for (std::size_t At = 0; At < File.size(); At += Piece)
        S.Feed(File.data() + At, std::min(Piece, File.size() - At));
      EXPECT_EQ(S.Take(), Expected) << Piece;
    }
    // Cut anywhere, or with a length running past the end, it keeps what it saw whole.
    for (std::size_t Cut = 0; Cut < File.size(); Cut += 5) {
      TMetadataScanner S;
      S.Feed(File.data(), Cut);
      for (const TBlock& Block : S.Take().Blocks)
        EXPECT_TRUE(std::search(File.begin(), File.end(), Block.begin(), Block.end()) !=
                    File.end());
    }
  }
}

// Found without decoding, passing over the pixels: what a load keeps.
TEST(Metadata, AFilesBlocksAreFoundWithoutReadingItsPixels) {
  const fs::path Dir = fs::path(testing::TempDir());
  const std::string Own = std::to_string(::getpid());
  const struct {
    std::string Name;
    TBlock Bytes;
  } Files[] = {{"photo-" + Own + ".jpg", Photo(40, 30).File},
               {"text-" + Own + ".png", Png(true).File},
               {"bare-" + Own + ".png", Saved(*Pattern(5, 5), ".png")}};
  for (const auto& F : Files) {
    SCOPED_TRACE(F.Name);
    std::ofstream(Dir / F.Name, std::ios::binary)
        .write(reinterpret_cast<const char*>(F.Bytes.data()),
               static_cast<std::streamsize>(F.Bytes.size()));
    TBitmap B;
    B.LoadFromFile(Dir / F.Name);
    EXPECT_EQ(MetadataOfFile(Dir / F.Name), B.Metadata());
    fs::remove(Dir / F.Name);
  }
  EXPECT_TRUE(MetadataOfFile(Dir / ("missing-" + Own + ".png")).Empty());
}

TEST(Metadata, TheSinkPassesFilesItDoesNotRecogniseUnchanged) {
  TPictureMetadata M{TPictureFormat::Png, {testing_support::PngChunk("tEXt", {'a', 0, 'b'})}};
  for (const TBlock& Bytes : {TBlock{1, 2, 3}, TBlock(100, 0x89), TBlock{}}) {
    std::ostringstream Stream;
    {
      TStreamSink Out(Stream);
      TMetadataSink Sink(Out, M);
      if (!Bytes.empty()) Sink.Write(Bytes.data(), Bytes.size());
      Sink.Finish();
      Out.Flush();
    }
    EXPECT_EQ(Stream.str(), std::string(Bytes.begin(), Bytes.end()));
  }
}

}  // namespace
}  // namespace platform
