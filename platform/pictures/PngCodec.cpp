// libpng reports errors by longjmp from its error callback. Each call into it that may fail
// runs in a small function below holding the setjmp frame and no C++ object with a
// destructor, so that the jump never passes one; the callbacks that run our C++ code (the
// reads and writes) catch everything it throws and hand the failure back as a libpng error.
// Warnings are dropped: nothing is printed.
//
// Work and memory are bounded before libpng sets any memory aside: its two rows (a row of
// 64-bit pixels and the one before, for the filters) may take at most the size of the
// picture as held plus LibraryMargin, and where the length of the input is known a file too
// short to hold its rows compressed at deflate's highest ratio is refused at once, before
// the rows are made.
#include "platform/pictures/PngCodec.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "platform/SysUtils.h"
#include "platform/pictures/ByteStreams.h"
#include "platform/pictures/PngStream.h"
#include "platform/pictures/RowWriting.h"

namespace platform {

namespace {

constexpr std::uint64_t LibraryMargin = std::uint64_t{32} << 20;
// No deflate stream expands more than this: a match of 258 bytes takes a bit at the least.
constexpr std::uint64_t MostInflation = 1032;

// What the callbacks share with the code that called libpng. Plain data apart from the
// exception, which lives in the caller's frame.
struct TPngState {
  TByteSource* Source = nullptr;
  TByteSink* Sink = nullptr;
  char Message[192] = {};
  bool Truncated = false;
  bool OutOfMemory = false;
  std::exception_ptr Failure;
};

TPngState* StateOf(png_structp Png) {
  return static_cast<TPngState*>(png_get_error_ptr(Png));
}

void OnError(png_structp Png, png_const_charp Message) {
  TPngState* S = StateOf(Png);
  if (S->Message[0] == '\0') std::snprintf(S->Message, sizeof S->Message, "%s", Message);
  png_longjmp(Png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

png_voidp OnMalloc(png_structp Png, png_alloc_size_t Size) {
  void* P = std::malloc(Size);
  if (P == nullptr) StateOf(Png)->OutOfMemory = true;
  return P;
}

void OnFree(png_structp, png_voidp P) {
  std::free(P);
}

// Reads Count bytes for libpng; false (the failure noted) when they are not there.
bool Pull(TPngState* S, png_bytep To, std::size_t Count) noexcept {
  try {
    if (S->Source->Read(To, Count) == Count) return true;
    S->Truncated = true;
  } catch (...) {
    S->Failure = std::current_exception();
  }
  return false;
}

void OnRead(png_structp Png, png_bytep To, std::size_t Count) {
  if (!Pull(StateOf(Png), To, Count)) png_error(Png, "read failed");
}

// Owns libpng's structures for one read or write.
class TPngHandle {
 public:
  TPngHandle(bool Reading, TPngState& State) : FReading(Reading) {
    FPng = Reading ? png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &State, OnError, OnWarning,
                                              &State, OnMalloc, OnFree)
                   : png_create_write_struct_2(PNG_LIBPNG_VER_STRING, &State, OnError, OnWarning,
                                               &State, OnMalloc, OnFree);
    if (FPng == nullptr) throw EOutOfMemory();
    FInfo = png_create_info_struct(FPng);
    if (FInfo == nullptr) {
      Destroy();
      throw EOutOfMemory();
    }
  }
  ~TPngHandle() { Destroy(); }
  TPngHandle(const TPngHandle&) = delete;
  TPngHandle& operator=(const TPngHandle&) = delete;

  png_structp Png() const { return FPng; }
  png_infop Info() const { return FInfo; }

 private:
  void Destroy() {
    if (FReading)
      png_destroy_read_struct(&FPng, FInfo ? &FInfo : nullptr, nullptr);
    else
      png_destroy_write_struct(&FPng, FInfo ? &FInfo : nullptr);
  }

  bool FReading;
  png_structp FPng = nullptr;
  png_infop FInfo = nullptr;
};

// Raises the failure that stopped libpng.
[[noreturn]] void Raise(const TPngState& S, const char* Doing) {
  if (S.Failure) std::rethrow_exception(S.Failure);
  if (S.OutOfMemory) throw EOutOfMemory();
  if (S.Truncated) throw EInvalidGraphic("PNG image is truncated");
  throw EInvalidGraphic(std::string(Doing) + S.Message);
}

// --- The calls into libpng, each with its setjmp frame (no C++ objects in them) ---

struct TPngLayout {
  png_uint_32 Width = 0, Height = 0;
  int StoredDepth = 0, StoredChannels = 0;
  bool Interlaced = false;
  int Passes = 1;
  int Channels = 0;
  int Depth = 0;
  std::size_t RowBytes = 0;
};

bool ReadHeader(png_structp Png, png_infop Info, TPngLayout* L) {
  if (setjmp(png_jmpbuf(Png))) return false;
  // The size limit is TBitmap's, checked by the caller; libpng's own stops at a million.
  png_set_user_limits(Png, 0x7FFFFFFF, 0x7FFFFFFF);
  // A chunk states its own length, and libpng sets aside whatever a text, profile, palette
  // suggestion or calibration chunk claims before reading it: a gigabyte for a file of a
  // hundred bytes. The pixels need none of them, and the blocks a picture keeps are copied
  // from the bytes as read, never from libpng's parse, so libpng passes over them unread.
  static const png_byte Unread[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0sCAL\0pCAL";
  png_set_keep_unknown_chunks(Png, PNG_HANDLE_CHUNK_NEVER, Unread, 8);
  png_set_chunk_malloc_max(Png, std::size_t{16} << 20);
  png_read_info(Png, Info);
  L->Width = png_get_image_width(Png, Info);
  L->Height = png_get_image_height(Png, Info);
  L->StoredDepth = png_get_bit_depth(Png, Info);
  L->StoredChannels = png_get_channels(Png, Info);
  L->Interlaced = png_get_interlace_type(Png, Info) != PNG_INTERLACE_NONE;
  return true;
}

bool SetUpRows(png_structp Png, png_infop Info, TPngLayout* L) {
  if (setjmp(png_jmpbuf(Png))) return false;
  const int ColourType = png_get_color_type(Png, Info);
  const int Depth = png_get_bit_depth(Png, Info);
  if (ColourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(Png);
  if ((ColourType & PNG_COLOR_MASK_COLOR) == 0 && Depth < 8) png_set_expand_gray_1_2_4_to_8(Png);
  // A tRNS chunk becomes an alpha channel: a palette's opacities (expanding the palette
  // already does it), or the one transparent grey or RGB value.
  if (png_get_valid(Png, Info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(Png);
  // libpng's scaling of 16-bit samples is the exact rounding described in PngCodec.h, for
  // alpha, stored or from tRNS, as for the colours.
  if (Depth == 16) png_set_scale_16(Png);
  if ((ColourType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(Png);
  png_set_bgr(Png);
  L->Passes = png_set_interlace_handling(Png);
  png_read_update_info(Png, Info);
  L->Channels = png_get_channels(Png, Info);
  L->Depth = png_get_bit_depth(Png, Info);
  L->RowBytes = png_get_rowbytes(Png, Info);
  return true;
}

// Row Y (from the top) goes to Bottom - Y * Stride: TBitmap's rows are bottom-up.
bool ReadRows(png_structp Png, const TPngLayout* L, png_bytep Bottom, std::size_t Stride) {
  if (setjmp(png_jmpbuf(Png))) return false;
  for (int Pass = 0; Pass < L->Passes; ++Pass)
    for (png_uint_32 Y = 0; Y < L->Height; ++Y)
      png_read_row(Png, Bottom - static_cast<std::size_t>(Y) * Stride, nullptr);
  // The chunks after the rows up to IEND: a file cut after its rows is refused as well.
  png_read_end(Png, nullptr);
  return true;
}

// Blue, green, red and alpha rows from libpng through Row (4 * Width bytes), each split
// into the colour rows (as ReadRows places them) and the alpha plane's row. An interlaced
// pass changes only its own pixels of a row, so the row is put together again from what the
// passes before left in both.
bool ReadRowsWithAlpha(png_structp Png, const TPngLayout* L, png_bytep Bottom, std::size_t Stride,
                       png_bytep Alpha, png_bytep Row) {
  if (setjmp(png_jmpbuf(Png))) return false;
  for (int Pass = 0; Pass < L->Passes; ++Pass)
    for (png_uint_32 Y = 0; Y < L->Height; ++Y) {
      png_bytep Colour = Bottom - static_cast<std::size_t>(Y) * Stride;
      png_bytep Opacity = Alpha + static_cast<std::size_t>(Y) * L->Width;
      if (L->Passes > 1)
        for (png_uint_32 X = 0; X < L->Width; ++X) {
          std::memcpy(Row + 4 * std::size_t{X}, Colour + 3 * std::size_t{X}, 3);
          Row[4 * std::size_t{X} + 3] = Opacity[X];
        }
      png_read_row(Png, Row, nullptr);
      for (png_uint_32 X = 0; X < L->Width; ++X) {
        std::memcpy(Colour + 3 * std::size_t{X}, Row + 4 * std::size_t{X}, 3);
        Opacity[X] = Row[4 * std::size_t{X} + 3];
      }
    }
  png_read_end(Png, nullptr);
  return true;
}

// The files TPngRowReader takes, row by row into a new picture.
TDecodedBitmap DecodeByRows(TByteSource& Source) {
  TPngRowReader Reader(Source);
  TDecodedBitmap Result;
  Result.Width = Reader.Width();
  Result.Height = Reader.Height();
  const std::size_t Stride = DibStride24(Result.Width);
  const std::size_t PixelBytes = 3 * static_cast<std::size_t>(Result.Width);
  Result.Bits.resize(Stride * static_cast<std::size_t>(Result.Height));
  std::uint8_t* Bits = Result.Bits.data();
  if (PixelBytes != Stride)
    for (std::int32_t Y = 0; Y < Result.Height; ++Y)
      std::memset(Bits + static_cast<std::size_t>(Y) * Stride + PixelBytes, 0, Stride - PixelBytes);
  std::uint8_t* Alpha = nullptr;
  if (Reader.Channels() == 4) {
    Result.Alpha.resize(PixelBytes / 3 * static_cast<std::size_t>(Result.Height));
    Alpha = Result.Alpha.data();
  }
  Reader.Read(Bits + static_cast<std::size_t>(Result.Height - 1) * Stride,
              -static_cast<std::ptrdiff_t>(Stride), Result.Height, Alpha,
              static_cast<std::ptrdiff_t>(Result.Width));
  Reader.Finish();
  return Result;
}

// libpng set up as DecodePng uses it, up to its rows: the header read, the bounds checked,
// the transforms to 8-bit blue, green and red set.
void OpenThroughLibpng(TByteSource& Source, TPngState& State, TPngHandle& H, TPngLayout& L) {
  State.Source = &Source;
  png_set_read_fn(H.Png(), &State, OnRead);
  if (!ReadHeader(H.Png(), H.Info(), &L)) Raise(State, "PNG image is not valid: ");
  if (std::int64_t{L.Width} * L.Height > TBitmap::MaxPixels)
    throw EInvalidGraphic("PNG image is too large (" + std::to_string(L.Width) + " x " +
                          std::to_string(L.Height) + ")");
  const std::uint64_t Held =
      std::uint64_t{DibStride24(static_cast<std::int32_t>(L.Width))} * L.Height;
  const std::uint64_t Rows = 2 * std::uint64_t{L.Width} * (L.StoredDepth == 16 ? 8 : 4);
  if (Rows > Held + LibraryMargin)
    throw EInvalidGraphic("PNG image has rows too long to read (" + std::to_string(L.Width) +
                          " pixels)");
  // The filtered rows as stored, each with its filter byte; interlacing adds a little.
  const std::uint64_t Stored =
      (std::uint64_t{L.Width} * static_cast<std::uint64_t>(L.StoredChannels * L.StoredDepth) + 7) /
          8 * L.Height +
      L.Height;
  if (const std::optional<std::uint64_t> Left = Source.Remaining();
      Left && *Left * MostInflation + 4096 < Stored)
    throw EInvalidGraphic("PNG image is truncated: " + std::to_string(*Left) +
                          " bytes cannot hold the rows of " + std::to_string(L.Width) + " x " +
                          std::to_string(L.Height) + " pixels");
  if (!SetUpRows(H.Png(), H.Info(), &L)) Raise(State, "PNG image is not valid: ");
  if ((L.Channels != 3 && L.Channels != 4) || L.Depth != 8 ||
      L.RowBytes != static_cast<std::size_t>(L.Channels) * L.Width)
    throw EInvalidGraphic("PNG image has a pixel layout that cannot be read");
}

}  // namespace

TDecodedBitmap DecodePng(TByteSource& Source) {
  if (TPngRowReader::Takes(Source.Peek(TByteSource::BufferSize))) return DecodeByRows(Source);
  TPngState State;
  TPngHandle H(true, State);
  TPngLayout L;
  OpenThroughLibpng(Source, State, H, L);
  const std::size_t PixelBytes = 3 * std::size_t{L.Width};

  TDecodedBitmap Result;
  Result.Width = static_cast<std::int32_t>(L.Width);
  Result.Height = static_cast<std::int32_t>(L.Height);
  const std::size_t Stride = DibStride24(Result.Width);
  Result.Bits.resize(Stride * L.Height);
  std::uint8_t* Bits = Result.Bits.data();
  // Interlaced rows are put together pass by pass in place: the rows start out defined.
  if (L.Passes > 1) std::memset(Bits, 0, Result.Bits.size());
  if (L.Channels == 4) {
    Result.Alpha.assign(std::size_t{L.Width} * L.Height, 0);
    std::vector<std::uint8_t> Row(L.RowBytes);
    if (!ReadRowsWithAlpha(H.Png(), &L, Bits + (L.Height - 1) * Stride, Stride, Result.Alpha.data(),
                           Row.data()))
      Raise(State, "PNG image is not valid: ");
  } else if (!ReadRows(H.Png(), &L, Bits + (L.Height - 1) * Stride, Stride)) {
    Raise(State, "PNG image is not valid: ");
  }
  if (PixelBytes != Stride)
    for (png_uint_32 Y = 0; Y < L.Height; ++Y)
      std::memset(Bits + Y * Stride + PixelBytes, 0, Stride - PixelBytes);
  return Result;
}

void CheckPngThroughLibpng(TByteSource& Source) {
  TPngState State;
  TPngHandle H(true, State);
  TPngLayout L;
  OpenThroughLibpng(Source, State, H, L);
  // Every row into the same place: only the verdict is wanted. An interlaced file would need
  // the rows of the passes before; the files handed here are not interlaced.
  if (L.Passes > 1) throw EInvalidGraphic("PNG image is not valid: interlaced");
  std::vector<std::uint8_t> Row(L.RowBytes);
  if (!ReadRows(H.Png(), &L, Row.data(), 0)) Raise(State, "PNG image is not valid: ");
}

void EncodePng(std::int32_t Width, std::int32_t Height, const std::uint8_t* Bits, TByteSink& Out,
               int Threads) {
  EncodeBottomUp<TPngRowWriter>(Width, Height, Bits, Out, Threads);
}

void EncodePng(std::int32_t Width, std::int32_t Height, const std::uint8_t* Bits,
               const std::uint8_t* Alpha, TByteSink& Out, int Threads, bool KeepOpaque) {
  if (Alpha == nullptr || Width <= 0 || Height <= 0 ||
      (!KeepOpaque &&
       !AnyTranslucent(Alpha, static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height))))
    return EncodePng(Width, Height, Bits, Out, Threads);
  if (Bits == nullptr)
    throw EInvalidGraphic("Invalid bitmap size " + std::to_string(Width) + " x " +
                          std::to_string(Height));
  TPngRowWriter Writer(Width, Height, Out, Threads, true);
  const std::size_t Stride = DibStride24(Width);
  Writer.WriteWhole(Bits + static_cast<std::size_t>(Height - 1) * Stride,
                    -static_cast<std::ptrdiff_t>(Stride), Alpha, Width);
  Writer.Finish();
}

}  // namespace platform
