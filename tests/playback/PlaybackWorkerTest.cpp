// The playback worker on real movies, with a clock the worker's waits move.

#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <thread>
#include <vector>

#include "playback/PlaybackWorker.h"
#include "tests/capture/MovieFixtures.h"
#include "tests/store/TempDir.h"

namespace tovira::playback {
namespace {

namespace fs = std::filesystem;
using test::PatternIndex;

constexpr int kFrames = 90;
constexpr int kBarWidth = 800;
constexpr auto kBound = std::chrono::seconds(60);

struct Shown {
  int index;
  bool playMark;
  std::int64_t atMs;
};

// Runs the worker on a thread and records what it hands to the window.
class PlaybackWorkerTest : public testing::Test {
 protected:
  PlaybackWorkerTest() : state(dir.path()) {
    folder = dir.path() + "/gazou/2024";
    fs::create_directories(folder);
    movie = folder + "/0000123421240310090507.wmv";
    state.seekBarWidth = kBarWidth;
    state.trimStart.store(0);
    state.trimEnd.store(kBarWidth);
    state.currentId.store(1234);
    state.ConfigTable.Set(store::kInterlaceFilter, "0");

    hooks.showFrame = [this](QImage picture, bool playMark) {
      Record({PatternIndex(picture), playMark, clockMs.load()});
    };
    hooks.showPlayMark = [this] { Record({-1, true, clockMs.load()}); };
    hooks.stillAppended = [this](store::QueryOutcome) {
      std::lock_guard lock(mutex);
      ++stillsFiled;
      changed.notify_all();
    };
    hooks.reportError = [this](std::string message) {
      std::lock_guard lock(mutex);
      errors.push_back(std::move(message));
      changed.notify_all();
    };
    hooks.ended = [this](const std::string&) { ended.store(true); };
    environment.nowMs = [this] { return clockMs.load(); };
    environment.sleepMs = [this](int ms) {
      clockMs.fetch_add(ms);
      {
        std::lock_guard lock(mutex);
        sleeps.fetch_add(1);
        changed.notify_all();
      }
      // Enough to keep a held worker from spinning while the test waits.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
  }

  ~PlaybackWorkerTest() override { StopWorker(); }

  void StartWorker(const std::string& path) {
    state.playPath.set(path);
    state.playbackRunning.store(true);
    worker = std::thread([this] { RunPlayback(state, hooks, environment); });
  }

  void StopWorker() {
    state.playbackRunning.store(false);
    if (worker.joinable()) {
      worker.join();
    }
  }

  void Record(Shown entry) {
    std::lock_guard lock(mutex);
    shown.push_back(entry);
    changed.notify_all();
  }

  // Waits until `done` holds for what was shown; false after the bound.
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kBound, done);
  }

  // The first entry at or after `from` that carries the play mark.
  std::size_t FirstMarked(std::size_t from = 0) {
    for (std::size_t i = from; i < shown.size(); ++i) {
      if (shown[i].playMark) return i;
    }
    return shown.size();
  }

  test::TempDir dir;
  window::MainWindowState state;
  std::string folder;
  std::string movie;
  PlaybackHooks hooks;
  PlaybackEnvironment environment;
  std::atomic<std::int64_t> clockMs{1000};
  std::atomic<int> sleeps{0};
  std::atomic<bool> ended{false};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Shown> shown;
  std::vector<std::string> errors;
  int stillsFiled = 0;
  std::thread worker;
};

TEST_F(PlaybackWorkerTest, PlaysPacedAt30FramesASecondAndHoldsAtFrameZeroAtTheEnd) {
  test::WritePatternMovie(movie, 30, kFrames);
  StartWorker(movie);
  // The marks span the movie: after the last frame has been read the worker
  // holds at frame 0 and shows it with the play mark.
  ASSERT_TRUE(WaitFor([this] {
    const std::size_t marked = FirstMarked();
    return marked < shown.size() && FirstMarked(marked + 1) < shown.size();
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(state.shownFrameCount.load(), kFrames);
  const std::size_t marked = FirstMarked();
  ASSERT_EQ(marked, static_cast<std::size_t>(kFrames - 1)) << "the last frame is not drawn";
  for (std::size_t i = 0; i < marked; ++i) {
    ASSERT_EQ(shown[i].index, static_cast<int>(i));
  }
  // Frame k is due 33.3 ms · (k + 1) after the start.
  EXPECT_NEAR(static_cast<double>(shown[59].atMs - 1000), 2000.0, 2.0);
  // Held at frame 0 (the first marked entry may be the mark alone).
  const std::size_t held = FirstMarked(marked + 1);
  EXPECT_EQ(shown[held].index, 0);
  EXPECT_TRUE(state.playbackHeld.load());
  EXPECT_EQ(state.holdFrame.load(), 0);
}

// A movie whose capture loop ran at 20 frames/s for a setting of 30 (three
// seconds, 60 frames): it plays in real time, and a still of the frame held
// at two seconds is named two seconds after the movie's start.
TEST_F(PlaybackWorkerTest, ASlowLoopMoviePlaysInRealTimeAndItsStillsAreNamedFromTheirTime) {
  test::WriteTimedPatternMovie(movie, 30, test::EvenlySpaced(60, 50));
  StartWorker(movie);
  ASSERT_TRUE(WaitFor([this] {
    const std::size_t marked = FirstMarked();
    return marked < shown.size() && FirstMarked(marked + 1) < shown.size();
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(state.shownFrameCount.load(), 90) << "three seconds of frame times";
    ASSERT_EQ(FirstMarked(), 59u);
    for (std::size_t i = 0; i < 59; ++i) {
      ASSERT_EQ(shown[i].index, static_cast<int>(i));
    }
    // Frame i was captured 50 ms · i after the first: it is due at its frame
    // time (1.5 · i, rounded) plus one, at 33.3 ms each, as a frame of a
    // movie at the rate is at its index plus one.
    for (const int i : {1, 20, 40, 58}) {
      const int due = ((3 * i + 1) / 2 + 1) * 333 / 10;
      EXPECT_NEAR(static_cast<double>(shown[static_cast<std::size_t>(i)].atMs - 1000), due, 1.0)
          << "frame " << i;
    }
  }

  state.holdFrame.store(60);  // two seconds
  ASSERT_TRUE(WaitFor([this] { return shown.back().index == 40 && shown.back().playMark; }));
  EXPECT_EQ(state.playbackFrame.load(), 60);
  state.stillRequested.store(true);
  ASSERT_TRUE(WaitFor([this] { return stillsFiled == 1; }));
  const std::string still = folder + "/0000123420240310090509.jpg";
  ASSERT_TRUE(fs::exists(still));
  EXPECT_EQ(PatternIndex(cv::imread(still)), 40);
  EXPECT_TRUE(errors.empty());
}

// Two seconds of a recording in which the disk took no frame: the frame
// after the gap is not held back, and the frames after it keep their pace.
TEST_F(PlaybackWorkerTest, AGapInTheRecordingLeavesThePaceOfTheFramesAfterIt) {
  // Frames at the rate, two seconds without any, then frames at the rate.
  std::vector<std::int64_t> captured;
  for (int i = 0; i < 60; ++i) {
    captured.push_back((i * 1000 + 15) / 30 + (i < 30 ? 0 : 2000));
  }
  test::WriteTimedPatternMovie(movie, 30, captured);
  StartWorker(movie);
  ASSERT_TRUE(WaitFor([this] { return FirstMarked() < shown.size(); }));
  std::lock_guard lock(mutex);
  ASSERT_GE(FirstMarked(), 59u);
  EXPECT_LE(shown[30].atMs - shown[29].atMs, kLongestPaceMs);
  EXPECT_NEAR(static_cast<double>(shown[58].atMs - shown[31].atMs), 27 * 33.3, 2.0);
}

TEST_F(PlaybackWorkerTest, TheEndMarkReturnsToTheStartMarkAndAStillOfTheHeldFrameIsFiled) {
  test::WritePatternMovie(movie, 30, kFrames);
  // Start mark at frame 200 · 90 / 800 = 22, end mark at frame 67.
  state.trimStart.store(200);
  state.trimEnd.store(600);
  StartWorker(movie);
  ASSERT_TRUE(WaitFor([this] {
    const std::size_t marked = FirstMarked();
    return marked < shown.size() && shown.back().playMark && shown.back().index == 22;
  }));
  {
    std::lock_guard lock(mutex);
    const std::size_t marked = FirstMarked();
    EXPECT_EQ(marked, 66u) << "playback stops before the frame at the end mark";
    EXPECT_EQ(shown[marked - 1].index, 65);
    EXPECT_EQ(state.holdFrame.load(), 22);
    EXPECT_EQ(state.playbackFrame.load(), 22);
  }

  // Enter while held: the frame on screen, named from the movie's start time
  // plus 22 / 30 s (0, so one second on), in the movie's folder, indexed.
  state.stillRequested.store(true);
  ASSERT_TRUE(WaitFor([this] { return stillsFiled == 1; }));
  const std::string still = folder + "/0000123420240310090508.jpg";
  ASSERT_TRUE(fs::exists(still));
  EXPECT_EQ(PatternIndex(cv::imread(still)), 22);
  std::ifstream index(state.index.indexPath());
  std::string line;
  std::getline(index, line);
  EXPECT_EQ(line, "2024/0000123420240310090508.jpg");

  // Resuming plays on from the start mark.
  std::size_t before = 0;
  {
    std::lock_guard lock(mutex);
    before = shown.size();
  }
  state.playbackHeld.store(false);
  ASSERT_TRUE(WaitFor([&] { return shown.size() > before + 2; }));
  std::lock_guard lock(mutex);
  EXPECT_FALSE(shown[before].playMark);
  EXPECT_EQ(shown[before].index, 23);
  EXPECT_TRUE(errors.empty());
}

TEST_F(PlaybackWorkerTest, APressPastTheEndHoldsAtFrameZeroAndStoppingShowsTheFirstFrame) {
  test::WritePatternMovie(movie, 30, kFrames);
  state.playbackHeld.store(true);
  state.holdFrame.store(45);
  StartWorker(movie);
  ASSERT_TRUE(WaitFor([this] { return !shown.empty() && shown.back().index == 45; }));
  state.holdFrame.store(kFrames);  // one past the last frame: nothing to read
  ASSERT_TRUE(WaitFor([this] { return shown.back().index == 0 && shown.back().playMark; }));
  EXPECT_EQ(state.holdFrame.load(), 0);
  StopWorker();
  EXPECT_TRUE(ended.load());
}

TEST_F(PlaybackWorkerTest, MoviesThatCannotBePlayedShowOnlyThePlayMarkAndNeverSpin) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    int firstFrame;  // the frame held at the start, -1 for none
  };
  const Case cases[] = {
      {"missing", [](const std::string&) {}, -1},
      {"not a movie", [](const std::string& path) { std::ofstream(path) << "not a movie"; }, -1},
      {"one frame", [](const std::string& path) { test::WritePatternMovie(path, 30, 1); }, 0},
      {"cut in half",
       [](const std::string& path) {
         test::WritePatternMovie(path, 30, kFrames);
         fs::resize_file(path, fs::file_size(path) / 2);
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(movie);
    c.make(movie);
    {
      std::lock_guard lock(mutex);
      shown.clear();
    }
    sleeps.store(0);
    StartWorker(movie);
    // The worker comes to hold with the play mark and waits between its tries.
    ASSERT_TRUE(WaitFor([this] { return FirstMarked() < shown.size(); }));
    const int before = sleeps.load();
    ASSERT_TRUE(WaitFor([&] { return sleeps.load() > before + 5; }));
    state.stillRequested.store(true);
    StopWorker();
    std::lock_guard lock(mutex);
    EXPECT_TRUE(state.playbackHeld.load());
    if (c.firstFrame >= 0) {
      EXPECT_EQ(shown.back().index, c.firstFrame);
    } else {
      EXPECT_EQ(state.shownFrameCount.load(), 0);
      for (const Shown& s : shown) EXPECT_EQ(s.index, -1);
    }
    state.playbackHeld.store(false);
    state.stillRequested.store(false);
  }
  EXPECT_TRUE(errors.empty());
}

// A run files under the movie it was given, whatever the window's playPath
// and currentId say by then (another movie clicked while a slow step ran).
TEST_F(PlaybackWorkerTest, StillsAreNamedFromTheRunsOwnMovie) {
  test::WritePatternMovie(movie, 30, kFrames);
  const std::string other = folder + "/0000567821240311101010.wmv";
  test::WritePatternMovie(other, 30, kFrames);
  state.playbackHeld.store(true);
  state.holdFrame.store(40);
  StartWorker(movie);
  ASSERT_TRUE(WaitFor([this] { return !shown.empty() && shown.back().index == 40; }));

  state.playPath.set(other);
  state.currentId.store(5678);
  state.stillRequested.store(true);
  ASSERT_TRUE(WaitFor([this] { return stillsFiled == 1; }));

  // 40 / 30 = 1 s after the movie's start, under its ID and real year.
  const std::string still = folder + "/0000123420240310090508.jpg";
  ASSERT_TRUE(fs::exists(still));
  EXPECT_EQ(PatternIndex(cv::imread(still)), 40);
  EXPECT_FALSE(fs::exists(folder + "/0000567820240311101011.jpg"));
}

// Holding Enter files one still a second; a request made before the run
// began (Enter with no playback running) is not taken by it.
TEST_F(PlaybackWorkerTest, StillsComeAtMostOneASecondAndStaleRequestsAreDropped) {
  test::WritePatternMovie(movie, 30, kFrames);
  state.playbackHeld.store(true);
  state.holdFrame.store(10);
  state.stillRequested.store(true);
  StartWorker(movie);
  ASSERT_TRUE(WaitFor([this] { return !shown.empty() && shown.back().index == 10; }));
  int before = sleeps.load();
  ASSERT_TRUE(WaitFor([&] { return sleeps.load() > before + 3; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(stillsFiled, 0) << "the request from before the run was taken";
  }

  const auto requestAndWaitTaken = [this] {
    state.stillRequested.store(true);
    const int at = sleeps.load();
    // Taken (or dropped) within a held step or two.
    return WaitFor([&] { return !state.stillRequested.load() && sleeps.load() > at + 1; });
  };
  const std::int64_t firstAt = clockMs.load();
  ASSERT_TRUE(requestAndWaitTaken());
  ASSERT_TRUE(WaitFor([this] { return stillsFiled == 1; }));
  // Auto-repeat of a held key: requests every held step for well under a second.
  while (clockMs.load() < firstAt + 700) {
    ASSERT_TRUE(requestAndWaitTaken());
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(stillsFiled, 1);
  }
  before = sleeps.load();
  ASSERT_TRUE(WaitFor([&] { return clockMs.load() > firstAt + 1100; }));
  ASSERT_TRUE(requestAndWaitTaken());
  ASSERT_TRUE(WaitFor([this] { return stillsFiled == 2; }));
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace tovira::playback
