#pragma once

// Frames as the window shows them and as stills are filed: shared by the
// capture loop and the playback worker. Any thread.

#include <QImage>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

#include "store/MediaIndex.h"

namespace tovira::capture {

// Makes `frame` 8-bit BGR (the camera or the movie may deliver grey or BGRA);
// false for a frame that is no picture at all.
bool ToBgr(cv::Mat& frame);

// A copy of an 8-bit BGR frame as a picture the window can hold.
QImage ToQImage(const cv::Mat& frame);
// The deinterlaced copy of `frame`, made in one pass.
QImage DeinterlacedPicture(const cv::Mat& frame);
// The picture for the window: deinterlaced when `deinterlace`, else a copy.
QImage WindowPicture(const cv::Mat& frame, bool deinterlace);
// The live picture as the window paints it: `frame` (8-bit BGR) scaled to
// `size` (its own size when `size` is empty), 32-bit
// (QImage::Format_RGB32). `scaled` is the caller's buffer, reused from frame
// to frame.
QImage DisplayPicture(const cv::Mat& frame, QSize size, cv::Mat& scaled);
// The pixels of a BGR888 picture seen as a frame (no copy; valid while the picture lives).
cv::Mat FrameView(QImage& picture);
// The same for a picture that others may hold: the frame must only be read.
cv::Mat ReadOnlyFrameView(const QImage& picture);

enum class StillFiling {
  kFiled,       // written and appended to the index
  kNotWritten,  // the JPEG could not be written; nothing is left behind
  // Written, but not appended: the index already ended with this name (the
  // guard), or it could not be written.
  kNotAppended,
};

// Writes `frame` as a JPEG under the still name `path` (making its folder)
// and appends it to the index with the guard; `onRequeried` gets the re-run
// query of `currentId`. The picture is written under its in-progress name and
// filed when complete; it never replaces a file: while the name is taken (a
// clock set back, two stills in one second) it moves on by a second.
// `filedPath`, when given, receives the name it was filed under once written.
// A picture cut short (a full disk) leaves nothing behind.
StillFiling WriteAndFileStill(store::MediaIndex& index, const std::string& path,
                              const cv::Mat& frame, int currentId,
                              const store::MediaIndex::RequeryHandler& onRequeried,
                              std::string* filedPath = nullptr);

// The steady millisecond clock and the wait of the workers' real environments.
std::int64_t SteadyNowMs();
void SleepMs(int ms);

// What the user is told when a still could not be written or filed.
std::string StillNotWrittenMessage(const std::string& path);
std::string StillNotIndexedMessage(const std::string& path);

}  // namespace tovira::capture
