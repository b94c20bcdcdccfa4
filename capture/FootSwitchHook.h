#pragma once

// The foot switch as the examination's commands drive it. It lives in a
// higher room (footswitch/), which installs it on examination::CaptureControl.
// GUI thread only.

namespace tovira::capture {

class FootSwitchHook {
 public:
  virtual ~FootSwitchHook() = default;
  // Opens the switch and starts its poll; a poll left running ends first.
  virtual void StartFootSwitch() = 0;
  // Ends the poll and waits until it has returned.
  virtual void StopFootSwitch() = 0;
};

}  // namespace tovira::capture
