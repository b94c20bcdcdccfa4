#pragma once

// The operator's direct input on the main window: left-button presses,
// releases and moves (seek bar, clicks on media, drops onto the panes, pane
// exchange, drag-scrolling of the strip) and the key actions of playback and
// the views. The window owns one and hands it the mouse events; the gallery
// and playback do the work through the window's hooks. GUI thread only.

#include <QPoint>
#include <string>

namespace tovira::window {

class MainWindow;
struct MainWindowState;
struct WindowHooks;

class InputRouting final {
 public:
  explicit InputRouting(MainWindow& mainWindow);
  InputRouting(const InputRouting&) = delete;
  InputRouting& operator=(const InputRouting&) = delete;

  // Left button and pointer moves, at client points of the window.
  void OnLeftButtonDown(QPoint client);
  void OnMouseMove(QPoint client);
  void OnLeftButtonUp(QPoint client);

  // Moves the strip by five entries per cell from cell `from` to cell `to`,
  // never below the start and never onto an empty group.
  void DragScrollStrip(int from, int to);

  // Set from a press on a media that can be dragged until the next release.
  bool dragActive() const { return dragActive_; }

  // Key actions.
  void OnLeavePlayback();
  void OnOpenRecording();

 private:
  void ReleaseInPlayback(int pressed, QPoint client, int seekPosition);
  void ReleaseInFourView(int pressed, QPoint client);
  void ReleaseInSingleView(int pressed, QPoint client);
  // Copies the strip entry of `cell` into the pane `pane` (10–13) and shows the four view.
  void DropOnPane(int cell, int pane);
  void OpenStripEntry(int cell);
  void OpenMedia(const std::string& relativeName);
  void ShowFourView();
  // Starts or holds playback, then holds it at the frame `target` gives.
  void HoldAfterToggle(int (*target)(int frame, int frameCount));

  MainWindow& mainWindow_;
  MainWindowState& state_;
  WindowHooks& hooks_;
  bool dragActive_ = false;
};

}  // namespace tovira::window
