#pragma once

// The application: refuses a second copy, brings the station from nothing to
// the ID keypad, runs the window, and on the way out moves temporary
// recordings to the trash and writes the settings back. GUI thread only.

#include <memory>
#include <string>

#include "platform/Camera.h"
#include "platform/Prompts.h"
#include "platform/Trash.h"

namespace tovira::app {

struct StartOptions {
  // Cameras 0 (and 1) are test pictures (demos, tests); the devices follow.
  int syntheticCameras = 0;
  // Tests only: a simulated foot switch that SIGUSR1 presses, in place of
  // the USB device.
  bool simulatedFootSwitch = false;
  // The working folder; the current folder when empty. Created when missing.
  std::string workDir;
  // The installation's data folder: what it holds (the help folder, the
  // print templates) is copied into the working folder where missing.
  std::string dataDir;
};

class StationApp final {
 public:
  // `startPrompts` tells the user what stops the station from starting (a
  // second copy, a damaged settings file); message boxes when null.
  explicit StationApp(StartOptions options, platform::Prompts* startPrompts = nullptr)
      : options_(options), startPrompts_(startPrompts) {}

  // Runs the station; returns the process exit status (0 after an orderly
  // end, non-zero when the station could not start).
  int InitInstance();

 private:
  StartOptions options_;
  platform::Prompts* startPrompts_;
};

}  // namespace tovira::app
