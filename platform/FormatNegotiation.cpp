#include "platform/FormatNegotiation.h"

#include <cmath>

namespace tovira::platform {

StreamFormat NegotiateFormat(FormatControl& camera, int width, int height) {
  const StreamFormat initial = camera.Current();
  StreamFormat asked;
  asked.fourcc = kMjpg;
  asked.width = width > 0 && height > 0 ? width : 0;
  asked.height = width > 0 && height > 0 ? height : 0;
  asked.fps = kAskedFps;
  camera.Request(asked);
  const StreamFormat obtained = camera.Current();
  if (obtained.fourcc == kMjpg || initial.fourcc == 0 || initial.fourcc == kMjpg) {
    return obtained;
  }
  // MJPG refused: back to the camera's own format, still at the asked size.
  asked.fourcc = initial.fourcc;
  asked.fps = 0;
  camera.Request(asked);
  return camera.Current();
}

std::string DescribeFormat(const StreamFormat& format) {
  std::string text;
  if (format.fourcc == 0) {
    text = "unknown format";
  } else {
    for (int shift = 0; shift < 32; shift += 8) {
      const char c = static_cast<char>((format.fourcc >> shift) & 0xFF);
      text += c >= 32 && c < 127 ? c : '?';
    }
  }
  text += " " + std::to_string(format.width) + "x" + std::to_string(format.height) + " at ";
  const double rounded = std::round(format.fps * 100.0) / 100.0;
  std::string fps = std::to_string(rounded);
  fps.erase(fps.find_last_not_of('0') + 1);
  if (!fps.empty() && fps.back() == '.') {
    fps.pop_back();
  }
  return text + fps + " frames/s";
}

}  // namespace tovira::platform
