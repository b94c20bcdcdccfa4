#pragma once

// The foot switch as the capture control drives it. It lives in a higher
// layer (output/), which installs it on the capture control. GUI thread only.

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
