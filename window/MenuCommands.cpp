#include "window/MenuCommands.h"

#include <QCursor>
#include <QMenu>
#include <string>

#include "window/ControlIds.h"
#include "window/MainWindow.h"
#include "window/PopupMenus.h"

namespace tovira::window {

MenuCommands::MenuCommands(MainWindow& mainWindow)
    : mainWindow_(mainWindow),
      runMenu_([](QMenu& menu, QPoint screenPos) { return menu.exec(screenPos); }) {
  mainWindow_.RegisterCommand(kMenu, [this] { OnMenu(); });
  mainWindow_.RegisterCommand(kSetRefer, [this] { OnSetRefer(); });
  mainWindow_.RegisterCommand(kDeint, [this] { OnDeinterlaceOff(); });
  mainWindow_.RegisterCommand(kDeinterlaceOffItem, [this] { OnDeinterlaceOff(); });
  mainWindow_.RegisterCommand(kDeintOn, [this] { OnDeinterlaceOn(); });
  mainWindow_.RegisterCommand(kDeinterlaceOnItem, [this] { OnDeinterlaceOn(); });
  for (int n = 0; n < kCameraItemCount; ++n) {
    mainWindow_.RegisterCommand(kCamera1Item + n, [this, n] { OnCamera(n); });
  }
}

void MenuCommands::OnMenu() {
  const QPoint pointer = QCursor::pos();
  MainWindowState& state = mainWindow_.state();
  if (const auto menu =
          BuildMainMenu(state.ScreenMode.load(), state.ConfigTable, state.cameraCount,
                        state.cameraNames)) {
    ShowAndDispatch(*menu, pointer);
  }
}

void MenuCommands::OnSetRefer() {
  const QPoint pointer = QCursor::pos();
  const auto menu = BuildReferenceMenu(mainWindow_.state().ConfigTable);
  ShowAndDispatch(*menu, pointer);
}

void MenuCommands::ShowAndDispatch(QMenu& menu, QPoint screenPos) {
  // The chosen command runs after the menu has closed, as a posted command
  // would, so a dialog it opens does not run inside the menu.
  QAction* chosen = runMenu_ ? runMenu_(menu, screenPos) : nullptr;
  if (chosen != nullptr && !chosen->isSeparator()) {
    mainWindow_.OnCommand(MenuItemCommand(*chosen));
  }
}

void MenuCommands::OnDeinterlaceOff() {
  mainWindow_.state().ConfigTable.Set(store::kInterlaceFilter, "0");
  mainWindow_.ApplyDeinterlaceImages();
}

void MenuCommands::OnDeinterlaceOn() {
  mainWindow_.state().ConfigTable.Set(store::kInterlaceFilter, "1");
  mainWindow_.ApplyDeinterlaceImages();
}

void MenuCommands::OnCamera(int n) {
  MainWindowState& state = mainWindow_.state();
  state.ConfigTable.Set(store::kCameraNumber, std::to_string(n));
  state.ResetSeekState();
  // The capture loop is asked to end; its recording is abandoned, and the
  // timer moves it to the trash when it starts the next run three ticks after
  // this one has returned.
  state.captureThread.RequestStop();
  state.cameraRestartTicks = 3;
}

}  // namespace tovira::window
