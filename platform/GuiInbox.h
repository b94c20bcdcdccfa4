#pragma once

// Work handed from worker threads to the thread that owns the inbox (the GUI
// thread), to run there later in the order it was posted.
//
// The work waits in a queue under a mutex; a queued call by name wakes the
// owner's thread to run it. Nothing is built by the posting thread that the
// owner's thread reads without that mutex, so the hand-over is plain to
// ThreadSanitizer too (Qt's own event-queue lock is invisible to it). Work
// still waiting when the inbox goes is dropped: the owner joins its workers
// before that.

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace tovira::platform {

class GuiInbox final : public QObject {
  Q_OBJECT

 public:
  explicit GuiInbox(QObject* parent = nullptr) : QObject(parent) {}

  // Any thread.
  void Post(std::function<void()> work);

  // Runs what has been posted. The owner's thread only.
  Q_INVOKABLE void Drain();

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool wakeUpPending_ = false;
};

}  // namespace tovira::platform
