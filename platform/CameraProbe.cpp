/*
 * Counts cameras by opening one index after another until an open fails.
 */
#include "platform/CameraProbe.h"

namespace tovira::platform {

int CountCameras(CameraFactory& cameras, const std::function<void(int ms)>& wait) {
  int count = 0;
  for (int index = 0; index < kMaxProbedCameras; ++index) {
    // The temporary camera is destroyed with this condition, before the pause begins.
    if (!cameras.Open(index, 0, 0, {})->isOpened()) {
      break;
    }
    ++count;
    if (wait) {
      wait(kProbePauseMs);
    }
  }
  return count;
}

}  // namespace tovira::platform
