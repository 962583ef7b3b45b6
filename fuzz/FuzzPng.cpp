// TBitmap::LoadFromStream on arbitrary bytes, seeded with PNG files of every colour type,
// depth and interlacing, with and without transparency: a refused file leaves the picture as
// it was; an accepted one survives a save as PNG and a reload unchanged. And beside libpng
// called directly: a file it reads is read to the same pixels, a file it refuses is refused,
// but for the named rules of ours (PngReference.h).
#include <zlib.h>

#include <cstring>
#include <random>

#include "PictureHarness.h"
#include "PictureWriters.h"
#include "PngReference.h"
#include "platform/pictures/PngCodec.h"

namespace {

std::uint32_t Be32(const std::uint8_t* P) {
  return std::uint32_t{P[0]} << 24 | std::uint32_t{P[1]} << 16 | std::uint32_t{P[2]} << 8 | P[3];
}

// Puts right the checksum of every whole chunk after the signature; false where none changed.
bool FixChecksums(std::vector<std::uint8_t>& File) {
  bool Changed = false;
  for (std::size_t At = 8; At + 12 <= File.size();) {
    const std::uint32_t Length = Be32(File.data() + At);
    if (Length > File.size() - At - 12) break;
    std::uint8_t* Check = File.data() + At + 8 + Length;
    const auto Crc = static_cast<std::uint32_t>(::crc32(0, File.data() + At + 4, Length + 4));
    if (Be32(Check) != Crc) {
      for (int I = 0; I < 4; ++I)
        Check[I] = static_cast<std::uint8_t>(Crc >> (24 - 8 * I));
      Changed = true;
    }
    At += 12 + std::size_t{Length};
  }
  return Changed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  // The signature, then IHDR: its width and height at bytes 16 and 20.
  // Each side below 2^28 first: the product of two 32-bit sides may not fit.
  constexpr std::int64_t Most = platform::TBitmap::MaxPixels;
  const std::int64_t Pixels = Size >= 24 ? std::min<std::int64_t>(Be32(Data + 16), Most) *
                                               std::min<std::int64_t>(Be32(Data + 20), Most)
                                         : 0;
  fuzz::CheckPicture(
      Data, Size,
      [](const platform::TBitmap& B, platform::TByteSink& Sink) {
        platform::EncodePng(B.Width(), B.Height(), B.Bits(), Sink);
      },
      true, Pixels);
  // libpng's own reading holds every row of a picture up to its limit of a million pixels a
  // side, which a file of a few hundred bytes may state: the comparison is left to the
  // pictures the budgets above allow in a moment. A mutant that has become a BMP or JPEG file
  // is another reader's: libpng refuses it whatever the loader makes of it.
  static constexpr std::uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const bool IsPng = Size >= 8 && std::memcmp(Data, PngSignature, 8) == 0;
  if (IsPng && Pixels <= fuzz::LargePixels * 64) {
    // As it stands, and with every chunk's checksum put right: a change to the compressed
    // stream or a chunk's data gets past the checksums only so.
    std::vector<std::uint8_t> File(Data, Data + Size);
    for (int Pass = 0; Pass < 2; ++Pass) {
      const png_reference::TComparison C = png_reference::Compare(File);
      if (C.Outcome == png_reference::TOutcome::Disagree)
        fuzz::Finding(("the loader and libpng part: " + C.Text).c_str(),
                      fuzz::AsText(File.data(), File.size()));
      if (!FixChecksums(File)) break;
    }
  }
  return 0;
}

fuzz::TSeeds FuzzSeeds() {
  using picture_writers::TPngForm;
  std::mt19937 Random(9);
  fuzz::TSeeds Seeds;
  const struct {
    int ColourType;
    std::initializer_list<int> Depths;
  } Types[] = {{PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}},
               {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},
               {PNG_COLOR_TYPE_RGB, {8, 16}},
               {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
               {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}}};
  for (const auto& T : Types)
    for (const int Depth : T.Depths)
      for (const bool Interlaced : {false, true}) {
        TPngForm S;
        S.Width = 7;
        S.Height = 5;
        S.ColourType = T.ColourType;
        S.Depth = Depth;
        S.Interlaced = Interlaced;
        const std::uint32_t Max = (1u << Depth) - 1;
        const auto Channels = static_cast<std::uint32_t>(picture_writers::ChannelsOf(T.ColourType));
        for (std::uint32_t I = 0; I < S.Width * S.Height * Channels; ++I)
          S.Samples.push_back(static_cast<std::uint16_t>(Random() % (Max + 1)));
        if (T.ColourType == PNG_COLOR_TYPE_PALETTE) {
          for (std::uint32_t I = 0; I <= Max; ++I)
            S.Palette.push_back(png_color{static_cast<png_byte>(Random()),
                                          static_cast<png_byte>(Random()),
                                          static_cast<png_byte>(Random())});
          if (Interlaced) S.PaletteAlpha = {0, 255};
        } else if (Interlaced && (T.ColourType & PNG_COLOR_MASK_ALPHA) == 0) {
          S.TransparentColour.assign(T.ColourType == PNG_COLOR_TYPE_GRAY ? 1 : 3, 0);
        }
        Seeds.push_back(picture_writers::WritePng(S));
      }
  return Seeds;
}
