#pragma once

// The camera count found at start.

#include <functional>

#include "platform/Camera.h"

namespace tovira::platform {

inline constexpr int kMaxProbedCameras = 10;
inline constexpr int kProbePauseMs = 200;

// Opens cameras 0, 1, … 9 in turn and counts those that open before the first
// that does not (cameras 0 and 2 without 1 count 1). Each camera is let go at
// once, and `wait` is asked for a 200 ms pause after each one that opened, so
// the device is free again before the next open. GUI thread, at start.
int CountCameras(CameraFactory& cameras, const std::function<void(int ms)>& wait);

}  // namespace tovira::platform
