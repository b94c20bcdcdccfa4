// Which video devices become cameras, and in what order; what a camera is
// asked for.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/FormatNegotiation.h"
#include "platform/OpenCvCamera.h"
#include "platform/VideoDevices.h"

namespace tovira::platform {
namespace {

// Device nodes as a table: path → what the node says (nothing: cannot be asked).
class FakeNodes final : public VideoNodeSource {
 public:
  explicit FakeNodes(std::map<std::string, std::optional<VideoNode>> nodes)
      : nodes_(std::move(nodes)) {}
  std::vector<std::string> NodePaths() override {
    // Listed in reverse, as a directory may list them.
    std::vector<std::string> paths;
    for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it) {
      paths.push_back(it->first);
    }
    return paths;
  }
  std::optional<VideoNode> Query(const std::string& path) override { return nodes_.at(path); }

 private:
  std::map<std::string, std::optional<VideoNode>> nodes_;
};

std::vector<std::pair<int, std::string>> Found(
    std::map<std::string, std::optional<VideoNode>> nodes) {
  FakeNodes source(std::move(nodes));
  std::vector<std::pair<int, std::string>> found;
  for (const CaptureDevice& device : FindCaptureDevices(source)) {
    found.emplace_back(device.node, device.card);
  }
  return found;
}

const VideoNode kCapture{true, "Grabber"};
const VideoNode kMetadata{false, "Grabber"};

TEST(FindCaptureDevicesTest, OnlyCaptureNodesCountInNodeOrder) {
  using Found_ = std::vector<std::pair<int, std::string>>;
  // A camera with its metadata node, then a second camera: cameras 0 and 1.
  EXPECT_EQ(Found({{"/dev/video0", kCapture},
                   {"/dev/video1", kMetadata},
                   {"/dev/video2", VideoNode{true, "Webcam"}}}),
            (Found_{{0, "Grabber"}, {2, "Webcam"}}));
  // Numbers order, not text order: video10 after video9.
  EXPECT_EQ(Found({{"/dev/video10", kCapture}, {"/dev/video9", VideoNode{true, "Nine"}}}),
            (Found_{{9, "Nine"}, {10, "Grabber"}}));
  // A node that cannot be asked (busy, no rights) and paths that are no video node.
  EXPECT_EQ(Found({{"/dev/video0", std::nullopt},
                   {"/dev/video1", kCapture},
                   {"/dev/videox", kCapture},
                   {"/dev/video", kCapture},
                   {"/dev/video-1", kCapture}}),
            (Found_{{1, "Grabber"}}));
  EXPECT_EQ(Found({}), Found_{});
}

TEST(FindCaptureDevicesTest, KeepsAtMostTheLimit) {
  std::map<std::string, std::optional<VideoNode>> nodes;
  for (int n = 0; n < 14; ++n) {
    nodes["/dev/video" + std::to_string(n)] = kCapture;
  }
  FakeNodes source(nodes);
  EXPECT_EQ(FindCaptureDevices(source).size(), 10u);
}

TEST(OpenCvCameraFactoryTest, TestPicturesComeFirstThenTheDevices) {
  const OpenCvCameraFactory none(0, {{0, "Grabber"}, {2, ""}});
  EXPECT_EQ(none.count(), 2);
  EXPECT_EQ(none.names(), (std::vector<std::string>{"Grabber (/dev/video0)", "Camera (/dev/video2)"}));
  const OpenCvCameraFactory two(2, {{4, "Grabber"}});
  EXPECT_EQ(two.count(), 3);
  EXPECT_EQ(two.names()[1], "Test picture 2");
  EXPECT_EQ(two.names()[2], "Grabber (/dev/video4)");
}

TEST(OpenCvCameraFactoryTest, TheSecondTestPictureIsCameraOne) {
  OpenCvCameraFactory cameras(2);
  const auto camera = cameras.Open(1, 320, 240, {});
  ASSERT_TRUE(camera->isOpened());
  cv::Mat frame;
  ASSERT_TRUE(camera->read(frame));
  EXPECT_EQ(frame.size(), cv::Size(320, 240));
  EXPECT_FALSE(cameras.Open(2, 320, 240, {})->isOpened());  // no camera 2
}

// A camera's format controls that take only the formats it knows, and
// remember what they were asked.
class FakeFormats final : public FormatControl {
 public:
  FakeFormats(StreamFormat initial, std::vector<std::uint32_t> known, cv::Size largest)
      : current_(initial), known_(std::move(known)), largest_(largest) {}
  void Request(const StreamFormat& format) override {
    requests.push_back(format);
    if (format.fourcc != 0 &&
        std::find(known_.begin(), known_.end(), format.fourcc) != known_.end()) {
      current_.fourcc = format.fourcc;
    }
    if (format.width > 0) {
      current_.width = std::min(format.width, largest_.width);
      current_.height = std::min(format.height, largest_.height);
    }
    if (format.fps > 0) {
      current_.fps = current_.fourcc == kMjpg ? format.fps : 5;
    }
  }
  StreamFormat Current() const override { return current_; }
  std::vector<StreamFormat> requests;

 private:
  StreamFormat current_;
  std::vector<std::uint32_t> known_;
  cv::Size largest_;
};

TEST(NegotiateFormatTest, AsksForMjpgThenTheRawFormatsAtTheStationsRate) {
  const std::uint32_t kGrey = Fourcc('G', 'R', 'E', 'Y');
  struct Case {
    const char* name;
    std::vector<std::uint32_t> known;  // the formats the camera takes
    double fps;                        // the station's rate
    std::vector<std::uint32_t> asked;  // the formats asked for, in order
    const char* obtained;
  };
  const Case cases[] = {
      {"grabber at 60", {kYuyv, kMjpg}, 60, {kMjpg}, "MJPG 1920x1080 at 60 frames/s"},
      {"grabber at 59.94", {kMjpg}, 60000.0 / 1001, {kMjpg}, "MJPG 1920x1080 at 59.94 frames/s"},
      {"webcam of YUYV", {kYuyv}, 60, {kMjpg, kYuyv}, "YUYV 1920x1080 at 5 frames/s"},
      {"NV12 only", {kNv12}, 30, {kMjpg, kYuyv, kNv12}, "NV12 1920x1080 at 5 frames/s"},
      {"own format only",
       {kGrey},
       30,
       {kMjpg, kYuyv, kNv12, kGrey},
       "GREY 1920x1080 at 5 frames/s"},
  };
  for (const Case& c : cases) {
    FakeFormats camera({c.known.front(), 640, 480, 30}, c.known, {1920, 1080});
    const StreamFormat got = NegotiateFormat(camera, 1920, 1080, c.fps);
    ASSERT_EQ(camera.requests.size(), c.asked.size()) << c.name;
    for (std::size_t i = 0; i < c.asked.size(); ++i) {
      EXPECT_EQ(camera.requests[i].fourcc, c.asked[i]) << c.name << " request " << i;
      EXPECT_EQ(camera.requests[i].width, 1920) << c.name;
      EXPECT_DOUBLE_EQ(camera.requests[i].fps, c.fps) << c.name << " request " << i;
    }
    EXPECT_EQ(DescribeFormat(got), c.obtained) << c.name;
  }

  // No capture size: the size is not asked for.
  FakeFormats any({kYuyv, 640, 480, 30}, {kMjpg}, {1920, 1080});
  NegotiateFormat(any, 0, 0, 30);
  EXPECT_EQ(any.requests[0].width, 0);
}

}  // namespace
}  // namespace tovira::platform
