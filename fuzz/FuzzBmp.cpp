// TBitmap::LoadFromStream on arbitrary bytes: a refused file leaves the picture as it
// was; an accepted one gives rows with zero padding that survive a save and reload, and its
// alpha, where it has some, survives them too.
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "FuzzSupport.h"
#include "platform/Graphics.h"

namespace {

using fuzz::Check;
using platform::TBitmap;

std::vector<std::uint8_t> Pixels(const TBitmap& B) {
  const std::uint8_t* P = B.Bits();
  return std::vector<std::uint8_t>(
      P, P + std::size_t{B.Stride()} * static_cast<std::size_t>(B.Height()));
}

// Pictures above this many pixels are skipped where their cost is mostly filling memory.
constexpr std::int64_t LargePixels = std::int64_t{1} << 16;

std::uint32_t Le32(const std::uint8_t* P) {
  return std::uint32_t{P[0]} | std::uint32_t{P[1]} << 8 | std::uint32_t{P[2]} << 16 |
         std::uint32_t{P[3]} << 24;
}

// A run-length file of a hundred bytes may rightly describe a picture of hundreds of
// megabytes, and decoding it is then mostly filling memory. Left alone, the fuzzer
// spends nearly all its time on such files; the code they reach is the same for small
// pictures, so large run-length pictures are passed over. Every header of 20 bytes or more
// (Windows, and the OS/2 headers of 16 to 64 bytes that reach the compression field) puts
// the width, height and compression at the same places.
bool LargeRunLengthPicture(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 34 || Le32(Data + 14) < 20) return false;
  const std::uint32_t Compression = Le32(Data + 30);
  if (Compression != platform::BI_RLE8 && Compression != platform::BI_RLE4) return false;
  const std::int64_t Width = static_cast<std::int32_t>(Le32(Data + 18));
  const std::int64_t Height = static_cast<std::int32_t>(Le32(Data + 22));
  return std::abs(Width) * std::abs(Height) > LargePixels;
}

void CheckFile(const std::uint8_t* Data, std::size_t Size) {
  if (LargeRunLengthPicture(Data, Size)) return;
  const std::string_view Input(reinterpret_cast<const char*>(Data), Size);
  TBitmap Picture;
  Picture.SetSize(3, 2);
  for (std::int32_t Y = 0; Y < 2; ++Y)
    for (std::int32_t X = 0; X < 9; ++X)
      Picture.ScanLine(Y)[X] = static_cast<std::uint8_t>(0x40 + 9 * Y + X);
  const std::vector<std::uint8_t> Before = Pixels(Picture);

  std::istringstream In(std::string(Input), std::ios::binary);
  try {
    Picture.LoadFromStream(In);
  } catch (const platform::Exception&) {
    Check(Picture.Width() == 3 && Picture.Height() == 2 && Pixels(Picture) == Before &&
              !Picture.HasAlpha(),
          "a refused file changed the picture", Input);
    return;
  }

  Check(Picture.Width() >= 0 && Picture.Height() >= 0 &&
            std::int64_t{Picture.Width()} * Picture.Height() <= TBitmap::MaxPixels,
        "an accepted file gave an impossible size", Input);
  const std::size_t RowBytes = 3 * static_cast<std::size_t>(Picture.Width());
  for (std::int32_t Y = 0; Y < Picture.Height(); ++Y) {
    const std::uint8_t* Row = Picture.ScanLine(Y);
    for (std::size_t I = RowBytes; I < Picture.Stride(); ++I)
      Check(Row[I] == 0, "row padding is not zero", Input);
  }
  // Saving and reloading holds several more copies of the picture: past this size the
  // round trip would test the memory limit rather than the codec.
  if (Picture.Empty() || std::int64_t{Picture.Width()} * Picture.Height() > LargePixels) return;

  std::ostringstream Out(std::ios::binary);
  Picture.SaveToStream(Out);
  TBitmap Again;
  std::istringstream Saved(Out.str(), std::ios::binary);
  try {
    Again.LoadFromStream(Saved);
  } catch (const platform::Exception&) {
    fuzz::Finding("the saved picture does not load", Input);
  }
  Check(Again.Width() == Picture.Width() && Again.Height() == Picture.Height() &&
            std::memcmp(
                Again.Bits(), Picture.Bits(),
                std::size_t{Picture.Stride()} * static_cast<std::size_t>(Picture.Height())) == 0,
        "save and reload changed the picture", Input);
  // Alpha below 255 somewhere is written and read back; alpha of 255 throughout is written as
  // none at all.
  Check(Again.HasAlpha() == Picture.Translucent(), "save and reload changed whether it has alpha",
        Input);
  if (Again.HasAlpha())
    for (std::int32_t Y = 0; Y < Picture.Height(); ++Y)
      Check(std::memcmp(Again.AlphaLine(Y), Picture.AlphaLine(Y),
                        static_cast<std::size_t>(Picture.Width())) == 0,
            "save and reload changed the alpha", Input);
}

// Seeds: small files of every depth and compression, written here from first
// principles so that no outside file is needed.

class TWriter {
 public:
  void U8(std::uint32_t V) { FBytes.push_back(static_cast<std::uint8_t>(V)); }
  void U16(std::uint32_t V) {
    U8(V & 0xFF);
    U8(V >> 8);
  }
  void U32(std::uint32_t V) {
    U16(V & 0xFFFF);
    U16(V >> 16);
  }
  void I32(std::int32_t V) { U32(static_cast<std::uint32_t>(V)); }
  void Bytes(const std::vector<std::uint8_t>& B) {
    FBytes.insert(FBytes.end(), B.begin(), B.end());
  }
  std::vector<std::uint8_t>& Result() { return FBytes; }

 private:
  std::vector<std::uint8_t> FBytes;
};

struct TSeedFile {
  std::int32_t Width;
  std::int32_t Height;  // negative: rows stored top-down
  std::uint16_t BitCount;
  std::uint32_t Compression;
  std::uint32_t HeaderSize;     // 12 (core), 40, 108 or 124
  std::uint32_t Colors;         // palette entries written; 0 for direct colour
  std::uint32_t Masks[3];       // red, green, blue for BI_BITFIELDS
  std::uint32_t AlphaMask = 0;  // in a header of 108 or 124 bytes
};

// The palette index or packed value of a pixel: runs of two, shifted per row, so that
// the run-length encoders meet both runs and literals.
std::uint32_t Sample(const TSeedFile& S, std::int32_t X, std::int32_t Y) {
  const std::uint32_t V = static_cast<std::uint32_t>(X / 2 + 3 * Y + (X == S.Width - 1 ? 5 : 0));
  if (S.Colors != 0) return V % S.Colors;
  return (V * 0x9E3779B1u) >> (32 - S.BitCount);
}

std::vector<std::uint8_t> RowOf(const TSeedFile& S, std::int32_t Y) {
  std::vector<std::uint32_t> Values;
  for (std::int32_t X = 0; X < S.Width; ++X)
    Values.push_back(Sample(S, X, Y));
  return std::vector<std::uint8_t>(Values.begin(), Values.end());
}

// Rows padded to four bytes, bottom row first unless the height is negative (the file
// order is the row order as stored either way).
std::vector<std::uint8_t> RawPixels(const TSeedFile& S) {
  std::vector<std::uint8_t> Out;
  const std::int32_t Rows = S.Height < 0 ? -S.Height : S.Height;
  for (std::int32_t Y = 0; Y < Rows; ++Y) {
    std::uint64_t Bits = 0;
    int Filled = 0;
    std::vector<std::uint8_t> Row;
    for (std::int32_t X = 0; X < S.Width; ++X) {
      const std::uint32_t V = Sample(S, X, Y);
      if (S.BitCount < 8) {
        Bits = (Bits << S.BitCount) | V;
        Filled += S.BitCount;
        if (Filled == 8) {
          Row.push_back(static_cast<std::uint8_t>(Bits));
          Bits = 0;
          Filled = 0;
        }
      } else {
        for (int B = 0; B < S.BitCount / 8; ++B)
          Row.push_back(static_cast<std::uint8_t>(V >> (8 * B)));
      }
    }
    if (Filled != 0) Row.push_back(static_cast<std::uint8_t>(Bits << (8 - Filled)));
    while (Row.size() % 4 != 0)
      Row.push_back(0);
    Out.insert(Out.end(), Row.begin(), Row.end());
  }
  return Out;
}

// Run-length encoding of 8-bit (Nibbles false) or 4-bit indices: encoded runs for
// repeats, absolute runs of three or more for the rest, end of line, end of bitmap.
std::vector<std::uint8_t> RlePixels(const TSeedFile& S) {
  const bool Nibbles = S.BitCount == 4;
  std::vector<std::uint8_t> Out;
  for (std::int32_t Y = 0; Y < S.Height; ++Y) {
    const std::vector<std::uint8_t> Row = RowOf(S, Y);
    const std::size_t W = Row.size();
    for (std::size_t I = 0; I < W;) {
      std::size_t Run = 1;
      while (I + Run < W && Run < 255 && Row[I + Run] == Row[I])
        ++Run;
      if (Run >= 2) {
        Out.push_back(static_cast<std::uint8_t>(Run));
        Out.push_back(static_cast<std::uint8_t>(Nibbles ? Row[I] * 0x11 : Row[I]));
        I += Run;
        continue;
      }
      std::size_t J = I;
      while (J < W && J - I < 255 && !(J + 1 < W && Row[J] == Row[J + 1]))
        ++J;
      const std::size_t Literal = J - I;
      if (Literal >= 3) {
        Out.push_back(0);
        Out.push_back(static_cast<std::uint8_t>(Literal));
        std::size_t Written = 0;
        for (std::size_t K = I; K < J; K += Nibbles ? 2 : 1, ++Written) {
          if (Nibbles)
            Out.push_back(static_cast<std::uint8_t>(Row[K] << 4 | (K + 1 < J ? Row[K + 1] : 0)));
          else
            Out.push_back(Row[K]);
        }
        if (Written % 2 != 0) Out.push_back(0);
      } else {
        for (std::size_t K = I; K < J; ++K) {
          Out.push_back(1);
          Out.push_back(static_cast<std::uint8_t>(Nibbles ? Row[K] << 4 : Row[K]));
        }
      }
      I = J;
    }
    Out.push_back(0);
    Out.push_back(Y + 1 == S.Height ? 1 : 0);
  }
  return Out;
}

std::vector<std::uint8_t> File(const TSeedFile& S, const std::vector<std::uint8_t>& PixelData) {
  const bool Core = S.HeaderSize == 12;
  const bool TrailingMasks = S.Compression == platform::BI_BITFIELDS && S.HeaderSize == 40;
  const std::uint32_t PaletteBytes = S.Colors * (Core ? 3 : 4);
  const std::uint32_t Offset = 14 + S.HeaderSize + (TrailingMasks ? 12 : 0) + PaletteBytes;
  const auto DataSize = static_cast<std::uint32_t>(PixelData.size());
  TWriter W;
  W.U8('B');
  W.U8('M');
  W.U32(Offset + DataSize);
  W.U32(0);
  W.U32(Offset);
  W.U32(S.HeaderSize);
  if (Core) {
    W.U16(static_cast<std::uint32_t>(S.Width));
    W.U16(static_cast<std::uint32_t>(S.Height));
    W.U16(1);
    W.U16(S.BitCount);
  } else {
    W.I32(S.Width);
    W.I32(S.Height);
    W.U16(1);
    W.U16(S.BitCount);
    W.U32(S.Compression);
    W.U32(S.Compression == platform::BI_RGB ? 0 : DataSize);
    W.I32(2835);  // 72 dots per inch
    W.I32(2835);
    W.U32(S.Colors);
    W.U32(0);
    if (S.HeaderSize >= 108) {
      for (std::uint32_t M : S.Masks)
        W.U32(M);
      W.U32(S.AlphaMask);
      W.U32(0x73524742);  // 'sRGB'
      for (int I = 0; I < 12; ++I)
        W.U32(0);  // end points and gamma, unused for sRGB
      if (S.HeaderSize == 124)
        for (int I = 0; I < 4; ++I)
          W.U32(I == 0 ? 4 : 0);  // intent; no profile
    }
    if (TrailingMasks)
      for (std::uint32_t M : S.Masks)
        W.U32(M);
  }
  for (std::uint32_t I = 0; I < S.Colors; ++I) {
    W.U8(I * 37 + 11);   // blue
    W.U8(I * 91 + 3);    // green
    W.U8(255 - I * 13);  // red
    if (!Core) W.U8(0);
  }
  W.Bytes(PixelData);
  return std::move(W.Result());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  CheckFile(Data, Size);
  return 0;
}

fuzz::TSeeds FuzzSeeds() {
  using platform::BI_BITFIELDS;
  using platform::BI_RGB;
  using platform::BI_RLE4;
  using platform::BI_RLE8;
  const TSeedFile Plain[] = {
      {5, 3, 1, BI_RGB, 40, 2, {}},
      {3, 2, 4, BI_RGB, 40, 16, {}},
      {7, 3, 4, BI_RGB, 40, 5, {}},
      {5, 4, 8, BI_RGB, 40, 256, {}},
      {3, 3, 8, BI_RGB, 40, 12, {}},
      {3, -2, 8, BI_RGB, 40, 12, {}},
      {3, 2, 16, BI_RGB, 40, 0, {}},
      {3, 2, 16, BI_BITFIELDS, 40, 0, {0xF800, 0x07E0, 0x001F}},
      {5, 4, 24, BI_RGB, 40, 0, {}},
      {1, 1, 24, BI_RGB, 40, 0, {}},
      {5, -4, 24, BI_RGB, 40, 0, {}},
      {3, 2, 32, BI_RGB, 40, 0, {}},
      {3, 2, 32, BI_BITFIELDS, 40, 0, {0x00FF0000, 0x0000FF00, 0x000000FF}},
      {3, 2, 32, BI_BITFIELDS, 40, 0, {0x000003FF, 0x000FFC00, 0x3FF00000}},
      {3, 2, 32, BI_BITFIELDS, 108, 0, {0x00FF0000, 0x0000FF00, 0x000000FF}},
      {3, 2, 16, BI_BITFIELDS, 124, 0, {0x7C00, 0x03E0, 0x001F}},
      // With alpha: an alpha mask in the larger headers, of 8 bits and of 4.
      {3, 2, 32, BI_BITFIELDS, 108, 0, {0x00FF0000, 0x0000FF00, 0x000000FF}, 0xFF000000},
      {5, -3, 32, BI_BITFIELDS, 124, 0, {0x00FF0000, 0x0000FF00, 0x000000FF}, 0xFF000000},
      {3, 2, 32, BI_BITFIELDS, 108, 0, {0x00FF0000, 0x0000FF00, 0x000000FF}, 0x0F000000},
      {3, 2, 24, BI_RGB, 124, 0, {}},
      {5, 3, 8, BI_RGB, 12, 6, {}},
      {5, 3, 24, BI_RGB, 12, 0, {}},
      {4, 2, 1, BI_RGB, 12, 2, {}},
  };
  const TSeedFile Rle[] = {
      {7, 3, 8, BI_RLE8, 40, 9, {}},
      {1, 1, 8, BI_RLE8, 40, 2, {}},
      {9, 4, 4, BI_RLE4, 40, 16, {}},
      {5, 2, 4, BI_RLE4, 40, 3, {}},
  };
  fuzz::TSeeds Seeds;
  for (const TSeedFile& S : Plain)
    Seeds.push_back(File(S, RawPixels(S)));
  for (const TSeedFile& S : Rle)
    Seeds.push_back(File(S, RlePixels(S)));
  // A delta escape (right 2, up 1) and an early end of bitmap: the skipped pixels are
  // the codec's to fill.
  const TSeedFile Delta{6, 3, 8, BI_RLE8, 40, 4, {}};
  Seeds.push_back(File(Delta, {3, 1, 0, 2, 2, 1, 1, 2, 0, 0, 6, 3, 0, 1}));
  return Seeds;
}
