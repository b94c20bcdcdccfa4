#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "window/WorkerThread.h"

namespace tovira::window {
namespace {

// A gate a run waits at, as a run waits for a disk that does not answer:
// it does not look at its token until the gate opens.
class Gate final {
 public:
  void Wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

constexpr std::chrono::milliseconds kShortBound{50};

// A run stuck where no stop reaches it is waited for only up to the bound;
// the next run starts, owns the running flag, and the stuck run, when it
// returns at last, touches nothing of it.
TEST(WorkerThreadTest, ARunStuckBeyondTheBoundIsLeftBehindAndTouchesNothingOfTheNext) {
  std::atomic<bool> running{false};
  Gate disk;
  std::atomic<bool> stuckReturned{false};
  {
    WorkerThread worker(running);
    worker.Start([&](const RunToken&) {
      disk.Wait();
      stuckReturned.store(true);
    });
    EXPECT_FALSE(worker.Stop(kShortBound));
    EXPECT_FALSE(worker.IsNone());
    EXPECT_TRUE(worker.AnyRunUnderWay());

    std::atomic<bool> secondSawStop{false};
    const std::uint64_t second = worker.Start([&](const RunToken& token) {
      while (token.KeepRunning()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      secondSawStop.store(true);
    });
    EXPECT_EQ(second, 2u);
    EXPECT_TRUE(running.load());

    disk.Open();
    while (!stuckReturned.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The stuck run's return left the second run's flag alone.
    EXPECT_TRUE(running.load());
    EXPECT_FALSE(worker.IsNone());
    EXPECT_FALSE(secondSawStop.load());

    EXPECT_TRUE(worker.Stop());
    EXPECT_TRUE(secondSawStop.load());
    EXPECT_FALSE(running.load());
    EXPECT_TRUE(worker.IsNone());
    EXPECT_FALSE(worker.AnyRunUnderWay());
  }
}

// The owner's end waits for every run, those left behind too, so nothing a
// run uses goes before it has returned.
TEST(WorkerThreadTest, TheDestructorWaitsForARunLeftBehind) {
  std::atomic<bool> running{false};
  Gate disk;
  std::atomic<bool> returned{false};
  std::thread opener;
  {
    WorkerThread worker(running);
    worker.Start([&](const RunToken&) {
      disk.Wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      returned.store(true);
    });
    EXPECT_FALSE(worker.Stop(kShortBound));
    opener = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      disk.Open();
    });
  }
  EXPECT_TRUE(returned.load());
  opener.join();
}

}  // namespace
}  // namespace tovira::window
