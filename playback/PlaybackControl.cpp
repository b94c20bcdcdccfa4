#include "playback/PlaybackControl.h"

#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "playback/CutProgressDialog.h"
#include "playback/SeekBar.h"
#include "playback/TimeStrip.h"
#include "store/MediaNames.h"
#include "window/AreaHit.h"
#include "window/ControlIds.h"

namespace tovira::playback {
namespace {

// The extension of the station's recording at `path`: ".mp4" for one in
// H.264, ".wmv" for one in WMV2; empty for anything else, which is not cut.
std::string_view RecordingExtension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.find(".mp4") != std::string_view::npos) {
    return ".mp4";
  }
  return path.find(".wmv") != std::string_view::npos ? ".wmv" : "";
}

}  // namespace

PlaybackHooks VideoViewHooks(window::VideoView& view) {
  PlaybackHooks hooks;
  hooks.showFrame = [&view](QImage picture, bool playMark) {
    view.PublishFrame(std::move(picture), playMark);
  };
  hooks.showPlayMark = [&view] { view.ShowPlayMark(true); };
  hooks.showNoPicture = [&view] { view.Fill(Qt::black, /*playMark=*/true); };
  return hooks;
}

void ShowFirstFrame(window::MainWindow& mainWindow) {
  ShowFirstFrame(mainWindow.state(), VideoViewHooks(*mainWindow.videoView()),
                 mainWindow.state().playPath.get());
}

PlaybackControl::PlaybackControl(window::MainWindow& mainWindow, TrimDialogRunner runTrimDialog,
                                 PlaybackEnvironment environment)
    : mainWindow_(mainWindow),
      state_(mainWindow.state()),
      runTrimDialog_(std::move(runTrimDialog)),
      environment_(std::move(environment)),
      inbox_(new platform::GuiInbox(&mainWindow)) {
  if (!runTrimDialog_) {
    runTrimDialog_ = [](CutProgressDialog& dialog) { return dialog.exec(); };
  }
  hooks_ = VideoViewHooks(*mainWindow_.videoView());
  hooks_.stillAppended = [this](store::QueryOutcome outcome) {
    inbox_->Post(
        [this, outcome = std::move(outcome)]() mutable { ApplyRequery(std::move(outcome)); });
  };
  hooks_.reportError = [this](std::string message) {
    inbox_->Post(
        [this, message = std::move(message)] { mainWindow_.prompts().ShowMessage(message); });
  };
  // The worker's last step: its movie's first frame with the play mark.
  hooks_.ended = [this](const std::string& moviePath) {
    ShowFirstFrame(state_, hooks_, moviePath);
  };

  window::WindowHooks& hooks = mainWindow_.hooks();
  hooks.ShowFirstFrame = [this] { ShowFirstFrame(state_, hooks_, state_.playPath.get()); };
  hooks.StartPlayback = [this] { Start(); };
  hooks.TogglePlayback = [this] { TogglePlayback(); };
  hooks.ShowPlayTime = [this] { ShowPlayTime(); };
  hooks.SeekBarHit = [this](QPoint client) { return SeekBarHit(state_, client.x(), client.y()); };
  hooks.SeekBarPress = [this](QPoint, int p) { OnSeekBarPress(p); };
  hooks.SeekBarMove = [this](QPoint, int p) { OnSeekBarMove(p); };
  hooks.SeekBarRelease = [this](QPoint, int p) { OnSeekBarRelease(p); };
  mainWindow_.RegisterCommand(window::kTrim, [this] { OnTrim(); });
}

PlaybackControl::~PlaybackControl() {
  Stop();
  // The run posts to the window: it must have returned before the hooks go.
  state_.playbackThread.WaitForAllRuns();
  window::WindowHooks& hooks = mainWindow_.hooks();
  hooks.ShowFirstFrame = nullptr;
  hooks.StartPlayback = nullptr;
  hooks.TogglePlayback = nullptr;
  hooks.ShowPlayTime = nullptr;
  hooks.SeekBarHit = nullptr;
  hooks.SeekBarPress = nullptr;
  hooks.SeekBarMove = nullptr;
  hooks.SeekBarRelease = nullptr;
  mainWindow_.RegisterCommand(window::kTrim, nullptr);
}

bool PlaybackControl::Running() const {
  return state_.playbackRunning.load() && !state_.playbackThread.IsNone();
}

void PlaybackControl::Start(bool held) {
  // Two workers must never show frames or write the seek state together: the
  // earlier one has returned before anything of the new one is set.
  Stop();
  // Playback and capture share the still request: never both at once.
  if (state_.ScreenMode.load() != window::kPlaybackMode || !state_.captureThread.IsNone()) {
    return;
  }
  if (!held) {
    state_.playbackHeld.store(false);
  }
  mainWindow_.StartTimer1();
  const PlaybackJob job = PlaybackJobNow(state_);
  state_.playbackThread.Start([this, job](const window::RunToken& token) {
    PlaybackJob run = job;
    run.generation = token.generation();
    RunPlayback(state_, hooks_, run, token, environment_);
  });
}

void PlaybackControl::Stop() {
  state_.playbackThread.Stop();
}

void PlaybackControl::TogglePlayback() {
  if (state_.ScreenMode.load() != window::kPlaybackMode) {
    return;
  }
  if (Running()) {
    if (state_.playbackHeld.load()) {
      state_.playbackHeld.store(false);
      return;
    }
    const int frame = state_.playbackFrame.load();
    state_.holdFrame.store(frame > state_.shownFrameCount.load() - 2 ? 0 : frame);
    state_.playbackHeld.store(true);
    return;
  }
  const std::string path = state_.playPath.get();
  if (path.size() < 3 || !store::IsMedia(path)) {
    return;
  }
  state_.seekDrag = 0;
  state_.playbackFrame.store(0);
  mainWindow_.DrawSeekBar(1);
  Start();
}

void PlaybackControl::OnSeekBarPress(int p) {
  state_.hitIndex = window::kSeekBarArea;
  // The press holds at the frame under the pointer; a worker that is not
  // running starts held there, with the marks as they are.
  PressSeekBar(state_, p);
  if (!Running()) {
    Start(/*held=*/true);
  }
}

void PlaybackControl::OnSeekBarMove(int p) {
  DragSeekBar(state_, p);
}

void PlaybackControl::OnSeekBarRelease(int p) {
  ReleaseSeekBar(state_, p);
}

void PlaybackControl::ShowPlayTime() {
  platform::CanvasWidget* strip = mainWindow_.canvas(window::kTimeStrip);
  if (strip == nullptr) {
    return;
  }
  TimeStripInput input;
  input.screenMode = state_.ScreenMode.load();
  input.videoWidth = state_.videoRect.width;
  input.captureElapsedMs = state_.captureElapsedMs.load();
  input.droppedFrames = state_.captureDroppedFrames.load();
  input.playbackFrame = state_.playbackFrame.load();
  input.shownFrameCount = state_.shownFrameCount.load();
  input.fps = state_.ConfigTable.CaptureFps();
  input.faceColour = state_.faceColour;
  DrawTimeStrip(strip->canvas(), input);
  strip->present();
}

void PlaybackControl::ApplyRequery(store::QueryOutcome outcome) {
  // An outcome older than what the window shows (handed over late) is dropped.
  if (!store::ApplyQuery(state_.match, std::move(outcome))) {
    return;
  }
  mainWindow_.DrawCounters(-1);
  state_.refreshPending.store(true);
}

void PlaybackControl::OnTrim() {
  // The copy's dialog is modal, yet a ">trim<" posted to the window while it
  // is open still arrives: it is refused, and one copy runs at a time.
  if (trimRunning_) {
    return;
  }
  const std::string path = state_.playPath.get();
  if (RecordingExtension(path).empty()) {
    return;
  }
  const bool playing = state_.playbackRunning.load();
  if (!playing && !store::IsMedia(path)) {
    return;
  }
  const int width = state_.seekBarWidth;
  if (state_.trimStart.load() == 0 && state_.trimEnd.load() >= width) {
    // Playback ends for the copy; a stopped movie is not started for it.
    KeepWholeRecording(path);
    return;
  }
  if (!playing) {
    // The movie plays on while it is being cut.
    Start();
  }
  CutRange(path);
}

void PlaybackControl::KeepWholeRecording(const std::string& moviePath) {
  if (!store::IsTemporary(moviePath)) {
    // The movie already carries a real date: there is nothing to cut.
    mainWindow_.prompts().ShowMessage("same length ?");
    return;
  }
  const std::string kept = store::KeptRecordingName(moviePath);
  // A taken name is said at once and nothing is copied; the copy looks again
  // when it files the recording, and never writes over the file found there.
  std::error_code lookError;
  const auto keptType = std::filesystem::symlink_status(kept, lookError).type();
  if (!lookError && keptType != std::filesystem::file_type::not_found) {
    mainWindow_.prompts().ShowMessage(
        "The recording could not be kept:\n" + kept +
        "\n\nA file of that name already exists and is left as it is.");
    return;
  }
  Stop();

  // A long recording takes seconds to copy: the bytes are copied on the
  // dialog's worker, under the in-progress name, while the window answers.
  CutProgressDialog dialog(&mainWindow_);
  dialog.job.sourcePath = moviePath;
  dialog.job.targetPath = kept;
  dialog.job.keepWhole = true;
  RunTrimDialog(dialog);
  const capture::TrimOutcome& outcome = dialog.outcome();
  if (outcome.result == capture::TrimResult::kFailed) {
    mainWindow_.prompts().ShowMessage(outcome.message);
    return;
  }
  if (outcome.result != capture::TrimResult::kDone) {
    return;
  }
  if (const auto failure = window::RecordAudit(
          state_, {store::AuditKind::kTrim, store::MediumId(kept), kept, -1, -1, ""})) {
    mainWindow_.prompts().ShowMessage(*failure);
  }
  if (!state_.index.AppendWithGuard(
          kept, state_.currentId.load(),
          [this](store::QueryOutcome requeried) { ApplyRequery(std::move(requeried)); })) {
    mainWindow_.prompts().ShowMessage(
        "The recording was kept but could not be added to the media index:\n" + kept);
  }
}

void PlaybackControl::RunTrimDialog(CutProgressDialog& dialog) {
  trimRunning_ = true;
  runTrimDialog_(dialog);
  trimRunning_ = false;
}

void PlaybackControl::CutRange(const std::string& moviePath) {
  const int width = state_.seekBarWidth;
  const int fps = state_.ConfigTable.CaptureFps();
  const int markStart = state_.trimStart.load();
  const int markEnd = std::min(state_.trimEnd.load(), width);
  // The clip is named from the time of its first frame.
  const int offset = PixelToFrame(markStart, state_.shownFrameCount.load(), width) / fps;
  // A clip is written in its recording's format.
  const store::DerivedName name =
      store::DeriveName(moviePath, offset, RecordingExtension(moviePath));
  if (!name.ok()) {
    mainWindow_.prompts().ShowMessage(
        "The clip cannot be cut: no name for it can be formed from the movie\n" + moviePath);
    return;
  }
  state_.trimPath.set(name.path);

  CutProgressDialog dialog(&mainWindow_);
  dialog.job.sourcePath = moviePath;
  dialog.job.targetPath = name.path;
  dialog.job.markStart = markStart;
  dialog.job.markEnd = markEnd;
  dialog.job.seekBarWidth = width;
  dialog.job.fps = fps;
  dialog.job.writeId = state_.ConfigTable.IsOn(store::kWriteId);
  dialog.job.bitrateFullHd = state_.ConfigTable.MovieBitrateFullHd();
  RunTrimDialog(dialog);
  // The dialog's copy has ended when it returns: the clip is filed complete,
  // or the copy has removed what it wrote (a cancelled or failed cut leaves
  // no partial clip, and nothing is indexed).
  const capture::TrimOutcome& outcome = dialog.outcome();
  if (outcome.result == capture::TrimResult::kDone) {
    if (const auto failure = window::RecordAudit(
            state_, {store::AuditKind::kTrim, store::MediumId(name.path), name.path, -1, -1, ""})) {
      mainWindow_.prompts().ShowMessage(*failure);
    }
    if (!state_.index.AppendWithGuard(
            name.path, state_.currentId.load(),
            [this](store::QueryOutcome requeried) { ApplyRequery(std::move(requeried)); })) {
      mainWindow_.prompts().ShowMessage(
          "The clip was saved but could not be added to the media index:\n" + name.path);
    }
    return;
  }
  if (outcome.result == capture::TrimResult::kFailed) {
    mainWindow_.prompts().ShowMessage(outcome.message);
  }
}

}  // namespace tovira::playback
