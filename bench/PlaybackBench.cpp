// Playback of a 1920 × 1080 WMV2 recording as the station writes it: the
// worker decodes, deinterlaces and hands every frame to a video view on
// screen (Qt's offscreen platform), with the pacing waits taken out, so the
// figure is how much faster than real time (30 frames/s) playback can go.
// The goal: at least 1.5 × real time.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>

#include "bench/BenchDir.h"
#include "bench/BenchMovie.h"
#include "bench/BenchWindow.h"
#include "playback/PlaybackWorker.h"
#include "window/MainWindowState.h"
#include "window/VideoView.h"

namespace {

constexpr int kFrames = 300;  // ten seconds of movie

void BM_PlaybackThroughput(benchmark::State& run) {
  const tovira::bench::BenchDir dir;
  const std::string& folder = dir.path();
  const std::string movie = folder + "/movie.wmv";
  tovira::bench::WriteBenchMovie(movie, kFrames);

  tovira::window::MainWindowState state(folder);
  state.ConfigTable.Set(tovira::store::kInterlaceFilter, "1");
  state.seekBarWidth = 1280;
  state.trimStart.store(0);
  state.trimEnd.store(1280);
  state.playPath.set(movie);
  tovira::window::VideoView view;
  view.resize(1280, 720);
  view.show();

  tovira::playback::PlaybackHooks hooks;
  std::atomic<int> handedOver{0};
  hooks.showFrame = [&](QImage picture, bool playMark) {
    view.PublishFrame(std::move(picture), playMark);
    handedOver.fetch_add(1);
  };
  tovira::playback::PlaybackEnvironment environment;
  environment.nowMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  environment.sleepMs = [](int) {};  // no pacing: as fast as it can go

  for (auto _ : run) {
    state.playbackHeld.store(false);
    state.playbackRunning.store(true);
    std::thread worker([&] { tovira::playback::RunPlayback(state, hooks, environment); });
    // The worker holds by itself once the movie has played to its end.
    while (!state.playbackHeld.load()) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    state.playbackRunning.store(false);
    worker.join();
    QApplication::processEvents();
  }
  const double frames = static_cast<double>(kFrames) * static_cast<double>(run.iterations());
  run.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  run.counters["x_real_time"] = benchmark::Counter(frames / 30.0, benchmark::Counter::kIsRate);
  run.counters["handed_over"] = static_cast<double>(handedOver.load());
}
BENCHMARK(BM_PlaybackThroughput)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  return tovira::bench::RunOffscreenBenchmarks(argc, argv);
}
