#include "playback/PlaybackWorker.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

#include "capture/MovieReader.h"
#include "capture/Pictures.h"
#include "store/MediaNames.h"

namespace tovira::playback {
namespace {

template <typename Hook, typename... Args>
void Call(const Hook& hook, Args&&... args) {
  if (hook) {
    hook(std::forward<Args>(args)...);
  }
}

// One playback: the reader, the segment clock and the picture on screen.
class Playback final {
 public:
  Playback(window::MainWindowState& state, const PlaybackHooks& hooks, const PlaybackJob& job,
           const window::RunToken& token, const PlaybackEnvironment& environment)
      : state_(state), hooks_(hooks), job_(job), token_(token), environment_(environment) {}

  void Run() {
    // A still asked for before this run began is not for its frames.
    state_.stillRequested.store(false);
    reader_.SetInterrupt([this] { return !token_.KeepRunning(); });
    // Positions count frame times at the rate the station tells times at, so
    // that the time strip, the seek bar and the names of stills read real
    // time even where the capture loop ran slower than the rate.
    reader_.Open(job_.moviePath, std::max(job_.fps, 1));
    frameCount_ = reader_.frameCount();
    state_.shownFrameCount.store(frameCount_);
    segmentStartMs_ = environment_.nowMs();
    segmentStartFrame_ = 0;
    while (token_.KeepRunning()) {
      if (state_.playbackHeld.load() && !endReached_) {
        Hold();
      } else {
        Play();
      }
    }
  }

 private:
  // One step while held: the frame under holdFrame is read and shown with the
  // play mark, unless it already is; then a short wait.
  void Hold() {
    const int target = state_.holdFrame.load();
    if (target != heldShown_ || shown_.isNull()) {
      reader_.Seek(target);
      const bool read = reader_.Read(frame_);
      // A stop during a long seek: nothing more is shown or filed.
      if (!token_.KeepRunning()) {
        return;
      }
      if (read) {
        state_.playbackFrame.store(target);
        Show(/*playMark=*/true);
        heldShown_ = target;
      } else {
        // Past the end (a press at the right end of the bar) or unreadable:
        // hold at frame 0; an unreadable movie keeps trying at this pace.
        state_.holdFrame.store(0);
        state_.playbackFrame.store(0);
        heldShown_ = -1;
        Call(hooks_.showPlayMark);
      }
      // Resuming goes on after the held frame, on a new segment clock.
      segmentStartFrame_ = reader_.Position();
      justHeld_ = true;
    }
    TakeStillIfRequested();
    environment_.sleepMs(kHeldStepMs);
  }

  // One step while playing: the next frame, paced, up to the end mark.
  void Play() {
    heldShown_ = -1;
    const bool read = reader_.Read(frame_);
    if (!read || endReached_) {
      // The end of the movie, or the first read after the end mark: hold at
      // the start mark when the end mark was reached, else at frame 0.
      const int hold =
          endReached_ ? PixelToFrame(state_.trimStart.load(), frameCount_, state_.seekBarWidth) : 0;
      endReached_ = false;
      state_.holdFrame.store(hold);
      state_.playbackFrame.store(hold);
      state_.playbackHeld.store(true);
      Call(hooks_.showPlayMark);
      return;
    }
    if (justHeld_) {
      segmentStartMs_ = environment_.nowMs();
      justHeld_ = false;
    }
    const int position = reader_.Position();
    state_.playbackFrame.store(position);
    if (!token_.KeepRunning()) {
      return;
    }
    Pace(position);
    if (!token_.KeepRunning()) {
      return;
    }
    // The frame at the end mark is not shown: the next step returns to the start mark.
    if (frameCount_ > 0 &&
        position >= PixelToFrame(state_.trimEnd.load(), frameCount_, state_.seekBarWidth)) {
      endReached_ = true;
      return;
    }
    Show(/*playMark=*/false);
    TakeStillIfRequested();
  }

  // Waits until the frame's time on the segment clock; a lag is not caught up.
  // A frame further ahead than kLongestPaceMs follows a gap in the recording
  // (frames the disk could not take): it comes at once, and the clock starts
  // again from it, so the frames after the gap keep their pace.
  void Pace(int position) {
    const std::int64_t now = environment_.nowMs();
    const std::int64_t due =
        static_cast<std::int64_t>(position - segmentStartFrame_) * kPlaybackFrameTenthsMs / 10 +
        segmentStartMs_;
    const std::int64_t wait = due - now;
    if (wait > kLongestPaceMs) {
      segmentStartMs_ = now;
      segmentStartFrame_ = position;
    } else if (wait >= 1) {
      environment_.sleepMs(static_cast<int>(wait));
    }
  }

  void Show(bool playMark) {
    shown_ = capture::WindowPicture(frame_, state_.ConfigTable.IsOn(store::kInterlaceFilter));
    Call(hooks_.showFrame, shown_, playMark);
  }

  // Files the frame on screen as a still named from the movie's start time
  // plus the position (a time: frame times at the job's rate), at most one a
  // second.
  void TakeStillIfRequested() {
    if (!state_.stillRequested.exchange(false) || shown_.isNull() || !token_.KeepRunning()) {
      return;
    }
    const std::int64_t now = environment_.nowMs();
    if (lastStillMs_ && now - *lastStillMs_ <= kPlaybackStillSpacingMs) {
      return;
    }
    const std::string& moviePath = job_.moviePath;
    const int offset = state_.playbackFrame.load() / std::max(job_.fps, 1);
    const store::DerivedName name = store::DeriveName(moviePath, offset, ".jpg");
    if (!name.ok()) {
      Call(hooks_.reportError,
           "No still picture was saved: a name for it cannot be formed from the movie\n" +
               moviePath);
      return;
    }
    lastStillMs_ = now;
    std::string filed = name.path;
    switch (capture::WriteAndFileStill(state_.index, name.path, capture::ReadOnlyFrameView(shown_),
                                       job_.id, hooks_.stillAppended, &filed)) {
      case capture::StillFiling::kNotWritten:
        Call(hooks_.reportError, capture::StillNotWrittenMessage(filed));
        break;
      case capture::StillFiling::kFiled:
        state_.refreshPending.store(true);
        break;
      case capture::StillFiling::kNotAppended:
        // A still never takes a name twice, so this is no guard: the index failed.
        Call(hooks_.reportError, capture::StillNotIndexedMessage(filed));
        break;
    }
    if (store::IsMedia(filed) && std::filesystem::exists(filed)) {
      if (auto failure = window::RecordAudit(
              state_, {store::AuditKind::kStill, store::MediumId(filed), filed, -1, -1, ""})) {
        Call(hooks_.reportError, std::move(*failure));
      }
    }
  }

  window::MainWindowState& state_;
  const PlaybackHooks& hooks_;
  const PlaybackJob& job_;
  const window::RunToken& token_;
  const PlaybackEnvironment& environment_;
  capture::MovieReader reader_;
  std::optional<std::int64_t> lastStillMs_;  // when the last still of this run was filed
  cv::Mat frame_;
  QImage shown_;  // the picture on screen, for a still
  int frameCount_ = 0;
  std::int64_t segmentStartMs_ = 0;
  int segmentStartFrame_ = 0;
  bool endReached_ = false;
  bool justHeld_ = false;
  int heldShown_ = -1;  // the held frame on screen, -1 when none
};

}  // namespace

PlaybackEnvironment SystemPlaybackEnvironment() {
  PlaybackEnvironment environment;
  environment.nowMs = capture::SteadyNowMs;
  environment.sleepMs = capture::SleepMs;
  return environment;
}

int PixelToFrame(int p, int frameCount, int width) {
  if (width <= 0) {
    return 0;
  }
  // In 64 bits: a ten-hour movie times a wide bar does not fit in 32.
  return static_cast<int>(static_cast<std::int64_t>(p) * frameCount / width);
}

PlaybackJob PlaybackJobNow(const window::MainWindowState& state) {
  return PlaybackJob{state.playPath.get(), state.currentId.load(), state.ConfigTable.CaptureFps(),
                     0};
}

void RunPlayback(window::MainWindowState& state, const PlaybackHooks& hooks, const PlaybackJob& job,
                 const window::RunToken& token, const PlaybackEnvironment& environment) {
  try {
    Playback(state, hooks, job, token, environment).Run();
  } catch (const std::exception& error) {
    Call(hooks.reportError, std::string("Playback has stopped: ") + error.what());
  }
  Call(hooks.ended, job.moviePath);
}

void RunPlayback(window::MainWindowState& state, const PlaybackHooks& hooks,
                 const PlaybackEnvironment& environment) {
  const window::RunToken token(state.playbackRunning, 0);
  RunPlayback(state, hooks, PlaybackJobNow(state), token, environment);
  state.playbackRunning.store(false);
}

void ShowFirstFrame(window::MainWindowState& state, const PlaybackHooks& hooks,
                    const std::string& moviePath) {
  capture::MovieReader reader;
  if (store::IsMedia(moviePath)) {
    reader.Open(moviePath, std::max(state.ConfigTable.CaptureFps(), 1));
  }
  state.shownFrameCount.store(reader.frameCount());
  cv::Mat frame;
  if (!reader.Read(frame)) {
    // An unreadable movie shows no picture, only the mark.
    Call(hooks.showNoPicture);
    return;
  }
  Call(hooks.showFrame, capture::ToQImage(frame), /*playMark=*/true);
}

}  // namespace tovira::playback
