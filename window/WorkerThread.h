#pragma once

// A worker the main window starts and stops: the capture loop or the
// playback. One run at a time, each run with its own stop request and
// generation number.
//
// The rules every worker kind follows:
// - Start stops the earlier run and waits (bounded) until it has returned
//   before the new one begins. A run that does not return in time (stuck in
//   a write to a disk that does not answer, or in a device call) is left to
//   finish on its own: it owns its job, its token answers "stop", and when
//   it returns it touches nothing of the run after it.
// - The running flag (captureRunning, playbackRunning) is set here when a run
//   starts and cleared when it is asked to stop and when the current run has
//   returned; the window reads it. A run polls its token, which answers
//   "stop" once the run was asked to stop or the flag was cleared, whoever
//   cleared it.
// - Stop is one operation: ask, then wait until the run has returned, at
//   most kStopBound on the GUI thread. Every blocking call inside a run is
//   bounded where it can be (camera reads, movie seeks), so the wait ends;
//   a disk that stalls cannot be bounded, so the window never waits for it.
// - What a run files is named from the job it was given at its start, never
//   from shared fields; what it posts to the GUI thread carries its
//   generation, and the GUI thread drops it once another run has begun.
// - Only the destructor waits without a bound: what a run uses must outlive it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tovira::window {

// The longest the GUI thread waits for a run to return.
inline constexpr std::chrono::milliseconds kStopBound{1000};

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
  ~WorkerThread() { WaitForAllRuns(); }
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Stops the earlier run and waits for it (at most kStopBound; one that has
  // not returned by then is left to finish on its own), then starts `work`
  // as a new run with the running flag set. Returns the new run's generation.
  // GUI thread only.
  std::uint64_t Start(std::function<void(const RunToken& token)> work) {
    Stop();
    std::unique_lock lock(mutex_);
    if (current_) {
      stragglers_.push_back(std::move(current_));
    }
    ReapLocked();
    const std::uint64_t generation = ++generation_;
    auto run = std::make_shared<Run>(runningFlag_, generation);
    current_ = run;
    running_ = true;
    runningFlag_.store(true);
    lock.unlock();
    run->thread = std::thread([this, run, work = std::move(work)] {
      active_.fetch_add(1);
      work(run->token);
      active_.fetch_sub(1);
      std::lock_guard finished(mutex_);
      // A run left behind by a later one touches nothing of it.
      if (current_ == run) {
        runningFlag_.store(false);
        running_ = false;
      }
      run->returned = true;
      returned_.notify_all();
    });
    return generation;
  }

  // Asks the run to stop and returns at once. Any thread.
  void RequestStop() {
    std::lock_guard lock(mutex_);
    runningFlag_.store(false);
    if (current_) {
      current_->token.RequestStop();
    }
  }

  // Asks the run to stop and waits until it has returned, at most `bound`.
  // True when it has returned (or none ran). GUI thread only.
  bool Stop(std::chrono::milliseconds bound = kStopBound) {
    RequestStop();
    return Join(bound);
  }

  // Waits until the run has returned (it must have been asked to stop or
  // end by itself), at most `bound`. True when it has. GUI thread only.
  bool Join(std::chrono::milliseconds bound = kStopBound) {
    std::unique_lock lock(mutex_);
    ReapLocked();
    if (!current_) {
      return true;
    }
    const std::shared_ptr<Run> run = current_;
    if (!returned_.wait_for(lock, bound, [&run] { return run->returned; })) {
      return false;
    }
    lock.unlock();
    if (run->thread.joinable()) {
      run->thread.join();
    }
    return true;
  }

  // True while no run is under way ("the thread field is none").
  bool IsNone() const {
    std::lock_guard lock(mutex_);
    return !running_;
  }

  // True when a run, the current one or one left behind, has not returned yet.
  bool AnyRunUnderWay() const {
    std::lock_guard lock(mutex_);
    if (current_ && !current_->returned) {
      return true;
    }
    for (const auto& run : stragglers_) {
      if (!run->returned) {
        return true;
      }
    }
    return false;
  }

  // Asks the run to stop and waits, without a bound, until every run has
  // returned, those left behind too. Only where what the runs use is about
  // to go (an owner's destructor); never on the way of a user's command.
  void WaitForAllRuns() {
    RequestStop();
    JoinEveryRun();
  }

  // The generation of the latest run started (0 before the first). GUI thread.
  std::uint64_t generation() const { return generation_; }

  // How many runs are between their start and their return: never more than
  // one, unless one was left behind stuck.
  int activeRuns() const { return active_.load(); }

 private:
  struct Run {
    Run(std::atomic<bool>& flag, std::uint64_t generation) : token(flag, generation) {}
    RunToken token;
    std::thread thread;
    bool returned = false;  // under the worker's mutex
  };

  // Joins the runs left behind that have returned since. Under mutex_; a
  // returned run's thread ends at once.
  void ReapLocked() {
    for (auto it = stragglers_.begin(); it != stragglers_.end();) {
      if ((*it)->returned) {
        if ((*it)->thread.joinable()) {
          (*it)->thread.join();
        }
        it = stragglers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Joins the current run and every one left behind.
  void JoinEveryRun() {
    std::list<std::shared_ptr<Run>> runs;
    {
      std::lock_guard lock(mutex_);
      runs = stragglers_;
      if (current_) {
        runs.push_back(current_);
      }
    }
    for (const auto& run : runs) {
      if (run->thread.joinable()) {
        run->thread.join();
      }
    }
  }

  std::atomic<bool>& runningFlag_;
  mutable std::mutex mutex_;
  std::condition_variable returned_;
  bool running_ = false;
  std::shared_ptr<Run> current_;
  std::list<std::shared_ptr<Run>> stragglers_;
  std::uint64_t generation_ = 0;
  std::atomic<int> active_{0};
};

}  // namespace tovira::window
