#include "dicom/VideoStream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "store/WholeMedia.h"

namespace tovira::dicom {
namespace {

constexpr int kMaxWidth = 1920;
constexpr int kMaxHeight = 1080;
constexpr int kMaxFps = 30;
// What the two H.264 formats allow: level 4.1 at up to 30 frames/s, 4.2 at up to 60.
constexpr int kLevel41 = 41;
constexpr int kLevel42 = 42;
constexpr double kMaxLevel42Fps = 60.0;
// A rate counts as a whole number of frames a second, or as one of the
// "× 1000/1001" rates of HD video, within this much.
constexpr double kRateTolerance = 0.01;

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

struct BsfFreer {
  void operator()(AVBSFContext* filter) const { av_bsf_free(&filter); }
};

// The stream's file while it is written: new and private, never longer than
// one object can carry, padded to an even length when it is finished, and
// removed when the work fails.
class StreamFile {
 public:
  StreamFile() = default;
  ~StreamFile() { Discard(); }
  StreamFile(const StreamFile&) = delete;
  StreamFile& operator=(const StreamFile&) = delete;

  VideoStream& stream() { return stream_; }

  // What an earlier run left under the name is replaced.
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

  // Closes and removes what was written.
  void Discard() {
    if (out_ >= 0) {
      ::close(out_);
      out_ = -1;
    }
    if (!stream_.path.empty()) {
      ::unlink(stream_.path.c_str());
      stream_.path.clear();
    }
  }

  // The finished stream; the file is the caller's from now on.
  VideoStream Release() {
    VideoStream stream = std::move(stream_);
    stream_ = VideoStream{};
    return stream;
  }

 private:
  int out_ = -1;
  VideoStream stream_;
};

// Reads the bits of a parameter set's payload (emulation prevention bytes
// taken out), refusing to read past its end.
class BitReader {
 public:
  explicit BitReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  bool ok() const { return ok_; }

  unsigned Bits(int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) {
      if (at_ >= bytes_.size() * 8) {
        ok_ = false;
        return 0;
      }
      value = (value << 1) | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u);
      ++at_;
    }
    return value;
  }

  // An unsigned Exp-Golomb number; a run of zeros longer than any number of
  // 32 bits is a fault.
  unsigned Unsigned() {
    int zeros = 0;
    while (ok_ && Bits(1) == 0) {
      if (++zeros > 31) {
        ok_ = false;
      }
    }
    if (!ok_) {
      return 0;
    }
    return static_cast<unsigned>((std::uint64_t{1} << zeros) - 1 + Bits(zeros));
  }

  int Signed() {
    const unsigned code = Unsigned();
    const int magnitude = static_cast<int>((code + 1) / 2);
    return code % 2 == 1 ? magnitude : -magnitude;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// What a sequence parameter set says of the decoder a stream needs.
struct SequenceParameters {
  int profile = 0;
  bool constrainedToBaseline = false;  // constraint_set1: a Main profile decoder decodes it
  int level = 0;
  unsigned chromaFormat = 1;  // 1: 4:2:0
  unsigned bitDepthLuma = 8;
  unsigned bitDepthChroma = 8;
  bool progressive = false;  // frames only, no fields
  // The frame rate the stream tells its decoder (its timing information:
  // two ticks a frame), 0/1 when it tells none.
  AVRational rate{0, 1};
};

// The profiles whose parameter sets tell the chroma format and bit depths.
bool HasChromaFormat(int profile) {
  constexpr std::array<int, 13> kProfiles = {100, 110, 122, 244, 44,  83, 86,
                                             118, 128, 138, 139, 134, 135};
  return std::find(kProfiles.begin(), kProfiles.end(), profile) != kProfiles.end();
}

void SkipScalingList(BitReader& bits, int size) {
  int last = 8;
  int next = 8;
  for (int j = 0; j < size && bits.ok(); ++j) {
    if (next != 0) {
      next = (last + bits.Signed() + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
}

// The sequence parameter set of the NAL unit `nal`; nothing when it is none
// or is cut short.
std::optional<SequenceParameters> ParseSequenceParameters(const std::uint8_t* nal,
                                                          std::size_t size) {
  if (size < 4 || (nal[0] & 0x1f) != 7) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> payload;
  payload.reserve(size);
  int zeros = 0;
  for (std::size_t i = 1; i < size; ++i) {
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;  // an emulation prevention byte
    }
    zeros = nal[i] == 0 ? zeros + 1 : 0;
    payload.push_back(nal[i]);
  }
  BitReader bits(std::move(payload));
  SequenceParameters sps;
  sps.profile = static_cast<int>(bits.Bits(8));
  const unsigned constraints = bits.Bits(8);
  sps.constrainedToBaseline = (constraints & 0x40) != 0;
  sps.level = static_cast<int>(bits.Bits(8));
  bits.Unsigned();  // its id
  if (HasChromaFormat(sps.profile)) {
    sps.chromaFormat = bits.Unsigned();
    if (sps.chromaFormat == 3) {
      bits.Bits(1);  // separate colour planes
    }
    sps.bitDepthLuma = bits.Unsigned() + 8;
    sps.bitDepthChroma = bits.Unsigned() + 8;
    bits.Bits(1);  // lossless bypass
    if (bits.Bits(1) == 1) {
      const int lists = sps.chromaFormat == 3 ? 12 : 8;
      for (int i = 0; i < lists && bits.ok(); ++i) {
        if (bits.Bits(1) == 1) {
          SkipScalingList(bits, i < 6 ? 16 : 64);
        }
      }
    }
  }
  bits.Unsigned();  // log2 of the largest frame number
  const unsigned orderType = bits.Unsigned();
  if (orderType == 0) {
    bits.Unsigned();
  } else if (orderType == 1) {
    bits.Bits(1);
    bits.Signed();
    bits.Signed();
    const unsigned cycle = bits.Unsigned();
    if (cycle > 255) {
      return std::nullopt;
    }
    for (unsigned i = 0; i < cycle && bits.ok(); ++i) {
      bits.Signed();
    }
  }
  bits.Unsigned();  // reference frames
  bits.Bits(1);     // gaps in frame numbers
  bits.Unsigned();  // width in macroblocks
  bits.Unsigned();  // height in macroblocks
  sps.progressive = bits.Bits(1) == 1;
  if (!sps.progressive) {
    bits.Bits(1);  // frames and fields mixed
  }
  bits.Bits(1);  // direct 8 × 8 inference
  const bool cropped = bits.Bits(1) == 1;
  for (int i = 0; cropped && i < 4; ++i) {
    bits.Unsigned();
  }
  if (!bits.ok()) {
    return std::nullopt;
  }
  // The usability information, for its timing.
  if (bits.Bits(1) == 1) {
    // An aspect ratio of its own takes two numbers more.
    if (bits.Bits(1) == 1 && bits.Bits(8) == 255) {
      bits.Bits(32);
    }
    if (bits.Bits(1) == 1) {  // overscan
      bits.Bits(1);
    }
    if (bits.Bits(1) == 1) {  // video signal type
      bits.Bits(4);
      if (bits.Bits(1) == 1) {  // colour description
        bits.Bits(24);
      }
    }
    if (bits.Bits(1) == 1) {  // chroma sample location
      bits.Unsigned();
      bits.Unsigned();
    }
    if (bits.Bits(1) == 1) {  // timing
      const unsigned tick = bits.Bits(32);
      const unsigned scale = bits.Bits(32);
      if (bits.ok() && tick > 0 && scale > 0) {
        av_reduce(&sps.rate.num, &sps.rate.den, scale, 2 * static_cast<std::int64_t>(tick),
                  INT32_MAX);
      }
    }
    // What follows the timing does not matter here; a set cut short before
    // its timing ends tells no rate (the container's is taken then).
    if (!bits.ok()) {
      sps.rate = AVRational{0, 1};
    }
  }
  return sps;
}

// The first sequence parameter set of an MP4's decoder configuration ("avcC").
std::optional<SequenceParameters> ParseDecoderConfiguration(const std::uint8_t* config,
                                                            std::size_t size) {
  if (config == nullptr || size < 8 || config[0] != 1 || (config[5] & 0x1f) == 0) {
    return std::nullopt;
  }
  const std::size_t length = (std::size_t{config[6]} << 8) | config[7];
  if (length > size - 8) {
    return std::nullopt;
  }
  return ParseSequenceParameters(config + 8, length);
}

// The recording's frame rate as a fraction: a whole number of frames a
// second, or one of the "× 1000/1001" rates (59.94); nothing for none.
std::optional<AVRational> NominalRate(AVRational rate) {
  if (rate.num <= 0 || rate.den <= 0) {
    return std::nullopt;
  }
  const double perSecond = av_q2d(rate);
  const long whole = std::lround(perSecond);
  const long hd = std::lround(perSecond * 1.001);
  if (std::fabs(perSecond - static_cast<double>(whole)) > kRateTolerance &&
      std::fabs(perSecond - static_cast<double>(hd) * 1000.0 / 1001.0) <= kRateTolerance) {
    return AVRational{static_cast<int>(hd * 1000), 1001};
  }
  return whole > 0 ? std::optional<AVRational>(AVRational{static_cast<int>(whole), 1})
                   : std::nullopt;
}

// The archive's format that takes a stream of these parameters at `rate`, or
// nothing. Main and Constrained Baseline are subsets of High: their streams
// are decoded by the archive's decoders as they are. Baseline without the
// constraint may use tools High does not have.
std::optional<H264Format> ArchiveFormatOf(const SequenceParameters& sps, AVRational rate, int width,
                                          int height) {
  const bool highOrSubset =
      sps.profile == 100 || sps.profile == 77 || (sps.profile == 66 && sps.constrainedToBaseline);
  if (!highOrSubset || sps.chromaFormat != 1 || sps.bitDepthLuma != 8 || sps.bitDepthChroma != 8 ||
      !sps.progressive || width <= 0 || height <= 0 || width > kMaxWidth || height > kMaxHeight) {
    return std::nullopt;
  }
  const double perSecond = av_q2d(rate);
  if (sps.level <= kLevel41 && perSecond <= kMaxFps + kRateTolerance) {
    return H264Format::kHighLevel41;
  }
  if (sps.level <= kLevel42 && perSecond <= kMaxLevel42Fps + kRateTolerance) {
    return H264Format::kHighLevel42;
  }
  return std::nullopt;
}

// Copies the H.264 stream of an MP4 recording into Annex B form, packet by
// packet, when one of the archive's formats takes it.
class StreamCopier {
 public:
  enum class End {
    kCopied,
    kNotTaken,  // not such a stream, or one beyond the formats: encode it again
    kDamaged,   // a packet could not be read: encode it again
    kFailed,    // stopped, or the stream cannot be written
  };

  explicit StreamCopier(const std::function<bool()>& keepGoing) : keepGoing_(keepGoing) {}

  End Run(const std::string& path, const std::string& streamPath) {
    if (!Open(path)) {
      return End::kNotTaken;
    }
    if ((error_ = file_.Create(streamPath))) {
      return End::kFailed;
    }
    const End end = Copy();
    if (end == End::kCopied && (error_ = file_.Finish())) {
      file_.Discard();
      return End::kFailed;
    }
    if (end != End::kCopied) {
      file_.Discard();
    }
    return end;
  }

  VideoStream Release() { return file_.Release(); }
  const std::string& error() const { return error_.value(); }

 private:
  bool Open(const std::string& path) {
    // A fragmented MP4 cut off by a crash may end in a partial box: its
    // packets are not all to be trusted.
    if (!path.ends_with(".mp4") || !store::IsWholeMovieContainer(path)) {
      return false;
    }
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
      return false;
    }
    input_.reset(format);
    if (avformat_find_stream_info(format, nullptr) < 0) {
      return false;
    }
    video_ = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video_ < 0) {
      return false;
    }
    const AVStream* stream = format->streams[video_];
    const AVCodecParameters* codec = stream->codecpar;
    if (codec->codec_id != AV_CODEC_ID_H264) {
      return false;
    }
    const auto sps = ParseDecoderConfiguration(codec->extradata,
                                               static_cast<std::size_t>(codec->extradata_size));
    // The rate the stream tells its decoder, which goes with it; else the
    // container's.
    const AVRational containerRate =
        stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    const auto rate = NominalRate(sps && sps->rate.num > 0 ? sps->rate : containerRate);
    if (!sps || !rate) {
      return false;
    }
    const auto archiveFormat = ArchiveFormatOf(*sps, *rate, codec->width, codec->height);
    if (!archiveFormat) {
      return false;
    }
    VideoStream& out = file_.stream();
    out.width = codec->width;
    out.height = codec->height;
    out.rateNumerator = rate->num;
    out.rateDenominator = rate->den;
    out.framesPerSecond = static_cast<int>(std::lround(av_q2d(*rate)));
    out.format = *archiveFormat;
    out.copied = true;

    const AVBitStreamFilter* toAnnexB = av_bsf_get_by_name("h264_mp4toannexb");
    AVBSFContext* filter = nullptr;
    if (toAnnexB == nullptr || av_bsf_alloc(toAnnexB, &filter) < 0) {
      return false;
    }
    filter_.reset(filter);
    if (avcodec_parameters_copy(filter->par_in, codec) < 0) {
      return false;
    }
    filter->time_base_in = stream->time_base;
    packet_.reset(av_packet_alloc());
    return av_bsf_init(filter) >= 0 && packet_;
  }

  End Copy() {
    // The parameter sets first, as the filter gives them in Annex B form: a
    // viewer can start decoding at the stream's first byte.
    const AVCodecParameters* parameters = filter_->par_out;
    if (parameters->extradata_size > 0 &&
        (error_ = file_.Append(parameters->extradata,
                               static_cast<std::size_t>(parameters->extradata_size)))) {
      return End::kFailed;
    }
    for (;;) {
      const int code = av_read_frame(input_.get(), packet_.get());
      if (code == AVERROR_EOF) {
        break;
      }
      if (code < 0) {
        return End::kDamaged;
      }
      if (keepGoing_ && !keepGoing_()) {
        av_packet_unref(packet_.get());
        error_ = "stopped before it was copied";
        return End::kFailed;
      }
      if (packet_->stream_index != video_) {
        av_packet_unref(packet_.get());
        continue;
      }
      // A decoder needs a key frame first: a stream that starts elsewhere
      // loses frames in any viewer.
      if ((packet_->flags & AV_PKT_FLAG_CORRUPT) != 0 ||
          (file_.stream().frames == 0 && (packet_->flags & AV_PKT_FLAG_KEY) == 0)) {
        av_packet_unref(packet_.get());
        return End::kDamaged;
      }
      ++file_.stream().frames;
      if (av_bsf_send_packet(filter_.get(), packet_.get()) < 0) {
        av_packet_unref(packet_.get());
        return End::kDamaged;
      }
      if (const End end = Collect(); end != End::kCopied) {
        return end;
      }
    }
    av_bsf_send_packet(filter_.get(), nullptr);
    if (const End end = Collect(); end != End::kCopied) {
      return end;
    }
    return file_.stream().frames > 0 ? End::kCopied : End::kNotTaken;
  }

  End Collect() {
    for (;;) {
      const int code = av_bsf_receive_packet(filter_.get(), packet_.get());
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) {
        return End::kCopied;
      }
      if (code < 0) {
        return End::kDamaged;
      }
      error_ = file_.Append(packet_->data, static_cast<std::size_t>(packet_->size));
      av_packet_unref(packet_.get());
      if (error_) {
        return End::kFailed;
      }
    }
  }

  std::unique_ptr<AVFormatContext, FormatCloser> input_;
  std::unique_ptr<AVBSFContext, BsfFreer> filter_;
  std::unique_ptr<AVPacket, PacketFreer> packet_;
  int video_ = -1;
  StreamFile file_;
  std::optional<std::string> error_;
  const std::function<bool()>& keepGoing_;
};

class Transcoder {
 public:
  explicit Transcoder(const std::function<bool()>& keepGoing) : keepGoing_(keepGoing) {}
  Transcoder(const Transcoder&) = delete;
  Transcoder& operator=(const Transcoder&) = delete;

  VideoStreamResult Run(const std::string& path, const std::string& streamPath) {
    VideoStreamResult result;
    std::optional<std::string> error = Open(path);
    if (!error) {
      error = file_.Create(streamPath);
    }
    if (!error) {
      error = Pump();
    }
    if (!error && stream_.frames == 0) {
      error = "the movie holds no frame that can be read.";
    }
    if (!error) {
      error = file_.Finish();
    }
    if (error) {
      file_.Discard();
      result.error = path + ": " + *error;
      return result;
    }
    result.stream = file_.Release();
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
    stream_.rateNumerator = fps;
    stream_.rateDenominator = 1;
    stream_.format = H264Format::kHighLevel41;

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
      auto error = file_.Append(encoded_->data, static_cast<std::size_t>(encoded_->size));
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
  StreamFile file_;
  VideoStream& stream_ = file_.stream();
  const std::function<bool()>& keepGoing_;
};

}  // namespace

VideoStreamResult EncodeH264(const std::string& moviePath, const std::string& streamPath,
                             const std::function<bool()>& keepGoing) {
  return Transcoder(keepGoing).Run(moviePath, streamPath);
}

VideoStreamResult MakeH264Stream(const std::string& moviePath, const std::string& streamPath,
                                 const std::function<bool()>& keepGoing) {
  StreamCopier copier(keepGoing);
  switch (copier.Run(moviePath, streamPath)) {
    case StreamCopier::End::kCopied:
      return {copier.Release(), std::nullopt};
    case StreamCopier::End::kFailed:
      return {std::nullopt, moviePath + ": " + copier.error()};
    case StreamCopier::End::kNotTaken:
    case StreamCopier::End::kDamaged:
      break;
  }
  return EncodeH264(moviePath, streamPath, keepGoing);
}

}  // namespace tovira::dicom
