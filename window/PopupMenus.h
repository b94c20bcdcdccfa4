#pragma once

// The pop-up menus of the "menu" and "setrefer" buttons, built from tables.
// Each item carries its command id in QAction::data(); the window runs that
// command when the item is chosen. GUI thread only.

#include <QMenu>
#include <memory>
#include <string>
#include <vector>

#include "store/ConfigTable.h"

namespace tovira::window {

// The About item that ends both menus of the menu button (the command of the
// system menu's About entry).
inline constexpr int kAboutItem = 0x0010;
inline constexpr const char* kAboutItemText = "バージョン情報 Tovira2(&A)...";

// The "menu" button's pop-up in screen mode `mode`: menu 153 in playback and
// the views, menu 154 in live capture, nothing in any other mode. The
// deinterlace item of the filter's state is checked; menu 154 keeps only the
// first `cameraCount` camera items and checks the camera of settings entry 0.
// Each camera item shows the camera's name from `cameraNames` after its text.
std::unique_ptr<QMenu> BuildMainMenu(int mode, const store::ConfigTable& settings, int cameraCount,
                                     const std::vector<std::string>& cameraNames = {});

// The "setrefer" button's pop-up (menu 152): the ten reference sets under the
// names of settings entries 10 to 19, then "All files".
std::unique_ptr<QMenu> BuildReferenceMenu(const store::ConfigTable& settings);

// The command of a menu item; 0 for a separator.
int MenuItemCommand(const QAction& item);
// The item of `command`, or nullptr when the menu has none.
QAction* FindMenuItem(const QMenu& menu, int command);

}  // namespace tovira::window
