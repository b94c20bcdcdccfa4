#pragma once

// A test facility for whole-program tests, not for use at the station: with
// --simulated-foot-switch the station drives a simulated foot switch (the
// 8-byte protocol) instead of a USB device, and every SIGUSR1 the process
// receives presses the switch once and releases it. GUI thread only.

#include <QTimer>

#include "platform/SimulatedFootSwitch.h"

namespace tovira::app {

class SignalledFootSwitch final {
 public:
  SignalledFootSwitch();
  ~SignalledFootSwitch();
  SignalledFootSwitch(const SignalledFootSwitch&) = delete;
  SignalledFootSwitch& operator=(const SignalledFootSwitch&) = delete;

  platform::HidTransport& transport() { return device_; }

 private:
  void OnTick();

  platform::SimulatedFootSwitch device_;
  QTimer timer_;
  bool pressed_ = false;
};

}  // namespace tovira::app
