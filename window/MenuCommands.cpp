#include "window/MenuCommands.h"

#include <QCursor>
#include <QMenu>
#include <string>

#include "window/CTovira2Dlg.h"
#include "window/ControlIds.h"
#include "window/PopupMenus.h"

namespace tovira::window {

MenuCommands::MenuCommands(CTovira2Dlg& dlg)
    : dlg_(dlg), runMenu_([](QMenu& menu, QPoint screenPos) { return menu.exec(screenPos); }) {
  dlg_.RegisterCommand(kMenu, [this] { OnMenu(); });
  dlg_.RegisterCommand(kSetRefer, [this] { OnSetRefer(); });
  dlg_.RegisterCommand(kDeint, [this] { OnDeinterlaceOff(); });
  dlg_.RegisterCommand(kDeinterlaceOffItem, [this] { OnDeinterlaceOff(); });
  dlg_.RegisterCommand(kDeintOn, [this] { OnDeinterlaceOn(); });
  dlg_.RegisterCommand(kDeinterlaceOnItem, [this] { OnDeinterlaceOn(); });
  for (int n = 0; n < kCameraItemCount; ++n) {
    dlg_.RegisterCommand(kCamera1Item + n, [this, n] { OnCamera(n); });
  }
}

void MenuCommands::OnMenu() {
  const QPoint pointer = QCursor::pos();
  MainWindowState& state = dlg_.state();
  if (const auto menu =
          BuildMainMenu(state.ScreenMode.load(), state.ConfigTable, state.cameraCount,
                        state.cameraNames)) {
    ShowAndDispatch(*menu, pointer);
  }
}

void MenuCommands::OnSetRefer() {
  const QPoint pointer = QCursor::pos();
  const auto menu = BuildReferenceMenu(dlg_.state().ConfigTable);
  ShowAndDispatch(*menu, pointer);
}

void MenuCommands::ShowAndDispatch(QMenu& menu, QPoint screenPos) {
  // The chosen command runs after the menu has closed, as a posted command
  // would, so a dialog it opens does not run inside the menu.
  QAction* chosen = runMenu_ ? runMenu_(menu, screenPos) : nullptr;
  if (chosen != nullptr && !chosen->isSeparator()) {
    dlg_.OnCommand(MenuItemCommand(*chosen));
  }
}

void MenuCommands::OnDeinterlaceOff() {
  dlg_.state().ConfigTable.Set(store::kInterlaceFilter, "0");
  dlg_.ApplyDeinterlaceImages();
}

void MenuCommands::OnDeinterlaceOn() {
  dlg_.state().ConfigTable.Set(store::kInterlaceFilter, "1");
  dlg_.ApplyDeinterlaceImages();
}

void MenuCommands::OnCamera(int n) {
  MainWindowState& state = dlg_.state();
  state.ConfigTable.Set(store::kCameraNumber, std::to_string(n));
  state.ResetSeekState();
  // The capture loop is asked to end; its recording is abandoned, and the
  // timer moves it to the trash when it starts the next run three ticks after
  // this one has returned.
  state.captureThread.RequestStop();
  state.cameraRestartTicks = 3;
}

}  // namespace tovira::window
