#include "capture/Pictures.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "capture/FrameStamps.h"
#include "store/MediaNames.h"
#include "store/Privacy.h"

namespace tovira::capture {
namespace {

// Names tried for one still beyond those DeriveName skips as taken: each try
// is a still of the same second being written or filed at the same moment.
constexpr int kStillNameAttempts = 100;

// The JPEG of `frame`, encoded in memory so that the file name does not
// choose the format; empty when it cannot be encoded.
std::vector<uchar> EncodeJpeg(const cv::Mat& frame) {
  std::vector<uchar> bytes;
  try {
    if (!cv::imencode(".jpg", frame, bytes)) {
      bytes.clear();
    }
  } catch (const cv::Exception&) {
    bytes.clear();
  }
  return bytes;
}

// Writes `bytes` to `fd` and closes `fd`. False on any error on the way: a
// full disk shows in the write or the close (and, at the latest, in the sync
// that filing the still does).
bool WriteWholeFile(int fd, const std::vector<uchar>& bytes) {
  bool ok = true;
  std::size_t written = 0;
  while (ok && written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    ok = n > 0;
    if (ok) {
      written += static_cast<std::size_t>(n);
    }
  }
  return ::close(fd) == 0 && ok;
}

// The next free still name after `path` (the free-second rule of the store);
// empty for a path that is no store name.
std::string NextFreeSecond(const std::string& path, const std::string& extension) {
  store::DerivedName next = store::DeriveName(path, 0, extension);
  return next.ok() ? std::move(next.path) : std::string();
}

}  // namespace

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

QImage DisplayPicture(const cv::Mat& frame, QSize size, cv::Mat& scaled) {
  const cv::Size target = size.isEmpty() ? frame.size() : cv::Size(size.width(), size.height());
  QImage picture(target.width, target.height, QImage::Format_RGB32);
  cv::Mat pixels(picture.height(), picture.width(), CV_8UC4, picture.bits(),
                 static_cast<std::size_t>(picture.bytesPerLine()));
  // Format_RGB32 holds B, G, R and an opaque byte in memory order.
  if (target == frame.size()) {
    cv::cvtColor(frame, pixels, cv::COLOR_BGR2BGRA);
    return picture;
  }
  // Area averaging where it has a fast path (a whole ratio, or a picture
  // shrunk to half or less, where bilinear would drop lines): scaled first,
  // then the fewer pixels coloured. Bilinear else: the colours first, then
  // scaled straight into the picture, as OpenCV scales four channels faster
  // than three.
  const bool wholeRatio = frame.cols % target.width == 0 && frame.rows % target.height == 0;
  const bool half = target.width * 2 <= frame.cols && target.height * 2 <= frame.rows;
  if (wholeRatio || half) {
    cv::resize(frame, scaled, target, 0, 0, cv::INTER_AREA);
    cv::cvtColor(scaled, pixels, cv::COLOR_BGR2BGRA);
  } else {
    cv::cvtColor(frame, scaled, cv::COLOR_BGR2BGRA);
    cv::resize(scaled, pixels, target, 0, 0, cv::INTER_LINEAR);
  }
  return picture;
}

cv::Mat FrameView(QImage& picture) {
  return cv::Mat(picture.height(), picture.width(), CV_8UC3, picture.bits(),
                 static_cast<std::size_t>(picture.bytesPerLine()));
}

cv::Mat ReadOnlyFrameView(const QImage& picture) {
  // constBits() does not detach the shared pixels; nothing writes through the view.
  return cv::Mat(picture.height(), picture.width(), CV_8UC3,
                 const_cast<uchar*>(picture.constBits()),
                 static_cast<std::size_t>(picture.bytesPerLine()));
}

StillFiling WriteAndFileStill(store::MediaIndex& index, const std::string& path,
                              const cv::Mat& frame, int currentId,
                              const store::MediaIndex::RequeryHandler& onRequeried,
                              std::string* filedPath) {
  store::MakePrivateFolders(std::filesystem::path(path).parent_path().string());
  const std::vector<uchar> jpeg = EncodeJpeg(frame);
  if (jpeg.empty()) {
    return StillFiling::kNotWritten;
  }
  const std::string extension = std::filesystem::path(path).extension().string();

  // The first free second from the still's own on whose in-progress name is
  // free as well: another still may be in the writing under it.
  std::string target = path;
  std::string writing;
  int fd = -1;
  for (int tries = 0; tries < kStillNameAttempts && !target.empty(); ++tries) {
    if (!store::IsMedia(target)) {
      writing = store::InProgressPath(target);
      fd = ::open(writing.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, store::kPrivateFileMode);
      if (fd >= 0 || errno != EEXIST) {
        break;
      }
    }
    target = NextFreeSecond(target, extension);
  }
  if (fd < 0) {
    return StillFiling::kNotWritten;
  }
  // A picture cut short by a full disk is no picture: only its own
  // in-progress file is removed, and nothing reaches the index.
  if (!WriteWholeFile(fd, jpeg)) {
    ::unlink(writing.c_str());
    return StillFiling::kNotWritten;
  }
  // The name may have been taken since it was looked at; it is never replaced.
  for (int tries = 0;; ++tries) {
    const std::error_code error = store::CompleteMedium(writing, target);
    if (!error) {
      break;
    }
    if (error == std::errc::file_exists && tries < kStillNameAttempts) {
      target = NextFreeSecond(target, extension);
      if (!target.empty()) {
        continue;
      }
    }
    ::unlink(writing.c_str());
    return StillFiling::kNotWritten;
  }
  if (filedPath != nullptr) {
    *filedPath = target;
  }
  if (index.AppendWithGuard(target, currentId, onRequeried)) {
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
