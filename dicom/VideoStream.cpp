#include "dicom/VideoStream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace tovira::dicom {
namespace {

constexpr int kMaxWidth = 1920;
constexpr int kMaxHeight = 1080;
constexpr int kMaxFps = 30;

std::string AvText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

struct FormatCloser {
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecFreer {
  void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerFreer {
  void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

class Transcoder {
 public:
  explicit Transcoder(const std::function<bool()>& keepGoing) : keepGoing_(keepGoing) {}
  ~Transcoder() {
    if (out_ >= 0) {
      ::close(out_);
    }
  }
  Transcoder(const Transcoder&) = delete;
  Transcoder& operator=(const Transcoder&) = delete;

  VideoStreamResult Run(const std::string& path, const std::string& streamPath) {
    VideoStreamResult result;
    std::optional<std::string> error = Open(path);
    if (!error) {
      error = Create(streamPath);
    }
    if (!error) {
      error = Pump();
    }
    if (!error && stream_.frames == 0) {
      error = "the movie holds no frame that can be read.";
    }
    if (!error) {
      error = Finish();
    }
    if (error) {
      if (out_ >= 0) {
        ::close(out_);
        out_ = -1;
      }
      if (!stream_.path.empty()) {
        ::unlink(stream_.path.c_str());
      }
      result.error = path + ": " + *error;
      return result;
    }
    result.stream = std::move(stream_);
    return result;
  }

 private:
  std::optional<std::string> Open(const std::string& path) {
    AVFormatContext* format = nullptr;
    if (const int code = avformat_open_input(&format, path.c_str(), nullptr, nullptr); code < 0) {
      return "cannot be opened (" + AvText(code) + ")";
    }
    input_.reset(format);
    if (avformat_find_stream_info(format, nullptr) < 0) {
      return "is damaged: no stream information";
    }
    const AVCodec* decoder = nullptr;
    video_ = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (video_ < 0 || decoder == nullptr) {
      return "holds no picture that can be decoded";
    }
    const AVStream* stream = format->streams[video_];
    decoder_.reset(avcodec_alloc_context3(decoder));
    if (!decoder_ || avcodec_parameters_to_context(decoder_.get(), stream->codecpar) < 0 ||
        avcodec_open2(decoder_.get(), decoder, nullptr) < 0) {
      return "its pictures cannot be decoded";
    }
    const int width = decoder_->width;
    const int height = decoder_->height;
    AVRational rate =
        stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    const int fps = rate.num > 0 && rate.den > 0 ? static_cast<int>(std::lround(av_q2d(rate))) : 30;
    if (width <= 0 || height <= 0 || width > kMaxWidth || height > kMaxHeight || fps > kMaxFps ||
        fps <= 0 || width % 2 != 0 || height % 2 != 0) {
      return "its size " + std::to_string(width) + " x " + std::to_string(height) + " at " +
             std::to_string(fps) + " frames/s is beyond what the archive's video format takes";
    }
    stream_.width = width;
    stream_.height = height;
    stream_.framesPerSecond = fps;

    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (h264 == nullptr) {
      return "no H.264 encoder (libx264) is installed";
    }
    encoder_.reset(avcodec_alloc_context3(h264));
    if (!encoder_) {
      return "out of memory";
    }
    // Memory is x264's frames in flight, a dozen of 1080p at 10 MB or more
    // each: two threads on slices of one frame (frame threads would each hold
    // frames of their own) and a short look-ahead keep the encoding within
    // about 150 MB, however long the recording.
    encoder_->thread_count = 2;
    encoder_->width = width;
    encoder_->height = height;
    encoder_->time_base = AVRational{1, fps};
    encoder_->framerate = AVRational{fps, 1};
    encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder_->gop_size = fps;  // a key frame each second, for seeking in a viewer
    encoder_->max_b_frames = 2;
    encoder_->profile = FF_PROFILE_H264_HIGH;
    encoder_->level = 41;
    av_opt_set(encoder_->priv_data, "preset", "veryfast", 0);
    av_opt_set(encoder_->priv_data, "crf", "20", 0);
    // Level 4.1 caps the rate at 50 Mb/s; the buffer keeps the stream within it.
    av_opt_set(encoder_->priv_data, "x264-params",
               "vbv-maxrate=40000:vbv-bufsize=40000:sliced-threads=1:rc-lookahead=5", 0);
    if (const int code = avcodec_open2(encoder_.get(), h264, nullptr); code < 0) {
      return "the H.264 encoder refuses the movie (" + AvText(code) + ")";
    }
    scaler_.reset(sws_getContext(width, height, decoder_->pix_fmt, width, height,
                                 AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    decoded_.reset(av_frame_alloc());
    converted_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    encoded_.reset(av_packet_alloc());
    if (!scaler_ || !decoded_ || !converted_ || !packet_ || !encoded_) {
      return "out of memory";
    }
    converted_->format = AV_PIX_FMT_YUV420P;
    converted_->width = width;
    converted_->height = height;
    if (av_frame_get_buffer(converted_.get(), 0) < 0) {
      return "out of memory";
    }
    return std::nullopt;
  }

  // The stream's file, new and private; what an earlier run left is replaced.
  std::optional<std::string> Create(const std::string& streamPath) {
    ::unlink(streamPath.c_str());
    out_ = ::open(streamPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out_ < 0) {
      return "the stream cannot be written to " + streamPath + " (" + std::strerror(errno) + ")";
    }
    stream_.path = streamPath;
    return std::nullopt;
  }

  std::optional<std::string> Append(const std::uint8_t* bytes, std::size_t length) {
    if (stream_.bytes + length > kMaxStreamBytes) {
      return "is too long for one archive object (over 4 GB encoded)";
    }
    while (length > 0) {
      const ssize_t written = ::write(out_, bytes, length);
      if (written < 0 && errno == EINTR) {
        continue;
      }
      if (written <= 0) {
        return "the stream cannot be written to " + stream_.path + " (" +
               std::strerror(written < 0 ? errno : ENOSPC) + ")";
      }
      bytes += written;
      length -= static_cast<std::size_t>(written);
      stream_.bytes += static_cast<std::uint64_t>(written);
    }
    return std::nullopt;
  }

  // Pads the stream to an even length and closes it; a close that fails may
  // have lost what was written.
  std::optional<std::string> Finish() {
    if (stream_.bytes % 2 != 0) {
      const std::uint8_t zero = 0;
      if (auto error = Append(&zero, 1)) {
        return error;
      }
    }
    const int closed = ::close(out_);
    out_ = -1;
    if (closed != 0) {
      return "the stream cannot be written to " + stream_.path + " (" + std::strerror(errno) + ")";
    }
    return std::nullopt;
  }

  std::optional<std::string> Pump() {
    while (av_read_frame(input_.get(), packet_.get()) >= 0) {
      if (keepGoing_ && !keepGoing_()) {
        av_packet_unref(packet_.get());
        return "stopped before it was encoded";
      }
      if (packet_->stream_index == video_) {
        // A damaged packet is skipped: the frames around it still go.
        if (avcodec_send_packet(decoder_.get(), packet_.get()) >= 0) {
          if (auto error = Drain()) {
            av_packet_unref(packet_.get());
            return error;
          }
        }
      }
      av_packet_unref(packet_.get());
    }
    avcodec_send_packet(decoder_.get(), nullptr);
    if (auto error = Drain()) {
      return error;
    }
    avcodec_send_frame(encoder_.get(), nullptr);
    return Collect();
  }

  // Encodes every decoded frame waiting.
  std::optional<std::string> Drain() {
    while (avcodec_receive_frame(decoder_.get(), decoded_.get()) >= 0) {
      if (decoded_->width != stream_.width || decoded_->height != stream_.height) {
        av_frame_unref(decoded_.get());
        continue;
      }
      if (av_frame_make_writable(converted_.get()) < 0) {
        return "out of memory";
      }
      sws_scale(scaler_.get(), decoded_->data, decoded_->linesize, 0, stream_.height,
                converted_->data, converted_->linesize);
      converted_->pts = stream_.frames++;
      av_frame_unref(decoded_.get());
      if (const int code = avcodec_send_frame(encoder_.get(), converted_.get()); code < 0) {
        return "the H.264 encoder stopped (" + AvText(code) + ")";
      }
      if (auto error = Collect()) {
        return error;
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> Collect() {
    for (;;) {
      const int code = avcodec_receive_packet(encoder_.get(), encoded_.get());
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) {
        return std::nullopt;
      }
      if (code < 0) {
        return "the H.264 encoder stopped (" + AvText(code) + ")";
      }
      auto error = Append(encoded_->data, static_cast<std::size_t>(encoded_->size));
      av_packet_unref(encoded_.get());
      if (error) {
        return error;
      }
    }
  }

  std::unique_ptr<AVFormatContext, FormatCloser> input_;
  std::unique_ptr<AVCodecContext, CodecFreer> decoder_;
  std::unique_ptr<AVCodecContext, CodecFreer> encoder_;
  std::unique_ptr<SwsContext, ScalerFreer> scaler_;
  std::unique_ptr<AVFrame, FrameFreer> decoded_;
  std::unique_ptr<AVFrame, FrameFreer> converted_;
  std::unique_ptr<AVPacket, PacketFreer> packet_;
  std::unique_ptr<AVPacket, PacketFreer> encoded_;
  int video_ = -1;
  int out_ = -1;  // the stream's file while it is written
  VideoStream stream_;
  const std::function<bool()>& keepGoing_;
};

}  // namespace

VideoStreamResult EncodeH264(const std::string& moviePath, const std::string& streamPath,
                             const std::function<bool()>& keepGoing) {
  return Transcoder(keepGoing).Run(moviePath, streamPath);
}

}  // namespace tovira::dicom
