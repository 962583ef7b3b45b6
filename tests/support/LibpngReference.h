// libpng itself, called directly with the transforms that give the 8-bit blue, green and red
// TBitmap holds, and run to the end of the file (png_read_end): what the tests hold the PNG
// loader to. Everything else stays at libpng's defaults.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace libpng_reference {

struct TReference {
  bool Accepted = false;
  std::uint32_t Width = 0, Height = 0;
  bool Held = false;              // the rows were kept (a picture of reasonable size)
  std::vector<std::uint8_t> Bgr;  // top row first, 3 * Width bytes a row
  std::string Message;
};

struct TRefState {
  const std::vector<std::uint8_t>* File = nullptr;
  std::size_t At = 0;
  char Message[256] = {};
};

inline void RefRead(png_structp Png, png_bytep To, std::size_t Count) {
  auto* S = static_cast<TRefState*>(png_get_io_ptr(Png));
  if (Count > S->File->size() - S->At) png_error(Png, "read past the end of the file");
  std::memcpy(To, S->File->data() + S->At, Count);
  S->At += Count;
}

[[noreturn]] inline void RefError(png_structp Png, png_const_charp Message) {
  auto* S = static_cast<TRefState*>(png_get_error_ptr(Png));
  std::snprintf(S->Message, sizeof S->Message, "%s", Message);
  png_longjmp(Png, 1);
}

inline void RefWarning(png_structp, png_const_charp) {}

// Each call that may jump holds no C++ object with a destructor.
inline bool RefHeader(png_structp Png, png_infop Info, int* Passes) {
  if (setjmp(png_jmpbuf(Png))) return false;
  png_read_info(Png, Info);
  const int ColourType = png_get_color_type(Png, Info);
  const int Depth = png_get_bit_depth(Png, Info);
  if (ColourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(Png);
  if ((ColourType & PNG_COLOR_MASK_COLOR) == 0 && Depth < 8) png_set_expand_gray_1_2_4_to_8(Png);
  if (Depth == 16) png_set_scale_16(Png);
  png_set_strip_alpha(Png);
  if ((ColourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(Png);
  png_set_bgr(Png);
  *Passes = png_set_interlace_handling(Png);
  png_read_update_info(Png, Info);
  return true;
}

// Rows go to Rows + Y * Step (Step 0: every row into the same place).
inline bool RefRows(png_structp Png, png_uint_32 Height, int Passes, png_bytep Rows,
                    std::size_t Step) {
  if (setjmp(png_jmpbuf(Png))) return false;
  for (int Pass = 0; Pass < Passes; ++Pass)
    for (png_uint_32 Y = 0; Y < Height; ++Y)
      png_read_row(Png, Rows + Y * Step, nullptr);
  png_read_end(Png, nullptr);
  return true;
}

inline TReference LibpngReads(const std::vector<std::uint8_t>& File) {
  TReference R;
  TRefState S;
  S.File = &File;
  png_structp Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &S, RefError, RefWarning);
  png_infop Info = png_create_info_struct(Png);
  png_set_read_fn(Png, &S, RefRead);
  int Passes = 1;
  if (RefHeader(Png, Info, &Passes)) {
    R.Width = png_get_image_width(Png, Info);
    R.Height = png_get_image_height(Png, Info);
    const std::size_t RowBytes = png_get_rowbytes(Png, Info);
    // Pictures past this are read row over row into one buffer: the verdict without the pixels.
    R.Held = std::uint64_t{R.Width} * R.Height <= std::uint64_t{1} << 22;
    if (RowBytes != 3 * std::size_t{R.Width}) {
      std::snprintf(S.Message, sizeof S.Message, "not 8-bit RGB after the transforms");
    } else {
      R.Bgr.assign(R.Held ? RowBytes * R.Height : RowBytes, 0);
      R.Accepted = RefRows(Png, R.Height, Passes, R.Bgr.data(), R.Held ? RowBytes : 0);
    }
  }
  R.Message = S.Message;
  png_destroy_read_struct(&Png, &Info, nullptr);
  return R;
}

}  // namespace libpng_reference
