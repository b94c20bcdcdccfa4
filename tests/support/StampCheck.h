#pragma once

// Which ID a picture carries in its ID stamp: the stamp box (top left) of a
// still or a movie frame is compared with the box drawn for each candidate
// ID, after JPEG or movie compression. Used to prove that no picture is
// filed under another ID than the one burnt into it.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <ctime>
#include <limits>
#include <vector>

#include "capture/FrameStamps.h"

namespace tovira::test {

// The ID box's rows and columns (the box is 143 × 22 from the top left).
inline constexpr int kIdBoxWidth = 142;
inline constexpr int kIdBoxHeight = 21;

// The mean difference per channel between the ID box of `picture` and the
// box drawn for `id`; large for a picture too small to hold the box.
inline double IdStampDistance(const cv::Mat& picture, int id) {
  if (picture.cols < kIdBoxWidth || picture.rows < kIdBoxHeight || picture.type() != CV_8UC3) {
    return std::numeric_limits<double>::max();
  }
  cv::Mat drawn(picture.rows, picture.cols, CV_8UC3, cv::Scalar::all(128));
  capture::StampFrame(drawn, {picture.cols, picture.rows, true, false, id}, std::tm{});
  const cv::Rect box(0, 0, kIdBoxWidth, kIdBoxHeight);
  cv::Mat difference;
  cv::absdiff(picture(box), drawn(box), difference);
  const cv::Scalar mean = cv::mean(difference);
  return (mean[0] + mean[1] + mean[2]) / 3.0;
}

// The candidate whose box is closest to the picture's, or -1 when none is
// close at all (no stamp, or a picture of something else).
inline int StampedId(const cv::Mat& picture, const std::vector<int>& candidates,
                     double limit = 12.0) {
  int best = -1;
  double bestDistance = limit;
  for (const int id : candidates) {
    const double distance = IdStampDistance(picture, id);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = id;
    }
  }
  return best;
}

}  // namespace tovira::test
