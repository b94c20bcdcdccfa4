#pragma once

// A worker thread the main window starts and keeps a handle of: "none" while
// nothing runs or once the work has returned. The owner joins it before the
// state the work uses goes away.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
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
    {
      std::lock_guard lock(mutex_);
      running_ = true;
    }
    thread_ = std::thread([this, work = std::move(work)] {
      work();
      std::lock_guard lock(mutex_);
      running_ = false;
      ended_.notify_all();
    });
  }

  // True while no work runs ("the thread field is none").
  bool IsNone() const {
    std::lock_guard lock(mutex_);
    return !running_;
  }

  // Waits at most `timeout` for the work to return; true when it has.
  bool WaitUntilNone(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, timeout, [this] { return !running_; });
  }

  // Waits until the work has returned. GUI thread only.
  void Join() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  bool running_ = false;
  std::thread thread_;
};

}  // namespace tovira::window
