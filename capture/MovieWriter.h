#pragma once

// The movie of a capture run, encoded on a thread of its own. Encoding a
// large frame takes about as long as everything else the loop does with it,
// so the capture thread hands each frame over through a short queue and
// goes on with the next one while the encoder works.
//
// The live picture never waits for the disk: while the encoder is only busy
// a frame of the capture loop waits briefly for room, so the loop keeps the
// encoder's pace and loses nothing; once the encoder is held by its disk (a
// stall, a network mount that has gone), a frame that finds the queue full is
// not taken and is counted, and the movie has a gap there. Each frame is
// stamped with the time it was captured, so a loop slower than the frame rate
// gives a movie that plays in real time, never a faster one.
//
// The movie is WMV2 video in an ASF container, or, for a path that ends with
// ".mp4", H.264 video (libx264, High profile, a key frame every second) in a
// fragmented MP4 file: an empty header, then a fragment a second, so that a
// movie cut off by a crash keeps every whole second it had and can be
// repaired; completing it writes the fragments' index at the end. Written
// through FFmpeg's libraries at a chosen bitrate, in a file this writer
// creates (an existing file is never opened). Every write is checked. Room for the end of the file
// (its index and the last frames) is kept ahead of the frames: reserved
// blocks where the file system can reserve them, else a margin of free space
// looked at every few megabytes. A disk that fills ends the movie early but
// complete and playable; failed() then says why, and says "kept" only once the
// movie is complete on disk.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/ConfigTable.h"

namespace tovira::capture {

// The bitrate of a movie of `size` when none is set: 8 Mb/s at 1920 × 1080,
// scaled by the pixel count (about 60 MB a minute at full HD).
inline constexpr std::int64_t kDefaultBitrateFullHd = 8'000'000;
std::int64_t BitrateForSize(std::int64_t bitrateFullHd, cv::Size size);

// True when the movie at `path` is written as H.264 in MP4 (its name ends
// with ".mp4"); WMV2 in ASF otherwise.
bool WritesMp4(const std::string& path);

// The bitrate a movie at `path` gets from the station's bitrate setting:
// H.264 keeps the picture of WMV2 at half the bits, so an MP4 gets half.
std::int64_t BitrateForFormat(std::int64_t bitrateFullHd, const std::string& path);

// How the movie's bytes reach its file: pwrite(2), unless a test puts a disk
// that stalls or fails in its place. Returns what pwrite returns.
using MovieFileWrite =
    std::function<ssize_t(int fd, const void* data, std::size_t size, off_t offset)>;

class MovieWriter final {
 public:
  // Creates a colour movie at `path` (WMV2 in ASF or H.264 in MP4 by its
  // name, 0600) at `bitrate` bits/s (0: the default for the size); `rate` is
  // the frame rate the movie is made for. When it cannot be created,
  // isOpened() is false, error() says why and Write does nothing; nameTaken()
  // tells a name already in use (the file there is left untouched) from other
  // causes.
  MovieWriter(const std::string& path, store::FrameRate rate, cv::Size size,
              std::int64_t bitrate = 0, MovieFileWrite fileWrite = {});
  MovieWriter(const std::string& path, int fps, cv::Size size, std::int64_t bitrate = 0,
              MovieFileWrite fileWrite = {})
      : MovieWriter(path, store::FrameRate{fps, 1}, size, bitrate, std::move(fileWrite)) {}
  // Completes the movie (Close).
  ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  bool isOpened() const { return opened_; }
  bool nameTaken() const { return nameTaken_; }

  // A frame of the live picture, captured at `captureMs` (a steady-clock
  // millisecond value); its time in the movie is captureMs less that of the
  // first frame written. Never waits for the disk: while the queue is full
  // it waits (at most 200 ms) only for an encoder that is busy, not for one
  // held by its disk; a frame for which there is no room is not taken
  // (`frame` stays the caller's) and droppedFrames() counts it.
  // A frame taken is taken with its buffer, not copied: `frame` comes back
  // holding a buffer of an earlier frame already written (or empty), for the
  // next camera read to fill. Nothing else may share the buffer of a frame
  // handed over. A frame of another size than the movie's is not written.
  // Returns false (and takes nothing) once the movie has failed.
  bool Write(cv::Mat& frame, std::int64_t captureMs);

  // A frame of a movie made from frames that can wait (a cut, a copy, a
  // movie made for a test): waits while the queue is full, so that every
  // frame is written, and stamps the frame one frame time after the one
  // before. Never for the live picture. Returns false once the movie failed.
  bool Write(cv::Mat& frame);

  // The same for a copy that keeps its source's times (a cut of a recording
  // whose loop ran slow): waits as Write(frame) does and stamps the frame at
  // `timeMs` (the source frame's time; the first frame written is at 0).
  // The frame may also be the three planes of YUV 4:2:0 one after the other
  // (MovieReader::ReadYuv420), written without a colour conversion.
  bool WriteAt(cv::Mat& frame, std::int64_t timeMs);

  // Frames of the live picture not taken into the movie (the queue was full,
  // or the movie was ending). Any thread.
  std::int64_t droppedFrames() const { return dropped_.load(); }

  // True once the movie has ended early (the disk is full, a write failed, the
  // device went away); error() then says whether what was recorded is kept
  // or could not be completed. Any thread.
  bool failed() const { return failed_.load(); }
  // What went wrong, for the user; empty while all is well.
  std::string error() const;
  // Bytes of the movie on disk so far. Any thread.
  std::int64_t bytesWritten() const { return bytesWritten_.load(); }

  // Writes what is still queued and completes the file, so that it plays.
  // May wait as long as the disk takes. Runs on the thread that writes.
  void Close();

  struct Encoder;  // FFmpeg's side, in the .cpp

 private:
  struct Queued {
    cv::Mat frame;
    std::int64_t timeMs = 0;  // from the first frame of the movie
  };

  // `timeMs`: the frame's own time, else one frame time after the last.
  bool Take(cv::Mat& frame, std::optional<std::int64_t> timeMs, bool wait);
  // Runs on the encoder thread.
  void EncodeQueued();
  // Ends the movie on the encoder thread after a full disk or a failed
  // write: completes the file, then says what became of it.
  void EndEarly(bool diskFull, int writeError, std::unique_lock<std::mutex>& lock);
  void Fail(const std::string& why);

  std::string path_;
  store::FrameRate rate_;
  std::unique_ptr<Encoder> encoder_;
  bool opened_ = false;
  bool nameTaken_ = false;
  std::atomic<bool> failed_{false};
  std::atomic<std::int64_t> bytesWritten_{0};
  std::atomic<std::int64_t> dropped_{0};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Queued> queue_;
  std::uint64_t encodedFrames_ = 0;  // frames the encoder has taken and done
  bool stalled_ = false;             // the encoder took nothing within a live wait
  std::vector<cv::Mat> spare_;       // written frames whose buffers are reused
  std::string error_;
  // Frame times: the capture time of the first live frame, the time of the
  // last frame taken, and the frames stamped one frame time apart since then.
  bool haveOrigin_ = false;
  std::int64_t originMs_ = 0;
  std::int64_t lastMs_ = -1;
  std::int64_t steppedFrom_ = 0;
  std::int64_t stepped_ = 0;
  bool closing_ = false;
  bool ending_ = false;    // the movie ends early: nothing more is taken
  bool finished_ = false;  // the file is complete (or given up) and closed
  std::thread encoderThread_;
};

}  // namespace tovira::capture
