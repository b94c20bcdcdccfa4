#pragma once

// Where every control of the main window goes, computed from the client size
// and the capture size. Pure arithmetic on 32-bit integers, divisions
// truncating toward zero, so that it can be checked by numbers.

#include <array>
#include <map>

#include "window/MainWindowState.h"

namespace tovira::window {

// The smallest client area the layout lays out; a smaller one is laid out
// as if it had this size.
inline constexpr int kMinClientWidth = 850;
inline constexpr int kMinClientHeight = 500;

struct LayoutResult {
  int clientWidth = 0;  // as measured, unclamped
  int clientHeight = 0;
  Rect videoRect;
  int seekBarLeft = 0;
  int seekBarTop = 0;
  int seekBarWidth = 0;
  int seekBarHeight = 29;
  std::array<Rect, kControlRectCount> ControlRects{};
  std::map<int, Rect> controls;  // control id → geometry in client coordinates
};

// `captureWidth` and `captureHeight` come from the capture-size setting. A
// size that is not positive in both numbers is laid out as 640 × 480, so the
// aspect fit never divides by zero.
LayoutResult ComputeLayout(int clientWidth, int clientHeight, int captureWidth, int captureHeight);

}  // namespace tovira::window
