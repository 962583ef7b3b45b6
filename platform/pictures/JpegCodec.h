// JPEG files through libjpeg-turbo, read into and written from TBitmap's 24-bit layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/pictures/BmpCodec.h"
#include "platform/pictures/PictureRows.h"

namespace platform {

// Decodes a baseline, extended or progressive JPEG file in grey, YCbCr or RGB colours from
// the source's position, with the library's accurate integer transform and smooth chroma
// upsampling. CMYK and YCCK files, and others that cannot become RGB, are refused with a
// message that says so; bad or truncated input raises EInvalidGraphic naming the fault.
TDecodedBitmap DecodeJpeg(TByteSource& Source);

// Writes a baseline YCbCr JPEG (4:2:0) of the picture in TBitmap's layout at Quality (1 to
// 100). An empty picture, or one wider or taller than JPEG's 65500 pixels, raises
// EInvalidGraphic.
void EncodeJpeg(std::int32_t Width, std::int32_t Height, const std::uint8_t* Bits, TByteSink& Out,
                int Quality);

// The same a band of rows at a time, for the tool's large pictures: rows in TBitmap's layout
// from the top down, the first at Top and each next at Top + Step (negative for a bottom-up
// buffer). DecodeJpeg and EncodeJpeg are these run over the whole picture, so the bytes are
// the same either way.
class TJpegRowReader final : public TRowReader {
 public:
  // Reads the header and starts the decompression; refusals as DecodeJpeg's.
  explicit TJpegRowReader(TByteSource& Source);
  ~TJpegRowReader() override;
  TJpegRowReader(const TJpegRowReader&) = delete;
  TJpegRowReader& operator=(const TJpegRowReader&) = delete;

  std::int32_t Width() const override;
  std::int32_t Height() const override;
  int Channels() const override { return 3; }
  // The next Count rows, 3 * Width bytes each (padding is left alone).
  void Read(std::uint8_t* Top, std::ptrdiff_t Step, std::int32_t Count) override;
  // After the last row: the markers up to the end of the image; a file whose scans left part
  // of the picture out is refused as truncated, and one from a source that did not know its
  // length is held to the bounds on its data (TBitmap::LoadFromStream states them) here.
  void Finish() override;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};

class TJpegRowWriter final : public TRowWriter {
 public:
  // Refusals as EncodeJpeg's, before anything is written.
  TJpegRowWriter(std::int32_t Width, std::int32_t Height, TByteSink& Out, int Quality);
  ~TJpegRowWriter() override;
  TJpegRowWriter(const TJpegRowWriter&) = delete;
  TJpegRowWriter& operator=(const TJpegRowWriter&) = delete;

  int Channels() const override { return 3; }
  // The next Count rows; more than the picture has raise EInvalidGraphic.
  void Write(const std::uint8_t* Top, std::ptrdiff_t Step, std::int32_t Count) override;
  // After the last row: the end of the file. Fewer rows than the height raise EInvalidGraphic.
  void Finish() override;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};

}  // namespace platform
