// example IN.bmp OUT.bmp: three operations on one held pixel buffer, a frame drawn pixel by
// pixel, one write-back.
#include <cstdint>
#include <cstdio>

#include "component/Vistrl.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: example IN.bmp OUT.bmp\n", stderr);
    return 2;
  }
  try {
    platform::TBitmap Picture;
    Picture.LoadFromFile(argv[1]);
    Vistrl::TVistrel Vistrel(nullptr);  // no owner: it lives on the stack
    Vistrel.SetBitmap(&Picture);        // the component keeps a copy of its own
    Vistrel.SetPixelAccess(true);       // one read of the bitmap into the pixel buffer
    Vistrel.Mirror(Vistrl::mkHorizontal);
    Vistrel.Multiply(1.25f);
    Vistrel.Erode(1);
    const std::int32_t W = Picture.Width(), H = Picture.Height();
    for (std::int32_t Col = 0; Col < W; ++Col) {
      Vistrel.SetPixel(0, Col, {0, 0, 255});      // row 0 is the bottom row: red
      Vistrel.SetPixel(H - 1, Col, {255, 0, 0});  // row H - 1 is the top row: blue
    }
    Vistrel.SetPixelAccess(false);  // one write-back, one repaint
    Vistrel.Bitmap()->SaveToFile(argv[2]);
  } catch (const platform::Exception& E) {
    std::fprintf(stderr, "%s\n", E.what());
    return 1;
  }
}
