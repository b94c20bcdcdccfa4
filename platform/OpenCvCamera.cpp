/*
 * Opens a camera by its number, either as a generated GStreamer test picture or as a V4L2 device,
 * and wraps both in the same reading class. Test pictures take the low numbers and the devices
 * follow, a split that counting, naming and opening all rely on. A device's format is negotiated
 * while the capture is still local to the opening call; after that the capture moves into the
 * returned camera. A failed open also returns a camera, so the caller has to ask it whether it is
 * open.
 */
#include "platform/OpenCvCamera.h"

#include <algorithm>
#include <cstdio>
#include <opencv2/videoio.hpp>
#include <string>

#include "platform/FormatNegotiation.h"

namespace tovira::platform {
namespace {

class OpenCvCamera final : public Camera {
 public:
  explicit OpenCvCamera(cv::VideoCapture capture) : capture_(std::move(capture)) {}

  bool isOpened() const override { return capture_.isOpened(); }
  bool read(cv::Mat& frame) override {
    if (!capture_.read(frame)) {
      // Empties the frame so that the caller cannot take the picture of an earlier read for a new
      // one.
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

// A V4L2 camera's format through OpenCV's properties.
class OpenCvFormatControl final : public FormatControl {
 public:
  // Keeps only a reference, so the capture must outlive this object.
  explicit OpenCvFormatControl(cv::VideoCapture& capture) : capture_(capture) {}

  void Request(const StreamFormat& format) override {
    // The pixel format goes first because the sizes and rates a V4L2 camera offers depend on it.
    if (format.fourcc != 0) {
      capture_.set(cv::CAP_PROP_FOURCC, static_cast<double>(format.fourcc));
    }
    if (format.width > 0 && format.height > 0) {
      capture_.set(cv::CAP_PROP_FRAME_WIDTH, format.width);
      capture_.set(cv::CAP_PROP_FRAME_HEIGHT, format.height);
    }
    if (format.fps > 0) {
      capture_.set(cv::CAP_PROP_FPS, format.fps);
    }
  }
  // Reads back what is in force after a request, which may differ from what was asked; the
  // negotiation decides by this.
  StreamFormat Current() const override {
    StreamFormat format;
    format.fourcc = static_cast<std::uint32_t>(capture_.get(cv::CAP_PROP_FOURCC));
    format.width = static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_WIDTH));
    format.height = static_cast<int>(capture_.get(cv::CAP_PROP_FRAME_HEIGHT));
    format.fps = capture_.get(cv::CAP_PROP_FPS);
    return format;
  }

 private:
  cv::VideoCapture& capture_;
};

// Test pictures from GStreamer's test source, paced live at `rate`; the
// sink keeps only the newest frames, as a camera does when nobody reads.
std::string SyntheticPipeline(int index, int width, int height, FrameRate rate) {
  // The rate goes in as a fraction, as GStreamer caps want it: 30 and 1 give framerate=30/1. The
  // conversion to BGR gives the channel order OpenCV expects.
  return std::string("videotestsrc is-live=true pattern=") + (index == 0 ? "smpte" : "ball") +
         " ! video/x-raw,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
         ",framerate=" + std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator) +
         " ! videoconvert ! video/x-raw,format=BGR ! appsink drop=true max-buffers=2";
}

}  // namespace

// The clamp keeps the split between test pictures and devices valid: a request for 5 gives 2, a
// negative one 0.
OpenCvCameraFactory::OpenCvCameraFactory(int syntheticCameras, std::vector<CaptureDevice> devices)
    : syntheticCameras_(std::clamp(syntheticCameras, 0, kMaxSyntheticCameras)),
      devices_(std::move(devices)) {}

int OpenCvCameraFactory::count() const {
  return syntheticCameras_ + static_cast<int>(devices_.size());
}

std::vector<std::string> OpenCvCameraFactory::names() const {
  std::vector<std::string> names;
  for (int i = 0; i < syntheticCameras_; ++i) {
    names.push_back("Test picture " + std::to_string(i + 1));
  }
  for (const CaptureDevice& device : devices_) {
    // A device without a card name is listed as "Camera (/dev/video2)"; the number is the node's,
    // not the camera's.
    names.push_back((device.card.empty() ? std::string("Camera") : device.card) + " (/dev/video" +
                    std::to_string(device.node) + ")");
  }
  return names;
}

std::unique_ptr<Camera> OpenCvCameraFactory::Open(int index, int width, int height,
                                                  FrameRate rate) {
  if (rate.numerator <= 0 || rate.denominator <= 0) {
    // Either part being zero or negative replaces the whole rate by the default, so no zero
    // denominator reaches the pipeline.
    rate = FrameRate{};
  }
  cv::VideoCapture capture;
  if (index < 0 || index >= count()) {
    // A number out of range gives a camera that is not open, not a null pointer.
    return std::make_unique<OpenCvCamera>(std::move(capture));
  }
  const std::string name = names()[static_cast<std::size_t>(index)];
  if (index < syntheticCameras_) {
    // One missing side replaces both: 1280 by 0 becomes 640 by 480.
    if (width <= 0 || height <= 0) {
      width = kSyntheticDefaultWidth;
      height = kSyntheticDefaultHeight;
    }
    capture.open(SyntheticPipeline(index, width, height, rate), cv::CAP_GSTREAMER);
    if (capture.isOpened()) {
      std::fprintf(
          stderr, "tovira2: camera %d, %s: %s\n", index, name.c_str(),
          DescribeFormat({Fourcc('B', 'G', 'R', '3'), width, height, rate.PerSecond()}).c_str());
    }
  } else {
    // With 2 test pictures, camera 3 is devices_[1]. It is opened by its node number, which may
    // differ from both.
    const CaptureDevice& device = devices_[static_cast<std::size_t>(index - syntheticCameras_)];
    capture.open(device.node, cv::CAP_V4L2);
    if (capture.isOpened()) {
      // Lives only in this block, so its reference ends before the capture is moved out below.
      OpenCvFormatControl control(capture);
      const StreamFormat obtained = NegotiateFormat(control, width, height, rate.PerSecond());
      std::fprintf(stderr, "tovira2: camera %d, %s: %s\n", index, name.c_str(),
                   DescribeFormat(obtained).c_str());
    }
  }
  return std::make_unique<OpenCvCamera>(std::move(capture));
}

}  // namespace tovira::platform
