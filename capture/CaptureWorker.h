#pragma once

// The live picture: one run of the capture loop opens the configured camera,
// then frame by frame stamps the ID and the time into the picture, appends it
// to the temporary movie, deinterlaces it when the filter is on, hands it to
// the window for display and saves it as a still when one was asked for.
//
// Who does what: the GUI thread starts a run on state.captureThread and ends
// it by clearing state.captureRunning (stop, stopDisp, a camera change, the
// close); the run sets captureRunning itself at its start, before it opens
// the camera, polls it once per frame, and on its way out completes the movie
// and leaves captureRunning clear (also when the camera did not open). A stop
// that comes before the run has set the flag is lost, so a stop that must
// hold (the close) clears the flag again until captureThread is none. The GUI
// thread joins captureThread before the state goes. stillRequested is set by
// the GUI thread (Enter, the stillcap button, the foot switch) and cleared here.

#include <QImage>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "platform/Camera.h"
#include "store/MediaIndex.h"
#include "window/MainWindowState.h"

namespace tovira::capture {

// What a run hands to the window. Every hook is called on the capture thread
// and must only post to the GUI thread (it must not touch a widget).
struct CaptureHooks {
  // The newest frame, stamped (and deinterlaced when the filter is on).
  std::function<void(QImage frame)> showFrame;
  // The camera delivers another size than asked; the setting already holds
  // the delivered size: lay the window out again and repaint.
  std::function<void()> captureSizeChanged;
  // The camera did not open. `message` is for the user; `showFourView` asks
  // the window to go to the four view (no camera at all).
  std::function<void(std::string message, bool showFourView)> cameraFailed;
  // A still was saved and appended to the index with the guard; the outcome
  // is the re-run query of the current ID, for the window to apply.
  std::function<void(store::QueryOutcome outcome)> stillAppended;
  // Something the user must know that does not end the run (a still that
  // could not be written, a camera that stopped delivering pictures).
  std::function<void(std::string message)> reportError;
};

// Runs one capture run on the calling thread and returns when it has ended.
// The caller sets state.captureRunning before it starts the run; a run that
// finds it clear stops at once.
// Runs on the capture thread.
void RunCapture(window::MainWindowState& state, platform::CameraFactory& cameras,
                const CaptureHooks& hooks);

// A run ends by itself after this many frames: ten hours at 30 frames/s.
inline constexpr std::int64_t kCaptureFrameLimit = 1080000;
// A camera that delivers no frame for this long has gone (unplugged); the run
// ends and keeps the recording made so far.
inline constexpr int kNoFrameTimeoutMs = 2000;

// What a run takes from the world beside the camera: the clocks, the waits and
// the frame limit. The station uses SystemCaptureEnvironment(); tests stand
// in a clock they drive.
struct CaptureEnvironment {
  std::function<std::int64_t()> nowMs;  // a steady millisecond clock
  std::function<std::tm()> localTime;   // the local time now
  std::function<void(int ms)> sleepMs;  // waits on the capture thread
  std::int64_t frameLimit = kCaptureFrameLimit;
};

CaptureEnvironment SystemCaptureEnvironment();

// The same run with the given clocks and frame limit. Runs on the capture thread.
void RunCapture(window::MainWindowState& state, platform::CameraFactory& cameras,
                const CaptureHooks& hooks, const CaptureEnvironment& environment);

}  // namespace tovira::capture
