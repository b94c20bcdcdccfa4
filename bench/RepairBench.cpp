// The repair of a recording cut off by a crash, at 1920 × 1080 and 8 Mb/s:
// a 10-minute recording (about 600 MB) written by the station's movie writer
// in a process killed before the movie was closed, repaired by
// capture::RepairMovie beside `ffmpeg -i … -c copy` on the same file in the
// same run. The goal: our repair at most 2 × ffmpeg's time, i.e.
// ours_over_ffmpeg ≤ 2. Ours ends with the repaired movie on disk (fsync)
// and in the broken one's place; ffmpeg's row leaves its copy in the page
// cache, and a third row adds the fsync to it for a like-for-like figure.
// The check that runs over every temporary recording at start is timed on
// the repaired (complete) movie.
//
// Flags (before Google Benchmark's own):
//   --minutes=N     the recording's length (default 10); 1 for a quick run
//   --orphan=PATH   the cut-off recording to use; made there and kept when
//                   missing, so that later runs skip the long recording
// Without --orphan the recording is made in a temporary folder and removed.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench/BenchDir.h"
#include "bench/BenchMovie.h"
#include "capture/MovieReader.h"
#include "capture/MovieRepair.h"
#include "capture/MovieWriter.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tovira::bench::kMovieFps;
using tovira::bench::kMovieHeight;
using tovira::bench::kMovieWidth;

int g_minutes = 10;
std::string g_orphanPath;

// Writes `frames` frames of moving, grainy picture through the station's
// movie writer in a child process and kills it (SIGKILL) before the movie
// is closed. The frames are made cheaply: a textured band scrolls under
// a moving disc, with one of a few grain patterns added.
bool RecordAndKill(const std::string& path, int frames) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    cv::RNG rng(5);
    cv::Mat band(kMovieHeight, kMovieWidth * 2, CV_8UC3);
    cv::Mat coarse(kMovieHeight / 24, kMovieWidth / 12, CV_8UC3);
    rng.fill(coarse, cv::RNG::UNIFORM, 0, 255);
    cv::resize(coarse, band, band.size(), 0, 0, cv::INTER_CUBIC);
    std::vector<cv::Mat> grain(8);
    for (cv::Mat& g : grain) {
      g.create(kMovieHeight, kMovieWidth, CV_8UC3);
      rng.fill(g, cv::RNG::UNIFORM, 0, 12);
    }
    tovira::capture::MovieWriter writer(path, kMovieFps, {kMovieWidth, kMovieHeight});
    cv::Mat frame;
    for (int i = 0; i < frames && writer.isOpened(); ++i) {
      frame.create(kMovieHeight, kMovieWidth, CV_8UC3);
      band(cv::Rect((i * 6) % kMovieWidth, 0, kMovieWidth, kMovieHeight)).copyTo(frame);
      cv::circle(frame, {(i * 11) % kMovieWidth, kMovieHeight / 2}, 200, {40, 80, 200}, cv::FILLED);
      frame += grain[static_cast<std::size_t>(i) % grain.size()];
      writer.Write(frame);
      if (i % (kMovieFps * 60) == 0) {
        std::fprintf(stderr, "recording the cut-off movie: minute %d of %d\n",
                     i / (kMovieFps * 60) + 1, frames / (kMovieFps * 60));
      }
    }
    ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The cut-off recording, made once, and a folder for the copies each run
// repairs.
struct Orphan {
  tovira::bench::BenchDir dir;
  std::string path;
  std::uintmax_t bytes = 0;

  Orphan() : path(g_orphanPath.empty() ? dir.path() + "/orphan.wmv" : g_orphanPath) {
    std::error_code error;
    if (!fs::exists(path, error)) {
      if (!RecordAndKill(path, g_minutes * 60 * kMovieFps)) {
        std::fprintf(stderr, "the recording of %s did not end as a crash does\n", path.c_str());
        std::exit(1);
      }
    }
    bytes = fs::file_size(path, error);
    if (error ||
        tovira::capture::CheckMovie(path).condition != tovira::capture::MovieCondition::kCutOff) {
      std::fprintf(stderr, "%s is no cut-off recording\n", path.c_str());
      std::exit(1);
    }
  }
  // A fresh copy to repair, under a temporary recording's name.
  std::string FreshCopy() const {
    const std::string copy = dir.path() + "/0000123421240310090507.wmv";
    fs::remove(copy);
    fs::copy_file(path, copy);
    return copy;
  }
};

const Orphan& TheOrphan() {
  static const Orphan orphan;
  return orphan;
}

// Every row starts alike: the source in the page cache and nothing waiting
// to be written, so that no row pays for what the one before it wrote.
void Settle(const std::string& path) {
  const std::string command = "cat '" + path + "' > /dev/null";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
  }
  ::sync();
}

double g_oursSeconds = 0;

void BM_RepairOurs(benchmark::State& state) {
  const Orphan& orphan = TheOrphan();
  double seconds = 0;
  int frames = 0;
  std::string copy;
  for (auto _ : state) {
    copy = orphan.FreshCopy();
    Settle(copy);
    const Clock::time_point start = Clock::now();
    const auto outcome = tovira::capture::RepairMovie(copy);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    seconds += took;
    if (outcome.result != tovira::capture::RepairResult::kRepaired) {
      state.SkipWithError(("repair failed: " + outcome.why).c_str());
      return;
    }
    frames = outcome.frames;
  }
  g_oursSeconds = seconds / static_cast<double>(state.iterations());
  state.counters["MB"] = static_cast<double>(orphan.bytes >> 20);
  state.counters["frames"] = frames;
  state.counters["reader_frames"] = tovira::capture::MovieReader(copy).frameCount();
  state.counters["MB_per_s"] = static_cast<double>(orphan.bytes >> 20) / g_oursSeconds;
  // The check at start on the repaired, complete movie.
  constexpr int kChecks = 200;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kChecks; ++i) {
    benchmark::DoNotOptimize(tovira::capture::CheckMovie(copy));
  }
  state.counters["check_us"] =
      std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kChecks;
}

// `ffmpeg -i orphan -c copy out.wmv`, and with `sync out.wmv` after it; each
// row gives our time over its own.
void FfmpegCopy(benchmark::State& state, bool synced) {
  const Orphan& orphan = TheOrphan();
  const std::string copy = orphan.FreshCopy();
  const std::string target = orphan.dir.path() + "/ffmpeg.wmv";
  std::string command =
      "ffmpeg -nostdin -v error -y -i '" + copy + "' -c copy -f asf '" + target + "'";
  if (synced) {
    command += " && sync '" + target + "'";
  }
  double seconds = 0;
  for (auto _ : state) {
    fs::remove(target);
    Settle(copy);
    const Clock::time_point start = Clock::now();
    const int status = std::system(command.c_str());
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(took);
    seconds += took;
    if (status != 0) {
      state.SkipWithError("ffmpeg failed (is it installed?)");
      return;
    }
  }
  const double mean = seconds / static_cast<double>(state.iterations());
  state.counters["MB_per_s"] = static_cast<double>(orphan.bytes >> 20) / mean;
  if (g_oursSeconds > 0) {
    state.counters["ours_over_ffmpeg"] = g_oursSeconds / mean;
  }
  fs::remove(target);
}

void BM_FfmpegCopy(benchmark::State& state) {
  FfmpegCopy(state, false);
}
void BM_FfmpegCopyThenSync(benchmark::State& state) {
  FfmpegCopy(state, true);
}

}  // namespace

BENCHMARK(BM_RepairOurs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FfmpegCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FfmpegCopyThenSync)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
  // Our flags first; the rest are Google Benchmark's.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--minutes=", 0) == 0) {
      g_minutes = std::max(1, std::atoi(arg.c_str() + 10));
    } else if (arg.rfind("--orphan=", 0) == 0) {
      g_orphanPath = arg.substr(9);
    } else {
      rest.push_back(argv[i]);
    }
  }
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  TheOrphan();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
