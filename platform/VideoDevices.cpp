/*
 * Finds the machine's cameras by scanning /dev for video nodes and asking them through Video4Linux
 * what they can do. FindCaptureDevices takes the paths from a node source, sorts them by number
 * and queries them in that order until enough can capture. A node that cannot be opened or asked
 * is passed over without an error.
 */
#include "platform/VideoDevices.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace tovira::platform {
namespace {

constexpr std::string_view kNodePrefix = "/dev/video";

// N of "/dev/videoN"; nothing for any other path.
std::optional<int> NodeNumber(const std::string& path) {
  if (path.size() <= kNodePrefix.size() || path.compare(0, kNodePrefix.size(), kNodePrefix) != 0) {
    return std::nullopt;
  }
  const char* first = path.data() + kNodePrefix.size();
  const char* last = path.data() + path.size();
  int number = -1;
  const auto [end, error] = std::from_chars(first, last, number);
  // The whole tail must be a number: "/dev/video10" gives 10, while "/dev/video1a" stops early,
  // "/dev/video-1" is negative and too large a number sets the error.
  if (error != std::errc() || end != last || number < 0) {
    return std::nullopt;
  }
  return number;
}

}  // namespace

std::vector<std::string> SystemVideoNodes::NodePaths() {
  std::vector<std::string> paths;
  std::error_code error;
  // With the error code, a /dev that cannot be opened yields no entries instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
    const std::string path = entry.path().string();
    if (NodeNumber(path)) {
      paths.push_back(path);
    }
  }
  return paths;
}

std::optional<VideoNode> SystemVideoNodes::Query(const std::string& path) {
  // Non-blocking: asking must not wait on a device another program streams from.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  v4l2_capability capability{};
  int result = -1;
  // A signal can interrupt the call before it is answered; only that case is tried again.
  do {
    result = ::ioctl(fd, VIDIOC_QUERYCAP, &capability);
  } while (result < 0 && errno == EINTR);
  ::close(fd);
  if (result < 0) {
    return std::nullopt;
  }
  // The capabilities of this node, not of the whole device it belongs to.
  const std::uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS)
                                 ? capability.device_caps
                                 : capability.capabilities;
  VideoNode node;
  node.canCapture = (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
  const auto* card = reinterpret_cast<const char*>(capability.card);
  // The name sits in a fixed-size field, so the length is bounded by it in case no terminator is
  // found.
  node.card.assign(card, strnlen(card, sizeof capability.card));
  return node;
}

std::vector<CaptureDevice> FindCaptureDevices(VideoNodeSource& nodes, std::size_t limit) {
  std::vector<std::pair<int, std::string>> numbered;
  for (const std::string& path : nodes.NodePaths()) {
    if (const std::optional<int> number = NodeNumber(path)) {
      numbered.emplace_back(*number, path);
    }
  }
  // Sorts by number, not by text, which would put video10 before video2.
  std::sort(numbered.begin(), numbered.end());
  std::vector<CaptureDevice> devices;
  for (const auto& [number, path] : numbered) {
    // Tested before the query, so no further node is opened once the limit is reached. It counts
    // capturing devices, not nodes looked at.
    if (devices.size() >= limit) {
      break;
    }
    const std::optional<VideoNode> node = nodes.Query(path);
    if (node && node->canCapture) {
      devices.push_back({number, node->card});
    }
  }
  return devices;
}

}  // namespace tovira::platform
