#pragma once

// Playback in the main window: starting and holding the playback worker, the
// seek bar's pointer rules, the time strip, and the ">trim<" command that
// cuts the marked range out of the movie (or, with the marks at both ends,
// keeps a temporary recording whole). Registers its hooks and commands on
// the window. GUI thread only.

#include <functional>
#include <string>

#include "platform/GuiInbox.h"
#include "playback/PlaybackWorker.h"
#include "window/MainWindow.h"

namespace tovira::playback {

class CutProgressDialog;

// Hooks that put a worker's frames and marks into the window's video area.
PlaybackHooks VideoViewHooks(window::VideoView& view);

// The first frame of state.playPath with the play mark in the window's video
// area; sets shownFrameCount. GUI thread.
void ShowFirstFrame(window::MainWindow& mainWindow);

class PlaybackControl final {
 public:
  // Runs the progress dialog of a cut or of a recording kept whole and
  // returns its result (QDialog::Accepted or Rejected); the default runs it
  // modally over the window.
  using TrimDialogRunner = std::function<int(CutProgressDialog& dialog)>;

  explicit PlaybackControl(window::MainWindow& mainWindow, TrimDialogRunner runTrimDialog = {},
                           PlaybackEnvironment environment = SystemPlaybackEnvironment());
  ~PlaybackControl();
  PlaybackControl(const PlaybackControl&) = delete;
  PlaybackControl& operator=(const PlaybackControl&) = delete;

  // Starts a worker on playPath once an earlier one has ended; `held` leaves
  // playbackHeld as it is (a seek-bar press holds right after), else it is
  // cleared so the movie plays.
  void Start(bool held = false);
  // Tells the worker to end and waits (bounded) until it has.
  void Stop();
  bool Running() const;

  void TogglePlayback();
  void OnSeekBarPress(int p);
  void OnSeekBarMove(int p);
  void OnSeekBarRelease(int p);
  void ShowPlayTime();
  // ">trim<". Refused while the copy of an earlier one runs.
  void OnTrim();

 private:
  void ApplyRequery(store::QueryOutcome outcome);
  void KeepWholeRecording(const std::string& moviePath);
  void CutRange(const std::string& moviePath);
  // Runs the dialog through runTrimDialog_; OnTrim refuses while it runs.
  void RunTrimDialog(CutProgressDialog& dialog);

  window::MainWindow& mainWindow_;
  window::MainWindowState& state_;
  TrimDialogRunner runTrimDialog_;
  PlaybackEnvironment environment_;
  PlaybackHooks hooks_;
  platform::GuiInbox* inbox_;  // a child of the window
  bool trimRunning_ = false;
};

}  // namespace tovira::playback
