#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "capture/CaptureWorker.h"
#include "platform/OpenCvCamera.h"
#include "store/ConfigTable.h"
#include "store/MediaNames.h"
#include "tests/capture/CaptureFakes.h"
#include "tests/capture/MovieFixtures.h"
#include "tests/store/TempDir.h"

namespace tovira::capture {
namespace {

using store::ConfigEntry;

struct MovieInfo {
  bool opened = false;
  int frames = 0;
  cv::Size size;
};

// Plays the movie through, as the playback does.
MovieInfo ReadMovie(const std::string& path) {
  MovieInfo info;
  cv::VideoCapture movie(path, cv::CAP_FFMPEG);
  info.opened = movie.isOpened();
  cv::Mat frame;
  while (info.opened && movie.read(frame)) {
    ++info.frames;
    info.size = frame.size();
  }
  return info;
}

// Black even rows and light odd ones: the comb of two fields, which the
// deinterlace filter takes away.
cv::Mat CombFrame(int, int width, int height) {
  cv::Mat frame(height, width, CV_8UC3, cv::Scalar(0, 0, 0));
  for (int y = 1; y < height; y += 2) {
    frame.row(y).setTo(cv::Scalar(200, 200, 200));
  }
  return frame;
}

class CaptureWorkerTestBase : public testing::Test {
 protected:
  CaptureWorkerTestBase() {
    state.ConfigTable.Set(store::kCameraNumber, "0");
    state.ConfigTable.Set(store::kInterlaceFilter, "0");
    state.ConfigTable.Set(store::kVideoCaptureSize, "160,120");
    state.ConfigTable.Set(store::kVideoCaptureFps, "30");
    state.ConfigTable.Set(store::kWriteId, "1");
    state.ConfigTable.Set(store::kWriteDate, "1");
    state.currentId.store(1234);
  }

  ~CaptureWorkerTestBase() override {
    state.captureRunning.store(false);
    state.captureThread.Join();
  }

  // Starts a run on captureThread, as the window does, and waits for it to
  // end by itself. False when it has not ended within the bound; it is then
  // stopped.
  bool RunToEnd(CaptureEnvironment environment) {
    {
      std::lock_guard lock(endMutex_);
      ended_ = false;
    }
    state.captureRunning.store(true);
    state.captureThread.Start([this, environment](const window::RunToken&) {
      RunCapture(state, cameras, hooks, environment);
      {
        std::lock_guard lock(endMutex_);
        ended_ = true;
      }
      endChanged_.notify_all();
    });
    std::unique_lock lock(endMutex_);
    const bool ended =
        endChanged_.wait_for(lock, std::chrono::seconds(30), [this] { return ended_; });
    lock.unlock();
    if (!ended) {
      state.captureRunning.store(false);
    }
    state.captureThread.Join();
    return ended;
  }
  bool RunToEnd() { return RunToEnd(clock.Environment()); }

  // Stops the run when frame `frame` comes: that frame is not recorded.
  void StopAtFrame(int frame, std::vector<int> stillRequests = {}) {
    cameras.script.onFrame = [this, frame, stillRequests](int n) {
      if (std::find(stillRequests.begin(), stillRequests.end(), n) != stillRequests.end()) {
        state.stillRequested.store(true);
      }
      if (n == frame) {
        state.captureRunning.store(false);
      }
    };
  }

  std::vector<std::string> StoreFiles(const std::string& extension) const {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(store::StoreRoot(dir.path()), error)) {
      if (entry.is_regular_file() && entry.path().extension() == extension) {
        files.push_back(entry.path().string());
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  std::string IndexText() const { return dir.ReadFile(std::string(store::kIndexFileName)); }

  std::string ExpectedRecordPath() const {
    return store::RecordingPath(dir.path(), 1234, clock.LocalTimeAfter(0));
  }

  test::TempDir dir;
  test::FakeClock clock{test::TestStartTime()};
  test::FakeCameraFactory cameras{&clock};
  test::HookRecorder recorder;
  CaptureHooks hooks = recorder.Hooks();
  // Last, so that it goes first and its thread is joined before the rest goes.
  window::MainWindowState state{dir.path()};

 private:
  std::mutex endMutex_;
  std::condition_variable endChanged_;
  bool ended_ = false;
};

class CaptureWorkerTest : public CaptureWorkerTestBase {};

// Frames come 100 ms apart. Still requests at 0.5 s (the first second),
// 1.5 s, 2.2 s (under a second after the last still) and 3 s.
TEST_F(CaptureWorkerTest, RecordsTheRunAndFilesTheStillsThatAreDue) {
  StopAtFrame(35, {5, 15, 21, 29});
  ASSERT_TRUE(RunToEnd());

  EXPECT_EQ(cameras.openedIndices(), std::vector<int>{0});
  EXPECT_EQ(cameras.askedSize(), std::make_pair(160, 120));
  EXPECT_EQ(state.recordPath.get(), ExpectedRecordPath());
  const MovieInfo movie = ReadMovie(ExpectedRecordPath());
  ASSERT_TRUE(movie.opened);
  EXPECT_EQ(movie.frames, 35);  // the frame during which the stop came is not recorded
  EXPECT_EQ(movie.size, cv::Size(160, 120));

  const std::vector<std::string> stills = StoreFiles(".jpg");
  ASSERT_EQ(stills.size(), 2u);
  ASSERT_EQ(recorder.stillOutcomes().size(), 2u);
  const std::vector<std::string>& listed = recorder.stillOutcomes().back().matches;
  for (const std::string& still : stills) {
    const std::string relative = store::RelativeName(still);
    EXPECT_EQ(relative.substr(0, 13), "2024/00001234") << relative;
    EXPECT_NE(IndexText().find(relative + "\n"), std::string::npos) << relative;
    EXPECT_NE(std::find(listed.begin(), listed.end(), relative), listed.end()) << relative;
    EXPECT_EQ(cv::imread(still).size(), cv::Size(160, 120));
  }

  EXPECT_EQ(recorder.shownCount(), 35);
  const QImage shown = recorder.lastShown().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shown.size(), QSize(160, 120));
  // Stamped: the corners of the ID box and the time box are white.
  EXPECT_EQ(shown.pixel(0, 21), qRgb(255, 255, 255));
  EXPECT_EQ(shown.pixel(159, 119), qRgb(255, 255, 255));

  EXPECT_TRUE(recorder.errors().empty());
  EXPECT_TRUE(recorder.cameraFailures().empty());
  EXPECT_EQ(recorder.sizeChanges(), 0);
  EXPECT_FALSE(state.captureRunning.load());
  EXPECT_FALSE(state.stillRequested.load());
  EXPECT_TRUE(state.refreshPending.load());
  EXPECT_GE(state.captureElapsedMs.load(), 3500);
}

// Even rows black, odd rows grey: the filter turns the odd rows of the
// middle band black, which must show in the picture and the still but not in
// the movie.
TEST_F(CaptureWorkerTest, FilterAppliesToPictureAndStillsNotToTheMovie) {
  state.ConfigTable.Set(store::kInterlaceFilter, "1");
  state.ConfigTable.Set(store::kWriteId, "0");
  state.ConfigTable.Set(store::kWriteDate, "0");
  cameras.script.makeFrame = CombFrame;
  StopAtFrame(20, {15});
  ASSERT_TRUE(RunToEnd());

  const auto rowMean = [](const cv::Mat& image, int y) { return cv::mean(image.row(y))[0]; };
  EXPECT_EQ(recorder.lastShown().pixel(80, 61), qRgb(0, 0, 0));
  const std::vector<std::string> stills = StoreFiles(".jpg");
  ASSERT_EQ(stills.size(), 1u);
  EXPECT_LT(rowMean(cv::imread(stills.front()), 61), 60);

  cv::VideoCapture movie(ExpectedRecordPath(), cv::CAP_FFMPEG);
  cv::Mat frame;
  ASSERT_TRUE(movie.read(frame));
  EXPECT_GT(rowMean(frame, 61), 140);
  EXPECT_LT(rowMean(frame, 62), 60);
}

// The window's picture is made at the size the window paints it, on the
// capture thread; with the filter on, a picture smaller than the frame is made
// from the rows the filter keeps, so the comb of the other field never shows.
TEST_F(CaptureWorkerTest, TheWindowGetsThePictureAtTheSizeItPaints) {
  state.ConfigTable.Set(store::kWriteId, "0");
  state.ConfigTable.Set(store::kWriteDate, "0");
  cameras.script.makeFrame = CombFrame;
  struct Case {
    const char* filter;
    QSize shown;
    bool combSeen;  // the white rows of the other field reach the picture
  };
  const Case cases[] = {
      {"1", QSize(80, 60), false},
      {"1", QSize(120, 90), false},
      {"1", QSize(320, 240), false},
      {"0", QSize(120, 90), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("filter ") + c.filter + " at " + std::to_string(c.shown.width()));
    state.ConfigTable.Set(store::kInterlaceFilter, c.filter);
    hooks.displaySize = [&c] { return c.shown; };
    ASSERT_TRUE(RunToEnd(clock.Environment(3)));
    const QImage shown = recorder.lastShown();
    EXPECT_EQ(shown.size(), c.shown);
    EXPECT_EQ(shown.format(), QImage::Format_RGB32);
    int brightest = 0;
    for (int y = 2; y < shown.height() - 2; ++y) {
      brightest = std::max(brightest, qGray(shown.pixel(shown.width() / 2, y)));
    }
    if (c.combSeen) {
      EXPECT_GT(brightest, 60);
    } else {
      EXPECT_LT(brightest, 30);
    }
    std::filesystem::remove(state.recordPath.get());
  }
}

TEST_F(CaptureWorkerTest, CameraThatDoesNotOpenIsReportedAndMakesNoMovie) {
  struct Case {
    const char* cameraNumber;
    std::set<int> present;
    const char* message;
    bool showFourView;
  };
  const Case cases[] = {
      {"0", {}, "no camera!!", true},
      {"3", {0}, "Camera Number: 3 doesn't exist\n\nCamera Number -> 0", false},
      {"abc", {0}, "Camera Number: abc doesn't exist\n\nCamera Number -> 0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cameraNumber);
    test::HookRecorder failures;
    hooks = failures.Hooks();
    cameras.script.present = c.present;
    state.ConfigTable.Set(store::kCameraNumber, c.cameraNumber);
    ASSERT_TRUE(RunToEnd());

    ASSERT_EQ(failures.cameraFailures().size(), 1u);
    EXPECT_EQ(failures.cameraFailures().front().message, c.message);
    EXPECT_EQ(failures.cameraFailures().front().showFourView, c.showFourView);
    EXPECT_EQ(state.ConfigTable.Get(store::kCameraNumber), "0");
    EXPECT_EQ(failures.shownCount(), 0);
    EXPECT_TRUE(StoreFiles(".wmv").empty());
    EXPECT_FALSE(std::filesystem::exists(state.recordPath.get()));
    EXPECT_FALSE(state.captureRunning.load());

    if (c.present.count(0) > 0) {
      // The next start opens camera 0.
      StopAtFrame(3);
      ASSERT_TRUE(RunToEnd());
      EXPECT_EQ(cameras.openedIndices().back(), 0);
      EXPECT_EQ(failures.shownCount(), 3);
      EXPECT_EQ(failures.cameraFailures().size(), 1u);
      std::filesystem::remove(state.recordPath.get());
      cameras.script.onFrame = nullptr;
    }
  }
}

TEST_F(CaptureWorkerTest, DeliveredSizeBecomesTheCaptureSize) {
  struct Case {
    const char* asked;
    cv::Size delivered;
    const char* setting;
    int sizeChanges;
  };
  const Case cases[] = {
      {"640,480", {320, 240}, "320,240", 1},
      {"160,120", {160, 120}, "160,120", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    test::HookRecorder run;
    hooks = run.Hooks();
    state.ConfigTable.Set(store::kVideoCaptureSize, c.asked);
    cameras.script.width = c.delivered.width;
    cameras.script.height = c.delivered.height;
    StopAtFrame(4);
    ASSERT_TRUE(RunToEnd());

    EXPECT_EQ(state.ConfigTable.Get(store::kVideoCaptureSize), c.setting);
    EXPECT_EQ(run.sizeChanges(), c.sizeChanges);
    const MovieInfo movie = ReadMovie(state.recordPath.get());
    EXPECT_EQ(movie.frames, 4);
    EXPECT_EQ(movie.size, c.delivered);
    EXPECT_EQ(run.lastShown().size(), QSize(c.delivered.width, c.delivered.height));
    // The time box sits at the corner of the delivered size.
    EXPECT_EQ(run.lastShown().pixel(c.delivered.width - 1, c.delivered.height - 1),
              qRgb(255, 255, 255));
    std::filesystem::remove(state.recordPath.get());
  }
}

// A camera that delivers grey pictures: shown, filtered and recorded in colour.
TEST_F(CaptureWorkerTest, GreyFramesAreTakenAsColourFrames) {
  state.ConfigTable.Set(store::kInterlaceFilter, "1");
  cameras.script.makeFrame = [](int, int width, int height) {
    return cv::Mat(height, width, CV_8UC1, cv::Scalar(90));
  };
  StopAtFrame(3);
  ASSERT_TRUE(RunToEnd());

  EXPECT_EQ(recorder.shownCount(), 3);
  EXPECT_EQ(recorder.lastShown().pixel(80, 60), qRgb(90, 90, 90));
  EXPECT_EQ(ReadMovie(ExpectedRecordPath()).frames, 3);
  EXPECT_TRUE(recorder.errors().empty());
}

TEST_F(CaptureWorkerTest, CameraThatStopsDeliveringEndsTheRunAndKeepsTheMovie) {
  for (const int delivered : {5, 0}) {
    SCOPED_TRACE(delivered);
    test::HookRecorder run;
    hooks = run.Hooks();
    cameras.script.framesBeforeUnplug = delivered;
    cameras.failedReads.store(0);
    const int sleepsBefore = clock.sleeps();
    ASSERT_TRUE(RunToEnd());

    EXPECT_TRUE(run.errors().empty());
    ASSERT_EQ(run.cameraLosses().size(), 1u);
    EXPECT_NE(run.cameraLosses().front().find("stopped delivering"), std::string::npos);
    EXPECT_FALSE(state.captureRunning.load());
    EXPECT_EQ(run.shownCount(), delivered);
    // Every failed read but the last is followed by a pause, and the run
    // gives up after a bounded time.
    const int failed = cameras.failedReads.load();
    EXPECT_GE(failed, 2);
    EXPECT_LE(failed, clock.sleeps() - sleepsBefore + 1);
    if (delivered > 0) {
      const MovieInfo movie = ReadMovie(state.recordPath.get());
      EXPECT_EQ(movie.frames, delivered);
    }
    std::filesystem::remove(state.recordPath.get());
  }
}

TEST_F(CaptureWorkerTest, FrameLimitEndsTheRunWithACompleteMovie) {
  ASSERT_TRUE(RunToEnd(clock.Environment(5)));
  EXPECT_FALSE(state.captureRunning.load());
  EXPECT_EQ(recorder.shownCount(), 6);
  EXPECT_EQ(ReadMovie(ExpectedRecordPath()).frames, 6);
  EXPECT_TRUE(recorder.errors().empty());
}

TEST_F(CaptureWorkerTest, MovieThatCannotBeWrittenIsReportedAndCaptureGoesOn) {
  // Folders where the movie should go, at every second its name may move
  // on to: the writer opens none of them.
  for (int second = 0; second < 100; ++second) {
    std::filesystem::create_directories(
        store::RecordingPath(dir.path(), 1234, clock.LocalTimeAfter(second * 1000)));
  }
  StopAtFrame(20, {15});
  ASSERT_TRUE(RunToEnd());

  ASSERT_EQ(recorder.errors().size(), 1u);
  EXPECT_NE(recorder.errors().front().find("recording could not be started"), std::string::npos);
  EXPECT_EQ(recorder.shownCount(), 20);
  EXPECT_EQ(StoreFiles(".jpg").size(), 1u);
  EXPECT_EQ(recorder.stillOutcomes().size(), 1u);
}

TEST_F(CaptureWorkerTest, StillThatCannotBeWrittenIsReportedAndNotFiled) {
  // A file where the year folder would be: no JPEG can be written, nor the
  // movie, whatever second the still moves on to.
  const std::string stillFolder =
      std::filesystem::path(store::StillPath(dir.path(), 1234, clock.LocalTimeAfter(0)))
          .parent_path()
          .string();
  std::filesystem::remove_all(stillFolder);
  std::filesystem::create_directories(store::StoreRoot(dir.path()));
  { std::ofstream(stillFolder) << "not a folder"; }
  StopAtFrame(20, {15});
  ASSERT_TRUE(RunToEnd());

  ASSERT_EQ(recorder.errors().size(), 2u);
  EXPECT_NE(recorder.errors()[0].find("recording could not be started"), std::string::npos);
  EXPECT_NE(recorder.errors()[1].find("still picture could not be saved"), std::string::npos);
  EXPECT_EQ(recorder.shownCount(), 20);
  EXPECT_TRUE(recorder.stillOutcomes().empty());
  EXPECT_EQ(IndexText().find(".jpg"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_regular_file(stillFolder));
  EXPECT_EQ(dir.ReadFile(std::filesystem::relative(stillFolder, dir.path()).string()),
            "not a folder");
}

// As the window drives it: the run on its own thread, the still request and
// the stop from this one.
TEST_F(CaptureWorkerTest, StillAndStopFromAnotherThread) {
  state.captureRunning.store(true);
  state.captureThread.Start(
      [this](const window::RunToken&) { RunCapture(state, cameras, hooks, clock.Environment()); });
  ASSERT_TRUE(recorder.WaitFor([](const test::HookRecorder& r) { return r.shownCount() >= 15; }));
  EXPECT_EQ(state.recordPath.get(), ExpectedRecordPath());
  EXPECT_GT(state.captureElapsedMs.load(), 1000);
  state.stillRequested.store(true);
  ASSERT_TRUE(
      recorder.WaitFor([](const test::HookRecorder& r) { return !r.stillOutcomes().empty(); }));
  state.captureRunning.store(false);
  state.captureThread.Join();

  EXPECT_TRUE(state.captureThread.IsNone());
  const std::vector<std::string> stills = StoreFiles(".jpg");
  ASSERT_EQ(stills.size(), 1u);
  EXPECT_NE(IndexText().find(store::RelativeName(stills.front())), std::string::npos);
  // Every frame shown was recorded, whenever the stop came.
  EXPECT_EQ(ReadMovie(ExpectedRecordPath()).frames, recorder.shownCount());
}

// A camera at 60 frames/s (17, 17 and 16 ms apart): the camera is asked for
// the rate of the settings, every frame reaches the movie (in the format of
// the settings) at the time it was captured, and the movie lasts as long as
// the run, within a frame.
TEST_F(CaptureWorkerTest, EveryFrameOfASixtyFramesCameraReachesTheMovieAtItsOwnTime) {
  if (!test::HaveFfprobe()) {
    GTEST_SKIP() << "ffprobe is not installed";
  }
  struct Case {
    const char* fps;
    const char* format;
    platform::FrameRate asked;
    const char* extension;
  };
  const Case cases[] = {
      {"60", "wmv", {60, 1}, ".wmv"},
      {"59.94", "mp4", {60000, 1001}, ".mp4"},
      {"60000/1001", "wmv", {60000, 1001}, ".wmv"},
  };
  constexpr int kFrames = 120;
  cameras.script.frameIntervalsMs = {17, 17, 16};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fps) + " " + c.format);
    state.ConfigTable.Set(store::kVideoCaptureFps, c.fps);
    state.ConfigTable.Set(store::kMovieFormat, c.format);
    const std::int64_t startMs = clock.NowMs();
    ASSERT_TRUE(RunToEnd(clock.Environment(kFrames - 1)));
    const std::int64_t runMs = clock.NowMs() - startMs;

    EXPECT_EQ(cameras.askedRate().numerator, c.asked.numerator);
    EXPECT_EQ(cameras.askedRate().denominator, c.asked.denominator);
    const std::string path = state.recordPath.get();
    EXPECT_EQ(std::filesystem::path(path).extension(), c.extension);
    const std::vector<std::int64_t> packets = test::PacketTimesMs(path);
    ASSERT_EQ(packets.size(), static_cast<std::size_t>(kFrames));
    std::int64_t expected = 0;
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_EQ(packets[static_cast<std::size_t>(i)], expected) << "frame " << i;
      expected += cameras.script.frameIntervalsMs[static_cast<std::size_t>(i + 1) % 3];
    }
    EXPECT_NEAR(test::DurationSeconds(path) * 1000.0, static_cast<double>(runMs), 1000.0 / 60);
    EXPECT_EQ(state.captureDroppedFrames.load(), 0);
    EXPECT_TRUE(recorder.errors().empty());
    std::filesystem::remove(path);
  }
}

// The station's own camera path with the synthetic camera, on the system clock.
TEST_F(CaptureWorkerTest, RecordsFromTheSyntheticCamera) {
  platform::OpenCvCameraFactory synthetic(true);
  state.ConfigTable.Set(store::kVideoCaptureSize, "320,240");
  state.captureRunning.store(true);
  state.captureThread.Start(
      [this, &synthetic](const window::RunToken&) { RunCapture(state, synthetic, hooks); });
  const bool shown =
      recorder.WaitFor([](const test::HookRecorder& r) { return r.shownCount() >= 5; });
  state.captureRunning.store(false);
  state.captureThread.Join();
  ASSERT_TRUE(shown);

  EXPECT_TRUE(recorder.cameraFailures().empty());
  EXPECT_EQ(recorder.lastShown().size(), QSize(320, 240));
  const MovieInfo movie = ReadMovie(state.recordPath.get());
  EXPECT_GE(movie.frames, 5);
  EXPECT_EQ(movie.size, cv::Size(320, 240));
}

class CaptureDiskTest : public CaptureWorkerTestBase {};

// Frames 100 ms apart; the disk is looked at at the start and every 5 s.
TEST_F(CaptureDiskTest, ALowDiskWarnsOnceAndTheFloorEndsTheRecordingNotTheRun) {
  std::atomic<std::int64_t> freeMb{1500};  // under the warning level, over the floor
  cameras.script.onFrame = [&](int n) {
    if (n == 60) {
      freeMb.store(400);  // under the floor: seen at the check at 10 s (frame 100)
    }
    if (n == 120) {
      state.stillRequested.store(true);
    }
    if (n == 130) {
      state.captureRunning.store(false);
    }
  };
  CaptureEnvironment environment = clock.Environment();
  environment.freeBytes = [&](const std::string&) { return freeMb.load() * 1024 * 1024; };
  ASSERT_TRUE(RunToEnd(environment));

  const std::vector<std::string> errors = recorder.errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("almost full: 1500 MB"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("less than 500 MB free"), std::string::npos) << errors[1];
  EXPECT_NE(errors[1].find("has ended"), std::string::npos) << errors[1];
  // The movie ends complete with the frame of the check; the picture and the stills go on.
  EXPECT_EQ(ReadMovie(ExpectedRecordPath()).frames, 101);
  EXPECT_EQ(recorder.shownCount(), 130);
  EXPECT_EQ(StoreFiles(".jpg").size(), 1u);
}

TEST_F(CaptureDiskTest, UnderTheFloorNoRecordingStartsAndStillsGoOn) {
  StopAtFrame(20, {15});
  CaptureEnvironment environment = clock.Environment();
  environment.freeBytes = [](const std::string&) -> std::int64_t { return 100 * 1024 * 1024; };
  state.ConfigTable.Set(store::kFreeSpaceFloorMb, "200");  // a floor of the settings
  ASSERT_TRUE(RunToEnd(environment));

  ASSERT_EQ(recorder.errors().size(), 1u);
  EXPECT_NE(recorder.errors()[0].find("less than 200 MB free"), std::string::npos);
  EXPECT_NE(recorder.errors()[0].find("is not made"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(ExpectedRecordPath()));
  EXPECT_EQ(recorder.shownCount(), 20);
  EXPECT_EQ(StoreFiles(".jpg").size(), 1u);
}

TEST_F(CaptureDiskTest, TheMovieTakesTheBitrateOfTheSettings) {
  cameras.script.width = 640;
  cameras.script.height = 480;
  state.ConfigTable.Set(store::kVideoCaptureSize, "640,480");
  // A textured picture that scrolls: it takes what bits it is given.
  cv::Mat texture(480 / 8, 1280 / 8, CV_8UC3);
  cv::RNG random(3);
  random.fill(texture, cv::RNG::UNIFORM, 0, 256);
  cv::resize(texture, texture, cv::Size(1280, 480), 0, 0, cv::INTER_CUBIC);
  cameras.script.makeFrame = [texture](int n, int width, int height) {
    return texture(cv::Rect((n * 6) % width, 0, width, height)).clone();
  };
  std::vector<std::uintmax_t> sizes;
  for (const char* kbits : {"20000", "80000"}) {
    state.ConfigTable.Set(store::kMovieBitrate, kbits);
    StopAtFrame(300);
    clock.Advance(1000);  // another second, another name
    ASSERT_TRUE(RunToEnd());
    sizes.push_back(std::filesystem::file_size(state.recordPath.get()));
  }
  // 20000 kbit/s at 1920 x 1080 is 2.96 Mb/s at 640 x 480: ten seconds hold
  // about 3.7 MB. The higher setting gives what the picture needs, more.
  EXPECT_NEAR(static_cast<double>(sizes[0]), 2.96e6 * 10 / 8, 0.25 * 2.96e6 * 10 / 8);
  EXPECT_GT(static_cast<double>(sizes[1]), 1.2 * static_cast<double>(sizes[0]));
}

}  // namespace
}  // namespace tovira::capture

namespace tovira::capture {
namespace {

// Two recordings begun in one second (stop, record and Enter at once; a
// clock set back): the second moves on to the next free second, and the
// first examination's movie stays as it was.
TEST_F(CaptureWorkerTest, ARecordingNeverReplacesOneOfTheSameSecond) {
  StopAtFrame(3);
  ASSERT_TRUE(RunToEnd());
  const std::string first = ExpectedRecordPath();
  const std::string firstBytes = dir.ReadFile(first.substr(dir.path().size() + 1));
  ASSERT_FALSE(firstBytes.empty());
  ASSERT_LT(clock.NowMs(), 1000);  // still the same second

  StopAtFrame(5);
  ASSERT_TRUE(RunToEnd());
  const std::string second = state.recordPath.get();
  EXPECT_EQ(second, store::RecordingPath(dir.path(), 1234, clock.LocalTimeAfter(1000)));
  EXPECT_EQ(dir.ReadFile(first.substr(dir.path().size() + 1)), firstBytes);
  EXPECT_EQ(ReadMovie(first).frames, 3);
  EXPECT_EQ(ReadMovie(second).frames, 5);
  EXPECT_EQ(StoreFiles(".wmv").size(), 2u);
}

}  // namespace
}  // namespace tovira::capture
