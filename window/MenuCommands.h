#pragma once

// The "menu" and "setrefer" buttons with their pop-ups, the deinterlace switch
// pair ("deint", "deinton" and their menu items) and the camera choice. The
// window owns one; it registers its commands on the window. GUI thread only.

#include <QPoint>
#include <functional>

class QAction;
class QMenu;

namespace tovira::window {

class MainWindow;

class MenuCommands final {
 public:
  // Shows `menu` at a screen position and returns the chosen item, or nullptr
  // when the menu was dismissed.
  using MenuRunner = std::function<QAction*(QMenu& menu, QPoint screenPos)>;

  explicit MenuCommands(MainWindow& mainWindow);
  MenuCommands(const MenuCommands&) = delete;
  MenuCommands& operator=(const MenuCommands&) = delete;

  void OnMenu();
  void OnSetRefer();
  void OnDeinterlaceOff();
  void OnDeinterlaceOn();
  // Camera n (0 to 4): ends the capture run; the timer starts the next one.
  void OnCamera(int n);

  // Tests choose an item instead of the pointer.
  void SetMenuRunner(MenuRunner runner) { runMenu_ = std::move(runner); }

 private:
  void ShowAndDispatch(QMenu& menu, QPoint screenPos);

  MainWindow& mainWindow_;
  MenuRunner runMenu_;
};

}  // namespace tovira::window
