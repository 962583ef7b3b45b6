// What the PNG and JPEG harnesses share: a load of arbitrary bytes that either refuses them
// through the class library's exceptions, leaving the picture as it was, or gives rows with
// zero padding that survive a save in the format's own writer and a reload.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Graphics.h"
#include "platform/PictureIO.h"

namespace fuzz {

// Pictures above this many pixels are passed over: a file of a few hundred bytes may rightly
// describe hundreds of megabytes, and decoding it is then mostly filling memory.
inline constexpr std::int64_t LargePixels = std::int64_t{1} << 16;

using TEncoder = std::function<void(const platform::TBitmap&, platform::TByteSink&)>;

inline std::vector<std::uint8_t> PixelsOf(const platform::TBitmap& B) {
  const std::uint8_t* P = B.Bits();
  return std::vector<std::uint8_t>(
      P, P + std::size_t{B.Stride()} * static_cast<std::size_t>(B.Height()));
}

// Loads the input; Lossless says whether Encode's file must give the same pixels back.
inline void CheckPicture(const std::uint8_t* Data, std::size_t Size, const TEncoder& Encode,
                         bool Lossless) {
  const std::string_view Input(reinterpret_cast<const char*>(Data), Size);
  platform::TBitmap Picture;
  Picture.SetSize(3, 2);
  for (std::int32_t Y = 0; Y < 2; ++Y)
    for (std::int32_t X = 0; X < 9; ++X)
      Picture.ScanLine(Y)[X] = static_cast<std::uint8_t>(0x40 + 9 * Y + X);
  const std::vector<std::uint8_t> Before = PixelsOf(Picture);
  std::istringstream In(std::string(Input), std::ios::binary);
  try {
    Picture.LoadFromStream(In);
  } catch (const platform::Exception&) {
    Check(Picture.Width() == 3 && Picture.Height() == 2 && PixelsOf(Picture) == Before,
          "a refused file changed the picture", Input);
    return;
  }
  Check(Picture.Width() > 0 && Picture.Height() > 0 &&
            std::int64_t{Picture.Width()} * Picture.Height() <= platform::TBitmap::MaxPixels,
        "an accepted file gave an impossible size", Input);
  const std::size_t RowBytes = 3 * static_cast<std::size_t>(Picture.Width());
  for (std::int32_t Y = 0; Y < Picture.Height(); ++Y)
    for (std::size_t I = RowBytes; I < Picture.Stride(); ++I)
      Check(Picture.ScanLine(Y)[I] == 0, "row padding is not zero", Input);
  if (std::int64_t{Picture.Width()} * Picture.Height() > LargePixels) return;

  std::ostringstream Out(std::ios::binary);
  {
    platform::TStreamSink Sink(Out);
    try {
      Encode(Picture, Sink);
      Sink.Flush();
    } catch (const platform::Exception&) {
      Finding("a loaded picture cannot be saved", Input);
    }
  }
  platform::TBitmap Again;
  std::istringstream Saved(Out.str(), std::ios::binary);
  try {
    Again.LoadFromStream(Saved);
  } catch (const platform::Exception&) {
    Finding("the saved picture does not load", Input);
  }
  Check(Again.Width() == Picture.Width() && Again.Height() == Picture.Height(),
        "save and reload changed the size", Input);
  if (Lossless)
    Check(PixelsOf(Again) == PixelsOf(Picture), "save and reload changed the picture", Input);
}

// Whether a picture of the size a file states is passed over.
inline bool IsLarge(std::int64_t Width, std::int64_t Height) {
  return Width > 0 && Height > 0 && Width > LargePixels / Height;
}

}  // namespace fuzz
