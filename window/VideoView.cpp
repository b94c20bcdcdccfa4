/*
 * Hands a picture from worker threads to the GUI thread through one mutex-guarded slot of frame,
 * fill colour and play mark. Setters change the slot, then post a repaint; paintEvent copies the
 * slot and draws from the copy. The control's size travels the other way, through atomics that
 * resizeEvent stores and PaintSize reads.
 */
#include "window/VideoView.h"

#include <QPainter>
#include <QResizeEvent>

#include "platform/GuiInbox.h"
#include "window/Painters.h"

namespace tovira::window {

VideoView::VideoView(QWidget* parent) : QWidget(parent), inbox_(new platform::GuiInbox(this)) {
  // Qt skips erasing the background, so paintEvent must cover the whole rectangle on every path.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void VideoView::PublishFrame(QImage frame, bool playMark) {
  {
    std::lock_guard lock(mutex_);
    frame_ = std::move(frame);
    playMark_ = playMark;
  }
  RequestRepaint();
}

void VideoView::Fill(QColor colour, bool playMark) {
  {
    std::lock_guard lock(mutex_);
    // A null frame is what makes paintEvent choose the fill colour.
    frame_ = QImage();
    fill_ = colour;
    playMark_ = playMark;
  }
  RequestRepaint();
}

void VideoView::ShowPlayMark(bool playMark) {
  {
    std::lock_guard lock(mutex_);
    // An unchanged mark returns before a repaint is posted.
    if (playMark_ == playMark) {
      return;
    }
    playMark_ = playMark;
  }
  RequestRepaint();
}

QImage VideoView::CurrentFrame() const {
  std::lock_guard lock(mutex_);
  return frame_;
}

QSize VideoView::PaintSize() const {
  return QSize(paintWidth_.load(), paintHeight_.load());
}

void VideoView::resizeEvent(QResizeEvent* event) {
  paintWidth_.store(event->size().width());
  paintHeight_.store(event->size().height());
  QWidget::resizeEvent(event);
}

bool VideoView::PlayMarkShown() const {
  std::lock_guard lock(mutex_);
  return playMark_;
}

void VideoView::RequestRepaint() {
  // update() must run on the GUI thread; a queued call gets it there.
  inbox_->Post([this] { update(); });
}

void VideoView::paintEvent(QPaintEvent* /*event*/) {
  QImage frame;
  QColor fill;
  bool playMark = false;
  {
    // Copying a QImage only shares its pixels, so the lock is short and drawing never holds up a
    // publisher.
    std::lock_guard lock(mutex_);
    frame = frame_;
    fill = fill_;
    playMark = playMark_;
  }
  // A repaint of the same image, after an expose or a mark change, keeps its cacheKey and is not
  // counted again.
  if (!frame.isNull() && frame.cacheKey() != lastPaintedKey_) {
    lastPaintedKey_ = frame.cacheKey();
    paintedFrames_.fetch_add(1);
  }
  QPainter painter(this);
  if (frame.isNull()) {
    painter.fillRect(rect(), fill);
  } else if (frame.size() == size()) {
    // Made at this size by the worker: a copy, no scaling on this thread.
    painter.drawImage(QPoint(0, 0), frame);
  } else {
    // A smooth stretch over the whole rectangle, as the halftone stretch did.
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), frame);
  }
  if (playMark) {
    // Measured from the bottom edge: a height of 480 gives y = 430.
    DrawPlayMark(painter, 30, height() - 50);
  }
}

}  // namespace tovira::window
