#pragma once

// A recording turned into the H.264 (MPEG-4 AVC) stream that a Video
// Endoscopic Image object carries: decoded with FFmpeg's libraries and
// encoded again as an Annex B byte stream of High profile, level 4.1, with
// its frame count and rate. The stream goes to a file as it is encoded, never
// into memory whole: an hour's recording gives gigabytes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tovira::dicom {

// The longest stream one object can carry: its pixel data's length is a
// 32-bit number (the last value marks an undefined length).
inline constexpr std::uint64_t kMaxStreamBytes = 0xfffffffeu;

// An encoded stream on disk.
struct VideoStream {
  std::string path;  // Annex B: parameter sets in the stream
  // Bytes in the file: always even, as a DICOM value must be (a trailing zero
  // byte, which Annex B allows after the last unit, pads an odd stream).
  std::uint64_t bytes = 0;
  int width = 0;
  int height = 0;
  int frames = 0;
  int framesPerSecond = 0;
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

}  // namespace tovira::dicom
