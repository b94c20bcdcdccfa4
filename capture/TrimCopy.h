#pragma once

// The copies behind the cut of a recording: the range between the two trim
// marks into a new clip, a whole movie with the ID stamped afresh into every
// frame, or a temporary recording kept whole (its bytes copied as they are).
// Each runs on the calling thread (the cut dialog's worker) and publishes its
// progress through atomics the dialog reads.

#include <atomic>
#include <cstdint>
#include <string>

namespace tovira::capture {

// What a copy is asked to do; fixed before the copy starts.
struct TrimJob {
  std::string sourcePath;
  std::string targetPath;
  // Seek-bar pixels; equal marks select the whole copy.
  int markStart = 0;
  int markEnd = 0;
  int seekBarWidth = 0;
  // The range copy's frame rate (the capture frame rate setting).
  int fps = 30;
  // The whole copy stamps "ID:%08d" of stampId when writeId (settings entry 5).
  int stampId = 0;
  bool writeId = false;
  // The movie bitrate setting, bits/s at 1920 x 1080 (0: the default),
  // scaled to the clip's size as for the recordings.
  std::int64_t bitrateFullHd = 0;
  // The source is kept whole under targetPath: its bytes are copied as they
  // are, no frame is decoded; the marks and the frame settings do not count.
  bool keepWhole = false;

  bool WholeCopy() const { return markStart == markEnd; }
};

// What the copy publishes while it runs; written by the copy, read by the dialog.
struct TrimProgress {
  std::atomic<int> sourceFrameCount{0};
  std::atomic<int> framesWritten{0};
  // The byte copy of a kept recording: the source's size and what is copied.
  std::atomic<std::int64_t> sourceBytes{0};
  std::atomic<std::int64_t> bytesCopied{0};
  // Set while the copy runs; cleared by the copy when it is done and by a
  // cancel to stop it after the frame it is on.
  std::atomic<bool> copying{false};
};

enum class TrimResult {
  kDone,       // the copy ran to its end; the target is a complete movie, filed
  kCancelled,  // copying was cleared from outside before the end
  kFailed,     // the target could not be written (message says why)
};

struct TrimOutcome {
  TrimResult result = TrimResult::kFailed;
  std::string message;
};

// The number of frames the copy writes for a source of `sourceFrames`
// frames: the whole source, or (markEnd − markStart) · N / seekBarWidth.
int TrimTotal(const TrimJob& job, int sourceFrames);

// The name the clip is written under until it is complete: the in-progress
// name of the target, with ".asf" (".mp4" for an MP4 clip) after it because
// the movie writer picks the container from the name.
std::string ClipInProgressPath(const std::string& targetPath);

// The name a copy of the job is written under until it is complete: the
// clip's (ClipInProgressPath) or, for a recording kept whole, the target's
// in-progress name.
std::string CopyInProgressPath(const TrimJob& job);

// Runs the copy the job selects. The caller sets progress.copying before the
// copy starts, so that a cancel that comes before it has begun is kept (the
// copy then stops at once); the copy clears it at its end. The copy is
// written under CopyInProgressPath and takes the target's name only when it
// is complete, never over an existing file. A copy that is cancelled or fails
// removes its own in-progress file and leaves the target's name as it was.
// A recording kept whole creates its in-progress file itself (0600, never
// over a file or through a link) and checks every piece it writes: a full
// disk ends it as failed, with nothing left behind.
TrimOutcome RunTrimCopy(const TrimJob& job, TrimProgress& progress);

}  // namespace tovira::capture
