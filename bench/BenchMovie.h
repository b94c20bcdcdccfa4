#pragma once

// A 1920 × 1080 recording for the benchmarks, as a camera gives it: a gradient
// and a disc that move every frame, under sensor noise the encoder cannot
// compress away, written by the station's own movie writer at 30 frames/s.

#include <cstdio>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "capture/MovieWriter.h"

namespace tovira::bench {

inline constexpr int kMovieWidth = 1920;
inline constexpr int kMovieHeight = 1080;
inline constexpr int kMovieFps = 30;

inline void WriteBenchMovie(const std::string& path, int frames) {
  constexpr int kNoisePatterns = 16;
  std::vector<cv::Mat> noise;
  cv::RNG rng(11);
  for (int i = 0; i < kNoisePatterns; ++i) {
    cv::Mat grain(kMovieHeight, kMovieWidth, CV_8UC3);
    rng.fill(grain, cv::RNG::UNIFORM, 0, 12);
    noise.push_back(grain);
  }
  capture::MovieWriter writer(path, kMovieFps, {kMovieWidth, kMovieHeight});
  if (!writer.isOpened()) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
  cv::Mat frame;
  for (int i = 0; i < frames; ++i) {
    frame.create(kMovieHeight, kMovieWidth, CV_8UC3);
    for (int y = 0; y < kMovieHeight; ++y) {
      auto* row = frame.ptr<cv::Vec3b>(y);
      for (int x = 0; x < kMovieWidth; ++x) {
        row[x] = cv::Vec3b(static_cast<uchar>((x / 8 + i * 3) & 255),
                           static_cast<uchar>((y / 5 + i) & 255),
                           static_cast<uchar>(((x + y) / 16) & 255));
      }
    }
    cv::circle(frame, {400 + i, 540}, 250, {40, 80, 200}, cv::FILLED);
    frame += noise[static_cast<std::size_t>(i % kNoisePatterns)];
    writer.Write(frame);
  }
}

}  // namespace tovira::bench
