// The capture loop.
//
// Who sets which flag, who waits:
// - captureRunning: whoever starts the run sets it before the thread starts,
//   so that a stop asked for at once is never lost; the GUI thread clears it to
//   stop (stop, stopDisp, a camera change, the close). The run clears it
//   itself at the frame limit, when the camera stops delivering, and on its
//   way out, so it is never left set by a run that has ended. It is polled
//   once per frame: before the frame is written and at the end of the pass.
// - stillRequested: set by the GUI thread (Enter, the stillcap button, the foot
//   switch through Enter); taken and cleared here on the next frame, whether a
//   still is saved or the request is dropped by the one-second rule.
// - captureElapsedMs and recordPath are published here for the GUI thread.
// - The run waits only on what it owns: the camera read, the movie writer's
//   queue (the encoder thread is joined before the run returns) and the pacing
//   waits. The hooks post to the GUI thread and never wait for it; the GUI
//   thread waits for the run by joining captureThread.

#include "capture/CaptureWorker.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "capture/FrameStamps.h"
#include "capture/MovieWriter.h"
#include "capture/Pictures.h"
#include "store/MediaNames.h"

namespace tovira::capture {
namespace {

// A failed read is retried after this pause, so a camera that has gone does
// not keep the thread busy.
constexpr int kFailedReadBackoffMs = 20;
// After a still is filed the loop pauses briefly, so the window can show the
// new picture before the next frame comes.
constexpr int kStillPacingMs = 100;

template <typename Hook, typename... Args>
void Call(const Hook& hook, Args&&... args) {
  if (hook) {
    hook(std::forward<Args>(args)...);
  }
}

struct FrameSize {
  int width = 0;
  int height = 0;
};

FrameSize ConfiguredSize(const store::ConfigTable& config) {
  return {config.ParseValue(store::kVideoCaptureSize).value_or(0),
          config.ParseSecondCaptureNumber().value_or(0)};
}

// The camera number of the settings; nothing when it is no camera index.
std::optional<int> CameraIndex(const store::ConfigTable& config) {
  const std::optional<int> index = config.ParseValue(store::kCameraNumber);
  if (!index || *index < 0) {
    return std::nullopt;
  }
  return index;
}

void ReportCameraFailure(window::MainWindowState& state, const CaptureHooks& hooks) {
  const std::string number = state.ConfigTable.Get(store::kCameraNumber);
  if (!number.empty() && number.front() == '0') {
    Call(hooks.cameraFailed, std::string("no camera!!"), true);
    return;
  }
  // The next start falls back to the first camera.
  state.ConfigTable.Set(store::kCameraNumber, "0");
  Call(hooks.cameraFailed, "Camera Number: " + number + " doesn't exist\n\nCamera Number -> 0",
       false);
}

// The year folder is made at start; a run that goes on past midnight on New
// Year's Eve needs the next one.
void MakeFolderFor(const std::string& path) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
}

// Writes `frame` as the still of `id` at `localTime` and files it in the
// index. False when no picture was saved.
bool SaveStill(window::MainWindowState& state, const CaptureHooks& hooks,
               const CaptureEnvironment& environment, const cv::Mat& frame, int id,
               const std::tm& localTime, std::string& lastStillPath) {
  const std::string path = store::StillPath(state.workDir, id, localTime);
  switch (WriteAndFileStill(state.index, path, frame, id, hooks.stillAppended)) {
    case StillFiling::kNotWritten:
      Call(hooks.reportError, StillNotWrittenMessage(path));
      return false;
    case StillFiling::kFiled:
      environment.sleepMs(kStillPacingMs);
      state.refreshPending.store(true);
      break;
    case StillFiling::kNotAppended:
      // Not the guard (this run never saves one name twice): the index could
      // not be written. The picture is there and the next start's rebuild finds it.
      if (path != lastStillPath) {
        Call(hooks.reportError, StillNotIndexedMessage(path));
      }
      break;
  }
  lastStillPath = path;
  return true;
}

void RunFrames(window::MainWindowState& state, platform::CameraFactory& cameras,
               const CaptureHooks& hooks, const CaptureEnvironment& environment) {
  store::ConfigTable& config = state.ConfigTable;

  // Start of a run.
  state.recordPath.set(
      store::RecordingPath(state.workDir, state.currentId.load(), environment.localTime()));

  FrameSize size = ConfiguredSize(config);
  std::unique_ptr<platform::Camera> camera;
  if (const std::optional<int> index = CameraIndex(config)) {
    camera = cameras.Open(*index, size.width, size.height);
  }
  std::int64_t lastStillMs = 0;
  const std::int64_t t0 = environment.nowMs();
  std::int64_t frameCount = 0;
  state.captureElapsedMs.store(0);

  if (!camera || !camera->isOpened()) {
    // No movie is made; recordPath names a file that does not exist.
    camera.reset();
    ReportCameraFailure(state, hooks);
    return;
  }

  const FrameSize delivered{camera->width(), camera->height()};
  if (delivered.width > 0 && delivered.height > 0 &&
      (delivered.width != size.width || delivered.height != size.height)) {
    size = delivered;
    config.Set(store::kVideoCaptureSize,
               std::to_string(size.width) + "," + std::to_string(size.height));
    Call(hooks.captureSizeChanged);
  }

  const std::string moviePath = state.recordPath.get();
  MakeFolderFor(moviePath);
  MovieWriter movie(moviePath, config.CaptureFps(), cv::Size(size.width, size.height));
  if (!movie.isOpened()) {
    Call(hooks.reportError, "The recording could not be started:\n" + moviePath +
                                "\n\nCheck that the disk has room and that the picture folder "
                                "can be written. The live picture and still pictures go on.");
  }

  // Frame loop.
  cv::Mat frame;
  std::int64_t lastFrameMs = 0;
  std::string lastStillPath;
  while (state.captureRunning.load()) {
    const std::int64_t n = frameCount;
    const std::int64_t elapsedMs = environment.nowMs() - t0;
    state.captureElapsedMs.store(static_cast<int>(elapsedMs));

    if (!camera->read(frame) || !ToBgr(frame)) {
      if (environment.nowMs() - t0 - lastFrameMs >= kNoFrameTimeoutMs) {
        state.captureRunning.store(false);
        Call(hooks.reportError,
             std::string("The camera has stopped delivering pictures (is it "
                         "unplugged?). Capture has ended; the recording up to this "
                         "point can be played back."));
        break;
      }
      environment.sleepMs(kFailedReadBackoffMs);
      continue;
    }
    lastFrameMs = environment.nowMs() - t0;
    const std::tm localTime = environment.localTime();

    const int id = state.currentId.load();
    StampFrame(
        frame,
        {size.width, size.height, config.IsOn(store::kWriteId), config.IsOn(store::kWriteDate), id},
        localTime);
    // A stop that came during the read: this frame is not recorded.
    if (!state.captureRunning.load()) {
      break;
    }
    // The picture for the window and the stills is a copy of the stamped
    // frame, deinterlaced when the filter is on; the frame itself goes to the
    // movie as the camera took it, never deinterlaced.
    QImage picture = WindowPicture(frame, config.IsOn(store::kInterlaceFilter));
    cv::Mat pictureBgr = FrameView(picture);
    movie.Write(frame);
    // From here on the picture is only read: the window may hold it.
    Call(hooks.showFrame, picture);

    if (state.stillRequested.exchange(false) && StillDue(elapsedMs, lastStillMs)) {
      if (SaveStill(state, hooks, environment, pictureBgr, id, localTime, lastStillPath)) {
        lastStillMs = environment.nowMs() - t0;
      }
    }

    ++frameCount;
    if (n >= environment.frameLimit) {
      state.captureRunning.store(false);
      break;
    }
  }

  // End of a run: the movie is completed first, so that it plays, then the
  // camera is let go.
  movie.Close();
  camera.reset();
}

CaptureEnvironment WithDefaults(const CaptureEnvironment& given) {
  CaptureEnvironment environment = SystemCaptureEnvironment();
  if (given.nowMs) {
    environment.nowMs = given.nowMs;
  }
  if (given.localTime) {
    environment.localTime = given.localTime;
  }
  if (given.sleepMs) {
    environment.sleepMs = given.sleepMs;
  }
  environment.frameLimit = given.frameLimit;
  return environment;
}

}  // namespace

CaptureEnvironment SystemCaptureEnvironment() {
  CaptureEnvironment environment;
  environment.nowMs = SteadyNowMs;
  environment.localTime = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
  };
  environment.sleepMs = SleepMs;
  return environment;
}

void RunCapture(window::MainWindowState& state, platform::CameraFactory& cameras,
                const CaptureHooks& hooks) {
  RunCapture(state, cameras, hooks, SystemCaptureEnvironment());
}

void RunCapture(window::MainWindowState& state, platform::CameraFactory& cameras,
                const CaptureHooks& hooks, const CaptureEnvironment& environment) {
  try {
    RunFrames(state, cameras, hooks, WithDefaults(environment));
  } catch (const std::exception& error) {
    // The movie and the camera were let go on the way out; the station goes on.
    Call(hooks.reportError, std::string("The live picture has stopped: ") + error.what());
  }
  state.captureRunning.store(false);
}

}  // namespace tovira::capture
