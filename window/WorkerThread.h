#pragma once

// A worker thread the main window starts and keeps a handle of: "none" while
// nothing runs or once the work has returned. The owner joins it before the
// state the work uses goes away.

#include <atomic>
#include <functional>
#include <thread>

namespace tovira::window {

class WorkerThread final {
 public:
  WorkerThread() = default;
  ~WorkerThread() { Join(); }
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts `work` on a new thread, joining a finished earlier one first.
  // GUI thread only; the earlier work must have ended or been told to end.
  void Start(std::function<void()> work) {
    Join();
    running_.store(true);
    thread_ = std::thread([this, work = std::move(work)] {
      work();
      running_.store(false);
    });
  }

  // True while no work runs ("the thread field is none").
  bool IsNone() const { return !running_.load(); }

  // Waits until the work has returned. GUI thread only.
  void Join() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  std::atomic<bool> running_{false};
  std::thread thread_;
};

}  // namespace tovira::window
