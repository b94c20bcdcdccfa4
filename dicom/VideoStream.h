#pragma once

// A recording turned into the H.264 (MPEG-4 AVC) stream that a Video
// Endoscopic Image object carries: decoded with FFmpeg's libraries and
// encoded again as an Annex B byte stream of High profile, level 4.1, with
// its frame count and rate.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovira::dicom {

struct VideoStream {
  std::vector<std::uint8_t> bytes;  // Annex B: parameter sets in the stream
  int width = 0;
  int height = 0;
  int frames = 0;
  int framesPerSecond = 0;
};

struct VideoStreamResult {
  std::optional<VideoStream> stream;
  std::optional<std::string> error;
};

// At most 1920 × 1080 and 30 frames/s, as the transfer syntax allows; a movie
// beyond that is refused with a reason rather than sent altered.
// `keepGoing` is asked between packets: false ends the work with an error
// (the station is ending, or the sending was cancelled).
VideoStreamResult EncodeH264(const std::string& moviePath,
                             const std::function<bool()>& keepGoing = {});

}  // namespace tovira::dicom
