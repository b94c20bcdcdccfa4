#include "capture/MovieWriter.h"

#include <utility>

namespace tovira::capture {
namespace {

// Two frames in the queue let the capture thread work on the next frame while
// the encoder writes the last; a few more absorb an uneven encoder. At
// 1920 × 1080 each costs 6 MB.
constexpr std::size_t kQueueCapacity = 3;

}  // namespace

MovieWriter::MovieWriter(const std::string& path, int fps, cv::Size size) {
  opened_ = writer_.open(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('W', 'M', 'V', '2'),
                         static_cast<double>(fps), size, true);
  if (opened_) {
    encoder_ = std::thread([this] { EncodeQueued(); });
  }
}

MovieWriter::~MovieWriter() {
  Close();
}

void MovieWriter::Write(cv::Mat& frame) {
  if (!opened_ || frame.empty()) {
    return;
  }
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < kQueueCapacity; });
    queue_.push_back(std::move(frame));
    frame = cv::Mat();
    if (!spare_.empty()) {
      frame = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  changed_.notify_all();
}

void MovieWriter::Close() {
  if (!encoder_.joinable()) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  encoder_.join();
  // Releasing the writer writes the movie's index; without it the file does not play.
  writer_.release();
}

void MovieWriter::EncodeQueued() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queue_.empty() || closing_; });
    if (queue_.empty()) {
      return;  // closing, and everything handed over is written
    }
    cv::Mat frame = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    writer_.write(frame);
    lock.lock();
    spare_.push_back(std::move(frame));
    changed_.notify_all();
  }
}

}  // namespace tovira::capture
