#include "capture/MovieWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace tovira::capture {
namespace {

// Two frames in the queue let the capture thread work on the next frame while
// the encoder writes the last; a few more absorb an uneven encoder. At
// 1920 × 1080 each costs 6 MB.
constexpr std::size_t kQueueCapacity = 3;
constexpr int kIoBufferBytes = 64 * 1024;
// The file's blocks are reserved this far ahead of what is written…
constexpr off_t kReserveStep = 8 * 1024 * 1024;
// …and a reservation that cannot be extended while less than this is left
// ahead means the disk is full: what is left is kept for the frames still
// queued and for the movie's index, so the movie is still completed.
constexpr off_t kTailRoom = 2 * 1024 * 1024;

std::string AvErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

bool MeansNoSpace(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

}  // namespace

std::int64_t BitrateForSize(std::int64_t bitrateFullHd, cv::Size size) {
  if (bitrateFullHd <= 0) {
    bitrateFullHd = kDefaultBitrateFullHd;
  }
  const std::int64_t pixels = static_cast<std::int64_t>(size.width) * size.height;
  const std::int64_t scaled = bitrateFullHd * pixels / (1920 * 1080);
  // A tiny picture still gets enough bits to be seen.
  return scaled < 100'000 ? 100'000 : scaled;
}

// FFmpeg's encoder and muxer, writing through a file descriptor of our own
// so that every write is seen and the disk space ahead is reserved.
struct MovieWriter::Encoder {
  int fd = -1;
  bool created = false;  // the file is ours: a failed open removes it
  off_t position = 0;    // where the next write goes
  off_t end = 0;         // the file's length as written
  off_t reservedEnd = 0;
  bool reserving = true;  // false where the file system cannot reserve
  bool full = false;      // the reservation could not be extended
  int writeError = 0;     // errno of the first failed write
  std::atomic<std::int64_t>* bytesWritten = nullptr;

  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* picture = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;
  std::int64_t nextPts = 0;
  cv::Size size;

  ~Encoder() {
    sws_freeContext(scaler);
    av_packet_free(&packet);
    av_frame_free(&picture);
    avcodec_free_context(&codec);
    if (format) {
      if (format->pb) {
        av_freep(&format->pb->buffer);
        avio_context_free(&format->pb);
      }
      avformat_free_context(format);
    }
    if (fd >= 0) {
      ::close(fd);
    }
  }

  // Keeps the reservation kTailRoom ahead of `upTo`.
  void Reserve(off_t upTo) {
    while (reserving && !full && upTo + kTailRoom > reservedEnd) {
      // Reserved blocks past the end; the file's length stays as written.
      const int result =
          ::fallocate(fd, FALLOC_FL_KEEP_SIZE, reservedEnd, kReserveStep) == 0 ? 0 : errno;
      if (result == 0) {
        reservedEnd += kReserveStep;
      } else if (MeansNoSpace(result)) {
        full = true;
      } else {
        reserving = false;  // not supported here: plain writes, each checked
      }
    }
  }

  static int WritePacket(void* opaque, std::uint8_t* data, int size) {
    auto* self = static_cast<Encoder*>(opaque);
    if (self->writeError != 0) {
      return AVERROR(self->writeError);
    }
    self->Reserve(self->position + size);
    std::size_t done = 0;
    const auto total = static_cast<std::size_t>(size);
    while (done < total) {
      const ssize_t n =
          ::pwrite(self->fd, data + done, total - done, self->position + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        self->writeError = n < 0 ? errno : ENOSPC;
        return AVERROR(self->writeError);
      }
      done += static_cast<std::size_t>(n);
    }
    self->position += static_cast<off_t>(total);
    if (self->position > self->end) {
      self->end = self->position;
      self->bytesWritten->store(self->end);
    }
    return size;
  }

  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<Encoder*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE:
        return self->end;
      case SEEK_SET:
        self->position = static_cast<off_t>(offset);
        return self->position;
      case SEEK_CUR:
        self->position += static_cast<off_t>(offset);
        return self->position;
      case SEEK_END:
        self->position = self->end + static_cast<off_t>(offset);
        return self->position;
      default:
        return AVERROR(EINVAL);
    }
  }

  // Empty when the movie is open; otherwise why not.
  std::string Open(const std::string& path, int fps, std::int64_t bitrate) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    created = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
      fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    }
    if (fd < 0) {
      return std::strerror(errno);
    }
    if (avformat_alloc_output_context2(&format, nullptr, "asf", nullptr) < 0 || !format) {
      return "no ASF writer";
    }
    const AVCodec* wmv2 = avcodec_find_encoder(AV_CODEC_ID_WMV2);
    if (!wmv2) {
      return "no WMV2 encoder";
    }
    stream = avformat_new_stream(format, nullptr);
    codec = avcodec_alloc_context3(wmv2);
    picture = av_frame_alloc();
    packet = av_packet_alloc();
    if (!stream || !codec || !picture || !packet) {
      return "out of memory";
    }
    codec->width = size.width;
    codec->height = size.height;
    codec->time_base = AVRational{1, fps};
    codec->framerate = AVRational{fps, 1};
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->bit_rate = bitrate;
    if (format->oformat->flags & AVFMT_GLOBALHEADER) {
      codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (const int result = avcodec_open2(codec, wmv2, nullptr); result < 0) {
      return "the encoder refuses " + std::to_string(size.width) + " x " +
             std::to_string(size.height) + ": " + AvErrorText(result);
    }
    if (avcodec_parameters_from_context(stream->codecpar, codec) < 0) {
      return "out of memory";
    }
    stream->time_base = codec->time_base;

    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = size.width;
    picture->height = size.height;
    if (av_frame_get_buffer(picture, 0) < 0) {
      return "out of memory";
    }
    scaler = sws_getContext(size.width, size.height, AV_PIX_FMT_BGR24, size.width, size.height,
                            AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler) {
      return "no colour conversion";
    }

    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
    if (!buffer) {
      return "out of memory";
    }
    format->pb = avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &WritePacket, &Seek);
    if (!format->pb) {
      av_free(buffer);
      return "out of memory";
    }
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    Reserve(0);
    if (full) {
      return std::strerror(ENOSPC);
    }
    if (const int result = avformat_write_header(format, nullptr); result < 0) {
      return writeError ? std::strerror(writeError) : AvErrorText(result);
    }
    avio_flush(format->pb);
    if (writeError) {
      return std::strerror(writeError);
    }
    return {};
  }

  // Hands the encoder's packets to the muxer. False when writing failed.
  bool Drain() {
    for (;;) {
      const int result = avcodec_receive_packet(codec, packet);
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
        return true;
      }
      if (result < 0) {
        return false;
      }
      // Each frame lasts one frame time: the movie's length then counts the
      // last frame too, and readers that count frames by length find them all.
      if (packet->duration <= 0) {
        packet->duration = 1;
      }
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (av_interleaved_write_frame(format, packet) < 0) {
        return false;
      }
    }
  }

  bool Encode(const cv::Mat& frame) {
    if (av_frame_make_writable(picture) < 0) {
      return false;
    }
    const std::uint8_t* source[1] = {frame.data};
    const int sourceStride[1] = {static_cast<int>(frame.step)};
    sws_scale(scaler, source, sourceStride, 0, frame.rows, picture->data, picture->linesize);
    picture->pts = nextPts++;
    return avcodec_send_frame(codec, picture) >= 0 && Drain();
  }

  // Flushes the encoder (unless the disk failed), writes the index and lets
  // go of the reserve. Empty when the file is complete; otherwise why not.
  std::string Finish(bool flushEncoder) {
    if (flushEncoder && writeError == 0) {
      avcodec_send_frame(codec, nullptr);
      Drain();
    }
    const int trailer = av_write_trailer(format);
    avio_flush(format->pb);
    std::string problem;
    if (writeError) {
      problem = std::strerror(writeError);
    } else if (trailer < 0) {
      problem = AvErrorText(trailer);
    }
    // The reserved blocks past the end go back to the disk.
    if (::ftruncate(fd, end) != 0 && problem.empty()) {
      problem = std::strerror(errno);
    }
    if (::fsync(fd) != 0 && problem.empty()) {
      problem = std::strerror(errno);
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0 && problem.empty()) {
      problem = std::strerror(errno);
    }
    return problem;
  }
};

MovieWriter::MovieWriter(const std::string& path, int fps, cv::Size size, std::int64_t bitrate)
    : path_(path), encoder_(std::make_unique<Encoder>()) {
  encoder_->size = size;
  encoder_->bytesWritten = &bytesWritten_;
  if (fps <= 0) {
    fps = 30;
  }
  if (bitrate <= 0) {
    bitrate = BitrateForSize(kDefaultBitrateFullHd, size);
  }
  std::string why;
  if (size.width <= 0 || size.height <= 0) {
    why = "no frame size";
  } else {
    why = encoder_->Open(path, fps, bitrate);
  }
  if (!why.empty()) {
    error_ = "The recording " + path + " cannot be written: " + why + ".";
    const bool made = encoder_->created;
    encoder_.reset();
    if (made) {
      ::unlink(path.c_str());  // no empty, unplayable movie is left behind
    }
    return;
  }
  opened_ = true;
  encoderThread_ = std::thread([this] { EncodeQueued(); });
}

MovieWriter::~MovieWriter() {
  Close();
}

std::string MovieWriter::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void MovieWriter::Fail(const std::string& why) {
  std::lock_guard lock(mutex_);
  if (error_.empty()) {
    error_ = why;
  }
  failed_.store(true);
  changed_.notify_all();
}

bool MovieWriter::Write(cv::Mat& frame) {
  if (!opened_ || failed_.load()) {
    return false;
  }
  if (frame.empty()) {
    return true;
  }
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < kQueueCapacity || failed_.load(); });
    if (failed_.load()) {
      return false;
    }
    queue_.push_back(std::move(frame));
    frame = cv::Mat();
    if (!spare_.empty()) {
      frame = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  changed_.notify_all();
  return true;
}

void MovieWriter::Close() {
  if (!encoderThread_.joinable()) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  encoderThread_.join();
  // Writing the trailer completes the movie's header and index; without it
  // the file does not play well.
  const std::string problem = encoder_->Finish(true);
  if (!problem.empty()) {
    Fail("The recording " + path_ + " could not be completed: " + problem + ".");
  }
  encoder_.reset();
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
    bool written = true;
    if (frame.type() == CV_8UC3 && frame.cols == encoder_->size.width &&
        frame.rows == encoder_->size.height) {
      written = encoder_->Encode(frame);
    }
    const bool full = encoder_->full;
    const int writeError = encoder_->writeError;
    lock.lock();
    spare_.push_back(std::move(frame));
    if (full && writeError == 0 && !failed_.load()) {
      // The reserve left is for the frames already queued and the index:
      // those are still written, nothing more is taken.
      lock.unlock();
      Fail("The disk is full: the recording " + path_ +
           " has ended. What was recorded up to now is kept.");
      lock.lock();
    } else if (!written || writeError != 0) {
      // The movie ends here; what is queued is let go.
      lock.unlock();
      if (MeansNoSpace(writeError)) {
        Fail("The disk is full: the recording " + path_ +
             " has ended. What was recorded up to now is kept.");
      } else {
        Fail("The recording " + path_ + " cannot be written" +
             (writeError ? ": " + std::string(std::strerror(writeError)) : std::string()) +
             ". It has ended; what was recorded up to now is kept.");
      }
      lock.lock();
      queue_.clear();
      changed_.notify_all();
      return;
    }
    changed_.notify_all();
  }
}

}  // namespace tovira::capture
