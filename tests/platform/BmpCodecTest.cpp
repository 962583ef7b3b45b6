/*
 * Checks that bitmap files decode to the expected pixels, that malformed ones are refused with an
 * exact message, and that pictures saved as 24-bit files load back. Most test files are described
 * with the TBmp builder, whose File() turns the description into bytes; the cases then go through
 * Load and ExpectPicture, or through RefusalOf. The expected pixels are written by hand or
 * computed beside the packing code, without help from the decoder. Tables of named cases feed
 * shared loops, and the good files serve twice: once for their pixels and once for cutting them at
 * each length. Pixel lists run top row first, while file bytes are in stored order, which is
 * bottom row first unless the height is negative.
 */
#include "platform/pictures/BmpCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Graphics.h"
#include "support/Pictures.h"

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing_support::PixelsOf;
using Vistrl::TPixelRec;

// Little-endian fields appended one byte at a time.
void U8(Bytes& B, std::uint32_t V) {
  // The cast keeps the low 8 bits and drops the rest, which is what lets U16 and U32 pass shifted
  // words without masking, and lets the tests pass sums such as X + 7 * Y that are meant to wrap
  // at 256.
  B.push_back(static_cast<std::uint8_t>(V));
}
void U16(Bytes& B, std::uint32_t V) {
  U8(B, V);
  U8(B, V >> 8);
}
void U32(Bytes& B, std::uint32_t V) {
  // The low half goes first. U16 ignores bits above 15, so V needs no mask here; a negative size
  // cast to unsigned comes out as its two's complement bytes.
  U16(B, V);
  U16(B, V >> 16);
}
std::uint32_t ReadU32(const Bytes& B, std::size_t At) {
  // Each byte is widened to 32 unsigned bits before its shift. As a plain int, a top byte of 0x80
  // or more shifted by 24 would reach the sign bit. There is no bounds check: At + 4 must not
  // exceed the size.
  return std::uint32_t{B[At]} | std::uint32_t{B[At + 1]} << 8 | std::uint32_t{B[At + 2]} << 16 |
         std::uint32_t{B[At + 3]} << 24;
}
std::uint32_t ReadU16(const Bytes& B, std::size_t At) {
  return std::uint32_t{B[At]} | std::uint32_t{B[At + 1]} << 8;
}
// Overwrites four bytes that must already exist and leaves the file's length alone, so the other
// offsets in a finished file stay valid.
void Patch32(Bytes& B, std::size_t At, std::uint32_t V) {
  for (int I = 0; I < 4; ++I)
    B[At + static_cast<std::size_t>(I)] = static_cast<std::uint8_t>(V >> (8 * I));
}

// A bitmap file described field by field. Masks go after a 40-byte header and inside a
// larger one; the colour table is RGBQUAD, or RGBTRIPLE after a 12-byte header. The pixels
// start right after the table unless OffBits says otherwise (a larger value leaves a gap
// of 0xEE bytes).
class TBmp {
 public:
  // The setters store their values unchecked, so a chain can describe an invalid file as easily as
  // a valid one. Each returns the same object, and a later call replaces what an earlier one set.
  TBmp& HeaderSize(std::uint32_t V) { return Set(FHeaderSize, V); }
  // A negative H describes a top-down picture. The pixel bytes are not reordered to suit: the
  // caller supplies them in stored order.
  TBmp& Size(std::int32_t W, std::int32_t H) {
    FWidth = W;
    return Set(FHeight, H);
  }
  TBmp& Planes(std::uint32_t V) { return Set(FPlanes, V); }
  TBmp& BitCount(std::uint32_t V) { return Set(FBitCount, V); }
  TBmp& Compression(std::uint32_t V) { return Set(FCompression, V); }
  TBmp& ClrUsed(std::uint32_t V) { return Set(FClrUsed, V); }
  TBmp& Masks(std::vector<std::uint32_t> V) { return Set(FMasks, std::move(V)); }
  TBmp& Table(std::vector<TPixelRec> V) { return Set(FTable, std::move(V)); }
  TBmp& Pixels(Bytes V) { return Set(FPixels, std::move(V)); }
  TBmp& OffBits(std::uint32_t V) { return Set(FOffBits, std::optional(V)); }
  // Gives direct access to the stored pixel bytes, for tests that append rows one by one or spoil
  // a single byte after the description is complete.
  Bytes& Pixels() { return FPixels; }

  // Builds the info header, masks and colour table in H first, because the file header in front of
  // them holds the pixel offset, which depends on their total size. The object is not changed, so
  // File() can be called again after further edits.
  Bytes File() const {
    Bytes H;
    U32(H, FHeaderSize);
    // The 12-byte header has 16-bit sizes and ends after the bit count. Compression, ClrUsed and
    // masks set on the builder are not written in this form.
    if (FHeaderSize == 12) {
      U16(H, static_cast<std::uint32_t>(FWidth));
      U16(H, static_cast<std::uint32_t>(FHeight));
      U16(H, FPlanes);
      U16(H, FBitCount);
    } else {
      U32(H, static_cast<std::uint32_t>(FWidth));
      U32(H, static_cast<std::uint32_t>(FHeight));
      U16(H, FPlanes);
      U16(H, FBitCount);
      U32(H, FCompression);
      U32(H, 0);  // image size, which a reader must not need
      U32(H, 2835);
      U32(H, 2835);
      U32(H, FClrUsed);
      U32(H, 0);
      // The masks are appended at byte 40 whatever the header size. With a size of 40 they follow
      // the header; with 52 the three of them fill it exactly; with 108 they are inside it and the
      // zeros below fill the rest.
      for (std::uint32_t M : FMasks)
        U32(H, M);
      // Does nothing when the fields and masks already reach the stated size, so masks after a
      // 40-byte header are kept.
      while (H.size() < FHeaderSize)
        U8(H, 0);
      // A short OS/2 2.x header holds the fields that fit in it, and no more.
      if (FHeaderSize < 40) H.resize(FHeaderSize);
    }
    for (const TPixelRec& C : FTable) {
      U8(H, C.Blue);
      U8(H, C.Green);
      U8(H, C.Red);
      if (FHeaderSize != 12) U8(H, 0);
    }
    // H covers everything between the 14-byte file header and the pixels. With a 40-byte header
    // and four table entries that is 40 + 16 bytes, so the pixels start at 70.
    const std::uint32_t Offset = FOffBits.value_or(14 + static_cast<std::uint32_t>(H.size()));
    Bytes F{'B', 'M'};
    U32(F, 0);  // file size: written carelessly by many, so a reader must not need it
    U32(F, 0);
    U32(F, Offset);
    F.insert(F.end(), H.begin(), H.end());
    // An OffBits smaller than the natural offset adds no bytes and removes none. The field then
    // points into the headers or the table while the layout stays as it was, which the refusal
    // cases rely on.
    while (F.size() < Offset)
      U8(F, 0xEE);
    F.insert(F.end(), FPixels.begin(), FPixels.end());
    return F;
  }

 private:
  // Field and value have separate types so that vectors can be moved in and a plain value can be
  // given to a field of a different type. Returning *this is what makes the calls chain.
  template <class T, class V>
  TBmp& Set(T& Field, V&& Value) {
    Field = std::forward<V>(Value);
    return *this;
  }

  // The defaults describe an uncompressed 24-bit picture of one pixel with no table and no pixel
  // bytes. Cases state what differs from that, so a changed default changes many files at once.
  std::uint32_t FHeaderSize = 40;
  std::int32_t FWidth = 1;
  std::int32_t FHeight = 1;
  std::uint32_t FPlanes = 1;
  std::uint32_t FBitCount = 24;
  std::uint32_t FCompression = BI_RGB;
  std::uint32_t FClrUsed = 0;
  std::vector<std::uint32_t> FMasks;
  std::vector<TPixelRec> FTable;
  Bytes FPixels;
  // Empty means that File() computes the offset. A stated value, even a wrong one, is written as
  // it is.
  std::optional<std::uint32_t> FOffBits;
};

// A colour-table entry that differs from every other in each channel.
TPixelRec Colour(std::uint32_t I) {
  // The multipliers are odd, so for indices 0 to 255 no channel value repeats after wrapping to 8
  // bits: entry 100 has blue 301, stored as 45. Entry 0 is (1, 2, 3), so a pixel given its colour
  // can be told from one left at zero.
  return TPixelRec{static_cast<std::uint8_t>(I * 3 + 1), static_cast<std::uint8_t>(I * 5 + 2),
                   static_cast<std::uint8_t>(I * 7 + 3)};
}
std::vector<TPixelRec> Table(std::uint32_t Count) {
  std::vector<TPixelRec> T;
  for (std::uint32_t I = 0; I < Count; ++I)
    T.push_back(Colour(I));
  return T;
}
// Turns a picture written as table indices into the colours a loaded picture should show. The
// indices are listed top row first, the reverse of the stored rows in a bottom-up file.
std::vector<TPixelRec> Colours(std::initializer_list<std::uint32_t> Indices) {
  std::vector<TPixelRec> P;
  for (std::uint32_t I : Indices)
    P.push_back(Colour(I));
  return P;
}

std::string Show(const TPixelRec& P) {
  return "(" + std::to_string(P.Blue) + "," + std::to_string(P.Green) + "," +
         std::to_string(P.Red) + ")";
}

std::unique_ptr<TBitmap> Load(const Bytes& File) {
  // The bytes pass through a std::string, which holds zeros like other characters because it is
  // built from a range and not from a C string.
  std::istringstream In(std::string(File.begin(), File.end()));
  auto B = std::make_unique<TBitmap>();
  // An exception from the load leaves this function, and the test framework reports it as a
  // failure of the calling test.
  B->LoadFromStream(In);
  return B;
}

// The message DecodeBmp refuses File with, or "" when it accepts it.
std::string RefusalOf(const Bytes& File) {
  // EInvalidGraphic is the one type caught here. Another exception leaves the function and fails
  // the test instead of passing for a refusal.
  try {
    DecodeBmp(File);
  } catch (const EInvalidGraphic& E) {
    return E.Message();
  }
  return "";
}

// Pixels (top row first) of a loaded picture, and its padding bytes, which must be zero.
void ExpectPicture(const TBitmap& B, std::int32_t W, std::int32_t H,
                   const std::vector<TPixelRec>& Expected) {
  // The size checks come first because the loops below index by W, H and the length of Expected. A
  // failed ASSERT leaves this helper and not the calling test, so a loop over cases goes on to the
  // next one.
  ASSERT_EQ(B.Width(), W);
  ASSERT_EQ(B.Height(), H);
  const std::vector<TPixelRec> Got = PixelsOf(B);
  ASSERT_EQ(Got.size(), Expected.size());
  for (std::size_t I = 0; I < Got.size(); ++I)
    EXPECT_TRUE(Got[I] == Expected[I])
        << "pixel " << I % static_cast<std::size_t>(W) << "," << I / static_cast<std::size_t>(W)
        << ": " << Show(Got[I]) << " instead of " << Show(Expected[I]);
  // The pixels of a row take 3 * W bytes, so for a width of 3 the padding starts at byte 9.
  // Garbage in the file's own padding must therefore not be copied into the picture.
  for (std::int32_t Y = 0; Y < H; ++Y)
    for (std::uint32_t X = 3 * static_cast<std::uint32_t>(W); X < B.Stride(); ++X)
      EXPECT_EQ(B.ScanLine(Y)[X], 0) << "padding of row " << Y;
}

// One file that must load, with the picture it must give. Name labels failures, and
// EveryTruncationIsRefused also selects cases by it.
struct TGood {
  std::string Name;
  Bytes File;
  std::int32_t Width, Height;
  std::vector<TPixelRec> Expected;  // top row first
};

// 1, 4, 8 and 24 bits, widths 1 to 8, with garbage in each row's unused bits and padding:
// packed here pixel by pixel, independently of the reader.
void AddPackedCases(std::vector<TGood>& Cases) {
  // A fixed seed gives the same files on each run, so a failing case can be repeated. Adding or
  // moving a draw changes the cases that come after it.
  std::mt19937 Random(5);
  for (std::uint32_t HeaderSize : {12u, 40u})
    for (std::uint32_t Bits : {1u, 4u, 8u, 24u})
      for (std::int32_t W = 1; W <= 8; ++W)
        for (bool TopDown : {false, true}) {
          // A negative height could not be expressed in the 12-byte header, so 32 cases use that
          // header and 64 the 40-byte one, half of them top-down.
          if (TopDown && HeaderSize == 12) continue;  // its height is unsigned
          constexpr std::size_t H = 3;
          // 24-bit pictures have no table, so Count is 0. The index below is then taken modulo 1,
          // which avoids a division by zero and gives an index of 0 that goes unused.
          const std::uint32_t Count = Bits == 24 ? 0 : std::uint32_t{1} << Bits;
          std::vector<std::vector<TPixelRec>> Rows(H);  // top row first
          std::vector<std::vector<std::uint32_t>> Index(H);
          for (std::size_t Y = 0; Y < H; ++Y)
            for (std::int32_t X = 0; X < W; ++X) {
              const std::uint32_t I = static_cast<std::uint32_t>(Random()) % (Count ? Count : 1);
              Index[Y].push_back(I);
              // The braced initializers are evaluated left to right, so the three random channels
              // are drawn in a fixed order.
              Rows[Y].push_back(Count ? Colour(I)
                                      : TPixelRec{static_cast<std::uint8_t>(Random()),
                                                  static_cast<std::uint8_t>(Random()),
                                                  static_cast<std::uint8_t>(Random())});
            }
          TBmp F = TBmp()
                       .HeaderSize(HeaderSize)
                       .Size(W, TopDown ? -3 : 3)
                       .BitCount(Bits)
                       .Table(Table(Count));
          for (std::size_t R = 0; R < H; ++R) {
            // R counts stored rows and Y picture rows. Bottom-up, with H = 3, stored row 0 is
            // picture row 2.
            const std::size_t Y = TopDown ? R : H - 1 - R;
            Bytes Row;
            if (Bits == 24) {
              for (const TPixelRec& P : Rows[Y])
                Row.insert(Row.end(), {P.Blue, P.Green, P.Red});
            } else {
              // Indices are packed with the leftmost pixel in the highest bits, so 4-bit indices 1
              // and 2 make 0x12.
              std::uint32_t Acc = 0, Filled = 0;
              for (std::uint32_t I : Index[Y]) {
                Acc = Acc << Bits | I;
                // The test for exactly 8 works because 1, 4 and 8 all divide 8; another bit count
                // could step over it and lose the byte.
                if ((Filled += Bits) == 8) {
                  U8(Row, Acc);
                  Acc = Filled = 0;
                }
              }
              // Moves the last partial byte's pixels to the top and sets the unused low bits to
              // ones. Three 1-bit pixels 1, 0, 1 give 5, shifted to 0xA0 and filled to 0xBF, so a
              // reader that took too many bits would see wrong indices.
              if (Filled) U8(Row, Acc << (8 - Filled) | ((1u << (8 - Filled)) - 1));
            }
            // Stored rows are multiples of 4 bytes. The filler is not zero, so that padding copied
            // into the picture would show in ExpectPicture.
            while (Row.size() % 4)
              U8(Row, 0xA5);
            F.Pixels().insert(F.Pixels().end(), Row.begin(), Row.end());
          }
          std::vector<TPixelRec> Expected;
          for (const auto& Row : Rows)
            Expected.insert(Expected.end(), Row.begin(), Row.end());
          // The words "header " at the start and "width 5" are matched by EveryTruncationIsRefused
          // when it picks its files. Changing this wording changes which of these cases are cut
          // there.
          Cases.push_back({"header " + std::to_string(HeaderSize) + ", " + std::to_string(Bits) +
                               " bits, width " + std::to_string(W) + (TopDown ? ", top-down" : ""),
                           F.File(), W, 3, Expected});
        }
}

// Each file here must end with the last byte it needs, row padding included, unless it is
// run-length coded. EveryTruncationIsRefused expects a refusal one byte short, so a case with
// spare bytes at its end would fail there.
std::vector<TGood> GoodFiles() {
  std::vector<TGood> Cases;
  // Rows are given bottom row first, as they are stored.
  Cases.push_back({"1 bit, 1 pixel wide",
                   TBmp()
                       .Size(1, 3)
                       .BitCount(1)
                       .Table(Table(2))
                       .Pixels(Bytes{0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0x7F, 0, 0, 0})
                       .File(),
                   1, 3, Colours({0, 0, 1})});
  // The bottom row 0x01, 0x2F holds indices 0, 1, 2 and an unused half byte of 15. That 15 is
  // beyond the five table entries, so the index check must stop at the picture's width.
  Cases.push_back({"4 bits, short table",
                   TBmp()
                       .Size(3, 2)
                       .BitCount(4)
                       .ClrUsed(5)
                       .Table(Table(5))
                       .Pixels(Bytes{0x01, 0x2F, 0, 0, 0x34, 0x0F, 0, 0})
                       .File(),
                   3, 2, Colours({3, 4, 0, 0, 1, 2})});
  // The header and table end at 14 + 40 + 12 = 66, so bytes 66 to 199 are filler. The reader has
  // to go to the stated offset and not simply read on.
  Cases.push_back({"8 bits, pixels after a gap",
                   TBmp()
                       .Size(2, 1)
                       .BitCount(8)
                       .ClrUsed(3)
                       .Table(Table(3))
                       .Pixels(Bytes{2, 1, 0, 0})
                       .OffBits(200)
                       .File(),
                   2, 1, Colours({2, 1})});
  // OS/2 2.x: the Windows fields in a 64-byte header.
  Cases.push_back({"8 bits, OS/2 2.x header",
                   TBmp()
                       .HeaderSize(64)
                       .Size(2, 1)
                       .BitCount(8)
                       .ClrUsed(3)
                       .Table(Table(3))
                       .Pixels(Bytes{2, 1, 0, 0})
                       .File(),
                   2, 1, Colours({2, 1})});
  // OS/2 1.x states no table size: a table shorter than 256 entries ends at the pixels.
  Cases.push_back({"8 bits, core header, short table",
                   TBmp()
                       .HeaderSize(12)
                       .Size(3, 1)
                       .BitCount(8)
                       .Table(Table(3))
                       .Pixels(Bytes{2, 0, 1, 0})
                       .File(),
                   3, 1, Colours({2, 0, 1})});
  Cases.push_back(
      {"24 bits, core header",
       TBmp().HeaderSize(12).Size(1, 2).Pixels(Bytes{1, 2, 3, 0xFF, 4, 5, 6, 0xFF}).File(),
       1,
       2,
       {{4, 5, 6}, {1, 2, 3}}});
  // 5-5-5 fields scale to the nearest of v * 255 / 31: 3 gives 25 (bit replication would
  // give 24); the unused top bit is ignored.
  Cases.push_back({"16 bits, default 5-5-5",
                   TBmp()
                       .Size(3, 1)
                       .BitCount(16)
                       .Pixels(Bytes{0xFF, 0x7F, 0x03, 0x80, 0x00, 0x7C, 0xEE, 0xEE})
                       .File(),
                   3,
                   1,
                   {{255, 255, 255}, {25, 0, 0}, {0, 0, 255}}});
  // Green's 6 bits: 11 gives 45 (bit replication would give 46).
  Cases.push_back({"16 bits, 5-6-5 masks after a 40-byte header",
                   TBmp()
                       .Size(2, 1)
                       .BitCount(16)
                       .Compression(BI_BITFIELDS)
                       .Masks(std::vector<std::uint32_t>{0xF800, 0x07E0, 0x001F})
                       .Pixels(Bytes{0x63, 0x19, 0xE0, 0x07})
                       .File(),
                   2,
                   1,
                   {{25, 45, 25}, {0, 255, 0}}});
  // The bytes are laid out as with masks after a 40-byte header, and just the header size differs.
  // The masks must not be looked for a second time behind the 52 bytes.
  Cases.push_back({"16 bits, 5-6-5 masks inside a 52-byte header",
                   TBmp()
                       .HeaderSize(52)
                       .Size(1, 1)
                       .BitCount(16)
                       .Compression(BI_BITFIELDS)
                       .Masks(std::vector<std::uint32_t>{0xF800, 0x07E0, 0x001F})
                       .Pixels(Bytes{0x00, 0xF8, 0, 0})
                       .File(),
                   1,
                   1,
                   {{0, 0, 255}}});
  // 0x03E0 is a full green of 31 in 5-5-5 and gives 255. Read through the 5-6-5 masks it would be
  // 31 of 63, or 125, so the expected value shows which layout was used.
  Cases.push_back({"16 bits, BI_RGB ignores the masks of a 108-byte header",
                   TBmp()
                       .HeaderSize(108)
                       .Size(1, 1)
                       .BitCount(16)
                       .Masks(std::vector<std::uint32_t>{0xF800, 0x07E0, 0x001F})
                       .Pixels(Bytes{0xE0, 0x03, 0, 0})
                       .File(),
                   1,
                   1,
                   {{0, 255, 0}}});
  Cases.push_back({"8 bits, 56-byte header, top-down",
                   TBmp()
                       .HeaderSize(56)
                       .Size(1, -2)
                       .BitCount(8)
                       .ClrUsed(2)
                       .Table(Table(2))
                       .Pixels(Bytes{1, 0, 0, 0, 0, 0, 0, 0})
                       .File(),
                   1, 2, Colours({1, 0})});
  Cases.push_back(
      {"32 bits, BI_RGB with its fourth byte ignored",
       TBmp().Size(2, 1).BitCount(32).Pixels(Bytes{1, 2, 3, 0x77, 4, 5, 6, 0x88}).File(),
       2,
       1,
       {{1, 2, 3}, {4, 5, 6}}});
  // Red is in the lowest byte here, so the bytes 1, 2, 3 are red, green, blue and the expected
  // pixel is reversed. The fourth byte is outside the masks and is ignored.
  Cases.push_back({"32 bits, 8-bit masks in red-low order",
                   TBmp()
                       .Size(1, 1)
                       .BitCount(32)
                       .Compression(BI_BITFIELDS)
                       .Masks(std::vector<std::uint32_t>{0xFF, 0xFF00, 0xFF0000})
                       .Pixels(Bytes{1, 2, 3, 4})
                       .File(),
                   1,
                   1,
                   {{3, 2, 1}}});
  Cases.push_back({"32 bits, standard masks after a 40-byte header",
                   TBmp()
                       .Size(1, 1)
                       .BitCount(32)
                       .Compression(BI_BITFIELDS)
                       .Masks(std::vector<std::uint32_t>{0xFF0000, 0xFF00, 0xFF})
                       .Pixels(Bytes{1, 2, 3, 4})
                       .File(),
                   1,
                   1,
                   {{1, 2, 3}}});
  // 10-bit fields: 1023 -> 255, 512 -> 128, 3 -> 1, 2 -> 0.
  {
    Bytes Px;
    // Red has the top field, then green, then blue. The first pixel's blue is therefore the 3 that
    // rounds to 1, and the second pixel's red is the 2 that rounds to 0.
    U32(Px, 1023u << 20 | 512u << 10 | 3u);
    U32(Px, 2u << 20 | 0u << 10 | 1023u);
    Cases.push_back({"32 bits, 10-10-10 masks inside a 124-byte header",
                     TBmp()
                         .HeaderSize(124)
                         .Size(2, 1)
                         .BitCount(32)
                         .Compression(BI_BITFIELDS)
                         .Masks(std::vector<std::uint32_t>{0x3FF00000, 0x000FFC00, 0x000003FF})
                         .Pixels(Px)
                         .File(),
                     2,
                     1,
                     {{1, 128, 255}, {255, 0, 0}}});
  }
  // Runs, a delta across rows, an odd absolute run with its pad byte; unset pixels take
  // entry 0's colour, which is not black here.
  Cases.push_back({"RLE8",
                   TBmp()
                       .Size(4, 3)
                       .BitCount(8)
                       .Compression(BI_RLE8)
                       .ClrUsed(8)
                       .Table(Table(8))
                       .Pixels(Bytes{2, 1,              // row 0: 1 1
                                     0, 2, 1, 1,        // delta to (3, 1)
                                     1, 7,              // row 1: ... 7
                                     0, 0,              // end of line
                                     0, 3, 2, 3, 4, 0,  // row 2: 2 3 4 (padded)
                                     0, 1})             // end of bitmap
                       .File(),
                   4, 3, Colours({2, 3, 4, 0, 0, 0, 0, 7, 1, 1, 0, 0})});
  // A run alternates the two halves of its byte, so 3, 0xDE gives 13, 14, 13. Absolute blocks are
  // padded to an even number of bytes, not pixels: three pixels fill two bytes and need no pad,
  // five fill three bytes and need one.
  Cases.push_back({"RLE4",
                   TBmp()
                       .Size(6, 3)
                       .BitCount(4)
                       .Compression(BI_RLE4)
                       .Table(Table(16))
                       .Pixels(Bytes{2, 0x12,                       // row 0: 1 2
                                     0, 2,    2,    0,              // delta to (4, 0)
                                     1, 0xF0,                       // 15
                                     0, 0,                          // end of line
                                     0, 3,    0x34, 0x50,           // row 1: 3 4 5 (two bytes)
                                     3, 0xDE,                       // 13 14 13
                                     0, 0,                          // end of line
                                     0, 5,    0x67, 0x89, 0xA0, 0,  // row 2: 6..10 (padded)
                                     0, 1})
                       .File(),
                   6, 3, Colours({6, 7, 8, 9, 10, 0, 3, 4, 5, 13, 14, 13, 1, 2, 0, 0, 15, 0})});
  // A short OS/2 2.x header ends after any of its fields; the table follows it.
  for (const std::uint32_t Size : {16u, 20u, 24u, 28u, 32u, 36u, 42u, 44u, 46u, 48u, 60u})
    Cases.push_back({"1 bit, OS/2 2.x header of " + std::to_string(Size) + " bytes",
                     TBmp()
                         .HeaderSize(Size)
                         .Size(3, 1)
                         .BitCount(1)
                         .Table(Table(2))
                         .Pixels(Bytes{0xA0, 0, 0, 0})
                         .File(),
                     3, 1, Colours({1, 0, 1})});
  AddPackedCases(Cases);
  return Cases;
}

TEST(BmpCodec, GoodFilesGiveTheirPixels) {
  for (const TGood& C : GoodFiles()) {
    SCOPED_TRACE(C.Name);
    ExpectPicture(*Load(C.File), C.Width, C.Height, C.Expected);
  }
}

// The demonstration's pictures, laid out as they are stored, byte for byte.
TEST(BmpCodec, DemoPictureLoads) {
  Bytes F{'B', 'M'};
  U32(F, 44278);
  U32(F, 0);
  // The pixels start after 14 + 40 + 256 * 4 = 1078 bytes. Adding 240 * 180 = 43200 gives the file
  // size of 44278; a width of 240 needs no row padding.
  U32(F, 1078);
  for (std::uint32_t V : {40u, 240u, 180u})
    U32(F, V);
  U16(F, 1);
  U16(F, 8);
  // The last two zeros are the table size and the count after it. At 8 bits a table size of zero
  // stands for the full 256 entries, which are all written below.
  for (std::uint32_t V : {0u, 43200u, 2835u, 2835u, 0u, 0u})
    U32(F, V);
  for (std::uint32_t I = 0; I < 256; ++I)
    F.insert(F.end(), {static_cast<std::uint8_t>(I), static_cast<std::uint8_t>(255 - I),
                       static_cast<std::uint8_t>(I ^ 0x5A), 0});
  ASSERT_EQ(F.size(), 1078u);
  for (std::uint32_t Y = 0; Y < 180; ++Y)
    for (std::uint32_t X = 0; X < 240; ++X)
      U8(F, X + 7 * Y);
  ASSERT_EQ(F.size(), 44278u);
  std::vector<TPixelRec> Expected;
  // Walks the stored rows from last to first to list the top row first. The test runs before the
  // decrement, so Y goes from 179 to 0 without the unsigned counter wrapping inside the loop. The
  // top left pixel is 7 * 179 = 1253, which wraps to index 229.
  for (std::uint32_t Y = 180; Y-- > 0;)
    for (std::uint32_t X = 0; X < 240; ++X) {
      const std::uint8_t I = static_cast<std::uint8_t>(X + 7 * Y);
      Expected.push_back(
          {I, static_cast<std::uint8_t>(255 - I), static_cast<std::uint8_t>(I ^ 0x5A)});
    }
  ExpectPicture(*Load(F), 240, 180, Expected);
}

// One file that must be refused. Message is compared whole, so the numbers a message quotes are
// checked too.
struct TBad {
  std::string Name;
  Bytes File;
  std::string Message;
};

// Takes F by value, so the caller's file stays intact and one good file can serve many cases.
Bytes With32(Bytes F, std::size_t At, std::uint32_t V) {
  Patch32(F, At, V);
  return F;
}
// Size must not exceed the size of F, since the end iterator is computed without a check.
Bytes Prefix(const Bytes& F, std::size_t Size) {
  return Bytes(F.begin(), F.begin() + static_cast<std::ptrdiff_t>(Size));
}

// A valid 2 x 2 picture that uses each of its four entries once. The refusal cases change a field
// or two of it, so the expected message can be traced to that change.
TBmp Indexed8() {
  return TBmp().Size(2, 2).BitCount(8).ClrUsed(4).Table(Table(4)).Pixels(
      Bytes{0, 1, 0, 0, 2, 3, 0, 0});
}
// The picture is 4 x 2 with entries 0 to 3, so an index of 4 in the stream is the first one out of
// range. Stream is all the pixel data and gets no end marker added.
TBmp Rle8(Bytes Stream) {
  return TBmp().Size(4, 2).BitCount(8).Compression(BI_RLE8).ClrUsed(4).Table(Table(4)).Pixels(
      std::move(Stream));
}
// Green and blue masks are valid and fixed, so the outcome of a case depends on Red alone.
TBmp Fields16(std::uint32_t Red) {
  return TBmp()
      .Size(1, 1)
      .BitCount(16)
      .Compression(BI_BITFIELDS)
      .Masks(std::vector<std::uint32_t>{Red, 0x07E0, 0x001F})
      .Pixels(Bytes{0, 0, 0, 0});
}

constexpr const char* Truncated = "Bitmap image is truncated";
constexpr const char* BadIndex = "Bitmap colour index out of range";

std::vector<TBad> BadFiles() {
  const Bytes Good = Indexed8().File();          // 14 + 40 + 16 + 8 bytes; pixels at 70
  const Bytes Masked = Fields16(0xF800).File();  // masks at 54 to 66
  // Patches at 0, 10 and 14 hit the signature, the pixel offset and the header size. Good is 78
  // bytes, so offset 79 is past its end, and 66 is inside its table at 54 to 70. A picture of 2^28
  // x 1 passes the size limit and fails for lack of pixels, while 16385 x 16384 is one column over
  // it. In a picture of two rows, two RLE line ends are accepted and the third is refused.
  return {
      {"empty", {}, Truncated},
      {"signature", With32(Good, 0, 0x00004142), "Bitmap signature is not valid"},
      {"file header only", Prefix(Good, 16), Truncated},
      {"header size", With32(Good, 14, 65), "Unsupported bitmap header size 65"},
      {"header size 15", With32(Good, 14, 15), "Unsupported bitmap header size 15"},
      {"OS/2 Huffman",
       TBmp()
           .HeaderSize(64)
           .BitCount(1)
           .Compression(3)
           .Table(Table(2))
           .Pixels(Bytes{0, 0, 0, 0})
           .File(),
       "Unsupported OS/2 bitmap compression 3"},
      {"index past a short core table",
       TBmp().HeaderSize(12).BitCount(8).Table(Table(2)).Pixels(Bytes{2, 0, 0, 0}).File(),
       "Bitmap colour index out of range"},
      {"info header cut", Prefix(Good, 40), Truncated},
      {"zero width", Indexed8().Size(0, 2).File(), "Invalid bitmap width 0"},
      {"negative width", Indexed8().Size(-2, 2).File(), "Invalid bitmap width -2"},
      {"zero core width", TBmp().HeaderSize(12).Size(0, 1).File(), "Invalid bitmap width 0"},
      {"zero height", Indexed8().Size(2, 0).File(), "Invalid bitmap height 0"},
      {"lowest height", Indexed8().Size(2, std::numeric_limits<std::int32_t>::min()).File(),
       "Invalid bitmap height -2147483648"},
      {"planes", Indexed8().Planes(2).File(), "Invalid bitmap plane count 2"},
      {"bit count", Indexed8().BitCount(2).File(), "Unsupported bitmap bit count 2"},
      {"core 32 bits", TBmp().HeaderSize(12).BitCount(32).Pixels(Bytes{0, 0, 0, 0}).File(),
       "Unsupported bitmap bit count 32"},
      {"compression", Indexed8().Compression(7).File(), "Unsupported bitmap compression 7"},
      {"RLE8 with 4 bits", Indexed8().BitCount(4).Compression(BI_RLE8).File(),
       "Bitmap compression 1 does not go with 4 bits per pixel"},
      {"RLE4 with 8 bits", Indexed8().Compression(BI_RLE4).File(),
       "Bitmap compression 2 does not go with 8 bits per pixel"},
      {"bit fields with 8 bits", Indexed8().Compression(BI_BITFIELDS).File(),
       "Bitmap compression 3 does not go with 8 bits per pixel"},
      {"bit fields with 24 bits",
       TBmp()
           .Compression(BI_BITFIELDS)
           .Masks(std::vector<std::uint32_t>{0xFF0000, 0xFF00, 0xFF})
           .Pixels(Bytes{0, 0, 0, 0})
           .File(),
       "Bitmap compression 3 does not go with 24 bits per pixel"},
      {"top-down RLE", Rle8({0, 1}).Size(4, -2).File(), "Compressed bitmap cannot be top-down"},
      {"too many pixels", Indexed8().Size(16385, 16384).File(),
       "Bitmap is too large (16385 x 16384)"},
      {"rows beyond 32 bits", Indexed8().Size(0x7FFFFFFF, -2).File(),
       "Bitmap is too large (2147483647 x 2)"},
      {"widest picture, no pixels", TBmp().Size(1 << 28, 1).File(), Truncated},
      {"zero mask", Fields16(0).File(), "Bitmap bit field mask is zero"},
      {"split mask", Fields16(0xF0F0).File(), "Bitmap bit field mask is not contiguous"},
      {"mask beyond 16 bits", Fields16(0x1F0000).File(),
       "Bitmap bit field mask is wider than the pixel"},
      {"masks cut", Prefix(Masked, 60), Truncated},
      {"table larger than 8 bits allow", Indexed8().ClrUsed(257).File(),
       "Bitmap colour table is too large"},
      {"table larger than 1 bit allows", Indexed8().BitCount(1).ClrUsed(3).File(),
       "Bitmap colour table is too large"},
      {"table runs into the pixels", With32(Good, 10, 66),
       "Bitmap colour table runs into the pixel data"},
      {"table cut", Prefix(Good, 64), Truncated},
      {"offset inside the info header", With32(Good, 10, 40),
       "Bitmap pixel data offset is inside the headers"},
      {"offset inside the masks", Fields16(0xF800).OffBits(60).File(),
       "Bitmap pixel data offset is inside the headers"},
      {"offset past the end", With32(Good, 10, 79), "Bitmap pixel data offset is past the end"},
      {"pixels short", Prefix(Good, Good.size() - 1), Truncated},
      {"index past the table",
       [] {
         TBmp F = Indexed8();
         // Byte 4 starts the second stored row, which is the picture's top row. The table has
         // entries 0 to 3, so 4 is the smallest index that must be refused.
         F.Pixels()[4] = 4;
         return F.File();
       }(),
       BadIndex},
      {"1-bit index past a one-entry table",
       TBmp().Size(2, 1).BitCount(1).ClrUsed(1).Table(Table(1)).Pixels(Bytes{0x40, 0, 0, 0}).File(),
       BadIndex},
      {"4-bit index past the table",
       TBmp().Size(2, 1).BitCount(4).ClrUsed(2).Table(Table(2)).Pixels(Bytes{0x12, 0, 0, 0}).File(),
       BadIndex},
      {"RLE8 run index", Rle8({2, 4, 0, 1}).File(), BadIndex},
      {"RLE4 absolute index",
       TBmp()
           .Size(4, 1)
           .BitCount(4)
           .Compression(BI_RLE4)
           .ClrUsed(4)
           .Table(Table(4))
           .Pixels(Bytes{0, 3, 0x12, 0x40, 0, 1})
           .File(),
       BadIndex},
      {"RLE run past the picture", Rle8({0, 0, 0, 0, 1, 1, 0, 1}).File(),
       "Bitmap RLE run is past the picture"},
      {"RLE line end past the picture", Rle8({0, 0, 0, 0, 0, 0, 0, 1}).File(),
       "Bitmap RLE line end is past the picture"},
      {"RLE delta past its row", Rle8({1, 1, 0, 2, 4, 0, 0, 1}).File(),
       "Bitmap RLE delta is past its row"},
      {"RLE delta past the picture", Rle8({0, 2, 0, 3, 0, 1}).File(),
       "Bitmap RLE delta is past the picture"},
  };
}

// Header sizes that end part way through a field: the field's value would be made of the
// bytes it has and zeros.
TEST(BmpCodec, AHeaderThatEndsInsideAFieldIsRefused) {
  // Each size lies between two field ends: 17 leaves one byte of the compression field, and 50
  // lies between the accepted 48 and 52. The message must carry the extra clause that sizes such
  // as 15 and 65 do not get.
  for (const std::uint32_t Size : {17u, 22u, 39u, 41u, 43u, 50u, 63u}) {
    SCOPED_TRACE(Size);
    const Bytes File = TBmp()
                           .HeaderSize(Size)
                           .Size(3, 1)
                           .BitCount(1)
                           .Table(Table(2))
                           .Pixels(Bytes{0, 0, 0, 0})
                           .File();
    EXPECT_EQ(RefusalOf(File), "Unsupported bitmap header size " + std::to_string(Size) +
                                   ": it ends inside a field of the header");
  }
}

TEST(BmpCodec, BadFilesAreRefusedWithTheirFault) {
  for (const TBad& C : BadFiles()) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(RefusalOf(C.File), C.Message);
  }
}

// Runs and absolute blocks that overshoot their row write what fits and are consumed whole;
// the stream's end ends the picture, as an end of bitmap would. Pixels left unset take
// entry 0's colour.
TEST(BmpCodec, RleRunsPastTheirRowAreClippedAndTheStreamsEndEndsThePicture) {
  // Kept const and copied by TBmp(Rle4) for each case, because the setters change the object they
  // are called on and one case's pixels would otherwise remain for the next.
  const TBmp Rle4 = TBmp().Size(3, 1).BitCount(4).Compression(BI_RLE4).Table(Table(16));
  // What a clipped run loses does not wrap: in a row of 4, the runs 3, 1 and 3, 2 give 1 1 1 2,
  // and the next row waits for the line end. Clipped blocks are still skipped whole with their pad
  // byte, or the bytes left over would be read as new commands.
  const std::vector<TGood> Cases = {
      {"run past its row", Rle8({5, 1, 0, 1}).File(), 4, 2, Colours({0, 0, 0, 0, 1, 1, 1, 1})},
      {"run past its row, then the next row", Rle8({3, 1, 3, 2, 0, 0, 2, 3, 0, 1}).File(), 4, 2,
       Colours({3, 3, 0, 0, 1, 1, 1, 2})},
      {"absolute block past its row", Rle8({2, 1, 0, 3, 2, 3, 1, 0, 0, 1}).File(), 4, 2,
       Colours({0, 0, 0, 0, 1, 1, 2, 3})},
      {"RLE4 run past its row", TBmp(Rle4).Pixels(Bytes{5, 0x12, 0, 1}).File(), 3, 1,
       Colours({1, 2, 1})},
      {"RLE4 absolute block past its row",
       TBmp(Rle4).Pixels(Bytes{0, 5, 0x34, 0x56, 0x70, 0, 0, 1}).File(), 3, 1, Colours({3, 4, 5})},
      {"no end of bitmap", Rle8({4, 1, 0, 0, 4, 2}).File(), 4, 2,
       Colours({2, 2, 2, 2, 1, 1, 1, 1})},
      {"absolute block without its pad byte", Rle8({0, 3, 1, 2, 3}).File(), 4, 2,
       Colours({0, 0, 0, 0, 1, 2, 3, 0})},
      {"absolute block cut", Rle8({1, 3, 0, 4, 1, 2}).File(), 4, 2,
       Colours({0, 0, 0, 0, 3, 1, 2, 0})},
      {"delta cut", Rle8({1, 2, 0, 2, 1}).File(), 4, 2, Colours({0, 0, 0, 0, 2, 0, 0, 0})},
      {"run cut", Rle8({2, 3, 0, 0, 3}).File(), 4, 2, Colours({0, 0, 0, 0, 3, 3, 0, 0})},
      {"no pixel data", Rle8({}).File(), 4, 2, Colours({0, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const TGood& C : Cases) {
    SCOPED_TRACE(C.Name);
    ExpectPicture(*Load(C.File), C.Width, C.Height, C.Expected);
  }
}

// Every prefix of a good file is refused, whichever field or row it cuts through, except
// inside a run-length stream: there the end of the stream ends the picture.
TEST(BmpCodec, EveryTruncationIsRefused) {
  std::vector<Bytes> Files;
  for (const TGood& C : GoodFiles())
    if (C.Name.rfind("header ", 0) != 0 || C.Name.find("width 5") != std::string::npos)
      Files.push_back(C.File);
  // Guards against a changed name or filter that would leave the loop with few files and let the
  // test pass without checking much.
  ASSERT_GT(Files.size(), 10u);
  std::size_t RleCuts = 0;
  for (const Bytes& F : Files) {
    // The whole file must be accepted first, or the refusals of its prefixes would prove nothing.
    ASSERT_EQ(RefusalOf(F), "");
    // Reads four bytes at 30 without a bounds check, so a good file must have at least 34 bytes.
    // With a 16-byte header these are the first table entry, 0x00030201, which matches neither
    // run-length value.
    const std::uint32_t Compression = ReadU32(F, 30);
    // A 12-byte header has no compression field, and byte 30 is then part of the table or the
    // pixels. The header size is tested so that such bytes are not taken for a run-length mark.
    const bool Rle = ReadU32(F, 14) != 12 && (Compression == BI_RLE8 || Compression == BI_RLE4);
    const std::size_t OffBits = ReadU32(F, 10);
    for (std::size_t N = 0; N < F.size(); ++N) {
      // At N equal to OffBits the stream is empty, and that is accepted too: the picture is then
      // all entry 0. Shorter prefixes cut the headers or the table and must be refused even for
      // run-length files.
      if (Rle && N >= OffBits) {
        // Pixels the cut stream no longer reaches keep entry 0's colour; those it reaches
        // are as in the whole file.
        ASSERT_EQ(RefusalOf(Prefix(F, N)), "") << N << " of " << F.size() << " bytes";
        const std::vector<TPixelRec> Whole = PixelsOf(*Load(F)),
                                     Cut = PixelsOf(*Load(Prefix(F, N)));
        for (std::size_t I = 0; I < Whole.size(); ++I)
          EXPECT_TRUE(Cut[I] == Whole[I] || Cut[I] == Colour(0)) << "pixel " << I << " at " << N;
        ++RleCuts;
        continue;
      }
      EXPECT_NE(RefusalOf(Prefix(F, N)), "") << N << " of " << F.size() << " bytes";
    }
  }
  // Shows that the run-length branch was taken at least once, so its checks cannot drop out
  // unnoticed.
  EXPECT_GT(RleCuts, 0u);
}

// Pictures larger than the reader's blocks and buffers: rows read a block at a time, or
// straight into place, from memory and from a file, bottom-up and top-down.
TEST(BmpCodec, LargePicturesAreReadWhole) {
  // At 24 bits a row has 3609 bytes, stored as 3612. Both row sizes need padding, so rows in the
  // file are not simply back to back.
  const std::int32_t W = 1203, H = 600;  // 8-bit rows of 1204 bytes: several blocks
  std::mt19937 Random(3);
  std::vector<std::vector<std::uint8_t>> Index(H, std::vector<std::uint8_t>(W));  // top first
  for (auto& Row : Index)
    for (auto& I : Row)
      I = static_cast<std::uint8_t>(Random());
  const auto Dir =
      std::filesystem::temp_directory_path() /
      ("vistrel-bmp-large-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  // An existing directory of this name is not an error, and the file in it is truncated when
  // opened, so remains of an earlier run do no harm.
  std::filesystem::create_directories(Dir);
  for (std::uint32_t Bits : {8u, 24u})
    for (bool TopDown : {false, true}) {
      SCOPED_TRACE(std::to_string(Bits) + " bits" + (TopDown ? ", top-down" : ""));
      TBmp F = TBmp()
                   .Size(W, TopDown ? -H : H)
                   .BitCount(Bits)
                   .Table(Bits == 8 ? Table(256) : std::vector<TPixelRec>{});
      // Filled top row first for both layouts. The loop after it takes the stored bytes from the
      // same data, in the order TopDown asks for.
      std::vector<TPixelRec> Expected;
      for (std::int32_t Y = 0; Y < H; ++Y)
        for (std::int32_t X = 0; X < W; ++X) {
          const std::uint32_t I = Index[static_cast<std::size_t>(Y)][static_cast<std::size_t>(X)];
          Expected.push_back(Bits == 8 ? Colour(I)
                                       : TPixelRec{static_cast<std::uint8_t>(I),
                                                   static_cast<std::uint8_t>(I ^ 0x55),
                                                   static_cast<std::uint8_t>(255 - I)});
        }
      for (std::int32_t R = 0; R < H; ++R) {
        const std::size_t Y = static_cast<std::size_t>(TopDown ? R : H - 1 - R);
        Bytes Row;
        for (std::int32_t X = 0; X < W; ++X) {
          const TPixelRec& P =
              Expected[Y * static_cast<std::size_t>(W) + static_cast<std::size_t>(X)];
          if (Bits == 8)
            U8(Row, Index[Y][static_cast<std::size_t>(X)]);
          else
            Row.insert(Row.end(), {P.Blue, P.Green, P.Red});
        }
        while (Row.size() % 4)
          U8(Row, 0x5A);
        F.Pixels().insert(F.Pixels().end(), Row.begin(), Row.end());
      }
      const Bytes File = F.File();
      ExpectPicture(*Load(File), W, H, Expected);
      const auto Path = Dir / "large.bmp";
      {
        // The enclosing block closes the stream before the file is loaded, so buffered bytes are
        // written out by then. Binary mode keeps bytes equal to a newline from being translated on
        // platforms that do so.
        std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
        Out.write(reinterpret_cast<const char*>(File.data()),
                  static_cast<std::streamsize>(File.size()));
      }
      // A new bitmap for each round, so that pixels left from an earlier load cannot make this one
      // look right.
      TBitmap FromFile;
      FromFile.LoadFromFile(Path);
      ExpectPicture(FromFile, W, H, Expected);
    }
  // A failed ASSERT in ExpectPicture returns from that helper alone, so a wrong picture still lets
  // the directory be removed.
  std::filesystem::remove_all(Dir);
}

TEST(BmpCodec, FailedLoadKeepsThePicture) {
  TBitmap B;
  B.SetSize(3, 2);
  testing_support::FillPattern(B);
  const auto Before = PixelsOf(B);
  // The first row decodes and the second uses index 9 of a four-entry table. The failing picture
  // is 4 wide and the old one 3, so a load that set the size or the first row before failing would
  // be noticed.
  const Bytes Bad = Rle8({4, 1, 0, 0, 4, 9, 0, 1}).File();  // fails in its second row
  std::istringstream In(std::string(Bad.begin(), Bad.end()));
  EXPECT_THROW(B.LoadFromStream(In), EInvalidGraphic);
  EXPECT_EQ(B.Width(), 3);
  EXPECT_EQ(PixelsOf(B), Before);
}

// Copies the stream's contents byte for byte, zeros included, since the string's length decides
// where it ends. Exceptions from SaveToStream pass through to the test.
Bytes Save(const TBitmap& B) {
  std::ostringstream Out;
  B.SaveToStream(Out);
  const std::string S = Out.str();
  return Bytes(S.begin(), S.end());
}

TEST(BmpCodec, SaveWritesA24BitFileThatLoadsBack) {
  struct {
    std::int32_t W, H;
  } Sizes[] = {{1, 1}, {2, 3}, {3, 2}, {4, 3}, {5, 4}, {241, 2}, {240, 180}};
  for (const auto& S : Sizes) {
    SCOPED_TRACE(std::to_string(S.W) + " x " + std::to_string(S.H));
    TBitmap B;
    B.SetSize(S.W, S.H);
    testing_support::FillPattern(B, static_cast<std::uint32_t>(S.W));
    // Padding the picture holds must not reach the file.
    for (std::int32_t Y = 0; Y < S.H; ++Y)
      for (std::uint32_t X = 3 * static_cast<std::uint32_t>(S.W); X < B.Stride(); ++X)
        B.ScanLine(Y)[X] = 0xFF;
    const Bytes F = Save(B);
    // Rounds the row's bytes up to a multiple of 4 by integer division: a width of 2 gives 6 + 3 =
    // 9, then 9 / 4 * 4 = 8.
    const std::uint32_t Stride = (3 * static_cast<std::uint32_t>(S.W) + 3) / 4 * 4;
    const std::uint32_t Image = Stride * static_cast<std::uint32_t>(S.H);
    // A 24-bit file has no table, so the pixels follow the 14 and 40 header bytes at 54. The
    // ASSERT also keeps the indexing below within F.
    ASSERT_EQ(F.size(), 54 + Image);
    EXPECT_EQ(F[0], 'B');
    EXPECT_EQ(F[1], 'M');
    // Each header field after the signature with its offset and value. Wide selects a 32-bit read;
    // the two 16-bit fields at 26 and 28 are adjacent, and a wide read there would mix them.
    const struct {
      std::size_t At;
      bool Wide;
      std::uint32_t Value;
    } Fields[] = {{2, true, 54 + Image},
                  {6, true, 0},
                  {10, true, 54},
                  {14, true, 40},
                  {18, true, static_cast<std::uint32_t>(S.W)},
                  {22, true, static_cast<std::uint32_t>(S.H)},
                  {26, false, 1},
                  {28, false, 24},
                  {30, true, BI_RGB},
                  {34, true, Image},
                  {38, true, 0},
                  {42, true, 0},
                  {46, true, 0},
                  {50, true, 0}};
    for (const auto& Field : Fields)
      EXPECT_EQ(Field.Wide ? ReadU32(F, Field.At) : ReadU16(F, Field.At), Field.Value)
          << "field at " << Field.At;
    // The picture's own padding was set to 0xFF above, so zeros here show that the writer makes
    // its padding and does not copy whole scan lines.
    for (std::uint32_t R = 0; R < static_cast<std::uint32_t>(S.H); ++R)
      for (std::uint32_t X = 3 * static_cast<std::uint32_t>(S.W); X < Stride; ++X)
        EXPECT_EQ(F[54 + R * Stride + X], 0) << "padding of stored row " << R;
    // Stored rows are bottom-up: the first holds the picture's bottom row.
    EXPECT_TRUE(std::equal(F.begin() + 54, F.begin() + 54 + 3 * S.W, B.ScanLine(S.H - 1)));
    // Compares pixels and not raw rows, because B still has 0xFF in its padding while the loaded
    // picture must have zeros.
    ExpectPicture(*Load(F), S.W, S.H, PixelsOf(B));
  }
}

TEST(BmpCodec, SaveRefusesAnEmptyPictureAndReportsAFailedStream) {
  TBitmap Empty;
  std::ostringstream Out;
  // A try block is used so that the message can be compared as well as the type. ADD_FAILURE is
  // reached just when nothing was thrown.
  try {
    Empty.SaveToStream(Out);
    ADD_FAILURE() << "an empty picture was saved";
  } catch (const EInvalidGraphic& E) {
    EXPECT_EQ(E.Message(), "Cannot save an empty bitmap");
  }
  // The refusal has to come before the first byte is written, so a caller's stream is not left
  // with part of a header.
  EXPECT_TRUE(Out.str().empty());

  TBitmap B;
  B.SetSize(2, 2);
  std::ostringstream Broken;
  // The picture is valid, so the stream's state is the one cause of failure. A stream does not
  // throw for badbit by default, so the writer has to check the state and raise EWriteError
  // itself.
  Broken.setstate(std::ios::badbit);
  EXPECT_THROW(B.SaveToStream(Broken), EWriteError);
}

}  // namespace
}  // namespace platform
