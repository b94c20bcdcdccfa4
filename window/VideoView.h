#pragma once

// The frame of the live and playback picture (control 1020). Workers publish
// their newest frame into its slot (newest wins); the GUI thread paints it
// stretched over the whole control, which the layout puts at `videoRect`. A
// frame made at the control's own size (PaintSize) is painted as it is: the
// live picture is scaled on the capture thread, so the GUI thread only copies.

#include <QImage>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/GuiInbox.h"

namespace tovira::window {

class VideoView final : public QWidget {
  Q_OBJECT

 public:
  explicit VideoView(QWidget* parent = nullptr);

  // Any thread: replaces the frame to show and asks for a repaint. With
  // `playMark` the large play mark is drawn over it at (30, H − 50) of the
  // control: a held or stopped movie.
  void PublishFrame(QImage frame, bool playMark = false);
  // Any thread: shows a plain colour instead of a frame.
  void Fill(QColor colour, bool playMark = false);
  // Any thread: draws or takes away the play mark over what is shown.
  void ShowPlayMark(bool playMark);
  // The frame that is shown now (for tests and the still of the screen).
  QImage CurrentFrame() const;
  bool PlayMarkShown() const;
  // Any thread: the size the control paints at now (empty before it is laid out).
  QSize PaintSize() const;
  // Any thread: the frames painted so far, each counted once however often
  // it is painted (what the operator saw of the camera's frames).
  std::int64_t PaintedFrames() const { return paintedFrames_.load(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void RequestRepaint();

  platform::GuiInbox* inbox_;  // a child of this view
  mutable std::mutex mutex_;
  QImage frame_;
  QColor fill_ = Qt::white;
  bool playMark_ = false;
  std::atomic<std::int64_t> paintedFrames_{0};
  qint64 lastPaintedKey_ = 0;  // GUI thread
  std::atomic<int> paintWidth_{0};
  std::atomic<int> paintHeight_{0};
};

}  // namespace tovira::window
