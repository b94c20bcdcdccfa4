/*
 * Keeps an image of the widget's size and copies it to the screen on each paint. Resizing,
 * painting and the writable canvas() all go through fitCanvas, so the first of them after a size
 * change refits the image.
 */
#include "platform/CanvasWidget.h"

#include <QMouseEvent>
#include <QPainter>

namespace tovira::platform {

CanvasWidget::CanvasWidget(int controlId, QWidget* parent)
    : QWidget(parent), controlId_(controlId) {
  // Qt then skips clearing the background, which holds because each paint covers the whole widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
  fitCanvas();
}

QImage& CanvasWidget::canvas() {
  fitCanvas();
  return canvas_;
}

void CanvasWidget::fitCanvas() {
  // At least 1 × 1, as a QPainter cannot draw on a null image.
  const QSize size = this->size().expandedTo(QSize(1, 1));
  if (canvas_.size() == size) {
    return;
  }
  QImage resized(size, QImage::Format_RGB32);
  resized.fill(ground_);
  // The old picture keeps its place at the top left; shrinking cuts it off for good.
  if (!canvas_.isNull()) {
    QPainter painter(&resized);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, canvas_);
  }
  canvas_ = std::move(resized);
}

void CanvasWidget::paintEvent(QPaintEvent* /*event*/) {
  fitCanvas();
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(0, 0, canvas_);
  if (framed_) {
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(QColor(120, 120, 120));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void CanvasWidget::resizeEvent(QResizeEvent* event) {
  fitCanvas();
  QWidget::resizeEvent(event);
}

void CanvasWidget::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    emit clicked(controlId_);
  }
  QWidget::mousePressEvent(event);
}

}  // namespace tovira::platform
