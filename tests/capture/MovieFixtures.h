#pragma once

// Small movies whose frames carry their own index as black and white blocks
// of 40 × 40, which the lossy codec keeps, so a test can tell which frame of
// the source it is looking at.

#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/MovieReader.h"
#include "capture/MovieWriter.h"

namespace tovira::test {

// What ffprobe, the outside judge of a movie, says of it.
inline bool HaveFfprobe() {
  return std::system("command -v ffprobe >/dev/null 2>&1") == 0;
}

// One line of ffprobe's answer for `entries` ("format=format_name").
inline std::string Ffprobe(const std::string& path, const std::string& entries,
                           const std::string& extra = {}) {
  const std::string command = "ffprobe -v error " + extra + " -select_streams v:0 -show_entries " +
                              entries + " -of csv=p=0 '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return {};
  }
  std::string out;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    out += line;
  }
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) {
    out.pop_back();
  }
  return out;
}

// The times of the movie's packets in milliseconds, as ffprobe reads them.
inline std::vector<std::int64_t> PacketTimesMs(const std::string& path) {
  std::vector<std::int64_t> times;
  std::istringstream lines(Ffprobe(path, "packet=pts_time"));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) {
      times.push_back(std::llround(std::stod(line) * 1000.0));
    }
  }
  return times;
}

inline double DurationSeconds(const std::string& path) {
  const std::string duration = Ffprobe(path, "format=duration");
  return duration.empty() || duration == "N/A" ? -1.0 : std::atof(duration.c_str());
}

inline constexpr int kPatternWidth = 160;
inline constexpr int kPatternHeight = 120;
inline constexpr int kPatternBlock = 40;
inline constexpr int kPatternBits = 12;

inline cv::Mat PatternFrame(int index) {
  cv::Mat frame(kPatternHeight, kPatternWidth, CV_8UC3, cv::Scalar::all(0));
  for (int bit = 0; bit < kPatternBits; ++bit) {
    if ((index >> bit) & 1) {
      const int x = (bit % 4) * kPatternBlock;
      const int y = (bit / 4) * kPatternBlock;
      frame(cv::Rect(x, y, kPatternBlock, kPatternBlock)).setTo(cv::Scalar::all(255));
    }
  }
  return frame;
}

// The index a frame carries, read from the lower middle of each block (below
// an ID box); -1 for a frame of another size.
inline int PatternIndex(const cv::Mat& frame) {
  if (frame.cols != kPatternWidth || frame.rows != kPatternHeight) {
    return -1;
  }
  int index = 0;
  for (int bit = 0; bit < kPatternBits; ++bit) {
    const int x = (bit % 4) * kPatternBlock;
    const int y = (bit / 4) * kPatternBlock;
    const cv::Scalar mean = cv::mean(frame(cv::Rect(x + 10, y + 26, 20, 10)));
    if ((mean[0] + mean[1] + mean[2]) / 3 > 128) {
      index |= 1 << bit;
    }
  }
  return index;
}

// The same for a picture handed to the window (BGR888).
inline int PatternIndex(const QImage& picture) {
  if (picture.isNull()) {
    return -1;
  }
  const QImage bgr = picture.convertToFormat(QImage::Format_BGR888);
  const cv::Mat frame(bgr.height(), bgr.width(), CV_8UC3, const_cast<uchar*>(bgr.constBits()),
                      static_cast<std::size_t>(bgr.bytesPerLine()));
  return PatternIndex(frame);
}

// Writes a movie of frames 0 .. count − 1 at `fps`; `touch` may draw on each
// frame before it is written (a stamp).
inline void WritePatternMovie(const std::string& path, int fps, int count,
                              const std::function<void(cv::Mat&)>& touch = {}) {
  capture::MovieWriter writer(path, fps, {kPatternWidth, kPatternHeight});
  ASSERT_TRUE(writer.isOpened()) << path;
  for (int i = 0; i < count; ++i) {
    cv::Mat frame = PatternFrame(i);
    if (touch) {
      touch(frame);
    }
    writer.Write(frame);
  }
}

// Hands `frame`, captured at `captureMs`, to a live writer without losing it:
// while the writer's queue is full it is handed over again. False once the
// movie has failed.
inline bool HandOverLive(capture::MovieWriter& writer, cv::Mat& frame, std::int64_t captureMs) {
  for (;;) {
    const std::int64_t dropped = writer.droppedFrames();
    if (!writer.Write(frame, captureMs)) {
      return false;
    }
    if (writer.droppedFrames() == dropped) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Writes a movie of frames 0 .. n − 1 as the capture loop does, frame i
// captured at timesMs[i] (a steady-clock time), at a frame rate setting of
// `fps`. Every frame reaches the movie.
inline void WriteTimedPatternMovie(const std::string& path, int fps,
                                   const std::vector<std::int64_t>& timesMs) {
  capture::MovieWriter writer(path, fps, {kPatternWidth, kPatternHeight});
  ASSERT_TRUE(writer.isOpened()) << path;
  for (std::size_t i = 0; i < timesMs.size(); ++i) {
    cv::Mat frame = PatternFrame(static_cast<int>(i));
    ASSERT_TRUE(HandOverLive(writer, frame, timesMs[i]));
  }
  writer.Close();
  ASSERT_FALSE(writer.failed()) << writer.error();
}

// Capture times of `count` frames `spacingMs` apart from an arbitrary clock
// value, as a loop slower (or faster) than the frame rate setting gives them.
inline std::vector<std::int64_t> EvenlySpaced(int count, std::int64_t spacingMs) {
  std::vector<std::int64_t> times;
  for (int i = 0; i < count; ++i) {
    times.push_back(735'000 + spacingMs * i);
  }
  return times;
}

// Every frame of the movie, read through.
inline std::vector<cv::Mat> ReadMovieFrames(const std::string& path) {
  std::vector<cv::Mat> frames;
  capture::MovieReader reader(path);
  cv::Mat frame;
  while (reader.Read(frame)) {
    frames.push_back(frame.clone());
  }
  return frames;
}

// The indices of every frame of the movie.
inline std::vector<int> ReadPatternIndices(const std::string& path) {
  std::vector<int> indices;
  for (const cv::Mat& frame : ReadMovieFrames(path)) {
    indices.push_back(PatternIndex(frame));
  }
  return indices;
}

// A picture with detail that moves: a textured background scrolling under
// moving shapes, so that the encoder has work for every bit it is given.
class MovingScene final {
 public:
  MovingScene(int width, int height) : texture_(height, width * 2, CV_8UC3) {
    std::mt19937 random(7);
    cv::Mat noise(height / 16, width / 8, CV_8UC3);
    for (auto it = noise.begin<cv::Vec3b>(); it != noise.end<cv::Vec3b>(); ++it) {
      *it = cv::Vec3b(static_cast<uchar>(random()), static_cast<uchar>(random()),
                      static_cast<uchar>(random()));
    }
    cv::resize(noise, texture_, texture_.size(), 0, 0, cv::INTER_CUBIC);
  }
  cv::Mat Frame(int n) const {
    const int width = texture_.cols / 2;
    cv::Mat frame = texture_(cv::Rect((n * 4) % width, 0, width, texture_.rows)).clone();
    cv::circle(frame, {(n * 9) % width, frame.rows / 2}, frame.rows / 5, {0, 0, 255}, -1);
    cv::putText(frame, std::to_string(n), {20, 60}, cv::FONT_HERSHEY_SIMPLEX, 2.0, {255, 255, 255},
                3);
    return frame;
  }

 private:
  cv::Mat texture_;
};

}  // namespace tovira::test
