#include "capture/Pictures.h"

#include <chrono>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "capture/FrameStamps.h"

namespace tovira::capture {

bool ToBgr(cv::Mat& frame) {
  if (frame.empty()) {
    return false;
  }
  switch (frame.type()) {
    case CV_8UC3:
      return true;
    case CV_8UC1:
      cv::cvtColor(frame, frame, cv::COLOR_GRAY2BGR);
      return true;
    case CV_8UC4:
      cv::cvtColor(frame, frame, cv::COLOR_BGRA2BGR);
      return true;
    default:
      return false;
  }
}

std::int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

QImage ToQImage(const cv::Mat& frame) {
  return QImage(frame.data, frame.cols, frame.rows, static_cast<qsizetype>(frame.step),
                QImage::Format_BGR888)
      .copy();
}

QImage DeinterlacedPicture(const cv::Mat& frame) {
  QImage picture(frame.cols, frame.rows, QImage::Format_BGR888);
  cv::Mat pictureBgr = FrameView(picture);
  DeinterlacedCopy(frame, pictureBgr);
  return picture;
}

QImage WindowPicture(const cv::Mat& frame, bool deinterlace) {
  return deinterlace ? DeinterlacedPicture(frame) : ToQImage(frame);
}

cv::Mat FrameView(QImage& picture) {
  return cv::Mat(picture.height(), picture.width(), CV_8UC3, picture.bits(),
                 static_cast<std::size_t>(picture.bytesPerLine()));
}

cv::Mat ReadOnlyFrameView(const QImage& picture) {
  // constBits() does not detach the shared pixels; nothing writes through the view.
  return cv::Mat(picture.height(), picture.width(), CV_8UC3, const_cast<uchar*>(picture.constBits()),
                 static_cast<std::size_t>(picture.bytesPerLine()));
}

StillFiling WriteAndFileStill(store::MediaIndex& index, const std::string& path,
                              const cv::Mat& frame, int currentId,
                              const store::MediaIndex::RequeryHandler& onRequeried) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  bool written = false;
  try {
    written = cv::imwrite(path, frame);
  } catch (const cv::Exception&) {
    written = false;
  }
  if (!written) {
    // A picture cut short by a full disk is no picture: leave nothing behind
    // and nothing in the index.
    if (std::filesystem::is_regular_file(path, ignored)) {
      std::filesystem::remove(path, ignored);
    }
    return StillFiling::kNotWritten;
  }
  if (index.AppendWithGuard(path, currentId, onRequeried)) {
    return StillFiling::kFiled;
  }
  return StillFiling::kNotAppended;
}

std::string StillNotWrittenMessage(const std::string& path) {
  return "The still picture could not be saved:\n" + path +
         "\n\nCheck that the disk has room and that the picture folder can be written.";
}

std::string StillNotIndexedMessage(const std::string& path) {
  return "The still picture was saved but could not be added to the media index:\n" + path;
}

}  // namespace tovira::capture
