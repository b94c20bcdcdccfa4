#pragma once

// The video devices of the machine that can capture a picture. Every USB
// camera also registers a metadata node (the /dev/video1 after its
// /dev/video0) that delivers no picture; those are left out, so the cameras
// are numbered 0, 1, … in the order of their /dev/videoN numbers without gaps.

#include <optional>
#include <string>
#include <vector>

namespace tovira::platform {

// What a device node says of itself.
struct VideoNode {
  bool canCapture = false;  // the node itself delivers video frames
  std::string card;         // the device's name ("USB Video: USB Video")
};

// Where the nodes come from: the system, or a list in tests.
class VideoNodeSource {
 public:
  virtual ~VideoNodeSource() = default;
  // The paths of the video nodes ("/dev/video0", …), in any order.
  virtual std::vector<std::string> NodePaths() = 0;
  // Asks the node what it is; nothing when it cannot be opened or asked.
  virtual std::optional<VideoNode> Query(const std::string& path) = 0;
};

// /dev/video* asked with VIDIOC_QUERYCAP.
class SystemVideoNodes final : public VideoNodeSource {
 public:
  std::vector<std::string> NodePaths() override;
  std::optional<VideoNode> Query(const std::string& path) override;
};

struct CaptureDevice {
  int node = -1;     // N of /dev/videoN
  std::string card;  // the device's name
};

// The nodes that capture video, ordered by their numbers; paths that are not
// /dev/videoN with a number are left out. At most `limit` of them.
std::vector<CaptureDevice> FindCaptureDevices(VideoNodeSource& nodes, std::size_t limit = 10);

}  // namespace tovira::platform
