// Controls without a window system: bounds, visibility and the peer through which a
// window system shows a control and hears its repaint requests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Classes.h"
#include "platform/Graphics.h"

namespace platform {

enum TAlign : std::uint8_t { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TDragMode : std::uint8_t { dmManual, dmAutomatic };
enum TMouseButton : std::uint8_t { mbLeft, mbRight, mbMiddle };
enum TShiftStateFlag : std::uint8_t {
  ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64
};
using TShiftState = std::uint8_t;  // a set of TShiftStateFlag
using TCursor = std::int16_t;
inline constexpr TCursor crDrag = -12;

using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift,
                                       std::int32_t X, std::int32_t Y)>;
using TMouseMoveEvent =
    std::function<void(TObject* Sender, TShiftState Shift, std::int32_t X, std::int32_t Y)>;
using TDragDropEvent =
    std::function<void(TObject* Sender, TObject* Source, std::int32_t X, std::int32_t Y)>;
using TDragOverEvent = std::function<void(TObject* Sender, TObject* Source, std::int32_t X,
                                          std::int32_t Y, bool& Accept)>;
using TEndDragEvent =
    std::function<void(TObject* Sender, TObject* Target, std::int32_t X, std::int32_t Y)>;

class TControl;

// The window system's side of a control. A control without a peer is off screen: its
// repaint requests go nowhere.
class TControlPeer {
 public:
  virtual ~TControlPeer() = default;
  // Repaint the control's area later, after its parent's own painting.
  virtual void Invalidate() = 0;
  // The control's bounds, visibility or enabled state changed.
  virtual void Changed() = 0;
};

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* AOwner) : TComponent(AOwner) {}

  std::int32_t Left() const { return FLeft; }
  std::int32_t Top() const { return FTop; }
  std::int32_t Width() const { return FWidth; }
  std::int32_t Height() const { return FHeight; }
  void SetLeft(std::int32_t Value) { SetBounds(Value, FTop, FWidth, FHeight); }
  void SetTop(std::int32_t Value) { SetBounds(FLeft, Value, FWidth, FHeight); }
  void SetWidth(std::int32_t Value) { SetBounds(FLeft, FTop, Value, FHeight); }
  void SetHeight(std::int32_t Value) { SetBounds(FLeft, FTop, FWidth, Value); }
  virtual void SetBounds(std::int32_t ALeft, std::int32_t ATop, std::int32_t AWidth,
                         std::int32_t AHeight);
  TRect ClientRect() const { return Rect(0, 0, FWidth, FHeight); }

  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign Value);
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool Value) { FShowHint = Value, FParentShowHint = false; }
  bool ParentShowHint() const { return FParentShowHint; }
  void SetParentShowHint(bool Value) { FParentShowHint = Value; }
  TDragMode DragMode() const { return FDragMode; }
  void SetDragMode(TDragMode Value) { FDragMode = Value; }
  TCursor DragCursor() const { return FDragCursor; }
  void SetDragCursor(TCursor Value) { FDragCursor = Value; }

  // Asks the window system to repaint the control's area later.
  void Invalidate();

  // Set by the window system when it shows the control, and cleared when it stops.
  TControlPeer* Peer() const { return FPeer; }
  void SetPeer(TControlPeer* Value) { FPeer = Value; }

  TNotifyEvent OnClick, OnDblClick;
  TMouseEvent OnMouseDown, OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TDragDropEvent OnDragDrop;
  TDragOverEvent OnDragOver;
  TEndDragEvent OnEndDrag;

 private:
  void Changed();

  std::int32_t FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  bool FVisible = true;
  bool FEnabled = true;
  bool FShowHint = false;
  bool FParentShowHint = true;
  TAlign FAlign = alNone;
  TDragMode FDragMode = dmManual;
  TCursor FDragCursor = crDrag;
  TControlPeer* FPeer = nullptr;
};

// A control without a window of its own that paints itself on a canvas its peer provides.
class TGraphicControl : public TControl {
 public:
  explicit TGraphicControl(TComponent* AOwner) : TControl(AOwner) {}

  TCanvas* Canvas() { return &FCanvas; }
  // Called by the peer whenever the control's area must be drawn: Paint runs with the
  // canvas drawing on Device.
  void PaintTo(TCanvasDevice& Device);

 protected:
  virtual void Paint() {}

 private:
  TCanvas FCanvas;
};

}  // namespace platform
