#pragma once

// The picture format a camera is asked for. Most USB grabbers deliver
// 1920 × 1080 at 30 or 60 frames/s only as MJPG (as raw YUYV they give 5
// frames/s), and V4L2 cameras start in their raw format: so MJPG is asked for
// first, at the capture size and the station's frame rate, then the raw
// formats (YUYV, NV12) at that size and rate, and the camera's own format is
// kept when it takes none of them.

#include <cstdint>
#include <string>

namespace tovira::platform {

constexpr std::uint32_t Fourcc(char a, char b, char c, char d) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}
inline constexpr std::uint32_t kMjpg = Fourcc('M', 'J', 'P', 'G');
inline constexpr std::uint32_t kYuyv = Fourcc('Y', 'U', 'Y', 'V');
inline constexpr std::uint32_t kNv12 = Fourcc('N', 'V', '1', '2');

struct StreamFormat {
  std::uint32_t fourcc = 0;  // 0: not asked for / not known
  int width = 0;             // 0: not asked for / not known
  int height = 0;
  double fps = 0;            // 0: not asked for / not known
};

// A camera's format controls: V4L2 through OpenCV, or a double in tests.
class FormatControl {
 public:
  virtual ~FormatControl() = default;
  // Asks for what `format` names (its zero fields are not asked for). The
  // camera may take something else: Current() tells what it took.
  virtual void Request(const StreamFormat& format) = 0;
  virtual StreamFormat Current() const = 0;
};

// Asks for MJPG at `width` × `height` (not asked when not positive) and
// `fps`; when the camera does not take MJPG, for YUYV, then NV12, at that size
// and rate; when it takes none, for its own first format again at that size
// and rate. Returns the format obtained (its rate may be below the asked).
StreamFormat NegotiateFormat(FormatControl& camera, int width, int height, double fps);

// "MJPG 1920x1080 at 30 frames/s".
std::string DescribeFormat(const StreamFormat& format);

}  // namespace tovira::platform
