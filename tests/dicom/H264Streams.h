#pragma once

// H.264 as the tests look at it: recordings in fragmented MP4 made by the
// station's movie writer and, through FFmpeg's libraries, of kinds that
// writer never makes (other profiles, fields, levels); the NAL units of an
// MP4's packets and of an Annex B stream, and the frames a decoder gets out
// of such a stream.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "capture/MovieWriter.h"

namespace tovira::dicom::test {

// A recording made with libx264 into a fragmented MP4 of a second a fragment,
// as the station lays out its own.
struct H264MovieKind {
  int width = 320;
  int height = 240;
  AVRational rate{30, 1};
  int frames = 30;
  const char* profile = "high";  // x264's name
  AVPixelFormat pixels = AV_PIX_FMT_YUV420P;
  const char* x264Params = "";  // "interlaced=1", "level=5.1", …
};

namespace internal {

struct Freer {
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
  void operator()(AVFrame* p) const { av_frame_free(&p); }
  void operator()(AVPacket* p) const { av_packet_free(&p); }
  void operator()(AVFormatContext* p) const {
    if (p->pb != nullptr && (p->oformat != nullptr && !(p->oformat->flags & AVFMT_NOFILE))) {
      avio_closep(&p->pb);
    }
    avformat_free_context(p);
  }
};

struct InputCloser {
  void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};

// Hands every packet the encoder has ready to the muxer.
inline bool Drain(AVCodecContext* encoder, AVFormatContext* output, AVStream* stream,
                  AVPacket* packet) {
  for (;;) {
    const int code = avcodec_receive_packet(encoder, packet);
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) {
      return true;
    }
    if (code < 0) {
      return false;
    }
    av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
    packet->stream_index = stream->index;
    if (av_interleaved_write_frame(output, packet) < 0) {
      return false;
    }
  }
}

}  // namespace internal

// A recording as the station makes it in H.264: its movie writer's, of
// moving detail, at the kind's size, rate and length (its profile is the
// writer's own).
inline void RecordStationMp4(const std::string& path, const H264MovieKind& kind) {
  capture::MovieWriter writer(path, store::FrameRate{kind.rate.num, kind.rate.den},
                              {kind.width, kind.height});
  ASSERT_TRUE(writer.isOpened()) << writer.error();
  cv::Mat frame;
  for (int i = 0; i < kind.frames; ++i) {
    frame.create(kind.height, kind.width, CV_8UC3);
    cv::RNG grain(static_cast<std::uint64_t>(i) + 1);  // the same movie every time
    grain.fill(frame, cv::RNG::UNIFORM, 0, 40);
    cv::circle(frame, {(i * 17) % kind.width, kind.height / 2}, kind.height / 5,
               cv::Scalar(40, 160, 220), -1);
    ASSERT_TRUE(writer.Write(frame));
  }
  writer.Close();
  ASSERT_FALSE(writer.failed()) << writer.error();
}

// Writes a movie of `kind` to `path` with libx264: frames of a moving gradient.
inline void WriteH264Movie(const std::string& path, const H264MovieKind& kind) {
  using internal::Freer;
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
  ASSERT_NE(x264, nullptr) << "libx264 is not installed";
  AVFormatContext* made = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&made, nullptr, "mp4", path.c_str()), 0);
  std::unique_ptr<AVFormatContext, Freer> output(made);
  std::unique_ptr<AVCodecContext, Freer> encoder(avcodec_alloc_context3(x264));
  encoder->width = kind.width;
  encoder->height = kind.height;
  encoder->pix_fmt = kind.pixels;
  encoder->time_base = av_inv_q(kind.rate);
  encoder->framerate = kind.rate;
  encoder->gop_size = static_cast<int>(av_q2d(kind.rate) + 0.5);
  encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // the parameter sets in "avcC"
  av_opt_set(encoder->priv_data, "preset", "ultrafast", 0);
  av_opt_set(encoder->priv_data, "profile", kind.profile, 0);
  if (*kind.x264Params != '\0') {
    av_opt_set(encoder->priv_data, "x264-params", kind.x264Params, 0);
  }
  ASSERT_GE(avcodec_open2(encoder.get(), x264, nullptr), 0) << kind.profile;
  AVStream* stream = avformat_new_stream(output.get(), nullptr);
  ASSERT_NE(stream, nullptr);
  ASSERT_GE(avcodec_parameters_from_context(stream->codecpar, encoder.get()), 0);
  stream->time_base = encoder->time_base;
  stream->avg_frame_rate = kind.rate;
  ASSERT_GE(avio_open(&output->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
  const int header = avformat_write_header(output.get(), &options);
  av_dict_free(&options);
  ASSERT_GE(header, 0);

  std::unique_ptr<AVFrame, Freer> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, Freer> packet(av_packet_alloc());
  frame->format = kind.pixels;
  frame->width = kind.width;
  frame->height = kind.height;
  ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
  const int chromaShift = kind.pixels == AV_PIX_FMT_YUV444P ? 0 : 1;
  for (int i = 0; i < kind.frames; ++i) {
    ASSERT_GE(av_frame_make_writable(frame.get()), 0);
    for (int y = 0; y < kind.height; ++y) {
      for (int x = 0; x < kind.width; ++x) {
        frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>(x + y + 3 * i);
      }
    }
    for (int plane = 1; plane < 3; ++plane) {
      for (int y = 0; y < (kind.height >> chromaShift); ++y) {
        for (int x = 0; x < (kind.width >> chromaShift); ++x) {
          frame->data[plane][y * frame->linesize[plane] + x] =
              static_cast<std::uint8_t>(plane * 60 + x / 4 + i);
        }
      }
    }
    frame->pts = i;
    ASSERT_GE(avcodec_send_frame(encoder.get(), frame.get()), 0);
    ASSERT_TRUE(internal::Drain(encoder.get(), output.get(), stream, packet.get()));
  }
  avcodec_send_frame(encoder.get(), nullptr);
  ASSERT_TRUE(internal::Drain(encoder.get(), output.get(), stream, packet.get()));
  ASSERT_GE(av_write_trailer(output.get()), 0);
}

// The NAL units of an Annex B stream, each without its start code (and
// without the zero bytes that may pad one).
inline std::vector<std::string> AnnexBUnits(const std::string& stream) {
  std::vector<std::string> units;
  std::size_t at = stream.find(std::string("\0\0\1", 3));
  while (at != std::string::npos) {
    const std::size_t begin = at + 3;
    const std::size_t next = stream.find(std::string("\0\0\1", 3), begin);
    std::string unit =
        stream.substr(begin, next == std::string::npos ? std::string::npos : next - begin);
    while (!unit.empty() && unit.back() == '\0') {
      unit.pop_back();
    }
    units.push_back(std::move(unit));
    at = next;
  }
  return units;
}

inline int UnitType(const std::string& unit) {
  return unit.empty() ? -1 : static_cast<unsigned char>(unit[0]) & 0x1f;
}

// The slices (coded pictures) among `units`, in order.
inline std::vector<std::string> Slices(const std::vector<std::string>& units) {
  std::vector<std::string> slices;
  for (const std::string& unit : units) {
    if (UnitType(unit) == 1 || UnitType(unit) == 5) {
      slices.push_back(unit);
    }
  }
  return slices;
}

// The NAL units of every video packet of the MP4 at `path` (four-byte
// lengths before each, as in the station's recordings), and how many packets.
inline std::vector<std::string> Mp4Units(const std::string& path, int* packets = nullptr) {
  std::vector<std::string> units;
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << path << " cannot be opened";
    return units;
  }
  std::unique_ptr<AVFormatContext, internal::InputCloser> input(opened);
  avformat_find_stream_info(opened, nullptr);
  const int video = av_find_best_stream(opened, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  std::unique_ptr<AVPacket, internal::Freer> packet(av_packet_alloc());
  int count = 0;
  while (av_read_frame(opened, packet.get()) >= 0) {
    if (packet->stream_index == video) {
      ++count;
      const std::uint8_t* data = packet->data;
      std::size_t left = static_cast<std::size_t>(packet->size);
      while (left >= 4) {
        const std::size_t length = (std::size_t{data[0]} << 24) | (std::size_t{data[1]} << 16) |
                                   (std::size_t{data[2]} << 8) | data[3];
        if (length > left - 4) {
          break;  // the last packet of a movie cut short
        }
        units.emplace_back(reinterpret_cast<const char*>(data + 4), length);
        data += 4 + length;
        left -= 4 + length;
      }
    }
    av_packet_unref(packet.get());
  }
  if (packets != nullptr) {
    *packets = count;
  }
  return units;
}

// What a decoder gets out of the raw H.264 stream in the file at `path`.
struct DecodedStream {
  int frames = 0;
  int width = 0;
  int height = 0;
  int profile = 0;
};

inline DecodedStream DecodeH264File(const std::string& path) {
  DecodedStream decoded;
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, path.c_str(), av_find_input_format("h264"), nullptr) < 0) {
    ADD_FAILURE() << path << " cannot be opened";
    return decoded;
  }
  std::unique_ptr<AVFormatContext, internal::InputCloser> input(opened);
  avformat_find_stream_info(opened, nullptr);
  const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
  std::unique_ptr<AVCodecContext, internal::Freer> decoder(avcodec_alloc_context3(h264));
  avcodec_parameters_to_context(decoder.get(), opened->streams[0]->codecpar);
  if (avcodec_open2(decoder.get(), h264, nullptr) < 0) {
    ADD_FAILURE() << "no H.264 decoder";
    return decoded;
  }
  std::unique_ptr<AVPacket, internal::Freer> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, internal::Freer> frame(av_frame_alloc());
  const auto receive = [&] {
    while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
      ++decoded.frames;
      decoded.width = frame->width;
      decoded.height = frame->height;
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(opened, packet.get()) >= 0) {
    avcodec_send_packet(decoder.get(), packet.get());
    av_packet_unref(packet.get());
    receive();
  }
  avcodec_send_packet(decoder.get(), nullptr);
  receive();
  decoded.profile = decoder->profile;
  return decoded;
}

}  // namespace tovira::dicom::test
