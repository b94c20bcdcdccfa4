// Print sheets and their hand-over:
// - the four sheet of four 1920 x 1080 stills, beside four cv::imread and one
//   cv::imwrite of the same sizes alone;
// - the hand-over into a LibreOffice Calc that already runs (warm) and into
//   one that has to start first (cold), invisible, with a profile of its own;
// - the frames the station's window paints of the live picture meanwhile.
//   Skipped when LibreOffice or the bridge program is missing.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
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
#include "bench/BenchWindow.h"
#include "examination/CaptureControl.h"
#include "platform/CalcBridge.h"
#include "platform/OpenCvCamera.h"
#include "printing/PrintSheets.h"
#include "printing/Printing.h"
#include "window/MainWindow.h"
#include "window/VideoView.h"

namespace {

namespace fs = std::filesystem;
using tovira::bench::NoTrash;
using tovira::bench::Pump;
using tovira::bench::SilentPrompts;
using tovira::printing::kPaneCount;
using tovira::printing::SheetKind;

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
    const tovira::printing::SheetFile sheet =
        tovira::printing::WriteSheet(SheetKind::kFour, Dir().path(), panes);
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
  const cv::Mat sheet = tovira::printing::ComposeSheet(SheetKind::kFour, pictures);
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
    benchmark::DoNotOptimize(tovira::printing::ComposeSheet(SheetKind::kFour, pictures));
  }
}
BENCHMARK(BM_ComposeInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

bool OfficeAvailable() {
  return fs::exists("/usr/lib/libreoffice/program/soffice") && fs::exists(TOVIRA_CALC_BRIDGE);
}

// An invisible LibreOffice of the benchmark's own, on its own pipe and profile.
tovira::platform::CalcBridgeOptions BenchOffice(const std::string& pipe,
                                                const std::string& profile) {
  tovira::platform::CalcBridgeOptions options;
  options.bridgePath = TOVIRA_CALC_BRIDGE;
  options.pipeName = pipe + std::to_string(::getpid());
  options.extraArguments = {"--headless", "--profile", profile};
  options.connectDeadline = std::chrono::seconds(180);
  options.stepDeadline = std::chrono::seconds(120);
  return options;
}

// Ends the office process group a hand-over started, and forgets it.
void KillOffice(int& group) {
  if (group > 0) {
    ::kill(-group, SIGKILL);
    for (int wait = 0; wait < 50 && ::kill(-group, 0) == 0; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    group = 0;
  }
}

// The hand-over against an invisible LibreOffice of the benchmark's own.
class Office {
 public:
  Office() : options_(BenchOffice("tovira2_bench_", Dir().path() + "/profile")) {
    templatePath_ = (fs::path(TOVIRA_TEMPLATES) / "4pics.xlsx").string();
    sheet_ = tovira::printing::WriteSheet(SheetKind::kFour, Dir().path(), Stills()).path;
  }
  ~Office() { Stop(); }
  std::string HandOver() {
    tovira::platform::LibreOfficeCalc calc(options_);
    std::string message = calc.InsertPicture(templatePath_, sheet_, {10, 10, 322.5, 242.5});
    if (calc.startedOffice() > 0) {
      group_ = calc.startedOffice();
    }
    return message;
  }
  void Stop() { KillOffice(group_); }

 private:
  tovira::platform::CalcBridgeOptions options_;
  std::string templatePath_;
  std::string sheet_;
  int group_ = 0;
};

// Hand-overs into a Calc that runs (warm) or that each one starts (cold).
// The first hand-over makes the profile; a cold start of the practice's Calc
// has one.
void RunHandOvers(benchmark::State& state, bool cold) {
  Office office;
  if (!OfficeAvailable()) {
    state.SkipWithError("LibreOffice or tovira2-calc missing");
    return;
  }
  if (const std::string message = office.HandOver(); !message.empty()) {
    state.SkipWithError(message.c_str());
    return;
  }
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      office.Stop();
      state.ResumeTiming();
    }
    if (const std::string message = office.HandOver(); !message.empty()) {
      state.SkipWithError(message.c_str());
      return;
    }
  }
}

void BM_HandOverWarm(benchmark::State& state) {
  RunHandOvers(state, false);
}
BENCHMARK(BM_HandOverWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_HandOverCold(benchmark::State& state) {
  RunHandOvers(state, true);
}
BENCHMARK(BM_HandOverCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The station's own window while a print is handed over: live capture from
// the synthetic camera at 1920 x 1080 and 30 frames/s, recording, the print
// command given as the menu gives it, and the frames the video view paints
// counted until the print has returned. Cold (Calc started by the print)
// and warm (Calc already running).
class PaintCounter final : public QObject {
 public:
  explicit PaintCounter(tovira::window::VideoView& view) : view_(view) {
    view_.installEventFilter(this);
  }
  ~PaintCounter() override { view_.removeEventFilter(this); }
  // Paints that showed a frame other than the one painted before.
  int framesShown() const { return frames_; }
  void Reset() { frames_ = 0; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &view_ && event->type() == QEvent::Paint) {
      const qint64 key = view_.CurrentFrame().cacheKey();
      if (key != lastKey_) {
        lastKey_ = key;
        ++frames_;
      }
    }
    return false;
  }

 private:
  tovira::window::VideoView& view_;
  qint64 lastKey_ = 0;
  int frames_ = 0;
};

class NoOpener final : public tovira::platform::ShellOpen {
 public:
  bool Open(const std::string&) override { return false; }
};

void BM_WindowFramesDuringHandOver(benchmark::State& benchState) {
  const bool cold = benchState.range(0) != 0;
  tovira::bench::BenchDir dir;
  const std::string work = dir.path();
  const auto& stills = Stills();
  fs::create_directories(work + "/gazou/2026");
  for (const std::string& name : stills) {
    fs::copy_file(fs::path(Dir().path()) / "gazou" / name, fs::path(work) / "gazou" / name);
  }
  fs::copy_file(fs::path(TOVIRA_TEMPLATES) / "4pics.xlsx", fs::path(work) / "4pics.xlsx");
  if (!OfficeAvailable()) {
    benchState.SkipWithError("LibreOffice or tovira2-calc missing");
    return;
  }

  tovira::window::MainWindowState state(work);
  state.ConfigTable.Set(tovira::store::kVideoCaptureSize, "1920,1080");
  SilentPrompts prompts;
  NoTrash trash;
  tovira::window::MainWindow mainWindow(state, prompts, trash);
  mainWindow.resize(1280, 800);
  mainWindow.Relayout();
  mainWindow.show();
  tovira::platform::OpenCvCameraFactory cameras(true);
  tovira::examination::CaptureControl control(mainWindow, cameras, [](int, int) {
    return tovira::examination::KeypadOutcome{true, 4711, 1};
  });
  auto calcOwned = std::make_unique<tovira::platform::LibreOfficeCalc>(
      BenchOffice("tovira2_bench_window_", work + "/profile"));
  tovira::platform::LibreOfficeCalc& calc = *calcOwned;
  tovira::printing::Printing& printing = tovira::printing::InstallPrinting(
      mainWindow, std::move(calcOwned), std::make_unique<NoOpener>());
  int officeGroup = 0;
  const auto stopOffice = [&officeGroup] { KillOffice(officeGroup); };
  const auto print = [&]() -> bool {
    // The four view's panes as they stood when the print was chosen; a new
    // ID typed for the capture empties them.
    for (std::size_t slot = 0; slot < kPaneCount; ++slot) {
      state.match.fourViewSlots[slot] = stills[slot];
    }
    printing.OnPrint(SheetKind::kFour);
    const bool returned = Pump([&] { return !printing.Running(); }, std::chrono::seconds(200));
    // What the print ended with is carried out on this thread just after.
    Pump([] { return false; }, std::chrono::milliseconds(20));
    if (calc.startedOffice() > 0) {
      officeGroup = calc.startedOffice();
    }
    return returned && prompts.last.empty();
  };
  // The profile is made, and for the warm case Calc left running.
  if (!print()) {
    stopOffice();
    benchState.SkipWithError(("the first print failed: " + prompts.last).c_str());
    return;
  }
  if (cold) {
    stopOffice();
  }

  control.OnRecord();
  Pump([] { return false; }, std::chrono::milliseconds(1500));
  PaintCounter counter(*mainWindow.videoView());
  double slowest = 1e9;
  double handOverMs = 0;
  for (auto _ : benchState) {
    counter.Reset();
    const auto start = std::chrono::steady_clock::now();
    if (!print()) {
      benchState.SkipWithError(("a print failed: " + prompts.last).c_str());
      break;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    handOverMs = std::max(handOverMs, seconds * 1000);
    slowest = std::min(slowest, counter.framesShown() / seconds);
    benchState.PauseTiming();
    if (cold) {
      stopOffice();
    }
    // Frames shown with no print running, for comparison.
    Pump([] { return false; }, std::chrono::milliseconds(500));
    benchState.ResumeTiming();
  }
  counter.Reset();
  const auto quietStart = std::chrono::steady_clock::now();
  Pump([] { return false; }, std::chrono::seconds(3));
  const double quietSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - quietStart).count();
  benchState.counters["frames_per_s_quiet"] = counter.framesShown() / quietSeconds;
  control.OnStopDisp();
  control.OnCancel();
  printing.Stop();
  stopOffice();
  benchState.counters["frames_per_s"] = slowest;
  benchState.counters["longest_print_ms"] = handOverMs;
}
BENCHMARK(BM_WindowFramesDuringHandOver)
    ->ArgName("cold")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return tovira::bench::RunOffscreenBenchmarks(argc, argv);
}
