// TBitmap's PNG loader beside libpng itself, called directly with the transforms that give the
// 8-bit blue, green and red TBitmap holds, and alpha where the file has it (a channel, or a
// tRNS chunk libpng expands), run to the end of the file (png_read_end), all else at libpng's
// defaults: a file libpng reads is read to the same pixels and the same alpha, or none where
// libpng gives none, a file libpng refuses is refused, and where the two part by a rule of
// ours the rule is named. The differential test over the corpus and FuzzPng share it.
#pragma once

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Graphics.h"

namespace png_reference {

struct TReference {
  bool Accepted = false;
  std::uint32_t Width = 0, Height = 0;
  bool Held = false;                // the rows were kept (a picture of reasonable size)
  int Channels = 3;                 // 4 with alpha
  std::vector<std::uint8_t> Bgr;    // top row first, 3 * Width bytes a row
  std::vector<std::uint8_t> Alpha;  // with alpha: top row first, Width bytes a row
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
  if (png_get_valid(Png, Info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(Png);
  if (Depth == 16) png_set_scale_16(Png);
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
    R.Channels = png_get_channels(Png, Info);
    // Pictures past this are read row over row into one buffer: the verdict without the pixels.
    R.Held = std::uint64_t{R.Width} * R.Height <= std::uint64_t{1} << 22;
    if ((R.Channels != 3 && R.Channels != 4) ||
        RowBytes != static_cast<std::size_t>(R.Channels) * R.Width) {
      std::snprintf(S.Message, sizeof S.Message, "not 8-bit RGB or RGBA after the transforms");
    } else {
      std::vector<std::uint8_t> Rows(R.Held ? RowBytes * R.Height : RowBytes, 0);
      R.Accepted = RefRows(Png, R.Height, Passes, Rows.data(), R.Held ? RowBytes : 0);
      if (R.Channels == 3) {
        R.Bgr = std::move(Rows);
      } else {
        // Blue, green, red and alpha apart, as TBitmap holds them.
        for (std::size_t I = 0; I < Rows.size(); I += 4) {
          R.Bgr.insert(R.Bgr.end(), Rows.begin() + std::ptrdiff_t(I),
                       Rows.begin() + std::ptrdiff_t(I + 3));
          R.Alpha.push_back(Rows[I + 3]);
        }
      }
    }
  }
  R.Message = S.Message;
  png_destroy_read_struct(&Png, &Info, nullptr);
  return R;
}

// Our loader.
struct TOurs {
  bool Accepted = false;
  std::int32_t Width = 0, Height = 0;
  int Channels = 3;
  std::vector<std::uint8_t> Bgr;
  std::vector<std::uint8_t> Alpha;
  std::string Message;
};

inline TOurs OursReads(const std::vector<std::uint8_t>& File) {
  TOurs O;
  platform::TBitmap B;
  std::istringstream In(std::string(File.begin(), File.end()), std::ios::binary);
  try {
    B.LoadFromStream(In);
  } catch (const platform::Exception& E) {
    O.Message = E.Message();
    return O;
  }
  O.Accepted = true;
  O.Width = B.Width();
  O.Height = B.Height();
  O.Channels = B.HasAlpha() ? 4 : 3;
  for (std::int32_t Y = 0; Y < B.Height(); ++Y) {
    O.Bgr.insert(O.Bgr.end(), B.ScanLine(Y), B.ScanLine(Y) + 3 * std::size_t(B.Width()));
    if (B.HasAlpha())
      O.Alpha.insert(O.Alpha.end(), B.AlphaLine(Y), B.AlphaLine(Y) + std::size_t(B.Width()));
  }
  return O;
}

// The rules of ours by which a verdict may differ from libpng's, and what shows each.
struct TRule {
  const char* Name;
  bool (*Applies)(const std::vector<std::uint8_t>& File, const TReference& Ref, const TOurs& Ours);
};

inline std::uint32_t StatedSide(const std::vector<std::uint8_t>& File, std::size_t At) {
  return File.size() >= At + 4 ? std::uint32_t{File[At]} << 24 | std::uint32_t{File[At + 1]} << 16 |
                                     std::uint32_t{File[At + 2]} << 8 | File[At + 3]
                               : 0;
}

inline bool Starts(const std::string& S, const char* Prefix) {
  return S.rfind(Prefix, 0) == 0;
}

inline const TRule Rules[] = {
    {"size cap: more than TBitmap::MaxPixels pixels are refused",
     [](const std::vector<std::uint8_t>&, const TReference&, const TOurs& O) {
       return !O.Accepted && Starts(O.Message, "PNG image is too large");
     }},
    {"bound on work: a file too short to hold its rows compressed is refused before they are "
     "made",
     [](const std::vector<std::uint8_t>&, const TReference&, const TOurs& O) {
       return !O.Accepted && (Starts(O.Message, "PNG image is truncated: ") ||
                              Starts(O.Message, "PNG image has rows too long to read"));
     }},
    {"size cap: sides up to TBitmap's cap, not libpng's default of a million pixels",
     [](const std::vector<std::uint8_t>& F, const TReference& R, const TOurs& O) {
       return O.Accepted && !R.Accepted && R.Message == "Invalid IHDR data" &&
              (StatedSide(F, 16) > 1000000 || StatedSide(F, 20) > 1000000);
     }},
    {"a stream declaring a window under 32 KB, its image data past the first 64 KB of the file, "
     "is read with a window of 32 KB",
     [](const std::vector<std::uint8_t>& F, const TReference& R, const TOurs& O) {
       if (!O.Accepted || R.Accepted || R.Message != "IDAT: invalid distance too far back")
         return false;
       for (std::size_t At = 33; At + 9 <= F.size();) {
         const std::uint32_t Length = StatedSide(F, At);
         if (std::memcmp(F.data() + At + 4, "IDAT", 4) == 0 && Length > 0)
           return At >= (std::size_t{1} << 16) - 8 && F[At + 8] >> 4 < 7;
         At += 12 + std::size_t{Length};
       }
       return false;
     }},
    {"bound on work: text, profile, suggested palette, EXIF and calibration chunks are passed "
     "over unread",
     [](const std::vector<std::uint8_t>&, const TReference& R, const TOurs& O) {
       for (const char* Type :
            {"tEXt:", "zTXt:", "iTXt:", "iCCP:", "sPLT:", "eXIf:", "sCAL:", "pCAL:"})
         if (O.Accepted && !R.Accepted && Starts(R.Message, Type)) return true;
       return false;
     }},
    {"bound on work: chunks up to 16 MiB, not libpng's default of 8 MB",
     [](const std::vector<std::uint8_t>&, const TReference& R, const TOurs& O) {
       return O.Accepted && !R.Accepted &&
              R.Message.find("chunk data is too large") != std::string::npos;
     }},
    {"bound on memory: image data past 16 MiB ending in a damaged stream are refused unread "
     "again",
     [](const std::vector<std::uint8_t>&, const TReference&, const TOurs& O) {
       return !O.Accepted && O.Message.find("end in a damaged stream") != std::string::npos;
     }},
};

enum class TOutcome { SameAccepted, SameRefused, ByRule, Disagree };

struct TComparison {
  TOutcome Outcome;
  std::string Text;  // the rule, or how the two part
};

inline TComparison Compare(const std::vector<std::uint8_t>& File) {
  const TReference Ref = LibpngReads(File);
  const TOurs Ours = OursReads(File);
  if (Ref.Accepted && Ours.Accepted) {
    const bool SameSize =
        std::uint32_t(Ours.Width) == Ref.Width && std::uint32_t(Ours.Height) == Ref.Height;
    if (Ours.Channels != Ref.Channels)
      return {TOutcome::Disagree, Ref.Channels == 4 ? "libpng gives it alpha, we give it none"
                                                    : "we give it alpha, libpng gives it none"};
    if (SameSize && (!Ref.Held || Ours.Bgr == Ref.Bgr)) {
      if (!Ref.Held || Ours.Alpha == Ref.Alpha) return {TOutcome::SameAccepted, ""};
      return {TOutcome::Disagree, "both read it, to the same colours and different alpha"};
    }
    return {TOutcome::Disagree, "both read it, to different pixels"};
  }
  if (!Ref.Accepted && !Ours.Accepted) return {TOutcome::SameRefused, ""};
  for (const TRule& Rule : Rules)
    if (Rule.Applies(File, Ref, Ours)) return {TOutcome::ByRule, Rule.Name};
  return {TOutcome::Disagree, Ref.Accepted ? "libpng reads it, we refuse it (" + Ours.Message + ")"
                                           : "libpng refuses it (" + Ref.Message + "), we read it"};
}

}  // namespace png_reference
