// Small PNG and JPEG files of every form the readers take, written sample by sample through
// libpng and libjpeg: the seeds of the PNG and JPEG harnesses, and the test files of the
// readers' tests. A library error here is a fault of the caller and aborts.
#pragma once

// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <png.h>
// clang-format on

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace picture_writers {

using TBytes = std::vector<std::uint8_t>;

struct TPngForm {
  std::uint32_t Width = 1, Height = 1;
  int ColourType = PNG_COLOR_TYPE_RGB;
  int Depth = 8;
  bool Interlaced = false;
  // Samples row by row, as many per pixel as the colour type has channels (a palette
  // index for a palette picture), each below 2^Depth.
  std::vector<std::uint16_t> Samples;
  std::vector<png_color> Palette;
  // A tRNS chunk: alpha per palette entry, or one grey or RGB colour made transparent.
  std::vector<std::uint8_t> PaletteAlpha;
  std::vector<std::uint16_t> TransparentColour;
  int Level = 6;
};

inline int ChannelsOf(int ColourType) {
  switch (ColourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    default:
      return 4;
  }
}

namespace detail {

inline void Abort(png_structp, png_const_charp Message) {
  std::fprintf(stderr, "libpng: %s\n", Message);
  std::abort();
}
inline void Quiet(png_structp, png_const_charp) {}
inline void Append(png_structp Png, png_bytep From, std::size_t Count) {
  auto* Out = static_cast<TBytes*>(png_get_io_ptr(Png));
  Out->insert(Out->end(), From, From + Count);
}
inline void NoFlush(png_structp) {}

inline void AbortJpeg(j_common_ptr Info) {
  char Message[JMSG_LENGTH_MAX];
  (*Info->err->format_message)(Info, Message);
  std::fprintf(stderr, "libjpeg: %s\n", Message);
  std::abort();
}

}  // namespace detail

// The packed rows of the PNG that S describes, then the file.
inline TBytes WritePng(const TPngForm& S) {
  const std::size_t Channels = static_cast<std::size_t>(ChannelsOf(S.ColourType));
  const std::size_t Bits = Channels * static_cast<std::size_t>(S.Depth);
  const std::size_t RowBytes = (S.Width * Bits + 7) / 8;
  std::vector<std::vector<png_byte>> Rows(S.Height, std::vector<png_byte>(RowBytes, 0));
  for (std::uint32_t Y = 0; Y < S.Height; ++Y)
    for (std::size_t I = 0; I < S.Width * Channels; ++I) {
      const std::uint32_t V = S.Samples[Y * S.Width * Channels + I];
      png_byte* Row = Rows[Y].data();
      if (S.Depth == 16) {
        Row[2 * I] = static_cast<png_byte>(V >> 8);
        Row[2 * I + 1] = static_cast<png_byte>(V);
      } else if (S.Depth == 8) {
        Row[I] = static_cast<png_byte>(V);
      } else {
        const std::size_t Bit = I * static_cast<std::size_t>(S.Depth);
        Row[Bit / 8] =
            static_cast<png_byte>(Row[Bit / 8] | V << (8 - static_cast<int>(Bit % 8) - S.Depth));
      }
    }
  std::vector<png_bytep> Pointers;
  for (auto& R : Rows)
    Pointers.push_back(R.data());

  TBytes Out;
  png_structp Png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, detail::Abort, detail::Quiet);
  png_infop Info = png_create_info_struct(Png);
  png_set_write_fn(Png, &Out, detail::Append, detail::NoFlush);
  png_set_IHDR(Png, Info, S.Width, S.Height, S.Depth, S.ColourType,
               S.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(Png, S.Level);
  if (!S.Palette.empty())
    png_set_PLTE(Png, Info, S.Palette.data(), static_cast<int>(S.Palette.size()));
  if (!S.PaletteAlpha.empty())
    png_set_tRNS(Png, Info, S.PaletteAlpha.data(), static_cast<int>(S.PaletteAlpha.size()),
                 nullptr);
  if (!S.TransparentColour.empty()) {
    png_color_16 C{};
    if (S.TransparentColour.size() == 1) {
      C.gray = S.TransparentColour[0];
    } else {
      C.red = S.TransparentColour[0];
      C.green = S.TransparentColour[1];
      C.blue = S.TransparentColour[2];
    }
    png_set_tRNS(Png, Info, nullptr, 0, &C);
  }
  png_set_rows(Png, Info, Pointers.data());
  png_write_png(Png, Info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&Png, &Info);
  return Out;
}

struct TJpegForm {
  std::uint32_t Width = 1, Height = 1;
  // 1 (grey), 3 (RGB, stored as YCbCr unless KeepRgb) or 4 (CMYK, stored as CMYK or YCCK).
  int Components = 3;
  bool KeepRgb = false;
  bool Ycck = false;
  bool Progressive = false;
  int Quality = 90;
  unsigned RestartRows = 0;
  bool Arithmetic = false;
  bool FullChroma = false;  // colour components at full size (4:4:4), not halved each way
  // A scan script of the writer's own, in place of the default (or progressive) one.
  std::vector<jpeg_scan_info> Scans;
  // Samples row by row, Components per pixel.
  std::vector<std::uint8_t> Samples;
};

inline TBytes WriteJpeg(const TJpegForm& S) {
  jpeg_compress_struct Info{};
  jpeg_error_mgr Error{};
  Info.err = jpeg_std_error(&Error);
  Error.error_exit = detail::AbortJpeg;
  jpeg_create_compress(&Info);
  unsigned char* Buffer = nullptr;
  unsigned long Size = 0;
  jpeg_mem_dest(&Info, &Buffer, &Size);
  Info.image_width = S.Width;
  Info.image_height = S.Height;
  Info.input_components = S.Components;
  Info.in_color_space = S.Components == 1 ? JCS_GRAYSCALE : S.Components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&Info);
  if (S.KeepRgb) jpeg_set_colorspace(&Info, JCS_RGB);
  if (S.Ycck) jpeg_set_colorspace(&Info, JCS_YCCK);
  jpeg_set_quality(&Info, S.Quality, TRUE);
  if (S.Progressive) jpeg_simple_progression(&Info);
  if (!S.Scans.empty()) {
    Info.scan_info = S.Scans.data();
    Info.num_scans = static_cast<int>(S.Scans.size());
  }
  if (S.FullChroma)
    for (int C = 0; C < Info.num_components; ++C)
      Info.comp_info[C].h_samp_factor = Info.comp_info[C].v_samp_factor = 1;
  Info.arith_code = S.Arithmetic ? TRUE : FALSE;
  Info.restart_in_rows = static_cast<int>(S.RestartRows);
  jpeg_start_compress(&Info, TRUE);
  const std::size_t RowSize = S.Width * static_cast<std::size_t>(S.Components);
  while (Info.next_scanline < S.Height) {
    JSAMPROW Row = const_cast<JSAMPLE*>(S.Samples.data() + Info.next_scanline * RowSize);
    jpeg_write_scanlines(&Info, &Row, 1);
  }
  jpeg_finish_compress(&Info);
  TBytes Out(Buffer, Buffer + Size);
  jpeg_destroy_compress(&Info);
  std::free(Buffer);
  return Out;
}

// ---------------------------------------------------------------------------------------
// JPEG files by hand, for the readers' bounds: markers, tables and scans of empty blocks.

inline void Put16(TBytes& B, std::uint32_t V) {
  B.push_back(static_cast<std::uint8_t>(V >> 8));
  B.push_back(static_cast<std::uint8_t>(V));
}

inline void Segment(TBytes& Out, std::uint8_t Marker, const TBytes& Body) {
  Out.push_back(0xFF);
  Out.push_back(Marker);
  Put16(Out, static_cast<std::uint32_t>(Body.size() + 2));
  Out.insert(Out.end(), Body.begin(), Body.end());
}

// SOI, a flat quantisation table, a frame (progressive Huffman unless Marker says otherwise)
// of Width x Height pixels with Components components (none subsampled) and, for Huffman
// coding, a DC table whose one code, "0", is a difference of 0, and an AC table whose one
// code, "0", is a run of 2^14 empty blocks.
inline TBytes FrameHead(std::uint32_t Width, std::uint32_t Height, int Components,
                        std::uint8_t Marker = 0xC2) {
  TBytes F{0xFF, 0xD8};
  TBytes Q{0x00};
  Q.insert(Q.end(), 64, 1);
  Segment(F, 0xDB, Q);
  TBytes Frame{8};
  Put16(Frame, Height);
  Put16(Frame, Width);
  Frame.push_back(static_cast<std::uint8_t>(Components));
  for (int C = 1; C <= Components; ++C)
    Frame.insert(Frame.end(), {static_cast<std::uint8_t>(C), 0x11, 0});
  Segment(F, Marker, Frame);
  if (Marker >= 0xC9) return F;  // arithmetic coding needs no tables
  for (const std::uint8_t Class : {std::uint8_t{0x00}, std::uint8_t{0x10}}) {
    TBytes Table{Class, 1};
    Table.insert(Table.end(), 15, 0);
    Table.push_back(Class == 0 ? 0x00 : 0xE0);
    Segment(F, 0xC4, Table);
  }
  return F;
}

inline TBytes ProgressiveHead(std::uint32_t Side, int Components) {
  return FrameHead(Side, Side, Components);
}

// A scan of one component (or all, for DC) and its data: Bits zero bits, padded with ones.
inline void Scan(TBytes& F, std::vector<std::uint8_t> Components, std::uint8_t Ss, std::uint8_t Se,
                 std::uint8_t AhAl, std::uint64_t Bits) {
  TBytes Head{static_cast<std::uint8_t>(Components.size())};
  for (const std::uint8_t C : Components)
    Head.insert(Head.end(), {C, 0x00});
  Head.insert(Head.end(), {Ss, Se, AhAl});
  Segment(F, 0xDA, Head);
  F.insert(F.end(), Bits / 8, 0);
  if (Bits % 8 != 0) F.push_back(static_cast<std::uint8_t>(0xFF >> (Bits % 8)));
}

// A progressive picture whose scans each code one coefficient of every block of a
// component, first at 13 bits short of full precision and then refined a bit at a time:
// after the DC scan of every component, 14 * Bands scans a component of runs of empty
// blocks, a few bytes each, every one a pass over the whole component.
inline TBytes ManyScanJpeg(std::uint32_t Side, int Bands, int Components = 1) {
  TBytes F = ProgressiveHead(Side, Components);
  const std::uint64_t Blocks = std::uint64_t{Side / 8} * (Side / 8);
  std::vector<std::uint8_t> All;
  for (int C = 1; C <= Components; ++C)
    All.push_back(static_cast<std::uint8_t>(C));
  Scan(F, All, 0, 0, 0x00, Blocks * All.size());  // one bit per block: a difference of 0
  const std::uint64_t RunBits = (Blocks + 16383) / 16384 * 15;  // a code and 14 extra bits
  for (int K = 1; K <= Bands; ++K) {
    const auto Band = static_cast<std::uint8_t>(K);
    for (const std::uint8_t C : All) {
      Scan(F, {C}, Band, Band, 13, RunBits);
      for (int Al = 12; Al >= 0; --Al)
        Scan(F, {C}, Band, Band, static_cast<std::uint8_t>((Al + 1) << 4 | Al), RunBits);
    }
  }
  F.insert(F.end(), {0xFF, 0xD9});
  return F;
}

}  // namespace picture_writers
