#pragma once

// Cameras by index, behind an interface so that tests and demos can stand in
// a camera of their own. Index n is /dev/videoN.

#include <memory>
#include <opencv2/core.hpp>

namespace tovira::platform {

class Camera {
 public:
  virtual ~Camera() = default;
  virtual bool isOpened() const = 0;
  // Reads the next frame, waiting for it. False when none came (unplugged,
  // ended); `frame` is then empty. The frame is the caller's: the camera fills
  // it (reusing its buffer when the size fits) and keeps no reference to it.
  virtual bool read(cv::Mat& frame) = 0;
  // The frame size the camera reports it delivers.
  virtual int width() const = 0;
  virtual int height() const = 0;
};

// Frames a second as a fraction (60000/1001 for 59.94).
struct FrameRate {
  int numerator = 30;
  int denominator = 1;
  double PerSecond() const {
    return denominator > 0 ? static_cast<double>(numerator) / denominator : 0.0;
  }
};

class CameraFactory {
 public:
  virtual ~CameraFactory() = default;
  // Opens camera `index` and asks it for `width` × `height` (a size that is
  // not positive is not asked for) at `rate`. Never null; the result may not
  // be open. The camera may deliver another size or rate than asked.
  virtual std::unique_ptr<Camera> Open(int index, int width, int height, FrameRate rate) = 0;
};

}  // namespace tovira::platform
