#pragma once

// The movie of a capture run, encoded on a thread of its own. Encoding a
// large frame takes about as long as everything else the loop does with it,
// so the capture thread hands each frame over through a short queue and
// goes on with the next one while the encoder works. Every frame handed
// over is written, in order: a full queue makes the capture thread wait, it
// never drops a frame.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <thread>
#include <vector>

namespace tovira::capture {

class MovieWriter final {
 public:
  // Opens a colour movie at `path` with the four-character code "WMV2".
  // When it cannot be opened (the folder is missing or not writable, the disk
  // is full), isOpened() is false and Write does nothing.
  MovieWriter(const std::string& path, int fps, cv::Size size);
  // Completes the movie (Close).
  ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  bool isOpened() const { return opened_; }

  // Queues `frame` for the movie, waiting while the queue is full. The frame's
  // buffer is taken, not copied: `frame` comes back holding a buffer of an
  // earlier frame already written (or empty), for the next camera read to
  // fill. Nothing else may share the buffer of a frame handed over.
  void Write(cv::Mat& frame);

  // Writes what is still queued and completes the file, so that it plays.
  void Close();

 private:
  // Runs on the encoder thread.
  void EncodeQueued();

  cv::VideoWriter writer_;
  bool opened_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<cv::Mat> queue_;
  std::vector<cv::Mat> spare_;  // written frames whose buffers are reused
  bool closing_ = false;
  std::thread encoder_;
};

}  // namespace tovira::capture
