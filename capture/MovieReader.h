#pragma once

// A recorded movie read frame by frame. Positions are 0-based frame indices:
// after reading frame k the position is k + 1, and a seek to k makes frame k
// the next one read. The end of the movie is a read that yields no frame.
// Nothing here throws: a movie that cannot be opened or decoded reads as a
// movie without frames.

#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <string>

namespace tovira::capture {

class MovieReader final {
 public:
  MovieReader() = default;
  explicit MovieReader(const std::string& path) { Open(path); }

  // Opens `path`; false when it is no readable movie.
  bool Open(const std::string& path);
  bool isOpened() const { return opened_; }

  // The number of frames the movie says it holds (0 when it cannot be read).
  // The container's own figure is taken, except for a movie of a few frames,
  // whose frame rate the reader cannot tell: those are counted.
  int frameCount() const { return frameCount_; }
  // The size of the movie's pictures (0 × 0 when it cannot be read).
  cv::Size frameSize() const { return frameSize_; }

  // Reads the next frame as an 8-bit BGR picture; false at the end of the
  // movie and for a frame that cannot be decoded.
  bool Read(cv::Mat& frame);
  // The position after the last frame read.
  int Position();
  // Makes frame `index` the next one read.
  void Seek(int index);

  // Asked between the frames of a long step (a seek in a movie cut short
  // reads from the first frame on): true ends the step early, so a worker
  // that was told to stop does not wait for it. The movie's position is then
  // undefined. Called on the reading thread.
  void SetInterrupt(std::function<bool()> interrupted) { interrupted_ = std::move(interrupted); }

 private:
  bool ReadFrame(cv::Mat& frame);
  // Opens the movie again and steps to frame `index` by reading.
  void StepTo(int index);

  std::string path_;
  cv::VideoCapture reader_;
  int pendingSeek_ = -1;  // the frame a seek asked for, until the next read
  int framesSeen_ = 0;    // the furthest position reached by reading
  bool opened_ = false;
  int frameCount_ = 0;
  cv::Size frameSize_;
  std::function<bool()> interrupted_;
};

}  // namespace tovira::capture
