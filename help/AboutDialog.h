#pragma once

// The About dialog: the product title, the icon and the maker; OK or Escape
// closes it. Opened by the last item of the menu button's menus. GUI thread
// only.

#include <QDialog>
#include <functional>

#include "window/MainWindow.h"

namespace tovira::help {

inline constexpr const char* kAboutCaption = "Tovira2　：　 静止画・動画キャプチャーソフト";
inline constexpr const char* kAboutMakerLine =
    "Tovira(64Bit) Version3.0  —  作成：Tovira2 開発チーム";

class AboutDialog final : public QDialog {
 public:
  explicit AboutDialog(QWidget* parent = nullptr);
};

// Runs the About dialog; the default is exec().
using AboutDialogRunner = std::function<void(AboutDialog& dialog)>;

// Registers the About item (window::kAboutItem) on the window.
void InstallAbout(window::MainWindow& mainWindow, AboutDialogRunner runner = {});

}  // namespace tovira::help
