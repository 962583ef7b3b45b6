// The committed demonstration pictures, loaded as the main window loads them: every 8-bit
// index becomes the colour of its table entry.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Graphics.h"
#include "tools/DemoFiles.h"

namespace {

TEST(DemoPictureLoad, EveryPixelTakesItsTableColour) {
  for (const char* Name : {"Picture1.bmp", "Picture2.bmp"}) {
    SCOPED_TRACE(Name);
    const std::vector<std::uint8_t> File = demo_files::ReadBytes(Name);
    ASSERT_EQ(File.size(), 44278u);
    std::istringstream In(std::string(File.begin(), File.end()));
    platform::TBitmap B;
    B.LoadFromStream(In);
    ASSERT_EQ(B.Width(), 240);
    ASSERT_EQ(B.Height(), 180);
    int Wrong = 0;
    for (std::size_t Row = 0; Row < 180; ++Row)  // stored bottom row first, as held
      for (std::size_t X = 0; X < 240; ++X) {
        const std::uint8_t* Entry = &File[54 + 4 * std::size_t{File[1078 + Row * 240 + X]}];
        const std::uint8_t* Got = B.Bits() + Row * B.Stride() + 3 * X;
        Wrong += Got[0] != Entry[0] || Got[1] != Entry[1] || Got[2] != Entry[2];
      }
    EXPECT_EQ(Wrong, 0);
  }
}

}  // namespace
