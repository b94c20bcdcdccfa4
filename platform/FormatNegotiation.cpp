#include "platform/FormatNegotiation.h"

#include <cmath>
#include <cstdio>

namespace tovira::platform {

StreamFormat NegotiateFormat(FormatControl& camera, int width, int height, double fps) {
  const StreamFormat initial = camera.Current();
  StreamFormat asked;
  asked.width = width > 0 && height > 0 ? width : 0;
  asked.height = width > 0 && height > 0 ? height : 0;
  asked.fps = fps > 0 ? fps : 0;
  for (const std::uint32_t fourcc : {kMjpg, kYuyv, kNv12}) {
    asked.fourcc = fourcc;
    camera.Request(asked);
    const StreamFormat obtained = camera.Current();
    if (obtained.fourcc == fourcc || initial.fourcc == 0) {
      return obtained;
    }
  }
  // None taken: back to the camera's own format, still at the asked size and rate.
  asked.fourcc = initial.fourcc;
  camera.Request(asked);
  return camera.Current();
}

std::string DescribeFormat(const StreamFormat& format) {
  char code[5] = "????";
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((format.fourcc >> (8 * i)) & 0xFF);
    code[i] = c >= 32 && c < 127 ? c : '?';
  }
  // Printed whole: GCC 12 misreads a chain of string additions at -O3.
  char text[96];
  std::snprintf(text, sizeof text, "%s %dx%d at %.4g frames/s",
                format.fourcc == 0 ? "unknown format" : code, format.width, format.height,
                std::round(format.fps * 100.0) / 100.0);
  return text;
}

}  // namespace tovira::platform
