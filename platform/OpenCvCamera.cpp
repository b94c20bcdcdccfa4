#include "platform/OpenCvCamera.h"

#include <opencv2/videoio.hpp>
#include <string>

namespace tovira::platform {
namespace {

class OpenCvCamera final : public Camera {
 public:
  explicit OpenCvCamera(cv::VideoCapture capture) : capture_(std::move(capture)) {}

  bool isOpened() const override { return capture_.isOpened(); }
  bool read(cv::Mat& frame) override {
    if (!capture_.read(frame)) {
      frame.release();
      return false;
    }
    return !frame.empty();
  }
  int width() const override { return static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_WIDTH)); }
  int height() const override { return static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_HEIGHT)); }

 private:
  cv::VideoCapture capture_;
};

// Colour bars from GStreamer's test source, paced live at 30 frames/s; the sink
// keeps only the newest frames, as a camera does when nobody reads.
std::string SyntheticPipeline(int width, int height) {
  return "videotestsrc is-live=true pattern=smpte ! video/x-raw,width=" + std::to_string(width) +
         ",height=" + std::to_string(height) +
         ",framerate=30/1 ! videoconvert ! video/x-raw,format=BGR ! appsink drop=true "
         "max-buffers=2";
}

}  // namespace

OpenCvCameraFactory::OpenCvCameraFactory(bool syntheticCamera)
    : syntheticCamera_(syntheticCamera) {}

std::unique_ptr<Camera> OpenCvCameraFactory::Open(int index, int width, int height) {
  cv::VideoCapture capture;
  if (syntheticCamera_ && index == 0) {
    if (width <= 0 || height <= 0) {
      width = kSyntheticDefaultWidth;
      height = kSyntheticDefaultHeight;
    }
    capture.open(SyntheticPipeline(width, height), cv::CAP_GSTREAMER);
  } else if (index >= 0) {
    capture.open(index, cv::CAP_V4L2);
    if (capture.isOpened() && width > 0 && height > 0) {
      capture.set(cv::CAP_PROP_FRAME_WIDTH, width);
      capture.set(cv::CAP_PROP_FRAME_HEIGHT, height);
    }
  }
  return std::make_unique<OpenCvCamera>(std::move(capture));
}

}  // namespace tovira::platform
