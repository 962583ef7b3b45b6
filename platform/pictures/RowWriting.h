// Writing a held picture through a codec's row writer: the writers take rows top first, a
// held picture keeps its bottom row first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Graphics.h"
#include "platform/pictures/ByteStreams.h"

namespace platform {

// Writes the bottom-up 24-bit picture Bits (rows DibStride24(Width) apart) to Out through a
// TWriter made with (Width, Height, Out, Setting), and finishes the file.
template <class TWriter>
void EncodeBottomUp(std::int32_t Width, std::int32_t Height, const std::uint8_t* Bits,
                    TByteSink& Out, int Setting) {
  if (Width > 0 && Height > 0 && Bits == nullptr)
    throw EInvalidGraphic("Invalid bitmap size " + std::to_string(Width) + " x " +
                          std::to_string(Height));
  TWriter Writer(Width, Height, Out, Setting);
  const std::size_t Stride = DibStride24(Width);
  const std::uint8_t* Top = Bits + static_cast<std::size_t>(Height - 1) * Stride;
  // The picture stays put until the file is finished: a writer that can take it where it lies
  // is given it so.
  if constexpr (requires { Writer.WriteWhole(Top, std::ptrdiff_t{}); })
    Writer.WriteWhole(Top, -static_cast<std::ptrdiff_t>(Stride));
  else
    Writer.Write(Top, -static_cast<std::ptrdiff_t>(Stride), Height);
  Writer.Finish();
}

}  // namespace platform
