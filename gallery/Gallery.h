#pragma once

// The gallery of the main window: the thumbnail strip, the four view, the
// single view, the media of each screen area, the wheel and the right-button
// menus on media. It draws straight into the controls' canvases.
// GUI thread only.

#include <QObject>
#include <QPoint>
#include <functional>
#include <string>

#include "gallery/PictureCache.h"
#include "gallery/PictureMenus.h"
#include "window/MainWindow.h"

namespace tovira::gallery {

class GalleryCommands;

class Gallery final : public QObject {
 public:
  // Shows `menu` at the screen point and returns the picked command id, 0 for none.
  using MenuRunner = std::function<int(const PopupMenu& menu, QPoint global)>;

  explicit Gallery(window::MainWindow& mainWindow);

  // The strip: cell `cell` (0–9) from a full path, or light grey for "".
  void DrawThumbnail(int cell, const std::string& path);
  void ShowStrip(int from);

  // The media `relativeName` fitted into control `paneId`.
  void DrawFitted(int paneId, const std::string& relativeName);
  void ShowFourView();
  // Redraws the panes whose bits are set (pane 3 for any mask of 8 or more).
  void RedrawPanes(int mask);
  void ShowSingleView(const std::string& relativeName);
  // A click on media: a still to the single view, a movie to playback.
  void OpenMedia(const std::string& relativeName);

  int FindInMatchList(const std::string& name) const;
  bool AreaHasMedia(int area) const;
  // The full path of the media of `area`, "" when it has none.
  std::string AreaMediaPath(int area) const;
  // True for an area 0–14 whose media is empty; false for any other number.
  bool AreaEmpty(int area) const;
  bool SelectedAreaEmpty() const { return AreaEmpty(state_.hitIndex); }

  void OnWheel(QPoint client, int delta);
  void OnRightButtonUp(QPoint client);
  // Command 32786: the pane under the last right click shows nothing.
  void OnCancelImageDisplay();

  bool largeViewUsed() const { return largeViewUsed_; }
  PictureCache& cache() { return cache_; }
  // The searches, reference sets and file operations (set by InstallGallery).
  GalleryCommands& commands() { return *commands_; }
  void setCommands(GalleryCommands* commands) { commands_ = commands; }
  void setMenuRunner(MenuRunner runner) { menuRunner_ = std::move(runner); }

 private:
  // The media of `area` as the table of areas names it: a relative name, or
  // (the view area in playback) a full path.
  std::string AreaMedia(int area) const;
  // Draws the first frame of a movie fitted into `canvasId`; false when the
  // movie has no frame to show (the inner rectangle is light grey then).
  bool DrawFirstFrame(int canvasId, const std::string& fullPath);
  void SwitchTo(int mode);
  // Shows the single view and reports whether what it names could be shown.
  bool ShowSingleViewChecked(const std::string& relativeName);

  window::MainWindow& mainWindow_;
  window::MainWindowState& state_;
  PictureCache cache_;
  MenuRunner menuRunner_;
  GalleryCommands* commands_ = nullptr;  // a child of the window
  bool largeViewUsed_ = false;
};

// Creates the window's gallery (owned by `mainWindow`), fills the window's gallery
// hooks and registers command 32786, the command of control 1019, and the
// searches, reference sets and file operations of GalleryCommands.
Gallery& InstallGallery(window::MainWindow& mainWindow);

}  // namespace tovira::gallery
