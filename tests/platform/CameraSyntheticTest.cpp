/*
 * Checks the camera factory in its synthetic mode, where frames are generated and no device is
 * needed.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "platform/OpenCvCamera.h"

namespace tovira::platform {
namespace {

TEST(SyntheticCameraTest, DeliversLiveFramesAtTheAskedSize) {
  struct Case {
    int askedWidth;
    int askedHeight;
    cv::Size delivered;
  };
  // Asking for 0 x 0 means no wish, and the default size is delivered.
  for (const Case c : {Case{640, 480, {640, 480}}, Case{320, 240, {320, 240}},
                       Case{0, 0, {kSyntheticDefaultWidth, kSyntheticDefaultHeight}}}) {
    SCOPED_TRACE(testing::Message() << c.askedWidth << " x " << c.askedHeight);
    OpenCvCameraFactory cameras(true);
    const std::unique_ptr<Camera> camera = cameras.Open(0, c.askedWidth, c.askedHeight, {});
    ASSERT_TRUE(camera->isOpened());
    EXPECT_EQ(camera->width(), c.delivered.width);
    EXPECT_EQ(camera->height(), c.delivered.height);
    cv::Mat first;
    cv::Mat frame;
    ASSERT_TRUE(camera->read(first));
    // Reads on into the same Mat, so the checks below see the fourth frame and show that size and
    // type hold beyond the first.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(camera->read(frame));
    }
    EXPECT_EQ(frame.size(), c.delivered);
    EXPECT_EQ(frame.type(), CV_8UC3);
    // Colour bars, not an empty picture.
    EXPECT_GT(cv::norm(frame, cv::NORM_L1), 0);
  }
}

TEST(SyntheticCameraTest, NegativeIndexIsNoCamera) {
  // Open returns an object even here, so the test asks isOpened() and does not compare with null.
  OpenCvCameraFactory cameras(true);
  EXPECT_FALSE(cameras.Open(-1, 640, 480, {})->isOpened());
}

}  // namespace
}  // namespace tovira::platform
