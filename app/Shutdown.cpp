#include "app/Shutdown.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/Trash.h"
#include "store/MediaNames.h"
#include "window/MainWindow.h"

namespace tovira::app {
namespace {

// Moves every medium with a temporary name that the index lists to the trash.
void RemoveTemporaryMedia(window::MainWindow& mainWindow) {
  window::MainWindowState& state = mainWindow.state();
  std::ifstream index(state.index.indexPath());
  std::string line;
  while (std::getline(index, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
      line.pop_back();
    }
    // Only a line that names a medium inside the store: one leading out of
    // it ("../") moves nothing.
    if (!store::IsStoreName(line) || !store::IsTemporary(line)) {
      continue;
    }
    const std::string path = store::FullPath(state.workDir, line);
    // A line that names no path the system can look at (too long, say) is
    // taken for a missing file.
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
      platform::MoveToRecycleBin(path, mainWindow.trash(), mainWindow.prompts());
    } else {
      mainWindow.prompts().ShowMessage("? at del21xx_datafile");
    }
  }
}

// Moves what the station does not keep to the trash. An error that stops
// it is returned, so that the settings are saved before it is shown.
std::string RemoveUnkeptMedia(window::MainWindow& mainWindow) {
  window::MainWindowState& state = mainWindow.state();
  try {
    // A recording that was never stopped is not kept. One whose run has not
    // returned (its disk does not answer) is left where it is: the next
    // start completes it and then moves it to the trash.
    const std::string recording = state.recordPath.get();
    if (state.ScreenMode.load() == window::kLiveMode && store::IsMedia(recording) &&
        !state.captureThread.AnyRunUnderWay()) {
      platform::MoveToRecycleBin(recording, mainWindow.trash(), mainWindow.prompts());
    }
    RemoveTemporaryMedia(mainWindow);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "an unknown error";
  }
  return {};
}

void SaveSettingsAtExit(window::MainWindow& mainWindow, const store::ConfigFileResult& loaded) {
  window::MainWindowState& state = mainWindow.state();
  if (loaded.unreadable) {
    mainWindow.prompts().ShowMessage(
        SettingsNotSavedMessage(state.workDir + '/' + std::string(store::kConfigFileName)));
    return;
  }
  const store::ConfigFileResult saved = store::SaveSettings(state.ConfigTable, state.workDir);
  if (saved.error) {
    mainWindow.prompts().ShowMessage(*saved.error);
  }
  if (saved.damageMessage) {
    mainWindow.prompts().ShowMessage(*saved.damageMessage);
  }
}

}  // namespace

std::string SettingsNotSavedMessage(const std::string& settingsPath) {
  return "The settings were not saved:\n" + settingsPath +
         "\ncould not be read when the station started, so it is left as it was. Check the "
         "file and its rights; settings changed since the start are lost.";
}

void OnDestroy(window::MainWindow& mainWindow, const store::ConfigFileResult& loaded,
               capture::FootSwitchHook* footSwitch) {
  if (footSwitch != nullptr) {
    footSwitch->StopFootSwitch();
  }
  const std::string stopped = RemoveUnkeptMedia(mainWindow);
  SaveSettingsAtExit(mainWindow, loaded);
  if (!stopped.empty()) {
    mainWindow.prompts().ShowMessage("Temporary recordings were not all moved to the trash: " +
                                     stopped);
  }
}

}  // namespace tovira::app
