#pragma once

// The commands that drive an examination: "record" asks for an ID and starts
// the live picture, "setid" shows the media of another ID, "stop" and
// "stopDisp" end the recording into playback or the four view, and the cancel
// command ends the station. GUI thread only.

#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "capture/CaptureWorker.h"
#include "capture/FootSwitchHook.h"
#include "platform/Camera.h"
#include "platform/GuiInbox.h"
#include "window/MainWindow.h"

namespace tovira::examination {

// What the ID keypad returned.
struct KeypadOutcome {
  bool accepted = false;  // Start capture, Set ID, Find or Enter
  int typedId = 0;
  int resultCode = 0;  // 1 Start capture or Enter, 2 Set ID, 3 Find
};

class CaptureControl final {
 public:
  // Opens the ID keypad with `typedId` and `resultCode` (0 start layout, 1
  // set layout) and returns when it closes.
  using KeypadRunner = std::function<KeypadOutcome(int typedId, int resultCode)>;

  // Registers the commands, keys and hooks on `mainWindow`. `runKeypad` defaults to
  // the real keypad over the window.
  CaptureControl(window::MainWindow& mainWindow, platform::CameraFactory& cameras,
                 KeypadRunner runKeypad = {},
                 capture::CaptureEnvironment environment = capture::SystemCaptureEnvironment());
  ~CaptureControl();
  CaptureControl(const CaptureControl&) = delete;
  CaptureControl& operator=(const CaptureControl&) = delete;

  void OnRecord();
  void OnSetId();
  void OnStop();
  void OnStopDisp();
  void OnCancel();

  // Starts a capture run for the current ID on the capture thread.
  void StartCaptureThread();

  // The foot switch that "record" starts and "record" and "stop" end; none
  // until one is installed (null removes it).
  void SetFootSwitch(capture::FootSwitchHook* footSwitch) { footSwitch_ = footSwitch; }

 private:
  KeypadOutcome RunRealKeypad(int typedId, int resultCode);
  // Stops both workers and waits until they have returned, at most a
  // second each; a scheduled playback of a stopped recording is cancelled.
  // False when the capture run has not returned in time.
  bool StopWorkers();
  void StopFootSwitch();
  // The end of "stop": plays the recording it closed, unless anything has
  // changed since.
  void PlayStoppedRecording();
  void ApplyIdQuery(bool fillFourView);
  void ApplyRequery(store::QueryOutcome outcome);
  // The end shared by an ID confirmed in "record" and "setid".
  void FinishIdChange();
  // Ends the capture run and files its recording. False when the run did
  // not return in time (a disk or camera that does not answer): the user is
  // told, and the recording is filed when the run reports it complete.
  bool CloseRecording();
  // Audits and indexes a complete recording.
  void FileRecording(const std::string& recording);
  // The end of "stopDisp": the four view.
  void ShowFourViewAfterStop();
  // Begins the examination of the ID the keypad closed on, with the worklist
  // entry chosen on it when that was its ID; a typed ID begins one only when
  // `typedIdBegins`.
  void BeginExamination(bool typedIdBegins);
  // Records `event` in the audit trail and tells the user when the trail fails.
  void Audit(store::AuditEvent event);

  window::MainWindow& mainWindow_;
  window::MainWindowState& state_;
  platform::CameraFactory& cameras_;
  KeypadRunner runKeypad_;
  capture::CaptureEnvironment environment_;
  capture::CaptureHooks hooks_;
  capture::FootSwitchHook* footSwitch_ = nullptr;
  // What the capture run hands to the window; a child of the window.
  platform::GuiInbox* inbox_;
  // "stop" shows the recording's first frame a moment before it plays; the
  // timer remembers what it was armed for.
  QTimer playAfterStop_;
  std::string playAfterStopPath_;
  std::uint64_t playAfterStopCapture_ = 0;
  std::uint64_t playAfterStopPlayback_ = 0;
  // Recordings of runs that did not return in time, by the run's generation.
  std::map<std::uint64_t, std::string> unfiledRecordings_;
};

}  // namespace tovira::examination
