#pragma once

// A recording turned into the H.264 (MPEG-4 AVC) stream that a Video
// Endoscopic Image object carries, as an Annex B byte stream with its frame
// count and rate. A recording in H.264 (MP4) whose stream the archive's
// formats take goes as it is: its packets are copied, with the parameter sets
// in front, never decoded. Any other (WMV2, or an H.264 stream beyond those
// formats, or a damaged one) is decoded with FFmpeg's libraries and encoded
// again as High profile, level 4.1. The stream goes to a file as it is made,
// never into memory whole: an hour's recording gives gigabytes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tovira::dicom {

// The longest stream one object can carry: its pixel data's length is a
// 32-bit number (the last value marks an undefined length).
inline constexpr std::uint64_t kMaxStreamBytes = 0xfffffffeu;

// The archive's two H.264 formats, by what they allow a stream: High profile
// (and its subsets Main and Constrained Baseline, which every High profile
// decoder decodes), progressive, at most 1920 × 1080, and
enum class H264Format {
  kHighLevel41,  // level 4.1 at up to 30 frames/s
  kHighLevel42,  // level 4.2 at up to 60 frames/s: 1080p at 50, 59.94 or 60
};

// An H.264 stream on disk.
struct VideoStream {
  std::string path;  // Annex B: parameter sets in the stream
  // Bytes in the file: always even, as a DICOM value must be (a trailing zero
  // byte, which Annex B allows after the last unit, pads an odd stream).
  std::uint64_t bytes = 0;
  int width = 0;
  int height = 0;
  int frames = 0;
  int framesPerSecond = 0;  // whole frames a second: 60 for 59.94
  // The exact rate as a fraction, 60000/1001 for 59.94, for the frame time.
  int rateNumerator = 0;
  int rateDenominator = 1;
  H264Format format = H264Format::kHighLevel41;
  bool copied = false;  // the recording's own stream, not encoded again
};

struct VideoStreamResult {
  std::optional<VideoStream> stream;  // its file is the caller's to remove
  std::optional<std::string> error;   // with an error, no file is left
};

// Encodes the recording at `moviePath` into a new file at `streamPath`
// (mode 0600: it holds the patient's pictures; a file left there by an
// earlier run is replaced).
// At most 1920 × 1080 and 30 frames/s, as the transfer syntax allows; a movie
// beyond that, or one whose stream passes kMaxStreamBytes, is refused with a
// reason rather than sent altered.
// `keepGoing` is asked between packets: false ends the work with an error
// (the station is ending, or the sending was cancelled).
VideoStreamResult EncodeH264(const std::string& moviePath, const std::string& streamPath,
                             const std::function<bool()>& keepGoing = {});

// The stream of the recording at `moviePath` into a new file at `streamPath`
// (as EncodeH264): the recording's own H.264 when it is a complete MP4 whose
// stream one of the archive's formats takes, starting at a key frame and read
// to its end without a fault; else EncodeH264's. A copy that meets a damaged
// packet is dropped and the recording encoded again.
VideoStreamResult MakeH264Stream(const std::string& moviePath, const std::string& streamPath,
                                 const std::function<bool()>& keepGoing = {});

}  // namespace tovira::dicom
