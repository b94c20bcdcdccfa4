#include "capture/CaptureControl.h"

#include <chrono>

#include "capture/PlaybackWorker.h"
#include "keypads/CGetNewID.h"
#include "platform/GuiInbox.h"
#include "store/MediaNames.h"
#include "window/ControlIds.h"

namespace tovira::capture {
namespace {

using std::chrono::milliseconds;

// How long the window waits for a worker that was told to stop. A capture
// run ends within a frame; the bound only keeps a stuck camera from
// freezing the window.
constexpr milliseconds kWorkerStopBound{5000};
// How long "stop" shows the recording's first frame before it plays.
constexpr int kPlayAfterStopMs = 500;

}  // namespace

CaptureControl::CaptureControl(window::CTovira2Dlg& dlg, platform::CameraFactory& cameras,
                               KeypadRunner runKeypad)
    : dlg_(dlg),
      state_(dlg.state()),
      cameras_(cameras),
      runKeypad_(std::move(runKeypad)),
      inbox_(new platform::GuiInbox(&dlg)) {
  playAfterStop_.setSingleShot(true);
  playAfterStop_.setInterval(kPlayAfterStopMs);
  QObject::connect(&playAfterStop_, &QTimer::timeout, [this] {
    // Only if the operator is still looking at this recording.
    if (state_.ScreenMode.load() == window::kPlaybackMode &&
        state_.playPath.get() == state_.recordPath.get() && state_.playbackThread.IsNone() &&
        dlg_.hooks().StartPlayback) {
      dlg_.hooks().StartPlayback();
    }
  });
  if (!runKeypad_) {
    runKeypad_ = [this](int typedId, int resultCode) { return RunRealKeypad(typedId, resultCode); };
  }
  using window::KeyAction;
  dlg_.RegisterCommand(window::kRecord, [this] { OnRecord(); });
  dlg_.RegisterCommand(window::kSetId, [this] { OnSetId(); });
  dlg_.RegisterCommand(window::kStop, [this] { OnStop(); });
  dlg_.RegisterCommand(window::kStopDisp, [this] { OnStopDisp(); });
  dlg_.RegisterCommand(window::kCancel, [this] { OnCancel(); });
  dlg_.BindKeyAction(KeyAction::kRecord, [this] { OnRecord(); });
  dlg_.BindKeyAction(KeyAction::kStop, [this] { OnStop(); });
  dlg_.BindKeyAction(KeyAction::kStopDisp, [this] { OnStopDisp(); });
  dlg_.BindKeyAction(KeyAction::kStill, [this] { state_.stillRequested.store(true); });
  dlg_.BindKeyAction(KeyAction::kToggleFilter, [this] {
    const bool on = state_.ConfigTable.IsOn(store::kInterlaceFilter);
    state_.ConfigTable.Set(store::kInterlaceFilter, on ? "0" : "1");
  });
  dlg_.hooks().StartCaptureThread = [this] { StartCaptureThread(); };

  window::VideoView* view = dlg_.videoView();
  hooks_.showFrame = [view](QImage frame) { view->PublishFrame(std::move(frame)); };
  hooks_.captureSizeChanged = [this] {
    inbox_->Post([this] {
      dlg_.Relayout();
      dlg_.Invalidate();
    });
  };
  hooks_.cameraFailed = [this](std::string message, bool showFourView) {
    inbox_->Post([this, message = std::move(message), showFourView] {
      dlg_.prompts().ShowMessage(message);
      if (showFourView) {
        state_.ScreenMode.store(window::kFourViewMode);
        dlg_.Invalidate();
      }
    });
  };
  hooks_.stillAppended = [this](store::QueryOutcome outcome) {
    inbox_->Post([this, outcome = std::move(outcome)]() mutable {
      ApplyRequery(std::move(outcome));
    });
  };
  hooks_.reportError = [this](std::string message) {
    inbox_->Post([this, message = std::move(message)] {
      dlg_.prompts().ShowMessage(message);
    });
  };
}

CaptureControl::~CaptureControl() {
  StopWorkers();
  // The runs post to the window: they must have ended before it goes.
  state_.captureThread.Join();
  state_.playbackThread.Join();
}

KeypadOutcome CaptureControl::RunRealKeypad(int typedId, int resultCode) {
  keypads::CGetNewID keypad(state_.clientWidth, state_.clientHeight, state_.ConfigTable, &dlg_);
  keypad.typedId = typedId;
  keypad.resultCode = resultCode;
  KeypadOutcome outcome;
  outcome.accepted = keypad.exec() == QDialog::Accepted;
  outcome.typedId = keypad.typedId;
  outcome.resultCode = keypad.resultCode;
  return outcome;
}

void CaptureControl::StopWorkers() {
  state_.playbackRunning.store(false);
  state_.captureRunning.store(false);
  state_.captureThread.WaitUntilNone(kWorkerStopBound);
  state_.playbackThread.WaitUntilNone(kWorkerStopBound);
}

void CaptureControl::ApplyIdQuery(bool fillFourView) {
  store::ApplyQuery(state_.match, state_.index.QueryId(state_.currentId.load(), fillFourView));
}

void CaptureControl::ApplyRequery(store::QueryOutcome outcome) {
  store::ApplyQuery(state_.match, std::move(outcome));
  dlg_.DrawCounters(-1);
  state_.refreshPending.store(true);
}

void CaptureControl::FinishIdChange() {
  state_.refreshPending.store(true);
  state_.ConfigTable.UpdateIdHistory(store::FormatId(state_.currentId.load()));
  dlg_.DrawCounters(state_.match.dateMatchCount);
  dlg_.DrawIdDisplay(state_.currentId.load());
  dlg_.Invalidate();
}

void CaptureControl::OnRecord() {
  // Live capture already runs: F1 and the record button do nothing.
  if (state_.ScreenMode.load() == window::kLiveMode) {
    return;
  }
  // A running playback ends; the new run starts only after the old ones ended.
  StopWorkers();
  // TODO(foot switch): end a foot-switch poll left running.
  state_.ResetSeekState();

  const KeypadOutcome outcome = runKeypad_(state_.currentId.load(), 0);
  if (outcome.accepted) {
    // TODO(foot switch): open the foot switch and start its poll.
    state_.currentId.store(outcome.typedId % store::kIdLimit);
    ApplyIdQuery(true);
    dlg_.StartTimer1();
    state_.ScreenMode.store(window::kLiveMode);
    dlg_.SwitchMode(window::kLiveMode);
    StartCaptureThread();
    state_.ResetSeekState();
  } else {
    if (outcome.typedId == 0) {
      dlg_.Invalidate();
      return;
    }
    state_.currentId.store(outcome.typedId % store::kIdLimit);
    ApplyIdQuery(true);
    state_.ScreenMode.store(window::kFourViewMode);
    dlg_.SwitchMode(window::kFourViewMode);
  }
  FinishIdChange();
}

void CaptureControl::OnSetId() {
  // The ID cannot change during live capture.
  if (state_.ScreenMode.load() == window::kLiveMode) {
    return;
  }
  state_.playbackRunning.store(false);
  state_.playbackThread.WaitUntilNone(kWorkerStopBound);
  state_.ResetSeekState();

  const KeypadOutcome outcome = runKeypad_(state_.currentId.load(), 1);
  if (!outcome.accepted) {
    return;
  }
  state_.currentId.store(outcome.typedId % store::kIdLimit);
  if (outcome.resultCode == 2) {
    ApplyIdQuery(true);
    state_.ScreenMode.store(window::kFourViewMode);
    dlg_.SwitchMode(window::kFourViewMode);
  } else {
    ApplyIdQuery(false);
  }
  FinishIdChange();
}

void CaptureControl::StartCaptureThread() {
  dlg_.videoView()->Fill(Qt::white);
  // Set here, not by the run, so that a stop right after the start is kept.
  state_.captureRunning.store(true);
  state_.captureThread.Start([this] { RunCapture(state_, cameras_, hooks_); });
}

void CaptureControl::CloseRecording() {
  state_.ResetSeekState();
  state_.captureRunning.store(false);
  // The movie is complete only once the run has ended: wait for it before it
  // is indexed and shown.
  state_.captureThread.WaitUntilNone(kWorkerStopBound);
  const std::string recording = state_.recordPath.get();
  state_.playPath.set(recording);
  if (store::IsMedia(recording)) {
    state_.index.AppendWithGuard(recording, state_.currentId.load(),
                                 [this](store::QueryOutcome outcome) {
                                   ApplyRequery(std::move(outcome));
                                 });
  }
}

void CaptureControl::OnStop() {
  // TODO(foot switch): the foot switch stops with the recording.
  state_.ScreenMode.store(window::kPlaybackMode);
  dlg_.SwitchMode(window::kPlaybackMode);
  CloseRecording();
  ShowFirstFrame(dlg_);
  dlg_.DrawSeekBar(2);
  dlg_.Invalidate();
  playAfterStop_.start();
}

void CaptureControl::OnStopDisp() {
  CloseRecording();
  ShowFirstFrame(dlg_);
  if (dlg_.hooks().ShowFourView) {
    dlg_.hooks().ShowFourView();
    return;
  }
  state_.ScreenMode.store(window::kFourViewMode);
  dlg_.SwitchMode(window::kFourViewMode);
  state_.refreshPending.store(true);
  dlg_.Invalidate();
}

void CaptureControl::OnCancel() {
  StopWorkers();
  dlg_.EndDialog();
}

}  // namespace tovira::capture
