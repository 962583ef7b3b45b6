// Picture files a band of rows at a time, whatever their format: one reader and one writer
// interface that every codec's row reader and writer implements, so that a program carrying a
// picture from one file to another (the pipeline) never holds it whole nor knows the formats.
//
// A pixel of the rows given and taken is 3 bytes, blue, green, red (TBitmap's order); a file
// with alpha says so by its reader's Channels() (4), and its alpha comes through that reader's
// own form (TPngRowReader's), so that a caller that carries only colours never meets it; a
// writer of alpha (a PNG writer made with TRowWriterSettings::Alpha) takes 4 bytes a pixel,
// blue, green, red and alpha. Rows are given and taken from the top of the picture down: the
// first at Top, each next one at Top + Step, so that a bottom-up buffer passes its top row and a
// negative stride; the bytes after a row's pixels are neither read nor written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/pictures/PictureMetadata.h"

namespace platform {

class TByteSink;
class TByteSource;

class TRowReader {
 public:
  virtual ~TRowReader() = default;
  virtual std::int32_t Width() const = 0;
  virtual std::int32_t Height() const = 0;
  // 4 where the file carries alpha, 3 where it does not.
  virtual int Channels() const = 0;
  // The next Count rows; more than the picture has left raise EInvalidGraphic.
  virtual void Read(std::uint8_t* Top, std::ptrdiff_t Step, std::int32_t Count) = 0;
  // After the last row: the rest of the file, so that one cut after its rows is refused.
  virtual void Finish() = 0;
};

class TRowWriter {
 public:
  virtual ~TRowWriter() = default;
  // Bytes a pixel of the rows Write takes.
  virtual int Channels() const = 0;
  // The next Count rows; more rows than the picture has raise EInvalidGraphic.
  virtual void Write(const std::uint8_t* Top, std::ptrdiff_t Step, std::int32_t Count) = 0;
  // After the last row: the end of the file. Fewer rows than the height raise EInvalidGraphic.
  virtual void Finish() = 0;
};

// The row reader for the file whose first bytes the source shows, its header read: a JPEG, or
// a PNG of the form TPngRowReader takes. Null, with nothing consumed, for any other file (BMP,
// and the PNG forms libpng reads whole): those are read whole by TBitmap. Refusals as the
// reader's.
std::unique_ptr<TRowReader> OpenRowReader(TByteSource& Source);

// What a row writer of a format is made with.
struct TRowWriterSettings {
  int JpegQuality = 90;  // 1 to 100
  int Threads = 1;       // a PNG writer's own threads, for its bands' compression
  bool Alpha = false;    // a PNG writer of RGBA, given rows of four bytes a pixel
};

// The row writer of Format, its header written to Out; null for a format written whole (BMP).
// Refusals as the writer's, before anything is written.
std::unique_ptr<TRowWriter> OpenRowWriter(TPictureFormat Format, std::int32_t Width,
                                          std::int32_t Height, TByteSink& Out,
                                          const TRowWriterSettings& Settings);

}  // namespace platform
