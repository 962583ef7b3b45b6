/*
 * Sets one pixel through the component, reads it back and reports the outcome in the exit code.
 */
#include <cstdio>

#include "component/Vistrl.h"

int main() {
  Vistrl::TVistrel V(nullptr);
  platform::TBitmap Picture;
  Picture.SetSize(3, 2);
  V.SetBitmap(&Picture);
  V.SetPixelAccess(true);
  V.SetPixel(0, 0, Vistrl::TPixelRec{1, 2, 3});
  Vistrl::TPixelRec P{};
  V.GetPixel(0, 0, P);
  V.SetPixelAccess(false);
  // Row 0 is the bottom line, and byte 2 is Red.
  const bool Ok = P == Vistrl::TPixelRec{1, 2, 3} && V.Bitmap()->ScanLine(1)[2] == 3;
  std::puts(Ok ? "consumer ok" : "consumer FAILED");
  return Ok ? 0 : 1;
}
