/*
 * Checks how CountCameras probes: upwards from index 0, ending at the first index without a camera
 * or after ten, with a pause after each camera found. The fake factory records the indices opened
 * and how many cameras are alive, and the pause is passed in as a callback, so nothing really
 * sleeps.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/CameraProbe.h"

namespace tovira::platform {
namespace {

// Cameras at the given indices; counts how many are open at once.
class ProbeCameras final : public CameraFactory {
 public:
  explicit ProbeCameras(std::set<int> present) : present_(std::move(present)) {}

  std::unique_ptr<Camera> Open(int index, int, int, FrameRate) override {
    opened.push_back(index);
    // A missing index still gives an object, one that is not open, and it counts as live until it
    // is destroyed.
    return std::make_unique<ProbeCamera>(*this, present_.count(index) > 0);
  }

  std::vector<int> opened;
  int live = 0;
  int mostLive = 0;

 private:
  class ProbeCamera final : public Camera {
   public:
    ProbeCamera(ProbeCameras& owner, bool open) : owner_(owner), open_(open) {
      owner_.mostLive = std::max(owner_.mostLive, ++owner_.live);
    }
    ~ProbeCamera() override { --owner_.live; }
    bool isOpened() const override { return open_; }
    bool read(cv::Mat& frame) override {
      frame.release();
      return false;
    }
    int width() const override { return 0; }
    int height() const override { return 0; }

   private:
    ProbeCameras& owner_;
    bool open_;
  };

  std::set<int> present_;
};

TEST(CountCamerasTest, CountsUpToTheFirstMissingIndex) {
  struct Case {
    std::set<int> present;
    int count;
  };
  const Case cases[] = {
      {{}, 0},
      {{0}, 1},
      {{0, 2}, 1},  // a gap ends the probe
      {{1, 2}, 0},
      {{0, 1, 2}, 3},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10},  // only 0 to 9 are probed
  };
  for (const Case& c : cases) {
    ProbeCameras cameras(c.present);
    std::vector<int> waits;
    const int count = CountCameras(cameras, [&](int ms) {
      EXPECT_EQ(cameras.live, 0) << "a camera is still open during the pause";
      waits.push_back(ms);
    });
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(waits, std::vector<int>(static_cast<std::size_t>(c.count), 200));
    // The failing probe is an open too: {0, 2} opens 0 and 1 for a count of 1. With eleven present
    // it stays at 10.
    EXPECT_EQ(cameras.opened.size(), static_cast<std::size_t>(std::min(c.count + 1, 10)));
    EXPECT_EQ(cameras.mostLive, 1);
    EXPECT_EQ(cameras.live, 0);
  }
}

}  // namespace
}  // namespace tovira::platform
