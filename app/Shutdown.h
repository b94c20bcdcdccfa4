#pragma once

// The end of the station, after its window has closed: temporary recordings
// go to the trash and the settings are written back. GUI thread only.

#include <string>

#include "capture/FootSwitchHook.h"
#include "store/ConfigTable.h"

namespace tovira::window {
class MainWindow;
}

namespace tovira::app {

// The end of the window, in its order: a recording that was never stopped and
// every temporary medium the index lists go to the trash, then the settings
// are saved. `loaded` is what the load at start came to: a settings file that
// could not be read then is not written over, and the user is told so.
// Nothing on the way ends the station before the settings are saved: a move
// to the trash that fails or throws and a bad index line are reported and
// passed over. The foot switch's poll, if any, is ended first and waited for,
// so no press arrives during the shutdown.
void OnDestroy(window::MainWindow& mainWindow, const store::ConfigFileResult& loaded,
               capture::FootSwitchHook* footSwitch = nullptr);

// What the user is told at the end when the settings file at `settingsPath`
// was left as it was because it could not be read at start.
std::string SettingsNotSavedMessage(const std::string& settingsPath);

}  // namespace tovira::app
