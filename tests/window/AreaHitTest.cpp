#include <gtest/gtest.h>

#include "window/AreaHit.h"

namespace tovira::window {
namespace {

// A small screen: cells 0–9 in a column, four panes in a square with the view
// area over the middle of them, a playback button in the view and one over
// cell 0, and the setrefer area (never tested).
std::array<Rect, kControlRectCount> SmallScreen() {
  std::array<Rect, kControlRectCount> rects{};
  for (int k = 0; k < 10; ++k) {
    rects[static_cast<std::size_t>(k)] = {0, 10 * k, 10, 10};
  }
  rects[10] = {20, 0, 20, 20};
  rects[11] = {40, 0, 20, 20};
  rects[12] = {20, 20, 20, 20};
  rects[13] = {40, 20, 20, 20};
  rects[14] = {30, 10, 20, 20};
  rects[17] = {200, 0, 10, 10};
  rects[21] = {100, 0, 10, 10};
  rects[25] = {0, 0, 3, 3};
  rects[26] = {30, 10, 5, 5};
  return rects;
}

TEST(AreaHit, WhatLiesUnderAPointInEachMode) {
  struct Case {
    int x, y;
    int playback, fourView, singleView;
  };
  const Case cases[] = {
      {5, 15, 1, 1, 1},      // a cell
      {0, 10, 1, 1, 1},      // its top left corner belongs to it
      {10, 15, -1, -1, -1},  // its right edge does not
      {25, 5, 10, 10, 10},   // a pane beside the view
      {45, 25, 14, 13, 14},  // a pane under the view: the view wins in playback and single view
      {50, 20, 13, 13, 13},  // just right of the view
      {32, 12, 26, 10, 14},  // a playback button in the view comes first in playback only
      {2, 2, 25, 0, 0},      // a playback button over cell 0
      {102, 2, 21, -1, -1},  // the date button's place
      {202, 2, -1, -1, -1},  // setrefer's area is never tested
      {-5, -5, -1, -1, -1},
  };
  const auto rects = SmallScreen();
  for (const Case& c : cases) {
    EXPECT_EQ(AreaHit(rects, kLiveMode, c.x, c.y), -1) << c.x << "," << c.y;
    EXPECT_EQ(AreaHit(rects, kPlaybackMode, c.x, c.y), c.playback) << c.x << "," << c.y;
    EXPECT_EQ(AreaHit(rects, kFourViewMode, c.x, c.y), c.fourView) << c.x << "," << c.y;
    EXPECT_EQ(AreaHit(rects, kSingleViewMode, c.x, c.y), c.singleView) << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace tovira::window
