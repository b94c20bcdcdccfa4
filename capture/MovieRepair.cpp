#include "capture/MovieRepair.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "capture/MovieWriter.h"
#include "store/MediaNames.h"
#include "store/WholeMedia.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

namespace tovira::capture {
namespace {

// The header is read through a short buffer (a check must cost little);
// the repair reads and writes in large pieces.
constexpr int kCheckBufferBytes = 64 * 1024;
constexpr int kCopyBufferBytes = 1024 * 1024;
constexpr off_t kWriteBackStep = 16 * 1024 * 1024;
// The frame rate taken for a missing time until the file shows its own.
constexpr AVRational kAssumedFrameTime{1, 30};
// A time further than this after the frame before it is taken for damage.
// Frames the recording dropped while the disk stalled leave gaps of seconds;
// a damaged time is mostly days off.
constexpr std::int64_t kLongestGapSeconds = 60;
// A read error that is not the end of the file is passed over this often
// (the reader finds the next intact piece of the file) before the copy ends.
constexpr int kMostReadErrors = 1000;

std::string AvErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// The movie on disk, read through a descriptor of our own: no name of the
// file is ever taken for a protocol or followed through a link.
struct Source {
  int fd = -1;
  std::int64_t size = 0;
  std::int64_t position = 0;
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  int video = -1;  // the index of the movie's video stream
  bool mp4 = false;
  std::string filePath;  // as opened

  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source() {
    avformat_close_input(&format);
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    if (fd >= 0) {
      ::close(fd);
    }
  }

  static int Read(void* opaque, std::uint8_t* data, int size) {
    auto* self = static_cast<Source*>(opaque);
    for (;;) {
      const ssize_t n = ::pread(self->fd, data, static_cast<std::size_t>(size), self->position);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        return AVERROR(errno);
      }
      if (n == 0) {
        return AVERROR_EOF;
      }
      self->position += n;
      return static_cast<int>(n);
    }
  }

  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<Source*>(opaque);
    std::int64_t target = 0;
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return self->size;
      case SEEK_SET:
        target = offset;
        break;
      case SEEK_CUR:
        target = self->position + offset;
        break;
      case SEEK_END:
        target = self->size + offset;
        break;
      default:
        return AVERROR(EINVAL);
    }
    if (target < 0) {
      return AVERROR(EINVAL);
    }
    self->position = target;
    return target;
  }

  // Opens the movie and reads its header; empty when that worked, else why not.
  std::string Open(const std::string& path, int bufferBytes) {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      return std::strerror(errno);
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
      return std::strerror(errno);
    }
    if (!S_ISREG(status.st_mode)) {
      return "it is no file";
    }
    size = status.st_size;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(static_cast<std::size_t>(bufferBytes)));
    if (buffer == nullptr) {
      return "out of memory";
    }
    io = avio_alloc_context(buffer, bufferBytes, 0, this, &Read, nullptr, &Seek);
    if (io == nullptr) {
      av_free(buffer);
      return "out of memory";
    }
    format = avformat_alloc_context();
    if (format == nullptr) {
      return "out of memory";
    }
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The station records ASF and MP4 only, told by the name: nothing else
    // is tried on the bytes.
    mp4 = WritesMp4(path);
    filePath = path;
    if (const int result = avformat_open_input(&format, nullptr,
                                               av_find_input_format(mp4 ? "mp4" : "asf"), nullptr);
        result < 0) {
      // A failed open has freed the format (never our buffer).
      return "it is no movie the station can read: " + AvErrorText(result);
    }
    video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) {
      return "it holds no pictures";
    }
    return {};
  }

  const AVStream& stream() const { return *format->streams[video]; }
};

MovieCheck CheckOpened(const Source& source) {
  if (source.mp4) {
    // Its fragments carry their own times: what tells a complete one is its
    // end, the fragments' index that closing it writes.
    return {store::IsWholeMovieContainer(source.filePath) ? MovieCondition::kComplete
                                                       : MovieCondition::kCutOff,
            {}};
  }
  // The writer sets the length in the header when it closes the movie; a
  // header still without it was never completed.
  const std::int64_t length = source.stream().duration;
  if (length == AV_NOPTS_VALUE || length <= 0) {
    return {MovieCondition::kCutOff, {}};
  }
  return {MovieCondition::kComplete, {}};
}

// The repaired movie, written through a descriptor of our own so that every
// write is seen.
struct Target {
  std::string path;
  int fd = -1;
  bool created = false;  // the file is ours: it goes unless it was kept
  std::int64_t position = 0;
  std::int64_t end = 0;
  std::int64_t handedToDisk = 0;  // what the disk was asked to write back
  int writeError = 0;             // errno of the first failed write
  bool keep = false;              // the repaired movie has taken the original's place
  AVFormatContext* format = nullptr;

  explicit Target(std::string where) : path(std::move(where)) {}
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  ~Target() {
    if (format != nullptr) {
      if (format->pb != nullptr) {
        av_freep(&format->pb->buffer);
        avio_context_free(&format->pb);
      }
      avformat_free_context(format);
    }
    if (fd >= 0) {
      ::close(fd);
    }
    if (!keep && created) {
      ::unlink(path.c_str());
    }
  }

  static int Write(void* opaque, std::uint8_t* data, int size) {
    auto* self = static_cast<Target*>(opaque);
    if (self->writeError != 0) {
      return AVERROR(self->writeError);
    }
    const auto total = static_cast<std::size_t>(size);
    std::size_t done = 0;
    while (done < total) {
      const ssize_t n = ::pwrite(self->fd, data + done, total - done,
                                 static_cast<off_t>(self->position) + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        self->writeError = n < 0 ? errno : ENOSPC;
        return AVERROR(self->writeError);
      }
      done += static_cast<std::size_t>(n);
    }
    self->position += size;
    self->end = std::max(self->end, self->position);
    if (self->end - self->handedToDisk >= kWriteBackStep) {
      // The disk starts on what is written while the copy goes on, so the
      // sync at the end has little left to wait for.
      ::sync_file_range(self->fd, self->handedToDisk, self->end - self->handedToDisk,
                        SYNC_FILE_RANGE_WRITE);
      self->handedToDisk = self->end;
    }
    return size;
  }

  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<Target*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return self->end;
      case SEEK_SET:
        self->position = offset;
        return self->position;
      case SEEK_CUR:
        self->position += offset;
        return self->position;
      case SEEK_END:
        self->position = self->end + offset;
        return self->position;
      default:
        return AVERROR(EINVAL);
    }
  }

  // Creates the file and the movie's header with the stream of `source`;
  // empty when done, else why not.
  std::string Open(const AVStream& source, bool mp4) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      return path + ": " + std::strerror(errno);
    }
    created = true;
    if (avformat_alloc_output_context2(&format, nullptr, mp4 ? "mp4" : "asf", nullptr) < 0 ||
        format == nullptr) {
      return mp4 ? "no MP4 writer" : "no ASF writer";
    }
    AVStream* stream = avformat_new_stream(format, nullptr);
    if (stream == nullptr || avcodec_parameters_copy(stream->codecpar, source.codecpar) < 0) {
      return "out of memory";
    }
    stream->time_base = source.time_base;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kCopyBufferBytes));
    if (buffer == nullptr) {
      return "out of memory";
    }
    format->pb = avio_alloc_context(buffer, kCopyBufferBytes, 1, this, nullptr, &Write, &Seek);
    if (format->pb == nullptr) {
      av_free(buffer);
      return "out of memory";
    }
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The muxer marks the end of every 3200-byte packet as a point to flush
    // at; written there, the copy would take 190,000 writes for 600 MB.
    format->pb->min_packet_size = kCopyBufferBytes;
    format->flush_packets = 0;
    AVDictionary* options = nullptr;
    if (mp4) {
      // As the recording was written: fragments from the start.
      av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    }
    const int result = avformat_write_header(format, &options);
    av_dict_free(&options);
    if (result < 0) {
      return Problem(result);
    }
    return {};
  }

  std::string Problem(int avError) const {
    return writeError != 0 ? std::strerror(writeError) : AvErrorText(avError);
  }

  // Completes the movie and puts it on disk; empty when done, else why not.
  std::string Finish() {
    const int trailer = av_write_trailer(format);
    avio_flush(format->pb);
    if (writeError != 0 || trailer < 0) {
      return Problem(trailer);
    }
    if (::fsync(fd) != 0) {
      return std::strerror(errno);
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) {
      return std::strerror(errno);
    }
    return {};
  }
};

// Gives each frame a time that rises: the one the file carries where that is
// plausible, else the time the frame rate puts it at after the last frame
// whose own time was kept. Times are counted from the first frame, in the
// source stream's time base.
class FrameTimes final {
 public:
  explicit FrameTimes(AVRational timeBase)
      : assumedStep_(std::max<double>(1.0, av_q2d(kAssumedFrameTime) / av_q2d(timeBase))),
        longestGap_(av_rescale_q(kLongestGapSeconds, AVRational{1, 1}, timeBase)) {}

  std::int64_t Next(std::int64_t carried) {
    if (count_++ == 0) {
      origin_ = carried == AV_NOPTS_VALUE ? 0 : carried;
      return 0;
    }
    ++sinceKept_;
    const std::int64_t relative = carried == AV_NOPTS_VALUE ? -1 : carried - origin_;
    if (relative > last_ && relative - last_ <= longestGap_) {
      if (sinceKept_ == 1) {
        Remember(relative - last_);
      }
      kept_ = relative;
      sinceKept_ = 0;
      last_ = relative;
    } else {
      const auto onFromKept = std::llround(static_cast<double>(sinceKept_) * Step());
      last_ = std::max<std::int64_t>(last_ + 1, kept_ + onFromKept);
    }
    return last_;
  }

  // The time of one frame as the file shows it: the mean of the recent steps
  // between frames, leaving out the gaps where frames were dropped.
  double Step() const {
    if (steps_.empty()) {
      return assumedStep_;
    }
    std::vector<std::int64_t> sorted = steps_;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const std::int64_t median = sorted[sorted.size() / 2];
    double sum = 0;
    int counted = 0;
    for (const std::int64_t step : steps_) {
      if (step <= 2 * median) {
        sum += static_cast<double>(step);
        ++counted;
      }
    }
    return sum / counted;
  }

 private:
  static constexpr std::size_t kRecentSteps = 32;

  void Remember(std::int64_t step) {
    if (steps_.size() < kRecentSteps) {
      steps_.push_back(step);
    } else {
      steps_[next_] = step;
      next_ = (next_ + 1) % kRecentSteps;
    }
  }

  double assumedStep_;
  std::int64_t longestGap_;
  std::int64_t origin_ = 0;
  std::int64_t count_ = 0;
  std::int64_t last_ = 0;       // the time given to the last frame
  std::int64_t kept_ = 0;       // the last time the file carried that was kept
  std::int64_t sinceKept_ = 0;  // frames since that one
  std::vector<std::int64_t> steps_;
  std::size_t next_ = 0;
};

struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Copies the frames of `source` into `target`; the number of frames written,
// or -1 with `why` set when writing failed.
int CopyFrames(Source& source, Target& target, std::string& why) {
  const AVStream& in = source.stream();
  const AVRational outBase = target.format->streams[0]->time_base;
  PacketPtr packet(av_packet_alloc());
  PacketPtr held(av_packet_alloc());
  if (!packet || !held) {
    why = "out of memory";
    return -1;
  }
  FrameTimes times(in.time_base);
  std::int64_t heldTime = 0;
  bool holding = false;
  int written = 0;
  // A frame waits until the next one has come, which gives its length.
  const auto writeHeld = [&](std::int64_t duration) {
    held->pts = heldTime;
    held->dts = heldTime;
    held->duration = duration;
    held->pos = -1;
    held->stream_index = 0;
    av_packet_rescale_ts(held.get(), in.time_base, outBase);
    if (const int result = av_interleaved_write_frame(target.format, held.get()); result < 0) {
      why = target.Problem(result);
      return false;
    }
    ++written;
    return true;
  };

  bool keyFrameSeen = false;
  int readErrors = 0;
  for (;;) {
    const std::int64_t before = avio_tell(source.io);
    const int result = av_read_frame(source.format, packet.get());
    if (result < 0) {
      // The reader skips what it cannot parse by itself; an error that
      // leaves it where it was is the end of what can be read.
      if (result == AVERROR_EOF || avio_tell(source.io) == before ||
          ++readErrors > kMostReadErrors) {
        break;
      }
      continue;
    }
    // A frame read up to the end of the file may be cut short; the file's
    // last frame is then given up rather than kept broken.
    const bool cutShort = avio_feof(source.io) != 0;
    const bool usable = packet->stream_index == source.video && packet->size > 0 &&
                        (packet->flags & (AV_PKT_FLAG_CORRUPT | AV_PKT_FLAG_DISCARD)) == 0 &&
                        !cutShort;
    // Frames before the first key frame cannot be decoded.
    keyFrameSeen = keyFrameSeen || (usable && (packet->flags & AV_PKT_FLAG_KEY) != 0);
    if (!usable || !keyFrameSeen) {
      av_packet_unref(packet.get());
      continue;
    }
    const std::int64_t time = times.Next(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts);
    if (holding && !writeHeld(time - heldTime)) {
      return -1;
    }
    av_packet_unref(held.get());
    av_packet_move_ref(held.get(), packet.get());
    heldTime = time;
    holding = true;
  }
  // The last frame lasts a frame's time, so that the length counts it too.
  if (holding && !writeHeld(std::max<std::int64_t>(1, std::llround(times.Step())))) {
    return -1;
  }
  return written;
}

void SyncFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

MovieCheck CheckMovie(const std::string& path) {
  Source source;
  if (std::string why = source.Open(path, kCheckBufferBytes); !why.empty()) {
    return {MovieCondition::kUnreadable, std::move(why)};
  }
  return CheckOpened(source);
}

RepairOutcome RepairMovie(const std::string& path) {
  RepairOutcome outcome;
  const auto fail = [&](const std::string& why) {
    outcome.result = RepairResult::kFailed;
    outcome.why = why;
    return outcome;
  };
  Source source;
  if (const std::string why = source.Open(path, kCopyBufferBytes); !why.empty()) {
    return fail(why);
  }
  if (CheckOpened(source).condition == MovieCondition::kComplete) {
    outcome.result = RepairResult::kNotNeeded;
    return outcome;
  }
  Target target(store::InProgressPath(path));
  if (const std::string why = target.Open(source.stream(), source.mp4); !why.empty()) {
    return fail(why);
  }
  std::string why;
  const int frames = CopyFrames(source, target, why);
  if (frames < 0) {
    return fail(why);
  }
  if (frames == 0) {
    return fail("it holds no frame that can be read");
  }
  if (const std::string problem = target.Finish(); !problem.empty()) {
    return fail(problem);
  }
  // The broken movie is replaced only now that its repair is whole on disk.
  if (std::rename(target.path.c_str(), path.c_str()) != 0) {
    return fail(std::strerror(errno));
  }
  target.keep = true;
  SyncFolderOf(path);
  outcome.result = RepairResult::kRepaired;
  outcome.frames = frames;
  return outcome;
}

}  // namespace tovira::capture
