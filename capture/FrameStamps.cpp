#include "capture/FrameStamps.h"

#include <cstdio>
#include <cstring>
#include <opencv2/imgproc.hpp>

namespace tovira::capture {
namespace {

const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kBlack(0, 0, 0);
constexpr double kStampScale = 0.7;

void WriteBox(cv::Mat& frame, cv::Point topLeft, cv::Point bottomRight, const char* text,
              cv::Point origin) {
  cv::rectangle(frame, topLeft, bottomRight, kWhite, cv::FILLED, cv::LINE_AA);
  cv::putText(frame, text, origin, cv::FONT_HERSHEY_SIMPLEX, kStampScale, kBlack, 1, cv::LINE_AA);
}

// Row `y` of `to` becomes the average of rows y − 1 and y + 1 of `from`,
// fraction dropped, over the bytes [first, end). Eight bytes at a time:
// (a & b) + ((a ^ b) >> 1) is the floor average of each byte, and masking the
// low bit of every byte before the shift keeps one byte's bit from moving into
// its neighbour.
void AverageNeighboursInto(const cv::Mat& from, cv::Mat& to, int y, std::size_t first,
                           std::size_t end) {
  const uchar* above = from.ptr<uchar>(y - 1);
  const uchar* below = from.ptr<uchar>(y + 1);
  uchar* row = to.ptr<uchar>(y);
  constexpr std::uint64_t kHighSevenBits = 0xFEFEFEFEFEFEFEFEull;
  std::size_t i = first;
  for (; i + 8 <= end; i += 8) {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, above + i, 8);
    std::memcpy(&b, below + i, 8);
    const std::uint64_t average = (a & b) + (((a ^ b) & kHighSevenBits) >> 1);
    std::memcpy(row + i, &average, 8);
  }
  for (; i < end; ++i) {
    row[i] = static_cast<uchar>((above[i] + below[i]) >> 1);
  }
}

void AverageRows(cv::Mat& frame, int firstRow, int lastRow, int firstCol, int lastCol) {
  const std::size_t first = static_cast<std::size_t>(firstCol) * 3;
  const std::size_t end = static_cast<std::size_t>(lastCol + 1) * 3;
  for (int y = firstRow; y <= lastRow; y += 2) {
    AverageNeighboursInto(frame, frame, y, first, end);
  }
}

}  // namespace

void StampFrame(cv::Mat& frame, const StampOptions& options, const std::tm& localTime) {
  if (frame.empty() || (!options.writeId && !options.writeDate)) {
    return;
  }
  const int w = options.width;
  const int h = options.height;
  char text[64];
  if (options.writeDate) {
    std::snprintf(text, sizeof text, "%i/%02i/%02i", localTime.tm_year + 1900, localTime.tm_mon + 1,
                  localTime.tm_mday);
    WriteBox(frame, {w - 147, 0}, {w, 21}, text, {w - 147, 18});
    std::snprintf(text, sizeof text, "%02i:%02i:%02i", localTime.tm_hour, localTime.tm_min,
                  localTime.tm_sec);
    WriteBox(frame, {w - 100, h - 21}, {w, h + 4}, text, {w - 100, h - 3});
  }
  if (options.writeId) {
    std::snprintf(text, sizeof text, "ID:%08d", options.id);
    WriteBox(frame, {0, 0}, {142, 21}, text, {1, 18});
  }
}

void Deinterlace(cv::Mat& frame) {
  if (frame.type() != CV_8UC3) {
    return;
  }
  const int rows = frame.rows;
  const int cols = frame.cols;
  // The order matters: with an odd number of rows the bottom band reads a row
  // the middle band has already filtered.
  if (rows > 40) {
    AverageRows(frame, 21, 21 + 2 * ((rows - 41) / 2), 0, cols - 1);
  }
  // The top band reads down to row 18 and the bottom band up to row rows − 20,
  // so a frame of fewer rows skips them instead of reading outside it.
  if (cols > 289 && rows > 18) {
    AverageRows(frame, 1, 17, 142, cols - 148);
  }
  if (cols > 100 && rows >= 20) {
    AverageRows(frame, rows - 19, rows - 3, 0, cols - 101);
  }
}

void DeinterlacedCopy(const cv::Mat& source, cv::Mat& destination) {
  if (source.type() != CV_8UC3) {
    source.copyTo(destination);
    return;
  }
  const int rows = source.rows;
  const int cols = source.cols;
  const std::size_t rowBytes = static_cast<std::size_t>(cols) * 3;
  const bool middle = rows > 40;
  const int middleLast = 21 + 2 * ((rows - 41) / 2);
  const bool top = cols > 289 && rows > 18;
  const bool bottom = cols > 100 && rows >= 20;
  // The middle and top bands read rows no band has changed yet, so they are
  // taken from the source while copying.
  for (int y = 0; y < rows; ++y) {
    if (middle && y >= 21 && y <= middleLast && (y - 21) % 2 == 0) {
      AverageNeighboursInto(source, destination, y, 0, rowBytes);
      continue;
    }
    std::memcpy(destination.ptr<uchar>(y), source.ptr<uchar>(y), rowBytes);
    if (top && y >= 1 && y <= 17 && y % 2 == 1) {
      AverageNeighboursInto(source, destination, y, 142 * 3,
                            static_cast<std::size_t>(cols - 148 + 1) * 3);
    }
  }
  // The bottom band comes last and may read rows the middle band changed:
  // it reads the copy.
  if (bottom) {
    AverageRows(destination, rows - 19, rows - 3, 0, cols - 101);
  }
}

bool StillDue(std::int64_t elapsedMs, std::int64_t lastStillMs) {
  return elapsedMs - lastStillMs > 1000;
}

}  // namespace tovira::capture
