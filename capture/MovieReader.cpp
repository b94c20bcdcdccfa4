#include "capture/MovieReader.h"

#include <algorithm>

#include "capture/Pictures.h"

namespace tovira::capture {
namespace {

// A movie of one to three frames gives the container's reader no frame rate
// to go on: it reports 1000 frames/s and a frame count from that. Any rate
// above this is taken for such a guess.
constexpr double kImplausibleFps = 240.0;
// The most frames counted by reading; a movie the guess could be made for is
// far shorter.
constexpr int kCountLimit = 1000;

}  // namespace

bool MovieReader::Open(const std::string& path) {
  path_ = path;
  opened_ = false;
  frameCount_ = 0;
  frameSize_ = cv::Size();
  pendingSeek_ = -1;
  framesSeen_ = 0;
  try {
    if (!reader_.open(path, cv::CAP_FFMPEG)) {
      return false;
    }
    opened_ = true;
    const double count = reader_.get(cv::CAP_PROP_FRAME_COUNT);
    frameCount_ = count > 0 && count < 1e9 ? static_cast<int>(count) : 0;
    frameSize_ = cv::Size(static_cast<int>(reader_.get(cv::CAP_PROP_FRAME_WIDTH)),
                          static_cast<int>(reader_.get(cv::CAP_PROP_FRAME_HEIGHT)));
    if (reader_.get(cv::CAP_PROP_FPS) > kImplausibleFps) {
      int counted = 0;
      while (counted < kCountLimit && reader_.grab()) {
        ++counted;
      }
      frameCount_ = counted;
      reader_.set(cv::CAP_PROP_POS_FRAMES, 0);
    }
  } catch (const cv::Exception&) {
    opened_ = false;
    frameCount_ = 0;
  }
  return opened_;
}

bool MovieReader::Read(cv::Mat& frame) {
  bool read = ReadFrame(frame);
  // A movie cut short (a recording the disk could not complete) has no index
  // to seek by: a frame that was read before is reached again by reading.
  if (!read && pendingSeek_ >= 0 && pendingSeek_ < framesSeen_) {
    StepTo(pendingSeek_);
    read = ReadFrame(frame);
  }
  pendingSeek_ = -1;
  if (read) {
    framesSeen_ = std::max(framesSeen_, Position());
  }
  return read;
}

void MovieReader::StepTo(int index) {
  try {
    reader_.release();
    opened_ = reader_.open(path_, cv::CAP_FFMPEG);
    for (int i = 0; opened_ && i < index && reader_.grab(); ++i) {
      if (interrupted_ && interrupted_()) {
        return;
      }
    }
  } catch (const cv::Exception&) {
    opened_ = false;
  }
}

bool MovieReader::ReadFrame(cv::Mat& frame) {
  if (!opened_) {
    frame.release();
    return false;
  }
  try {
    if (reader_.read(frame) && ToBgr(frame)) {
      return true;
    }
  } catch (const cv::Exception&) {
  }
  frame.release();
  return false;
}

int MovieReader::Position() {
  if (!opened_) {
    return 0;
  }
  try {
    const double position = reader_.get(cv::CAP_PROP_POS_FRAMES);
    return position > 0 && position < 1e9 ? static_cast<int>(position) : 0;
  } catch (const cv::Exception&) {
    return 0;
  }
}

void MovieReader::Seek(int index) {
  if (!opened_) {
    return;
  }
  try {
    pendingSeek_ = index < 0 ? 0 : index;
    reader_.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(pendingSeek_));
  } catch (const cv::Exception&) {
  }
}

}  // namespace tovira::capture
