#pragma once

// A picture-frame control. It owns a canvas of its client size; painters draw
// into the canvas at fixed pixel positions and call present(); the paint
// event only copies the canvas. Tests read the canvas pixels.
// GUI thread only.

#include <QImage>
#include <QWidget>

namespace tovira::platform {

class CanvasWidget : public QWidget {
  Q_OBJECT

 public:
  // `controlId` is the control's number in its dialog's table.
  explicit CanvasWidget(int controlId, QWidget* parent = nullptr);

  int controlId() const { return controlId_; }

  // The canvas, sized to the widget; a new or resized canvas starts with
  // `ground` where it has no picture yet.
  QImage& canvas();
  const QImage& canvas() const { return canvas_; }
  void setGround(QColor ground) { ground_ = ground; }

  // Asks for a repaint from the canvas.
  void present() { update(); }

  // A border like a sunken static's (the current-ID display, keypad displays).
  void setFramed(bool framed) { framed_ = framed; }

 signals:
  // A press of the left button on the control (clickable statics).
  void clicked(int controlId);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void fitCanvas();

  int controlId_;
  QImage canvas_;
  QColor ground_ = Qt::white;
  bool framed_ = false;
};

}  // namespace tovira::platform
