// The capture loop.
//
// Who sets which flag, who waits:
// - The run's job (ID, capture size, generation) is copied in when the GUI
//   thread starts it; the movie, every stamp and every still are named from
//   it. The window's currentId is never read here.
// - captureRunning is set and cleared by state.captureThread: set when the
//   run starts, cleared when the GUI thread asks it to stop (stop, stopDisp,
//   a camera change, the close) and when the run has returned. The run polls
//   its token once per frame: before the frame is written and at the end of
//   the pass. The GUI thread waits for the run by joining captureThread, and
//   starts a new run only after the old one has returned.
// - stillRequested: set by the GUI thread (Enter, the stillcap button, the foot
//   switch through Enter); cleared at the start of the run (a request made
//   before it is stale), then taken and cleared here on the next frame,
//   whether a still is saved or the request is dropped by the one-second rule.
// - captureElapsedMs and recordPath are published here for the GUI thread.
// - The loop waits only on what it owns, and each wait is bounded: the camera
//   read (kCameraReadBoundMs, through a reading thread of the camera's own)
//   and the pacing waits. The movie writer and the stills take their work
//   without waiting (a frame the writer cannot take is dropped from the
//   movie, never from the picture); at the run's end the camera is let go
//   first, then the stills and the movie are completed as long as the disk
//   takes, while the window goes on (captureWaitingOn names the wait).
// - The movie may end before the run does: a write that fails (a full disk)
//   or a disk below the free-space floor completes it there, and the run
//   goes on with the live picture and the stills only. The hooks post to the GUI thread and never
//   wait for it; what they post carries the run's generation where it would
//   change the window, so a late hand-over of an old run is dropped.

#include "capture/CaptureWorker.h"

#include <sys/statvfs.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "capture/DiskQueue.h"
#include "capture/FrameStamps.h"
#include "capture/MovieWriter.h"
#include "capture/Pictures.h"
#include "platform/BoundedCamera.h"
#include "store/MediaNames.h"
#include "store/Privacy.h"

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

void ReportCameraFailure(window::MainWindowState& state, const CaptureHooks& hooks,
                         std::uint64_t generation) {
  const std::string number = state.ConfigTable.Get(store::kCameraNumber);
  if (!number.empty() && number.front() == '0') {
    Call(hooks.cameraFailed, generation, std::string("no camera!!"), true);
    return;
  }
  // The next start falls back to the first camera.
  state.ConfigTable.Set(store::kCameraNumber, "0");
  Call(hooks.cameraFailed, generation,
       "Camera Number: " + number + " doesn't exist\n\nCamera Number -> 0", false);
}

// The year folder is made at start; a run that goes on past midnight on New
// Year's Eve needs the next one.
void MakeFolderFor(const std::string& path) {
  store::MakePrivateFolders(std::filesystem::path(path).parent_path().string());
}

void AuditStill(window::MainWindowState& state, const CaptureHooks& hooks, int id,
                const std::string& path) {
  if (auto failure = window::RecordAudit(state, {store::AuditKind::kStill, id, path, -1, -1, ""})) {
    Call(hooks.reportError, std::move(*failure));
  }
}

// Writes `frame` as the still of `id` at `localTime` and files it in the
// index. False when no picture was saved.
bool SaveStill(window::MainWindowState& state, const CaptureHooks& hooks, const cv::Mat& frame,
               int id, const std::tm& localTime) {
  const std::string wanted = store::StillPath(state.workDir, id, localTime);
  // The name moves on by a second while it is taken: the path filed is told.
  std::string path = wanted;
  switch (WriteAndFileStill(state.index, wanted, frame, id, hooks.stillAppended, &path)) {
    case StillFiling::kNotWritten:
      Call(hooks.reportError, StillNotWrittenMessage(path));
      return false;
    case StillFiling::kFiled:
      AuditStill(state, hooks, id, path);
      state.refreshPending.store(true);
      break;
    case StillFiling::kNotAppended:
      // Not the guard (a still never takes a name twice): the index could not
      // be written. The picture is there and the next start's rebuild finds it.
      AuditStill(state, hooks, id, path);
      Call(hooks.reportError, StillNotIndexedMessage(path));
      break;
  }
  return true;
}

constexpr std::int64_t kMegabyte = 1024 * 1024;

// Looks at the free space of the store's disk: warns once below the warning
// level; below the floor, ends the recording (true). Stills go on.
class SpaceWatch final {
 public:
  SpaceWatch(const store::ConfigTable& config, const CaptureEnvironment& environment,
             const CaptureHooks& hooks, std::string folder)
      : environment_(environment),
        hooks_(hooks),
        folder_(std::move(folder)),
        warnBytes_(config.PositiveNumber(store::kFreeSpaceWarnMb) * kMegabyte),
        floorBytes_(config.PositiveNumber(store::kFreeSpaceFloorMb) * kMegabyte) {}

  // True when the disk is below the floor.
  bool BelowFloor(std::int64_t nowMs) {
    lastCheckMs_ = nowMs;
    const std::int64_t free = environment_.freeBytes(folder_);
    if (free < 0) {
      return false;  // unknown: the writes themselves are checked
    }
    if (free < floorBytes_) {
      return true;
    }
    if (free < warnBytes_ && !warned_) {
      warned_ = true;
      Call(hooks_.reportError,
           "The disk of the pictures is almost full: " + std::to_string(free / kMegabyte) +
               " MB are left.\n\nRecording ends by itself when less than " +
               std::to_string(floorBytes_ / kMegabyte) +
               " MB are left. Move older pictures to another disk.");
    }
    return false;
  }
  bool Due(std::int64_t nowMs) const { return nowMs - lastCheckMs_ >= kSpaceCheckMs; }
  std::string FloorMessage(const std::string& moviePath, bool started) const {
    return "The disk of the pictures has less than " + std::to_string(floorBytes_ / kMegabyte) +
           " MB free: the recording " + moviePath +
           (started ? " has ended (what was recorded is kept)." : " is not made.") +
           "\n\nThe live picture and still pictures go on. Make room on the disk, then press "
           "record (F1) to record again.";
  }

 private:
  const CaptureEnvironment& environment_;
  const CaptureHooks& hooks_;
  std::string folder_;
  std::int64_t warnBytes_;
  std::int64_t floorBytes_;
  std::int64_t lastCheckMs_ = 0;
  bool warned_ = false;
};

// How many seconds on a recording's name may move while names are taken.
constexpr int kRecordingNameTries = 100;

// Opens the movie of a run begun at `startTime`, under the first free name
// from that second on: a recording never replaces another (two in one
// second, a clock set back). `path` receives the name tried last.
// The recording's name in the format of the settings.
std::string RecordingPathIn(const window::MainWindowState& state, int id, const std::tm& local) {
  return store::RecordingPath(state.workDir, id, local,
                              store::MovieExtension(state.ConfigTable.RecordingFormat()));
}

std::unique_ptr<MovieWriter> OpenRecording(const window::MainWindowState& state, int id,
                                           std::tm startTime, cv::Size size, std::string& path) {
  const store::ConfigTable& config = state.ConfigTable;
  startTime.tm_isdst = -1;
  const std::time_t start = std::mktime(&startTime);
  std::unique_ptr<MovieWriter> movie;
  for (int second = 0; second < kRecordingNameTries; ++second) {
    const std::time_t t = start + second;
    std::tm local{};
    localtime_r(&t, &local);
    path = RecordingPathIn(state, id, local);
    movie = std::make_unique<MovieWriter>(
        path, config.CaptureRate(), size,
        BitrateForSize(BitrateForFormat(config.MovieBitrateFullHd(), path), size));
    if (movie->isOpened() || !movie->nameTaken()) {
      break;
    }
  }
  return movie;
}

// Stills are written on a thread of their own: the live picture never waits
// for the disk. A few may wait for a disk that is slow.
constexpr std::size_t kStillQueueCapacity = 4;

std::string StillsNotAnsweringMessage() {
  return "The disk of the pictures does not answer: a still picture could not be saved.\n\n"
         "The live picture goes on. Stills are saved again once the disk answers.";
}

void RunFrames(window::MainWindowState& state, platform::CameraFactory& cameras,
               const CaptureHooks& hooks, const CaptureJob& job, const window::RunToken& token,
               const CaptureEnvironment& environment) {
  store::ConfigTable& config = state.ConfigTable;
  const int id = job.id;

  // Start of a run. A still asked for before the run began is not this run's.
  state.stillRequested.store(false);
  const std::tm startTime = environment.localTime();
  std::string moviePath = RecordingPathIn(state, id, startTime);
  state.recordPath.set(moviePath);

  FrameSize size{job.width, job.height};
  const store::FrameRate rate = config.CaptureRate();
  std::unique_ptr<platform::Camera> camera;
  if (const std::optional<int> index = CameraIndex(config)) {
    // A device that hangs here holds the run, never the window.
    state.captureWaitingOn.store(window::RunWait::kCamera);
    camera = cameras.Open(*index, size.width, size.height,
                          platform::FrameRate{rate.numerator, rate.denominator});
    state.captureWaitingOn.store(window::RunWait::kNothing);
  }
  std::int64_t lastStillMs = 0;
  const std::int64_t paintedBefore = hooks.paintedFrames ? hooks.paintedFrames() : 0;
  const std::int64_t t0 = environment.nowMs();
  std::int64_t frameCount = 0;
  state.captureElapsedMs.store(0);
  state.captureDroppedFrames.store(0);
  const std::int64_t frameLimit =
      environment.frameLimit >= 0 ? environment.frameLimit : kCaptureHours * 3600 * rate.Rounded();

  if (!camera || !camera->isOpened()) {
    // No movie is made; recordPath names a file that does not exist.
    camera.reset();
    ReportCameraFailure(state, hooks, job.generation);
    return;
  }
  camera =
      platform::WithBoundedReads(std::move(camera), std::chrono::milliseconds(kCameraReadBoundMs));

  const FrameSize delivered{camera->width(), camera->height()};
  if (delivered.width > 0 && delivered.height > 0 &&
      (delivered.width != size.width || delivered.height != size.height)) {
    size = delivered;
    config.Set(store::kVideoCaptureSize,
               std::to_string(size.width) + "," + std::to_string(size.height));
    Call(hooks.captureSizeChanged);
  }

  MakeFolderFor(moviePath);
  SpaceWatch space(config, environment, hooks,
                   std::filesystem::path(moviePath).parent_path().string());
  std::unique_ptr<MovieWriter> movie;
  if (space.BelowFloor(environment.nowMs() - t0)) {
    Call(hooks.reportError, space.FloorMessage(moviePath, false));
  } else {
    movie = OpenRecording(state, id, startTime, cv::Size(size.width, size.height), moviePath);
    state.recordPath.set(moviePath);
    if (!movie->isOpened()) {
      Call(hooks.reportError, "The recording could not be started.\n" + movie->error() +
                                  "\n\nCheck that the disk has room and that the picture folder "
                                  "can be written. The live picture and still pictures go on.");
      movie.reset();
    }
  }
  // Ends the movie early, complete and playable; the run goes on without it.
  const auto endMovie = [&](const std::string& message) {
    movie->Close();
    movie.reset();
    Call(hooks.reportError, message);
  };

  DiskQueue stills(kStillQueueCapacity);
  bool stillsStalled = false;

  // Frame loop. The buffers are reused from frame to frame: the camera fills
  // the frame (the movie hands back the buffer of one it has written), the
  // filter and the window's scaling write into their own.
  cv::Mat frame;
  cv::Mat deinterlaced;
  cv::Mat scaled;
  std::int64_t lastFrameMs = 0;
  while (token.KeepRunning()) {
    const std::int64_t n = frameCount;
    const std::int64_t elapsedMs = environment.nowMs() - t0;
    state.captureElapsedMs.store(static_cast<int>(elapsedMs));

    if (!camera->read(frame) || !ToBgr(frame)) {
      if (environment.nowMs() - t0 - lastFrameMs >= kNoFrameTimeoutMs) {
        Call(hooks.cameraLost, job.generation,
             std::string("The camera has stopped delivering pictures (is it unplugged?).\n\n"
                         "Capture has ended; the recording up to this point is kept with "
                         "the media of this ID. Check the camera, then press record (F1) "
                         "to go on."));
        break;
      }
      environment.sleepMs(kFailedReadBackoffMs);
      continue;
    }
    // The frame's time is when the camera gave it: the movie keeps real time
    // whatever the loop's speed.
    const std::int64_t capturedMs = environment.nowMs();
    lastFrameMs = capturedMs - t0;
    const std::tm localTime = environment.localTime();

    StampFrame(
        frame,
        {size.width, size.height, config.IsOn(store::kWriteId), config.IsOn(store::kWriteDate), id},
        localTime);
    // A stop that came during the read: this frame is not recorded.
    if (!token.KeepRunning()) {
      break;
    }
    // The picture for the window and the stills is the stamped frame,
    // deinterlaced when the filter is on; the frame itself goes to the movie
    // as the camera took it, never deinterlaced. The stills get it at full
    // size, the window at the size it paints. The filter keeps every second
    // row and puts the average of its neighbours between them: a window
    // smaller than the frame is made from the rows it keeps, scaled, and the
    // whole filter runs only for a still or a window of the frame's size.
    const bool deinterlace = config.IsOn(store::kInterlaceFilter);
    QSize shownSize = hooks.displaySize ? hooks.displaySize() : QSize();
    if (shownSize.isEmpty()) {
      shownSize = QSize(frame.cols, frame.rows);
    }
    const bool fullSize = shownSize == QSize(frame.cols, frame.rows);
    const bool stillAsked =
        state.stillRequested.exchange(false) && StillDue(elapsedMs, lastStillMs);
    const cv::Mat* seen = &frame;
    if (deinterlace && (fullSize || stillAsked)) {
      deinterlaced.create(frame.size(), CV_8UC3);
      DeinterlacedCopy(frame, deinterlaced);
      seen = &deinterlaced;
    }
    QImage picture;
    if (deinterlace && !fullSize && frame.rows >= 2) {
      const cv::Mat keptRows((frame.rows + 1) / 2, frame.cols, CV_8UC3, frame.data, frame.step * 2);
      picture = DisplayPicture(keptRows, shownSize, scaled);
    } else {
      picture = DisplayPicture(*seen, shownSize, scaled);
    }
    const cv::Mat still = stillAsked ? seen->clone() : cv::Mat();
    if (movie && !movie->Write(frame, capturedMs)) {
      endMovie(movie->error() + "\n\nThe live picture and still pictures go on.");
    } else if (movie && space.Due(elapsedMs) && space.BelowFloor(elapsedMs)) {
      endMovie(space.FloorMessage(moviePath, true));
    }
    if (movie) {
      state.captureDroppedFrames.store(movie->droppedFrames());
    }
    Call(hooks.showFrame, picture);

    if (stillAsked) {
      const bool taken = stills.Post([&state, &hooks, still, id, localTime] {
        SaveStill(state, hooks, still, id, localTime);
      });
      if (taken) {
        lastStillMs = environment.nowMs() - t0;
        stillsStalled = false;
        environment.sleepMs(kStillPacingMs);
      } else if (!stillsStalled) {
        stillsStalled = true;
        Call(hooks.reportError, StillsNotAnsweringMessage());
      }
    }

    ++frameCount;
    if (n >= frameLimit) {
      break;
    }
  }

  // End of a run: the camera is let go first, so that a disk that stalls
  // does not hold it; then the stills and the movie are completed, as long
  // as the disk takes.
  camera.reset();
  const std::int64_t runMs = environment.nowMs() - t0;
  state.captureWaitingOn.store(window::RunWait::kDisk);
  stills.Finish();
  if (movie) {
    movie->Close();
    if (movie->failed()) {
      Call(hooks.reportError, movie->error());
    }
    state.captureDroppedFrames.store(movie->droppedFrames());
  }
  // What the run did, in one line: the frames of the camera, how many the
  // window painted and how many the movie lost.
  const std::int64_t painted = hooks.paintedFrames ? hooks.paintedFrames() - paintedBefore : -1;
  std::fprintf(
      stderr,
      "tovira2: capture of %s: %lld frames in %.1f s (%.2f frames/s), %lld painted, "
      "%lld not recorded\n",
      moviePath.c_str(), static_cast<long long>(frameCount), static_cast<double>(runMs) / 1000.0,
      runMs > 0 ? static_cast<double>(frameCount) * 1000.0 / static_cast<double>(runMs) : 0.0,
      static_cast<long long>(painted), static_cast<long long>(state.captureDroppedFrames.load()));
  state.captureWaitingOn.store(window::RunWait::kNothing);
  Call(hooks.recordingComplete, job.generation, moviePath);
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
  if (given.freeBytes) {
    environment.freeBytes = given.freeBytes;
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
  environment.freeBytes = [](const std::string& path) -> std::int64_t {
    struct statvfs disk {};
    if (::statvfs(path.c_str(), &disk) != 0) {
      return -1;
    }
    return static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize);
  };
  return environment;
}

CaptureJob CaptureJobNow(const window::MainWindowState& state, std::uint64_t generation) {
  const FrameSize size = ConfiguredSize(state.ConfigTable);
  return CaptureJob{state.currentId.load(), size.width, size.height, generation};
}

void RunCapture(window::MainWindowState& state, platform::CameraFactory& cameras,
                const CaptureHooks& hooks, const CaptureJob& job, const window::RunToken& token,
                const CaptureEnvironment& environment) {
  try {
    RunFrames(state, cameras, hooks, job, token, WithDefaults(environment));
  } catch (const std::exception& error) {
    // The movie and the camera were let go on the way out; the station goes on.
    Call(hooks.reportError, std::string("The live picture has stopped: ") + error.what());
  }
}

void RunCapture(window::MainWindowState& state, platform::CameraFactory& cameras,
                const CaptureHooks& hooks) {
  RunCapture(state, cameras, hooks, SystemCaptureEnvironment());
}

void RunCapture(window::MainWindowState& state, platform::CameraFactory& cameras,
                const CaptureHooks& hooks, const CaptureEnvironment& environment) {
  const window::RunToken token(state.captureRunning, 0);
  RunCapture(state, cameras, hooks, CaptureJobNow(state), token, environment);
  state.captureRunning.store(false);
}

}  // namespace tovira::capture
