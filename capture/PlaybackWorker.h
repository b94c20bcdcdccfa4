#pragma once

// Playing a recorded movie back in the video area (screen mode 1).
//
// Who sets which flag, who waits:
// - playbackRunning: the starter sets it before the worker starts (so a stop
//   asked for at once is never lost) and clears it to end playback; the
//   worker polls it once per step and never sets it. A new worker is started
//   only once the old one has returned (PlaybackControl::Start waits), so two
//   workers never show frames or write the seek state at the same time.
// - playbackHeld / holdFrame: the GUI thread holds (pause, seek-bar press and
//   drag, arrow keys) and resumes; the worker also holds by itself at the end
//   mark (at the start mark) and at the end of the movie (at frame 0).
// - playbackFrame, shownFrameCount: published here for the seek bar and the
//   time strip. trimStart, trimEnd and seekBarWidth are read on every step.
// - stillRequested: set by the GUI thread (Enter, the stillcap button), taken
//   here: the frame on screen is filed as a still with a derived real date.
// The worker hands frames to the video view (newest wins) and everything
// else to the GUI thread through its hooks; it never touches a widget.

#include <QImage>
#include <cstdint>
#include <functional>
#include <string>

#include "store/MediaIndex.h"
#include "window/MainWindowState.h"

namespace tovira::window {
class VideoView;
class CTovira2Dlg;
}  // namespace tovira::window

namespace tovira::capture {

// Playback paces frames at 33.3 ms (30 frames/s) whatever the movie says.
inline constexpr int kPlaybackFrameTenthsMs = 333;
// While held the frame under holdFrame is looked at this often.
inline constexpr int kHeldStepMs = 50;

struct PlaybackHooks {
  // A frame for the video area; `playMark` when the movie is held.
  std::function<void(QImage picture, bool playMark)> showFrame;
  // The play mark over what is shown (no frame could be read).
  std::function<void()> showPlayMark;
  // A still was filed; the outcome is the re-run query of the current ID.
  std::function<void(store::QueryOutcome outcome)> stillAppended;
  // Something the user must know (a still that could not be saved).
  std::function<void(std::string message)> reportError;
  // The loop has ended (the movie's first frame goes back on screen).
  std::function<void()> ended;
};

struct PlaybackEnvironment {
  std::function<std::int64_t()> nowMs;  // a steady millisecond clock
  std::function<void(int ms)> sleepMs;
};

PlaybackEnvironment SystemPlaybackEnvironment();

// Seek-bar pixel `p` of a bar `width` wide as a frame of a movie of
// `frameCount` frames (p · frameCount / width; 0 for a bar of no width).
int PixelToFrame(int p, int frameCount, int width);

// Plays state.playPath until state.playbackRunning is cleared.
// Runs on the playback thread.
void RunPlayback(window::MainWindowState& state, const PlaybackHooks& hooks,
                 const PlaybackEnvironment& environment);

// The first frame of state.playPath with the play mark over the video area;
// sets shownFrameCount. A movie that cannot be read shows black and the mark.
// Any thread.
void ShowFirstFrame(window::MainWindowState& state, window::VideoView& view);
void ShowFirstFrame(window::CTovira2Dlg& dlg);

}  // namespace tovira::capture
