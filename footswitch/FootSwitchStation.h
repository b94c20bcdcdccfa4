#pragma once

// The foot switch of the station's window: the capture control starts it
// when capture starts for an ID and ends it with the recording, the shutdown
// ends it, and a press files a still exactly as Enter does in the main window,
// whatever window has the keyboard focus. GUI thread only.

#include "capture/FootSwitchHook.h"
#include "examination/CaptureControl.h"
#include "footswitch/FootSwitch.h"
#include "platform/GuiInbox.h"
#include "platform/HidTransport.h"
#include "window/MainWindow.h"

namespace tovira::footswitch {

class FootSwitchStation final : public capture::FootSwitchHook {
 public:
  // Installs itself on `control`; `transport` and `timing` must outlive it.
  FootSwitchStation(window::MainWindow& mainWindow, examination::CaptureControl& control,
                    platform::HidTransport& transport, FootSwitchTiming& timing);
  // Ends the poll, waits for it and takes itself off the capture control.
  ~FootSwitchStation() override;
  FootSwitchStation(const FootSwitchStation&) = delete;
  FootSwitchStation& operator=(const FootSwitchStation&) = delete;

  void StartFootSwitch() override;
  void StopFootSwitch() override;
  // True while the poll, or one left behind by a device that did not
  // answer, has not returned.
  bool PollUnderWay() const { return footSwitch_.PollUnderWay(); }

  FootSwitch& footSwitch() { return footSwitch_; }

 private:
  window::MainWindow& mainWindow_;
  examination::CaptureControl& control_;
  // Presses and messages on their way to the GUI thread; what is still
  // waiting when the station goes is dropped.
  platform::GuiInbox inbox_;
  // Moves on when a poll has ended: a press handed over by an ended poll
  // (the operator pressed "stop" in the meantime) is dropped.
  std::atomic<std::uint64_t> pollEpoch_{0};
  FootSwitch footSwitch_;
};

// One press of the foot switch, on the GUI thread: the still command of Enter
// in the main window in its current screen mode (a still in live capture, a
// still of the frame on screen in playback). A dialog of the station open
// over the window (a keypad, a message, the trim dialog) keeps the press
// from doing anything: it must never confirm a half-typed ID.
void PressStillKey(window::MainWindow& mainWindow);

}  // namespace tovira::footswitch
