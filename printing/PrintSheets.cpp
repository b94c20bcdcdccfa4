#include "printing/PrintSheets.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "store/MediaNames.h"

namespace tovira::printing {
namespace {

constexpr int kBand = 10;

const PrintCommand kSheets[] = {
    {SheetKind::kLeftTwo, {0, 2}, "2pics.jpg", "2pics.xlsx", "2pics.docm"},
    {SheetKind::kUpperTwo, {0, 1}, "2pics_upper.jpg", "2pics_upper.xlsx", "2pics.docm"},
    {SheetKind::kFour, {0, 1, 2, 3}, "4pics.jpg", "4pics.xlsx", "4pics.docm"},
};

// One axis of the clip: the copied length, the source and the destination offsets.
struct Span {
  int length;
  int source;
  int destination;
};

Span Clip(int position, int scaled, int canvas) {
  if (position >= 0) {
    return {std::min(scaled, canvas - position), 0, position};
  }
  return {std::min(canvas, std::max(0, scaled + position)), std::min(scaled - 1, -position), 0};
}

// The whole file at `path` into `bytes`; false when it cannot be read.
bool ReadWhole(const std::string& path, std::vector<uchar>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return false;
  }
  bytes.clear();
  uchar buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok && !bytes.empty();
}

std::string WriteFailure(const std::string& path, const std::string& reason) {
  return "The print sheet " + path + " cannot be written (" + reason +
         "). Check that the working folder is writable and the disk is not full.";
}

// Writes `canvas` as a JPEG to `path` through a temporary file that is
// synced and renamed over it.
std::string WriteWhole(const std::string& path, const cv::Mat& canvas) {
  // The encoder is chosen by the extension: the temporary name keeps ".jpg".
  const std::string partial = path.substr(0, path.size() - 4) + ".part.jpg";
  bool written = false;
  try {
    written = cv::imwrite(partial, canvas);
  } catch (const cv::Exception&) {
    written = false;
  }
  if (!written) {
    const std::string reason = errno != 0 ? std::strerror(errno) : "the encoder failed";
    ::unlink(partial.c_str());
    return WriteFailure(path, reason);
  }
  const int fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    const std::string reason = std::strerror(errno);
    if (fd >= 0) {
      ::close(fd);
    }
    ::unlink(partial.c_str());
    return WriteFailure(path, reason);
  }
  ::close(fd);
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(partial.c_str());
    return WriteFailure(path, reason);
  }
  return {};
}

}  // namespace

const PrintCommand& SheetFor(SheetKind kind) {
  return kSheets[static_cast<int>(kind)];
}

void PastePicture(cv::Mat& canvas, const cv::Mat& picture, int x, int y, int width, int height) {
  if (picture.empty() || width <= 0 || height <= 0) {
    return;
  }
  // Bilinear scaling to the picture's own size changes no pixel: skip it.
  cv::Mat scaled = picture;
  if (picture.cols != width || picture.rows != height) {
    cv::resize(picture, scaled, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  }
  if (x >= canvas.cols || y >= canvas.rows) {
    return;
  }
  const Span columns = Clip(x, scaled.cols, canvas.cols);
  const Span rows = Clip(y, scaled.rows, canvas.rows);
  if (columns.length <= 0 || rows.length <= 0) {
    return;
  }
  scaled(cv::Rect(columns.source, rows.source, columns.length, rows.length))
      .copyTo(canvas(cv::Rect(columns.destination, rows.destination, columns.length, rows.length)));
}

cv::Mat ComposeSheet(SheetKind kind, const std::array<cv::Mat, kPaneCount>& pictures) {
  cv::Mat canvas;
  return ComposeSheetInto(kind, pictures, canvas) ? canvas : cv::Mat();
}

bool ComposeSheetInto(SheetKind kind, const std::array<cv::Mat, kPaneCount>& pictures,
                      cv::Mat& canvas) {
  const PrintCommand& sheet = SheetFor(kind);
  // The cell size comes from slot 0; a cleared slot 0 gives way to the next
  // picture the sheet uses, so that the others are still printed.
  const cv::Mat* first = nullptr;
  for (const int slot : sheet.usedSlots) {
    if (!pictures[static_cast<std::size_t>(slot)].empty()) {
      first = &pictures[static_cast<std::size_t>(slot)];
      break;
    }
  }
  if (first == nullptr) {
    return false;
  }
  const int w = first->cols;
  const int h = first->rows;
  const int canvasWidth = kind == SheetKind::kLeftTwo ? w : 2 * w + kBand;
  // White all over: the bands and every cell without a picture. A canvas
  // of this size kept from the last sheet is used again.
  canvas.create(2 * h + kBand, canvasWidth, first->type());
  canvas.setTo(cv::Scalar(255, 255, 255));
  auto paste = [&](int slot, int x, int y) {
    PastePicture(canvas, pictures[static_cast<std::size_t>(slot)], x, y, w, h);
  };
  switch (kind) {
    case SheetKind::kLeftTwo:
      paste(0, 0, 0);
      paste(2, 0, h + kBand);
      break;
    case SheetKind::kUpperTwo:
      paste(0, 0, h / 2);
      paste(1, w + kBand, h / 2);
      break;
    case SheetKind::kFour:
      paste(0, 0, 0);
      paste(1, w + kBand, 0);
      paste(2, 0, h + kBand);
      paste(3, w + kBand, h + kBand);
      break;
  }
  return true;
}

SheetFile WriteSheet(SheetKind kind, const std::string& workDir,
                     const std::array<std::string, kPaneCount>& panes) {
  const PrintCommand& sheet = SheetFor(kind);
  SheetFile result;
  result.path = (std::filesystem::path(workDir) / sheet.sheetName).string();
  // The file buffer and the canvas are kept between prints: fresh ones of
  // this size cost a page fault per page each time, more than the
  // composition itself. Pictures are decoded afresh, so that none of an
  // earlier print can stand in a cell of this one.
  struct Buffers {
    std::mutex mutex;
    std::vector<uchar> file;
    cv::Mat canvas;
  };
  static Buffers kept;
  std::lock_guard lock(kept.mutex);
  std::array<cv::Mat, kPaneCount> pictures;
  for (const int slot : sheet.usedSlots) {
    const std::string& name = panes[static_cast<std::size_t>(slot)];
    cv::Mat picture;
    // An unreadable or damaged file gives an empty picture: its cell stays white.
    if (!name.empty() && ReadWhole(store::FullPath(workDir, name), kept.file)) {
      try {
        picture = cv::imdecode(kept.file, cv::IMREAD_COLOR);
      } catch (const cv::Exception&) {
        picture.release();
      }
      if (!picture.empty()) {
        pictures[static_cast<std::size_t>(slot)] = picture;
      }
    }
  }
  cv::Mat& canvas = kept.canvas;
  if (!ComposeSheetInto(kind, pictures, canvas)) {
    result.error =
        "No picture to print: the panes of the four view that this sheet uses are "
        "empty or their pictures cannot be read.";
    return result;
  }
  errno = 0;
  result.error = WriteWhole(result.path, canvas);
  return result;
}

}  // namespace tovira::printing
