// The cut of a recording at 1920 × 1080: the range copy of 600 frames from
// frame 300 of a 900-frame movie, beside ffmpeg doing the same cut
// (`-ss 10 -frames:v 600 -c:v wmv2`) in the same run. The goal: our copy at
// least 0.8 × ffmpeg's speed, i.e. ffmpeg_over_ours ≥ 0.8. The same for an
// MP4 recording (argument 1), beside `-c:v libx264` with the writer's preset
// and bitrate; the goal there: at least ffmpeg's speed (ffmpeg_over_ours ≥ 1).
//
// Both rows are wall-clock times; the ratio is reported on ffmpeg's row from
// the mean times of the two rows.
//
// Keeping a 10-minute 1080p recording whole (605 MB, its bytes as they are):
// our copy on the dialog's worker beside the copy it replaces
// (std::filesystem::copy_file, then filed alike), both put on disk before
// they are filed; and the longest time the window's event loop does not
// answer while the dialog copies (the goal: well under 100 ms, where the copy
// on the GUI thread held it for the whole copy).

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchDir.h"
#include "bench/BenchMovie.h"
#include "bench/BenchWindow.h"
#include "capture/MovieReader.h"
#include "capture/MovieWriter.h"
#include "capture/TrimCopy.h"
#include "playback/CutProgressDialog.h"
#include "store/MediaNames.h"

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

// The sources, made once: a WMV and an MP4 recording.
struct Source {
  BenchDir dir;
  std::string extension;
  std::string path;
  int frames = 0;

  explicit Source(std::string movieExtension)
      : extension(std::move(movieExtension)), path(dir.path() + "/src" + extension) {
    tovira::bench::WriteBenchMovie(path, kSourceFrames);
    frames = tovira::capture::MovieReader(path).frameCount();
  }
};

const Source& TheSource(std::int64_t mp4) {
  static const Source wmv(".wmv");
  if (mp4 == 0) {
    return wmv;
  }
  static const Source h264(".mp4");
  return h264;
}

double g_oursSeconds[2] = {0, 0};

void BM_OurRangeCopy(benchmark::State& state) {
  const Source& source = TheSource(state.range(0));
  // A seek bar of one pixel per frame: the marks are frame numbers.
  TrimJob job;
  job.sourcePath = source.path;
  job.targetPath = source.dir.path() + "/ours" + source.extension;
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
  const double ours = seconds / static_cast<double>(state.iterations());
  g_oursSeconds[state.range(0)] = ours;
  state.counters["source_frames"] = source.frames;
  state.counters["fps"] = kCutFrames / ours;
}

void BM_FfmpegRangeCopy(benchmark::State& state) {
  const Source& source = TheSource(state.range(0));
  const std::string target = source.dir.path() + "/ffmpeg" + source.extension;
  // The same encoder settings as the station's writer.
  const std::string encoder =
      state.range(0) == 0 ? std::string("-c:v wmv2 ")
                          : "-c:v libx264 -preset superfast -profile:v high -bf 0 -g 30 -b:v " +
                                std::to_string(tovira::capture::kDefaultBitrateFullHd / 2) +
                                " -movflags frag_keyframe+empty_moov+default_base_moof ";
  const std::string command = "ffmpeg -v error -y -ss 10 -i '" + source.path + "' -frames:v 600 " +
                              encoder + "'" + target + "'";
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
  if (g_oursSeconds[state.range(0)] > 0) {
    state.counters["ffmpeg_over_ours"] = ffmpegSeconds / g_oursSeconds[state.range(0)];
  }
}

// A recording of 605 MB, made once: the keep copies bytes and decodes none,
// so it is noise in pieces, not a movie.
constexpr std::int64_t kRecordingBytes = 605ll << 20;

struct LongRecording {
  BenchDir dir;
  std::string path;

  LongRecording() : path(dir.path() + "/0000123421240310090507.wmv") {
    std::vector<char> piece(8 << 20);
    std::uint32_t seed = 12345;
    for (char& byte : piece) {
      seed = seed * 1664525u + 1013904223u;
      byte = static_cast<char>(seed >> 24);
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    for (std::int64_t left = kRecordingBytes; file != nullptr && left > 0;) {
      const auto size = static_cast<std::size_t>(std::min<std::int64_t>(left, piece.size()));
      piece[0] = static_cast<char>(left);
      if (std::fwrite(piece.data(), 1, size, file) != size) {
        break;
      }
      left -= static_cast<std::int64_t>(size);
    }
    if (file == nullptr || std::fclose(file) != 0 ||
        fs::file_size(path) != static_cast<std::uintmax_t>(kRecordingBytes)) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      std::exit(1);
    }
  }
  std::string Kept() const { return tovira::store::KeptRecordingName(path); }
};

const LongRecording& TheRecording() {
  static const LongRecording recording;
  return recording;
}

double g_keepSeconds = 0;

void BM_KeepWholeOurs(benchmark::State& state) {
  const LongRecording& recording = TheRecording();
  TrimJob job;
  job.sourcePath = recording.path;
  job.targetPath = recording.Kept();
  job.keepWhole = true;
  double seconds = 0;
  for (auto _ : state) {
    TrimProgress progress;
    progress.copying.store(true);
    const Clock::time_point start = Clock::now();
    const auto outcome = tovira::capture::RunTrimCopy(job, progress);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (outcome.result != TrimResult::kDone || progress.bytesCopied.load() != kRecordingBytes) {
      state.SkipWithError(("keep failed: " + outcome.message).c_str());
      break;
    }
    fs::remove(job.targetPath);
  }
  if (seconds <= 0) {
    return;
  }
  g_keepSeconds = seconds / static_cast<double>(state.iterations());
  state.counters["MB_per_s"] = static_cast<double>(kRecordingBytes >> 20) / g_keepSeconds;
}

// The copy it replaces: std::filesystem::copy_file to the in-progress name,
// filed by the same store::CompleteMedium.
void BM_KeepWholeCopyFile(benchmark::State& state) {
  const LongRecording& recording = TheRecording();
  const std::string kept = recording.Kept();
  const std::string copying = tovira::store::InProgressPath(kept);
  double seconds = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    std::error_code error;
    fs::copy_file(recording.path, copying, error);
    if (!error) {
      error = tovira::store::CompleteMedium(copying, kept);
    }
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (error) {
      state.SkipWithError(("copy_file failed: " + error.message()).c_str());
      break;
    }
    fs::remove(kept);
  }
  if (seconds <= 0) {
    return;
  }
  const double copyFileSeconds = seconds / static_cast<double>(state.iterations());
  state.counters["MB_per_s"] = static_cast<double>(kRecordingBytes >> 20) / copyFileSeconds;
  if (g_keepSeconds > 0) {
    state.counters["copy_file_over_ours"] = copyFileSeconds / g_keepSeconds;
  }
}

// The keep through its dialog, as ">trim<" runs it: the longest gap between
// two ticks of a 5 ms timer on the GUI thread while the dialog is open.
void BM_KeepWholeWindowStall(benchmark::State& state) {
  const LongRecording& recording = TheRecording();
  double worstStallMs = 0;
  double seconds = 0;
  for (auto _ : state) {
    tovira::playback::CutProgressDialog dialog;
    dialog.job.sourcePath = recording.path;
    dialog.job.targetPath = recording.Kept();
    dialog.job.keepWhole = true;
    QElapsedTimer sinceTick;
    double longestGapMs = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      longestGapMs = std::max(longestGapMs, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
      sinceTick.restart();
    });
    QTimer::singleShot(0, &dialog, [&] {
      sinceTick.start();
      tick.start();
    });
    const Clock::time_point start = Clock::now();
    dialog.exec();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    tick.stop();
    if (dialog.outcome().result != TrimResult::kDone) {
      state.SkipWithError(("keep failed: " + dialog.outcome().message).c_str());
      break;
    }
    worstStallMs = std::max(worstStallMs, longestGapMs);
    fs::remove(dialog.job.targetPath);
  }
  if (seconds <= 0) {
    return;
  }
  state.counters["gui_longest_stall_ms"] = worstStallMs;
  state.counters["MB_per_s"] = static_cast<double>(kRecordingBytes >> 20) /
                               (seconds / static_cast<double>(state.iterations()));
}

}  // namespace

// Argument 0: a WMV recording; 1: an MP4 one.
BENCHMARK(BM_OurRangeCopy)->Arg(0)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FfmpegRangeCopy)->Arg(0)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OurRangeCopy)->Arg(1)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FfmpegRangeCopy)->Arg(1)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_KeepWholeOurs)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_KeepWholeCopyFile)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_KeepWholeWindowStall)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// The dialog's row needs an application; the offscreen platform serves.
int main(int argc, char** argv) {
  return tovira::bench::RunOffscreenBenchmarks(argc, argv);
}
