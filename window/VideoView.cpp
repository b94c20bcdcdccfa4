#include "window/VideoView.h"

#include <QPainter>

#include "platform/GuiInbox.h"

namespace tovira::window {

VideoView::VideoView(QWidget* parent) : QWidget(parent), inbox_(new platform::GuiInbox(this)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void VideoView::PublishFrame(QImage frame) {
  {
    std::lock_guard lock(mutex_);
    frame_ = std::move(frame);
  }
  RequestRepaint();
}

void VideoView::Fill(QColor colour) {
  {
    std::lock_guard lock(mutex_);
    frame_ = QImage();
    fill_ = colour;
  }
  RequestRepaint();
}

QImage VideoView::CurrentFrame() const {
  std::lock_guard lock(mutex_);
  return frame_;
}

void VideoView::RequestRepaint() {
  // update() must run on the GUI thread; a queued call gets it there.
  inbox_->Post([this] { update(); });
}

void VideoView::paintEvent(QPaintEvent* /*event*/) {
  QImage frame;
  QColor fill;
  {
    std::lock_guard lock(mutex_);
    frame = frame_;
    fill = fill_;
  }
  QPainter painter(this);
  if (frame.isNull()) {
    painter.fillRect(rect(), fill);
    return;
  }
  // A smooth stretch over the whole rectangle, as the halftone stretch did.
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(rect(), frame);
}

}  // namespace tovira::window
