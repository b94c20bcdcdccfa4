#pragma once

// A recorded movie read frame by frame, through FFmpeg's own libraries, so
// that every frame comes with the time it was captured.
//
// Positions count frame times at a rate: position k is the time k / rate
// after the first frame. The rate is the one the caller shows times at (the
// capture frame rate), or by default the movie's own. In a movie recorded at
// that rate each frame lasts one frame time, so a position is a frame's
// index: after reading frame k the position is k + 1, and a seek to k makes
// frame k the next one read. Where the capture loop ran slower than the rate
// (or the disk made it drop frames) a frame lasts longer: a seek to k then
// makes the frame that was on screen at time k / rate the next one read, and
// positions and the length still tell true time. The end of the movie is a
// read that yields no frame. Nothing here throws: a movie that cannot be
// opened or decoded reads as a movie without frames.

#include <cstdint>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>

namespace tovira::capture {

class MovieReader final {
 public:
  MovieReader();
  // Opens `path` (see Open).
  explicit MovieReader(const std::string& path, int fps = 0);
  ~MovieReader();
  MovieReader(const MovieReader&) = delete;
  MovieReader& operator=(const MovieReader&) = delete;

  // Opens `path` with positions counted at `fps` frame times a second (0:
  // the movie's own rate); false when it is no readable movie.
  bool Open(const std::string& path, int fps = 0);
  bool isOpened() const;

  // The movie's length in frame times (0 when it cannot be told, as for a
  // movie cut short that no one has repaired yet): in a movie recorded at the
  // rate, the number of its frames.
  int frameCount() const { return frameCount_; }
  // The movie's length in milliseconds (0 when it cannot be told).
  std::int64_t lengthMs() const { return lengthMs_; }
  // The size of the movie's pictures (0 × 0 when it cannot be read).
  cv::Size frameSize() const { return frameSize_; }

  // Reads the next frame as an 8-bit BGR picture; false at the end of the
  // movie and for a frame that cannot be decoded.
  bool Read(cv::Mat& frame);
  // The same as the planes of YUV 4:2:0, one after the other in a picture of
  // one channel (height × 3 / 2 rows): what the movie writer takes without a
  // colour conversion. False also for a movie of an odd size.
  bool ReadYuv420(cv::Mat& planes);
  // The position after the last frame read (a seek not yet read: the
  // position asked for).
  int Position();
  // The time of the last frame read, in milliseconds from the first frame
  // (−1 before the first read).
  std::int64_t PositionMs() const;
  // Makes the frame at position `index` the next one read.
  void Seek(int index);

  // Asked between the frames of a long step (a seek in a movie cut short
  // reads from the first frame on): true ends the step early, so a worker
  // that was told to stop does not wait for it. The movie's position is then
  // undefined. Called on the reading thread.
  void SetInterrupt(std::function<bool()> interrupted) { interrupted_ = std::move(interrupted); }

  struct Decoder;  // FFmpeg's side, in the .cpp

 private:
  std::unique_ptr<Decoder> decoder_;
  int pendingSeek_ = -1;  // the position a seek asked for, until the next read
  int frameCount_ = 0;
  std::int64_t lengthMs_ = 0;
  cv::Size frameSize_;
  std::function<bool()> interrupted_;
};

}  // namespace tovira::capture
