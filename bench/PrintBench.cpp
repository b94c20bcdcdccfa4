// Print sheets and their hand-over:
// - the four sheet of four 1920 x 1080 stills, beside four cv::imread and one
//   cv::imwrite of the same sizes alone;
// - the hand-over into a LibreOffice Calc that already runs (warm) and into
//   one that has to start first (cold), invisible, with a profile of its own.
//   Skipped when LibreOffice or the bridge program is missing.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "bench/BenchDir.h"
#include "output/PrintSheets.h"
#include "output/Printing.h"
#include "platform/CalcBridge.h"

namespace {

namespace fs = std::filesystem;
using tovira::output::kPaneCount;
using tovira::output::SheetKind;

tovira::bench::BenchDir& Dir() {
  static tovira::bench::BenchDir dir;
  return dir;
}

// Four stills of a camera's size with some texture, filed in the store.
const std::array<std::string, kPaneCount>& Stills() {
  static const std::array<std::string, kPaneCount> panes = [] {
    std::array<std::string, kPaneCount> names;
    cv::RNG random(12345);
    for (std::size_t slot = 0; slot < kPaneCount; ++slot) {
      cv::Mat still(1080, 1920, CV_8UC3);
      for (int y = 0; y < still.rows; ++y) {
        for (int x = 0; x < still.cols; ++x) {
          still.at<cv::Vec3b>(y, x) = cv::Vec3b(
              static_cast<uchar>(x / 8), static_cast<uchar>(y / 5), static_cast<uchar>(40 * slot));
        }
      }
      cv::Mat noise(still.size(), CV_8UC3);
      random.fill(noise, cv::RNG::UNIFORM, 0, 24);
      still += noise;
      names[slot] = "2026/still" + std::to_string(slot) + ".jpg";
      const fs::path path = fs::path(Dir().path()) / "gazou" / names[slot];
      fs::create_directories(path.parent_path());
      cv::imwrite(path.string(), still);
    }
    return names;
  }();
  return panes;
}

void BM_ComposeFourSheet(benchmark::State& state) {
  const auto& panes = Stills();
  for (auto _ : state) {
    const tovira::output::SheetFile sheet =
        tovira::output::WriteSheet(SheetKind::kFour, Dir().path(), panes);
    if (!sheet.error.empty()) {
      state.SkipWithError(sheet.error.c_str());
      return;
    }
  }
}
BENCHMARK(BM_ComposeFourSheet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadFourWriteOneAlone(benchmark::State& state) {
  const auto& panes = Stills();
  // The same sheet as the composition writes, so that the encoder has the same work.
  std::array<cv::Mat, kPaneCount> pictures;
  for (std::size_t pane = 0; pane < kPaneCount; ++pane) {
    pictures[pane] =
        cv::imread((fs::path(Dir().path()) / "gazou" / panes[pane]).string(), cv::IMREAD_COLOR);
  }
  const cv::Mat sheet = tovira::output::ComposeSheet(SheetKind::kFour, pictures);
  const std::string out = Dir().path() + "/alone.jpg";
  for (auto _ : state) {
    for (const std::string& name : panes) {
      benchmark::DoNotOptimize(
          cv::imread((fs::path(Dir().path()) / "gazou" / name).string(), cv::IMREAD_COLOR));
    }
    cv::imwrite(out, sheet);
  }
}
BENCHMARK(BM_ReadFourWriteOneAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

// The composition alone, from decoded pictures, without the files.
void BM_ComposeInMemory(benchmark::State& state) {
  const auto& panes = Stills();
  std::array<cv::Mat, kPaneCount> pictures;
  for (std::size_t pane = 0; pane < kPaneCount; ++pane) {
    pictures[pane] =
        cv::imread((fs::path(Dir().path()) / "gazou" / panes[pane]).string(), cv::IMREAD_COLOR);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(tovira::output::ComposeSheet(SheetKind::kFour, pictures));
  }
}
BENCHMARK(BM_ComposeInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

// The hand-over against an invisible LibreOffice of the benchmark's own.
class Office {
 public:
  Office() {
    options_.bridgePath = TOVIRA_CALC_BRIDGE;
    options_.pipeName = "tovira2_bench_" + std::to_string(::getpid());
    options_.extraArguments = {"--headless", "--profile", Dir().path() + "/profile"};
    options_.connectDeadline = std::chrono::seconds(180);
    options_.stepDeadline = std::chrono::seconds(120);
    templatePath_ = (fs::path(TOVIRA_TEMPLATES) / "4pics.xlsx").string();
    sheet_ = tovira::output::WriteSheet(SheetKind::kFour, Dir().path(), Stills()).path;
  }
  ~Office() { Stop(); }
  bool Available() const {
    return fs::exists("/usr/lib/libreoffice/program/soffice") && fs::exists(TOVIRA_CALC_BRIDGE);
  }
  std::string HandOver() {
    tovira::platform::LibreOfficeCalc calc(options_);
    std::string message = calc.InsertPicture(templatePath_, sheet_, {10, 10, 322.5, 242.5});
    if (calc.startedOffice() > 0) {
      group_ = calc.startedOffice();
    }
    return message;
  }
  void Stop() {
    if (group_ > 0) {
      ::kill(-group_, SIGKILL);
      for (int wait = 0; wait < 50 && ::kill(-group_, 0) == 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      group_ = 0;
    }
  }

 private:
  tovira::platform::CalcBridgeOptions options_;
  std::string templatePath_;
  std::string sheet_;
  int group_ = 0;
};

void BM_HandOverWarm(benchmark::State& state) {
  Office office;
  if (!office.Available()) {
    state.SkipWithError("LibreOffice or tovira2-calc missing");
    return;
  }
  if (const std::string message = office.HandOver(); !message.empty()) {
    state.SkipWithError(message.c_str());
    return;
  }
  for (auto _ : state) {
    if (const std::string message = office.HandOver(); !message.empty()) {
      state.SkipWithError(message.c_str());
      return;
    }
  }
}
BENCHMARK(BM_HandOverWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_HandOverCold(benchmark::State& state) {
  Office office;
  if (!office.Available()) {
    state.SkipWithError("LibreOffice or tovira2-calc missing");
    return;
  }
  // The profile is made once; a cold start of the practice's Calc has one.
  if (const std::string message = office.HandOver(); !message.empty()) {
    state.SkipWithError(message.c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    office.Stop();
    state.ResumeTiming();
    if (const std::string message = office.HandOver(); !message.empty()) {
      state.SkipWithError(message.c_str());
      return;
    }
  }
}
BENCHMARK(BM_HandOverCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A paced 30 frames/s loop that scales a 1080p frame to the window's size,
// as the window does with each live or playback frame, while a cold
// hand-over runs on another thread: the frames/s it keeps up is what the
// office application's start leaves to the station's painting.
void BM_FramesDuringColdHandOver(benchmark::State& state) {
  Office office;
  if (!office.Available()) {
    state.SkipWithError("LibreOffice or tovira2-calc missing");
    return;
  }
  if (const std::string message = office.HandOver(); !message.empty()) {
    state.SkipWithError(message.c_str());
    return;
  }
  const cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(40, 90, 160));
  double slowest = 1e9;
  for (auto _ : state) {
    state.PauseTiming();
    office.Stop();
    state.ResumeTiming();
    std::atomic<bool> done{false};
    std::string message;
    std::thread handOver([&] {
      message = office.HandOver();
      done.store(true);
    });
    cv::Mat shown;
    int frames = 0;
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    while (!done.load()) {
      cv::resize(frame, shown, cv::Size(1280, 720), 0, 0, cv::INTER_LINEAR);
      ++frames;
      // A frame that is late is dropped, not made up for.
      next = std::max(next + std::chrono::microseconds(33333), std::chrono::steady_clock::now());
      std::this_thread::sleep_until(next);
    }
    handOver.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    slowest = std::min(slowest, frames / seconds);
    if (!message.empty()) {
      state.SkipWithError(message.c_str());
      return;
    }
  }
  state.counters["frames_per_s"] = slowest;
}
BENCHMARK(BM_FramesDuringColdHandOver)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
