#pragma once

// Which screen area of the main window lies under a client point in a screen
// mode: 0–9 the thumbnail cells, 10–13 the four panes, 14 the view area, and
// in playback also the buttons beside it (21–26). Pure; any thread.

#include <array>

#include "window/MainWindowState.h"

namespace tovira::window {

inline constexpr int kNoArea = -1;
// hitIndex after a press on the seek bar in playback.
inline constexpr int kSeekBarArea = -2;
inline constexpr int kViewArea = 14;

inline bool IsStripCell(int area) {
  return area >= 0 && area <= 9;
}
inline bool IsPane(int area) {
  return area >= 10 && area <= 13;
}

// The area of `ControlRects` under (x, y) in screen mode `mode`, or -1. In
// live capture no area is active; in playback and the single view the view
// area wins over a pane or cell that lies under it.
int AreaHit(const std::array<Rect, kControlRectCount>& ControlRects, int mode, int x, int y);

}  // namespace tovira::window
