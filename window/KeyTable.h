#pragma once

// What a key does in each screen mode. The window looks keys up here before
// any control sees them; the owners of the actions bind them on the window.

#include <Qt>

namespace tovira::window {

enum class KeyAction {
  kPass,             // not consumed: ordinary handling
  kNothing,          // consumed, nothing happens
  kStill,            // set stillRequested
  kToggleFilter,     // flip the deinterlace setting
  kRecord,           // the record command
  kStop,             // the stop command
  kStopDisp,         // the stop-and-show-four-stills steps
  kTogglePlayback,   // play or hold
  kStepBack,         // hold one frame back
  kStepForward,      // hold one frame on
  kJumpForward,      // hold a tenth of the movie on
  kJumpBack,         // hold a tenth of the movie back
  kOpenRecording,    // open the last recording
  kLeavePlayback,    // end playback and show the four view
};

// The action of `key` (a Qt::Key) in screen mode `mode`.
KeyAction LookUpKey(int mode, int key);

}  // namespace tovira::window
