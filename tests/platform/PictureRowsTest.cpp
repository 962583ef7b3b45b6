// The row readers and writers behind one interface: opened by a file's first bytes (not its
// name), the rows they give are the picture TBitmap reads, and a file whose form they do not
// take is left untouched for TBitmap to read whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Graphics.h"
#include "platform/pictures/ByteStreams.h"
#include "platform/pictures/PictureRows.h"
#include "support/Pictures.h"

namespace platform {
namespace {

using TBytes = std::vector<std::uint8_t>;

// The file TBitmap writes of B in a format.
TBytes Saved(const TBitmap& B, TPictureFormat Format) {
  std::ostringstream Out;
  B.SaveToStream(Out, Format);
  const std::string S = Out.str();
  return TBytes(S.begin(), S.end());
}

TBytes DataFile(const std::string& Name) {
  std::ifstream In(std::filesystem::path(VISTREL_SOURCE_DIR) / "tests/platform/data" / Name,
                   std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

TEST(PictureRows, ReadersGiveTheRowsTheBitmapReads) {
  TBitmap B;
  B.SetSize(13, 9);
  testing_support::FillPattern(B, 5);
  for (const TPictureFormat Format : {TPictureFormat::Png, TPictureFormat::Jpeg}) {
    SCOPED_TRACE(Format == TPictureFormat::Png ? "PNG" : "JPEG");
    const TBytes File = Saved(B, Format);
    TBitmap Whole;
    {
      std::istringstream In(std::string(File.begin(), File.end()));
      Whole.LoadFromStream(In);
    }
    TMemorySource Source(File);
    const std::unique_ptr<TRowReader> Rows = OpenRowReader(Source);
    ASSERT_NE(Rows, nullptr);
    EXPECT_EQ(Rows->Width(), 13);
    EXPECT_EQ(Rows->Height(), 9);
    EXPECT_EQ(Rows->Channels(), 3);
    // In two pieces, top-down into a buffer of its own with room after each row.
    const std::size_t Step = 3 * 13 + 5;
    TBytes Got(Step * 9, 0xEE);
    Rows->Read(Got.data(), static_cast<std::ptrdiff_t>(Step), 4);
    Rows->Read(Got.data() + 4 * Step, static_cast<std::ptrdiff_t>(Step), 5);
    Rows->Finish();
    for (std::int32_t Y = 0; Y < 9; ++Y) {
      EXPECT_EQ(
          std::memcmp(Got.data() + static_cast<std::size_t>(Y) * Step, Whole.ScanLine(Y), 3 * 13),
          0)
          << "row " << Y;
      EXPECT_EQ(Got[static_cast<std::size_t>(Y) * Step + 3 * 13], 0xEE) << "after row " << Y;
    }
    // One row more than the picture has is refused.
    EXPECT_THROW(Rows->Read(Got.data(), static_cast<std::ptrdiff_t>(Step), 1), EInvalidGraphic);
  }
}

// A BMP file, and a PNG of a form libpng reads (16 bits, interlaced), open no reader and
// leave the source where it was: the bitmap then reads them from the same source.
TEST(PictureRows, OtherFilesAreLeftToTheBitmap) {
  TBitmap B;
  B.SetSize(6, 4);
  testing_support::FillPattern(B, 2);
  for (const TBytes& File :
       {Saved(B, TPictureFormat::Bmp), DataFile("im-rgb16-interlaced.png"),
        TBytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}}) {
    ASSERT_GE(File.size(), 8u);
    TMemorySource Source(File);
    EXPECT_EQ(OpenRowReader(Source), nullptr);
    const std::span<const std::uint8_t> Head = Source.Peek(8);
    ASSERT_EQ(Head.size(), 8u);
    EXPECT_EQ(std::memcmp(Head.data(), File.data(), 8), 0);
  }
}

// The writers make the files TBitmap's saves make, and BMP has none (it is written whole).
TEST(PictureRows, WritersMakeTheSavesFiles) {
  TBitmap B;
  B.SetSize(11, 7);
  testing_support::FillPattern(B, 9);
  for (const TPictureFormat Format : {TPictureFormat::Png, TPictureFormat::Jpeg}) {
    SCOPED_TRACE(Format == TPictureFormat::Png ? "PNG" : "JPEG");
    std::ostringstream Out;
    {
      TStreamSink Sink(Out);
      const std::unique_ptr<TRowWriter> Rows = OpenRowWriter(Format, 11, 7, Sink, {90, 2});
      ASSERT_NE(Rows, nullptr);
      EXPECT_EQ(Rows->Channels(), 3);
      for (std::int32_t Y = 0; Y < 7; ++Y)
        Rows->Write(B.ScanLine(Y), 0, 1);
      Rows->Finish();
      Sink.Flush();
    }
    const std::string S = Out.str();
    EXPECT_EQ(TBytes(S.begin(), S.end()), Saved(B, Format));
  }
  std::ostringstream Out;
  TStreamSink Sink(Out);
  EXPECT_EQ(OpenRowWriter(TPictureFormat::Bmp, 11, 7, Sink, {}), nullptr);
}

}  // namespace
}  // namespace platform
