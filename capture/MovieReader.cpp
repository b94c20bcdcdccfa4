#include "capture/MovieReader.h"

#include <algorithm>
#include <climits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

namespace tovira::capture {
namespace {

// The rate positions count at when neither the caller nor the movie gives a
// plausible one (a movie of a frame or two has no rate the container can tell).
constexpr AVRational kFallbackRate{30, 1};
constexpr double kLowestRate = 1.0;
constexpr double kHighestRate = 240.0;
constexpr AVRational kMilliseconds{1, 1000};

}  // namespace

// FFmpeg's demuxer and decoder of one movie, and the frame last read.
struct MovieReader::Decoder {
  enum class Found { kFrame, kNone, kInterrupted };

  std::string path;
  AVRational rate = kFallbackRate;
  const std::function<bool()>* interrupted = nullptr;

  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  int streamIndex = -1;
  AVRational timeBase = kMilliseconds;
  std::int64_t startPts = 0;
  bool inputEnded = false;
  std::int64_t lastDecodedMs = -1;

  AVPacket* packet = av_packet_alloc();
  AVFrame* scratch = av_frame_alloc();
  AVFrame* found = av_frame_alloc();
  // The frame last read: a seek that lands on it again shows it again.
  AVFrame* current = av_frame_alloc();
  std::int64_t currentMs = -1;
  // A frame decoded past a seek's target: the next one to read.
  AVFrame* ahead = av_frame_alloc();
  bool haveAhead = false;
  std::int64_t aheadMs = 0;
  SwsContext* scaler = nullptr;
  SwsContext* planeScaler = nullptr;  // into YUV 4:2:0, for a decoder that gives another format
  bool yuv420 = false;                // pictures are delivered as YUV 4:2:0 planes

  ~Decoder() {
    CloseInput();
    sws_freeContext(scaler);
    sws_freeContext(planeScaler);
    av_frame_free(&ahead);
    av_frame_free(&current);
    av_frame_free(&found);
    av_frame_free(&scratch);
    av_packet_free(&packet);
  }

  static int Interrupt(void* opaque) {
    const auto* self = static_cast<const Decoder*>(opaque);
    return self->Interrupted() ? 1 : 0;
  }

  bool Interrupted() const { return interrupted && *interrupted && (*interrupted)(); }

  void CloseInput() {
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    streamIndex = -1;
  }

  bool OpenInput() {
    CloseInput();
    inputEnded = false;
    lastDecodedMs = -1;
    haveAhead = false;
    av_frame_unref(ahead);
    if (!packet || !scratch || !found || !current || !ahead) {
      return false;
    }
    format = avformat_alloc_context();
    if (!format) {
      return false;
    }
    format->interrupt_callback = AVIOInterruptCB{&Interrupt, this};
    // On failure the context is freed and the pointer cleared.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
      return false;
    }
    if (avformat_find_stream_info(format, nullptr) < 0) {
      CloseInput();
      return false;
    }
    const AVCodec* decoder = nullptr;
    streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (streamIndex < 0 || !decoder) {
      CloseInput();
      return false;
    }
    const AVStream* stream = format->streams[streamIndex];
    codec = avcodec_alloc_context3(decoder);
    if (!codec || avcodec_parameters_to_context(codec, stream->codecpar) < 0) {
      CloseInput();
      return false;
    }
    codec->thread_count = 0;  // as many as the machine has
    if (avcodec_open2(codec, decoder, nullptr) < 0) {
      CloseInput();
      return false;
    }
    timeBase = stream->time_base;
    startPts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    return true;
  }

  // The movie's own frame rate, when it tells a plausible one.
  AVRational OwnRate() const {
    const AVRational guessed = av_guess_frame_rate(format, format->streams[streamIndex], nullptr);
    if (guessed.num > 0 && guessed.den > 0) {
      const double fps = av_q2d(guessed);
      if (fps >= kLowestRate && fps <= kHighestRate) {
        return guessed;
      }
    }
    return kFallbackRate;
  }

  // The length from the container (the end of the last frame), 0 when unknown.
  std::int64_t LengthMs() const {
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
      return av_rescale_q(format->duration, AV_TIME_BASE_Q, kMilliseconds);
    }
    const AVStream* stream = format->streams[streamIndex];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
      return av_rescale_q(stream->duration, stream->time_base, kMilliseconds);
    }
    return 0;
  }

  // The position of time `ms`, to the nearest frame time.
  std::int64_t Slot(std::int64_t ms) const {
    return av_rescale_rnd(std::max<std::int64_t>(ms, 0), rate.num,
                          static_cast<std::int64_t>(rate.den) * 1000, AV_ROUND_NEAR_INF);
  }
  std::int64_t TimeOfSlot(std::int64_t slot) const {
    return av_rescale_rnd(slot, static_cast<std::int64_t>(rate.den) * 1000, rate.num,
                          AV_ROUND_NEAR_INF);
  }

  std::int64_t MsOf(const AVFrame* frame) {
    std::int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) {
      ts = frame->pts;
    }
    std::int64_t ms = 0;
    if (ts != AV_NOPTS_VALUE) {
      ms = std::max<std::int64_t>(0, av_rescale_q(ts - startPts, timeBase, kMilliseconds));
    } else if (lastDecodedMs >= 0) {
      ms = lastDecodedMs + TimeOfSlot(1);
    }
    lastDecodedMs = ms;
    return ms;
  }

  // The next frame from the file into `out`; false at the end.
  bool Decode(AVFrame* out, std::int64_t& ms) {
    for (;;) {
      const int received = avcodec_receive_frame(codec, out);
      if (received == 0) {
        ms = MsOf(out);
        return true;
      }
      if (received != AVERROR(EAGAIN) || inputEnded) {
        return false;  // the end, or a decoder that gives up
      }
      if (av_read_frame(format, packet) < 0) {
        inputEnded = true;
        avcodec_send_packet(codec, nullptr);  // the frames the decoder still holds
        continue;
      }
      if (packet->stream_index == streamIndex) {
        // A damaged packet is passed over; the frames after it still play.
        avcodec_send_packet(codec, packet);
      }
      av_packet_unref(packet);
    }
  }

  bool Next(AVFrame* out, std::int64_t& ms) {
    if (haveAhead) {
      haveAhead = false;
      av_frame_unref(out);
      av_frame_move_ref(out, ahead);
      ms = aheadMs;
      return true;
    }
    return Decode(out, ms);
  }

  // Makes `frame` the frame last read and gives its picture as BGR.
  bool Deliver(AVFrame* frame, std::int64_t ms, cv::Mat& picture) {
    if (frame != current) {
      av_frame_unref(current);
      av_frame_move_ref(current, frame);
    }
    currentMs = ms;
    const int width = current->width;
    const int height = current->height;
    if (width <= 0 || height <= 0) {
      return false;
    }
    if (yuv420) {
      return DeliverPlanes(width, height, picture);
    }
    scaler = sws_getCachedContext(scaler, width, height,
                                  static_cast<AVPixelFormat>(current->format), width, height,
                                  AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler) {
      return false;
    }
    picture.create(height, width, CV_8UC3);
    std::uint8_t* target[1] = {picture.data};
    const int targetStride[1] = {static_cast<int>(picture.step)};
    sws_scale(scaler, current->data, current->linesize, 0, height, target, targetStride);
    return true;
  }

  // The current frame as the planes of YUV 4:2:0 one after the other:
  // copied as they are when the decoder gives them so.
  bool DeliverPlanes(int width, int height, cv::Mat& picture) {
    if (width % 2 != 0 || height % 2 != 0) {
      return false;
    }
    picture.create(height * 3 / 2, width, CV_8UC1);
    const std::ptrdiff_t luma = static_cast<std::ptrdiff_t>(width) * height;
    std::uint8_t* target[4] = {picture.data, picture.data + luma, picture.data + luma * 5 / 4,
                               nullptr};
    int targetStride[4] = {width, width / 2, width / 2, 0};
    if (current->format == AV_PIX_FMT_YUV420P) {
      av_image_copy(target, targetStride, const_cast<const std::uint8_t**>(current->data),
                    current->linesize, AV_PIX_FMT_YUV420P, width, height);
      return true;
    }
    planeScaler = sws_getCachedContext(planeScaler, width, height,
                                       static_cast<AVPixelFormat>(current->format), width, height,
                                       AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!planeScaler) {
      return false;
    }
    sws_scale(planeScaler, current->data, current->linesize, 0, height, target, targetStride);
    return true;
  }

  bool ReadNext(cv::Mat& picture) {
    std::int64_t ms = 0;
    return Next(scratch, ms) && Deliver(scratch, ms, picture);
  }

  // Reads on to the last frame at or before position `target` and gives it;
  // `fromCurrent`: the frame last read is at or before it.
  Found ReadUpTo(std::int64_t target, bool fromCurrent, cv::Mat& picture) {
    bool haveFound = false;
    std::int64_t foundMs = 0;
    for (;;) {
      if (Interrupted()) {
        return Found::kInterrupted;
      }
      std::int64_t ms = 0;
      if (!Next(scratch, ms)) {
        break;
      }
      if (Slot(ms) <= target) {
        av_frame_unref(found);
        av_frame_move_ref(found, scratch);
        foundMs = ms;
        haveFound = true;
        continue;
      }
      // Past the target: read next.
      av_frame_unref(ahead);
      av_frame_move_ref(ahead, scratch);
      aheadMs = ms;
      haveAhead = true;
      break;
    }
    if (haveFound) {
      return Deliver(found, foundMs, picture) ? Found::kFrame : Found::kNone;
    }
    if (fromCurrent) {
      return Deliver(current, currentMs, picture) ? Found::kFrame : Found::kNone;
    }
    return Found::kNone;
  }

  // To the key frame at or before time `ms`; false when the movie cannot seek.
  bool SeekBefore(std::int64_t ms) {
    const std::int64_t ts = startPts + av_rescale_q(ms, kMilliseconds, timeBase);
    if (av_seek_frame(format, streamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0) {
      return false;
    }
    avcodec_flush_buffers(codec);
    inputEnded = false;
    haveAhead = false;
    av_frame_unref(ahead);
    return true;
  }

  bool SeekAndRead(std::int64_t target, int length, cv::Mat& picture) {
    if (length > 0 && target >= length) {
      return false;  // past the end
    }
    // A step a little ahead (the next frames, the arrow keys) reads on.
    const std::int64_t forwardReach = std::max<std::int64_t>(1, Slot(1000));
    if (currentMs >= 0 && Slot(currentMs) <= target && target - Slot(currentMs) <= forwardReach) {
      return ReadUpTo(target, /*fromCurrent=*/true, picture) == Found::kFrame;
    }
    if (SeekBefore(TimeOfSlot(target))) {
      const Found result = ReadUpTo(target, /*fromCurrent=*/false, picture);
      if (result != Found::kNone) {
        return result == Found::kFrame;
      }
    }
    // A movie cut short has no index to seek by, and a seek may land past
    // its target: the frame is reached by reading from the first one.
    if (!OpenInput()) {
      return false;
    }
    return ReadUpTo(target, /*fromCurrent=*/false, picture) == Found::kFrame;
  }
};

MovieReader::MovieReader() = default;

MovieReader::MovieReader(const std::string& path, int fps) {
  Open(path, fps);
}

MovieReader::~MovieReader() = default;

bool MovieReader::Open(const std::string& path, int fps) {
  decoder_.reset();
  pendingSeek_ = -1;
  frameCount_ = 0;
  lengthMs_ = 0;
  frameSize_ = cv::Size();
  auto decoder = std::make_unique<Decoder>();
  decoder->path = path;
  decoder->interrupted = &interrupted_;
  if (!decoder->OpenInput()) {
    return false;
  }
  decoder->rate = fps > 0 ? AVRational{fps, 1} : decoder->OwnRate();
  frameSize_ = cv::Size(decoder->codec->width, decoder->codec->height);
  lengthMs_ = decoder->LengthMs();
  frameCount_ = static_cast<int>(std::min<std::int64_t>(decoder->Slot(lengthMs_), INT_MAX));
  decoder_ = std::move(decoder);
  return true;
}

bool MovieReader::isOpened() const {
  return decoder_ && decoder_->format;
}

bool MovieReader::ReadYuv420(cv::Mat& planes) {
  if (!decoder_) {
    planes.release();
    return false;
  }
  decoder_->yuv420 = true;
  const bool read = Read(planes);
  decoder_->yuv420 = false;
  return read;
}

bool MovieReader::Read(cv::Mat& frame) {
  bool read = false;
  if (isOpened()) {
    if (pendingSeek_ >= 0) {
      const int target = pendingSeek_;
      pendingSeek_ = -1;
      read = decoder_->SeekAndRead(target, frameCount_, frame);
    } else {
      read = decoder_->ReadNext(frame);
    }
  }
  if (!read) {
    frame.release();
  }
  return read;
}

int MovieReader::Position() {
  if (pendingSeek_ >= 0) {
    return pendingSeek_;
  }
  if (!decoder_ || decoder_->currentMs < 0) {
    return 0;
  }
  return static_cast<int>(std::min<std::int64_t>(decoder_->Slot(decoder_->currentMs) + 1, INT_MAX));
}

std::int64_t MovieReader::PositionMs() const {
  return decoder_ ? decoder_->currentMs : -1;
}

void MovieReader::Seek(int index) {
  if (!isOpened()) {
    return;
  }
  pendingSeek_ = std::max(index, 0);
}

}  // namespace tovira::capture
