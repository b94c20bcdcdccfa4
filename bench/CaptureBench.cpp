// The capture loop at 1920 × 1080: frames per second of a whole run of the
// loop (stamps, the movie, the deinterlace filter and the hand-over of each
// frame to the window) beside FFmpeg's own WMV2 encoder (the ffmpeg program,
// fed the same raw frames through a pipe) at the same bitrate, measured in
// turns within one run so that both see the same machine load. The goals:
// at least 30 frames/s and at least 0.9 × FFmpeg alone; the disk use of the
// recording per minute (at most 65 MB at the default bitrate). The loop hands
// frames to the movie writer without waiting for it, so the frames that
// reach the movie are counted too (movie_fps, and dropped: frames shown but
// not recorded, per run).
//
// A second benchmark, run first, records from the synthetic camera at
// 1920 × 1080 for six seconds and reports the process's resident memory
// (VmRSS, sampled every 50 ms) before and at its peak during the run.

#include <benchmark/benchmark.h>

#include <QImage>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchDir.h"
#include "capture/CaptureWorker.h"
#include "capture/MovieReader.h"
#include "capture/MovieWriter.h"
#include "platform/OpenCvCamera.h"
#include "window/MainWindowState.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tovira::capture::CaptureHooks;
using tovira::capture::RunCapture;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kDistinctFrames = 30;
constexpr int kFramesPerRun = 90;  // three seconds of movie
// The station's default at 1920 × 1080.
constexpr std::int64_t kBitrate = tovira::capture::kDefaultBitrateFullHd;

using tovira::bench::BenchDir;

// Camera-like pictures: a moving gradient and disc under sensor noise, which
// the encoder cannot compress away.
std::vector<cv::Mat> MakeFrames() {
  std::vector<cv::Mat> frames;
  cv::RNG noise(7);
  for (int i = 0; i < kDistinctFrames; ++i) {
    cv::Mat frame(kHeight, kWidth, CV_8UC3);
    for (int y = 0; y < kHeight; ++y) {
      auto* row = frame.ptr<cv::Vec3b>(y);
      for (int x = 0; x < kWidth; ++x) {
        row[x] = cv::Vec3b(static_cast<uchar>((x / 8 + i * 4) & 255), static_cast<uchar>(y / 5),
                           static_cast<uchar>(((x + y) / 16) & 255));
      }
    }
    cv::circle(frame, {700 + 20 * i, 540}, 300, {40, 80, 200}, cv::FILLED);
    cv::Mat grain(kHeight, kWidth, CV_8UC3);
    noise.fill(grain, cv::RNG::UNIFORM, 0, 12);
    frame += grain;
    frames.push_back(frame);
  }
  return frames;
}

// Delivers the prepared frames in turn, as fast as they are read or, when
// paced, no faster than a camera at 30 frames/s; each read fills the loop's
// buffer as a camera does.
class ReplayCamera final : public tovira::platform::Camera {
 public:
  ReplayCamera(const std::vector<cv::Mat>& frames, bool paced) : frames_(frames), paced_(paced) {}
  bool isOpened() const override { return true; }
  bool read(cv::Mat& frame) override {
    if (paced_) {
      const auto due = start_ + std::chrono::microseconds(33'333) * next_;
      std::this_thread::sleep_until(due);
    }
    frames_[next_++ % frames_.size()].copyTo(frame);
    return true;
  }
  int width() const override { return kWidth; }
  int height() const override { return kHeight; }

 private:
  const std::vector<cv::Mat>& frames_;
  const bool paced_;
  const Clock::time_point start_ = Clock::now();
  std::size_t next_ = 0;
};

class ReplayCameras final : public tovira::platform::CameraFactory {
 public:
  explicit ReplayCameras(const std::vector<cv::Mat>& frames, bool paced = false)
      : frames_(frames), paced_(paced) {}
  std::unique_ptr<tovira::platform::Camera> Open(int, int, int,
                                                 tovira::platform::FrameRate) override {
    return std::make_unique<ReplayCamera>(frames_, paced_);
  }

 private:
  const std::vector<cv::Mat>& frames_;
  const bool paced_;
};

void ConfigureCapture(tovira::window::MainWindowState& state, const char* filter) {
  using namespace tovira::store;
  state.ConfigTable.Set(kCameraNumber, "0");
  state.ConfigTable.Set(kInterlaceFilter, filter);
  state.ConfigTable.Set(kVideoCaptureSize, "1920,1080");
  state.ConfigTable.Set(kVideoCaptureFps, "30");
  state.ConfigTable.Set(kWriteId, "1");
  state.ConfigTable.Set(kWriteDate, "1");
  state.currentId.store(12345678);
}

// The window's side of the hand-over: the newest frame in a slot under a lock.
struct FrameSlot {
  std::mutex mutex;
  QImage frame;
  int count = 0;
};

CaptureHooks HandOverTo(FrameSlot& slot) {
  CaptureHooks hooks;
  hooks.showFrame = [&slot](QImage frame) {
    std::lock_guard lock(slot.mutex);
    slot.frame = std::move(frame);
    ++slot.count;
  };
  hooks.reportError = [](std::string message) { std::fprintf(stderr, "%s\n", message.c_str()); };
  return hooks;
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The frames a movie holds, read through.
int MovieFrames(const std::string& path) {
  tovira::capture::MovieReader reader(path);
  cv::Mat frame;
  int frames = 0;
  while (reader.Read(frame)) {
    ++frames;
  }
  return frames;
}

void BM_CaptureLoopBesideFfmpeg(benchmark::State& state) {
  const std::vector<cv::Mat> frames = MakeFrames();
  ReplayCameras cameras(frames);
  BenchDir dir;
  tovira::window::MainWindowState station(dir.path());
  ConfigureCapture(station, "1");
  FrameSlot slot;
  const CaptureHooks hooks = HandOverTo(slot);
  tovira::capture::CaptureEnvironment environment = tovira::capture::SystemCaptureEnvironment();
  environment.frameLimit = kFramesPerRun - 1;  // frames 0 … limit are processed

  double loopSeconds = 0;
  double writerSeconds = 0;
  int loopFrames = 0;
  int movieFrames = 0;
  int runs = 0;
  int writerFrames = 0;
  double loopBytes = 0;
  double aloneBytes = 0;
  for (auto _ : state) {
    const int shownBefore = slot.count;
    const Clock::time_point loopStart = Clock::now();
    station.captureRunning.store(true);
    RunCapture(station, cameras, hooks, environment);
    loopSeconds += Seconds(Clock::now() - loopStart);
    loopFrames += slot.count - shownBefore;
    loopBytes += static_cast<double>(fs::file_size(station.recordPath.get()));
    movieFrames += MovieFrames(station.recordPath.get());
    ++runs;
    fs::remove(station.recordPath.get());

    const std::string alonePath = dir.path() + "/alone.wmv";
    const Clock::time_point writerStart = Clock::now();
    {
      const std::string command =
          "ffmpeg -v error -y -f rawvideo -pix_fmt bgr24 -s 1920x1080 -r 30 -i - -c:v wmv2 "
          "-b:v " +
          std::to_string(kBitrate) + " '" + alonePath + "'";
      FILE* pipe = popen(command.c_str(), "w");
      if (pipe == nullptr) {
        state.SkipWithError("ffmpeg cannot be started");
        return;
      }
      for (int i = 0; i < kFramesPerRun; ++i) {
        const cv::Mat& frame = frames[static_cast<std::size_t>(i) % frames.size()];
        std::fwrite(frame.data, 1, frame.total() * frame.elemSize(), pipe);
      }
      if (pclose(pipe) != 0) {
        state.SkipWithError("ffmpeg failed");
        return;
      }
    }
    writerSeconds += Seconds(Clock::now() - writerStart);
    writerFrames += kFramesPerRun;
    aloneBytes += static_cast<double>(fs::file_size(alonePath));
    fs::remove(alonePath);
  }
  const double loopFps = loopFrames / loopSeconds;
  const double writerFps = writerFrames / writerSeconds;
  state.counters["loop_fps"] = loopFps;
  state.counters["movie_fps"] = movieFrames / loopSeconds;
  state.counters["dropped"] = static_cast<double>(loopFrames - movieFrames) / runs;
  state.counters["ffmpeg_fps"] = writerFps;
  state.counters["loop_vs_ffmpeg"] = loopFps / writerFps;
  // A minute of a camera at 30 frames/s: the bytes of 1800 recorded frames.
  state.counters["loop_mb_per_min"] = loopBytes / 1e6 / (movieFrames / 30.0) * 60.0;
  state.counters["ffmpeg_mb_per_min"] = aloneBytes / 1e6 / (writerFrames / 30.0) * 60.0;
}

// The loop behind a camera at 30 frames/s, as at the station: the frames that
// reach the movie each second (the goal: at least 0.9 × 30) and the frames
// shown but not recorded, per run of three seconds.
void BM_CaptureLoopAtCameraRate(benchmark::State& state) {
  const std::vector<cv::Mat> frames = MakeFrames();
  ReplayCameras cameras(frames, /*paced=*/true);
  BenchDir dir;
  tovira::window::MainWindowState station(dir.path());
  ConfigureCapture(station, "1");
  FrameSlot slot;
  const CaptureHooks hooks = HandOverTo(slot);
  tovira::capture::CaptureEnvironment environment = tovira::capture::SystemCaptureEnvironment();
  environment.frameLimit = kFramesPerRun - 1;

  double seconds = 0;
  int shown = 0;
  int recorded = 0;
  int runs = 0;
  for (auto _ : state) {
    const int shownBefore = slot.count;
    const Clock::time_point start = Clock::now();
    station.captureRunning.store(true);
    RunCapture(station, cameras, hooks, environment);
    seconds += Seconds(Clock::now() - start);
    shown += slot.count - shownBefore;
    recorded += MovieFrames(station.recordPath.get());
    ++runs;
    fs::remove(station.recordPath.get());
  }
  state.counters["loop_fps"] = shown / seconds;
  state.counters["movie_fps"] = recorded / seconds;
  state.counters["dropped"] = static_cast<double>(shown - recorded) / runs;
}

// Resident memory of the process (VmRSS), in MB.
double ResidentMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::atof(line.c_str() + 6) / 1024.0;
    }
  }
  return 0;
}

void BM_ResidentMemory1080p(benchmark::State& state) {
  BenchDir dir;
  tovira::window::MainWindowState station(dir.path());
  ConfigureCapture(station, "1");
  tovira::platform::OpenCvCameraFactory cameras(true);
  FrameSlot slot;
  const CaptureHooks hooks = HandOverTo(slot);

  double before = 0;
  double peak = 0;
  double fps = 0;
  for (auto _ : state) {
    before = ResidentMb();
    station.captureRunning.store(true);
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done.load()) {
        peak = std::max(peak, ResidentMb());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::seconds(6));
      station.captureRunning.store(false);
    });
    const Clock::time_point start = Clock::now();
    RunCapture(station, cameras, hooks);
    fps = slot.count / Seconds(Clock::now() - start);
    stopper.join();
    done.store(true);
    sampler.join();
  }
  state.counters["rss_before_mb"] = before;
  state.counters["rss_peak_mb"] = peak;
  state.counters["shown_fps"] = fps;
}

}  // namespace

// The memory figure first, before the other benchmark's frames have grown the heap.
BENCHMARK(BM_ResidentMemory1080p)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
// The machine's other load moves single runs; the median of five is the figure.
BENCHMARK(BM_CaptureLoopBesideFfmpeg)
    ->Unit(benchmark::kSecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

BENCHMARK(BM_CaptureLoopAtCameraRate)
    ->Unit(benchmark::kSecond)
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

BENCHMARK_MAIN();
