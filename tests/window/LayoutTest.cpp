/*
 * Checks ComputeLayout, which turns a client size and a capture size into the video rectangle, the
 * seek bar band, the control rectangles by ID and the numbered areas in ControlRects. The expected
 * numbers are worked out in integer arithmetic, so a changed margin or order of division shows up
 * as a difference of pixels.
 */
#include "window/Layout.h"

#include <gtest/gtest.h>

#include "window/ControlIds.h"

namespace tovira::window {
namespace {

TEST(Layout, FullHdWindowWithVgaCapture) {
  const LayoutResult l = ComputeLayout(1920, 1080, 640, 480);
  // VH 902 exceeds 480: (1080 - 480 - 120) / 5 + 480 = 576; VW 1636 fits to 768.
  EXPECT_EQ(l.videoRect, (Rect{576, 247, 768, 576}));
  // The band starts 3 pixels under the video, 247 + 576 + 3 = 826, and shares its left edge and
  // width. The kSeekBar control is wider: it starts 10 pixels further left and ends 2 pixels past
  // the video.
  EXPECT_EQ(l.seekBarTop, 826);
  EXPECT_EQ(l.seekBarLeft, 576);
  EXPECT_EQ(l.seekBarWidth, 768);
  // P = 107, Q = 106, R = 141: the cells are 141 × 106 at x = 2, the panes start at 144.
  EXPECT_EQ(l.controls.at(kThumb0), (Rect{2, 2, 141, 106}));
  // Cells repeat every 107 pixels but are 106 high, which leaves one pixel between neighbours.
  EXPECT_EQ(l.controls.at(kThumb9), (Rect{2, 2 + 9 * 107, 141, 106}));
  EXPECT_EQ(l.controls.at(kPane0).left, 144);
  EXPECT_EQ(l.ControlRects[9], l.controls.at(kThumb9));
  EXPECT_EQ(l.ControlRects[14], l.videoRect);
  // The right column and the buttons beside the video.
  EXPECT_EQ(l.controls.at(kExit), (Rect{1836, 22, 82, 60}));
  EXPECT_EQ(l.controls.at(kStillCap), (Rect{576 + 768 + 8, 247, 55, 76}));
  EXPECT_EQ(l.controls.at(kTrim).top, 826 - 26);
  EXPECT_EQ(l.controls.at(kStop), (Rect{576 - 84 + 384, 247 - 82, 82, 80}));
  EXPECT_EQ(l.controls.at(kSeekBar), (Rect{566, 826, 780, 29}));
}

TEST(Layout, AreasTakeTheirControlsAndSomeStayEmpty) {
  const LayoutResult l = ComputeLayout(1920, 1080, 640, 480);
  // The ID display replaces setid in area 20.
  EXPECT_EQ(l.ControlRects[20], l.controls.at(kIdDisplay));
  EXPECT_EQ(l.ControlRects[26], l.controls.at(kRecord));
  EXPECT_EQ(l.ControlRects[16], l.controls.at(kMenuFrame1));
  for (int empty : {15, 18, 19}) {
    EXPECT_EQ(l.ControlRects[static_cast<std::size_t>(empty)], Rect{}) << empty;
  }
  // U is 537, the height of a pane, so the lower row starts at 2 + 537 + 2 = 541.
  const int U = (1080 - 6) / 2;
  EXPECT_EQ(l.ControlRects[13], (Rect{144 + l.controls.at(kPane0).width + 2, U + 4,
                                      l.controls.at(kPane0).width, U}));
}

TEST(Layout, SmallWindowsAreLaidOutAsTheSmallestSize) {
  const LayoutResult small = ComputeLayout(400, 300, 640, 480);
  const LayoutResult least = ComputeLayout(850, 500, 640, 480);
  // The result still reports the real client size; only the arithmetic works with 850 × 500.
  EXPECT_EQ(small.clientWidth, 400);
  EXPECT_EQ(small.clientHeight, 300);
  EXPECT_EQ(small.videoRect, least.videoRect);
  EXPECT_EQ(small.controls, least.controls);
  // 850 × 500: VH = 322, VW = 566 → fit by height: VW = 640 · 322 / 480 = 429.
  EXPECT_EQ(least.videoRect, (Rect{(850 - 429) / 2, (500 - 322) / 2 - 5, 429, 322}));
  // R = 4 · 48 / 3 = 64 is not above 82: the panes start at 85.
  EXPECT_EQ(least.controls.at(kPane0), (Rect{85, 2, (850 - 172) / 2, (500 - 6) / 2}));
}

TEST(Layout, WideCaptureFitsByWidth) {
  const LayoutResult l = ComputeLayout(1280, 1024, 1920, 1080);
  // VH = 846 is below 1080; VW = 996; 1920 · 846 > 1080 · 996 → VH = 1080 · 996 / 1920.
  EXPECT_EQ(l.videoRect.width, 996);
  // 560.25 is cut to 560.
  EXPECT_EQ(l.videoRect.height, 1080 * 996 / 1920);
}

TEST(Layout, CaptureSizeThatIsNotPositiveNeverDividesByZero) {
  const LayoutResult reference = ComputeLayout(1920, 1080, 640, 480);
  // One bad dimension is enough: 640 × 0 gives the same video rectangle as 640 × 480.
  for (const auto& [w, h] : {std::pair{0, 0}, {-1, -1}, {640, 0}, {0, 480}}) {
    EXPECT_EQ(ComputeLayout(1920, 1080, w, h).videoRect, reference.videoRect) << w << "," << h;
  }
}

}  // namespace
}  // namespace tovira::window
