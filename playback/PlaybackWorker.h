#pragma once

// Playing a recorded movie back in the video area (screen mode 1).
//
// Who sets which flag, who waits:
// - A run plays the movie of its job (path, ID, frame rate, generation),
//   copied in on the GUI thread when it starts; every still is named from the
//   job's movie and re-queried for the job's ID, never from playPath or
//   currentId, which the window may change meanwhile.
// - playbackRunning is set and cleared by state.playbackThread: set when a run
//   starts, cleared when the GUI thread asks it to stop and when the run has
//   returned. The worker polls its token once per step, and again before it
//   shows or files a frame. A new run starts only once the old one has
//   returned (the thread's Start waits), so two workers never show frames or
//   write the seek state at the same time. A long seek is interrupted by a
//   stop.
// - playbackHeld / holdFrame: the GUI thread holds (pause, seek-bar press and
//   drag, arrow keys) and resumes; the worker also holds by itself at the end
//   mark (at the start mark) and at the end of the movie (at frame 0).
// - playbackFrame, shownFrameCount: published here for the seek bar and the
//   time strip. They count frame times at the job's rate (MovieReader's
//   positions), so they tell real time also in a movie with fewer frames
//   than frame times. trimStart, trimEnd and seekBarWidth are read on every
//   step.
// - stillRequested: set by the GUI thread (Enter, the stillcap button), taken
//   here: the frame on screen is filed as a still with a derived real date,
//   at most one a second (holding Enter files one still, not twenty). A
//   request made before the run began is dropped.
// The worker hands its frames and everything else through its hooks (the
// playback control puts frames into the video view, newest wins, and posts
// the rest to the GUI thread); it never touches a widget.

#include <QImage>
#include <cstdint>
#include <functional>
#include <string>

#include "store/MediaIndex.h"
#include "window/MainWindowState.h"

namespace tovira::playback {

// Playback paces frames at 33.3 ms (30 frames/s) whatever the movie says.
inline constexpr int kPlaybackFrameTenthsMs = 333;
// The longest wait for the next frame; a longer one is a gap in the recording.
inline constexpr int kLongestPaceMs = 299;
// While held the frame under holdFrame is looked at this often.
inline constexpr int kHeldStepMs = 50;
// Stills of the frame on screen are filed at most this often.
inline constexpr int kPlaybackStillSpacingMs = 1000;

struct PlaybackHooks {
  // A frame for the video area; `playMark` when the movie is held.
  std::function<void(QImage picture, bool playMark)> showFrame;
  // The play mark over what is shown (no frame could be read).
  std::function<void()> showPlayMark;
  // No picture at all: black under the play mark (a movie that cannot be read).
  std::function<void()> showNoPicture;
  // A still was filed; the outcome is the re-run query of the current ID.
  std::function<void(store::QueryOutcome outcome)> stillAppended;
  // Something the user must know (a still that could not be saved).
  std::function<void(std::string message)> reportError;
  // The loop has ended (the first frame of `moviePath` goes back on screen).
  std::function<void(const std::string& moviePath)> ended;
};

// What one run plays, fixed on the GUI thread when it starts.
struct PlaybackJob {
  std::string moviePath;  // the movie played; stills are named from it
  int id = 0;             // the ID whose media the window shows, re-queried after a still
  int fps = 30;           // the frame rate of the settings: positions count its frame times
  std::uint64_t generation = 0;
};

// The job for a run that starts now: playPath, the current ID and the frame
// rate of the settings. GUI thread.
PlaybackJob PlaybackJobNow(const window::MainWindowState& state);

struct PlaybackEnvironment {
  std::function<std::int64_t()> nowMs;  // a steady millisecond clock
  std::function<void(int ms)> sleepMs;
};

PlaybackEnvironment SystemPlaybackEnvironment();

// Seek-bar pixel `p` of a bar `width` wide as a frame of a movie of
// `frameCount` frames (p · frameCount / width; 0 for a bar of no width).
int PixelToFrame(int p, int frameCount, int width);

// Plays the job's movie until the token says stop. Runs on the playback thread.
void RunPlayback(window::MainWindowState& state, const PlaybackHooks& hooks, const PlaybackJob& job,
                 const window::RunToken& token, const PlaybackEnvironment& environment);

// For tests and benchmarks: plays state.playPath until state.playbackRunning
// is cleared (the caller sets it first). Runs on the playback thread.
void RunPlayback(window::MainWindowState& state, const PlaybackHooks& hooks,
                 const PlaybackEnvironment& environment);

// Hands the first frame of `moviePath` with the play mark to `hooks`
// (showFrame, or showNoPicture when the movie cannot be read); sets
// shownFrameCount. Any thread.
void ShowFirstFrame(window::MainWindowState& state, const PlaybackHooks& hooks,
                    const std::string& moviePath);

}  // namespace tovira::playback
