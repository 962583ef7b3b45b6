/*
 * Chooses the codec for work in bands of rows: a reader by the file's first bytes, a writer by the
 * format asked for, with null telling the caller to handle the picture whole.
 */
#include "platform/pictures/PictureRows.h"

#include <span>

#include "platform/pictures/ByteStreams.h"
#include "platform/pictures/JpegCodec.h"
#include "platform/pictures/PngStream.h"

namespace platform {

std::unique_ptr<TRowReader> OpenRowReader(TByteSource& Source) {
  // As much as the PNG reader needs to see the stream's window, which a JPEG's three bytes
  // are well within.
  const std::span<const std::uint8_t> Head = Source.Peek(TByteSource::BufferSize);
  if (TPngRowReader::Takes(Head)) return std::make_unique<TPngRowReader>(Source);
  // The size is tested first so that a shorter head is never indexed.
  if (Head.size() >= 3 && Head[0] == 0xFF && Head[1] == 0xD8 && Head[2] == 0xFF)
    return std::make_unique<TJpegRowReader>(Source);
  return nullptr;
}

std::unique_ptr<TRowWriter> OpenRowWriter(TPictureFormat Format, std::int32_t Width,
                                          std::int32_t Height, TByteSink& Out,
                                          const TRowWriterSettings& Settings) {
  switch (Format) {
    case TPictureFormat::Png:
      return std::make_unique<TPngRowWriter>(Width, Height, Out, Settings.Threads, Settings.Alpha);
    case TPictureFormat::Jpeg:
      // Settings.Threads and Settings.Alpha are not passed on, so asking for alpha changes nothing
      // here.
      return std::make_unique<TJpegRowWriter>(Width, Height, Out, Settings.JpegQuality);
    // With no default case, compilers that check enum switches can warn when a format is added.
    case TPictureFormat::Bmp:
      break;
  }
  return nullptr;
}

}  // namespace platform
