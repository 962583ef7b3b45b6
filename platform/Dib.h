// Device-independent access to a bitmap's pixels: the size query, the read and the
// write-back.
#pragma once

#include <cstdint>

#include "platform/Graphics.h"

namespace platform {

// The byte sizes of the header and of the pixels of Bitmap in device-independent form.
// The header is 40 bytes when the form has 24 bits per pixel (as every bitmap held here
// has), and 40 + 4 * 2^bits otherwise, for the colour table that follows it; the pixels
// take ((Width * bits + 31) div 32) * 4 * Height bytes.
void GetDIBSizes(const TBitmap& Bitmap, std::int32_t& InfoHeaderSize, std::uint32_t& ImageSize);

// Fills the header of BitmapInfo and the InfoHeaderSize - 40 bytes of colour table after
// it, and Bits with the ImageSize bytes of pixels that GetDIBSizes reports. Returns false,
// touching neither, when there is no row to read (an empty bitmap).
bool GetDIB(const TBitmap& Bitmap, BITMAPINFO& BitmapInfo, void* Bits);

// Writes ScanLines rows of device-independent pixels, starting at row StartScan (rows
// counted from the bottom), into Bitmap. Only 24-bit BI_RGB rows with Bitmap's own width
// and height and DIB_RGB_COLORS are understood. Only the pixel bytes of each row are copied, never
// its padding. Returns the number of rows written, 0 when none can be.
std::int32_t SetDIBits(TBitmap& Bitmap, std::uint32_t StartScan, std::uint32_t ScanLines,
                       const void* Bits, const BITMAPINFO& BitmapInfo, std::uint32_t ColorUse);

}  // namespace platform
