// Loading PNG and JPEG files beside BMP, and saving in the format the name asks for.
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "fuzz/PictureWriters.h"
#include "platform/Graphics.h"
#include "platform/pictures/JpegCodec.h"
#include "platform/pictures/PngCodec.h"
#include "platform/pictures/ReplacingFile.h"
#include "support/Djpeg.h"
#include "support/Pictures.h"
#include "support/Pngcheck.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using picture_writers::TBytes;
using picture_writers::TJpegForm;
using picture_writers::TPngForm;
using testing_support::PixelsOf;
using Vistrl::TPixelRec;

TBytes ReadAll(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& Path, const TBytes& Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Bytes.data()),
            static_cast<std::streamsize>(Bytes.size()));
}

// Loads through a stream, so no file name is there to hint at the format: the bytes alone decide
// which decoder runs.
void LoadBytes(TBitmap& B, const TBytes& File) {
  std::istringstream In(std::string(File.begin(), File.end()));
  B.LoadFromStream(In);
}

// The message a load of File raises, or "" when it loads.
std::string RefusalOf(const TBytes& File) {
  TBitmap B;
  // Only the class library's Exception is caught. Anything else that escapes a load ends the
  // calling test as a failure, which is wanted, since callers compare exact messages.
  try {
    LoadBytes(B, File);
  } catch (const Exception& E) {
    return E.Message();
  }
  return "";
}

// The picture as 8-bit red, green, blue, top row first.
TBytes RgbOf(const TBitmap& B) {
  TBytes Out;
  for (const TPixelRec& P : PixelsOf(B))
    Out.insert(Out.end(), {P.Red, P.Green, P.Blue});
  return Out;
}

// Checks the bytes between the end of the pixels and the end of each row. A picture 23 wide uses
// 69 bytes of a 72-byte row, so bytes 69 to 71 must be 0. The ASSERT leaves this helper only, not
// the test that called it.
void ExpectPaddingZero(const TBitmap& B) {
  for (std::int32_t Y = 0; Y < B.Height(); ++Y)
    for (std::uint32_t X = 3 * static_cast<std::uint32_t>(B.Width()); X < B.Stride(); ++X)
      ASSERT_EQ(B.ScanLine(Y)[X], 0) << "padding of row " << Y;
}

// A folder of its own for each test, removed afterwards.
class TScratch {
 public:
  // Must be constructed inside a running test, as current_test_info() is null outside one. Test
  // name and process number together keep tests that run side by side apart. The folder is removed
  // before it is created, so leftovers of an earlier process with the same number cannot upset the
  // checks on Names().
  TScratch() {
    const auto* Info = ::testing::UnitTest::GetInstance()->current_test_info();
    FDir = fs::temp_directory_path() /
           ("vistrel-" + std::string(Info->name()) + "-" + std::to_string(::getpid()));
    fs::remove_all(FDir);
    fs::create_directories(FDir);
  }
  ~TScratch() {
    // The overload with an error code does not report failures by throwing, which a destructor
    // must not do, least of all while a failed test unwinds.
    std::error_code Ignored;
    fs::remove_all(FDir, Ignored);
  }
  const fs::path& Dir() const { return FDir; }
  std::vector<std::string> Names() const {
    std::vector<std::string> N;
    for (const auto& E : fs::directory_iterator(FDir))
      N.push_back(E.path().filename().string());
    // A directory iterator gives its entries in no specified order; sorting lets tests compare the
    // names with a fixed list.
    std::sort(N.begin(), N.end());
    return N;
  }

 private:
  fs::path FDir;
};

// ---------------------------------------------------------------------------------------
// Files made by other programs load with the pixels those programs' decoders give.

TEST(PictureFiles, OtherProgramsFilesGiveTheirDecodersPixels) {
  const fs::path Data = fs::path(VISTREL_SOURCE_DIR) / "tests/platform/data";
  const struct {
    const char* Name;
    std::int32_t Width, Height;
  } Files[] = {
      {"pil-rgb.png", 23, 17},          {"pil-rgba.png", 23, 17},
      {"pil-palette-trns.png", 23, 17}, {"im-rgb16-interlaced.png", 19, 13},
      {"pil-baseline.jpg", 23, 17},     {"im-progressive.jpg", 21, 15},
      {"im-grey.jpg", 17, 11},          {"im-rle8-w70.bmp", 70, 6},
      {"im-rle8-w71.bmp", 71, 6},
  };
  for (const auto& F : Files) {
    SCOPED_TRACE(F.Name);
    TBitmap B;
    B.LoadFromFile(Data / F.Name);
    ASSERT_EQ(B.Width(), F.Width);
    ASSERT_EQ(B.Height(), F.Height);
    // The expected pixels lie beside each picture under its full name plus an ending: .rgb holds
    // 8-bit samples to compare directly, and where that is absent .rgb16 must exist and is reduced
    // first. A new picture needs one of the two.
    const fs::path Pixels = Data / (std::string(F.Name) + ".rgb");
    if (fs::exists(Pixels)) {
      EXPECT_EQ(RgbOf(B), ReadAll(Pixels));
    } else {
      // The 16-bit samples the other program decodes (big-endian), each rounded to the
      // nearest 8-bit value.
      const TBytes Wide = ReadAll(Data / (std::string(F.Name) + ".rgb16"));
      TBytes Expected;
      for (std::size_t I = 0; I + 1 < Wide.size(); I += 2)
        Expected.push_back(static_cast<std::uint8_t>(
            ((std::uint32_t{Wide[I]} << 8 | Wide[I + 1]) * 255 + 32767) / 65535));
      EXPECT_EQ(RgbOf(B), Expected);
    }
    ExpectPaddingZero(B);
  }
}

// ---------------------------------------------------------------------------------------
// PNG: every colour type and depth, interlaced or not, against pixels worked out here.

struct TPngCase {
  int ColourType, Depth;
  bool Interlaced, Transparency;
};

std::string Describe(const TPngCase& C) {
  return "colour type " + std::to_string(C.ColourType) + ", " + std::to_string(C.Depth) + " bits" +
         (C.Interlaced ? ", interlaced" : "") + (C.Transparency ? ", tRNS" : "");
}

// v of Depth bits as 8 bits: the nearest of v * 255 / (2^Depth - 1).
std::uint8_t To8(std::uint32_t V, int Depth) {
  // At 2 bits Max is 3, so V = 1 gives (255 + 1) / 3 = 85. At 1 bit Max / 2 is 0 and the values
  // become 0 and 255. V must not exceed Max, or the result no longer fits 8 bits.
  const std::uint32_t Max = (1u << Depth) - 1;
  return static_cast<std::uint8_t>((V * 255 + Max / 2) / Max);
}

TEST(PngCodec, EveryColourTypeAndDepthGivesItsColours) {
  std::vector<TPngCase> Cases;
  for (bool Interlaced : {false, true}) {
    for (int Depth : {1, 2, 4, 8, 16})
      Cases.push_back({PNG_COLOR_TYPE_GRAY, Depth, Interlaced, Depth == 4});
    for (int Depth : {1, 2, 4, 8})
      Cases.push_back({PNG_COLOR_TYPE_PALETTE, Depth, Interlaced, Depth == 8});
    for (int Depth : {8, 16}) {
      Cases.push_back({PNG_COLOR_TYPE_RGB, Depth, Interlaced, Depth == 16});
      Cases.push_back({PNG_COLOR_TYPE_GRAY_ALPHA, Depth, Interlaced, false});
      Cases.push_back({PNG_COLOR_TYPE_RGB_ALPHA, Depth, Interlaced, false});
    }
  }
  std::mt19937 Random(11);
  // Sizes that leave every Adam7 pass partly empty, and rows of odd lengths.
  const std::uint32_t Sizes[][2] = {{1, 1}, {3, 2}, {9, 10}, {13, 5}};
  for (const TPngCase& C : Cases)
    for (const auto& Size : Sizes) {
      SCOPED_TRACE(Describe(C) + ", " + std::to_string(Size[0]) + " x " + std::to_string(Size[1]));
      TPngForm S;
      S.Width = Size[0];
      S.Height = Size[1];
      S.ColourType = C.ColourType;
      S.Depth = C.Depth;
      S.Interlaced = C.Interlaced;
      const std::uint32_t Max = (1u << C.Depth) - 1;
      const int Channels = picture_writers::ChannelsOf(C.ColourType);
      if (C.ColourType == PNG_COLOR_TYPE_PALETTE) {
        for (std::uint32_t I = 0; I <= Max; ++I)
          S.Palette.push_back(png_color{static_cast<png_byte>(Random()),
                                        static_cast<png_byte>(Random()),
                                        static_cast<png_byte>(Random())});
        if (C.Transparency) S.PaletteAlpha = {0, 128, 255};
      } else if (C.Transparency) {
        S.TransparentColour.assign(C.ColourType == PNG_COLOR_TYPE_GRAY ? 1 : 3, 0);
      }
      for (std::uint32_t I = 0; I < S.Width * S.Height * static_cast<std::uint32_t>(Channels); ++I)
        S.Samples.push_back(static_cast<std::uint16_t>(Random() % (Max + 1)));
      // Transparent colours appear in the picture too: they keep their colour.
      if (C.Transparency && C.ColourType != PNG_COLOR_TYPE_PALETTE)
        for (int K = 0; K < Channels; ++K)
          S.Samples[static_cast<std::size_t>(K)] = 0;

      // The alpha channel's own samples; a palette's opacities, an entry without one
      // opaque; the transparent colour's pixels 0, all others 255.
      const bool HasAlpha = C.Transparency || (C.ColourType & PNG_COLOR_MASK_ALPHA) != 0;
      TBytes Expected, ExpectedAlpha;
      for (std::uint32_t P = 0; P < S.Width * S.Height; ++P) {
        const std::uint16_t* V = &S.Samples[P * static_cast<std::uint32_t>(Channels)];
        if (C.ColourType == PNG_COLOR_TYPE_PALETTE) {
          const png_color& E = S.Palette[V[0]];
          Expected.insert(Expected.end(), {E.red, E.green, E.blue});
          if (HasAlpha)
            ExpectedAlpha.push_back(V[0] < S.PaletteAlpha.size() ? S.PaletteAlpha[V[0]] : 255);
        } else if ((C.ColourType & PNG_COLOR_MASK_COLOR) == 0) {
          Expected.insert(Expected.end(), 3, To8(V[0], C.Depth));
        } else {
          for (int K = 0; K < 3; ++K)
            Expected.push_back(To8(V[K], C.Depth));
        }
        if ((C.ColourType & PNG_COLOR_MASK_ALPHA) != 0) {
          ExpectedAlpha.push_back(To8(V[Channels - 1], C.Depth));
        } else if (HasAlpha && C.ColourType != PNG_COLOR_TYPE_PALETTE) {
          const bool Key = std::all_of(V, V + Channels, [](std::uint16_t X) { return X == 0; });
          ExpectedAlpha.push_back(Key ? 0 : 255);
        }
      }
      TBitmap B;
      LoadBytes(B, picture_writers::WritePng(S));
      ASSERT_EQ(B.Width(), static_cast<std::int32_t>(S.Width));
      ASSERT_EQ(B.Height(), static_cast<std::int32_t>(S.Height));
      EXPECT_EQ(RgbOf(B), Expected);
      ExpectPaddingZero(B);
      ASSERT_EQ(B.HasAlpha(), HasAlpha);
      if (HasAlpha) {
        TBytes Alpha;
        for (std::int32_t Y = 0; Y < B.Height(); ++Y)
          Alpha.insert(Alpha.end(), B.AlphaLine(Y), B.AlphaLine(Y) + B.Width());
        EXPECT_EQ(Alpha, ExpectedAlpha);
      }
    }
}

// Every 16-bit value rounds to the nearest 8-bit one, (v * 255 + 32767) / 65535, which
// dropping the low byte misses for about half of them.
TEST(PngCodec, SixteenBitSamplesRoundToTheNearest) {
  TPngForm S;
  S.Width = 256;
  S.Height = 256;
  S.ColourType = PNG_COLOR_TYPE_GRAY;
  S.Depth = 16;
  // 256 x 256 pixels hold each of the 65536 values once, with value V in row V / 256 at column V %
  // 256. That is how the loop below finds it again.
  for (std::uint32_t V = 0; V < 65536; ++V)
    S.Samples.push_back(static_cast<std::uint16_t>(V));
  TBitmap B;
  LoadBytes(B, picture_writers::WritePng(S));
  std::uint32_t Wrong = 0;
  for (std::uint32_t V = 0; V < 65536; ++V) {
    const std::uint8_t Got = B.ScanLine(static_cast<std::int32_t>(V / 256))[3 * (V % 256)];
    // Reading the first of the pixel's three bytes is enough, as they are equal for grey. Wrong++
    // runs for every mismatch, so the final count is complete although only the first five are
    // reported one by one.
    if (Got != (V * 255 + 32767) / 65535 && Wrong++ < 5) ADD_FAILURE() << V << " gave " << int{Got};
  }
  EXPECT_EQ(Wrong, 0u);
}

// A valid PNG of W x H (grey, 8 bits) whose header says Width x Height instead, with its
// checksum put right.
TBytes WithSize(TBytes File, std::uint32_t Width, std::uint32_t Height) {
  // The 8-byte signature and IHDR's length and type come first, which puts the width at byte 16
  // and the height at byte 20, both big-endian: 16385 is written as 00 00 40 01. File is a copy,
  // so the caller's picture stays intact.
  for (int I = 0; I < 4; ++I) {
    File[16 + static_cast<std::size_t>(I)] = static_cast<std::uint8_t>(Width >> (24 - 8 * I));
    File[20 + static_cast<std::size_t>(I)] = static_cast<std::uint8_t>(Height >> (24 - 8 * I));
  }
  // Computed after the new size is in place, because the checksum covers the type and data in
  // bytes 12 to 28. It is stored in the four bytes after them, from 29. With the old value the
  // decoder would stop at the checksum and never judge the size.
  const std::uint32_t Crc =
      static_cast<std::uint32_t>(::crc32(0, File.data() + 12, 17));  // "IHDR" and its 13 bytes
  for (int I = 0; I < 4; ++I)
    File[29 + static_cast<std::size_t>(I)] = static_cast<std::uint8_t>(Crc >> (24 - 8 * I));
  return File;
}

TBytes SmallPng() {
  TPngForm S;
  S.Width = 5;
  S.Height = 4;
  // 60 samples are 5 x 4 pixels of three samples each.
  S.Samples.assign(60, 77);
  return picture_writers::WritePng(S);
}

TBytes SmallJpeg(int Components = 3, bool Progressive = false) {
  TJpegForm S;
  // 17 x 9 is one pixel more than two 8-pixel blocks across and one down, so blocks at the right
  // and bottom edges are only partly filled. Random samples compress badly, which leaves plenty of
  // scan data for the truncation cases to cut into.
  S.Width = 17;
  S.Height = 9;
  S.Components = Components;
  S.Progressive = Progressive;
  std::mt19937 Random(2);
  for (std::uint32_t I = 0; I < S.Width * S.Height * static_cast<std::uint32_t>(Components); ++I)
    S.Samples.push_back(static_cast<std::uint8_t>(Random()));
  return picture_writers::WriteJpeg(S);
}

TEST(PictureFiles, BadFilesAreRefusedWithTheirFault) {
  const TBytes Png = SmallPng();
  TBytes BadCrc = Png;
  // Byte 20 is the top byte of the height, so the header now claims 16777220 rows. The message
  // expected is still the checksum's, which shows that the checksum is judged before the size.
  BadCrc[20] ^= 1;  // the height, under IHDR's checksum
  TBytes BadData = Png;
  // IEND fills the last 12 bytes and IDAT's checksum the 4 before them. Byte size - 20 therefore
  // starts the last four bytes of the zlib stream, its own check value, hence the message about an
  // incorrect data check.
  BadData[BadData.size() - 20] ^= 0x55;  // inside the compressed rows
  TJpegForm Cmyk;
  Cmyk.Width = Cmyk.Height = 8;
  Cmyk.Components = 4;
  Cmyk.Samples.assign(256, 40);
  TJpegForm Ycck = Cmyk;
  Ycck.Ycck = true;
  const TBytes Jpeg = SmallJpeg();
  // FF D8 alone is not enough to be taken for a JPEG file, while the four bytes FF D8 FF D9
  // further down are recognised and then refused for having no image.
  const TBytes JpegHead(Jpeg.begin(), Jpeg.begin() + 2);
  const struct {
    const char* Name;
    TBytes File;
    std::string Message;
  } Cases[] = {
      {"nothing", {}, "Picture file is empty"},
      {"text", {'h', 'e', 'l', 'l', 'o'}, "Unknown picture format: not a BMP, PNG or JPEG file"},
      {"one byte of a bitmap", {'B'}, "Unknown picture format: not a BMP, PNG or JPEG file"},
      {"JPEG's first two bytes", JpegHead, "Unknown picture format: not a BMP, PNG or JPEG file"},
      {"PNG checksum", BadCrc, "PNG image is not valid: IHDR: CRC error"},
      {"PNG zero width", WithSize(Png, 0, 4), "PNG image is not valid: Invalid IHDR data"},
      {"PNG too large", WithSize(Png, 16385, 16384), "PNG image is too large (16385 x 16384)"},
      {"PNG widest", WithSize(Png, 1u << 28, 1),
       "PNG image has rows too long to read (268435456 pixels)"},
      {"PNG rows", BadData, "PNG image is not valid: IDAT: incorrect data check"},
      {"PNG cut in its rows", TBytes(Png.begin(), Png.end() - 20), "PNG image is truncated"},
      {"JPEG cut in its rows", TBytes(Jpeg.begin(), Jpeg.end() - 40), "JPEG image is truncated"},
      {"JPEG without its frame", TBytes{0xFF, 0xD8, 0xFF, 0xD9},
       "JPEG image is not valid: JPEG datastream contains no image"},
      {"CMYK JPEG", picture_writers::WriteJpeg(Cmyk),
       "JPEG image in CMYK colours cannot be shown as RGB: only grey and RGB images are read"},
      {"YCCK JPEG", picture_writers::WriteJpeg(Ycck),
       "JPEG image in YCCK colours cannot be shown as RGB: only grey and RGB images are read"},
  };
  // The two large sizes meet different limits. 16385 x 16384 is 16384 pixels more than 2^28 and is
  // refused for its area; 2^28 x 1 is exactly 2^28, passes that limit and is refused for the
  // length of its row.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(RefusalOf(C.File), C.Message);
  }
}

// Every prefix of a good PNG or JPEG file is refused, wherever it cuts, except a JPEG file
// that lacks only its end-of-image marker (or its last byte): every pixel is there, and it
// loads whole. A refused load leaves the picture as it was.
TEST(PictureFiles, EveryTruncationIsRefused) {
  for (const TBytes& File : {SmallPng(), SmallJpeg(), SmallJpeg(1), SmallJpeg(3, true)}) {
    // The complete file must load first, or the refusals below would prove nothing about the cuts.
    ASSERT_EQ(RefusalOf(File), "");
    const bool Jpeg = File[0] == 0xFF;
    TBitmap Whole;
    LoadBytes(Whole, File);
    for (std::size_t N = 0; N < File.size(); ++N) {
      TBitmap B;
      // The picture starts out filled, so a refused load that had already resized or overwritten
      // it would show in the comparison with Before.
      B.SetSize(2, 1);
      testing_support::FillPattern(B);
      const auto Before = PixelsOf(B);
      const TBytes Cut(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(N));
      // The end-of-image marker is two bytes long. Of a file of 500 bytes, the prefixes of 498 and
      // 499 bytes therefore load, and those of 0 to 497 are refused.
      if (Jpeg && N >= File.size() - 2) {
        EXPECT_NO_THROW(LoadBytes(B, Cut)) << N << " of " << File.size() << " bytes";
        EXPECT_EQ(PixelsOf(B), PixelsOf(Whole));
        continue;
      }
      EXPECT_THROW(LoadBytes(B, Cut), EInvalidGraphic) << N << " of " << File.size() << " bytes";
      EXPECT_EQ(PixelsOf(B), Before);
    }
  }
}

// A stream that fails, or whose buffer throws as a file stream's does on a folder, raises
// the class library's own exceptions.
class TThrowingBuffer : public std::streambuf {
 public:
  explicit TThrowingBuffer(bool OutOfMemory) : FOutOfMemory(OutOfMemory) {}

 protected:
  // Both ways of reading throw: underflow() serves reads of single characters and xsgetn() reads
  // of blocks. The standard istream functions catch what a buffer throws and set badbit unless
  // told to rethrow, so the tests also show that running out of memory is still told apart from a
  // failed read.
  int_type underflow() override {
    if (FOutOfMemory) throw std::bad_alloc();
    throw std::ios_base::failure("read failed");
  }
  std::streamsize xsgetn(char*, std::streamsize) override {
    underflow();
    return 0;
  }

 private:
  bool FOutOfMemory;
};

TEST(PictureFiles, OnlyTheClassLibrarysExceptionsLeaveALoad) {
  TBitmap B;
  TThrowingBuffer Failing(false), Exhausted(true);
  std::istream FailingStream(&Failing), ExhaustedStream(&Exhausted);
  EXPECT_THROW(B.LoadFromStream(FailingStream), EReadError);
  EXPECT_THROW(B.LoadFromStream(ExhaustedStream), EOutOfMemory);
  // A stream set to raise its own exceptions at its end is read to its end as any other.
  for (const TBytes& File : {SmallPng(), SmallJpeg()}) {
    std::istringstream In(std::string(File.begin(), File.end()));
    // With this mask, merely reaching the end of the data makes the stream throw
    // std::ios_base::failure, which must not get out of a load that has all its bytes.
    In.exceptions(std::ios::eofbit | std::ios::failbit | std::ios::badbit);
    EXPECT_NO_THROW(B.LoadFromStream(In));
  }

  TScratch Scratch;
  try {
    // On Linux a folder can be opened for reading and fails only when read. It must still be
    // reported as a file that cannot be opened, not as the EReadError a failing stream gives.
    B.LoadFromFile(Scratch.Dir());
    ADD_FAILURE() << "a folder was loaded";
  } catch (const EFOpenError& E) {
    EXPECT_EQ(E.Message(), "Cannot open file \"" + Scratch.Dir().string() + "\": Is a directory");
  }
  EXPECT_THROW(B.LoadFromFile(Scratch.Dir() / "missing.png"), EFOpenError);
  // A device is no picture file, whatever it holds.
  if (fs::exists("/dev/zero")) {
    try {
      B.LoadFromFile("/dev/zero");
      ADD_FAILURE() << "a device was loaded";
    } catch (const EFOpenError& E) {
      EXPECT_EQ(E.Message(), "Cannot open file \"/dev/zero\": a device, not a regular file");
    }
  }
  // A bitmap, PNG and JPEG file is known by its bytes, whatever its name says.
  TBitmap Picture;
  Picture.SetSize(3, 2);
  testing_support::FillPattern(Picture);
  Picture.SaveToFile(Scratch.Dir() / "a.png");
  // The file holds PNG data under a JPEG name. PNG is lossless, so equal pixels show that it was
  // decoded as what it is.
  fs::rename(Scratch.Dir() / "a.png", Scratch.Dir() / "a.jpg");
  B.LoadFromFile(Scratch.Dir() / "a.jpg");
  EXPECT_EQ(PixelsOf(B), PixelsOf(Picture));
}

// ---------------------------------------------------------------------------------------
// Saving

// What TurboJPEG's own decoder makes of a JPEG file, as 8-bit red, green, blue.
TBytes TurboDecode(const TBytes& File, int& Width, int& Height) {
  tjhandle H = tjInitDecompress();
  int Subsampling = 0, Colourspace = 0;
  EXPECT_EQ(
      tjDecompressHeader3(H, File.data(), File.size(), &Width, &Height, &Subsampling, &Colourspace),
      0);
  TBytes Out(static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height) * 3);
  // The pitch of 0 means rows without padding, which matches the size of Out and the layout
  // RgbOf() gives. The checks are EXPECT and not ASSERT because ASSERT cannot be used in a
  // function that returns a value.
  EXPECT_EQ(tjDecompress2(H, File.data(), File.size(), Out.data(), Width, 0, Height, TJPF_RGB, 0),
            0);
  tjDestroy(H);
  return Out;
}

TEST(PictureFiles, SavesInTheFormatItsNameAsks) {
  TScratch Scratch;
  TBitmap A;
  A.SetSize(37, 21);  // rows with padding, chroma blocks cut at both edges
  testing_support::FillPattern(A);
  const struct {
    const char* Name;
    const char* Signature;
    bool Lossless;
  } Names[] = {{"a.bmp", "BM", true},
               {"b.BMP", "BM", true},
               {"c.png", "\x89PNG", true},
               {"d.Png", "\x89PNG", true},
               {"e.jpg", "\xFF\xD8\xFF", false},
               {"f.JPEG", "\xFF\xD8\xFF", false},
               {"g.jpeg", "\xFF\xD8\xFF", false}};
  for (const auto& N : Names) {
    SCOPED_TRACE(N.Name);
    const fs::path Path = Scratch.Dir() / N.Name;
    A.SaveToFile(Path);
    const TBytes File = ReadAll(Path);
    ASSERT_GE(File.size(), std::strlen(N.Signature));
    EXPECT_EQ(std::memcmp(File.data(), N.Signature, std::strlen(N.Signature)), 0);
    TBitmap B;
    B.LoadFromFile(Path);
    ExpectPaddingZero(B);
    if (N.Lossless) {
      EXPECT_EQ(PixelsOf(B), PixelsOf(A));
    } else {
      int W = 0, H = 0;
      const TBytes Theirs = TurboDecode(File, W, H);
      EXPECT_EQ(W, 37);
      EXPECT_EQ(H, 21);
      EXPECT_EQ(RgbOf(B), Theirs);
      EXPECT_EQ(testing_support::DjpegFault(Path), "");
    }
  }
  // Only the pictures are left: no temporary file.
  EXPECT_EQ(Scratch.Names().size(), std::size(Names));
}

// The luminance table's first entry at a quality, as libjpeg scales the standard table's 16.
int FirstQuantiser(const TBytes& File) {
  jpeg_decompress_struct Info{};
  jpeg_error_mgr Error{};
  Info.err = jpeg_std_error(&Error);
  jpeg_create_decompress(&Info);
  jpeg_mem_src(&Info, File.data(), File.size());
  // Reading the header is enough, since the tables come before the scan. The standard error
  // handler ends the whole process on a bad file, so pass only the bytes of a completed save.
  jpeg_read_header(&Info, TRUE);
  const int Q = Info.quant_tbl_ptrs[0]->quantval[0];
  jpeg_destroy_decompress(&Info);
  return Q;
}

TEST(PictureFiles, JpegQualityIsKeptCheckedAndCopied) {
  TScratch Scratch;
  TBitmap A;
  EXPECT_EQ(A.JpegQuality(), 90);
  A.SetSize(16, 16);
  testing_support::FillPattern(A);
  const struct {
    std::int32_t Quality;
    int Quantiser;  // 16 * (quality < 50 ? 5000 / quality : 200 - 2 * quality) / 100, rounded
  } Qualities[] = {{90, 3}, {1, 255}, {50, 16}, {75, 8}, {100, 1}};
  for (const auto& Q : Qualities) {
    A.SetJpegQuality(Q.Quality);
    A.SaveToFile(Scratch.Dir() / "q.jpg");
    EXPECT_EQ(FirstQuantiser(ReadAll(Scratch.Dir() / "q.jpg")), Q.Quantiser) << Q.Quality;
    EXPECT_EQ(testing_support::DjpegFault(Scratch.Dir() / "q.jpg"), "") << Q.Quality;
  }
  A.SetJpegQuality(42);
  for (std::int32_t Bad : {0, 101, -1, 1000}) {
    EXPECT_THROW(A.SetJpegQuality(Bad), EInvalidGraphic) << Bad;
    EXPECT_EQ(A.JpegQuality(), 42);
  }
  TBitmap B;
  B.Assign(&A);
  EXPECT_EQ(B.JpegQuality(), 42);
}

TEST(PictureFiles, RefusedSavesLeaveTheOldFileAndNoOther) {
  TScratch Scratch;
  const fs::path Old = Scratch.Dir() / "old.png";
  const TBytes OldBytes{'o', 'l', 'd'};
  WriteAll(Old, OldBytes);
  TBitmap A, Empty;
  A.SetSize(4, 4);
  const struct {
    const char* Name;
    fs::path Path;
    const TBitmap* Picture;
    std::string Message;
  } Cases[] = {
      {"other extension", Scratch.Dir() / "old.gif", &A,
       "Cannot save a picture as \".gif\" files: use .bmp, .png, .jpg or .jpeg"},
      {"no extension", Scratch.Dir() / "old", &A,
       "Cannot save a picture as \"\" files: use .bmp, .png, .jpg or .jpeg"},
      {"empty picture", Old, &Empty, "Cannot save an empty bitmap"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    try {
      C.Picture->SaveToFile(C.Path);
      ADD_FAILURE() << "saved";
    } catch (const EInvalidGraphic& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
    EXPECT_EQ(ReadAll(Old), OldBytes);
    EXPECT_EQ(Scratch.Names(), std::vector<std::string>{"old.png"});
  }
  try {
    A.SaveToFile(Scratch.Dir() / "missing" / "x.bmp");
    ADD_FAILURE() << "saved into a missing folder";
  } catch (const EFCreateError& E) {
    EXPECT_EQ(E.Message(), "Cannot create file \"" +
                               (Scratch.Dir() / "missing" / "x.bmp").string() +
                               "\": No such file or directory");
  }
  EXPECT_THROW(A.SaveToFile(Scratch.Dir()), EInvalidGraphic);  // no extension
  fs::create_directory(Scratch.Dir() / "folder.bmp");
  // The extension is accepted here, so the failure comes from creating the file; the folder in its
  // place must survive the attempt.
  EXPECT_THROW(A.SaveToFile(Scratch.Dir() / "folder.bmp"), EFCreateError);
  EXPECT_TRUE(fs::is_directory(Scratch.Dir() / "folder.bmp"));
  EXPECT_TRUE(IsPictureFileExtension("x.JpEg"));
  EXPECT_TRUE(IsPictureFileExtension("dir.d/x.bmp"));
  EXPECT_FALSE(IsPictureFileExtension("x.tiff"));
  EXPECT_FALSE(IsPictureFileExtension("png"));
}

TEST(PictureFiles, ASaveKeepsTheReplacedFilesPermissions) {
  TScratch Scratch;
  const fs::path Path = Scratch.Dir() / "p.bmp";
  WriteAll(Path, {1});
  // A mode of 0640, set explicitly so that the result does not depend on the process's umask. The
  // save puts a new file in place of the old one, so the mode has to be carried over.
  fs::permissions(Path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  TBitmap A;
  A.SetSize(2, 2);
  A.SaveToFile(Path);
  EXPECT_EQ(fs::status(Path).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // 54 bytes are the 14-byte file header and the 40-byte information header. Each row of two
  // pixels takes 6 bytes padded to 8, and two rows make 16.
  EXPECT_EQ(fs::file_size(Path), 54u + 16u);
}

// The write call fails on its Nth use from now with the error given.
struct TFailingWrites {
  static inline int Countdown = 0;
  static inline int Error = 0;
  // The state is static because the hook is a plain function with no object, so only one
  // TFailingWrites may exist at a time. Just one call fails: with After = 2 the first write goes
  // through, the second fails, and later ones would reach the system again as the count turns
  // negative.
  static long Call(int Handle, const void* From, std::size_t Count) {
    if (--Countdown == 0) {
      errno = Error;
      return -1;
    }
    return ::write(Handle, From, Count);
  }
  TFailingWrites(int After, int E) {
    Countdown = After;
    Error = E;
    TReplacingFile::SetWriteCall(&Call);
  }
  ~TFailingWrites() { TReplacingFile::SetWriteCall(nullptr); }
};

// On a failed write the file replaced is untouched and the new one is gone, in every format
// and wherever in the file the failure comes.
TEST(PictureFiles, FailedWritesLeaveTheOldFileAndNoOther) {
  TScratch Scratch;
  TBitmap A;
  A.SetSize(1024, 768);  // several writes in each format
  testing_support::FillPattern(A);
  const TBytes OldBytes{'o', 'l', 'd'};
  for (const char* Name : {"out.bmp", "out.png", "out.jpg"})
    for (int After : {1, 2})
      for (int Error : {ENOSPC, EIO}) {
        SCOPED_TRACE(std::string(Name) + ", write " + std::to_string(After));
        const fs::path Path = Scratch.Dir() / Name;
        WriteAll(Path, OldBytes);
        {
          const TFailingWrites Failing(After, Error);
          try {
            A.SaveToFile(Path);
            ADD_FAILURE() << "saved";
          } catch (const EWriteError& E) {
            EXPECT_EQ(E.Message(),
                      "Cannot write file \"" + Path.string() + "\": " + std::strerror(Error));
          }
        }
        EXPECT_EQ(ReadAll(Path), OldBytes);
        EXPECT_EQ(Scratch.Names(), std::vector<std::string>{Name});
        // Removed so that the next round, perhaps in another format, again finds its own file as
        // the only name in the folder.
        fs::remove(Path);
      }
}

// The same on a real file system that fills up: a small tmpfs, where mounting is allowed.
TEST(PictureFiles, SaveOntoAFullDiskLeavesTheOldFile) {
  TScratch Scratch;
  const fs::path Mount = Scratch.Dir() / "small";
  fs::create_directory(Mount);
  const std::string Command =
      "mount -t tmpfs -o size=64k vistrel-test " + Mount.string() + " 2>/dev/null";
  if (std::system(Command.c_str()) != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): the seam test covers this";
  // Declared after Scratch and so destroyed before it: the file system is unmounted first, and
  // only then does Scratch remove the folder it was mounted on. This also holds when an exception
  // ends the test early.
  struct TUnmount {
    fs::path Dir;
    ~TUnmount() {
      const std::string C = "umount " + Dir.string();
      if (std::system(C.c_str()) != 0) std::fprintf(stderr, "could not unmount %s\n", C.c_str());
    }
  } Unmount{Mount};
  TBitmap Small, Large;
  Small.SetSize(10, 10);
  testing_support::FillPattern(Small);
  Large.SetSize(300, 300);  // 270 kB as a bitmap, and well over 64 kB in every format
  testing_support::FillPattern(Large);
  for (const char* Name : {"out.bmp", "out.png", "out.jpg"}) {
    SCOPED_TRACE(Name);
    const fs::path Path = Mount / Name;
    // The small picture must fit, as it provides the old file that the failed save has to leave
    // alone.
    Small.SaveToFile(Path);
    const TBytes Before = ReadAll(Path);
    try {
      Large.SaveToFile(Path);
      ADD_FAILURE() << "saved onto a full disk";
    } catch (const EWriteError& E) {
      EXPECT_EQ(E.Message(),
                "Cannot write file \"" + Path.string() + "\": No space left on device");
    }
    EXPECT_EQ(ReadAll(Path), Before);
    // Lists the mounted folder itself, since Scratch.Names() would see only the folder "small". A
    // partly written new file left behind would appear here beside the old one.
    std::vector<std::string> Left;
    for (const auto& E : fs::directory_iterator(Mount))
      Left.push_back(E.path().filename().string());
    EXPECT_EQ(Left, std::vector<std::string>{Name});
    fs::remove(Path);
  }
}

// ---------------------------------------------------------------------------------------
// Pictures with alpha through the files.

// A 7 x 5 picture (odd rows, padded) whose alpha meets both ends, 1, 128, 254 and others.
void FillWithAlpha(TBitmap& B, std::uint32_t Seed) {
  B.SetSize(7, 5);
  testing_support::FillPattern(B, Seed);
  B.SetHasAlpha(true);
  std::mt19937 Random(Seed);
  const std::uint8_t Ends[] = {0, 1, 128, 254, 255};
  for (std::int32_t Y = 0; Y < B.Height(); ++Y)
    for (std::int32_t X = 0; X < B.Width(); ++X)
      B.AlphaLine(Y)[X] = X < 5 && Y == 0 ? Ends[X] : static_cast<std::uint8_t>(Random());
}

TBytes AlphaOf(const TBitmap& B) {
  TBytes Out;
  for (std::int32_t Y = 0; Y < B.Height(); ++Y)
    Out.insert(Out.end(), B.AlphaLine(Y), B.AlphaLine(Y) + B.Width());
  return Out;
}

TBytes SavedAs(const TBitmap& B, TPictureFormat Format) {
  std::ostringstream Out(std::ios::binary);
  B.SaveToStream(Out, Format);
  const std::string S = Out.str();
  return TBytes(S.begin(), S.end());
}

std::uint32_t Le32(const TBytes& F, std::size_t At) {
  return std::uint32_t{F[At]} | std::uint32_t{F[At + 1]} << 8 | std::uint32_t{F[At + 2]} << 16 |
         std::uint32_t{F[At + 3]} << 24;
}

// PNG and BMP keep every alpha byte and every colour, in the forms the other programs read as
// alpha: PNG colour type 6 that pngcheck passes, a 32-bit BMP with the V4 header's masks.
TEST(PictureAlpha, PngAndBmpKeepAlphaExactly) {
  TBitmap B;
  FillWithAlpha(B, 3);
  ASSERT_TRUE(B.Translucent());
  for (TPictureFormat Format : {TPictureFormat::Png, TPictureFormat::Bmp}) {
    SCOPED_TRACE(Format == TPictureFormat::Png ? "PNG" : "BMP");
    const TBytes File = SavedAs(B, Format);
    if (Format == TPictureFormat::Png) {
      EXPECT_EQ(File[25], 6) << "colour type";
      EXPECT_EQ(File[24], 8) << "bit depth";
      if (testing_support::HavePngcheck()) {
        EXPECT_EQ(testing_support::PngcheckFault(File), "");
      }
    } else {
      EXPECT_EQ(Le32(File, 14), 108u) << "info header size";
      EXPECT_EQ(File[28], 32) << "bits per pixel";
      EXPECT_EQ(Le32(File, 30), BI_BITFIELDS);
      EXPECT_EQ(Le32(File, 66), 0xFF000000u) << "alpha mask";
      EXPECT_EQ(File.size(), 14u + 108u + 4u * 7u * 5u);
    }
    TBitmap Read;
    LoadBytes(Read, File);
    ASSERT_TRUE(Read.HasAlpha());
    EXPECT_EQ(RgbOf(Read), RgbOf(B));
    EXPECT_EQ(AlphaOf(Read), AlphaOf(B));
    ExpectPaddingZero(Read);
  }
}

// A stream that fails while a picture with alpha is written raises the write error, in
// every format (PNG's goes through libpng's callbacks).
TEST(PictureAlpha, AFailingStreamIsAWriteError) {
  TBitmap B;
  FillWithAlpha(B, 8);
  for (TPictureFormat Format : {TPictureFormat::Png, TPictureFormat::Bmp, TPictureFormat::Jpeg}) {
    std::ostringstream Out(std::ios::binary);
    Out.setstate(std::ios::badbit);
    EXPECT_THROW(B.SaveToStream(Out, Format), EWriteError) << static_cast<int>(Format);
  }
}

// A picture with alpha that is opaque throughout is written to the very bytes of the same
// picture without alpha, in every format; and SaveToStream's BMP is SaveToFile's.
TEST(PictureAlpha, AnOpaquePictureIsWrittenWithoutAlpha) {
  TBitmap Plain;
  Plain.SetSize(7, 5);
  testing_support::FillPattern(Plain, 4);
  TBitmap Opaque;
  Opaque.Assign(&Plain);
  Opaque.SetHasAlpha(true);
  EXPECT_FALSE(Opaque.Translucent());
  for (TPictureFormat Format : {TPictureFormat::Png, TPictureFormat::Bmp, TPictureFormat::Jpeg})
    EXPECT_EQ(SavedAs(Opaque, Format), SavedAs(Plain, Format)) << static_cast<int>(Format);
  TBitmap Translucent;
  FillWithAlpha(Translucent, 5);
  std::ostringstream Classic(std::ios::binary);
  Translucent.SaveToStream(Classic);
  const std::string S = Classic.str();
  EXPECT_EQ(TBytes(S.begin(), S.end()), SavedAs(Translucent, TPictureFormat::Bmp));
}

// A JPEG file of a translucent picture is the JPEG file of the picture flattened over the
// background; Flatten gives each channel the nearest integer to (a c + (255 - a) g) / 255.
TEST(PictureAlpha, JpegGetsThePictureCompositedOverTheBackground) {
  TBitmap B;
  FillWithAlpha(B, 6);
  B.SetBackground(0x2040F0);
  TBitmap Flat;
  Flat.Assign(&B);
  Flat.Flatten(B.Background());
  EXPECT_FALSE(Flat.HasAlpha());
  EXPECT_EQ(SavedAs(B, TPictureFormat::Jpeg), SavedAs(Flat, TPictureFormat::Jpeg));
  const std::uint8_t Under[3] = {0x20, 0x40, 0xF0};  // red, green, blue
  const TBytes Colours = RgbOf(B), Alpha = AlphaOf(B), Got = RgbOf(Flat);
  for (std::size_t P = 0; P < Alpha.size(); ++P)
    for (std::size_t C = 0; C < 3; ++C) {
      const double Exact =
          (Alpha[P] * double(Colours[3 * P + C]) + (255 - Alpha[P]) * double(Under[C])) / 255;
      ASSERT_EQ(Got[3 * P + C], static_cast<int>(std::lround(Exact))) << "pixel " << P;
    }
  // Fully transparent pixels are the background, opaque ones their own colour.
  EXPECT_EQ(Got[0], 0x20);
  EXPECT_EQ(Got[4 * 3 + 2], Colours[4 * 3 + 2]);
  ExpectPaddingZero(Flat);
}

// Resizing keeps the alpha of the part kept and makes new pixels opaque; Assign copies it,
// dropping it leaves the colours.
TEST(PictureAlpha, TheAlphaPlaneFollowsTheBitmap) {
  TBitmap B;
  FillWithAlpha(B, 7);
  const TBytes Alpha = AlphaOf(B), Colours = RgbOf(B);
  B.SetSize(9, 3);
  for (std::int32_t Y = 0; Y < 3; ++Y)
    for (std::int32_t X = 0; X < 9; ++X)
      ASSERT_EQ(B.AlphaLine(Y)[X], X < 7 ? Alpha[static_cast<std::size_t>(Y * 7 + X)] : 255)
          << X << ", " << Y;
  TBitmap Copy;
  Copy.Assign(&B);
  EXPECT_TRUE(Copy.HasAlpha());
  EXPECT_EQ(AlphaOf(Copy), AlphaOf(B));
  B.SetHasAlpha(false);
  EXPECT_FALSE(B.Translucent());
  EXPECT_EQ(RgbOf(B), RgbOf(Copy));
}

// A BMP with a V4 or V5 header, 32 bits and BI_BITFIELDS has alpha where its alpha mask is
// set and contiguous, scaled as colour fields are; other 32-bit files keep their fourth byte
// ignored.
TEST(PictureAlpha, BmpAlphaComesFromTheAlphaMaskAlone) {
  const auto File = [](std::uint32_t HeaderSize, std::uint32_t Compression, std::uint32_t AlphaMask,
                       std::uint32_t Pixel) {
    // The signature given as the vector is made: GCC at -O1 takes indexing a vector just
    // sized for a possible null dereference.
    TBytes F{'B', 'M'};
    F.resize(14 + HeaderSize + (HeaderSize == 40 && Compression == BI_BITFIELDS ? 12 : 0));
    const auto Put = [&](std::size_t At, std::uint32_t V) {
      for (int I = 0; I < 4; ++I)
        F[At + static_cast<std::size_t>(I)] = static_cast<std::uint8_t>(V >> (8 * I));
    };
    Put(10, static_cast<std::uint32_t>(F.size()));
    Put(14, HeaderSize);
    Put(18, 1);
    Put(22, 1);
    Put(26, 1 | 32 << 16);
    Put(30, Compression);
    if (Compression == BI_BITFIELDS) {
      Put(54, 0x00FF0000);
      Put(58, 0x0000FF00);
      Put(62, 0x000000FF);
    }
    if (HeaderSize >= 108) Put(66, AlphaMask);
    const std::size_t At = F.size();
    F.resize(At + 4);
    Put(At, Pixel);
    return F;
  };
  const struct {
    const char* Name;
    TBytes Bytes;
    bool HasAlpha;
    std::uint8_t Alpha;
  } Cases[] = {
      {"V4, top byte", File(108, BI_BITFIELDS, 0xFF000000, 0x80102030), true, 0x80},
      {"V5, top byte", File(124, BI_BITFIELDS, 0xFF000000, 0x00102030), true, 0},
      {"V4, a 4-bit mask", File(108, BI_BITFIELDS, 0x0F000000, 0x05102030), true, 85},
      {"V4, no alpha mask", File(108, BI_BITFIELDS, 0, 0x80102030), false, 0},
      {"V4, a broken alpha mask", File(108, BI_BITFIELDS, 0x05000000, 0x80102030), false, 0},
      {"V4, BI_RGB", File(108, BI_RGB, 0xFF000000, 0x80102030), false, 0},
      {"40 bytes, BI_BITFIELDS", File(40, BI_BITFIELDS, 0, 0x80102030), false, 0},
      {"40 bytes, BI_RGB", File(40, BI_RGB, 0, 0x80102030), false, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TBitmap B;
    LoadBytes(B, C.Bytes);
    EXPECT_EQ(RgbOf(B), (TBytes{0x10, 0x20, 0x30}));
    ASSERT_EQ(B.HasAlpha(), C.HasAlpha);
    if (C.HasAlpha) {
      EXPECT_EQ(B.AlphaLine(0)[0], C.Alpha);
    }
  }
}

}  // namespace
}  // namespace platform
