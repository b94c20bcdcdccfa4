#pragma once

// The movie of a capture run, encoded on a thread of its own. Encoding a
// large frame takes about as long as everything else the loop does with it,
// so the capture thread hands each frame over through a short queue and
// goes on with the next one while the encoder works. Every frame handed
// over is written, in order, until the disk refuses: a full queue makes the
// capture thread wait, it never drops a frame.
//
// The movie is WMV2 video in an ASF container, written through FFmpeg's
// libraries at a chosen bitrate. Every write is checked. Space for the end
// of the file (its index and the last frames) is reserved ahead of the
// frames, so a disk that fills ends the movie early but complete and
// playable: the writer then takes no more frames and failed() says why.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <thread>
#include <vector>

namespace tovira::capture {

// The bitrate of a movie of `size` when none is set: 8 Mb/s at 1920 × 1080,
// scaled by the pixel count (about 60 MB a minute at full HD).
inline constexpr std::int64_t kDefaultBitrateFullHd = 8'000'000;
std::int64_t BitrateForSize(std::int64_t bitrateFullHd, cv::Size size);

class MovieWriter final {
 public:
  // Opens a colour movie at `path` (WMV2 in ASF) at `bitrate` bits/s (0: the
  // default for the size). When it cannot be opened (the folder is missing
  // or not writable, the disk is full), isOpened() is false, error() says
  // why and Write does nothing.
  MovieWriter(const std::string& path, int fps, cv::Size size, std::int64_t bitrate = 0);
  // Completes the movie (Close).
  ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  bool isOpened() const { return opened_; }

  // Queues `frame` for the movie, waiting while the queue is full. The frame's
  // buffer is taken, not copied: `frame` comes back holding a buffer of an
  // earlier frame already written (or empty), for the next camera read to
  // fill. Nothing else may share the buffer of a frame handed over. A frame
  // of another size than the movie's is not written. Returns false (and
  // takes nothing) once the movie has failed.
  bool Write(cv::Mat& frame);

  // True once a write failed (the disk is full, the device went away): the
  // movie has ended with the frames written so far. Any thread.
  bool failed() const { return failed_.load(); }
  // What went wrong, for the user; empty while all is well.
  std::string error() const;
  // Bytes of the movie on disk so far. Any thread.
  std::int64_t bytesWritten() const { return bytesWritten_.load(); }

  // Writes what is still queued and completes the file, so that it plays.
  // The file is complete even after a failure.
  void Close();

  struct Encoder;  // FFmpeg's side, in the .cpp

 private:
  // Runs on the encoder thread.
  void EncodeQueued();
  void Fail(const std::string& why);

  std::string path_;
  std::unique_ptr<Encoder> encoder_;
  bool opened_ = false;
  std::atomic<bool> failed_{false};
  std::atomic<std::int64_t> bytesWritten_{0};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<cv::Mat> queue_;
  std::vector<cv::Mat> spare_;  // written frames whose buffers are reused
  std::string error_;
  bool closing_ = false;
  bool closed_ = false;
  std::thread encoderThread_;
};

}  // namespace tovira::capture
