#include "examination/CaptureControl.h"

#include <ctime>
#include <filesystem>

#include "keypads/IdKeypad.h"
#include "platform/GuiInbox.h"
#include "playback/PlaybackControl.h"
#include "store/MediaNames.h"
#include "window/ControlIds.h"

namespace tovira::examination {
namespace {

// How long "stop" shows the recording's first frame before it plays.
constexpr int kPlayAfterStopMs = 500;

// What the user is told when the capture run did not return in time.
std::string NotAnsweringMessage(window::RunWait wait, const std::string& recording) {
  if (wait == window::RunWait::kCamera) {
    return "The camera does not answer. The station goes on without it; it is let go as soon "
           "as it answers.\n\nCheck the camera's cable, or choose another camera.";
  }
  return "The disk of the pictures does not answer. The recording\n" + recording +
         "\nis completed and filed with the media of its ID as soon as the disk answers "
         "again.\n\nThe station goes on. Check the disk (or the network store).";
}

}  // namespace

CaptureControl::CaptureControl(window::MainWindow& mainWindow, platform::CameraFactory& cameras,
                               KeypadRunner runKeypad, capture::CaptureEnvironment environment)
    : mainWindow_(mainWindow),
      state_(mainWindow.state()),
      cameras_(cameras),
      runKeypad_(std::move(runKeypad)),
      environment_(std::move(environment)),
      inbox_(new platform::GuiInbox(&mainWindow)) {
  playAfterStop_.setSingleShot(true);
  playAfterStop_.setInterval(kPlayAfterStopMs);
  QObject::connect(&playAfterStop_, &QTimer::timeout, [this] { PlayStoppedRecording(); });
  if (!runKeypad_) {
    runKeypad_ = [this](int typedId, int resultCode) { return RunRealKeypad(typedId, resultCode); };
  }
  using window::KeyAction;
  mainWindow_.RegisterCommand(window::kRecord, [this] { OnRecord(); });
  mainWindow_.RegisterCommand(window::kSetId, [this] { OnSetId(); });
  mainWindow_.RegisterCommand(window::kStop, [this] { OnStop(); });
  mainWindow_.RegisterCommand(window::kStopDisp, [this] { OnStopDisp(); });
  mainWindow_.RegisterCommand(window::kCancel, [this] { OnCancel(); });
  mainWindow_.BindKeyAction(KeyAction::kRecord, [this] { OnRecord(); });
  mainWindow_.BindKeyAction(KeyAction::kStop, [this] { OnStop(); });
  mainWindow_.BindKeyAction(KeyAction::kStopDisp, [this] { OnStopDisp(); });
  mainWindow_.BindKeyAction(KeyAction::kStill, [this] { state_.stillRequested.store(true); });
  mainWindow_.BindKeyAction(KeyAction::kToggleFilter, [this] {
    const bool on = state_.ConfigTable.IsOn(store::kInterlaceFilter);
    state_.ConfigTable.Set(store::kInterlaceFilter, on ? "0" : "1");
  });
  mainWindow_.hooks().StartCaptureThread = [this] { StartCaptureThread(); };

  window::VideoView* view = mainWindow_.videoView();
  hooks_.showFrame = [view](QImage frame) { view->PublishFrame(std::move(frame)); };
  hooks_.displaySize = [view] { return view->PaintSize(); };
  hooks_.paintedFrames = [view] { return view->PaintedFrames(); };
  hooks_.captureSizeChanged = [this] {
    inbox_->Post([this] {
      mainWindow_.Relayout();
      mainWindow_.Invalidate();
    });
  };
  hooks_.cameraFailed = [this](std::uint64_t generation, std::string message, bool showFourView) {
    inbox_->Post([this, generation, message = std::move(message), showFourView] {
      const bool current = generation == state_.captureThread.generation() &&
                           state_.ScreenMode.load() == window::kLiveMode;
      if (showFourView && current) {
        // The run has ended without a movie: nothing to close or index.
        state_.captureThread.Stop();
        state_.ScreenMode.store(window::kFourViewMode);
        mainWindow_.SwitchMode(window::kFourViewMode);
        mainWindow_.Invalidate();
      }
      mainWindow_.prompts().ShowMessage(message);
    });
  };
  hooks_.cameraLost = [this](std::uint64_t generation, std::string message) {
    inbox_->Post([this, generation, message = std::move(message)] {
      if (generation == state_.captureThread.generation() &&
          state_.ScreenMode.load() == window::kLiveMode) {
        // As "stopDisp": the recording so far is closed and indexed, and the
        // window leaves live mode so that "record" and F1 work again.
        OnStopDisp();
      }
      mainWindow_.prompts().ShowMessage(message);
    });
  };
  hooks_.stillAppended = [this](store::QueryOutcome outcome) {
    inbox_->Post(
        [this, outcome = std::move(outcome)]() mutable { ApplyRequery(std::move(outcome)); });
  };
  hooks_.reportError = [this](std::string message) {
    inbox_->Post(
        [this, message = std::move(message)] { mainWindow_.prompts().ShowMessage(message); });
  };
  hooks_.recordingComplete = [this](std::uint64_t generation, std::string moviePath) {
    inbox_->Post([this, generation, moviePath = std::move(moviePath)] {
      const auto unfiled = unfiledRecordings_.find(generation);
      if (unfiled == unfiledRecordings_.end()) {
        return;  // filed when its run was stopped
      }
      unfiledRecordings_.erase(unfiled);
      FileRecording(moviePath);
      mainWindow_.prompts().ShowMessage("The disk answers again: the recording\n" + moviePath +
                                        "\nis complete and filed with the media of its ID.");
    });
  };
}

CaptureControl::~CaptureControl() {
  // The runs post to the window: they must have ended before it goes, those
  // left behind by a disk that did not answer too.
  StopWorkers();
  state_.captureThread.WaitForAllRuns();
  state_.playbackThread.WaitForAllRuns();
}

KeypadOutcome CaptureControl::RunRealKeypad(int typedId, int resultCode) {
  keypads::IdKeypad keypad(state_.clientWidth, state_.clientHeight, state_.ConfigTable,
                           &mainWindow_, mainWindow_.hooks().PickFromWorklist);
  keypad.typedId = typedId;
  keypad.resultCode = resultCode;
  KeypadOutcome outcome;
  outcome.accepted = keypad.exec() == QDialog::Accepted;
  outcome.typedId = keypad.typedId;
  outcome.resultCode = keypad.resultCode;
  return outcome;
}

bool CaptureControl::StopWorkers() {
  // A playback that "stop" scheduled belongs to the recording that ends here.
  playAfterStop_.stop();
  state_.playbackThread.RequestStop();
  state_.captureThread.RequestStop();
  const bool captureEnded = state_.captureThread.Join();
  state_.playbackThread.Join();
  return captureEnded;
}

void CaptureControl::StopFootSwitch() {
  if (footSwitch_ != nullptr) {
    footSwitch_->StopFootSwitch();
  }
}

void CaptureControl::PlayStoppedRecording() {
  // Only if the operator is still looking at the recording "stop" closed and
  // nothing has been started or played since.
  if (state_.ScreenMode.load() == window::kPlaybackMode &&
      state_.playPath.get() == playAfterStopPath_ &&
      state_.captureThread.generation() == playAfterStopCapture_ &&
      state_.playbackThread.generation() == playAfterStopPlayback_ &&
      state_.playbackThread.IsNone() && mainWindow_.hooks().StartPlayback) {
    mainWindow_.hooks().StartPlayback();
  }
}

void CaptureControl::ApplyIdQuery(bool fillFourView) {
  store::ApplyQuery(state_.match, state_.index.QueryId(state_.currentId.load(), fillFourView));
}

void CaptureControl::ApplyRequery(store::QueryOutcome outcome) {
  // An outcome older than what the window shows (handed over late) is dropped.
  if (!store::ApplyQuery(state_.match, std::move(outcome))) {
    return;
  }
  mainWindow_.DrawCounters(-1);
  state_.refreshPending.store(true);
}

void CaptureControl::FinishIdChange() {
  state_.refreshPending.store(true);
  state_.ConfigTable.UpdateIdHistory(store::FormatId(state_.currentId.load()));
  mainWindow_.DrawCounters(state_.match.dateMatchCount);
  mainWindow_.DrawIdDisplay(state_.currentId.load());
  mainWindow_.Invalidate();
}

void CaptureControl::OnRecord() {
  // Live capture already runs: F1 and the record button do nothing.
  if (state_.ScreenMode.load() == window::kLiveMode) {
    return;
  }
  // A running playback ends; the new run starts only after the old ones ended.
  StopWorkers();
  // A camera restart that a camera change left pending belongs to the old run.
  state_.cameraRestartTicks = 0;
  StopFootSwitch();
  state_.ResetSeekState();

  state_.pickedPatient.reset();
  const KeypadOutcome outcome = runKeypad_(state_.currentId.load(), 0);
  if (outcome.accepted) {
    if (footSwitch_ != nullptr) {
      footSwitch_->StartFootSwitch();
    }
    state_.currentId.store(outcome.typedId % store::kIdLimit);
    BeginExamination(/*typedIdBegins=*/true);
    Audit({store::AuditKind::kExaminationStart, state_.currentId.load(), "", -1, -1, ""});
    ApplyIdQuery(true);
    mainWindow_.StartTimer1();
    state_.ScreenMode.store(window::kLiveMode);
    mainWindow_.SwitchMode(window::kLiveMode);
    StartCaptureThread();
    state_.ResetSeekState();
  } else {
    if (outcome.typedId == 0) {
      mainWindow_.Invalidate();
      return;
    }
    state_.currentId.store(outcome.typedId % store::kIdLimit);
    BeginExamination(/*typedIdBegins=*/true);
    ApplyIdQuery(true);
    state_.ScreenMode.store(window::kFourViewMode);
    mainWindow_.SwitchMode(window::kFourViewMode);
  }
  FinishIdChange();
}

void CaptureControl::OnSetId() {
  // The ID cannot change during live capture.
  if (state_.ScreenMode.load() == window::kLiveMode) {
    return;
  }
  playAfterStop_.stop();
  state_.playbackThread.Stop();
  state_.ResetSeekState();

  state_.pickedPatient.reset();
  const KeypadOutcome outcome = runKeypad_(state_.currentId.load(), 1);
  if (!outcome.accepted) {
    return;
  }
  state_.currentId.store(outcome.typedId % store::kIdLimit);
  // Showing another ID's media begins no examination, unless the worklist gave it.
  BeginExamination(/*typedIdBegins=*/false);
  if (outcome.resultCode == 2) {
    ApplyIdQuery(true);
    state_.ScreenMode.store(window::kFourViewMode);
    mainWindow_.SwitchMode(window::kFourViewMode);
  } else {
    ApplyIdQuery(false);
  }
  FinishIdChange();
}

void CaptureControl::StartCaptureThread() {
  playAfterStop_.stop();
  // Capture and playback never run together: both share the still request.
  state_.playbackThread.Stop();
  mainWindow_.videoView()->Fill(Qt::white);
  // The job is taken now, on this thread: the run files under this ID
  // whatever the window shows later. Start waits for an earlier run first.
  state_.captureElapsedMs.store(0);
  state_.captureDroppedFrames.store(0);
  const capture::CaptureJob job = capture::CaptureJobNow(state_);
  state_.captureThread.Start([this, job](const window::RunToken& token) {
    capture::CaptureJob run = job;
    run.generation = token.generation();
    capture::RunCapture(state_, cameras_, hooks_, run, token, environment_);
  });
}

bool CaptureControl::CloseRecording() {
  state_.ResetSeekState();
  // The movie is complete only once the run has returned: wait for it (a
  // while) before it is indexed and shown.
  const std::uint64_t generation = state_.captureThread.generation();
  const bool returned = state_.captureThread.Stop();
  const std::string recording = state_.recordPath.get();
  state_.playPath.set(recording);
  if (!returned) {
    unfiledRecordings_[generation] = recording;
    mainWindow_.prompts().ShowMessage(
        NotAnsweringMessage(state_.captureWaitingOn.load(), recording));
    return false;
  }
  FileRecording(recording);
  return true;
}

void CaptureControl::FileRecording(const std::string& recording) {
  if (store::IsMedia(recording)) {
    std::error_code ignored;
    if (std::filesystem::exists(recording, ignored)) {
      Audit({store::AuditKind::kRecording, store::MediumId(recording), recording, -1, -1, ""});
    }
    state_.index.AppendWithGuard(
        recording, state_.currentId.load(),
        [this](store::QueryOutcome outcome) { ApplyRequery(std::move(outcome)); });
  }
}

void CaptureControl::BeginExamination(bool typedIdBegins) {
  const int id = state_.currentId.load();
  // The entry chosen from the worklist belongs to the examination only when
  // the keypad closed on its ID: digits changed after the choice drop it.
  std::optional<store::PatientRecord> patient;
  if (state_.pickedPatient && state_.pickedPatient->first == id) {
    patient = std::move(state_.pickedPatient->second);
  }
  state_.pickedPatient.reset();
  if (!patient && !typedIdBegins) {
    return;
  }
  if (const auto failure = state_.examinations.Begin(id, store::LocalStamp(std::time(nullptr)),
                                                     std::move(patient))) {
    mainWindow_.prompts().ShowMessage(*failure);
  }
}

void CaptureControl::Audit(store::AuditEvent event) {
  if (const auto failure = window::RecordAudit(state_, std::move(event))) {
    mainWindow_.prompts().ShowMessage(*failure);
  }
}

void CaptureControl::OnStop() {
  // The foot switch stops with the recording.
  StopFootSwitch();
  state_.ScreenMode.store(window::kPlaybackMode);
  mainWindow_.SwitchMode(window::kPlaybackMode);
  if (!CloseRecording()) {
    // Nothing complete to play yet: the four view, as "stopDisp".
    ShowFourViewAfterStop();
    return;
  }
  playback::ShowFirstFrame(mainWindow_);
  mainWindow_.DrawSeekBar(2);
  mainWindow_.Invalidate();
  playAfterStopPath_ = state_.playPath.get();
  playAfterStopCapture_ = state_.captureThread.generation();
  playAfterStopPlayback_ = state_.playbackThread.generation();
  playAfterStop_.start();
}

void CaptureControl::OnStopDisp() {
  if (CloseRecording()) {
    playback::ShowFirstFrame(mainWindow_);
  }
  ShowFourViewAfterStop();
}

void CaptureControl::ShowFourViewAfterStop() {
  if (mainWindow_.hooks().ShowFourView) {
    mainWindow_.hooks().ShowFourView();
    return;
  }
  state_.ScreenMode.store(window::kFourViewMode);
  mainWindow_.SwitchMode(window::kFourViewMode);
  state_.refreshPending.store(true);
  mainWindow_.Invalidate();
}

void CaptureControl::OnCancel() {
  // Nothing may start once the station ends: no timer tick, no camera
  // restart, no scheduled playback during the shutdown's messages.
  mainWindow_.StopTimers();
  state_.cameraRestartTicks = 0;
  StopWorkers();
  mainWindow_.EndDialog();
}

}  // namespace tovira::examination
