// The whole station driven by long random sequences of the operator's
// commands — new examinations, stills, stop, play, hold, step, seek, open,
// camera changes — over the real window, the real capture and playback
// workers and a camera of fake frames paced like a real one. After every step
// it checks what must always hold:
// - every still carries in its ID stamp the ID of its own name;
// - a still asked for in live capture that the one-second rule must accept
//   gives one still of the examination's ID;
// - at most one worker of each kind runs, and only in the screen mode that
//   owns it;
// - every index line names a file; every file under a media name is a
//   complete medium;
// - the window answers: the step and a paint pass return within a bound.
//
// TOVIRA_RANDOM_SECONDS sets how long it runs (60 by default),
// TOVIRA_RANDOM_SEED the seed (printed, so a failure can be replayed),
// TOVIRA_ANSWER_BOUND_MS the bound on a step (1000 by default).

#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture/MovieReader.h"
#include "examination/CaptureControl.h"
#include "gallery/Gallery.h"
#include "playback/PlaybackControl.h"
#include "store/MediaNames.h"
#include "tests/capture/CaptureFakes.h"
#include "tests/store/TempDir.h"
#include "tests/support/EventWait.h"
#include "tests/support/RecordingPlatform.h"
#include "tests/support/StampCheck.h"
#include "window/AreaHit.h"
#include "window/ControlIds.h"
#include "window/InputRouting.h"

namespace tovira {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int EnvInt(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// The ID a media name is filed under (its first eight characters).
int NameId(const fs::path& path) {
  return std::atoi(path.filename().string().substr(0, 8).c_str());
}

bool IsMediaFile(const fs::path& path) {
  const std::string ext = path.extension().string();
  return ext == ".jpg" || ext == ".wmv";
}

class StationRandomTest : public testing::Test {
 protected:
  StationRandomTest() : state(dir.path()), mainWindow(state, prompts, trash) {
    // Thirty frames a second, like the cameras of the practice.
    cameras.script.present = {0, 1};
    cameras.script.width = 320;
    cameras.script.height = 240;
    cameras.script.onFrame = [](int) { std::this_thread::sleep_for(33ms); };
    state.ConfigTable.Set(store::kVideoCaptureSize, "320,240");
    state.ConfigTable.Set(store::kWriteId, "1");
    state.ConfigTable.Set(store::kWriteDate, "1");
    state.cameraCount = 2;
    fs::create_directories(dir.path() + "/gazou");
    mainWindow.resize(1280, 800);
    mainWindow.Relayout();
    control = std::make_unique<examination::CaptureControl>(
        mainWindow, cameras, [this](int, int) { return keypadAnswer; });
    playback = std::make_unique<playback::PlaybackControl>(mainWindow);
    gallery::InstallGallery(mainWindow);
    state.ScreenMode.store(window::kFourViewMode);
    mainWindow.SwitchMode(window::kFourViewMode);
  }

  ~StationRandomTest() override {
    control->OnCancel();
    playback.reset();
    control.reset();
  }

  // Stills with their ID, the count by ID, and every file checked so far.
  std::map<int, int> CountStillsById() const {
    std::map<int, int> counts;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path() + "/gazou", error)) {
      if (entry.path().extension() == ".jpg") {
        ++counts[NameId(entry.path())];
      }
    }
    return counts;
  }

  void CheckWorkers(const std::string& step) {
    ASSERT_LE(state.captureThread.activeRuns(), 1) << step;
    ASSERT_LE(state.playbackThread.activeRuns(), 1) << step;
    const int mode = state.ScreenMode.load();
    if (!state.captureThread.IsNone()) {
      ASSERT_EQ(mode, window::kLiveMode) << step << ": capture runs outside live mode";
      ASSERT_TRUE(state.playbackThread.IsNone()) << step << ": capture and playback run together";
    }
    if (!state.playbackThread.IsNone()) {
      ASSERT_EQ(mode, window::kPlaybackMode) << step << ": playback runs outside playback mode";
    }
  }

  // Every new still carries the ID of its name; every index line names a
  // file; every medium but the recording being written is complete.
  void CheckStore(const std::string& step) {
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path() + "/gazou", error)) {
      const fs::path& path = entry.path();
      if (!IsMediaFile(path) || checked.count(path.string()) > 0) {
        continue;
      }
      if (path.extension() == ".jpg") {
        const cv::Mat picture = cv::imread(path.string());
        ASSERT_FALSE(picture.empty()) << step << ": not a picture: " << path;
        ASSERT_EQ(test::StampedId(picture, usedIds), NameId(path))
            << step << ": the stamp of " << path << " is not its ID";
        checked.insert(path.string());
      } else if (path.string() != state.recordPath.get() || state.captureThread.IsNone()) {
        ASSERT_TRUE(capture::MovieReader(path.string()).isOpened())
            << step << ": not a movie: " << path;
        checked.insert(path.string());
      }
    }
    std::ifstream index(state.index.indexPath());
    std::string line;
    while (std::getline(index, line)) {
      ASSERT_TRUE(fs::exists(store::FullPath(state.workDir, line)))
          << step << ": the index names a missing file " << line;
    }
  }

  // Runs one step and a paint pass, and checks that the window answered.
  template <typename Step>
  void Timed(const std::string& name, Step step) {
    const auto start = Clock::now();
    step();
    mainWindow.PaintPass();
    QApplication::processEvents();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    slowestStepMs = std::max(slowestStepMs, static_cast<int>(took.count()));
    ASSERT_LT(took.count(), answerBoundMs) << name << " kept the window busy";
  }

  void Idle(std::chrono::milliseconds time) {
    test::WaitUntil([] { return false; }, time);
  }

  QPoint SeekBarPoint(int p) const {
    return {state.seekBarLeft + p, state.seekBarTop + state.seekBarHeight / 2};
  }
  QPoint AreaCentre(int area) const {
    const window::Rect& r = state.ControlRects[static_cast<std::size_t>(area)];
    return {r.left + r.width / 2, r.top + r.height / 2};
  }

  test::TempDir dir;
  window::MainWindowState state;
  test::RecordingPrompts prompts;
  test::RecordingTrash trash;
  window::MainWindow mainWindow;
  test::FakeCameraFactory cameras;
  examination::KeypadOutcome keypadAnswer;
  std::unique_ptr<examination::CaptureControl> control;
  std::unique_ptr<playback::PlaybackControl> playback;
  std::vector<int> usedIds{0};
  std::set<std::string> checked;
  int answerBoundMs = EnvInt("TOVIRA_ANSWER_BOUND_MS", 1000);
  int slowestStepMs = 0;
};

TEST_F(StationRandomTest, EveryPictureLandsUnderItsOwnPatient) {
  const int seconds = EnvInt("TOVIRA_RANDOM_SECONDS", 60);
  const auto seed = static_cast<unsigned>(EnvInt("TOVIRA_RANDOM_SEED", static_cast<int>(std::random_device{}())));
  std::fprintf(stderr, "station random test: seed %u, %d s\n", seed, seconds);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };

  // The IDs of the sequence: a few that come back, and new ones.
  const auto nextId = [&] {
    const int id = pick(4) == 0 ? 10000000 + pick(89999999) : 1 + pick(5);
    if (std::find(usedIds.begin(), usedIds.end(), id) == usedIds.end()) {
      usedIds.push_back(id);
    }
    return id;
  };

  int steps = 0;
  int liveStillsChecked = 0;
  std::map<std::string, int> counts;
  // The one-second rule is kept on the capture run's own clock
  // (captureElapsedMs): the test's account of it is a time on that clock at or
  // after the run's last still, so that a still it calls due is due for the run
  // however slowly the machine runs. Unknown after a run went away.
  constexpr int kUnknown = std::numeric_limits<int>::max();
  int lastLiveStillMs = kUnknown;
  Clock::time_point liveSince{};
  std::uint64_t liveGeneration = 0;
  // After a live Enter: waits until the run has taken the request and begun
  // the frame after it, which is after any still it saved; the run's clock
  // then. Unknown when the run went away meanwhile.
  const auto settleLiveStill = [&] {
    if (!test::WaitUntil([&] { return !state.stillRequested.load(); }, 5s)) {
      return kUnknown;
    }
    const int taking = state.captureElapsedMs.load();
    if (!test::WaitUntil([&] { return state.captureElapsedMs.load() != taking; }, 5s)) {
      return kUnknown;
    }
    return state.captureElapsedMs.load();
  };
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    ++steps;
    const int mode = state.ScreenMode.load();
    // In live capture the operator mostly takes stills; elsewhere anything.
    int what = pick(20);
    if (mode == window::kLiveMode && pick(2) == 0) {
      what = pick(2) == 0 ? 3 : 19;
    }
    std::string name;
    if (what < 2) {
      name = "F1";
      const int id = nextId();
      const int how = pick(6);
      keypadAnswer = {how != 0, how == 1 ? 0 : id, 1};
      Timed(name, [&] { mainWindow.PreTranslateKey(Qt::Key_F1); });
    } else if (what < 7) {
      name = "Enter";
      const bool live = mode == window::kLiveMode && !state.captureThread.IsNone() &&
                        state.captureRunning.load();
      const int id = state.currentId.load();
      const std::uint64_t generation = state.captureThread.generation();
      const bool due = live && liveGeneration == generation && lastLiveStillMs != kUnknown &&
                       Clock::now() - liveSince > 1300ms &&
                       state.captureElapsedMs.load() - lastLiveStillMs > 1000;
      const auto before = CountStillsById();
      Timed(name, [&] { mainWindow.PreTranslateKey(Qt::Key_Return); });
      if (due) {
        // The one-second rule must accept it: one still of this examination.
        const int had = before.count(id) ? before.at(id) : 0;
        ASSERT_TRUE(test::WaitUntil(
            [&] {
              const auto now = CountStillsById();
              return now.count(id) > 0 && now.at(id) == had + 1;
            },
            5s))
            << "step " << steps << ": a live still of " << id << " was lost";
        ++liveStillsChecked;
      }
      if (live) {
        // Taken or not, the run's last still is now at most this.
        lastLiveStillMs = state.captureThread.generation() == generation ? settleLiveStill()
                                                                         : kUnknown;
      }
    } else if (what < 9) {
      name = "F2";
      Timed(name, [&] { mainWindow.PreTranslateKey(Qt::Key_F2); });
    } else if (what < 10) {
      name = "F3";
      Timed(name, [&] { mainWindow.PreTranslateKey(Qt::Key_F3); });
    } else if (what < 11) {
      name = "Space";
      Timed(name, [&] { mainWindow.PreTranslateKey(Qt::Key_Space); });
    } else if (what < 13) {
      static constexpr int kArrows[] = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down};
      name = "arrow";
      Timed(name, [&] { mainWindow.PreTranslateKey(kArrows[pick(4)]); });
    } else if (what < 15) {
      name = "seek bar";
      const int p = pick(std::max(state.seekBarWidth.load(), 1) + 1);
      Timed(name, [&] {
        mainWindow.input().OnLeftButtonDown(SeekBarPoint(p));
        mainWindow.input().OnLeftButtonUp(SeekBarPoint(p));
      });
    } else if (what < 17) {
      name = "thumbnail";
      const QPoint at = AreaCentre(pick(10));
      Timed(name, [&] {
        mainWindow.input().OnLeftButtonDown(at);
        mainWindow.input().OnLeftButtonUp(at);
      });
    } else if (what < 18) {
      name = "camera";
      Timed(name, [&] { mainWindow.OnCommand(window::kCamera1Item + pick(2)); });
    } else {
      name = "wait";
      Idle(std::chrono::milliseconds(100 + pick(1500)));
    }
    ++counts[name];
    if (state.ScreenMode.load() == window::kLiveMode && !state.captureThread.IsNone() &&
        liveGeneration != state.captureThread.generation()) {
      liveGeneration = state.captureThread.generation();
      liveSince = Clock::now();
      lastLiveStillMs = 0;
    }
    const std::string label = "step " + std::to_string(steps) + " (" + name + ")";
    CheckWorkers(label);
    CheckStore(label);
    if (HasFatalFailure()) {
      return;
    }
    Idle(std::chrono::milliseconds(pick(300)));
  }

  // Exit: everything stops, nothing is left half written.
  Timed("exit", [&] { control->OnCancel(); });
  EXPECT_TRUE(state.captureThread.IsNone());
  EXPECT_TRUE(state.playbackThread.IsNone());
  CheckStore("exit");
  std::set<std::string> indexed;
  {
    std::ifstream index(state.index.indexPath());
    std::string line;
    while (std::getline(index, line)) indexed.insert(line);
  }
  std::error_code error;
  int media = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path() + "/gazou", error)) {
    const std::string path = entry.path().string();
    if (!entry.is_regular_file()) continue;
    EXPECT_TRUE(IsMediaFile(entry.path())) << "a file of no media name was left: " << path;
    if (!IsMediaFile(entry.path())) continue;
    ++media;
    const std::string relative = store::RelativeName(path);
    // Recordings never stopped (a camera change, the exit in live mode) are
    // not indexed by design; everything else is.
    if (!store::IsTemporary(relative)) {
      EXPECT_TRUE(indexed.count(relative) > 0) << "not indexed: " << path;
    }
  }
  std::fprintf(stderr,
               "station random test: %d steps, %d media, %d live stills checked, slowest step "
               "%d ms, seed %u;",
               steps, media, liveStillsChecked, slowestStepMs, seed);
  for (const auto& [step, n] : counts) std::fprintf(stderr, " %s %d", step.c_str(), n);
  std::fprintf(stderr, "\n");
}

}  // namespace
}  // namespace tovira
