// The readers' rules at their edges: one rule for damaged JPEG data, bounds on the work and
// memory a small file may cost, files that are no regular files, and where a stream is left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/PictureWriters.h"
#include "platform/Graphics.h"
#include "platform/pictures/BmpCodec.h"
#include "platform/pictures/ByteStreams.h"
#include "platform/pictures/JpegCodec.h"
#include "platform/pictures/PngCodec.h"
#include "support/Pictures.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using picture_writers::FrameHead;
using picture_writers::ManyScanJpeg;
using picture_writers::ProgressiveHead;
using picture_writers::Put16;
using picture_writers::Scan;
using picture_writers::Segment;
using picture_writers::TBytes;

void Put32(TBytes& B, std::uint32_t V) {
  Put16(B, V >> 16);
  Put16(B, V & 0xFFFF);
}

std::string RefusalOf(const TBytes& File) {
  TBitmap B;
  std::istringstream In(std::string(File.begin(), File.end()));
  try {
    B.LoadFromStream(In);
  } catch (const Exception& E) {
    return E.Message();
  }
  return "";
}

TBytes RandomJpeg(std::uint32_t Width, std::uint32_t Height, bool Progressive,
                  bool Arithmetic = false) {
  picture_writers::TJpegForm S;
  S.Width = Width;
  S.Height = Height;
  S.Progressive = Progressive;
  S.Arithmetic = Arithmetic;
  std::mt19937 Random(5);
  for (std::uint32_t I = 0; I < Width * Height * 3; ++I)
    S.Samples.push_back(static_cast<std::uint8_t>(Random()));
  return picture_writers::WriteJpeg(S);
}

// ---------------------------------------------------------------------------------------
// JPEG files by hand (PictureWriters.h): markers, tables and scans of empty blocks.

// What loses no data is read as libjpeg's own programs read it; what loses some is refused
// with its reason, Huffman- and arithmetic-coded alike.
TEST(ReaderLimits, JpegDataIsReadWhenNothingIsLostAndRefusedWhenSomethingIs) {
  const TBytes Whole = RandomJpeg(64, 64, false);
  const TBytes Arithmetic = RandomJpeg(64, 64, false, true);
  const TBytes ArithmeticProgressive = RandomJpeg(64, 64, true, true);
  const auto Cut = [](const TBytes& F, std::size_t N) {
    return TBytes(F.begin(), F.begin() + static_cast<std::ptrdiff_t>(N));
  };
  // Cut in its rows but closed with an end marker: the library would fill the rest with grey.
  TBytes Closed = Cut(Whole, Whole.size() / 2);
  Closed.insert(Closed.end(), {0xFF, 0xD9});
  // Stray bytes after the first segment, as some editors write them, and before the end.
  TBytes Stray = Whole;
  const std::size_t SecondMarker = 4 + (std::size_t{Whole[4]} << 8 | Whole[5]);
  ASSERT_EQ(Stray[SecondMarker], 0xFF);
  Stray.insert(Stray.begin() + static_cast<std::ptrdiff_t>(SecondMarker), {0x12, 0x34});
  TBytes Padded = Whole;
  Padded.insert(Padded.end() - 2, {0x00, 0x00, 0x00});
  // After the scans, a segment that the end of the file cuts short.
  TBytes CutSegment = Cut(Whole, Whole.size() - 2);
  CutSegment.insert(CutSegment.end(), {0xFF, 0xE1, 0x10, 0x00, 'E', 'x'});
  TBytes ArithmeticCutSegment = Cut(Arithmetic, Arithmetic.size() - 2);
  ArithmeticCutSegment.insert(ArithmeticCutSegment.end(), {0xFF, 0xE1, 0x10, 0x00, 'E', 'x'});
  // A progressive file cut before its last scan: what is there decodes, but the picture is
  // not all there.
  const TBytes Progressive = RandomJpeg(64, 64, true);
  const auto LastScan = [](const TBytes& F) {
    std::size_t At = 0;
    for (std::size_t I = 0; I + 1 < F.size(); ++I)
      if (F[I] == 0xFF && F[I + 1] == 0xDA) At = I;
    return At;
  };
  const struct {
    const char* Name;
    const TBytes& Model;  // the pixels a file that is read must give
    TBytes File;
    std::string Message;  // "" for a file that is read
  } Cases[] = {
      {"stray bytes between segments", Whole, Stray, ""},
      {"stray bytes before the end marker", Whole, Padded, ""},
      {"no end marker", Whole, Cut(Whole, Whole.size() - 2), ""},
      {"a segment after the scans cut short", Whole, CutSegment, ""},
      {"rows cut, end marker", Whole, Closed,
       "JPEG image is not valid: Corrupt JPEG data: premature end of data segment"},
      {"rows cut, no end marker", Whole, Cut(Whole, Whole.size() / 2), "JPEG image is truncated"},
      {"progressive, last scan missing", Whole, Cut(Progressive, LastScan(Progressive)),
       "JPEG image is truncated"},
      {"arithmetic, whole", Arithmetic, Arithmetic, ""},
      {"arithmetic, rows cut", Arithmetic, Cut(Arithmetic, Arithmetic.size() / 2),
       "JPEG image is truncated"},
      {"arithmetic, no end marker", Arithmetic, Cut(Arithmetic, Arithmetic.size() - 2),
       "JPEG image is truncated"},
      {"arithmetic, a segment after the scans cut short", Arithmetic, ArithmeticCutSegment,
       "JPEG image is truncated"},
      {"arithmetic progressive, last scan cut", Arithmetic,
       Cut(ArithmeticProgressive,
           (LastScan(ArithmeticProgressive) + ArithmeticProgressive.size()) / 2),
       "JPEG image is truncated"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(RefusalOf(C.File), C.Message);
    if (!C.Message.empty()) continue;
    TMemorySource Model(C.Model), File(C.File);
    EXPECT_EQ(DecodeJpeg(File).Bits, DecodeJpeg(Model).Bits);
  }
}

// 883 scans of a 4096 x 4096 picture in 70 kB would decode each block 883 times, and 995
// scans of 16384 x 16384 in 1 MB a thousand times: each file is refused once its scans pass
// 8 visits of every block and 16 for each byte of the file (and a margin), before that work.
// The same form with a few scans is an ordinary picture.
TEST(ReaderLimits, AJpegsScansMayNotOutworkItsData) {
  const TBytes Many = ManyScanJpeg(4096, 63);
  EXPECT_LT(Many.size(), 80000u);
  EXPECT_EQ(RefusalOf(Many),
            "JPEG image is not valid: its scans would decode each block more than 8 times and "
            "16 times for each byte of the file (scan 29)");
  const TBytes Huge = ManyScanJpeg(16384, 71);
  EXPECT_LT(Huge.size(), 1100000u);
  EXPECT_EQ(RefusalOf(Huge),
            "JPEG image is not valid: its scans would decode each block more than 8 times and "
            "16 times for each byte of the file (scan 13)");
  TBitmap Few;
  const TBytes FewScans = ManyScanJpeg(512, 1);
  std::istringstream FewIn(std::string(FewScans.begin(), FewScans.end()));
  Few.LoadFromStream(FewIn);
  EXPECT_EQ(Few.Width(), 512);
  EXPECT_EQ(Few.ScanLine(511)[1533], 128);  // every coefficient 0: mid-grey
}

// A source that does not know how many bytes it holds, as a pipe.
class TUnsizedSource;

// What DecodeJpeg says of a file from a source that cannot tell its length, "" if it reads it.
std::string PipedRefusalOf(const TBytes& File);

// libjpeg sets aside the coefficients of a progressive picture (two bytes a sample) before
// its first scan, which writes every block, so a file of empty scans in full colour would
// cost them (1.6 GB for 967 scans of 16384 x 16384 in 2 MB) before its scans are counted.
// They are weighed ahead, from memory and from a pipe alike: the same refusal at the same
// scan as the count as they come. A grey one whose first scan is cut to a quarter (its
// other scans still give the bit a block) is refused for its scans, which come before the
// damage is reached, where the count as they come would first meet that damage.
TEST(ReaderLimits, AJpegsScansAreWeighedBeforeLibjpegStarts) {
  const TBytes Colour = ManyScanJpeg(16384, 23, 3);
  EXPECT_LT(Colour.size(), 2100000u);
  TBytes Cut = ManyScanJpeg(16384, 71);
  const auto ScanAt = [&Cut](std::size_t From) {
    for (std::size_t I = From; I + 1 < Cut.size(); ++I)
      if (Cut[I] == 0xFF && Cut[I + 1] == 0xDA) return I;
    return Cut.size();
  };
  const std::size_t First = ScanAt(0) + 10, Second = ScanAt(First);
  Cut.erase(Cut.begin() + static_cast<std::ptrdiff_t>(First + (Second - First) / 4),
            Cut.begin() + static_cast<std::ptrdiff_t>(Second));
  const struct {
    const char* Name;
    const TBytes& File;
    int Scan;
  } Cases[] = {{"colour", Colour, 31}, {"grey, first scan cut", Cut, 12}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Message =
        "JPEG image is not valid: its scans would decode each block more than 8 times and 16 "
        "times for each byte of the file (scan " +
        std::to_string(C.Scan) + ")";
    EXPECT_EQ(RefusalOf(C.File), Message);
    EXPECT_EQ(PipedRefusalOf(C.File), Message);
  }
  // Scans after the end of the image are not the picture's: libjpeg never reaches them, and
  // neither may the count ahead.
  TBytes Stored = ManyScanJpeg(4096, 1);
  const TBytes Many = ManyScanJpeg(4096, 63);
  std::size_t SecondScan = 0;
  for (std::size_t I = 0, Seen = 0; I + 1 < Many.size() && Seen < 2; ++I)
    if (Many[I] == 0xFF && Many[I + 1] == 0xDA && ++Seen == 2) SecondScan = I;
  Stored.insert(Stored.end(), Many.begin() + static_cast<std::ptrdiff_t>(SecondScan), Many.end());
  EXPECT_EQ(RefusalOf(Stored), "");
  EXPECT_EQ(PipedRefusalOf(Stored), "");
}

class TUnsizedSource final : public TByteSource {
 public:
  explicit TUnsizedSource(const TBytes& Bytes) : FBytes(Bytes) {}

 protected:
  std::size_t ReadSome(void* To, std::size_t Count) override {
    const std::size_t Part = std::min(Count, FBytes.size() - FAt);
    std::memcpy(To, FBytes.data() + FAt, Part);
    FAt += Part;
    return Part;
  }

 private:
  const TBytes& FBytes;
  std::size_t FAt = 0;
};

std::string PipedRefusalOf(const TBytes& File) {
  TUnsizedSource Unsized(File);
  try {
    DecodeJpeg(Unsized);
  } catch (const Exception& E) {
    return E.Message();
  }
  return "";
}

// A frame of Width x Height arithmetic-coded grey pixels (sequential) whose one scan is Bytes
// zero bytes: any bytes are arithmetic-coded data, here a blank picture.
TBytes ArithmeticJpeg(std::uint32_t Width, std::uint32_t Height, std::size_t Bytes, bool Ended) {
  TBytes F = FrameHead(Width, Height, 1, 0xC9);
  Segment(F, 0xDA, {1, 1, 0x00, 0, 63, 0});
  F.insert(F.end(), Bytes, 0);
  if (Ended) F.insert(F.end(), {0xFF, 0xD9});
  return F;
}

// A file too short for the picture it states is refused before libjpeg sets aside its
// coefficients or the reader the picture: a Huffman-coded block takes a bit at least, and
// arithmetic-coded data may stand for at most 64 blocks a byte beyond the first 2^18 blocks.
// From a source that cannot tell its length (a pipe) each is refused the same way, with the
// same message, when the reader is made: before any row, and before libjpeg starts.
TEST(ReaderLimits, AJpegsDataMustBeAbleToHoldItsBlocks) {
  TBytes Colour = ProgressiveHead(16384, 3);
  Scan(Colour, {1, 2, 3}, 0, 0, 0x00, 64);
  Colour.insert(Colour.end(), {0xFF, 0xD9});
  TBytes Grey = ProgressiveHead(16384, 1);
  Scan(Grey, {1}, 0, 0, 0x00, 64);
  TBytes ColourArithmetic = FrameHead(16384, 16384, 3, 0xCA);
  Segment(ColourArithmetic, 0xDA, {3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 0, 0});
  ColourArithmetic.insert(ColourArithmetic.end(), 5000, 0);
  ColourArithmetic.insert(ColourArithmetic.end(), {0xFF, 0xD9});
  const struct {
    const char* Name;
    TBytes File;
    std::string Message;
  } Cases[] = {
      {"Huffman, colour", Colour,
       "JPEG image is truncated: its 158 bytes cannot code the 12582912 blocks of a 16384 x "
       "16384 picture"},
      {"Huffman, grey, no end marker", Grey,
       "JPEG image is truncated: its 146 bytes cannot code the 4194304 blocks of a 16384 x "
       "16384 picture"},
      {"arithmetic, grey", ArithmeticJpeg(16384, 16384, 5000, true),
       "JPEG image is refused: its 5096 bytes of arithmetic-coded data stand for a 16384 x "
       "16384 picture, more than 64 blocks a byte"},
      {"arithmetic, colour", ColourArithmetic,
       "JPEG image is refused: its 5106 bytes of arithmetic-coded data stand for a 16384 x "
       "16384 picture, more than 64 blocks a byte"},
      {"arithmetic, 10240 x 10240", ArithmeticJpeg(10240, 10240, 2000, true),
       "JPEG image is refused: its 2096 bytes of arithmetic-coded data stand for a 10240 x "
       "10240 picture, more than 64 blocks a byte"},
      {"arithmetic, 10240 x 10240, no end marker", ArithmeticJpeg(10240, 10240, 2000, false),
       "JPEG image is refused: its 2094 bytes of arithmetic-coded data stand for a 10240 x "
       "10240 picture, more than 64 blocks a byte"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(RefusalOf(C.File), C.Message);
    TUnsizedSource Unsized(C.File);
    try {
      TJpegRowReader Reader(Unsized);
      ADD_FAILURE() << "read from a source of unknown length";
    } catch (const EInvalidGraphic& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
  // A picture whose data may be there is read from such a source, the bytes read ahead
  // handed on to libjpeg: the same pixels as from memory, and the source left at its end.
  // The last asks for more than a buffer's worth (66048 bytes for its blocks), so that the
  // bytes libjpeg holds move while they are read ahead.
  TBytes Blank = FrameHead(4096, 2752, 3);
  Scan(Blank, {1, 2, 3}, 0, 0, 0x00, std::uint64_t{3} * 512 * 344);
  Blank.insert(Blank.end(), {0xFF, 0xD9});
  for (const TBytes& File : {RandomJpeg(200, 120, false), RandomJpeg(200, 120, true), Blank}) {
    TUnsizedSource Unsized(File);
    TMemorySource Memory(File);
    EXPECT_EQ(DecodeJpeg(Unsized).Bits, DecodeJpeg(Memory).Bits) << File.size();
    std::uint8_t Byte;
    EXPECT_EQ(Unsized.Read(&Byte, 1), 0u);
  }
}

// A progressive 8192 x 6144 picture of three full-size components, as cameras' software
// writes them: libjpeg keeps 300 MB of coefficients beside its 150 MB picture, and both are
// set aside. Here every coefficient is 0, each block's DC difference a one-bit code.
TEST(ReaderLimits, AProgressiveJpegOfFiftyMegapixelsInFullColourIsRead) {
  TBytes F = FrameHead(8192, 6144, 3);
  Scan(F, {1, 2, 3}, 0, 0, 0x00, std::uint64_t{3} * 1024 * 768);
  for (const std::uint8_t C : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}})
    Scan(F, {C}, 1, 63, 0x00, (1024 * 768 + 16383) / 16384 * 15);
  F.insert(F.end(), {0xFF, 0xD9});
  TMemorySource Source(F);
  const TDecodedBitmap Picture = DecodeJpeg(Source);
  EXPECT_EQ(Picture.Width, 8192);
  EXPECT_EQ(Picture.Height, 6144);
  EXPECT_EQ(std::count(Picture.Bits.begin(), Picture.Bits.end(), 128),
            static_cast<std::ptrdiff_t>(Picture.Bits.size()));
}

// ---------------------------------------------------------------------------------------
// PNG files by hand: a header, a little data, an end.

void Chunk(TBytes& Out, const char* Type, const TBytes& Body) {
  Put32(Out, static_cast<std::uint32_t>(Body.size()));
  TBytes Typed(Type, Type + 4);
  Typed.insert(Typed.end(), Body.begin(), Body.end());
  Out.insert(Out.end(), Typed.begin(), Typed.end());
  Put32(Out, static_cast<std::uint32_t>(crc32(0, Typed.data(), static_cast<uInt>(Typed.size()))));
}

TBytes PngOf(std::uint32_t Width, std::uint32_t Height, std::uint8_t Depth, std::uint8_t Type,
             bool Interlaced) {
  TBytes F{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  TBytes Header;
  Put32(Header, Width);
  Put32(Header, Height);
  Header.insert(Header.end(), {Depth, Type, 0, 0, static_cast<std::uint8_t>(Interlaced)});
  Chunk(F, "IHDR", Header);
  Chunk(F, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00});  // one zero byte
  Chunk(F, "IEND", {});
  return F;
}

TEST(ReaderLimits, APngIsRefusedBeforeItsRowsOutgrowThePictureOrItsData) {
  // 2^28 x 1 pixels of 64 bits in 65 bytes: libpng's two rows would take 4 GB.
  const TBytes Wide = PngOf(1u << 28, 1, 16, 6, false);
  EXPECT_EQ(Wide.size(), 65u);
  EXPECT_EQ(RefusalOf(Wide), "PNG image has rows too long to read (268435456 pixels)");
  // 16384 x 16384 interlaced in a few bytes: the rows cannot be in there.
  const TBytes Square = PngOf(16384, 16384, 8, 2, true);
  const std::string Message = RefusalOf(Square);
  EXPECT_EQ(Message.rfind("PNG image is truncated: ", 0), 0u) << Message;
  EXPECT_NE(Message.find("cannot hold the rows of 16384 x 16384 pixels"), std::string::npos)
      << Message;
  // A picture whose data may be there is read as before (and here found short).
  EXPECT_EQ(RefusalOf(PngOf(4, 4, 8, 2, true)), "PNG image is not valid: Not enough image data");
}

// ---------------------------------------------------------------------------------------
// Files that are no regular files, and where a load leaves its stream.

class TScratch {
 public:
  TScratch() {
    FDir = fs::temp_directory_path() / ("vistrel-limits-" + std::to_string(::getpid()));
    fs::remove_all(FDir);
    fs::create_directories(FDir);
  }
  ~TScratch() {
    std::error_code Ignored;
    fs::remove_all(FDir, Ignored);
  }
  const fs::path& Dir() const { return FDir; }

 private:
  fs::path FDir;
};

// A named pipe that a writer holds open and never writes to would keep a read waiting for
// ever: the load refuses it at once.
TEST(ReaderLimits, ANamedPipeIsRefusedAtOnce) {
  TScratch Scratch;
  const fs::path Pipe = Scratch.Dir() / "pipe.png";
  ASSERT_EQ(::mkfifo(Pipe.c_str(), 0600), 0);
  const int Writer = ::open(Pipe.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(Writer, 0);
  std::mutex Lock;
  std::condition_variable Done;
  bool Returned = false;
  int Held = Writer;
  // Should the load wait, the writer gives up after a while: a few bytes, then the end.
  std::thread Stall([&] {
    std::unique_lock Guard(Lock);
    if (!Done.wait_for(Guard, std::chrono::seconds(5), [&] { return Returned; })) {
      (void)!::write(Held, "hello", 5);
      ::close(Held);
      Held = -1;
    }
  });
  TBitmap B;
  try {
    B.LoadFromFile(Pipe);
    ADD_FAILURE() << "a pipe was loaded";
  } catch (const EFOpenError& E) {
    EXPECT_EQ(E.Message(),
              "Cannot open file \"" + Pipe.string() + "\": a named pipe, not a regular file");
  } catch (const Exception& E) {
    ADD_FAILURE() << E.Message();
  }
  {
    const std::lock_guard Guard(Lock);
    Returned = true;
  }
  Done.notify_one();
  Stall.join();
  if (Held >= 0) ::close(Held);
}

// Pictures one after another in a stream that can seek, each format once and a bitmap twice:
// each load leaves the stream just past its picture, where the next begins.
TEST(ReaderLimits, ALoadLeavesASeekableStreamJustPastThePicture) {
  std::vector<TBitmap> Pictures(4);
  for (std::size_t K = 0; K < Pictures.size(); ++K) {
    Pictures[K].SetSize(static_cast<std::int32_t>(9 + K), 5);
    testing_support::FillPattern(Pictures[K]);
  }
  std::ostringstream Out;
  {
    TStreamSink Sink(Out);
    EncodeBmp(Pictures[0].Width(), 5, Pictures[0].Bits(), Sink);
    EncodeBmp(Pictures[1].Width(), 5, Pictures[1].Bits(), Sink);
    EncodePng(Pictures[2].Width(), 5, Pictures[2].Bits(), Sink);
    EncodeJpeg(Pictures[3].Width(), 5, Pictures[3].Bits(), Sink, 100);
    Sink.Write("tail", 4);
    Sink.Flush();
  }
  TScratch Scratch;
  const fs::path Path = Scratch.Dir() / "four";
  {
    std::ofstream File(Path, std::ios::binary);
    File << Out.str();
  }
  std::istringstream InMemory(Out.str());
  std::ifstream InFile(Path, std::ios::binary);
  for (std::istream* In :
       {static_cast<std::istream*>(&InMemory), static_cast<std::istream*>(&InFile)}) {
    for (std::size_t K = 0; K < Pictures.size(); ++K) {
      SCOPED_TRACE(K);
      TBitmap B;
      ASSERT_NO_THROW(B.LoadFromStream(*In));
      EXPECT_EQ(B.Width(), Pictures[K].Width());
      if (K < 3) {  // the JPEG file is lossy
        EXPECT_EQ(testing_support::PixelsOf(B), testing_support::PixelsOf(Pictures[K]));
      }
    }
    char Rest[8] = {};
    In->read(Rest, sizeof Rest);
    EXPECT_EQ(std::string(Rest, static_cast<std::size_t>(In->gcount())), "tail");
  }
}

}  // namespace
}  // namespace platform
