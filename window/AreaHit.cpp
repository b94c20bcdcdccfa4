#include "window/AreaHit.h"

namespace tovira::window {

int AreaHit(const std::array<Rect, kControlRectCount>& ControlRects, int mode, int x, int y) {
  if (mode == kLiveMode) {
    return kNoArea;
  }
  const auto contains = [&](int area) {
    return ControlRects[static_cast<std::size_t>(area)].Contains(x, y);
  };
  // In playback the buttons beside the video come first: stillcap, >trim<
  // and the rest handle their own clicks.
  if (mode == kPlaybackMode) {
    for (int area = 21; area <= 26; ++area) {
      if (contains(area)) return area;
    }
  }
  // Areas 15 to 20 are never looked at here.
  int result = kNoArea;
  for (int area = 0; area <= kViewArea; ++area) {
    if (contains(area)) {
      result = area;
      break;
    }
  }
  // The hidden panes lie under the video and the large view: the view wins.
  if ((mode == kPlaybackMode || mode == kSingleViewMode) && contains(kViewArea)) {
    result = kViewArea;
  }
  return result;
}

}  // namespace tovira::window
