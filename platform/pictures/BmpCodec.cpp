// Windows BMP files, read into and written from TBitmap's 24-bit layout.
//
// Read: a 14-byte "BM" file header and an info header of 12 bytes (OS/2 1.x: 16-bit width
// and height, RGBTRIPLE colour table; a table shorter than 2^bits entries ends where the
// pixels begin), of 40, 52, 56, 108 or 124 bytes (Windows: RGBQUAD colour table), or of
// another size from 16 to 64 bytes that ends between two of its fields (OS/2 2.x: the
// Windows fields as far as the header goes, the others zero; its own Huffman and RLE24
// compressions are refused; a size that ends inside a field, such as 39, is refused, as the
// field would be read from half its bytes); 1, 4
// and 8 bits per pixel through the colour table, 16 bits (5-5-5 unless BI_BITFIELDS says
// otherwise), 24 bits, 32 bits (BI_RGB or BI_BITFIELDS), BI_RLE8 and BI_RLE4; rows bottom-up
// or, uncompressed, top-down. Bit-field masks follow a 40-byte header as three DWORDs and
// lie inside the larger headers; a mask must be non-zero, contiguous and inside the pixel.
// A field of n bits becomes 8 bits as the nearest of v * 255 / (2^n - 1), which is exact
// for every n (the quotient is never halfway between two integers). Pixels that an RLE
// stream leaves unset take the colour of table entry 0, as an index of 0 would. An RLE run
// or absolute block that overshoots its row is clipped to it (common writers emit such runs
// when the width is not a multiple of four), and an RLE stream that ends without its end
// of bitmap ends the picture there; runs past the last row and deltas past the picture
// are refused.
// The file header's size field, the image size field and the resolution are not used: many
// writers fill them carelessly, and the pixels are located by bfOffBits and the geometry.
// Alpha is read from one form alone, the one that states it beyond doubt: 32 bits, BI_BITFIELDS
// and an info header of 108 or 124 bytes whose alpha mask is non-zero and contiguous, scaled
// as the colour fields are. Elsewhere the fourth byte of a 32-bit pixel is padding to many
// writers, and it stays ignored, as does an alpha mask that is not contiguous.
//
// Written: 24 bits, bottom-up, BI_RGB, a 40-byte info header, no resolution (0 pixels per
// metre: the picture carries none), zero padding bytes whatever the picture's padding holds.
// A picture with some alpha below 255: 32 bits in the form above that is read with alpha, a
// 108-byte header with the sRGB colour space. An empty picture is refused, as no reader (this
// one included) takes a width of 0.
#include "platform/pictures/BmpCodec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Graphics.h"
#include "platform/pictures/ByteStreams.h"

namespace platform {

namespace {

constexpr const char* Truncated = "Bitmap image is truncated";
constexpr const char* BadIndex = "Bitmap colour index out of range";

constexpr std::uint64_t FileHeaderSize = 14;
constexpr std::uint64_t InfoHeaderSize = 40;

// Where an OS/2 2.x header may end: after any of its fields, the first four (size, width,
// height, planes and bit count) being always there. Its fields are the Windows header's
// ten, then units, reserved, recording and rendering (two bytes each), two sizes, the colour
// encoding and an identifier (four each).
bool Os2HeaderSize(std::uint32_t Size) {
  constexpr std::uint32_t Ends[] = {16, 20, 24, 28, 32, 36, 40, 42, 44, 46, 48, 52, 56, 60, 64};
  return std::find(std::begin(Ends), std::end(Ends), Size) != std::end(Ends);
}

[[noreturn]] void Fail(const std::string& Message) {
  throw EInvalidGraphic(Message);
}

std::uint16_t GetU16(const std::uint8_t* P) {
  return static_cast<std::uint16_t>(P[0] | P[1] << 8);
}

std::uint32_t GetU32(const std::uint8_t* P) {
  return std::uint32_t{P[0]} | std::uint32_t{P[1]} << 8 | std::uint32_t{P[2]} << 16 |
         std::uint32_t{P[3]} << 24;
}

void PutU16(std::uint8_t* P, std::uint32_t V) {
  P[0] = static_cast<std::uint8_t>(V);
  P[1] = static_cast<std::uint8_t>(V >> 8);
}

void PutU32(std::uint8_t* P, std::uint32_t V) {
  PutU16(P, V);
  PutU16(P + 2, V >> 16);
}

// Bytes in one row of Width pixels of BitCount bits, rounded up to a whole DWORD. In 64 bits
// so that no width a file can state overflows it.
constexpr std::uint64_t RowBytes(std::int64_t Width, std::uint32_t BitCount) {
  return (static_cast<std::uint64_t>(Width) * BitCount + 31) / 32 * 4;
}

// A colour as it is stored in the 24-bit rows, with a fourth byte so that a run of pixels
// can be stored four bytes at a time, each store's last byte overwritten by the next pixel.
using TColour = std::array<std::uint8_t, 4>;

struct TPalette {
  std::array<TColour, 256> Entries{};
  std::uint32_t Count = 0;

  const std::uint8_t* operator[](std::uint32_t Index) const {
    if (Index >= Count) Fail(BadIndex);
    return Entries[Index].data();
  }
};

// Stores Count copies of Colour from Dst on, never writing past the last pixel's 3 bytes.
void FillPixels(std::uint8_t* Dst, const std::uint8_t* Colour, std::int64_t Count) {
  for (std::int64_t I = 1; I < Count; ++I, Dst += 3)
    std::memcpy(Dst, Colour, 4);
  if (Count > 0) std::memcpy(Dst, Colour, 3);
}

// One field of a 16- or 32-bit pixel, and its scale to 8 bits.
class TChannel {
 public:
  TChannel() = default;
  explicit TChannel(std::uint32_t Mask)
      : FMask(Mask), FShift(static_cast<std::uint32_t>(std::countr_zero(Mask))) {
    const std::uint32_t Bits = static_cast<std::uint32_t>(std::popcount(Mask));
    FMax = Bits >= 32 ? std::numeric_limits<std::uint32_t>::max() : (std::uint32_t{1} << Bits) - 1;
    FSmall = Bits <= 8;
    if (FSmall)
      for (std::uint32_t V = 0; V <= FMax; ++V)
        FTable[V] = Scale(V);
  }

  std::uint8_t Of(std::uint32_t Pixel) const {
    const std::uint32_t V = (Pixel & FMask) >> FShift;
    return FSmall ? FTable[V] : Scale(V);
  }

 private:
  std::uint8_t Scale(std::uint32_t V) const {
    return static_cast<std::uint8_t>((std::uint64_t{V} * 255 + FMax / 2) / FMax);
  }

  std::uint32_t FMask = 0, FShift = 0, FMax = 1;
  bool FSmall = true;
  std::array<std::uint8_t, 256> FTable{};
};

void CheckMask(std::uint32_t Mask, std::uint32_t BitCount) {
  if (Mask == 0) Fail("Bitmap bit field mask is zero");
  if (BitCount < 32 && (Mask >> BitCount) != 0)
    Fail("Bitmap bit field mask is wider than the pixel");
  const std::uint32_t Low = Mask >> std::countr_zero(Mask);
  if ((Low & (Low + 1)) != 0) Fail("Bitmap bit field mask is not contiguous");
}

struct THeader {
  std::int64_t Width = 0;
  std::int64_t Height = 0;  // rows, always positive
  bool TopDown = false;
  std::uint32_t BitCount = 0;
  std::uint32_t Compression = BI_RGB;
  std::array<std::uint32_t, 3> Masks{};  // red, green, blue
  std::uint32_t AlphaMask = 0;           // 0: the picture has no alpha
};

// A row of colour-table indices, IndexOf(X) giving the index of pixel X (Width >= 1).
template <class TIndexOf>
void PaletteRow(const TPalette& Palette, std::int64_t Width, std::uint8_t* Dst, TIndexOf IndexOf) {
  for (std::int64_t X = 0; X + 1 < Width; ++X, Dst += 3)
    std::memcpy(Dst, Palette[IndexOf(X)], 4);
  std::memcpy(Dst, Palette[IndexOf(Width - 1)], 3);
}

// Rows of the uncompressed forms, each decoded from Src into Dst (Width pixels), and for a
// picture with alpha its row of alpha into AlphaDst.
void DecodeRow(const THeader& H, const TPalette& Palette, const std::array<TChannel, 3>& Channels,
               const TChannel& Alpha, const std::uint8_t* Src, std::uint8_t* Dst,
               std::uint8_t* AlphaDst) {
  if (AlphaDst != nullptr)
    for (std::int64_t X = 0; X < H.Width; ++X)
      AlphaDst[X] = Alpha.Of(GetU32(Src + 4 * X));
  const std::int64_t W = H.Width;
  switch (H.BitCount) {
    case 1:
      PaletteRow(Palette, W, Dst, [Src](std::int64_t X) -> std::uint32_t {
        return std::uint32_t{Src[X >> 3]} >> (7 - (X & 7)) & 1u;
      });
      break;
    case 4:
      PaletteRow(Palette, W, Dst, [Src](std::int64_t X) -> std::uint32_t {
        return std::uint32_t{Src[X >> 1]} >> ((X & 1) ? 0 : 4) & 15u;
      });
      break;
    case 8:
      PaletteRow(Palette, W, Dst, [Src](std::int64_t X) -> std::uint32_t { return Src[X]; });
      break;
    case 24:
      std::memcpy(Dst, Src, static_cast<std::size_t>(3 * W));
      break;
    default:  // 16 or 32
      if (H.BitCount == 32 && H.Masks == std::array<std::uint32_t, 3>{0xFF0000, 0xFF00, 0xFF}) {
        for (std::int64_t X = 0; X < W; ++X, Src += 4, Dst += 3)
          std::memcpy(Dst, Src, 3);
      } else if (H.BitCount == 32) {
        for (std::int64_t X = 0; X < W; ++X, Src += 4, Dst += 3) {
          const std::uint32_t P = GetU32(Src);
          Dst[0] = Channels[2].Of(P);
          Dst[1] = Channels[1].Of(P);
          Dst[2] = Channels[0].Of(P);
        }
      } else {
        for (std::int64_t X = 0; X < W; ++X, Src += 2, Dst += 3) {
          const std::uint32_t P = GetU16(Src);
          Dst[0] = Channels[2].Of(P);
          Dst[1] = Channels[1].Of(P);
          Dst[2] = Channels[0].Of(P);
        }
      }
      break;
  }
}

// The RLE stream from the source into the pre-filled bottom-up rows at Out. A run or an
// absolute block that goes past the end of its row writes the pixels that fit and is
// consumed whole, as common writers emit such runs for widths that are not a multiple of
// four; the end of the stream ends the picture as an end of bitmap would, with the pixels
// that the bytes there give.
void DecodeRle(const THeader& H, const TPalette& Palette, TByteSource& Source, std::uint8_t* Out,
               std::uint64_t Stride) {
  const bool Four = H.Compression == BI_RLE4;
  std::int64_t X = 0, Y = 0;
  const auto At = [&]() {
    return Out + (static_cast<std::uint64_t>(Y) * Stride + static_cast<std::uint64_t>(3 * X));
  };
  // The pixels of a run that lie inside its row.
  const auto Fitting = [&](std::int64_t Count) {
    if (Y >= H.Height) Fail("Bitmap RLE run is past the picture");
    return std::min(Count, H.Width - X);
  };
  for (;;) {
    std::span<const std::uint8_t> Op = Source.Peek(2);
    if (Op.size() < 2) return;
    const std::uint32_t Count = Op[0], Value = Op[1];
    Source.Skip(2);
    if (Count > 0) {
      const std::int64_t Fit = Fitting(Count);
      if (!Four) {
        FillPixels(At(), Palette[Value], Fit);
      } else {
        const std::uint8_t* Pair[2] = {Palette[Value >> 4],
                                       Count > 1 ? Palette[Value & 15] : nullptr};
        std::uint8_t* Dst = At();
        for (std::int64_t I = 0; I < Fit; ++I, Dst += 3)
          std::memcpy(Dst, Pair[I & 1], 3);
      }
      X += Fit;
    } else if (Value == 0) {  // end of line
      if (Y >= H.Height) Fail("Bitmap RLE line end is past the picture");
      X = 0;
      ++Y;
    } else if (Value == 1) {  // end of bitmap
      return;
    } else if (Value == 2) {  // delta
      const std::span<const std::uint8_t> Delta = Source.Peek(2);
      if (Delta.size() < 2) return;
      const std::int64_t DX = Delta[0], DY = Delta[1];
      Source.Skip(2);
      if (X + DX > H.Width) Fail("Bitmap RLE delta is past its row");
      if (Y + DY > H.Height) Fail("Bitmap RLE delta is past the picture");
      X += DX;
      Y += DY;
    } else {  // absolute run of Value pixels, padded to a 16-bit boundary
      const std::size_t Bytes = Four ? (Value + 1) / 2 : Value;
      const std::span<const std::uint8_t> Block = Source.Peek(Bytes + (Bytes & 1));
      // Where the stream ends inside the block, the pixels its bytes hold are the last.
      const std::int64_t Present =
          Block.size() >= Bytes ? Value
                                : static_cast<std::int64_t>(Four ? 2 * Block.size() : Block.size());
      const std::int64_t Fit = std::min(Fitting(Value), Present);
      std::uint8_t* Dst = At();
      for (std::int64_t I = 0; I < Fit; ++I, Dst += 3) {
        const std::uint32_t Index =
            Four ? std::uint32_t{Block[static_cast<std::size_t>(I >> 1)]} >> ((I & 1) ? 0 : 4) & 15u
                 : Block[static_cast<std::size_t>(I)];
        std::memcpy(Dst, Palette[Index], 3);
      }
      if (Present < Value) return;
      Source.Skip(Block.size());
      X += Fit;
    }
  }
}

// Reads exactly Count bytes, or fails with Message.
void ReadExact(TByteSource& Source, void* To, std::size_t Count, const char* Message = Truncated) {
  if (Source.Read(To, Count) != Count) Fail(Message);
}

}  // namespace

TDecodedBitmap DecodeBmp(TByteSource& Source) {
  // The file header and the info header's size, then the rest of the info header.
  std::array<std::uint8_t, FileHeaderSize + 124 + 12> Head{};
  const std::size_t Got = Source.Read(Head.data(), FileHeaderSize + 4);
  const std::uint8_t* F = Head.data();
  if (Got < 2) Fail(Truncated);
  if (F[0] != 'B' || F[1] != 'M') Fail("Bitmap signature is not valid");
  if (Got < FileHeaderSize + 4) Fail(Truncated);
  const std::uint32_t OffBits = GetU32(F + 10);
  const std::uint32_t HeaderSize = GetU32(F + 14);
  const bool Windows = HeaderSize == 40 || HeaderSize == 52 || HeaderSize == 56 ||
                       HeaderSize == 108 || HeaderSize == 124;
  const bool Os2 = !Windows && Os2HeaderSize(HeaderSize);
  if (HeaderSize > 16 && HeaderSize < 64 && !Windows && !Os2)
    Fail("Unsupported bitmap header size " + std::to_string(HeaderSize) +
         ": it ends inside a field of the header");
  if (HeaderSize != 12 && !Windows && !Os2)
    Fail("Unsupported bitmap header size " + std::to_string(HeaderSize));
  ReadExact(Source, Head.data() + FileHeaderSize + 4, HeaderSize - 4);

  const bool Core = HeaderSize == 12;
  const std::uint8_t* I = F + FileHeaderSize;
  THeader H;
  std::uint32_t Planes, ClrUsed = 0;
  if (Core) {
    H.Width = GetU16(I + 4);
    H.Height = GetU16(I + 6);
    Planes = GetU16(I + 8);
    H.BitCount = GetU16(I + 10);
  } else {
    H.Width = static_cast<std::int32_t>(GetU32(I + 4));
    H.Height = static_cast<std::int32_t>(GetU32(I + 8));
    Planes = GetU16(I + 12);
    H.BitCount = GetU16(I + 14);
    H.Compression = GetU32(I + 16);
    ClrUsed = GetU32(I + 32);
  }
  if (H.Width <= 0) Fail("Invalid bitmap width " + std::to_string(H.Width));
  if (H.Height == 0 || H.Height == std::numeric_limits<std::int32_t>::min())
    Fail("Invalid bitmap height " + std::to_string(H.Height));
  H.TopDown = H.Height < 0;
  if (H.TopDown) H.Height = -H.Height;
  if (Planes != 1) Fail("Invalid bitmap plane count " + std::to_string(Planes));
  const std::uint32_t B = H.BitCount;
  if (!(B == 1 || B == 4 || B == 8 || B == 24 || (!Core && (B == 16 || B == 32))))
    Fail("Unsupported bitmap bit count " + std::to_string(B));
  const std::uint32_t C = H.Compression;
  if (Os2 && C != BI_RGB && C != BI_RLE8 && C != BI_RLE4)
    Fail("Unsupported OS/2 bitmap compression " + std::to_string(C));
  if (C != BI_RGB && C != BI_RLE8 && C != BI_RLE4 && C != BI_BITFIELDS)
    Fail("Unsupported bitmap compression " + std::to_string(C));
  if ((C == BI_RLE8 && B != 8) || (C == BI_RLE4 && B != 4) ||
      (C == BI_BITFIELDS && B != 16 && B != 32))
    Fail("Bitmap compression " + std::to_string(C) + " does not go with " + std::to_string(B) +
         " bits per pixel");
  const bool Rle = C == BI_RLE8 || C == BI_RLE4;
  if (Rle && H.TopDown) Fail("Compressed bitmap cannot be top-down");
  if (H.Width * H.Height > TBitmap::MaxPixels)
    Fail("Bitmap is too large (" + std::to_string(H.Width) + " x " + std::to_string(H.Height) +
         ")");

  // The masks, then the colour table, then (at bfOffBits) the pixels.
  std::uint64_t HeadersEnd = FileHeaderSize + HeaderSize;
  if (C == BI_BITFIELDS) {
    if (HeaderSize == InfoHeaderSize) {
      ReadExact(Source, Head.data() + HeadersEnd, 12);
      HeadersEnd += 12;
    }
    for (std::size_t K = 0; K < 3; ++K) {
      H.Masks[K] = GetU32(F + FileHeaderSize + InfoHeaderSize + 4 * K);
      CheckMask(H.Masks[K], B);
    }
    if (B == 32 && (HeaderSize == 108 || HeaderSize == 124)) {
      const std::uint32_t Mask = GetU32(F + FileHeaderSize + InfoHeaderSize + 12);
      const std::uint32_t Low = Mask == 0 ? 0 : Mask >> std::countr_zero(Mask);
      if (Mask != 0 && (Low & (Low + 1)) == 0) H.AlphaMask = Mask;
    }
  } else if (B == 16) {
    H.Masks = {0x7C00, 0x03E0, 0x001F};
  } else if (B == 32) {
    H.Masks = {0xFF0000, 0xFF00, 0xFF};
  }
  TPalette Palette;
  if (B <= 8) {
    const std::uint32_t Full = std::uint32_t{1} << B;
    Palette.Count = Core || ClrUsed == 0 ? Full : ClrUsed;
    if (Palette.Count > Full) Fail("Bitmap colour table is too large");
  }
  if (OffBits < HeadersEnd) Fail("Bitmap pixel data offset is inside the headers");
  const std::uint64_t EntrySize = Core ? 3 : 4;
  // An OS/2 1.x header states no table size: a shorter table ends at the pixels.
  if (Core && HeadersEnd + Palette.Count * EntrySize > OffBits)
    Palette.Count = static_cast<std::uint32_t>((OffBits - HeadersEnd) / EntrySize);
  const std::uint64_t TableEnd = HeadersEnd + Palette.Count * EntrySize;
  if (TableEnd > OffBits) {
    // Where the file also ends inside the table, that is the fault to name.
    const std::optional<std::uint64_t> Left = Source.Remaining();
    if (Left && HeadersEnd + *Left < TableEnd) Fail(Truncated);
    Fail("Bitmap colour table runs into the pixel data");
  }
  std::array<std::uint8_t, 256 * 4> Table;
  ReadExact(Source, Table.data(), static_cast<std::size_t>(Palette.Count * EntrySize));
  for (std::uint32_t K = 0; K < Palette.Count; ++K)
    std::memcpy(Palette.Entries[K].data(), Table.data() + K * EntrySize, 3);
  if (Source.Skip(OffBits - TableEnd) != OffBits - TableEnd)
    Fail("Bitmap pixel data offset is past the end");

  const std::uint64_t Stride = RowBytes(H.Width, 24);
  const std::uint64_t Total = Stride * static_cast<std::uint64_t>(H.Height);
  const std::size_t PixelBytes = static_cast<std::size_t>(3 * H.Width);
  TDecodedBitmap Result;
  Result.Width = static_cast<std::int32_t>(H.Width);
  Result.Height = static_cast<std::int32_t>(H.Height);

  if (Rle) {
    Result.Bits.assign(static_cast<std::size_t>(Total), 0);
    std::uint8_t* Out = Result.Bits.data();
    const TColour& Background = Palette.Entries[0];
    if (Background != TColour{})
      for (std::int64_t Y = 0; Y < H.Height; ++Y)
        FillPixels(Out + static_cast<std::uint64_t>(Y) * Stride, Background.data(), H.Width);
    DecodeRle(H, Palette, Source, Out, Stride);
    return Result;
  }

  const std::uint64_t SourceStride = RowBytes(H.Width, B);
  const std::uint64_t Need = SourceStride * static_cast<std::uint64_t>(H.Height);
  // A file that cannot hold the rows is refused before memory is set aside for them.
  if (const std::optional<std::uint64_t> Left = Source.Remaining(); Left && *Left < Need)
    Fail(Truncated);
  Result.Bits.resize(static_cast<std::size_t>(Total));
  std::uint8_t* Out = Result.Bits.data();
  const auto ZeroPadding = [&](std::uint8_t* Row) {
    std::memset(Row + PixelBytes, 0, static_cast<std::size_t>(Stride) - PixelBytes);
  };
  if (B == 24) {
    // The stored rows have the held rows' size: they are read where they belong.
    if (!H.TopDown) {
      ReadExact(Source, Out, static_cast<std::size_t>(Total));
    } else {
      for (std::int64_t Y = H.Height; Y-- > 0;)
        ReadExact(Source, Out + static_cast<std::uint64_t>(Y) * Stride,
                  static_cast<std::size_t>(Stride));
    }
    if (PixelBytes != Stride)
      for (std::int64_t Y = 0; Y < H.Height; ++Y)
        ZeroPadding(Out + static_cast<std::uint64_t>(Y) * Stride);
    return Result;
  }

  std::array<TChannel, 3> Channels;
  if (B == 16 || B == 32)
    for (std::size_t K = 0; K < 3; ++K)
      Channels[K] = TChannel(H.Masks[K]);
  TChannel Alpha;
  if (H.AlphaMask != 0) {
    Alpha = TChannel(H.AlphaMask);
    Result.Alpha.resize(static_cast<std::size_t>(H.Width * H.Height));
  }
  // Stored rows are read a block at a time and decoded while they are in the cache.
  const std::uint64_t RowsPerBlock =
      std::max<std::uint64_t>(1, TByteSource::BufferSize * 4 / SourceStride);
  TPixelBuffer Block(
      static_cast<std::size_t>(std::min<std::uint64_t>(RowsPerBlock * SourceStride, Need)));
  for (std::int64_t R = 0; R < H.Height;) {
    const std::int64_t Rows = static_cast<std::int64_t>(
        std::min<std::uint64_t>(RowsPerBlock, static_cast<std::uint64_t>(H.Height - R)));
    ReadExact(Source, Block.data(),
              static_cast<std::size_t>(static_cast<std::uint64_t>(Rows) * SourceStride));
    for (std::int64_t K = 0; K < Rows; ++K, ++R) {
      const std::int64_t Y = H.TopDown ? H.Height - 1 - R : R;
      std::uint8_t* Row = Out + static_cast<std::uint64_t>(Y) * Stride;
      std::uint8_t* AlphaRow =
          H.AlphaMask != 0 ? Result.Alpha.data() + static_cast<std::uint64_t>(H.Height - 1 - Y) *
                                                       static_cast<std::uint64_t>(H.Width)
                           : nullptr;
      DecodeRow(H, Palette, Channels, Alpha,
                Block.data() + static_cast<std::uint64_t>(K) * SourceStride, Row, AlphaRow);
      ZeroPadding(Row);
    }
  }
  return Result;
}

TDecodedBitmap DecodeBmp(std::span<const std::uint8_t> File) {
  TMemorySource Source(File);
  return DecodeBmp(Source);
}

void EncodeBmp(std::int32_t Width, std::int32_t Height, const std::uint8_t* Bits, TByteSink& Out) {
  if (Width == 0 || Height == 0) Fail("Cannot save an empty bitmap");
  if (Width < 0 || Height < 0 || std::int64_t{Width} * Height > TBitmap::MaxPixels ||
      Bits == nullptr)
    Fail("Invalid bitmap size " + std::to_string(Width) + " x " + std::to_string(Height));
  const std::uint64_t Stride = RowBytes(Width, 24);
  const std::uint64_t ImageSize = Stride * static_cast<std::uint64_t>(Height);
  const std::uint64_t OffBits = FileHeaderSize + InfoHeaderSize;

  std::array<std::uint8_t, FileHeaderSize + InfoHeaderSize> Head{};
  Head[0] = 'B';
  Head[1] = 'M';
  PutU32(&Head[2], static_cast<std::uint32_t>(OffBits + ImageSize));
  PutU32(&Head[10], static_cast<std::uint32_t>(OffBits));
  std::uint8_t* I = &Head[FileHeaderSize];
  PutU32(I, static_cast<std::uint32_t>(InfoHeaderSize));
  PutU32(I + 4, static_cast<std::uint32_t>(Width));
  PutU32(I + 8, static_cast<std::uint32_t>(Height));
  PutU16(I + 12, 1);
  PutU16(I + 14, 24);
  PutU32(I + 16, BI_RGB);
  PutU32(I + 20, static_cast<std::uint32_t>(ImageSize));
  Out.Write(Head.data(), Head.size());

  const std::uint64_t PixelBytes = 3 * static_cast<std::uint64_t>(Width);
  if (PixelBytes == Stride) {  // no padding: the rows go out as they are held
    Out.Write(Bits, static_cast<std::size_t>(ImageSize));
    return;
  }
  // Rows are staged in blocks of about the sink's buffer so that the padding written is
  // always zero and each block goes straight through.
  const std::uint64_t RowsPerBlock =
      std::max<std::uint64_t>(1, std::uint64_t{TByteSink::BufferSize} / Stride);
  TPixelBuffer Block(static_cast<std::size_t>(RowsPerBlock * Stride), 0);
  for (std::uint64_t Y = 0; Y < static_cast<std::uint64_t>(Height);) {
    const std::uint64_t Rows = std::min(RowsPerBlock, static_cast<std::uint64_t>(Height) - Y);
    for (std::uint64_t R = 0; R < Rows; ++R)
      std::memcpy(Block.data() + R * Stride, Bits + (Y + R) * Stride,
                  static_cast<std::size_t>(PixelBytes));
    Out.Write(Block.data(), static_cast<std::size_t>(Rows * Stride));
    Y += Rows;
  }
}

bool AnyTranslucent(const std::uint8_t* Alpha, std::size_t Count) {
  // A byte at a time would stop at the first; eight at a time, where most pictures are
  // opaque throughout, is several times faster.
  std::size_t I = 0;
  for (; I + 8 <= Count; I += 8) {
    std::uint64_t Eight;
    std::memcpy(&Eight, Alpha + I, 8);
    if (Eight != ~std::uint64_t{0}) return true;
  }
  for (; I < Count; ++I)
    if (Alpha[I] != 255) return true;
  return false;
}

void EncodeBmp(std::int32_t Width, std::int32_t Height, const std::uint8_t* Bits,
               const std::uint8_t* Alpha, TByteSink& Out) {
  if (Alpha == nullptr || Width <= 0 || Height <= 0 ||
      !AnyTranslucent(Alpha, static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height)))
    return EncodeBmp(Width, Height, Bits, Out);
  if (std::int64_t{Width} * Height > TBitmap::MaxPixels || Bits == nullptr)
    Fail("Invalid bitmap size " + std::to_string(Width) + " x " + std::to_string(Height));
  constexpr std::uint64_t V4HeaderSize = 108;
  const std::uint64_t RowSize = 4 * static_cast<std::uint64_t>(Width);
  const std::uint64_t ImageSize = RowSize * static_cast<std::uint64_t>(Height);
  const std::uint64_t OffBits = FileHeaderSize + V4HeaderSize;

  std::array<std::uint8_t, FileHeaderSize + V4HeaderSize> Head{};
  Head[0] = 'B';
  Head[1] = 'M';
  PutU32(&Head[2], static_cast<std::uint32_t>(OffBits + ImageSize));
  PutU32(&Head[10], static_cast<std::uint32_t>(OffBits));
  std::uint8_t* I = &Head[FileHeaderSize];
  PutU32(I, static_cast<std::uint32_t>(V4HeaderSize));
  PutU32(I + 4, static_cast<std::uint32_t>(Width));
  PutU32(I + 8, static_cast<std::uint32_t>(Height));
  PutU16(I + 12, 1);
  PutU16(I + 14, 32);
  PutU32(I + 16, BI_BITFIELDS);
  PutU32(I + 20, static_cast<std::uint32_t>(ImageSize));
  PutU32(I + 40, 0x00FF0000);  // red
  PutU32(I + 44, 0x0000FF00);  // green
  PutU32(I + 48, 0x000000FF);  // blue
  PutU32(I + 52, 0xFF000000);  // alpha
  PutU32(I + 56, 0x73524742);  // the colour space: 'sRGB'; no end points or gamma then
  Out.Write(Head.data(), Head.size());

  const std::uint64_t Stride = RowBytes(Width, 24);
  const std::uint64_t RowsPerBlock =
      std::max<std::uint64_t>(1, std::uint64_t{TByteSink::BufferSize} / RowSize);
  TPixelBuffer Block(static_cast<std::size_t>(RowsPerBlock * RowSize));
  for (std::uint64_t Y = 0; Y < static_cast<std::uint64_t>(Height);) {
    const std::uint64_t Rows = std::min(RowsPerBlock, static_cast<std::uint64_t>(Height) - Y);
    for (std::uint64_t R = 0; R < Rows; ++R) {
      // Row Y + R from the bottom; the alpha plane's rows go from the top.
      const std::uint8_t* From = Bits + (Y + R) * Stride;
      const std::uint8_t* A = Alpha + (static_cast<std::uint64_t>(Height) - 1 - (Y + R)) *
                                          static_cast<std::uint64_t>(Width);
      std::uint8_t* To = Block.data() + R * RowSize;
      for (std::int32_t X = 0; X < Width; ++X, From += 3, To += 4) {
        std::memcpy(To, From, 3);
        To[3] = A[X];
      }
    }
    Out.Write(Block.data(), static_cast<std::size_t>(Rows * RowSize));
    Y += Rows;
  }
}

void EncodeBmp(std::int32_t Width, std::int32_t Height, const std::uint8_t* Bits,
               std::ostream& Out) {
  TStreamSink Sink(Out);
  EncodeBmp(Width, Height, Bits, Sink);
  Sink.Flush();
}

}  // namespace platform
