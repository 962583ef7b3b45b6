// The PNG writer and reader behind PNG saves and loads and the tool's bands: files libpng
// reads back to the same pixels, bytes that depend neither on the threads nor on how the rows
// are handed over, and the reader against files filtered every way the format allows.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz/PngReference.h"
#include "platform/Graphics.h"
#include "platform/Threads.h"
#include "platform/pictures/ByteStreams.h"
#include "platform/pictures/PngCodec.h"
#include "platform/pictures/PngStream.h"
#include "support/Pngcheck.h"

namespace platform {
namespace {

using TBytes = std::vector<std::uint8_t>;

// Smooth shading with noise on top, as photographs compress; Noise 0 for flat areas.
void Fill(TBitmap& B, std::int32_t W, std::int32_t H, std::uint32_t Seed, int Noise = 16) {
  B.SetSize(W, H);
  std::mt19937 Random(Seed);
  for (std::int32_t Y = 0; Y < H; ++Y)
    for (std::int32_t X = 0; X < W; ++X) {
      std::uint8_t* P = B.ScanLine(Y) + 3 * static_cast<std::size_t>(X);
      for (int C = 0; C < 3; ++C)
        P[C] = static_cast<std::uint8_t>(
            (X * (C + 1) + Y * (3 - C)) / 5 +
            (Noise ? static_cast<int>(Random() % static_cast<unsigned>(Noise)) : 0));
    }
}

// Blue, green, red of each pixel, top row first.
TBytes BgrOf(const TBitmap& B) {
  TBytes Out;
  for (std::int32_t Y = 0; Y < B.Height(); ++Y)
    Out.insert(Out.end(), B.ScanLine(Y), B.ScanLine(Y) + 3 * static_cast<std::size_t>(B.Width()));
  return Out;
}

TBytes Encode(const TBitmap& B, int Threads = 1) {
  std::ostringstream Out;
  {
    TStreamSink Sink(Out);
    EncodePng(B.Width(), B.Height(), B.Bits(), Sink, Threads);
    Sink.Flush();
  }
  const std::string S = Out.str();
  return TBytes(S.begin(), S.end());
}

// The pixels of a load of File, as BgrOf gives them.
TBytes Decode(const TBytes& File) {
  TBitmap B;
  std::istringstream In(std::string(File.begin(), File.end()));
  B.LoadFromStream(In);
  return BgrOf(B);
}

std::string RefusalOf(const TBytes& File) {
  try {
    Decode(File);
  } catch (const Exception& E) {
    return E.Message();
  }
  return "";
}

// libpng's own reading of a file: blue, green, red, top row first.
TBytes LibpngBgr(const TBytes& File, std::uint32_t& W, std::uint32_t& H) {
  png_image Image{};
  Image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&Image, File.data(), File.size())) return {};
  Image.format = PNG_FORMAT_BGR;
  TBytes Out(PNG_IMAGE_SIZE(Image));
  if (!png_image_finish_read(&Image, nullptr, Out.data(), 0, nullptr)) return {};
  W = Image.width;
  H = Image.height;
  return Out;
}

// Sizes around the writer's bands of 256 KB: one band, several with a short last one, and
// rows longer than a band.
TEST(PngStream, LibpngReadsBackWhatIsWritten) {
  const struct {
    std::int32_t W, H;
  } Sizes[] = {{1, 1}, {2, 3}, {5, 4}, {17, 9}, {1000, 301}, {90000, 3}};
  for (const auto& S : Sizes) {
    SCOPED_TRACE(std::to_string(S.W) + " x " + std::to_string(S.H));
    TBitmap B;
    Fill(B, S.W, S.H, static_cast<std::uint32_t>(S.W * 31 + S.H));
    const TBytes File = Encode(B);
    std::uint32_t W = 0, H = 0;
    EXPECT_EQ(LibpngBgr(File, W, H), BgrOf(B));
    EXPECT_EQ(W, static_cast<std::uint32_t>(S.W));
    EXPECT_EQ(H, static_cast<std::uint32_t>(S.H));
    EXPECT_EQ(Decode(File), BgrOf(B));
  }
}

// Bands of noise go out as literals, flat bands through the search for matches: a picture of
// both in turn, the flat stretches shorter and longer than a band, is one stream that libpng
// and the reader read back, whatever the threads.
TEST(PngStream, BandsOfBothCodersMakeOneStream) {
  TBitmap B;
  Fill(B, 1000, 900, 3);
  for (std::int32_t Y = 0; Y < 900; ++Y)
    if ((Y / 60) % 3 == 1 || (Y >= 500 && Y < 800))
      for (std::int32_t X = 0; X < 3000; ++X)
        B.ScanLine(Y)[X] = static_cast<std::uint8_t>(X / 300 * 20);
  const TBytes File = Encode(B);
  std::uint32_t W = 0, H = 0;
  EXPECT_EQ(LibpngBgr(File, W, H), BgrOf(B));
  EXPECT_EQ(Decode(File), BgrOf(B));
  EXPECT_EQ(Encode(B, 3), File);
}

TEST(PngStream, BytesDependNeitherOnThreadsNorOnPieces) {
  TBitmap B;
  Fill(B, 700, 1000, 5);
  const TBytes One = Encode(B);
  for (const int Threads : {2, 3, 8})
    EXPECT_EQ(Encode(B, Threads), One) << Threads << " threads";
  const std::size_t Stride = B.Stride();
  for (const std::int32_t Piece : {1, 7, 333}) {
    std::ostringstream Out;
    {
      TStreamSink Sink(Out);
      TPngRowWriter Writer(B.Width(), B.Height(), Sink, Piece == 7 ? 4 : 1);
      for (std::int32_t Y = 0; Y < B.Height(); Y += Piece)
        Writer.Write(B.ScanLine(Y), -static_cast<std::ptrdiff_t>(Stride),
                     std::min(Piece, B.Height() - Y));
      Writer.Finish();
      Sink.Flush();
    }
    const std::string S = Out.str();
    EXPECT_EQ(TBytes(S.begin(), S.end()), One) << "pieces of " << Piece << " rows";
  }
  // Drawings too: long runs are matches reaching back into the band before.
  TBitmap Flat;
  Fill(Flat, 300, 2000, 1, 0);
  EXPECT_EQ(Encode(Flat, 4), Encode(Flat));
  EXPECT_EQ(Decode(Encode(Flat, 4)), BgrOf(Flat));
}

// The workers filter each band themselves and the end of the band before again for its
// dictionary: rows longer than a band (a context of one row from the top, then of two), rows
// whose length divides the window (1365 and 5461 pixels: 4096 and 16384 bytes with the filter
// byte), an odd width, and one band only.
TEST(PngStream, BandsFilteredOnWorkersAreTheBandsOfOneThread) {
  const struct {
    std::int32_t W, H;
  } Sizes[] = {{90000, 5}, {1365, 200}, {5461, 40}, {333, 1500}, {17, 9}};
  for (const auto& S : Sizes) {
    SCOPED_TRACE(std::to_string(S.W) + " x " + std::to_string(S.H));
    TBitmap B;
    Fill(B, S.W, S.H, static_cast<std::uint32_t>(S.W + S.H));
    const TBytes One = Encode(B);
    EXPECT_EQ(Encode(B, 3), One);
    EXPECT_EQ(Encode(B, 16), One);
    EXPECT_EQ(Decode(Encode(B, 3)), BgrOf(B));
    // Rows top-down, read where they lie, and rows copied as they are given.
    const TBytes Rows = BgrOf(B);
    const auto Stride = static_cast<std::ptrdiff_t>(3 * static_cast<std::size_t>(S.W));
    for (const bool Whole : {true, false}) {
      std::ostringstream Out;
      {
        TStreamSink Sink(Out);
        TPngRowWriter Writer(S.W, S.H, Sink, 5);
        if (Whole)
          Writer.WriteWhole(Rows.data(), Stride);
        else
          Writer.Write(Rows.data(), Stride, S.H);
        Writer.Finish();
        Sink.Flush();
      }
      const std::string Written = Out.str();
      EXPECT_EQ(TBytes(Written.begin(), Written.end()), One) << (Whole ? "whole" : "copied");
    }
  }
}

// Alpha beside the shading: opaque and clear stretches, a ramp, and noise, so that the
// alpha bytes choose filters of their own.
void FillAlpha(TBitmap& B, std::uint32_t Seed) {
  B.SetHasAlpha(true);
  std::mt19937 Random(Seed);
  for (std::int32_t Y = 0; Y < B.Height(); ++Y)
    for (std::int32_t X = 0; X < B.Width(); ++X) {
      const int Kind = (X / 7 + Y / 5 + 1) % 4;
      B.AlphaLine(Y)[X] = static_cast<std::uint8_t>(Kind == 0   ? 255
                                                    : Kind == 1 ? 0
                                                    : Kind == 2 ? (X + 3 * Y) % 256
                                                                : static_cast<int>(Random() % 256));
    }
}

TBytes EncodeWithAlpha(const TBitmap& B, int Threads) {
  std::ostringstream Out;
  {
    TStreamSink Sink(Out);
    EncodePng(B.Width(), B.Height(), B.Bits(), B.AlphaLine(0), Sink, Threads);
    Sink.Flush();
  }
  const std::string S = Out.str();
  return TBytes(S.begin(), S.end());
}

// A translucent picture goes out as RGBA through the same bands as RGB: libpng reads back its
// colours and alpha, pngcheck passes it, and the bytes are the same whatever the threads and
// whether the rows come held (colour and alpha apart) or as four-channel rows in pieces.
// Sizes as for RGB: one band, several with a short last one, rows longer than a band, a
// dictionary a few bytes past eight rows (1023 pixels), an odd width.
TEST(PngStream, RgbaFilesReadBackAsLibpngReadsThem) {
  const struct {
    std::int32_t W, H;
  } Sizes[] = {{1, 1}, {2, 3}, {17, 9}, {1000, 301}, {90000, 3}, {1023, 200}, {333, 1500}};
  for (const auto& S : Sizes) {
    SCOPED_TRACE(std::to_string(S.W) + " x " + std::to_string(S.H));
    TBitmap B;
    Fill(B, S.W, S.H, static_cast<std::uint32_t>(S.W * 7 + S.H));
    FillAlpha(B, static_cast<std::uint32_t>(S.W + S.H));
    ASSERT_TRUE(B.Translucent());
    const TBytes One = EncodeWithAlpha(B, 1);
    ASSERT_GT(One.size(), 26u);
    EXPECT_EQ(One[25], 6) << "colour type RGBA";
    const png_reference::TReference Ref = png_reference::LibpngReads(One);
    ASSERT_TRUE(Ref.Accepted) << Ref.Message;
    EXPECT_EQ(Ref.Channels, 4);
    EXPECT_EQ(Ref.Width, static_cast<std::uint32_t>(S.W));
    EXPECT_EQ(Ref.Height, static_cast<std::uint32_t>(S.H));
    TBytes Alpha;
    for (std::int32_t Y = 0; Y < S.H; ++Y)
      Alpha.insert(Alpha.end(), B.AlphaLine(Y), B.AlphaLine(Y) + S.W);
    EXPECT_EQ(Ref.Bgr, BgrOf(B));
    EXPECT_EQ(Ref.Alpha, Alpha);
    const png_reference::TOurs Ours = png_reference::OursReads(One);
    EXPECT_EQ(Ours.Bgr, BgrOf(B));
    EXPECT_EQ(Ours.Alpha, Alpha);
    EXPECT_EQ(testing_support::PngcheckFault(One), "");
    for (const int Threads : {3, 16})
      EXPECT_EQ(EncodeWithAlpha(B, Threads), One) << Threads << " threads";
    TBytes Bgra;
    for (std::int32_t Y = 0; Y < S.H; ++Y)
      for (std::int32_t X = 0; X < S.W; ++X) {
        const std::uint8_t* P = B.ScanLine(Y) + 3 * static_cast<std::size_t>(X);
        Bgra.insert(Bgra.end(), {P[0], P[1], P[2], B.AlphaLine(Y)[X]});
      }
    const auto RowStep = static_cast<std::ptrdiff_t>(4 * static_cast<std::size_t>(S.W));
    for (const std::int32_t Piece : {1, 7, 333})
      for (const int Threads : {1, 4}) {
        std::ostringstream Out;
        {
          TStreamSink Sink(Out);
          TPngRowWriter Writer(S.W, S.H, Sink, Threads, true);
          EXPECT_EQ(Writer.Channels(), 4);
          for (std::int32_t Y = 0; Y < S.H; Y += Piece)
            Writer.Write(Bgra.data() + Y * RowStep, RowStep, std::min(Piece, S.H - Y));
          Writer.Finish();
          Sink.Flush();
        }
        const std::string Written = Out.str();
        EXPECT_EQ(TBytes(Written.begin(), Written.end()), One)
            << "pieces of " << Piece << " rows, " << Threads << " threads";
      }
  }
}

// An opaque alpha plane changes nothing: the RGB file, byte for byte.
TEST(PngStream, OpaqueAlphaWritesTheRgbFile) {
  TBitmap B;
  Fill(B, 300, 200, 4);
  const TBytes Rgb = Encode(B);
  B.SetHasAlpha(true);
  EXPECT_EQ(EncodeWithAlpha(B, 1), Rgb);
  EXPECT_EQ(EncodeWithAlpha(B, 4), Rgb);
}

TEST(PngStream, TheWholePictureComesFirstOrNotAtAll) {
  TBitmap B;
  Fill(B, 20, 10, 3);
  const TBytes Rows = BgrOf(B);
  std::ostringstream Out;
  TStreamSink Sink(Out);
  TPngRowWriter Writer(20, 10, Sink, 2);
  Writer.Write(Rows.data(), 60, 1);
  EXPECT_THROW(Writer.WriteWhole(Rows.data(), 60), EInvalidGraphic);
}

TEST(PngStream, WriterRefusesTheWrongNumberOfRows) {
  TBitmap B;
  Fill(B, 4, 3, 1);
  std::ostringstream Out;
  TStreamSink Sink(Out);
  TPngRowWriter Writer(4, 3, Sink);
  Writer.Write(B.ScanLine(0), -static_cast<std::ptrdiff_t>(B.Stride()), 2);
  EXPECT_THROW(Writer.Finish(), EInvalidGraphic);
  EXPECT_THROW(Writer.Write(B.ScanLine(0), 0, 2), EInvalidGraphic);
  EXPECT_THROW(TPngRowWriter(0, 3, Sink), EInvalidGraphic);
}

// Each of the writer's threads failing to start in turn: the writer raises the system's
// refusal, having stopped the threads that did start, and a writer made afterwards still
// writes the same bytes as one thread.
TEST(PngStream, AThreadThatCannotStartStopsTheOthers) {
  TBitmap B;
  Fill(B, 64, 600, 3);
  const TBytes One = Encode(B);
  constexpr int Threads = 4;
  for (std::uint32_t N = 1; N <= Threads; ++N) {
    SCOPED_TRACE("thread " + std::to_string(N));
    std::ostringstream Out;
    TStreamSink Sink(Out);
    SetThreadStartFault(N);
    EXPECT_THROW(TPngRowWriter(B.Width(), B.Height(), Sink, Threads), std::system_error);
    SetThreadStartFault(0);
  }
  EXPECT_EQ(Encode(B, Threads), One);
}

// --- Files of our own making, filtered and chunked every way the format allows ---

void Put32(TBytes& Out, std::uint32_t V) {
  for (int S = 24; S >= 0; S -= 8)
    Out.push_back(static_cast<std::uint8_t>(V >> S));
}

void Chunk(TBytes& Out, const char* Type, const TBytes& Data) {
  Put32(Out, static_cast<std::uint32_t>(Data.size()));
  const std::size_t At = Out.size();
  Out.insert(Out.end(), Type, Type + 4);
  Out.insert(Out.end(), Data.begin(), Data.end());
  Put32(Out, static_cast<std::uint32_t>(
                 ::crc32(0, Out.data() + At, static_cast<uInt>(Out.size() - At))));
}

int Paeth(int A, int B, int C) {
  const int P = A + B - C, Pa = std::abs(P - A), Pb = std::abs(P - B), Pc = std::abs(P - C);
  return Pa <= Pb && Pa <= Pc ? A : Pb <= Pc ? B : C;
}

struct TForm {
  std::uint32_t W = 1, H = 1;
  int Channels = 3;           // 3: RGB, 4: RGBA
  TBytes Samples;             // RGB(A) row by row
  std::size_t IdatPiece = 0;  // split the stream into IDAT chunks of this size (0: one)
  bool Ancillary = false;     // tEXt and a suggested palette before, tIME after the data
};

// Row Y is filtered by type Y % 5, or Only where it is 0 to 4.
TBytes Assemble(const TForm& F, int Only = -1) {
  const std::size_t Bpp = static_cast<std::size_t>(F.Channels), N = F.W * Bpp;
  TBytes Filtered;
  for (std::uint32_t Y = 0; Y < F.H; ++Y) {
    const int Type = Only >= 0 ? Only : static_cast<int>(Y % 5);
    Filtered.push_back(static_cast<std::uint8_t>(Type));
    const std::uint8_t* Row = F.Samples.data() + Y * N;
    for (std::size_t I = 0; I < N; ++I) {
      const int A = I >= Bpp ? Row[I - Bpp] : 0, B = Y > 0 ? Row[I - N] : 0,
                C = I >= Bpp && Y > 0 ? Row[I - N - Bpp] : 0;
      const int Pred = Type == 0   ? 0
                       : Type == 1 ? A
                       : Type == 2 ? B
                       : Type == 3 ? (A + B) / 2
                                   : Paeth(A, B, C);
      Filtered.push_back(static_cast<std::uint8_t>(Row[I] - Pred));
    }
  }
  uLongf Size = compressBound(static_cast<uLong>(Filtered.size()));
  TBytes Z(Size);
  compress2(Z.data(), &Size, Filtered.data(), static_cast<uLong>(Filtered.size()), 6);
  Z.resize(Size);
  TBytes Out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  TBytes Header;
  Put32(Header, F.W);
  Put32(Header, F.H);
  Header.insert(Header.end(), {8, static_cast<std::uint8_t>(F.Channels == 4 ? 6 : 2), 0, 0, 0});
  Chunk(Out, "IHDR", Header);
  if (F.Ancillary) {
    Chunk(Out, "tEXt", {'a', 0, 'b'});
    Chunk(Out, "PLTE", {1, 2, 3});
  }
  const std::size_t Piece = F.IdatPiece ? F.IdatPiece : Z.size();
  for (std::size_t At = 0; At < Z.size(); At += Piece)
    Chunk(Out, "IDAT",
          TBytes(Z.begin() + static_cast<std::ptrdiff_t>(At),
                 Z.begin() + static_cast<std::ptrdiff_t>(std::min(Z.size(), At + Piece))));
  if (F.Ancillary) Chunk(Out, "tIME", {7, 234, 12, 25, 13, 0, 0});
  Chunk(Out, "IEND", {});
  return Out;
}

TForm RandomForm(std::uint32_t W, std::uint32_t H, int Channels, std::uint32_t Seed) {
  TForm F;
  F.W = W;
  F.H = H;
  F.Channels = Channels;
  std::mt19937 Random(Seed);
  for (std::uint32_t I = 0; I < W * H * static_cast<std::uint32_t>(Channels); ++I)
    F.Samples.push_back(static_cast<std::uint8_t>(Random()));
  return F;
}

TBytes ExpectedBgr(const TForm& F) {
  TBytes Out;
  for (std::size_t P = 0; P < F.W * F.H; ++P) {
    const std::uint8_t* S = F.Samples.data() + P * static_cast<std::size_t>(F.Channels);
    Out.insert(Out.end(), {S[2], S[1], S[0]});
  }
  return Out;
}

TEST(PngStream, ReaderUndoesEveryFilterInEveryChunking) {
  for (const int Channels : {3, 4})
    for (const std::uint32_t W : {1u, 2u, 33u, 20000u})
      for (const std::size_t Piece : {std::size_t{0}, std::size_t{7}})
        for (const bool Ancillary : {false, true}) {
          // Rows longer than the reader's blocks, and many rows in one block.
          TForm F = RandomForm(W, W == 20000 ? 11 : 23, Channels,
                               W + static_cast<std::uint32_t>(Channels));
          F.IdatPiece = Piece;
          F.Ancillary = Ancillary;
          SCOPED_TRACE(std::to_string(Channels) + " channels, " + std::to_string(W) +
                       " wide, IDAT of " + std::to_string(Piece) +
                       (Ancillary ? ", other chunks" : ""));
          const TBytes File = Assemble(F);
          ASSERT_TRUE(TPngRowReader::Takes(File));
          EXPECT_EQ(Decode(File), ExpectedBgr(F));
        }
  // Paeth's predictor on every triple of neighbours' values the noise gives, each type alone.
  // Paeth's rows also go several at once, RGBA's as well.
  for (const int Channels : {3, 4})
    for (int Type = 0; Type <= 4; ++Type) {
      const TForm F = RandomForm(257, 64, Channels, static_cast<std::uint32_t>(Type));
      EXPECT_EQ(Decode(Assemble(F, Type)), ExpectedBgr(F))
          << "filter " << Type << ", " << Channels << " channels";
    }
}

TEST(PngStream, RowsReadInPiecesAreTheRowsOfTheWhole) {
  TBitmap B;
  Fill(B, 123, 2500, 3);
  const TBytes File = Encode(B);
  const TBytes Whole = Decode(File);
  for (const std::int32_t Piece : {1, 17, 2500}) {
    TMemorySource Source(File);
    TPngRowReader Reader(Source);
    ASSERT_EQ(Reader.Width(), 123);
    ASSERT_EQ(Reader.Height(), 2500);
    TBytes Rows(3 * 123 * 2500);
    for (std::int32_t Y = 0; Y < 2500; Y += Piece)
      Reader.Read(Rows.data() + 3 * 123 * static_cast<std::size_t>(Y), 3 * 123,
                  std::min(Piece, 2500 - Y));
    Reader.Finish();
    EXPECT_EQ(Rows, Whole) << "pieces of " << Piece;
  }
}

TEST(PngStream, DamagedFilesAreRefusedWithTheirFault) {
  TForm F = RandomForm(9, 6, 3, 1);
  const TBytes Good = Assemble(F);
  ASSERT_EQ(RefusalOf(Good), "");
  // Chunks: signature 8, IHDR 25, IDAT from 33, IEND the last 12 bytes.
  const std::size_t Idat = 33, End = Good.size() - 12;
  const auto Changed = [&](std::size_t At, std::uint8_t Xor) {
    TBytes B = Good;
    B[At] ^= Xor;
    return B;
  };
  // The stream's checksum spoilt and the chunk's put right, so that inflate finds it.
  TBytes BadAdler = Good;
  BadAdler[End - 5] ^= 1;
  {
    const std::uint32_t Crc = static_cast<std::uint32_t>(
        ::crc32(0, BadAdler.data() + Idat + 4, static_cast<uInt>(End - 4 - (Idat + 4))));
    for (int I = 0; I < 4; ++I)
      BadAdler[End - 4 + static_cast<std::size_t>(I)] =
          static_cast<std::uint8_t>(Crc >> (24 - 8 * I));
  }
  TBytes WithUnknown = Good;
  {
    TBytes Extra;
    Chunk(Extra, "ABCD", {1});
    WithUnknown.insert(WithUnknown.begin() + Idat, Extra.begin(), Extra.end());
  }
  TBytes BadFilter;
  {
    // Every row filtered by a type the format does not have.
    TForm G = F;
    BadFilter = Assemble(G, 0);
    TBytes Rows;
    for (std::uint32_t Y = 0; Y < G.H; ++Y) {
      Rows.push_back(Y == 3 ? 5 : 0);
      Rows.insert(Rows.end(), G.Samples.begin() + Y * 27, G.Samples.begin() + (Y + 1) * 27);
    }
    uLongf Size = compressBound(static_cast<uLong>(Rows.size()));
    TBytes Z(Size);
    compress2(Z.data(), &Size, Rows.data(), static_cast<uLong>(Rows.size()), 6);
    Z.resize(Size);
    BadFilter.assign(Good.begin(), Good.begin() + Idat);
    Chunk(BadFilter, "IDAT", Z);
    Chunk(BadFilter, "IEND", {});
  }
  // A header one row taller than the data.
  TBytes ShortData = Assemble(F);
  {
    const TBytes Taller = Assemble(RandomForm(9, 7, 3, 1));
    std::copy(Taller.begin() + 8, Taller.begin() + 33, ShortData.begin() + 8);  // its IHDR
  }
  const struct {
    const char* Name;
    TBytes File;
    std::string Message;
  } Cases[] = {
      {"IHDR checksum", Changed(20, 1), "PNG image is not valid: IHDR: CRC error"},
      {"IDAT checksum", Changed(End - 1, 0x10), "PNG image is not valid: IDAT: CRC error"},
      {"stream checksum", BadAdler, "PNG image is not valid: IDAT: incorrect data check"},
      {"unknown critical chunk", WithUnknown,
       "PNG image is not valid: ABCD: unknown critical chunk"},
      {"filter type 5", BadFilter, "PNG image is not valid: bad adaptive filter value"},
      {"a row short", ShortData, "PNG image is not valid: Not enough image data"},
      {"IEND checksum", Changed(Good.size() - 1, 1), "PNG image is not valid: IEND: CRC error"},
      {"no IEND", TBytes(Good.begin(), Good.begin() + static_cast<std::ptrdiff_t>(End)),
       "PNG image is truncated"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(RefusalOf(C.File), C.Message);
  }
  // Every prefix is refused, wherever it cuts.
  for (std::size_t N = 33; N < Good.size(); ++N)
    EXPECT_NE(RefusalOf(TBytes(Good.begin(), Good.begin() + static_cast<std::ptrdiff_t>(N))), "")
        << N << " of " << Good.size() << " bytes";
  // What follows IEND is not read.
  TBytes Trailing = Good;
  Trailing.insert(Trailing.end(), {1, 2, 3});
  EXPECT_EQ(RefusalOf(Trailing), "");
}

// --- Where the reader used to part from libpng, each in a file a few bytes from a sound one ---

// The rows of F, each filtered by None, and ExtraRows rows more of zeros, deflated.
TBytes Deflated(const TForm& F, std::uint32_t ExtraRows = 0) {
  const std::size_t N = F.W * static_cast<std::size_t>(F.Channels);
  TBytes Rows;
  for (std::uint32_t Y = 0; Y < F.H + ExtraRows; ++Y) {
    Rows.push_back(0);
    if (Y < F.H)
      Rows.insert(Rows.end(), F.Samples.begin() + static_cast<std::ptrdiff_t>(Y * N),
                  F.Samples.begin() + static_cast<std::ptrdiff_t>((Y + 1) * N));
    else
      Rows.resize(Rows.size() + N, 0);
  }
  uLongf Size = compressBound(static_cast<uLong>(Rows.size()));
  TBytes Z(Size);
  compress2(Z.data(), &Size, Rows.data(), static_cast<uLong>(Rows.size()), 6);
  Z.resize(Size);
  return Z;
}

TBytes Part(const TBytes& B, std::size_t From, std::size_t To) {
  return TBytes(B.begin() + static_cast<std::ptrdiff_t>(From),
                B.begin() + static_cast<std::ptrdiff_t>(To));
}

TEST(PngStream, ReaderTakesWhatLibpngTakes) {
  const TForm F = RandomForm(9, 6, 3, 4);
  const TBytes Head = Part(Assemble(F), 0, 33);  // the signature and IHDR
  const TBytes Z = Deflated(F), Longer = Deflated(F, 3);
  TBytes BadAdler = Z;
  BadAdler.back() ^= 1;
  // A file of Head and these chunks.
  const auto File = [&](std::initializer_list<std::pair<const char*, TBytes>> Chunks) {
    TBytes Out = Head;
    for (const auto& [Type, Data] : Chunks)
      Chunk(Out, Type, Data);
    return Out;
  };
  const struct {
    const char* Name;
    TBytes File;
    bool LibpngReads;
  } Cases[] = {
      // After the image data libpng passes over every chunk up to IEND, checking only that
      // the critical ones are whole.
      {"IEND with data", File({{"IDAT", Z}, {"IEND", {1, 2, 3}}}), true},
      {"IDAT after another chunk",
       File({{"IDAT", Z}, {"tIME", {7, 234, 1, 1, 0, 0, 0}}, {"IDAT", {1, 2, 3}}, {"IEND", {}}}),
       true},
      {"unknown critical chunk after the data", File({{"IDAT", Z}, {"ABCD", {1}}, {"IEND", {}}}),
       true},
      {"empty PLTE after the data", File({{"IDAT", Z}, {"PLTE", {}}, {"IEND", {}}}), true},
      // Before it, one palette of at least one colour.
      {"empty PLTE", File({{"PLTE", {}}, {"IDAT", Z}, {"IEND", {}}}), false},
      {"two PLTE", File({{"PLTE", {1, 2, 3}}, {"PLTE", {1, 2, 3}}, {"IDAT", Z}, {"IEND", {}}}),
       false},
      {"PLTE of a length no palette has", File({{"PLTE", {1, 2}}, {"IDAT", Z}, {"IEND", {}}}),
       true},
      // The stream read on past the rows: bytes past them are let be, as long as the
      // stream ends inside the image data.
      {"rows past the height", File({{"IDAT", Longer}, {"IEND", {}}}), true},
      {"rows past the height, the stream cut",
       File({{"IDAT", Part(Longer, 0, Longer.size() - 6)}, {"IEND", {}}}), false},
      // A bad checksum, or none, is refused where libpng reads it with the last row, and let
      // be where it comes in a read of its own after the rows.
      {"bad Adler-32", File({{"IDAT", BadAdler}, {"IEND", {}}}), false},
      {"bad Adler-32 in a chunk of its own",
       File({{"IDAT", Part(BadAdler, 0, Z.size() - 4)},
             {"IDAT", Part(BadAdler, Z.size() - 4, Z.size())},
             {"IEND", {}}}),
       true},
      {"no Adler-32", File({{"IDAT", Part(Z, 0, Z.size() - 4)}, {"IEND", {}}}), false},
      {"half an Adler-32 in a chunk of its own",
       File({{"IDAT", Part(Z, 0, Z.size() - 4)},
             {"IDAT", Part(Z, Z.size() - 4, Z.size() - 2)},
             {"IEND", {}}}),
       true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_TRUE(TPngRowReader::Takes(C.File));
    const png_reference::TReference Ref = png_reference::LibpngReads(C.File);
    ASSERT_EQ(Ref.Accepted, C.LibpngReads) << "libpng: " << Ref.Message;
    const std::string Refusal = RefusalOf(C.File);
    EXPECT_EQ(Refusal.empty(), C.LibpngReads) << Refusal;
    if (C.LibpngReads && Refusal.empty()) {
      EXPECT_EQ(Decode(C.File), ExpectedBgr(F));
      EXPECT_EQ(Ref.Bgr, ExpectedBgr(F));
    }
  }
}

// A stream may declare a window under 32 KB; libpng holds it to that window as each read of a
// row leaves it. Rows that repeat every 420 bytes, in a stream that claims 256.
TEST(PngStream, StreamReachingPastItsWindowIsRefused) {
  TForm F = RandomForm(9, 15, 3, 8);
  for (int Copy = 0; Copy < 3; ++Copy)
    F.Samples.insert(F.Samples.end(), F.Samples.begin(), F.Samples.begin() + 9 * 15 * 3);
  F.H = 60;
  TBytes Z = Deflated(F);
  ASSERT_EQ(Z[0], 0x78);
  Z[0] = 0x08;
  Z[1] = static_cast<std::uint8_t>(Z[1] & 0xE0);
  Z[1] = static_cast<std::uint8_t>(Z[1] + (31 - (Z[0] * 256 + Z[1]) % 31) % 31);
  TBytes File = Part(Assemble(F), 0, 33);
  Chunk(File, "IDAT", Z);
  Chunk(File, "IEND", {});
  const png_reference::TReference Ref = png_reference::LibpngReads(File);
  ASSERT_FALSE(Ref.Accepted);
  EXPECT_EQ(Ref.Message, "IDAT: invalid distance too far back");
  // The loader sees the window in the file's first bytes and leaves the file to libpng.
  EXPECT_FALSE(TPngRowReader::Takes(File));
  EXPECT_EQ(RefusalOf(File), "PNG image is not valid: IDAT: invalid distance too far back");
  // Declaring the full window, the same stream is sound.
  Z[0] = 0x78;
  Z[1] = static_cast<std::uint8_t>(Z[1] & 0xE0);
  Z[1] = static_cast<std::uint8_t>(Z[1] + (31 - (Z[0] * 256 + Z[1]) % 31) % 31);
  TBytes Whole = Part(Assemble(F), 0, 33);
  Chunk(Whole, "IDAT", Z);
  Chunk(Whole, "IEND", {});
  EXPECT_TRUE(TPngRowReader::Takes(Whole));
  EXPECT_EQ(Decode(Whole), ExpectedBgr(F));
}

// The reader gives an RGBA file's alpha, the bytes libpng gives. An RGB file's transparent
// colour (tRNS) is libpng's to expand, by rules of its own, so the reader takes an RGB file
// only where its first bytes reach the image data with no tRNS before them; an RGBA file's
// tRNS libpng ignores, and so does the reader.
TEST(PngStream, ReaderGivesAlphaAndLeavesTransparentColoursToLibpng) {
  const TForm Rgba = RandomForm(9, 6, 4, 5);
  const TBytes File = Assemble(Rgba);
  ASSERT_TRUE(TPngRowReader::Takes(File));
  TBitmap B;
  std::istringstream In(std::string(File.begin(), File.end()));
  B.LoadFromStream(In);
  ASSERT_TRUE(B.HasAlpha());
  for (std::uint32_t Y = 0; Y < Rgba.H; ++Y)
    for (std::uint32_t X = 0; X < Rgba.W; ++X)
      ASSERT_EQ(B.AlphaLine(static_cast<std::int32_t>(Y))[X],
                Rgba.Samples[4 * (Y * Rgba.W + X) + 3]);
  const png_reference::TReference Ref = png_reference::LibpngReads(File);
  ASSERT_TRUE(Ref.Accepted);
  EXPECT_EQ(Ref.Channels, 4);

  const TForm Rgb = RandomForm(9, 6, 3, 6);
  const TBytes Plain = Assemble(Rgb);
  const TBytes Key = {0, Rgb.Samples[0], 0, Rgb.Samples[1], 0, Rgb.Samples[2]};
  const auto WithTrns = [&](const TBytes& From) {
    TBytes Out = Part(From, 0, 33);
    Chunk(Out, "tRNS", Key);
    Out.insert(Out.end(), From.begin() + 33, From.end());
    return Out;
  };
  const TBytes Keyed = WithTrns(Plain), KeyedRgba = WithTrns(File);
  EXPECT_TRUE(TPngRowReader::Takes(Plain));
  EXPECT_FALSE(TPngRowReader::Takes(Keyed));
  EXPECT_TRUE(TPngRowReader::Takes(KeyedRgba));
  // Only the signature and the header in view: an RGB file may yet have a tRNS.
  EXPECT_FALSE(TPngRowReader::Takes(Part(Plain, 0, 33)));
  EXPECT_TRUE(TPngRowReader::Takes(Part(File, 0, 33)));
  for (const TBytes* F : {&Keyed, &KeyedRgba}) {
    const png_reference::TComparison C = png_reference::Compare(*F);
    EXPECT_EQ(C.Outcome, png_reference::TOutcome::SameAccepted) << C.Text;
  }
  TBitmap K;
  std::istringstream KeyIn(std::string(Keyed.begin(), Keyed.end()));
  K.LoadFromStream(KeyIn);
  ASSERT_TRUE(K.HasAlpha());
  EXPECT_EQ(K.AlphaLine(0)[0], 0) << "the first pixel is the transparent colour";
}

// ISA-L's inflate takes Huffman codes that leave codes unused, which zlib refuses. A 1 x 1
// picture in one dynamic block whose literal and length code has two codes of two bits (half
// the codes unused) and whose one distance code has one bit, which zlib allows.
TEST(PngStream, IncompleteHuffmanCodesAreRefused) {
  TBytes Deflate;
  std::uint32_t Bits = 0;
  int Count = 0;
  const auto Put = [&](std::uint32_t V, int N) {  // least significant bit first
    for (int I = 0; I < N; ++I) {
      Bits |= ((V >> I) & 1u) << Count;
      if (++Count == 8) {
        Deflate.push_back(static_cast<std::uint8_t>(Bits));
        Bits = 0;
        Count = 0;
      }
    }
  };
  const auto PutCode = [&](std::uint32_t Code, int N) {  // Huffman codes, most significant first
    for (int I = N - 1; I >= 0; --I)
      Put((Code >> I) & 1u, 1);
  };
  Put(1, 1);   // the last block
  Put(2, 2);   // dynamic codes
  Put(0, 5);   // 257 literal and length codes
  Put(0, 5);   // one distance code
  Put(15, 4);  // all 19 code length codes
  // Code lengths of the lengths 0, 1 and 2: 1, 2 and 2 bits, in the format's order.
  const int Order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (const int Symbol : Order)
    Put(Symbol == 0 ? 1 : Symbol == 1 || Symbol == 2 ? 2 : 0, 3);
  // Their codes: 0 is "0", 1 is "10", 2 is "11".
  const auto Length = [&](int L) { L == 0 ? PutCode(0, 1) : PutCode(L == 1 ? 2 : 3, 2); };
  for (int Symbol = 0; Symbol < 257; ++Symbol)
    Length(Symbol == 0 || Symbol == 256 ? 2 : 0);  // the literal 0 and the block's end
  Length(1);                                       // the one distance code
  for (int I = 0; I < 4; ++I)
    PutCode(0, 2);  // the filter byte and three zero samples: literal 0 is "00"
  PutCode(1, 2);    // the end of the block is "01"; "10" and "11" are unused
  if (Count > 0) Deflate.push_back(static_cast<std::uint8_t>(Bits));
  TBytes Z = {0x78, 0x01};
  Z.insert(Z.end(), Deflate.begin(), Deflate.end());
  Put32(Z, 1u | 4u << 16);  // the Adler-32 of four zeros
  TForm F = RandomForm(1, 1, 3, 1);
  TBytes File = Part(Assemble(F), 0, 33);
  Chunk(File, "IDAT", Z);
  Chunk(File, "IEND", {});
  const png_reference::TReference Ref = png_reference::LibpngReads(File);
  EXPECT_FALSE(Ref.Accepted);
  EXPECT_EQ(Ref.Message, "IDAT: invalid literal/lengths set");
  EXPECT_EQ(RefusalOf(File), "PNG image is not valid: IDAT: invalid literal/lengths set");
}

// A deflate stream written bit by bit: dynamic blocks whose lengths are each sent as their own
// code length symbol, with the codes the lengths make.
class TDeflateWriter {
 public:
  void Put(std::uint32_t V, int N) {  // least significant bit first
    for (int I = 0; I < N; ++I) {
      Bits |= ((V >> I) & 1u) << Count;
      if (++Count == 8) Flush();
    }
  }
  // A dynamic block's header; its codes are kept for Symbol.
  void Dynamic(bool Last, const std::vector<int>& Lit, const std::vector<int>& Dist,
               const std::vector<int>& CodeLengths) {
    Put(Last ? 1 : 0, 1);
    Put(2, 2);
    Put(static_cast<std::uint32_t>(Lit.size() - 257), 5);
    Put(static_cast<std::uint32_t>(Dist.size() - 1), 5);
    Put(15, 4);
    static const int Order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (const int Symbol : Order)
      Put(static_cast<std::uint32_t>(CodeLengths[static_cast<std::size_t>(Symbol)]), 3);
    const std::vector<int> CodeCodes = Codes(CodeLengths);
    for (const std::vector<int>* Set : {&Lit, &Dist})
      for (const int L : *Set)
        PutCode(CodeCodes[static_cast<std::size_t>(L)], CodeLengths[static_cast<std::size_t>(L)]);
    LitLengths = Lit;
    LitCodes = Codes(Lit);
  }
  void Symbol(int S) {
    PutCode(LitCodes[static_cast<std::size_t>(S)], LitLengths[static_cast<std::size_t>(S)]);
  }
  // A fixed block's end alone.
  void EmptyFixed(bool Last) {
    Put(Last ? 1 : 0, 1);
    Put(1, 2);
    Put(0, 7);
  }
  TBytes Zlib() {
    if (Count > 0) Flush();
    TBytes Z = {0x78, 0x01};
    Z.insert(Z.end(), Out.begin(), Out.end());
    Put32(Z, 1u | 4u << 16);  // the Adler-32 of four zeros
    return Z;
  }

 private:
  TBytes Out;
  std::uint32_t Bits = 0;
  int Count = 0;
  std::vector<int> LitLengths, LitCodes;

  void Flush() {
    Out.push_back(static_cast<std::uint8_t>(Bits));
    Bits = 0;
    Count = 0;
  }
  void PutCode(int Code, int N) {  // most significant bit first
    for (int I = N - 1; I >= 0; --I)
      Put(static_cast<std::uint32_t>(Code >> I) & 1u, 1);
  }
  static std::vector<int> Codes(const std::vector<int>& Lengths) {
    int Counts[16] = {}, Next[16] = {};
    for (const int L : Lengths)
      ++Counts[L];
    Counts[0] = 0;
    for (int L = 1, Code = 0; L < 16; ++L) {
      Code = (Code + Counts[L - 1]) << 1;
      Next[L] = Code;
    }
    std::vector<int> C(Lengths.size());
    for (std::size_t I = 0; I < Lengths.size(); ++I)
      if (Lengths[I] != 0) C[I] = Next[Lengths[I]]++;
    return C;
  }
};

// zlib's rules for each block's three codes, as libpng applies them, on a 1 x 1 picture of
// zeros: over-subscribed and incomplete sets are refused, but for a single code of one bit
// among the literals and lengths or the distances (or no distance code at all); the blocks
// before and after a block checked read on as before.
TEST(PngStream, EachBlocksCodesAreHeldToZlibsRules) {
  const auto Lengths = [](std::initializer_list<std::pair<int, int>> Set, std::size_t N) {
    std::vector<int> L(N, 0);
    for (const auto& [Symbol, Length] : Set)
      L[static_cast<std::size_t>(Symbol)] = Length;
    return L;
  };
  const std::vector<int> CodeLengths = Lengths({{0, 1}, {1, 2}, {2, 2}}, 19);
  const struct {
    const char* Name;
    std::vector<int> Lit, Dist, CodeLengths;
    bool EmptyFirst;  // an empty fixed block before, and an empty dynamic one with one code
    const char* Fault;
  } Cases[] = {
      {"complete codes, one distance code of one bit", Lengths({{0, 1}, {256, 1}}, 257),
       Lengths({{0, 1}}, 1), CodeLengths, false, nullptr},
      {"no distance code", Lengths({{0, 1}, {256, 1}}, 257), Lengths({}, 1), CodeLengths, false,
       nullptr},
      {"after blocks of one code each", Lengths({{0, 1}, {256, 1}}, 257), Lengths({{1, 1}}, 2),
       CodeLengths, true, nullptr},
      {"code length code incomplete", Lengths({{0, 1}, {256, 1}}, 257), Lengths({{0, 1}}, 1),
       Lengths({{0, 2}, {1, 2}, {2, 2}}, 19), false, "IDAT: invalid code lengths set"},
      {"code length code over-subscribed", Lengths({{0, 1}, {256, 1}}, 257), Lengths({{0, 1}}, 1),
       Lengths({{0, 1}, {1, 1}, {2, 1}}, 19), false, "IDAT: invalid code lengths set"},
      {"literals over-subscribed", Lengths({{0, 1}, {1, 1}, {256, 1}}, 257), Lengths({{0, 1}}, 1),
       CodeLengths, false, "IDAT: invalid literal/lengths set"},
      {"literals incomplete", Lengths({{0, 2}, {256, 2}}, 257), Lengths({{0, 1}}, 1), CodeLengths,
       false, "IDAT: invalid literal/lengths set"},
      {"distances incomplete", Lengths({{0, 1}, {256, 1}}, 257), Lengths({{0, 2}, {1, 2}}, 2),
       CodeLengths, false, "IDAT: invalid distances set"},
      {"distances incomplete after good blocks", Lengths({{0, 1}, {256, 1}}, 257),
       Lengths({{0, 2}, {1, 2}}, 2), CodeLengths, true, "IDAT: invalid distances set"},
  };
  TForm F = RandomForm(1, 1, 3, 1);
  std::fill(F.Samples.begin(), F.Samples.end(), std::uint16_t{0});
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TDeflateWriter W;
    if (C.EmptyFirst) {
      W.EmptyFixed(false);
      W.Dynamic(false, Lengths({{256, 1}}, 257), Lengths({}, 1), CodeLengths);
      W.Symbol(256);
    }
    W.Dynamic(true, C.Lit, C.Dist, C.CodeLengths);
    for (int I = 0; I < 4; ++I)
      W.Symbol(0);  // the filter byte and three zero samples
    W.Symbol(256);
    TBytes File = Part(Assemble(F), 0, 33);
    Chunk(File, "IDAT", W.Zlib());
    Chunk(File, "IEND", {});
    const png_reference::TReference Ref = png_reference::LibpngReads(File);
    if (C.Fault == nullptr) {
      ASSERT_TRUE(Ref.Accepted) << Ref.Message;
      EXPECT_EQ(Decode(File), ExpectedBgr(F));
    } else {
      ASSERT_FALSE(Ref.Accepted);
      EXPECT_EQ(Ref.Message, C.Fault);
      EXPECT_EQ(RefusalOf(File), std::string("PNG image is not valid: ") + C.Fault);
    }
  }
}

}  // namespace
}  // namespace platform
