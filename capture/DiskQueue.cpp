/*
 * Post appends under the mutex and wakes Run, which takes work from the front until Finish raises
 * the flag and the queue is empty.
 */
#include "capture/DiskQueue.h"

#include <utility>

namespace tovira::capture {

// thread_ is the last member declared, so the state Run uses exists before it starts.
DiskQueue::DiskQueue(std::size_t capacity)
    : capacity_(capacity == 0 ? 1 : capacity), thread_([this] { Run(); }) {}

DiskQueue::~DiskQueue() {
  Finish();
}

bool DiskQueue::Post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    // Running work has left queue_ but still counts: at capacity 2, one running and one waiting
    // refuse a third.
    if (finishing_ || queue_.size() + (working_ ? 1 : 0) >= capacity_) {
      return false;
    }
    queue_.push_back(std::move(work));
  }
  changed_.notify_all();
  return true;
}

bool DiskQueue::Busy() const {
  std::lock_guard lock(mutex_);
  return working_ || !queue_.empty();
}

void DiskQueue::Finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void DiskQueue::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queue_.empty() || finishing_; });
    if (queue_.empty()) {
      return;  // finishing, and everything handed over is done
    }
    std::function<void()> work = std::move(queue_.front());
    queue_.pop_front();
    working_ = true;
    lock.unlock();
    work();
    // Frees what the work captured while unlocked and still Busy.
    work = nullptr;
    lock.lock();
    working_ = false;
  }
}

}  // namespace tovira::capture
