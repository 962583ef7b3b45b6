#include "platform/Controls.h"

namespace platform {

void TControl::SetBounds(std::int32_t ALeft, std::int32_t ATop, std::int32_t AWidth,
                         std::int32_t AHeight) {
  if (ALeft == FLeft && ATop == FTop && AWidth == FWidth && AHeight == FHeight) return;
  FLeft = ALeft;
  FTop = ATop;
  FWidth = AWidth;
  FHeight = AHeight;
  Changed();
}

void TControl::SetVisible(bool Value) {
  if (Value == FVisible) return;
  FVisible = Value;
  Changed();
}

void TControl::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  Changed();
}

void TControl::SetAlign(TAlign Value) {
  if (Value == FAlign) return;
  FAlign = Value;
  Changed();
}

void TControl::Invalidate() {
  if (FPeer != nullptr) FPeer->Invalidate();
}

void TControl::Changed() {
  if (FPeer != nullptr) FPeer->Changed();
}

void TGraphicControl::PaintTo(TCanvasDevice& Device) {
  TCanvasDevice* Previous = FCanvas.Device();
  FCanvas.SetDevice(&Device);
  try {
    Paint();
  } catch (...) {
    FCanvas.SetDevice(Previous);
    throw;
  }
  FCanvas.SetDevice(Previous);
}

}  // namespace platform
