#include "capture/MovieWriter.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace tovira::capture {
namespace {

// Two frames in the queue let the capture thread work on the next frame while
// the encoder writes the last; a few more absorb an uneven encoder. At
// 1920 × 1080 each costs 6 MB.
constexpr std::size_t kQueueCapacity = 3;
// The longest a live frame waits for room in the queue.
constexpr std::chrono::milliseconds kLiveWait{200};
constexpr int kIoBufferBytes = 64 * 1024;
// The file's blocks are reserved this far ahead of what is written…
constexpr off_t kReserveStep = 8 * 1024 * 1024;
// …and a reservation that cannot be extended while less than this is left
// ahead means the disk is full: what is left is kept for the frames still
// queued and for the movie's index, so the movie is still completed.
constexpr off_t kTailRoom = 2 * 1024 * 1024;
// Where the file system cannot reserve blocks, the free space is looked at
// every this many bytes, and the movie ends while this much more than the
// next step is still free. A margin, not a reservation: others may write
// to the disk too, so it is wider than kTailRoom.
constexpr off_t kFreeSpaceStep = 4 * 1024 * 1024;
constexpr off_t kFreeSpaceMargin = 4 * 1024 * 1024;
// Bytes the disk refused are held for another try (at most this many), so
// that the end of the file can still be written once the disk takes them.
constexpr std::size_t kHeldBytesLimit = 16 * 1024 * 1024;

std::string AvErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

constexpr AVRational kMilliseconds{1, 1000};

bool MeansNoSpace(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// The length of one frame time at `rate`, in whole milliseconds (at least 1).
std::int64_t FrameMs(store::FrameRate rate) {
  return std::max<std::int64_t>(1,
                                (1000LL * rate.denominator + rate.numerator / 2) / rate.numerator);
}

// The time of the `n`-th frame after the first at `rate`, in milliseconds:
// rounded once, so that rounding never adds up.
std::int64_t FramesMs(std::int64_t n, store::FrameRate rate) {
  return (n * 1000 * rate.denominator + rate.numerator / 2) / rate.numerator;
}

// H.264 in MP4: a preset that holds 60 frames/s at 1920 × 1080 on two cores
// beside the capture and the window, with the picture of WMV2 at twice the
// bits; no B-frames, so packets come in the order the frames went in.
constexpr const char* kH264Preset = "superfast";

}  // namespace

bool WritesMp4(const std::string& path) {
  return path.size() >= 4 && path.compare(path.size() - 4, 4, ".mp4") == 0;
}

std::int64_t BitrateForFormat(std::int64_t bitrateFullHd, const std::string& path) {
  if (bitrateFullHd <= 0) {
    bitrateFullHd = kDefaultBitrateFullHd;
  }
  return WritesMp4(path) ? bitrateFullHd / 2 : bitrateFullHd;
}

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
// so that every write is seen and the disk space ahead is kept.
//
// The muxer is always told its bytes were written. Bytes the disk refuses
// are held, in order, and tried again before anything after them: the muxer
// then stays whole and can still write the end of the file (a disk that was
// away comes back, a partial write's blocks are given back first). The
// movie is complete only when nothing is left held.
struct MovieWriter::Encoder {
  struct Held {
    off_t offset = 0;
    std::vector<std::uint8_t> bytes;
  };

  int fd = -1;
  bool created = false;  // the file is ours: a failed open removes it
  MovieFileWrite write;
  off_t position = 0;  // where the muxer's next byte goes
  off_t end = 0;       // the file's length as the muxer sees it
  off_t diskEnd = 0;   // the file's length on disk
  off_t reservedEnd = 0;
  bool reserving = true;  // false where the file system cannot reserve
  bool full = false;      // no more room can be kept ahead
  int writeError = 0;     // errno of the first write the disk refused
  std::vector<Held> held;
  std::size_t heldBytes = 0;
  bool lost = false;  // more was refused than can be held: the file cannot be completed
  std::atomic<std::int64_t>* bytesWritten = nullptr;

  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  AVFrame* picture = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scaler = nullptr;
  std::int64_t frameMs = 33;
  std::int64_t framesSent = 0;
  std::deque<std::int64_t> frameTimes;  // of the frames sent, not yet out as packets
  std::int64_t lastTimeMs = -1;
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

  // Keeps room for the end of the file ahead of `upTo`.
  void Reserve(off_t upTo) {
    while (!full && upTo + kTailRoom > reservedEnd) {
      if (reserving) {
        // Reserved blocks past the end; the file's length stays as written.
        if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, reservedEnd, kReserveStep) == 0) {
          reservedEnd += kReserveStep;
        } else if (errno == EINTR) {
          continue;
        } else if (MeansNoSpace(errno)) {
          full = true;
        } else {
          reserving = false;  // not supported here (ext3, network file systems)
        }
        continue;
      }
      struct statvfs disk {};
      if (::fstatvfs(fd, &disk) != 0) {
        // The space cannot be told: every write is still checked.
        reservedEnd = upTo + kFreeSpaceStep;
        continue;
      }
      const auto freeBytes = static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize;
      if (freeBytes < static_cast<std::uint64_t>(kFreeSpaceStep + kFreeSpaceMargin)) {
        full = true;
      } else {
        reservedEnd = std::max(reservedEnd, upTo) + kFreeSpaceStep;
      }
    }
  }

  // Writes all of `data` at `offset`; 0, or the errno of the refusal.
  int WriteFully(off_t offset, const std::uint8_t* data, std::size_t count) {
    std::size_t done = 0;
    int error = 0;
    while (done < count) {
      const off_t at = offset + static_cast<off_t>(done);
      const ssize_t n = write ? write(fd, data + done, count - done, at)
                              : ::pwrite(fd, data + done, count - done, at);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        error = n < 0 ? errno : ENOSPC;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    const off_t reached = offset + static_cast<off_t>(done);
    if (error == 0) {
      diskEnd = std::max(diskEnd, reached);
      bytesWritten->store(diskEnd);
    } else if (reached > diskEnd) {
      // The blocks a partial write took at the end go back to the disk:
      // the next try writes the whole piece again.
      if (::ftruncate(fd, diskEnd) != 0) {
        lost = true;
      }
    }
    return error;
  }

  // Tries again what the disk refused, in order; true when nothing is left held.
  bool WriteHeld() {
    while (!held.empty()) {
      const Held& first = held.front();
      if (WriteFully(first.offset, first.bytes.data(), first.bytes.size()) != 0) {
        return false;
      }
      heldBytes -= first.bytes.size();
      held.erase(held.begin());
    }
    return true;
  }

  void Put(off_t offset, const std::uint8_t* data, std::size_t count) {
    if (WriteHeld()) {
      const int error = WriteFully(offset, data, count);
      if (error == 0) {
        return;
      }
      if (writeError == 0) {
        writeError = error;
      }
    }
    if (heldBytes + count > kHeldBytesLimit) {
      lost = true;
      return;
    }
    held.push_back(Held{offset, std::vector<std::uint8_t>(data, data + count)});
    heldBytes += count;
  }

  static int WritePacket(void* opaque, std::uint8_t* data, int size) {
    auto* self = static_cast<Encoder*>(opaque);
    self->Reserve(self->position + size);
    self->Put(self->position, data, static_cast<std::size_t>(size));
    self->position += static_cast<off_t>(size);
    self->end = std::max(self->end, self->position);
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

  // Empty when the movie is open; otherwise why not. `nameTaken` is set when
  // a file of that name already exists.
  std::string Open(const std::string& path, store::FrameRate rate, std::int64_t bitrate,
                   bool& nameTaken) {
    // Created here and only here: an earlier movie of the same name is never
    // written over, and a link under the name is not followed.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      nameTaken = errno == EEXIST;
      return nameTaken ? std::string("a file of that name already exists") : std::strerror(errno);
    }
    created = true;
    const bool mp4 = WritesMp4(path);
    if (avformat_alloc_output_context2(&format, nullptr, mp4 ? "mp4" : "asf", nullptr) < 0 ||
        !format) {
      return mp4 ? "no MP4 writer" : "no ASF writer";
    }
    const AVCodec* encoder =
        mp4 ? avcodec_find_encoder_by_name("libx264") : avcodec_find_encoder(AV_CODEC_ID_WMV2);
    if (!encoder) {
      return mp4 ? "no H.264 encoder" : "no WMV2 encoder";
    }
    stream = avformat_new_stream(format, nullptr);
    codec = avcodec_alloc_context3(encoder);
    picture = av_frame_alloc();
    packet = av_packet_alloc();
    if (!stream || !codec || !picture || !packet) {
      return "out of memory";
    }
    frameMs = FrameMs(rate);
    codec->width = size.width;
    codec->height = size.height;
    // The encoder counts frames at the rate, which gives each frame its share
    // of the bitrate; the container gets each frame's own time (Drain).
    codec->time_base = AVRational{rate.denominator, rate.numerator};
    codec->framerate = AVRational{rate.numerator, rate.denominator};
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->bit_rate = bitrate;
    if (format->oformat->flags & AVFMT_GLOBALHEADER) {
      codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVDictionary* codecOptions = nullptr;
    if (mp4) {
      // The encoder's report of itself at every open and close is no news
      // on the station's standard error; its warnings still are.
      static std::once_flag quiet;
      std::call_once(quiet, [] { av_log_set_level(std::min(av_log_get_level(), AV_LOG_WARNING)); });
      codec->max_b_frames = 0;
      codec->gop_size = rate.Rounded();  // a fragment a second
      av_dict_set(&codecOptions, "preset", kH264Preset, 0);
      av_dict_set(&codecOptions, "profile", "high", 0);
    }
    const int opened = avcodec_open2(codec, encoder, &codecOptions);
    av_dict_free(&codecOptions);
    if (const int result = opened; result < 0) {
      return "the encoder refuses " + std::to_string(size.width) + " x " +
             std::to_string(size.height) + ": " + AvErrorText(result);
    }
    if (avcodec_parameters_from_context(stream->codecpar, codec) < 0) {
      return "out of memory";
    }
    // Milliseconds, ASF's own unit; the MP4 writer chooses a finer one.
    stream->time_base = kMilliseconds;

    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = size.width;
    picture->height = size.height;
    if (!AllocatePlanesInARow() && av_frame_get_buffer(picture, 0) < 0) {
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
    AVDictionary* formatOptions = nullptr;
    if (mp4) {
      // Fragments from the start: a file cut off keeps its whole fragments.
      av_dict_set(&formatOptions, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    }
    const int header = avformat_write_header(format, &formatOptions);
    av_dict_free(&formatOptions);
    if (header < 0) {
      return AvErrorText(header);
    }
    avio_flush(format->pb);
    if (writeError) {
      return std::strerror(writeError);
    }
    return {};
  }

  // Hands the encoder's packets to the muxer. False when the muxer refused.
  bool Drain() {
    for (;;) {
      const int result = avcodec_receive_packet(codec, packet);
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
        return true;
      }
      if (result < 0) {
        return false;
      }
      // Neither WMV2 nor the H.264 made here has frames out of order: packets
      // come in the order the frames went in, each stamped with its frame's time.
      const std::int64_t timeMs = frameTimes.empty() ? lastTimeMs + 1 : frameTimes.front();
      if (!frameTimes.empty()) {
        frameTimes.pop_front();
      }
      // A frame lasts as long as the one before it took to come (the first,
      // one frame time): the movie's length then counts the last frame too,
      // and reads as the time the recording took.
      const std::int64_t lastedMs = lastTimeMs >= 0 ? timeMs - lastTimeMs : frameMs;
      lastTimeMs = timeMs;
      packet->pts = av_rescale_q(timeMs, kMilliseconds, stream->time_base);
      packet->dts = packet->pts;
      packet->duration = av_rescale_q(lastedMs, kMilliseconds, stream->time_base);
      packet->stream_index = stream->index;
      if (av_interleaved_write_frame(format, packet) < 0) {
        return false;
      }
    }
  }

  // The picture's three planes in one buffer, one after the other without
  // padding between them, so that the colour conversion can write them in
  // one pass (ToYuv420). False for an odd size, or without memory.
  bool AllocatePlanesInARow() {
    const int w = size.width;
    const int h = size.height;
    if (w % 2 != 0 || h % 2 != 0) {
      return false;
    }
    const std::size_t luma = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    AVBufferRef* buffer = av_buffer_alloc(luma + luma / 2 + AV_INPUT_BUFFER_PADDING_SIZE);
    if (buffer == nullptr) {
      return false;
    }
    picture->buf[0] = buffer;
    picture->data[0] = buffer->data;
    picture->data[1] = buffer->data + luma;
    picture->data[2] = buffer->data + luma + luma / 4;
    picture->linesize[0] = w;
    picture->linesize[1] = w / 2;
    picture->linesize[2] = w / 2;
    return true;
  }

  // The frame's colours into the encoder's picture, converted once. OpenCV's
  // conversion (the BT.601 studio range FFmpeg's own uses, at about half its
  // time) writes straight into the picture where its three planes lie one
  // after the other without padding, as they do for most sizes; else
  // FFmpeg's converter does it.
  void ToYuv420(const cv::Mat& frame) {
    const int w = frame.cols;
    const int h = frame.rows;
    if (frame.type() == CV_8UC1) {
      // Already the encoder's planes, one after the other (a cut's frames).
      const int lumaRows = h * 2 / 3;
      const std::ptrdiff_t luma = static_cast<std::ptrdiff_t>(w) * lumaRows;
      const std::uint8_t* source[4] = {frame.data, frame.data + luma, frame.data + luma * 5 / 4,
                                       nullptr};
      const int sourceStride[4] = {w, w / 2, w / 2, 0};
      av_image_copy(picture->data, picture->linesize, source, sourceStride, AV_PIX_FMT_YUV420P, w,
                    lumaRows);
      return;
    }
    const bool planesInARow =
        w % 2 == 0 && h % 2 == 0 && picture->linesize[0] == w && picture->linesize[1] == w / 2 &&
        picture->linesize[2] == w / 2 &&
        picture->data[1] == picture->data[0] + static_cast<std::ptrdiff_t>(w) * h &&
        picture->data[2] == picture->data[1] + static_cast<std::ptrdiff_t>(w / 2) * (h / 2);
    if (planesInARow) {
      cv::Mat planes(h * 3 / 2, w, CV_8UC1, picture->data[0]);
      cv::cvtColor(frame, planes, cv::COLOR_BGR2YUV_I420);
      if (planes.data == picture->data[0]) {
        return;
      }
    }
    const std::uint8_t* source[1] = {frame.data};
    const int sourceStride[1] = {static_cast<int>(frame.step)};
    sws_scale(scaler, source, sourceStride, 0, frame.rows, picture->data, picture->linesize);
  }

  // A frame this movie can take: a BGR picture of its size, or (of an even
  // size) the three planes of YUV 4:2:0 one after the other.
  bool Fits(const cv::Mat& frame) const {
    if (frame.type() == CV_8UC3) {
      return frame.cols == size.width && frame.rows == size.height;
    }
    return frame.type() == CV_8UC1 && frame.isContinuous() && size.width % 2 == 0 &&
           size.height % 2 == 0 && frame.cols == size.width && frame.rows == size.height * 3 / 2;
  }

  bool Encode(const cv::Mat& frame, std::int64_t timeMs) {
    if (av_frame_make_writable(picture) < 0) {
      return false;
    }
    ToYuv420(frame);
    picture->pts = framesSent++;
    frameTimes.push_back(timeMs);
    return avcodec_send_frame(codec, picture) >= 0 && Drain();
  }

  // Flushes the encoder (unless the disk failed), writes the index, lets go
  // of the reserve and closes the file. Empty when the file is complete on
  // disk; otherwise why not.
  std::string Finish(bool flushEncoder) {
    if (flushEncoder && writeError == 0) {
      avcodec_send_frame(codec, nullptr);
      Drain();
    }
    const int trailer = av_write_trailer(format);
    avio_flush(format->pb);
    std::string problem;
    if (!WriteHeld() || lost) {
      problem = std::strerror(writeError != 0 ? writeError : EIO);
    } else if (trailer < 0) {
      problem = AvErrorText(trailer);
    }
    // The reserved blocks past the end go back to the disk.
    if (::ftruncate(fd, diskEnd) != 0 && problem.empty()) {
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

MovieWriter::MovieWriter(const std::string& path, store::FrameRate rate, cv::Size size,
                         std::int64_t bitrate, MovieFileWrite fileWrite)
    : path_(path), encoder_(std::make_unique<Encoder>()) {
  encoder_->size = size;
  encoder_->bytesWritten = &bytesWritten_;
  encoder_->write = std::move(fileWrite);
  if (rate.numerator <= 0 || rate.denominator <= 0) {
    rate = store::FrameRate{};
  }
  rate_ = rate;
  if (bitrate <= 0) {
    bitrate = BitrateForSize(kDefaultBitrateFullHd, size);
  }
  std::string why;
  if (size.width <= 0 || size.height <= 0) {
    why = "no frame size";
  } else {
    why = encoder_->Open(path, rate, bitrate, nameTaken_);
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

bool MovieWriter::Write(cv::Mat& frame, std::int64_t captureMs) {
  return Take(frame, captureMs, /*wait=*/false);
}

bool MovieWriter::Write(cv::Mat& frame) {
  return Take(frame, std::nullopt, /*wait=*/true);
}

bool MovieWriter::WriteAt(cv::Mat& frame, std::int64_t timeMs) {
  return Take(frame, timeMs, /*wait=*/true);
}

bool MovieWriter::Take(cv::Mat& frame, std::optional<std::int64_t> timeMs, bool wait) {
  if (!opened_ || failed_.load()) {
    return false;
  }
  if (frame.empty()) {
    return true;
  }
  {
    std::unique_lock lock(mutex_);
    if (wait) {
      // A movie that ends early takes nothing more: the wait ends with its failure.
      changed_.wait(lock, [this] {
        return (queue_.size() < kQueueCapacity && !ending_) || failed_.load() || closing_;
      });
    }
    if (!wait && queue_.size() >= kQueueCapacity && !ending_ && !stalled_) {
      // A live frame waits for room while the encoder is only busy: the loop
      // then runs at the encoder's pace and no frame is lost. An encoder that
      // takes no frame within the wait is held by its disk: from then on
      // frames are dropped without waiting until it moves again.
      const std::uint64_t encodedBefore = encodedFrames_;
      const bool room = changed_.wait_for(lock, kLiveWait, [this] {
        return queue_.size() < kQueueCapacity || ending_ || failed_.load() || closing_;
      });
      if (!room && encodedFrames_ == encodedBefore) {
        stalled_ = true;
      }
    }
    if (failed_.load() || closing_) {
      return false;
    }
    if (queue_.size() >= kQueueCapacity || ending_) {
      dropped_.fetch_add(1);
      return true;
    }
    const std::int64_t frameMs = FrameMs(rate_);
    std::int64_t at = 0;
    if (!timeMs) {
      // One frame time after the frame before, counted from the last frame
      // that brought its own time, so that rounding never adds up.
      if (lastMs_ >= 0) {
        ++stepped_;
        at = steppedFrom_ + FramesMs(stepped_, rate_);
      }
    } else {
      if (!haveOrigin_) {
        haveOrigin_ = true;
        originMs_ = *timeMs - (lastMs_ < 0 ? 0 : lastMs_ + frameMs);
      }
      at = *timeMs - originMs_;
    }
    // Strictly increasing, as the encoder and the container ask.
    at = std::max(at, lastMs_ + 1);
    if (timeMs) {
      steppedFrom_ = at;
      stepped_ = 0;
    }
    lastMs_ = at;
    queue_.push_back(Queued{std::move(frame), at});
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
  bool finished = false;
  {
    std::lock_guard lock(mutex_);
    finished = finished_;
  }
  if (!finished) {
    // Writing the trailer completes the movie's header and index; without it
    // the file does not play well.
    const std::string problem = encoder_->Finish(true);
    if (!problem.empty()) {
      Fail("The recording " + path_ + " could not be completed (" + problem +
           "). It will be repaired the next time the station starts.");
    }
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
    Queued item = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    bool written = true;
    if (encoder_->Fits(item.frame)) {
      written = encoder_->Encode(item.frame, item.timeMs);
    }
    const bool full = encoder_->full;
    const int writeError = encoder_->writeError;
    lock.lock();
    spare_.push_back(std::move(item.frame));
    ++encodedFrames_;
    stalled_ = false;
    changed_.notify_all();
    if (!written || writeError != 0 || encoder_->lost) {
      EndEarly(/*diskFull=*/false, writeError, lock);
      return;
    }
    if (full) {
      EndEarly(/*diskFull=*/true, 0, lock);
      return;
    }
  }
}

void MovieWriter::EndEarly(bool diskFull, int writeError, std::unique_lock<std::mutex>& lock) {
  ending_ = true;
  changed_.notify_all();
  if (diskFull) {
    // The room kept ahead is for the frames already taken and the index:
    // those are still written, nothing more is taken.
    while (!queue_.empty() && encoder_->writeError == 0) {
      Queued item = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      if (encoder_->Fits(item.frame)) {
        encoder_->Encode(item.frame, item.timeMs);
      }
      lock.lock();
      spare_.push_back(std::move(item.frame));
    }
    writeError = encoder_->writeError;
  }
  // Frames taken but not written count as dropped: they are not in the movie.
  dropped_.fetch_add(static_cast<std::int64_t>(queue_.size()));
  queue_.clear();
  lock.unlock();

  // The file is completed first; only then is the failure told, so that what
  // the message says of the file is true when the capture loop reads it.
  const std::string problem = encoder_->Finish(/*flushEncoder=*/writeError == 0);
  const bool noSpace = diskFull || MeansNoSpace(writeError);
  std::string message;
  if (problem.empty()) {
    message = noSpace ? "The disk is full: the recording " + path_ +
                            " has ended. What was recorded up to now is kept."
                      : "The recording " + path_ + " cannot be written" +
                            (writeError ? " (" + std::string(std::strerror(writeError)) + ")"
                                        : std::string()) +
                            ": it has ended. What was recorded up to now is kept.";
  } else {
    message = (noSpace ? "The disk is full: the recording " : "The recording ") + path_ +
              " could not be completed (" + problem +
              "). It will be repaired the next time the station starts.";
  }
  lock.lock();
  finished_ = true;
  lock.unlock();
  Fail(message);
  lock.lock();
}

}  // namespace tovira::capture
