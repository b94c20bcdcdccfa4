#pragma once

// The station's cameras through OpenCV: index n is the video device
// /dev/videoN (V4L2). With the synthetic camera on, index 0 is instead a live
// test picture (colour bars at 30 frames/s, at the asked size) through the
// same capture path, for demonstrations and tests on machines without a camera.

#include "platform/Camera.h"

namespace tovira::platform {

// The test picture's size when none is asked for.
inline constexpr int kSyntheticDefaultWidth = 640;
inline constexpr int kSyntheticDefaultHeight = 480;

class OpenCvCameraFactory final : public CameraFactory {
 public:
  explicit OpenCvCameraFactory(bool syntheticCamera = false);

  // Any thread; each camera is used by one thread at a time.
  std::unique_ptr<Camera> Open(int index, int width, int height) override;

 private:
  bool syntheticCamera_;
};

}  // namespace tovira::platform
