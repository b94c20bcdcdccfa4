#include "capture/TrimCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <exception>
#include <filesystem>
#include <opencv2/core.hpp>
#include <system_error>
#include <utility>

#include "capture/FrameStamps.h"
#include "capture/MovieReader.h"
#include "capture/MovieWriter.h"
#include "store/MediaNames.h"

namespace tovira::capture {
namespace {

// The whole copy is always written at this rate, whatever the source's.
constexpr int kWholeCopyFps = 30;
// The range copy's rate when the capture frame rate setting holds none.
constexpr int kDefaultFps = 30;
// The free space of the target's disk is looked at before the copy and after
// every this many frames; below kLeastFreeBytes the copy stops as failed.
constexpr int kSpaceCheckFrames = 30;
constexpr std::uintmax_t kLeastFreeBytes = 16u * 1024u * 1024u;
// The pieces of a recording kept whole: a cancel is seen, and the progress
// moves, after each of them even on a slow disk.
constexpr std::size_t kKeepPieceBytes = 4u << 20;

TrimOutcome Failed(std::string message) {
  return {TrimResult::kFailed, std::move(message)};
}

// False when the disk of `targetPath` has too little room left for the clip
// to go on. A folder whose space cannot be told passes: the writer and the
// check of the finished clip still catch a clip that could not be written.
bool DiskHasRoom(const std::string& targetPath) {
  std::filesystem::path folder = std::filesystem::path(targetPath).parent_path();
  if (folder.empty()) {
    folder = ".";
  }
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(folder, error);
  return error || space.available >= kLeastFreeBytes;
}

std::string DiskFullMessage(const std::string& targetPath) {
  return "The disk is full: the clip " + targetPath +
         " could not be completed. Make room on the disk and cut the recording again.";
}

std::string NameTakenMessage(const std::string& targetPath) {
  return "The clip was not saved: a file named " + targetPath +
         " already exists and is left as it is. Cut the recording again.";
}

// A clip that was written to its end must open as a movie with a frame.
bool PlaysAsMovie(const std::string& path) {
  MovieReader check;
  cv::Mat frame;
  return check.Open(path) && check.Read(frame);
}

// Copies the frames into `writing`; `madeFile` is set once the copy may have
// made a file under that name.
TrimOutcome CopyFrames(const TrimJob& job, const std::string& writing, TrimProgress& progress,
                       bool& madeFile) {
  MovieReader reader;
  if (!reader.Open(job.sourcePath) || reader.frameSize().empty()) {
    return Failed("The recording " + job.sourcePath + " cannot be read.");
  }
  const int sourceFrames = reader.frameCount();
  const bool whole = job.WholeCopy();
  const int total = TrimTotal(job, sourceFrames);
  progress.framesWritten.store(0);
  progress.sourceFrameCount.store(sourceFrames);

  // Looked at again when the clip is filed; here it only spares a copy in vain.
  std::error_code lookError;
  const auto targetType = std::filesystem::symlink_status(job.targetPath, lookError).type();
  if (!lookError && targetType != std::filesystem::file_type::not_found) {
    return Failed(NameTakenMessage(job.targetPath));
  }
  if (!DiskHasRoom(job.targetPath)) {
    return Failed(DiskFullMessage(job.targetPath));
  }
  // The clip takes the source's frame size: a frame of another size than the
  // writer's would not be written.
  const int fps = whole ? kWholeCopyFps : (job.fps > 0 ? job.fps : kDefaultFps);
  madeFile = true;
  MovieWriter writer(
      writing, fps, reader.frameSize(),
      BitrateForSize(BitrateForFormat(job.bitrateFullHd, job.targetPath), reader.frameSize()));
  if (!writer.isOpened()) {
    return Failed("The clip " + job.targetPath +
                  " cannot be written. Check that the disk has room and that the folder "
                  "can be written.");
  }

  if (!whole && job.seekBarWidth > 0) {
    reader.Seek(static_cast<int>(static_cast<std::int64_t>(sourceFrames) * job.markStart /
                                 job.seekBarWidth));
  }
  const StampOptions restamp{0, 0, true, false, job.stampId};
  const bool evenSize = reader.frameSize().width % 2 == 0 && reader.frameSize().height % 2 == 0;
  const std::tm noTime{};
  bool cancelled = false;
  bool diskFull = false;
  int written = 0;
  cv::Mat frame;
  for (;;) {
    if (!whole && written >= total) {
      break;
    }
    if (!progress.copying.load()) {
      cancelled = true;
      break;
    }
    if (written > 0 && written % kSpaceCheckFrames == 0 && !DiskHasRoom(job.targetPath)) {
      diskFull = true;
      break;
    }
    // The end of the source, or a frame that cannot be decoded, ends the copy.
    // A frame that is not stamped again goes over in the encoder's planes,
    // with no colour conversion on either side.
    const bool restamped = whole && job.writeId;
    if (!(restamped || !evenSize ? reader.Read(frame) : reader.ReadYuv420(frame))) {
      break;
    }
    if (restamped) {
      StampFrame(frame, restamp, noTime);
    }
    // Each frame keeps its time in the source: a recording whose loop ran
    // slow, or that has gaps, keeps its length in the copy.
    if (!writer.WriteAt(frame, reader.PositionMs())) {
      break;  // the disk refused: the writer says why
    }
    ++written;
    progress.framesWritten.store(written);
  }
  // Completing the clip writes its index; only then does it play.
  writer.Close();

  if (cancelled) {
    return {TrimResult::kCancelled, "The cut was cancelled."};
  }
  if (diskFull) {
    return Failed(DiskFullMessage(job.targetPath));
  }
  if (writer.failed()) {
    return Failed(writer.error());
  }
  if (written == 0) {
    if (!whole && sourceFrames == 0) {
      return Failed("The length of the recording " + job.sourcePath +
                    " cannot be told (the file may be damaged), so the marked range cannot be "
                    "cut.");
    }
    if (!whole && total == 0) {
      return Failed("The marked range of " + job.sourcePath + " holds no frames to cut.");
    }
    return Failed("The recording " + job.sourcePath + " has no frames to cut.");
  }
  if (!PlaysAsMovie(writing)) {
    return Failed("The clip " + job.targetPath +
                  " could not be completed; the disk may be full or not writable.");
  }
  return {TrimResult::kDone, {}};
}

// Gives the complete clip the target's name.
TrimOutcome FileClip(const std::string& writing, const std::string& targetPath) {
  const std::error_code error = store::CompleteMedium(writing, targetPath);
  if (!error) {
    return {TrimResult::kDone, {}};
  }
  if (error == std::errc::file_exists) {
    return Failed(NameTakenMessage(targetPath));
  }
  return Failed("The clip " + targetPath + " could not be completed: " + error.message());
}

// ---- A recording kept whole: its bytes, copied as they are ----

std::error_code LastError() {
  return {errno, std::generic_category()};
}

class FileDescriptor final {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports what the close says (a network share may report
  // a failed write only here).
  std::error_code Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code{} : LastError();
  }

 private:
  int fd_;
};

TrimOutcome NotKept(const std::string& keptPath, const std::string& reason) {
  return Failed("The recording could not be kept:\n" + keptPath + "\n\n" + reason);
}

bool IsDiskFull(const std::error_code& error) {
  return error == std::errc::no_space_on_device || error == std::errc::file_too_large ||
         error.value() == EDQUOT;
}

TrimOutcome WriteFailed(const std::string& keptPath, const std::error_code& error) {
  if (IsDiskFull(error)) {
    return NotKept(keptPath,
                   "The disk is full. Make room on the disk and keep the recording again.");
  }
  return NotKept(keptPath, "It could not be copied: " + error.message() + ".");
}

// Copies up to `count` bytes through memory; the bytes copied, 0 at the end
// of the source, -1 on an error (errno set). Every write is checked; a short
// write is continued.
ssize_t CopyThroughMemory(int in, int out, std::size_t count) {
  static thread_local std::array<char, 1 << 16> buffer;
  std::size_t copied = 0;
  while (copied < count) {
    const ssize_t got = ::read(in, buffer.data(), std::min(buffer.size(), count - copied));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
    if (got == 0) {
      break;
    }
    ssize_t written = 0;
    while (written < got) {
      const ssize_t put =
          ::write(out, buffer.data() + written, static_cast<std::size_t>(got - written));
      if (put < 0) {
        if (errno == EINTR) {
          continue;
        }
        return -1;
      }
      written += put;
    }
    copied += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(copied);
}

// Copies the bytes of the open source into the open target, piece by piece,
// until the end of the source or a cancel.
TrimOutcome CopyBytes(const TrimJob& job, int in, int out, TrimProgress& progress) {
  bool kernelCopy = true;
  std::int64_t copiedTotal = 0;
  for (;;) {
    if (!progress.copying.load()) {
      return {TrimResult::kCancelled, "The recording was not kept."};
    }
    ssize_t copied = -1;
    if (kernelCopy) {
      copied = ::copy_file_range(in, nullptr, out, nullptr, kKeepPieceBytes, 0);
      // Across file systems on older kernels, or on a file system that does
      // not offer it: copy through memory instead.
      if (copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                         errno == EOPNOTSUPP || errno == EBADF)) {
        kernelCopy = false;
        continue;
      }
    } else {
      copied = CopyThroughMemory(in, out, kKeepPieceBytes);
    }
    if (copied < 0) {
      if (errno == EINTR) {
        continue;
      }
      return WriteFailed(job.targetPath, LastError());
    }
    if (copied == 0) {
      break;
    }
    copiedTotal += copied;
    progress.bytesCopied.store(copiedTotal);
  }
  if (copiedTotal != progress.sourceBytes.load()) {
    return NotKept(job.targetPath, "The recording " + job.sourcePath +
                                       " changed while it was copied. Keep it again.");
  }
  return {TrimResult::kDone, {}};
}

// Copies the source into `writing`, a file this copy creates; `madeFile` is
// set once it has.
TrimOutcome CopyRecordingBytes(const TrimJob& job, const std::string& writing,
                               TrimProgress& progress, bool& madeFile) {
  progress.bytesCopied.store(0);
  progress.sourceBytes.store(0);
  FileDescriptor in(::open(job.sourcePath.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  if (in.get() < 0 || ::fstat(in.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    const std::error_code error =
        in.get() < 0 ? LastError() : std::make_error_code(std::errc::invalid_argument);
    return NotKept(job.targetPath,
                   "The recording " + job.sourcePath + " cannot be read: " + error.message() + ".");
  }
  progress.sourceBytes.store(status.st_size);

  // Looked at again when the copy is filed; here it only spares a copy in vain.
  std::error_code lookError;
  const auto targetType = std::filesystem::symlink_status(job.targetPath, lookError).type();
  if (!lookError && targetType != std::filesystem::file_type::not_found) {
    return NotKept(job.targetPath, "A file of that name already exists and is left as it is.");
  }
  std::filesystem::path folder = std::filesystem::path(job.targetPath).parent_path();
  if (folder.empty()) {
    folder = ".";
  }
  std::error_code spaceError;
  const std::filesystem::space_info space = std::filesystem::space(folder, spaceError);
  if (!spaceError && space.available < static_cast<std::uintmax_t>(status.st_size)) {
    return WriteFailed(job.targetPath, std::make_error_code(std::errc::no_space_on_device));
  }

  // Created here and only here: an unfinished copy of an earlier run (or
  // anything else under the name) is never written over nor followed.
  FileDescriptor out(
      ::open(writing.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) {
    if (errno == EEXIST) {
      return NotKept(job.targetPath, "An unfinished copy of it is in the way:\n" + writing +
                                         "\nRemove it and keep the recording again.");
    }
    return WriteFailed(job.targetPath, LastError());
  }
  madeFile = true;
  TrimOutcome outcome = CopyBytes(job, in.get(), out.get(), progress);
  const std::error_code closed = out.Close();
  if (outcome.result == TrimResult::kDone && closed) {
    return WriteFailed(job.targetPath, closed);
  }
  return outcome;
}

// Gives the complete copy the kept name.
TrimOutcome FileKeptRecording(const std::string& writing, const std::string& keptPath) {
  const std::error_code error = store::CompleteMedium(writing, keptPath);
  if (!error) {
    return {TrimResult::kDone, {}};
  }
  if (error == std::errc::file_exists) {
    return NotKept(keptPath, "A file of that name already exists and is left as it is.");
  }
  return WriteFailed(keptPath, error);
}

}  // namespace

std::string ClipInProgressPath(const std::string& targetPath) {
  // The writer takes the container from the name: an MP4 clip is written as one.
  return store::InProgressPath(targetPath) + (WritesMp4(targetPath) ? ".mp4" : ".asf");
}

std::string CopyInProgressPath(const TrimJob& job) {
  return job.keepWhole ? store::InProgressPath(job.targetPath) : ClipInProgressPath(job.targetPath);
}

int TrimTotal(const TrimJob& job, int sourceFrames) {
  if (job.WholeCopy()) {
    return sourceFrames;
  }
  if (job.seekBarWidth <= 0) {
    return 0;
  }
  const std::int64_t total =
      (static_cast<std::int64_t>(job.markEnd) - job.markStart) * sourceFrames / job.seekBarWidth;
  // Marks in the wrong order select nothing.
  return static_cast<int>(std::clamp<std::int64_t>(total, 0, INT_MAX));
}

TrimOutcome RunTrimCopy(const TrimJob& job, TrimProgress& progress) {
  const std::string writing = CopyInProgressPath(job);
  bool madeFile = false;
  TrimOutcome outcome;
  try {
    if (job.keepWhole) {
      outcome = CopyRecordingBytes(job, writing, progress, madeFile);
      if (outcome.result == TrimResult::kDone) {
        outcome = FileKeptRecording(writing, job.targetPath);
      }
    } else {
      outcome = CopyFrames(job, writing, progress, madeFile);
      if (outcome.result == TrimResult::kDone) {
        outcome = FileClip(writing, job.targetPath);
      }
    }
  } catch (const cv::Exception& error) {
    outcome = Failed("The cut stopped on an error of the movie library: " + error.err);
  } catch (const std::exception& error) {
    outcome = Failed(std::string("The cut stopped on an error: ") + error.what());
  } catch (...) {
    outcome = Failed("The cut stopped on an unknown error.");
  }
  if (outcome.result != TrimResult::kDone && madeFile) {
    std::error_code ignored;
    std::filesystem::remove(writing, ignored);
  }
  progress.copying.store(false);
  return outcome;
}

}  // namespace tovira::capture
