// The one rule for 16-bit samples, on the picture every front is tested with
// (tests/data/sixteen-bit.png, made by tools/MakeSixteenBit.py): a sample v becomes
// (v * 255 + 32767) / 65535, never its high byte.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/Graphics.h"

namespace platform {
namespace {

using TBytes = std::vector<std::uint8_t>;

std::uint32_t Be32(const std::uint8_t* P) {
  return std::uint32_t{P[0]} << 24 | std::uint32_t{P[1]} << 16 | std::uint32_t{P[2]} << 8 | P[3];
}

TEST(SixteenBit, EverySampleIsRoundedNotCut) {
  const std::filesystem::path Path =
      std::filesystem::path(VISTREL_SOURCE_DIR) / "tests" / "data" / "sixteen-bit.png";
  std::ifstream In(Path, std::ios::binary);
  const TBytes File((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  ASSERT_GT(File.size(), 33u);
  // Its rows are unfiltered RGBA: the samples are the inflated IDAT less a byte a row.
  const std::uint32_t Width = Be32(File.data() + 16), Height = Be32(File.data() + 20);
  TBytes Compressed;
  for (std::size_t At = 8; At + 12 <= File.size();) {
    const std::uint32_t Length = Be32(File.data() + At);
    if (std::equal(File.begin() + static_cast<std::ptrdiff_t>(At + 4),
                   File.begin() + static_cast<std::ptrdiff_t>(At + 8), "IDAT"))
      Compressed.insert(Compressed.end(), File.begin() + static_cast<std::ptrdiff_t>(At + 8),
                        File.begin() + static_cast<std::ptrdiff_t>(At + 8 + Length));
    At += 12 + Length;
  }
  const std::size_t RowBytes = 1 + 8 * std::size_t{Width};
  TBytes Rows(RowBytes * Height);
  uLongf Size = static_cast<uLongf>(Rows.size());
  ASSERT_EQ(
      uncompress(Rows.data(), &Size, Compressed.data(), static_cast<uLong>(Compressed.size())),
      Z_OK);
  ASSERT_EQ(Size, Rows.size());

  TBitmap B;
  B.LoadFromFile(Path);
  ASSERT_EQ(B.Width(), static_cast<std::int32_t>(Width));
  ASSERT_EQ(B.Height(), static_cast<std::int32_t>(Height));
  int HighByteDiffers = 0;
  for (std::uint32_t Y = 0; Y < Height; ++Y)
    for (std::uint32_t X = 0; X < Width; ++X)
      for (int C = 0; C < 3; ++C) {
        const std::uint8_t* S = Rows.data() + Y * RowBytes + 1 + 8 * X + 2 * C;
        const std::uint32_t V = std::uint32_t{S[0]} << 8 | S[1];
        const std::uint32_t Want = (V * 255 + 32767) / 65535;
        HighByteDiffers += Want != S[0];
        // TBitmap holds blue, green, red.
        ASSERT_EQ(
            B.ScanLine(static_cast<std::int32_t>(Y))[3 * X + 2 - static_cast<std::uint32_t>(C)],
            Want)
            << "pixel " << X << ", " << Y << ", channel " << C << ", sample " << V;
      }
  EXPECT_GT(HighByteDiffers, 0) << "the picture tells the two rules apart";
}

}  // namespace
}  // namespace platform
