// The quality of the station's movies against FFmpeg's own WMV2 encoder: a
// moving test sequence (GStreamer's test source, bars that scroll) at
// 1920 × 1080, stamped as the capture loop stamps it, is written by the
// station's movie writer and by the ffmpeg program (-c:v wmv2 -b:v) at the
// same bitrate; both movies are decoded and compared with the stamped frames
// (PSNR over all frames, in dB). The goal: the station within 0.5 dB of
// FFmpeg. The size per minute of both is reported beside it.
//
// A second benchmark writes the same sequence, the same with the grain of a
// camera's sensor over it, and a drifting picture of mucosa in the scope's
// round field, through the station's writer as H.264 in MP4 at 4 Mb/s and as
// WMV2 at 8 Mb/s, side by side in one run. The goal: the MP4's PSNR at least
// the WMV2's. The bars hold a patch of white noise that no encoder can
// compress: WMV2 writes about 10 Mb/s there whatever it is asked for, so the
// size per minute beside each figure tells what it was measured at.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "bench/BenchDir.h"
#include "capture/FrameStamps.h"
#include "capture/MovieReader.h"
#include "capture/MovieWriter.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 150;  // five seconds
constexpr std::int64_t kBitrate = tovira::capture::kDefaultBitrateFullHd;

// The test source's bars scrolling sideways, with its moving ball over them.
std::vector<cv::Mat> MovingSequence() {
  const std::string pipeline =
      "videotestsrc pattern=smpte horizontal-speed=2 num-buffers=" + std::to_string(kFrames) +
      " ! video/x-raw,width=" + std::to_string(kWidth) + ",height=" + std::to_string(kHeight) +
      ",framerate=30/1 ! videoconvert ! video/x-raw,format=BGR ! appsink sync=false";
  cv::VideoCapture source(pipeline, cv::CAP_GSTREAMER);
  std::vector<cv::Mat> frames;
  cv::Mat frame;
  std::tm time{};
  time.tm_year = 124;
  time.tm_mon = 2;
  time.tm_mday = 10;
  time.tm_hour = 9;
  while (source.read(frame) && static_cast<int>(frames.size()) < kFrames) {
    time.tm_sec = static_cast<int>(frames.size()) / 30;
    cv::Mat stamped = frame.clone();
    tovira::capture::StampFrame(stamped, {kWidth, kHeight, true, true, 12345678}, time);
    frames.push_back(stamped);
  }
  return frames;
}

// What an endoscope shows: mucosa, a soft reddish texture at several scales
// with bright glints, in the scope's round field with black around it; the
// scope drifts and turns a little every frame (sub-pixel moves), under the
// grain of the camera's sensor, stamped as the capture loop stamps it.
std::vector<cv::Mat> TissueSequence() {
  constexpr int kMargin = 160;
  const cv::Size wide(kWidth + 2 * kMargin, kHeight + 2 * kMargin);
  cv::RNG rng(5);
  cv::Mat texture(wide, CV_32F, cv::Scalar(0));
  for (const int scale : {96, 32, 10, 3}) {
    cv::Mat layer(wide, CV_32F);
    rng.fill(layer, cv::RNG::NORMAL, 0, 1);
    cv::GaussianBlur(layer, layer, {0, 0}, scale);
    cv::normalize(layer, layer, -1, 1, cv::NORM_MINMAX);
    texture += layer * (scale >= 32 ? 0.5 : 0.25);
  }
  cv::Mat scene(wide, CV_8UC3);
  for (int y = 0; y < wide.height; ++y) {
    const float* t = texture.ptr<float>(y);
    auto* out = scene.ptr<cv::Vec3b>(y);
    for (int x = 0; x < wide.width; ++x) {
      const float v = t[x];
      out[x] =
          cv::Vec3b(cv::saturate_cast<uchar>(70 + 40 * v), cv::saturate_cast<uchar>(80 + 50 * v),
                    cv::saturate_cast<uchar>(190 + 45 * v));
    }
  }
  for (int i = 0; i < 40; ++i) {  // glints of light on wet tissue
    cv::circle(scene, {rng.uniform(0, wide.width), rng.uniform(0, wide.height)}, rng.uniform(3, 14),
               {245, 250, 255}, cv::FILLED, cv::LINE_AA);
  }
  cv::Mat field(kHeight, kWidth, CV_8UC1, cv::Scalar(0));
  cv::circle(field, {kWidth / 2, kHeight / 2}, kHeight / 2 - 10, 255, cv::FILLED, cv::LINE_AA);
  cv::GaussianBlur(field, field, {0, 0}, 6);
  cv::Mat inside;
  cv::Mat outside;
  field.convertTo(inside, CV_32F, 1 / 255.0);
  field.convertTo(outside, CV_32F, -1 / 255.0, 1.0);
  const cv::Mat black(kHeight, kWidth, CV_8UC3, cv::Scalar(0, 0, 0));
  std::vector<cv::Mat> frames;
  std::tm time{};
  time.tm_year = 124;
  time.tm_mon = 2;
  time.tm_mday = 10;
  time.tm_hour = 9;
  cv::RNG grainRng(7);
  for (int n = 0; n < kFrames; ++n) {
    const double t = n / 30.0;
    const cv::Point2f centre(static_cast<float>(wide.width / 2 + 90 * std::sin(t * 0.9)),
                             static_cast<float>(wide.height / 2 + 60 * std::sin(t * 1.3)));
    cv::Mat turn = cv::getRotationMatrix2D(centre, 4 * std::sin(t * 0.7), 1.0 + 0.05 * std::sin(t));
    turn.at<double>(0, 2) += kWidth / 2.0 - centre.x;
    turn.at<double>(1, 2) += kHeight / 2.0 - centre.y;
    cv::Mat view;
    cv::warpAffine(scene, view, turn, {kWidth, kHeight}, cv::INTER_LINEAR);
    cv::Mat grain(view.size(), CV_16SC3);
    grainRng.fill(grain, cv::RNG::NORMAL, 0, 2);
    cv::Mat signedView;
    view.convertTo(signedView, CV_16SC3);
    cv::Mat grainy = signedView + grain;
    grainy.convertTo(view, CV_8UC3);
    cv::Mat frame;
    cv::blendLinear(view, black, inside, outside, frame);
    time.tm_sec = n / 30;
    tovira::capture::StampFrame(frame, {kWidth, kHeight, true, true, 12345678}, time);
    frames.push_back(frame);
  }
  return frames;
}

// The mean PSNR of the decoded movie against the frames; 0 when it does not
// hold as many frames.
double MoviePsnr(const std::string& path, const std::vector<cv::Mat>& frames) {
  tovira::capture::MovieReader reader(path);
  cv::Mat decoded;
  double total = 0;
  std::size_t count = 0;
  while (count < frames.size() && reader.Read(decoded)) {
    total += cv::PSNR(frames[count], decoded);
    ++count;
  }
  return count == frames.size() ? total / static_cast<double>(count) : 0;
}

double MbPerMinute(const std::string& path) {
  return static_cast<double>(fs::file_size(path)) / 1e6 / (kFrames / 30.0) * 60.0;
}

// The station's writer at `bitrate` into `path` (its format by the name).
void WriteStationMovie(const std::string& path, const std::vector<cv::Mat>& frames,
                       std::int64_t bitrate) {
  fs::remove(path);
  tovira::capture::MovieWriter writer(path, 30, {kWidth, kHeight}, bitrate);
  for (const cv::Mat& frame : frames) {
    cv::Mat copy = frame.clone();
    writer.Write(copy);
  }
}

void BM_QualityBesideFfmpeg(benchmark::State& state) {
  const std::vector<cv::Mat> frames = MovingSequence();
  if (static_cast<int>(frames.size()) != kFrames) {
    state.SkipWithError("the GStreamer test source gave too few frames");
    return;
  }
  tovira::bench::BenchDir dir;
  const std::string stationPath = dir.path() + "/station.wmv";
  const std::string ffmpegPath = dir.path() + "/ffmpeg.wmv";
  for (auto _ : state) {
    WriteStationMovie(stationPath, frames, kBitrate);
    const std::string command =
        "ffmpeg -v error -y -f rawvideo -pix_fmt bgr24 -s 1920x1080 -r 30 -i - -c:v wmv2 -b:v " +
        std::to_string(kBitrate) + " '" + ffmpegPath + "'";
    FILE* pipe = popen(command.c_str(), "w");
    if (pipe == nullptr) {
      state.SkipWithError("ffmpeg cannot be started");
      return;
    }
    for (const cv::Mat& frame : frames) {
      std::fwrite(frame.data, 1, frame.total() * frame.elemSize(), pipe);
    }
    if (pclose(pipe) != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  const double station = MoviePsnr(stationPath, frames);
  const double ffmpeg = MoviePsnr(ffmpegPath, frames);
  state.counters["psnr_station_db"] = station;
  state.counters["psnr_ffmpeg_db"] = ffmpeg;
  state.counters["psnr_gap_db"] = ffmpeg - station;
  state.counters["station_mb_per_min"] = MbPerMinute(stationPath);
  state.counters["ffmpeg_mb_per_min"] = MbPerMinute(ffmpegPath);
}

void BM_Mp4At4MbBesideWmv2At8Mb(benchmark::State& state) {
  std::vector<cv::Mat> frames = state.range(0) == 2 ? TissueSequence() : MovingSequence();
  if (static_cast<int>(frames.size()) != kFrames) {
    state.SkipWithError("the GStreamer test source gave too few frames");
    return;
  }
  if (state.range(0) == 1) {
    // Sensor grain, new in every frame, which no encoder can predict.
    cv::RNG noise(7);
    for (cv::Mat& frame : frames) {
      cv::Mat grain(frame.size(), CV_16SC3);
      noise.fill(grain, cv::RNG::NORMAL, 0, 3);
      cv::Mat signedFrame;
      frame.convertTo(signedFrame, CV_16SC3);
      cv::Mat grainy = signedFrame + grain;
      grainy.convertTo(frame, CV_8UC3);  // saturated to 0 … 255
    }
  }
  tovira::bench::BenchDir dir;
  const std::string mp4Path = dir.path() + "/station.mp4";
  const std::string wmvPath = dir.path() + "/station.wmv";
  for (auto _ : state) {
    WriteStationMovie(mp4Path, frames, 4'000'000);
    WriteStationMovie(wmvPath, frames, 8'000'000);
  }
  const double mp4 = MoviePsnr(mp4Path, frames);
  const double wmv = MoviePsnr(wmvPath, frames);
  state.counters["psnr_mp4_4mb_db"] = mp4;
  state.counters["psnr_wmv2_8mb_db"] = wmv;
  state.counters["mp4_minus_wmv2_db"] = mp4 - wmv;
  state.counters["mp4_mb_per_min"] = MbPerMinute(mp4Path);
  state.counters["wmv2_mb_per_min"] = MbPerMinute(wmvPath);
}

}  // namespace

// Argument 0: the test source's bars; 1: the same under sensor grain; 2: mucosa.
BENCHMARK(BM_Mp4At4MbBesideWmv2At8Mb)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_QualityBesideFfmpeg)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
