// PNG files a band of rows at a time: the writer behind every PNG save, and the reader of the
// form that writer makes (8-bit RGB, and RGBA, not interlaced), which the tool also uses to
// carry a large picture through its chain without holding all of it.
//
// Rows are given and taken in TBitmap's layout (three bytes a pixel, blue, green, red; an
// RGBA writer's four, alpha after them; the reader's alpha apart) from the top of the picture
// down: the first at Top, each next one at Top + Step, so that a bottom-up buffer passes its
// top row and a negative stride.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/pictures/PictureRows.h"

namespace platform {

// Writes an 8-bit RGB, or RGBA, non-interlaced PNG: each row filtered by Sub, Up or Paeth's
// predictor, whichever libpng's measure prefers, the rows deflated in bands of about a quarter
// of a megabyte, each band with the end of the one before as its dictionary and ending on a
// byte boundary (a sync flush), all in one zlib stream. The bands make the file the same
// whichever thread filters and compresses which band: with Threads above 1 that many threads
// of the writer's own each filter a band (and the end of the one before, for its dictionary)
// and compress it, and the bytes are the ones one thread writes.
class TPngRowWriter final : public TRowWriter {
 public:
  // The signature and the header go out at once: RGBA with Alpha, whose rows are then given
  // four bytes a pixel (blue, green, red, alpha), RGB otherwise. A size of 0 or beyond
  // TBitmap::MaxPixels raises EInvalidGraphic before anything is written.
  TPngRowWriter(std::int32_t Width, std::int32_t Height, TByteSink& Out, int Threads = 1,
                bool Alpha = false);
  ~TPngRowWriter() override;
  TPngRowWriter(const TPngRowWriter&) = delete;
  TPngRowWriter& operator=(const TPngRowWriter&) = delete;

  int Channels() const override;
  // The next Count rows; more rows than the picture has raise EInvalidGraphic.
  void Write(const std::uint8_t* Top, std::ptrdiff_t Step, std::int32_t Count) override;
  // Every row of the picture at once, as the first call of Write. The rows must stay as they
  // are until the writer is finished or destroyed: the workers read them where they lie,
  // rather than from a copy made as each row is given. An RGBA writer may be given the alpha
  // apart, as a held picture keeps it: Alpha is then the top row's Width alpha bytes, each
  // next row's AlphaStep on, and the rows at Top are three bytes a pixel.
  void WriteWhole(const std::uint8_t* Top, std::ptrdiff_t Step, const std::uint8_t* Alpha = nullptr,
                  std::ptrdiff_t AlphaStep = 0);
  // After the last row: the rest of the stream and the end of the file. Fewer rows than the
  // picture has raise EInvalidGraphic.
  void Finish() override;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};

// Reads the PNG files whose header says 8 bits a sample, RGB or RGBA, not interlaced, rows in
// order as they are inflated; an RGBA file's alpha goes where the caller asks for it. Bad
// input raises EInvalidGraphic naming the fault, in the words libpng uses for the same faults.
class TPngRowReader final : public TRowReader {
 public:
  // Whether the file that begins with Head (at least its first 33 bytes: the signature and
  // IHDR; more, up to the first image data, let it see the stream's window) has the form this
  // reader takes; others go to libpng. An RGB file is taken only where Head reaches its image
  // data with no tRNS chunk before it: a transparent colour is libpng's to expand.
  static bool Takes(std::span<const std::uint8_t> Head);

  // Reads the signature, the header and the chunks up to the first rows.
  explicit TPngRowReader(TByteSource& Source);
  ~TPngRowReader() override;
  TPngRowReader(const TPngRowReader&) = delete;
  TPngRowReader& operator=(const TPngRowReader&) = delete;

  std::int32_t Width() const override;
  std::int32_t Height() const override;
  // 4 for an RGBA file, whose rows have alpha, 3 for an RGB one.
  int Channels() const override;
  // The next Count rows, 3 * Width bytes each (padding is left alone): the colours alone.
  void Read(std::uint8_t* Top, std::ptrdiff_t Step, std::int32_t Count) override {
    Read(Top, Step, Count, nullptr, 0);
  }
  // The same, and for an RGBA file, where Alpha is given, each row's Width alpha bytes at
  // Alpha, the next AlphaStep on.
  void Read(std::uint8_t* Top, std::ptrdiff_t Step, std::int32_t Count, std::uint8_t* Alpha,
            std::ptrdiff_t AlphaStep);
  // After the last row: the chunks up to IEND, so that a file cut after its rows is refused.
  void Finish() override;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};

}  // namespace platform
