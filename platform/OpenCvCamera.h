#pragma once

// The station's cameras through OpenCV. Camera n is the n-th video device
// that can capture (see VideoDevices.h), opened through V4L2 and asked for
// MJPG first. With test pictures on, cameras 0 (and 1, when two are asked
// for) are instead live test pictures (colour bars, a moving ball, at the
// asked size and rate) through the same capture path, for
// demonstrations and tests on machines without a camera; the devices follow.

#include <string>
#include <vector>

#include "platform/Camera.h"
#include "platform/VideoDevices.h"

namespace tovira::platform {

// The test picture's size when none is asked for.
inline constexpr int kSyntheticDefaultWidth = 640;
inline constexpr int kSyntheticDefaultHeight = 480;
inline constexpr int kMaxSyntheticCameras = 2;

class OpenCvCameraFactory final : public CameraFactory {
 public:
  explicit OpenCvCameraFactory(int syntheticCameras = 0, std::vector<CaptureDevice> devices = {});

  // Any thread; each camera is used by one thread at a time. Writes one line
  // on standard error with the format obtained.
  std::unique_ptr<Camera> Open(int index, int width, int height, FrameRate rate) override;

  // The cameras, in their numbers' order: the test pictures, then the devices.
  int count() const;
  // A camera's name for the menu ("USB Video (/dev/video2)").
  std::vector<std::string> names() const;

 private:
  int syntheticCameras_;
  std::vector<CaptureDevice> devices_;
};

}  // namespace tovira::platform
