/*
 * Builds the path of the help page and registers the command that opens it, reading the working
 * folder anew each time.
 */
#include "help/Help.h"

#include <filesystem>
#include <system_error>

#include "window/ControlIds.h"

namespace tovira::help {

std::optional<std::string> HelpPagePath(const std::string& workDir) {
  std::string path = workDir + "/Tovira2_Help/tovira.html";
  // size() leaves out the terminator, so 300 bytes is the longest path; the fixed part takes 25,
  // leaving 275 for workDir.
  if (path.size() >= kHelpPathBuffer) {
    return std::nullopt;
  }
  return path;
}

void InstallHelp(window::MainWindow& mainWindow, platform::ShellOpen& shell) {
  window::MainWindow* window = &mainWindow;
  platform::ShellOpen* desktop = &shell;
  mainWindow.RegisterCommand(window::kHelpItem, [window, desktop] {
    const std::optional<std::string> page = HelpPagePath(window->state().workDir);
    std::error_code ignored;
    // With the error_code overload, a missing page gives false instead of an exception.
    if (!page || !std::filesystem::is_regular_file(*page, ignored)) {
      window->prompts().ShowMessage(kNoHelpFileMessage);
      return;
    }
    if (!desktop->Open(*page)) {
      window->prompts().ShowMessage("The help page " + *page +
                                    " could not be opened: the desktop has no browser for it.");
    }
  });
}

}  // namespace tovira::help
