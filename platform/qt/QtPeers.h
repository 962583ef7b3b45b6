// The widget side of controls: the peer that keeps a QWidget in step with its control,
// the canvas device that paints bitmaps with a QPainter, and the mapping of fonts.
#pragma once

#include <QCursor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>

#include "platform/Controls.h"
#include "platform/Graphics.h"

class QPainter;

namespace platform {

// A layout's font as Qt shows it: the name first, then a face of the same widths where one
// is known (Liberation Sans for "MS Sans Serif" and Arial, Liberation Mono for "Courier
// New"), then the default sans (or, for the fixed-pitch names, a monospace) family as
// fallback; a height of -N is a pixel size of N.
QFont MapFont(const TFont& Font);

// Draws bitmaps on a QPainter: the 24-bit bottom-up rows become an image turned the
// right way up, and the source rectangle goes onto the destination, one to one when both
// have the same size and to the nearest pixel otherwise.
class TPainterDevice final : public TCanvasDevice {
 public:
  explicit TPainterDevice(QPainter& Painter) : FPainter(Painter) {}
  void StretchDraw(const TRect& Dest, const TBitmap& Source, const TRect& SourceRect) override;

 private:
  QPainter& FPainter;
};

// Keeps Widget in step with Control: bounds, visibility, enabled state and font, and the
// parent's widget it sits in. The peer owns the widget (unless Qt deletes it first, with
// its parent) and detaches itself from the control when it goes.
class TQtPeer : public QObject, public TControlPeer {
 public:
  TQtPeer(TControl& Control, QWidget* Widget);
  ~TQtPeer() override;
  TQtPeer(const TQtPeer&) = delete;
  TQtPeer& operator=(const TQtPeer&) = delete;

  TControl& Control() const { return FControl; }
  QWidget* Widget() const { return FWidget.data(); }
  // Where the widgets of child controls go; their Left and Top count from its corner.
  virtual QWidget* ClientWidget() const { return Widget(); }

  void Invalidate() override;
  void Changed() override;
  void ParentChanged() override;
  void FontChanged() override;
  void ControlInserted(TControl& Child) override;
  void ControlRemoved(TControl& Child) override;
  void TabOrderChanged() override;

  // The peer of Control if it is a Qt one, else nullptr.
  static TQtPeer* Of(const TControl& Control);
  // Windowed controls stack above the controls without a window that share their parent.
  static bool IsWindowed(const QWidget* Widget);

 protected:
  virtual void ApplyBounds();
  void ApplyAll();
  // The control's Cursor over the widget; crDefault leaves the widget its own.
  void ApplyCursor();

 private:
  TControl& FControl;
  QPointer<QWidget> FWidget;
  // Peers made here for child controls that had none (the graphic controls).
  std::map<TControl*, std::unique_ptr<TQtPeer>> FMadePeers;
  // Whether the control set the widget's pointer, and the widget's own from before, if it
  // had one.
  bool FCursorSet = false;
  std::optional<QCursor> FOwnCursor;
};

// Shows a TGraphicControl that knows nothing of Qt: paints it through PaintTo and passes
// it the mouse.
std::unique_ptr<TQtPeer> MakeGraphicPeer(TGraphicControl& Control);

// Whether events of Component may run their handlers: not while it is being read from its
// layout, nor while it or its owner (the form whose handlers they are) is going.
bool EventsLive(const TComponent& Component);

// The form that holds Control, or nullptr.
class TForm;
TForm* GetParentForm(const TControl& Control);

}  // namespace platform
