#pragma once

// Work that writes to the disk, done in order on a thread of its own, so
// that a disk that stalls (a frozen file system, a network store gone away)
// never holds up the thread that hands the work over. The queue is short
// and never waits: work it cannot take is refused and the caller says so.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tovira::capture {

class DiskQueue final {
 public:
  explicit DiskQueue(std::size_t capacity);
  // Does what is queued, then ends the thread (Finish).
  ~DiskQueue();
  DiskQueue(const DiskQueue&) = delete;
  DiskQueue& operator=(const DiskQueue&) = delete;

  // Queues `work`; false, at once, when `capacity` pieces of work are waiting
  // or under way. Any thread.
  bool Post(std::function<void()> work);

  // True while work is queued or under way. Any thread.
  bool Busy() const;

  // Does what is queued and ends the thread; waits as long as the disk
  // takes. Not on the GUI thread.
  void Finish();

 private:
  void Run();

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool working_ = false;
  bool finishing_ = false;
  std::thread thread_;
};

}  // namespace tovira::capture
