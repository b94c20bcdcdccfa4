#pragma once

// Stand-ins for a capture run: a camera that delivers generated frames and can
// stop delivering, a clock the camera drives, and a recorder of the hooks.

#include <QImage>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <opencv2/core.hpp>
#include <set>
#include <string>
#include <vector>

#include "capture/CaptureWorker.h"
#include "platform/Camera.h"

namespace tovira::test {

// A millisecond clock that moves only when told: each delivered frame and
// each wait of the run move it on. Local time is a fixed start plus the
// elapsed seconds.
class FakeClock final {
 public:
  explicit FakeClock(std::time_t start) : start_(start) {}

  void Advance(int ms) { ms_.fetch_add(ms); }
  std::int64_t NowMs() const { return ms_.load(); }
  std::tm LocalTimeAfter(std::int64_t ms) const {
    const std::time_t t = start_ + static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&t, &local);
    return local;
  }
  int sleeps() const { return sleeps_.load(); }

  capture::CaptureEnvironment Environment(std::int64_t frameLimit = capture::kCaptureFrameLimit) {
    capture::CaptureEnvironment environment;
    environment.nowMs = [this] { return NowMs(); };
    environment.localTime = [this] { return LocalTimeAfter(NowMs()); };
    environment.sleepMs = [this](int ms) {
      sleeps_.fetch_add(1);
      Advance(ms);
    };
    environment.frameLimit = frameLimit;
    return environment;
  }

 private:
  const std::time_t start_;
  std::atomic<std::int64_t> ms_{0};
  std::atomic<int> sleeps_{0};
};

// 10 March 2024, 09:05:07 local time.
inline std::time_t TestStartTime() {
  std::tm local{};
  local.tm_year = 124;
  local.tm_mon = 2;
  local.tm_mday = 10;
  local.tm_hour = 9;
  local.tm_min = 5;
  local.tm_sec = 7;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// A gradient that moves with the frame number, so that frames differ.
inline cv::Mat GradientFrame(int frame, int width, int height) {
  cv::Mat image(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.at<cv::Vec3b>(y, x) =
          cv::Vec3b(static_cast<uchar>((x + 3 * frame) & 255), static_cast<uchar>((2 * y) & 255),
                    static_cast<uchar>((x + y) & 255));
    }
  }
  return image;
}

// What the fake cameras of one factory do.
struct FakeCameraScript {
  std::set<int> present{0};  // indices that open
  int width = 160;           // the size delivered, whatever was asked
  int height = 120;
  int frameIntervalMs = 100;          // the clock moves on by this per delivered frame…
  std::vector<int> frameIntervalsMs;  // …or by these in turn, when given
  int framesBeforeUnplug = -1;  // then reads fail; -1: never
  // Called on the capture thread with the number of each delivered frame,
  // before the run sees it: the place to ask for stills or to stop.
  std::function<void(int frame)> onFrame;
  std::function<cv::Mat(int frame, int width, int height)> makeFrame = GradientFrame;
};

class FakeCamera final : public platform::Camera {
 public:
  FakeCamera(const FakeCameraScript& script, FakeClock* clock, bool opened,
             std::atomic<int>* failedReads, std::atomic<int>* alive)
      : script_(script), clock_(clock), opened_(opened), failedReads_(failedReads), alive_(alive) {
    alive_->fetch_add(1);
  }
  ~FakeCamera() override { alive_->fetch_sub(1); }

  bool isOpened() const override { return opened_; }
  bool read(cv::Mat& frame) override {
    if (!opened_ || (script_.framesBeforeUnplug >= 0 && delivered_ >= script_.framesBeforeUnplug)) {
      frame.release();
      failedReads_->fetch_add(1);
      return false;
    }
    if (clock_ != nullptr) {
      const std::vector<int>& intervals = script_.frameIntervalsMs;
      clock_->Advance(intervals.empty()
                          ? script_.frameIntervalMs
                          : intervals[static_cast<std::size_t>(delivered_) % intervals.size()]);
    }
    const int number = delivered_++;
    if (script_.onFrame) {
      script_.onFrame(number);
    }
    script_.makeFrame(number, script_.width, script_.height).copyTo(frame);
    return true;
  }
  int width() const override { return opened_ ? script_.width : 0; }
  int height() const override { return opened_ ? script_.height : 0; }

 private:
  const FakeCameraScript& script_;
  FakeClock* clock_;
  const bool opened_;
  std::atomic<int>* failedReads_;
  std::atomic<int>* alive_;
  int delivered_ = 0;
};

class FakeCameraFactory final : public platform::CameraFactory {
 public:
  explicit FakeCameraFactory(FakeClock* clock = nullptr) : clock_(clock) {}

  std::unique_ptr<platform::Camera> Open(int index, int width, int height,
                                         platform::FrameRate rate) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(index);
    askedWidth_ = width;
    askedHeight_ = height;
    askedRate_ = rate;
    return std::make_unique<FakeCamera>(script, clock_, script.present.count(index) > 0,
                                        &failedReads, &alive);
  }

  std::vector<int> openedIndices() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::pair<int, int> askedSize() const {
    std::lock_guard lock(mutex_);
    return {askedWidth_, askedHeight_};
  }
  platform::FrameRate askedRate() const {
    std::lock_guard lock(mutex_);
    return askedRate_;
  }

  FakeCameraScript script;
  std::atomic<int> failedReads{0};
  // Cameras not yet let go (a read that hangs keeps its camera for a while).
  std::atomic<int> alive{0};

 private:
  FakeClock* clock_;
  mutable std::mutex mutex_;
  std::vector<int> opened_;
  int askedWidth_ = 0;
  int askedHeight_ = 0;
  platform::FrameRate askedRate_;
};

// Records what a run hands to the window; any thread.
class HookRecorder final {
 public:
  capture::CaptureHooks Hooks() {
    capture::CaptureHooks hooks;
    hooks.showFrame = [this](QImage frame) {
      Record([&] {
        ++shownCount_;
        lastShown_ = std::move(frame);
      });
    };
    hooks.captureSizeChanged = [this] { Record([&] { ++sizeChanges_; }); };
    hooks.cameraFailed = [this](std::uint64_t, std::string message, bool showFourView) {
      Record([&] { cameraFailures_.push_back({std::move(message), showFourView}); });
    };
    hooks.cameraLost = [this](std::uint64_t, std::string message) {
      Record([&] { cameraLosses_.push_back(std::move(message)); });
    };
    hooks.stillAppended = [this](store::QueryOutcome outcome) {
      Record([&] { stillOutcomes_.push_back(std::move(outcome)); });
    };
    hooks.reportError = [this](std::string message) {
      Record([&] { errors_.push_back(std::move(message)); });
    };
    return hooks;
  }

  // Waits until `done` holds (checked under the recorder's lock), at most
  // `bound`. True when it held.
  bool WaitFor(const std::function<bool(const HookRecorder&)>& done,
               std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return done(*this); });
  }

  struct CameraFailure {
    std::string message;
    bool showFourView = false;
  };

  // Read these only after the run has ended, or inside WaitFor.
  int shownCount() const { return shownCount_; }
  const QImage& lastShown() const { return lastShown_; }
  int sizeChanges() const { return sizeChanges_; }
  const std::vector<CameraFailure>& cameraFailures() const { return cameraFailures_; }
  const std::vector<std::string>& cameraLosses() const { return cameraLosses_; }
  const std::vector<store::QueryOutcome>& stillOutcomes() const { return stillOutcomes_; }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  template <typename Change>
  void Record(Change change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int shownCount_ = 0;
  QImage lastShown_;
  int sizeChanges_ = 0;
  std::vector<CameraFailure> cameraFailures_;
  std::vector<std::string> cameraLosses_;
  std::vector<store::QueryOutcome> stillOutcomes_;
  std::vector<std::string> errors_;
};

}  // namespace tovira::test
