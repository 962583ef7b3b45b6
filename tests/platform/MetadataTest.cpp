// What a picture file says besides its pixels: kept by a read when sound, written unchanged
// into a file of the same format and into the other format's places for it, dropped with a
// word otherwise, and read back by libjpeg, libpng and pngcheck as theirs.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Graphics.h"
#include "platform/pictures/MetadataBlocks.h"
#include "support/Djpeg.h"
#include "support/MetadataBlocks.h"
#include "support/Pictures.h"
#include "support/Pngcheck.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::ChunkType;
using testing_support::TBlock;

// A path that cannot be opened gives an empty block rather than an error, because the iterators
// meet the end of the stream at once. Binary mode keeps the bytes as they are on disk.
TBlock ReadAll(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return TBlock(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// The file a save writes; a JPEG file, with whatever segments it carries, is one that
// libjpeg-turbo's own decoder reads without a warning.
TBlock Saved(const TBitmap& B, const std::string& Extension) {
  // CTest runs each test as a process of its own, side by side: a name of this process's.
  static int Count = 0;
  // The counter keeps several saves within one process apart, as the process number alone would
  // repeat. The extension comes last so that the name ends in the format the caller asked for.
  const fs::path Path =
      fs::path(testing::TempDir()) /
      ("metadata-test-" + std::to_string(::getpid()) + "-" + std::to_string(++Count) + Extension);
  B.SaveToFile(Path);
  if (Extension == ".jpg") {
    // EXPECT and not ASSERT: the function returns a value, which ASSERT does not allow, and a
    // fault must still let the file be read and removed below.
    EXPECT_EQ(testing_support::DjpegFault(Path), "");
  }
  TBlock Bytes = ReadAll(Path);
  fs::remove(Path);
  return Bytes;
}

// The stream carries no file name, so the format has to be found from the bytes themselves.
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
// 6), an ICC profile in two parts, an XMP packet and a comment.
struct TPhoto {
  TBlock File;
  std::vector<TBlock> Kept;  // what a write keeps, in order
};
// Starts from a bare JPEG that the bitmap itself writes and inserts the segments at the place
// JpegInsertAt finds. The comment stands between the two profile parts on purpose: a reader has to
// join parts that are not neighbours, and a writer has to keep the order. With Grey the bare file
// is replaced by a one-component one of the same size.
TPhoto Photo(std::int32_t W, std::int32_t H, bool Grey = false) {
  auto B = Pattern(W, H);
  TBlock Plain = Saved(*B, ".jpg");
  if (Grey) {
    // Turned into a one-component frame by hand would not decode: let libjpeg write it.
    jpeg_compress_struct Info{};
    jpeg_error_mgr Error{};
    // The error manager is set before the compressor is created, since creation can already report
    // errors through it. libjpeg's standard handler ends the process on a fatal error, so no
    // setjmp is needed here.
    Info.err = jpeg_std_error(&Error);
    jpeg_create_compress(&Info);
    unsigned char* Buffer = nullptr;
    unsigned long Size = 0;
    // With a null buffer and a size of 0, libjpeg allocates the output itself and enlarges it as
    // needed.
    jpeg_mem_dest(&Info, &Buffer, &Size);
    Info.image_width = static_cast<JDIMENSION>(W);
    Info.image_height = static_cast<JDIMENSION>(H);
    Info.input_components = 1;
    Info.in_color_space = JCS_GRAYSCALE;
    // The defaults are derived from in_color_space, which therefore has to be set first; a grey
    // input gives a one-component file.
    jpeg_set_defaults(&Info);
    jpeg_start_compress(&Info, TRUE);
    std::vector<JSAMPLE> Row(static_cast<std::size_t>(W), 128);
    // jpeg_write_scanlines advances next_scanline, which ends the loop. The same mid-grey row
    // serves for the whole height, since the pixels play no part in these checks.
    while (Info.next_scanline < Info.image_height) {
      JSAMPROW R = Row.data();
      jpeg_write_scanlines(&Info, &R, 1);
    }
    jpeg_finish_compress(&Info);
    // Buffer and Size are final only after jpeg_finish_compress, so the copy is taken here and not
    // earlier.
    Plain.assign(Buffer, Buffer + Size);
    jpeg_destroy_compress(&Info);
    // jpeg_destroy_compress does not release the memory destination's buffer; it came from malloc
    // and belongs to the caller.
    std::free(Buffer);
  }
  const TBlock Exif = testing_support::ExifSegment(6);
  const TBlock Profile = testing_support::IccProfile(400);
  // The 400 bytes are split 300 and 100, numbered 1 of 2 and 2 of 2. Joined in that order they
  // give Profile again.
  const TBlock Icc1 =
      testing_support::IccSegment(1, 2, TBlock(Profile.begin(), Profile.begin() + 300));
  const TBlock Icc2 =
      testing_support::IccSegment(2, 2, TBlock(Profile.begin() + 300, Profile.end()));
  // The NUL is added as a separate char: inside the literal it would end the std::string made from
  // it, and the packet after it would be lost.
  const TBlock Xmp = testing_support::JpegSegment(
      0xE1, testing_support::Text(std::string("http://ns.adobe.com/xap/1.0/") + '\0' + "<x/>"));
  const TBlock Comment = testing_support::JpegSegment(0xFE, testing_support::Text("a comment"));
  TPhoto P;
  P.File = testing_support::Inserted(Plain, testing_support::JpegInsertAt(Plain),
                                     {Exif, Xmp, Icc1, Comment, Icc2});
  // For a grey file both parts of the profile are expected to go, while the other three segments
  // keep their order.
  P.Kept = Grey ? std::vector<TBlock>{Exif, Xmp, Comment}
                : std::vector<TBlock>{Exif, Xmp, Icc1, Comment, Icc2};
  return P;
}

// libjpeg's own reading of the APP1 to APP15 and COM segments of a file.
std::vector<TBlock> LibjpegMarkers(const TBlock& File) {
  // Rebuilds each segment as it stands in the file, marker and length included, so that the result
  // can be compared byte for byte with what Photo inserted.
  jpeg_decompress_struct Info{};
  jpeg_error_mgr Error{};
  Info.err = jpeg_std_error(&Error);
  jpeg_create_decompress(&Info);
  jpeg_mem_src(&Info, File.data(), static_cast<unsigned long>(File.size()));
  // libjpeg skips segments it was not told to save, so these calls must come before
  // jpeg_read_header. APP0 is left out because the JFIF header belongs to the writer and is not
  // among the kept blocks. The limit 0xFFFF is above the 65533 data bytes a segment can hold, so
  // none is cut.
  for (int Marker = JPEG_APP0 + 1; Marker <= JPEG_APP0 + 15; ++Marker)
    jpeg_save_markers(&Info, Marker, 0xFFFF);
  jpeg_save_markers(&Info, JPEG_COM, 0xFFFF);
  jpeg_read_header(&Info, TRUE);
  std::vector<TBlock> Markers;
  // The list is in file order, which lets callers check the order of the segments as well as their
  // content.
  for (jpeg_saved_marker_ptr M = Info.marker_list; M != nullptr; M = M->next) {
    TBlock B{0xFF, static_cast<std::uint8_t>(M->marker)};
    // data_length leaves out the two length bytes, while the field in the file counts them: 10
    // bytes of data are written as length 12.
    testing_support::PutBe16(B, M->data_length + 2);
    B.insert(B.end(), M->data, M->data + M->data_length);
    Markers.push_back(B);
  }
  // The saved markers live in the decompressor's memory and go with it, which is why they were
  // copied above.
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
  // The comparison goes through libjpeg rather than our own scanner, so a mistake shared by our
  // reader and writer cannot hide here.
  EXPECT_EQ(LibjpegMarkers(Out), P.Kept);
  const std::vector<TBlock> Segments = testing_support::JpegSegments(Out);
  // Guards the indexing of the first two segments below. Byte 1 of a segment is its marker code,
  // after the 0xFF.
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
  // The profile is already gone after the read, before any save. The save below then writes the
  // remaining three blocks and brings nothing back.
  EXPECT_EQ(B.Metadata().Blocks, P.Kept);
  EXPECT_EQ(LibjpegMarkers(Saved(B, ".jpg")), P.Kept);
}

struct TPngFile {
  TBlock File;
  // Types are enough here, because the tests compare the bytes with the bitmap's own blocks.
  std::vector<std::string> Kept;  // the types a write keeps, in order
};

std::string ToText(const TBlock& B) {
  return std::string(B.begin(), B.end());
}

// A zlib stream of Text.
TBlock Compressed(const std::string& Text) {
  // compressBound is the worst case for this length, so the buffer cannot be too small. compress
  // then sets Size to the length it used, and the block is cut to that.
  uLongf Size = compressBound(static_cast<uLong>(Text.size()));
  TBlock Out(Size);
  compress(Out.data(), &Size, reinterpret_cast<const Bytef*>(Text.data()),
           static_cast<uLong>(Text.size()));
  Out.resize(Size);
  return Out;
}

TBlock Joined(std::initializer_list<TBlock> Parts) {
  TBlock All;
  for (const TBlock& P : Parts)
    All.insert(All.end(), P.begin(), P.end());
  return All;
}

// A PNG with every chunk kept, sRGB (which gives way to the profile) and text after the
// pixels.
TPngFile Png(bool Colour) {
  auto B = Pattern(9, 7);
  TBlock Plain = Saved(*B, ".png");
  using testing_support::PngChunk;
  using testing_support::Text;
  if (!Colour) {
    // IHDR's colour type to grey (0) and its depth kept: the rows do not match any more, but
    // the chunks are only scanned here, never decoded.
    Plain[8 + 8 + 9] = 0;
    // A PNG starts with 8 signature bytes, then IHDR's length (4) and type (4), so its data begins
    // at 16 and the colour type, 9 bytes in, is at 25. The CRC covers type and data, 4 + 13 = 17
    // bytes from offset 12, and stands big-endian at 29 to 32. Without the new CRC the header
    // itself would be unsound.
    const std::uint32_t Crc = testing_support::Crc32(Plain.data() + 12, 17);
    for (unsigned I = 0; I < 4; ++I)
      Plain[29 + I] = static_cast<std::uint8_t>(Crc >> (24 - 8 * I));
  }
  const std::vector<TBlock> Before = {
      PngChunk("iCCP", Joined({Text(std::string("Test profile") + '\0' + '\0'),
                               Compressed(ToText(testing_support::IccProfile(200)))})),
      PngChunk("sRGB", {0}),
      PngChunk("gAMA", {0, 0, 0xB1, 0x8F}),
      PngChunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}),
      PngChunk("tEXt", Text(std::string("Title") + '\0' + "A test")),
      PngChunk("zTXt", Joined({Text(std::string("Comment") + '\0' + '\0'), Compressed("a")})),
  };
  TBlock File = testing_support::Inserted(Plain, testing_support::PngInsertAt, Before);
  // An iTXt after the rows, before IEND.
  File = testing_support::Inserted(File, File.size() - 12,
                                   {PngChunk("iTXt", Text(std::string("Author") + '\0' + '\0' +
                                                          '\0' + "en" + '\0' + '\0' + "Someone"))});
  TPngFile P{File, {"iCCP", "gAMA", "pHYs", "tEXt", "zTXt", "iTXt"}};
  // With the profile refused for a grey picture there is nothing for sRGB to give way to, so it is
  // kept and comes first in its stead.
  if (!Colour) P.Kept[0] = "sRGB";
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
  // Asks for IHDR, the kept chunks and at least one more, so that the slice taken below stays
  // inside the list. For six kept chunks that means eight or more.
  ASSERT_GT(Chunks.size(), P.Kept.size() + 1);
  EXPECT_EQ(ChunkType(Chunks[0]), "IHDR");
  // The kept chunks have to follow IHDR directly and in order. The iTXt stood after the pixels in
  // the file read, so this also checks that it now comes before them.
  const std::vector<TBlock> Written(
      Chunks.begin() + 1, Chunks.begin() + 1 + static_cast<std::ptrdiff_t>(P.Kept.size()));
  EXPECT_EQ(Written, B.Metadata().Blocks) << "byte for byte, CRCs included";

  // libpng reads them as its own chunks, with no complaint about their CRCs or order.
  png_image Image{};
  // libpng refuses the structure unless the version is set and the rest is zero.
  Image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&Image, Out.data(), Out.size())) << Image.message;
  // The read is not carried through to the pixels, so the state that the call above allocated is
  // released by hand.
  png_image_free(&Image);
  TBitmap Again;
  Load(Again, Out);
  EXPECT_EQ(Again.Metadata().Blocks, B.Metadata().Blocks);
}

TEST(Metadata, AGreyPngsProfileIsNotKept) {
  // The scanner is fed directly instead of loading a bitmap, because the altered header no longer
  // fits the rows and a decode would fail.
  TMetadataScanner Scanner;
  const TPngFile P = Png(false);
  Scanner.Feed(P.File.data(), P.File.size());
  EXPECT_EQ(KeptTypes(Scanner.Take()), P.Kept);
}

TEST(Metadata, ABmpAndAnEmptySetWriteTheBarePicture) {
  const TPhoto P = Photo(8, 8);
  TBitmap B;
  Load(B, P.File);
  // MetadataFor returns what a write in the given format would carry, with a line in Dropped for
  // each thing left behind. The profile lies in two segments here but is one thing to the user, so
  // it is named once.
  const TPictureMetadata AsBmp = MetadataFor(B.Metadata(), TPictureFormat::Bmp);
  EXPECT_TRUE(AsBmp.Empty());
  EXPECT_EQ(AsBmp.Dropped,
            (std::vector<std::string>{"the EXIF block: a BMP file has no place for it",
                                      "the XMP packet: a BMP file has no place for it",
                                      "the ICC profile: a BMP file has no place for it",
                                      "a comment (COM segment): a BMP file has no place for it"}));
  TBitmap Copy;
  Copy.Assign(&B);
  EXPECT_EQ(Copy.Metadata(), B.Metadata()) << "Assign copies it";
  // Copy had the blocks from Assign, so a save without them shows that setting an empty set really
  // clears them.
  Copy.SetMetadata({});
  EXPECT_TRUE(LibjpegMarkers(Saved(Copy, ".jpg")).empty());
  // A bare picture read replaces what the bitmap had.
  Load(B, Saved(Copy, ".jpg"));
  // B still held the photograph's blocks before this load; a merge instead of a replacement would
  // leave them here.
  EXPECT_TRUE(B.Metadata().Empty());
}

using testing_support::HavePngcheck;
using testing_support::PngcheckFault;

// The EXIF a camera writes: the orientation in the first directory, and a second directory
// for a thumbnail, a JPEG stored after it at the end of the block.
TBlock ExifWithThumbnail() {
  using testing_support::PutBe16;
  using testing_support::PutBe32;
  // A big-endian TIFF structure whose first directory starts at 8. Its offsets all count from the
  // start of T, not from the start of the segment, which is why the segment header is added only
  // at the end.
  TBlock T{'M', 'M', 0, 0x2A};
  PutBe32(T, 8);
  PutBe16(T, 1);
  // One entry of 12 bytes: orientation, type SHORT, count 1, value 6. A SHORT fills the first half
  // of the four-byte value field, and the last zero pads the other half.
  PutBe16(T, 0x0112), PutBe16(T, 3), PutBe32(T, 1), PutBe16(T, 6), PutBe16(T, 0);
  // Header 8, entry count 2, one entry of 12 and the link of 4 put the second directory at 26.
  const std::uint32_t Second = 8 + 2 + 12 + 4;
  PutBe32(T, Second);
  PutBe16(T, 2);
  // 26 + 2 + 24 + 4 = 56, just past the second directory. The four bytes of the thumbnail end the
  // structure at 60.
  const std::uint32_t Thumbnail = Second + 2 + 2 * 12 + 4;
  const TBlock Jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
  // The second directory gives the thumbnail's offset here and its length of 4 in the next entry,
  // both of type LONG.
  PutBe16(T, 0x0201), PutBe16(T, 4), PutBe32(T, 1), PutBe32(T, Thumbnail);
  PutBe16(T, 0x0202), PutBe16(T, 4), PutBe32(T, 1), PutBe32(T, 4);
  PutBe32(T, 0);
  T.insert(T.end(), Jpeg.begin(), Jpeg.end());
  return testing_support::JpegSegment(
      0xE1, Joined({testing_support::Text(std::string("Exif") + '\0' + '\0'), T}));
}

// The EXIF thumbnail shows the pixels as they were: it never goes into a write, whichever
// format, and the rest of the block does.
TEST(Metadata, TheExifThumbnailIsDroppedAndTheRestKept) {
  auto Pattern8 = Pattern(8, 8);
  const TBlock Plain = Saved(*Pattern8, ".jpg");
  const TBlock Exif = ExifWithThumbnail();
  TBitmap B;
  Load(B, testing_support::Inserted(Plain, testing_support::JpegInsertAt(Plain), {Exif}));
  // The read keeps the block whole, thumbnail included; it is taken out when the metadata is
  // prepared for a write. The rest of the test relies on this starting point.
  ASSERT_EQ(B.Metadata().Blocks, std::vector<TBlock>{Exif});
  const std::string Note =
      "the EXIF thumbnail: it would show the picture as it was before the change";
  for (const char* Extension : {".jpg", ".png"}) {
    SCOPED_TRACE(Extension);
    const TPictureFormat Format = Extension[1] == 'j' ? TPictureFormat::Jpeg : TPictureFormat::Png;
    const TPictureMetadata Written = MetadataFor(B.Metadata(), Format);
    EXPECT_EQ(Written.Dropped, std::vector<std::string>{Note});
    TBitmap Again;
    Load(Again, Saved(B, Extension));
    ASSERT_EQ(Again.Metadata().Blocks.size(), 1u);
    const TBlock& Kept = Again.Metadata().Blocks[0];
    // The TIFF structure up to the first directory's link, which is now 0, and no more.
    const std::size_t Tiff = Format == TPictureFormat::Jpeg ? 10 : 8;
    // The TIFF part follows 10 bytes in a JPEG (marker, length and the six-byte Exif header) and 8
    // in a PNG (length and type). The link is 22 bytes further on, at 32 or 30.
    const std::size_t Link = Tiff + 8 + 2 + 12;
    // The block ends right after the link, at 36 bytes in a JPEG. A PNG chunk has its four CRC
    // bytes besides, 30 + 4 + 4 = 38.
    ASSERT_EQ(Kept.size(), Link + 4 + (Format == TPictureFormat::Png ? 4 : 0));
    EXPECT_TRUE(std::equal(Kept.begin() + static_cast<std::ptrdiff_t>(Tiff),
                           Kept.begin() + static_cast<std::ptrdiff_t>(Link), Exif.begin() + 10));
    // The link was 26. Had it stayed, it would point at a directory that has been cut off.
    EXPECT_EQ(testing_support::GetBe32(Kept.data() + Link), 0u);
    if (Format == TPictureFormat::Png && HavePngcheck()) {
      EXPECT_EQ(PngcheckFault(Saved(B, ".png")), "");
    }
  }
}

std::vector<TBlock> ChunksOfType(const TBlock& File, const std::string& Type) {
  std::vector<TBlock> Found;
  for (const TBlock& C : testing_support::PngChunks(File))
    if (ChunkType(C) == Type) Found.push_back(C);
  return Found;
}

// A JPEG's EXIF, profile and XMP go into a PNG's eXIf, iCCP and iTXt chunks, which libpng and
// pngcheck read as theirs, and back into a JPEG's segments from there.
TEST(Metadata, ExifProfileAndXmpGoFromJpegToPngAndBack) {
  const TPhoto P = Photo(16, 12);
  TBitmap B;
  Load(B, P.File);
  const TBlock AsPng = Saved(B, ".png");
  EXPECT_EQ(MetadataFor(B.Metadata(), TPictureFormat::Png).Dropped,
            std::vector<std::string>{"a comment (COM segment): a PNG file has no place for it"});
  // An eXIf chunk holds the bare TIFF structure, so the marker, the length and the six-byte Exif
  // header, 10 bytes in all, are taken off for the comparison.
  const TBlock Tiff(P.Kept[0].begin() + 10, P.Kept[0].end());
  const TBlock Profile = testing_support::IccProfile(400);

  // With no error functions given, libpng's own handler prints the message and jumps to
  // png_jmpbuf.
  png_structp Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop Info = png_create_info_struct(Png);
  struct TReader {
    const TBlock* File;
    std::size_t At;
  } Reader{&AsPng, 0};
  png_set_read_fn(Png, &Reader, [](png_structp S, png_bytep To, std::size_t N) {
    auto* R = static_cast<TReader*>(png_get_io_ptr(S));
    // png_error does not return, so the copy below cannot run past the end of the block.
    if (R->At + N > R->File->size()) png_error(S, "past the end");
    std::memcpy(To, R->File->data() + R->At, N);
    R->At += N;
  });
  // setjmp returns 0 the first time. An error in a libpng call inside this branch comes back here
  // with another value and goes to the else branch.
  if (setjmp(png_jmpbuf(Png)) == 0) {
    // png_read_info stops at the first pixel data, so a chunk found below is known to stand before
    // the pixels.
    png_read_info(Png, Info);
    png_uint_32 ExifSize = 0;
    png_bytep ExifData = nullptr;
    ASSERT_NE(png_get_eXIf_1(Png, Info, &ExifSize, &ExifData), 0u);
    EXPECT_EQ(TBlock(ExifData, ExifData + ExifSize), Tiff);
    png_charp Name = nullptr;
    int Method = -1;
    png_bytep ProfileData = nullptr;
    png_uint_32 ProfileSize = 0;
    ASSERT_NE(png_get_iCCP(Png, Info, &Name, &Method, &ProfileData, &ProfileSize), 0u);
    EXPECT_EQ(TBlock(ProfileData, ProfileData + ProfileSize), Profile);
    png_textp Texts = nullptr;
    int Count = 0;
    png_get_text(Png, Info, &Texts, &Count);
    // The XMP packet is the one text expected. A second would mean that the JPEG comment had been
    // turned into a text chunk, against the Dropped list checked above.
    ASSERT_EQ(Count, 1);
    EXPECT_STREQ(Texts[0].key, "XML:com.adobe.xmp");
    // For an iTXt chunk libpng gives the length in itxt_length and not in text_length.
    EXPECT_EQ(std::string(Texts[0].text, Texts[0].itxt_length), "<x/>");
  } else {
    ADD_FAILURE() << "libpng refused the file";
  }
  png_destroy_read_struct(&Png, &Info, nullptr);
  if (HavePngcheck()) {
    EXPECT_EQ(PngcheckFault(AsPng), "");
  }

  TBitmap FromPng;
  Load(FromPng, AsPng);
  EXPECT_TRUE(FromPng.Metadata().Dropped.empty());
  const std::vector<TBlock> Back = LibjpegMarkers(Saved(FromPng, ".jpg"));
  // The profile left as two segments and comes back as one, numbered 1 of 1, since an iCCP chunk
  // does not record how it was split and 400 bytes fit in one segment. The comment was lost on the
  // way to PNG.
  EXPECT_EQ(Back,
            (std::vector<TBlock>{P.Kept[0], P.Kept[1], testing_support::IccSegment(1, 1, Profile)}))
      << "EXIF, XMP and the profile in one part";
}

// A chunk is carried only when it is sound; one that is not is named, and the file written
// passes pngcheck.
TEST(Metadata, UnsoundPngChunksAreNotCarriedAndSaySo) {
  using testing_support::PngChunk;
  using testing_support::Text;
  // Takes its chunk by value and flips one bit of the last byte, which belongs to the CRC, so the
  // content itself stays sound.
  const auto BadCrc = [](TBlock C) {
    C.back() ^= 1;
    return C;
  };
  // One character more than the 79 a PNG keyword may have.
  const std::string Long(80, 'k');
  // Each case expects exactly one message. The limits are crossed by little: 17 MiB against 16 for
  // a single stream, and 9 + 9 = 18 MiB for two streams that would each pass alone, so it is the
  // second that is named.
  const struct {
    std::string Name;
    std::vector<TBlock> Chunks;
    bool AfterPixels;
    std::string Said;
  } Cases[] = {
      {"CRC",
       {BadCrc(PngChunk("tEXt", Text(std::string("Title") + '\0' + "x")))},
       false,
       "a tEXt chunk \"Title\": its CRC does not match its bytes"},
      {"empty gamma", {PngChunk("gAMA", {})}, false, "a gAMA chunk: it holds 0 bytes, not 4"},
      {"gamma of 0", {PngChunk("gAMA", {0, 0, 0, 0})}, false, "a gAMA chunk: its gamma is 0"},
      {"two gammas",
       {PngChunk("gAMA", {0, 0, 0xB1, 0x8F}), PngChunk("gAMA", {0, 0, 0xB1, 0x8E})},
       false,
       "a gAMA chunk: a file holds one"},
      {"gamma after the pixels",
       {PngChunk("gAMA", {0, 0, 0xB1, 0x8F})},
       true,
       "a gAMA chunk: it stands after the pixels, where decoders pass it over"},
      {"size unit",
       {PngChunk("pHYs", {0, 0, 1, 0, 0, 0, 1, 0, 2})},
       false,
       "a pHYs chunk: its unit 2 is none of 0 and 1"},
      {"rendering intent",
       {PngChunk("sRGB", {4})},
       false,
       "an sRGB chunk: its rendering intent 4 is none of 0 to 3"},
      {"keyword of 80",
       {PngChunk("tEXt", Text(Long + '\0' + "x"))},
       false,
       "a tEXt chunk: its keyword is not 1 to 79 printable Latin-1 characters"},
      {"keyword with a space first",
       {PngChunk("tEXt", Text(std::string(" Title") + '\0' + "x"))},
       false,
       "a tEXt chunk: its keyword is not 1 to 79 printable Latin-1 characters"},
      {"zip bomb",
       {PngChunk("zTXt", Joined({Text(std::string("Bomb") + '\0' + '\0'),
                                 Compressed(std::string(17 << 20, 'a'))}))},
       false,
       "a zTXt chunk \"Bomb\": it inflates to more than 16 MiB"},
      {"zip bombs in parts",
       {PngChunk("zTXt", Joined({Text(std::string("First") + '\0' + '\0'),
                                 Compressed(std::string(9 << 20, 'a'))})),
        PngChunk("zTXt", Joined({Text(std::string("Second") + '\0' + '\0'),
                                 Compressed(std::string(9 << 20, 'b'))}))},
       false,
       "a zTXt chunk \"Second\": with the compressed chunks before it, it inflates to more than "
       "16 MiB"},
      {"broken stream",
       {PngChunk("zTXt", Text(std::string("Note") + '\0' + '\0' + "xyz"))},
       false,
       "a zTXt chunk \"Note\": its compressed stream is not valid"},
      {"text not UTF-8",
       {PngChunk("iTXt",
                 Text(std::string("Note") + '\0' + '\0' + '\0' + '\0' + '\0' + "\xC0\xAF"))},
       false,
       "an iTXt chunk \"Note\": its text is not valid UTF-8"},
      {"a kind not carried",
       {PngChunk("tIME", {0x07, 0xE7, 1, 2, 3, 4, 5})},
       false,
       "a tIME chunk: it is not a kind this program carries"},
  };
  const TBlock Plain = Saved(*Pattern(5, 4), ".png");
  const TBlock Kept = PngChunk("tEXt", Text(std::string("Kept") + '\0' + "yes"));
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TBlock File = testing_support::Inserted(Plain, testing_support::PngInsertAt, {Kept});
    // IEND is 12 bytes, with a length, a type, a CRC and no data, so size - 12 is the place after
    // the pixels and before it. The other cases go in at the same offset as Kept and so stand
    // ahead of it.
    File = testing_support::Inserted(
        File, Case.AfterPixels ? File.size() - 12 : testing_support::PngInsertAt, Case.Chunks);
    TBitmap B;
    Load(B, File);
    const std::vector<std::string>& Dropped = B.Metadata().Dropped;
    EXPECT_EQ(Dropped, std::vector<std::string>{Case.Said});
    const TBlock Out = Saved(B, ".png");
    // A bad chunk must not cost its sound neighbour. In the cases that damage a tEXt chunk this
    // also shows that the bad one is not written.
    EXPECT_EQ(ChunksOfType(Out, "tEXt"), std::vector<TBlock>{Kept});
    // Where a case has two chunks the first is sound and may be written; the last is the one
    // refused. The two gammas differ in their final byte so that this comparison can tell them
    // apart.
    const TBlock& Last = Case.Chunks.back();
    for (const TBlock& C : testing_support::PngChunks(Out))
      EXPECT_NE(C, Last);
    if (HavePngcheck()) {
      EXPECT_EQ(PngcheckFault(Out), "");
    }
  }
  // Skipping comes after the loop, so the checks that do not need pngcheck have run by then.
  if (!HavePngcheck()) GTEST_SKIP() << "pngcheck is not installed (Debian package pngcheck)";
}

// XMP, IPTC and a YCbCr Adobe segment go through; a segment that is not sound, or whose
// colour transform the writer does not code, is named instead.
TEST(Metadata, JpegSegmentsAreCarriedWhenSoundAndMatchingTheWriter) {
  using testing_support::JpegSegment;
  using testing_support::Text;
  // After the signature string comes one resource: the tag 8BIM, an id, an empty name padded to
  // two bytes, the size 5, five bytes of data and a pad byte that makes the data even.
  const TBlock Iptc = JpegSegment(0xED, Joined({Text(std::string("Photoshop 3.0") + '\0' + "8BIM"),
                                                {0x04, 0x04, 0, 0},
                                                {0, 0, 0, 5},
                                                TBlock{0x1C, 0x02, 0, 0, 0},
                                                {0}}));
  // The payload is the name, a version, two flag words of two bytes and the colour transform, 12
  // bytes in all. Transform 1 means YCbCr, and 0 means that none was applied.
  const auto Adobe = [](std::uint8_t Transform) {
    return JpegSegment(0xEE, Joined({Text("Adobe"), {0, 100, 0, 0, 0, 0, Transform}}));
  };
  const struct {
    std::string Name;
    TBlock Segment;
    std::string Said;  // "" when it is carried
  } Cases[] = {
      {"IPTC", Iptc, ""},
      {"IPTC cut short", TBlock(Iptc.begin(), Iptc.end() - 3), ""},
      {"Adobe YCbCr", Adobe(1), ""},
      {"Adobe RGB", Adobe(0),
       "the Adobe APP14 segment: its colour transform 0 is not the YCbCr that the JPEG writer "
       "codes"},
      {"half a profile", testing_support::IccSegment(1, 2, testing_support::IccProfile(150)),
       "the ICC profile: its parts are missing, repeated or disagree on their count"},
      {"no ICC header", testing_support::IccSegment(1, 1, ProfilePart(200, 1)),
       "the ICC profile: it has no valid ICC header"},
      {"EXIF without TIFF", JpegSegment(0xE1, Text(std::string("Exif") + '\0' + '\0' + "junk!!!!")),
       "the EXIF block: it does not hold a TIFF structure"},
      {"extended XMP",
       JpegSegment(0xE1, Text(std::string("http://ns.adobe.com/xmp/extension/") + '\0' + "x")),
       "an APP1 segment \"http://ns.adobe.com/xmp/extension/\": it is not a kind this program "
       "carries"},
      {"another APPn", JpegSegment(0xEB, Text(std::string("JP") + '\0' + "x")),
       "an APP11 segment \"JP\": it is not a kind this program carries"},
  };
  const TBlock Plain = Saved(*Pattern(8, 8), ".jpg");
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TBlock Segment = Case.Segment;
    // A cut IPTC block: its length now says so, and its resources run past it.
    if (Case.Name == "IPTC cut short") {
      // The length counts itself and the data but not the marker. The whole segment has 36 bytes;
      // cut by 3 it has 33, and the field becomes 31. The framing is then sound, and the fault
      // lies inside: the resource announces 5 bytes and 3 are left.
      Segment[2] = static_cast<std::uint8_t>((Segment.size() - 2) >> 8);
      Segment[3] = static_cast<std::uint8_t>(Segment.size() - 2);
    }
    TBitmap B;
    Load(B, testing_support::Inserted(Plain, testing_support::JpegInsertAt(Plain), {Segment}));
    const std::vector<TBlock> Written = LibjpegMarkers(Saved(B, ".jpg"));
    std::string Said = Case.Said;
    if (Case.Name == "IPTC cut short")
      Said = "the IPTC block (Photoshop APP13 segment): its resource blocks are not valid";
    if (Said.empty()) {
      EXPECT_EQ(Written, std::vector<TBlock>{Segment});
      EXPECT_TRUE(MetadataFor(B.Metadata(), TPictureFormat::Jpeg).Dropped.empty());
    } else {
      EXPECT_TRUE(Written.empty());
      // The list is taken after MetadataFor, so the check holds whether a segment was refused at
      // the read or for the format written.
      EXPECT_EQ(MetadataFor(B.Metadata(), TPictureFormat::Jpeg).Dropped,
                std::vector<std::string>{Said});
    }
  }
}

TEST(Metadata, TheScannerGivesTheSameBlocksWhateverPiecesTheBytesComeIn) {
  const TBlock Files[] = {Photo(8, 8).File, Png(true).File};
  for (const TBlock& File : Files) {
    TMetadataScanner Whole;
    Whole.Feed(File.data(), File.size());
    const TPictureMetadata Expected = Whole.Take();
    // Two empty results would be equal too, and the comparisons below would then prove nothing.
    ASSERT_FALSE(Expected.Empty());
    // Pieces of 1, 3 and 17 bytes make markers, length fields and chunk types fall across two
    // calls, so the scanner has to carry its state from one Feed to the next.
    for (const std::size_t Piece : {std::size_t{1}, std::size_t{3}, std::size_t{17}}) {
      TMetadataScanner S;
      for (std::size_t At = 0; At < File.size(); At += Piece)
        S.Feed(File.data() + At, std::min(Piece, File.size() - At));
      EXPECT_EQ(S.Take(), Expected) << Piece;
    }
    // Cut anywhere, or with a length running past the end, it keeps what it saw whole.
    for (std::size_t Cut = 0; Cut < File.size(); Cut += 5) {
      TMetadataScanner S;
      // The first round feeds no bytes at all, which must be accepted as well.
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
  // Tests may run side by side in one temporary directory, so the process number is part of each
  // name.
  const std::string Own = std::to_string(::getpid());
  const struct {
    std::string Name;
    TBlock Bytes;
  } Files[] = {{"photo-" + Own + ".jpg", Photo(40, 30).File},
               {"text-" + Own + ".png", Png(true).File},
               {"bare-" + Own + ".png", Saved(*Pattern(5, 5), ".png")}};
  for (const auto& F : Files) {
    SCOPED_TRACE(F.Name);
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before it is loaded.
    std::ofstream(Dir / F.Name, std::ios::binary)
        .write(reinterpret_cast<const char*>(F.Bytes.data()),
               static_cast<std::streamsize>(F.Bytes.size()));
    TBitmap B;
    B.LoadFromFile(Dir / F.Name);
    // The load serves as the measure: the scan of the file must find the same format, the same
    // blocks and the same dropped items as a full decode.
    EXPECT_EQ(MetadataOfFile(Dir / F.Name), B.Metadata());
    fs::remove(Dir / F.Name);
  }
  // A file that does not exist gives an empty set rather than an exception.
  EXPECT_TRUE(MetadataOfFile(Dir / ("missing-" + Own + ".png")).Empty());
}

TEST(Metadata, TheSinkPassesFilesItDoesNotRecogniseUnchanged) {
  // The set holds a block, so the sink has something to insert and must leave it out because the
  // format is not recognised.
  TPictureMetadata M{TPictureFormat::Png, {testing_support::PngChunk("tEXt", {'a', 0, 'b'})}, {}};
  // Three bytes are too few for a PNG signature. The hundred bytes of 0x89 match its first byte
  // and fail at the second, so bytes held back while the format is undecided must still come out.
  for (const TBlock& Bytes : {TBlock{1, 2, 3}, TBlock(100, 0x89), TBlock{}}) {
    std::ostringstream Stream;
    {
      // Sink writes through Out, so Finish has to pass on what it still holds before Out is
      // flushed. Both are gone before the stream is read.
      TStreamSink Out(Stream);
      TMetadataSink Sink(Out, M);
      // For the empty file Write is not called at all, and Finish alone must add nothing.
      if (!Bytes.empty()) Sink.Write(Bytes.data(), Bytes.size());
      Sink.Finish();
      Out.Flush();
    }
    EXPECT_EQ(Stream.str(), std::string(Bytes.begin(), Bytes.end()));
  }
}

}  // namespace
}  // namespace platform
