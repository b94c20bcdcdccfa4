// The cut of a recording at 1920 × 1080: the range copy of 600 frames from
// frame 300 of a 900-frame movie, beside ffmpeg doing the same cut
// (`-ss 10 -frames:v 600 -c:v wmv2`) in the same run. The goal: our copy at
// least 0.8 × ffmpeg's speed, i.e. ffmpeg_over_ours ≥ 0.8.
//
// Both rows are wall-clock times; the ratio is reported on ffmpeg's row from
// the mean times of the two rows.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench/BenchDir.h"
#include "bench/BenchMovie.h"
#include "capture/MovieReader.h"
#include "capture/MovieWriter.h"
#include "capture/TrimCopy.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tovira::capture::TrimJob;
using tovira::capture::TrimProgress;
using tovira::capture::TrimResult;

constexpr int kFps = tovira::bench::kMovieFps;
constexpr int kSourceFrames = 900;
constexpr int kFirstFrame = 300;  // 10 s at 30 frames/s
constexpr int kCutFrames = 600;

using tovira::bench::BenchDir;

// The source, made once.
struct Source {
  BenchDir dir;
  std::string path;
  int frames = 0;

  Source() : path(dir.path() + "/src.wmv") {
    tovira::bench::WriteBenchMovie(path, kSourceFrames);
    frames = tovira::capture::MovieReader(path).frameCount();
  }
};

const Source& TheSource() {
  static const Source source;
  return source;
}

double g_oursSeconds = 0;

void BM_OurRangeCopy(benchmark::State& state) {
  const Source& source = TheSource();
  // A seek bar of one pixel per frame: the marks are frame numbers.
  TrimJob job;
  job.sourcePath = source.path;
  job.targetPath = source.dir.path() + "/ours.wmv";
  job.seekBarWidth = source.frames;
  job.markStart = kFirstFrame;
  job.markEnd = kFirstFrame + kCutFrames;
  job.fps = kFps;
  double seconds = 0;
  for (auto _ : state) {
    TrimProgress progress;
    progress.copying.store(true);
    const Clock::time_point start = Clock::now();
    const auto outcome = tovira::capture::RunTrimCopy(job, progress);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (outcome.result != TrimResult::kDone || progress.framesWritten.load() != kCutFrames) {
      state.SkipWithError(("copy failed: " + outcome.message).c_str());
      break;
    }
    fs::remove(job.targetPath);
  }
  if (seconds <= 0) {
    return;
  }
  g_oursSeconds = seconds / static_cast<double>(state.iterations());
  state.counters["source_frames"] = source.frames;
  state.counters["fps"] = kCutFrames / g_oursSeconds;
}

void BM_FfmpegRangeCopy(benchmark::State& state) {
  const Source& source = TheSource();
  const std::string target = source.dir.path() + "/ffmpeg.wmv";
  const std::string command =
      "ffmpeg -v error -y -ss 10 -i '" + source.path + "' -frames:v 600 -c:v wmv2 '" + target + "'";
  double seconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    const int status = std::system(command.c_str());
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (status != 0) {
      state.SkipWithError("ffmpeg failed (is it installed?)");
      break;
    }
    fs::remove(target);
  }
  if (seconds <= 0) {
    return;
  }
  const double ffmpegSeconds = seconds / static_cast<double>(state.iterations());
  state.counters["fps"] = kCutFrames / ffmpegSeconds;
  if (g_oursSeconds > 0) {
    state.counters["ffmpeg_over_ours"] = ffmpegSeconds / g_oursSeconds;
  }
}

}  // namespace

BENCHMARK(BM_OurRangeCopy)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FfmpegRangeCopy)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
