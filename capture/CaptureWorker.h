#pragma once

// The live picture: one run of the capture loop opens the configured camera,
// then frame by frame stamps the ID and the time into the picture, appends it
// to the temporary movie, deinterlaces it when the filter is on, hands it to
// the window for display and saves it as a still when one was asked for.
//
// Who does what: the GUI thread builds the run's job (the ID, the capture
// size, the generation) and starts the run on state.captureThread, which
// sets captureRunning; it stops the run through captureThread (ask, then wait
// until the run has returned: stop, stopDisp, a camera change, the close).
// The run stamps and files everything under its job's ID, never under the
// current ID of the window, and polls its token once per frame. Its camera
// reads are bounded, and neither the movie writer nor the stills make the
// loop wait for the disk, so a stop is seen within a frame or two. stillRequested is set by the GUI
// thread (Enter, the stillcap button, the foot switch) and taken here; a request made before the
// run began is dropped. The window waits for a run at most a second: a run held by a camera open or
// a disk that does not answer finishes on its own.

#include <QImage>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "platform/Camera.h"
#include "store/MediaIndex.h"
#include "window/MainWindowState.h"

namespace tovira::capture {

// What one run works on, fixed on the GUI thread when it starts.
struct CaptureJob {
  int id = 0;     // stamped into every frame; the movie and the stills are filed under it
  int width = 0;  // the capture size asked of the camera
  int height = 0;
  std::uint64_t generation = 0;  // the run's number on captureThread
};

// The job for a run that starts now: the current ID and the capture size of
// the settings. GUI thread.
CaptureJob CaptureJobNow(const window::MainWindowState& state, std::uint64_t generation = 0);

// What a run hands to the window. Every hook is called on the capture thread
// and must only post to the GUI thread (it must not touch a widget).
struct CaptureHooks {
  // The newest frame, stamped (and deinterlaced when the filter is on), at
  // the size displaySize gives, 32-bit (QImage::Format_RGB32).
  std::function<void(QImage frame)> showFrame;
  // The size the window paints the live picture at (any thread); the frame
  // is scaled to it on the capture thread. None, or an empty size: the
  // frame's own size.
  std::function<QSize()> displaySize;
  // The frames the window has painted so far (any thread): the run's report
  // on standard error tells how many of its frames were seen.
  std::function<std::int64_t()> paintedFrames;
  // The camera delivers another size than asked; the setting already holds
  // the delivered size: lay the window out again and repaint.
  std::function<void()> captureSizeChanged;
  // The camera did not open. `message` is for the user; `showFourView` asks
  // the window to go to the four view (no camera at all). `generation` is the
  // run's: the window ignores the request of a run that is no longer current.
  std::function<void(std::uint64_t generation, std::string message, bool showFourView)>
      cameraFailed;
  // The camera stopped delivering pictures; the run ends and completes its
  // movie. The window closes the recording and leaves live mode.
  std::function<void(std::uint64_t generation, std::string message)> cameraLost;
  // A still was saved and appended to the index with the guard; the outcome
  // is the re-run query of the current ID, for the window to apply.
  std::function<void(store::QueryOutcome outcome)> stillAppended;
  // Something the user must know that does not end the run (a still that
  // could not be written, a movie that could not be started or that ended
  // early because the disk is full, a disk that is filling up).
  std::function<void(std::string message)> reportError;
  // The run has ended and `moviePath` is complete as far as the disk took it
  // (the stills of the run are filed too): the last thing a run does. The
  // window waits for a run only a short while; a recording it could not
  // wait for (a disk that does not answer) is filed here.
  std::function<void(std::uint64_t generation, std::string moviePath)> recordingComplete;
};

// A run ends by itself after ten hours of frames at the camera's rate.
inline constexpr std::int64_t kCaptureHours = 10;
// The environment's frame limit that stands for those ten hours.
inline constexpr std::int64_t kCaptureFrameLimit = -1;
// A camera that delivers no frame for this long has gone (unplugged); the run
// ends and keeps the recording made so far.
inline constexpr int kNoFrameTimeoutMs = 2000;
// A camera read that takes longer than this counts as failed, so that a stop
// is seen even while the camera hangs.
inline constexpr int kCameraReadBoundMs = 500;

// The free space of the store's disk is looked at before a recording starts
// and this often while it runs.
inline constexpr int kSpaceCheckMs = 5000;

// What a run takes from the world beside the camera: the clocks, the waits,
// the free space of the disk and the frame limit. The station uses
// SystemCaptureEnvironment(); tests stand in a clock they drive.
struct CaptureEnvironment {
  std::function<std::int64_t()> nowMs;  // a steady millisecond clock
  std::function<std::tm()> localTime;   // the local time now
  std::function<void(int ms)> sleepMs;  // waits on the capture thread
  // The bytes free for the user on the disk holding `path`; -1 when unknown.
  std::function<std::int64_t(const std::string& path)> freeBytes;
  std::int64_t frameLimit = kCaptureFrameLimit;  // or so many frames, for tests
};

CaptureEnvironment SystemCaptureEnvironment();

// Runs one capture run for `job` on the calling thread and returns when it
// has ended: asked to stop through `token`, at the frame limit, or when the
// camera is lost. Runs on the capture thread.
void RunCapture(window::MainWindowState& state, platform::CameraFactory& cameras,
                const CaptureHooks& hooks, const CaptureJob& job, const window::RunToken& token,
                const CaptureEnvironment& environment);

// For tests and benchmarks: a run for the current ID that stops when
// state.captureRunning is cleared (the caller sets it first). Runs on the
// capture thread.
void RunCapture(window::MainWindowState& state, platform::CameraFactory& cameras,
                const CaptureHooks& hooks);

// The same for tests, with the given clocks and frame limit.
void RunCapture(window::MainWindowState& state, platform::CameraFactory& cameras,
                const CaptureHooks& hooks, const CaptureEnvironment& environment);

}  // namespace tovira::capture
