/*
 * Decoding raises EInvalidGraphic whatever the bytes, an empty span included, so no TDecodedBitmap
 * is ever returned; encoding leaves the stream untouched.
 */
#include "platform/BmpCodec.h"

#include <ostream>

#include "platform/Graphics.h"

namespace platform {

TDecodedBitmap DecodeBmp(std::span<const std::uint8_t>) {
  throw EInvalidGraphic("Bitmap image is not valid");
}

void EncodeBmp(std::int32_t, std::int32_t, const std::uint8_t*, std::ostream&) {}

}  // namespace platform
