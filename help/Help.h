#pragma once

// The Help command (32884, in both menus of the menu button): opens the
// practice's help page "Tovira2_Help/tovira.html" of the working folder with
// the desktop's browser, or says "no help-file." when there is none. GUI
// thread only.

#include <cstddef>
#include <optional>
#include <string>

#include "platform/ShellOpen.h"
#include "window/MainWindow.h"

namespace tovira::help {

inline constexpr const char* kNoHelpFileMessage = "no help-file.";
// The help path's buffer, terminator included.
inline constexpr std::size_t kHelpPathBuffer = 301;

// The help page below `workDir`, or nothing when the path does not fit its
// buffer: a path cut short would name another file.
std::optional<std::string> HelpPagePath(const std::string& workDir);

// Registers Help on the window; `shell` must outlive it.
void InstallHelp(window::MainWindow& mainWindow, platform::ShellOpen& shell);

}  // namespace tovira::help
