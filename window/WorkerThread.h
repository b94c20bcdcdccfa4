#pragma once

// A worker the main window starts and stops: the capture loop or the
// playback. One run at a time, each run with its own stop request and
// generation number.
//
// The rules every worker kind follows:
// - Start stops the earlier run and waits until it has returned before the
//   new one begins, so two runs of one kind never overlap and an old run can
//   never see the new run's flag set.
// - The running flag (captureRunning, playbackRunning) is set here when a run
//   starts and cleared when it is asked to stop and when it has returned; the
//   window reads it. A run polls its token, which answers "stop" once the run
//   was asked to stop or the flag was cleared, whoever cleared it.
// - Stop is one operation: ask, then wait until the run has returned. Every
//   blocking call inside a run is bounded (camera reads, movie seeks, the
//   movie writer's queue), so the wait ends.
// - What a run files is named from the job it was given at its start, never
//   from shared fields; what it posts to the GUI thread carries its
//   generation, and the GUI thread drops it once another run has begun.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tovira::window {

// What a run asks of its own stop state. Any thread.
class RunToken final {
 public:
  RunToken(std::atomic<bool>& runningFlag, std::uint64_t generation)
      : runningFlag_(runningFlag), generation_(generation) {}

  // False once the run was asked to stop.
  bool KeepRunning() const { return !stopRequested_.load() && runningFlag_.load(); }
  std::uint64_t generation() const { return generation_; }

  void RequestStop() { stopRequested_.store(true); }

 private:
  std::atomic<bool>& runningFlag_;
  const std::uint64_t generation_;
  std::atomic<bool> stopRequested_{false};
};

class WorkerThread final {
 public:
  explicit WorkerThread(std::atomic<bool>& runningFlag) : runningFlag_(runningFlag) {}
  ~WorkerThread() { Stop(); }
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Stops the earlier run and waits for it, then starts `work` as a new run
  // with the running flag set. Returns the new run's generation.
  // GUI thread only.
  std::uint64_t Start(std::function<void(const RunToken& token)> work) {
    Stop();
    const std::uint64_t generation = ++generation_;
    auto token = std::make_shared<RunToken>(runningFlag_, generation);
    {
      std::lock_guard lock(mutex_);
      running_ = true;
      token_ = token;
    }
    runningFlag_.store(true);
    thread_ = std::thread([this, token, work = std::move(work)] {
      active_.fetch_add(1);
      work(*token);
      active_.fetch_sub(1);
      std::lock_guard lock(mutex_);
      // Only this run can be here: the next one starts after the join.
      runningFlag_.store(false);
      running_ = false;
    });
    return generation;
  }

  // Asks the run to stop and returns at once. Any thread.
  void RequestStop() {
    std::lock_guard lock(mutex_);
    runningFlag_.store(false);
    if (token_) {
      token_->RequestStop();
    }
  }

  // Asks the run to stop and waits until it has returned. GUI thread only.
  void Stop() {
    RequestStop();
    Join();
  }

  // Waits until the run has returned (it must have been asked to stop or
  // end by itself). GUI thread only.
  void Join() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }

  // True while no run is under way ("the thread field is none").
  bool IsNone() const {
    std::lock_guard lock(mutex_);
    return !running_;
  }

  // The generation of the latest run started (0 before the first). GUI thread.
  std::uint64_t generation() const { return generation_; }

  // How many runs are between their start and their return: never more than one.
  int activeRuns() const { return active_.load(); }

 private:
  std::atomic<bool>& runningFlag_;
  mutable std::mutex mutex_;
  bool running_ = false;
  std::shared_ptr<RunToken> token_;
  std::uint64_t generation_ = 0;
  std::atomic<int> active_{0};
  std::thread thread_;
};

}  // namespace tovira::window
