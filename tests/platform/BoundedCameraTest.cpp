#include "platform/BoundedCamera.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tovira::platform {
namespace {

using namespace std::chrono_literals;

// A camera whose reads wait for the test to let each one through.
class GatedCamera final : public Camera {
 public:
  explicit GatedCamera(std::atomic<int>& alive) : alive_(alive) { alive_.fetch_add(1); }
  ~GatedCamera() override { alive_.fetch_sub(1); }

  bool isOpened() const override { return true; }
  int width() const override { return 8; }
  int height() const override { return 6; }
  bool read(cv::Mat& frame) override {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 30s, [this] { return passes_ > 0; });
    --passes_;
    frame = cv::Mat(6, 8, CV_8UC3, cv::Scalar::all(++reads_));
    return true;
  }

  // Notifies under the lock: once the read has returned, the camera may be
  // let go on the reading thread at any moment.
  void Pass() {
    std::lock_guard lock(mutex_);
    ++passes_;
    changed_.notify_all();
  }

 private:
  std::atomic<int>& alive_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int passes_ = 0;
  int reads_ = 0;
};

TEST(BoundedCameraTest, AHangingReadFailsWithinTheBoundAndItsFrameComesLater) {
  std::atomic<int> alive{0};
  auto owned = std::make_unique<GatedCamera>(alive);
  GatedCamera* gated = owned.get();
  auto camera = WithBoundedReads(std::move(owned), 50ms);
  EXPECT_TRUE(camera->isOpened());
  EXPECT_EQ(camera->width(), 8);
  EXPECT_EQ(camera->height(), 6);

  cv::Mat frame(6, 8, CV_8UC3);
  EXPECT_FALSE(camera->read(frame));  // the camera hangs: the read gives up
  EXPECT_TRUE(frame.empty());
  gated->Pass();
  ASSERT_TRUE(camera->read(frame));  // the hanging read's frame
  EXPECT_EQ(frame.at<cv::Vec3b>(0, 0)[0], 1);
  gated->Pass();
  ASSERT_TRUE(camera->read(frame));
  EXPECT_EQ(frame.at<cv::Vec3b>(0, 0)[0], 2);
  camera.reset();
  EXPECT_EQ(alive.load(), 0);
}

TEST(BoundedCameraTest, LettingGoDuringAHangingReadNeitherWaitsNorLeaks) {
  std::atomic<int> alive{0};
  auto owned = std::make_unique<GatedCamera>(alive);
  GatedCamera* gated = owned.get();
  auto camera = WithBoundedReads(std::move(owned), 20ms);
  cv::Mat frame;
  EXPECT_FALSE(camera->read(frame));
  camera.reset();  // returns at once although the read still hangs
  EXPECT_EQ(alive.load(), 1);
  gated->Pass();
  // The reading thread lets the camera go once its read has returned.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (alive.load() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(alive.load(), 0);
}

}  // namespace
}  // namespace tovira::platform
