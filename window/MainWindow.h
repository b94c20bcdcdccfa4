#pragma once

// The station's one window: its controls, the screen modes, the layout, the
// paint pass and timer 1, and the routing of commands and keys to the
// handlers the other folders register. GUI thread only.

#include <QDialog>
#include <QPoint>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/CanvasWidget.h"
#include "platform/Prompts.h"
#include "platform/Trash.h"
#include "window/KeyTable.h"
#include "window/MainWindowState.h"
#include "window/VideoView.h"

class QPushButton;
class QKeyEvent;

namespace tovira::window {

class InputRouting;
class MenuCommands;

inline constexpr const char* kTitle = "Tovira(64Bit) Version3.0 - 2022/3/10";

// What the window draws or starts through other folders (gallery, capture,
// playback), which fill these in when they are installed. Unset hooks do
// nothing (a query hook then answers "no").
struct WindowHooks {
  // Gallery: the strip, the views and the media of the screen areas.
  std::function<void(int from)> ShowStrip;
  std::function<void(int paneId, const std::string& relativeName)> DrawFitted;
  std::function<void(const std::string& relativeName)> ShowSingleView;
  std::function<void()> ShowFourView;
  std::function<void(const std::string& relativeName)> OpenMedia;
  std::function<bool(int area)> AreaHasMedia;
  std::function<bool(int area)> SelectedAreaEmpty;
  // The right button released at a client point (the picture menus).
  std::function<void(QPoint client)> OnRightButtonUp;
  // The wheel turned by `delta` (in eighths of a degree) over a client point.
  std::function<void(QPoint client, int delta)> OnWheel;

  // Playback: the first frame, the time strip, play or hold, the seek bar.
  std::function<void()> ShowFirstFrame;
  std::function<void()> ShowPlayTime;
  std::function<void()> TogglePlayback;
  // Starts playing playPath from its first frame (an earlier playback ends first).
  std::function<void()> StartPlayback;
  // The seek-bar position under a client point, or -1 when it is not on the bar.
  std::function<int(QPoint client)> SeekBarHit;
  std::function<void(QPoint client, int position)> SeekBarPress;
  std::function<void(QPoint client, int position)> SeekBarMove;
  std::function<void(QPoint client, int position)> SeekBarRelease;

  // Starts a capture run on state.captureThread (the camera restart).
  std::function<void()> StartCaptureThread;

  // The worklist: set only when a worklist server is configured. Shows the
  // list over `parent`; the chosen entry's examination ID, or nothing.
  std::function<std::optional<int>(QWidget* parent)> PickFromWorklist;
  // The archive: set only when an archive is configured. The medium (full
  // path) was deleted or given another ID: what of it waits unsent is
  // withdrawn, for the reason given.
  std::function<void(const std::string& medium, const std::string& reason)> WithdrawFromArchive;
};

class MainWindow final : public QDialog {
  Q_OBJECT

 public:
  MainWindow(MainWindowState& state, platform::Prompts& prompts, platform::Trash& trash,
             QWidget* parent = nullptr);
  ~MainWindow() override;

  MainWindowState& state() { return state_; }
  platform::Prompts& prompts() { return prompts_; }
  platform::Trash& trash() { return trash_; }
  WindowHooks& hooks() { return hooks_; }

  QWidget* control(int id) const;
  platform::CanvasWidget* canvas(int id) const;
  QPushButton* button(int id) const;
  VideoView* videoView() const { return videoView_; }

  // Commands: one handler per command id (buttons and menu items).
  void RegisterCommand(int id, std::function<void()> handler);
  void OnCommand(int id);

  // Keys: the key table says what a key does in the current screen mode; the
  // owner of each action binds it here. PreTranslateKey runs before any
  // control sees the key and returns true when the key was consumed.
  void BindKeyAction(KeyAction action, std::function<void()> handler);
  bool PreTranslateKey(int key);

  // Lays the controls out from the client size and the capture size.
  void Relayout();
  // Shows and hides the controls of mode `mode`; ScreenMode is set by the caller.
  void SwitchMode(int mode);
  // Asks for a paint pass (coalesced; runs from the event loop).
  void Invalidate();
  // The paint handler's drawing by ScreenMode: the strip, the views, the
  // counters and the ID display.
  void PaintPass();
  // Timer 1, every 100 ms once capture has been started.
  void StartTimer1();
  bool Timer1Active() const { return timer1_.isActive(); }
  // The station ends: timer 1 stops and no longer starts, so nothing is
  // started from a tick during the shutdown.
  void StopTimers();
  void OnTimer();

  // The three small painters.
  void DrawCounters(int dateCount);
  void DrawIdDisplay(int id);
  // form 1 normal, 2 reset.
  void DrawSeekBar(int form);

  // Puts the images of the filter's state (settings entry 1) on the two
  // deinterlace buttons: the one with the check mark shows the active state.
  void ApplyDeinterlaceImages();

  // The mouse and the playback and view keys; the menu buttons, the
  // deinterlace pair and the camera choice.
  InputRouting& input() { return *input_; }
  MenuCommands& menuCommands() { return *menuCommands_; }

  // Ends the window (the end of the cancel command).
  void EndDialog() { done(QDialog::Rejected); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void CreateControls();

  MainWindowState& state_;
  platform::Prompts& prompts_;
  platform::Trash& trash_;
  WindowHooks hooks_;
  std::map<int, QWidget*> controls_;
  VideoView* videoView_ = nullptr;
  std::map<int, std::function<void()>> commands_;
  std::map<KeyAction, std::function<void()>> keyActions_;
  QTimer timer1_;
  bool paintPending_ = false;
  bool ending_ = false;
  std::unique_ptr<InputRouting> input_;
  std::unique_ptr<MenuCommands> menuCommands_;
};

}  // namespace tovira::window
