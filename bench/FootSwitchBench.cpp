// The foot switch in the station, with a simulated switch and the synthetic
// camera at 30 frames/s, default settings (loop 10 ms, latency 20 ms, pause
// 500 ms):
// - press to still: from the switch pressed to the still's name appended to
//   the index, 20 presses, median and worst. The goal: the latency (20 ms)
//   plus one frame plus 50 ms. The time counts from the press itself, so it
//   holds up to one poll period more than from the change seen by the poll.
// - the poll's own processor time at the 10 ms loop, as a share of one core
//   (the process's time while only the poll runs). The goal: at most 1 %.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchDir.h"
#include "bench/BenchWindow.h"
#include "examination/CaptureControl.h"
#include "footswitch/FootSwitchStation.h"
#include "platform/OpenCvCamera.h"
#include "platform/SimulatedFootSwitch.h"
#include "window/MainWindow.h"

namespace {

using tovira::bench::NoTrash;
using tovira::bench::Pump;
using tovira::bench::SilentPrompts;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::size_t IndexLines(const std::string& path) {
  std::ifstream file(path);
  return static_cast<std::size_t>(
      std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n'));
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_PressToStill(benchmark::State& benchState) {
  tovira::bench::BenchDir dir;
  std::filesystem::create_directories(dir.path() + "/gazou");
  tovira::window::MainWindowState state(dir.path());
  state.ConfigTable.Set(tovira::store::kVideoCaptureSize, "640,480");
  SilentPrompts prompts;
  NoTrash trash;
  tovira::window::MainWindow mainWindow(state, prompts, trash);
  mainWindow.resize(1280, 800);
  mainWindow.Relayout();
  tovira::platform::OpenCvCameraFactory cameras(true);
  tovira::examination::CaptureControl control(mainWindow, cameras, [](int, int) {
    return tovira::examination::KeypadOutcome{true, 4711, 1};
  });
  tovira::platform::SimulatedFootSwitch device;
  device.PlugIn(0);
  tovira::footswitch::SteadyFootSwitchTiming timing;
  tovira::footswitch::FootSwitchStation station(mainWindow, control, device, timing);
  const std::string index = state.index.indexPath();

  std::vector<double> ms;
  for (auto _ : benchState) {
    control.OnRecord();
    // The first second of the poll and of the capture run.
    Pump([] { return false; }, 1500ms);
    for (int press = 0; press < 20; ++press) {
      const std::size_t before = IndexLines(index);
      const auto start = Clock::now();
      device.SetPressed(true);
      if (!Pump([&] { return IndexLines(index) > before; }, 5s)) {
        benchState.SkipWithError("a press filed no still");
        break;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      device.SetPressed(false);
      // The poll's pause and the capture's one second between stills.
      Pump([] { return false; }, 1200ms);
    }
    control.OnStopDisp();
  }
  control.OnCancel();
  if (!ms.empty()) {
    std::sort(ms.begin(), ms.end());
    benchState.counters["median_ms"] = ms[ms.size() / 2];
    benchState.counters["worst_ms"] = ms.back();
    benchState.counters["presses"] = static_cast<double>(ms.size());
  }
}

void BM_PollProcessorShare(benchmark::State& benchState) {
  tovira::store::ConfigTable settings;
  tovira::platform::SimulatedFootSwitch device;
  device.PlugIn(0);
  tovira::footswitch::SteadyFootSwitchTiming timing;
  tovira::footswitch::FootSwitch footSwitch(device, settings, timing, [] {}, {});
  double share = 0;
  for (auto _ : benchState) {
    footSwitch.Start();
    std::this_thread::sleep_for(1500ms);  // past the first second
    const double cpu0 = CpuSeconds();
    const int queries0 = device.QueriesAnswered();
    const auto wall0 = Clock::now();
    std::this_thread::sleep_for(10s);
    const double cpu = CpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    share = 100.0 * cpu / wall;
    benchState.counters["cycles_per_s"] = (device.QueriesAnswered() - queries0) / wall;
    footSwitch.Stop();
  }
  benchState.counters["core_percent"] = share;
}

}  // namespace

BENCHMARK(BM_PollProcessorShare)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_PressToStill)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  return tovira::bench::RunOffscreenBenchmarks(argc, argv);
}
