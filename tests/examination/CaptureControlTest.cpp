#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <thread>
#include <vector>

#include "capture/MovieReader.h"
#include "examination/CaptureControl.h"
#include "store/MediaNames.h"
#include "tests/capture/CaptureFakes.h"
#include "tests/capture/MovieFixtures.h"
#include "tests/store/TempDir.h"
#include "tests/support/EventWait.h"
#include "tests/support/RecordingPlatform.h"
#include "tests/support/StampCheck.h"
#include "window/ControlIds.h"

namespace tovira::examination {
namespace {

using namespace std::chrono_literals;

using test::RecordingPrompts;
using test::RecordingTrash;

using test::WaitUntil;

// A station window over a temporary store, with a fake camera and a keypad
// that answers what the test says.
class CaptureControlTest : public testing::Test {
 protected:
  CaptureControlTest() : state(dir.path()), mainWindow(state, prompts, trash) {
    // The fake camera paces itself like a real one.
    cameras.script.onFrame = [](int) { std::this_thread::sleep_for(5ms); };
    cameras.script.width = 160;
    cameras.script.height = 120;
    state.ConfigTable.Set(store::kVideoCaptureSize, "160,120");
    std::filesystem::create_directories(dir.path() + "/gazou/2024");
    mainWindow.resize(1280, 800);
    mainWindow.Relayout();
  }

  void AddStill(const std::string& relativeName) {
    dir.WriteFile("gazou/" + relativeName, "x");
    state.index.Append(store::FullPath(dir.path(), relativeName));
  }

  CaptureControl& Control() {
    if (!control) {
      control =
          std::make_unique<CaptureControl>(mainWindow, cameras, [this](int typedId, int code) {
            keypadCalls.push_back({typedId, code});
            if (whileKeypadOpen) {
              whileKeypadOpen();
            }
            return answer;
          });
    }
    return *control;
  }

  std::string IndexText() const { return dir.ReadFile("Tovira2data.txt"); }

  // The store's files with `extension`, sorted.
  std::vector<std::string> StoreFiles(const std::string& extension) const {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(dir.path() + "/gazou", error)) {
      if (entry.path().extension() == extension) {
        found.push_back(entry.path().string());
      }
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // Waits until a still asked for now has been filed and handed to the
  // window's inbox, without running the event loop.
  void FileStillWithoutDraining() {
    ASSERT_TRUE(WaitUntil([&] { return state.captureElapsedMs.load() > 1200; }));
    state.refreshPending.store(false);
    state.stillRequested.store(true);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!state.refreshPending.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(state.refreshPending.load());
  }

  test::TempDir dir;
  window::MainWindowState state;
  RecordingPrompts prompts;
  RecordingTrash trash;
  window::MainWindow mainWindow;
  test::FakeCameraFactory cameras;
  KeypadOutcome answer;
  // Runs while the keypad is "open": the real keypad runs an event loop.
  std::function<void()> whileKeypadOpen;
  std::vector<std::pair<int, int>> keypadCalls;
  std::unique_ptr<CaptureControl> control;
};

TEST_F(CaptureControlTest, RecordThenStopPlaysTheIndexedRecording) {
  answer = {true, 1234, 1};
  Control().OnRecord();

  ASSERT_EQ(keypadCalls.size(), 1u);
  EXPECT_EQ(keypadCalls[0].second, 0);  // the start layout
  EXPECT_EQ(state.ScreenMode.load(), window::kLiveMode);
  EXPECT_EQ(state.currentId.load(), 1234);
  EXPECT_EQ(state.ConfigTable.Get(store::kIdHistory).rfind("00001234,", 0), 0u);
  ASSERT_TRUE(WaitUntil([&] { return mainWindow.videoView()->CurrentFrame().width() == 160; }));

  Control().OnStop();

  EXPECT_EQ(state.ScreenMode.load(), window::kPlaybackMode);
  EXPECT_TRUE(state.captureThread.IsNone());
  const std::string recording = state.recordPath.get();
  EXPECT_EQ(state.playPath.get(), recording);
  EXPECT_TRUE(store::IsTemporary(store::RelativeName(recording)));
  EXPECT_NE(IndexText().find(store::RelativeName(recording)), std::string::npos);
  EXPECT_GT(state.shownFrameCount.load(), 0);
  EXPECT_EQ(state.trimEnd.load(), state.seekBarWidth);
  EXPECT_EQ(state.match.MatchList.size(), 1u);
}

TEST_F(CaptureControlTest, StopDispIndexesAndShowsTheFourView) {
  AddStill("2024/0000123420240310090507.jpg");
  answer = {true, 1234, 1};
  Control().OnRecord();
  ASSERT_TRUE(WaitUntil([&] { return state.captureRunning.load(); }));

  Control().OnStopDisp();

  EXPECT_EQ(state.ScreenMode.load(), window::kFourViewMode);
  EXPECT_TRUE(state.captureThread.IsNone());
  EXPECT_EQ(state.match.fourViewSlots[0], "2024/0000123420240310090507.jpg");
  EXPECT_EQ(state.match.MatchList.size(), 2u);  // the still and the recording
  EXPECT_FALSE(mainWindow.control(window::kStop)->isVisibleTo(&mainWindow));
  EXPECT_TRUE(mainWindow.control(window::kPane0)->isVisibleTo(&mainWindow));
}

TEST_F(CaptureControlTest, RecordAndSetIdDoNothingDuringLiveCapture) {
  answer = {true, 5, 1};
  Control().OnRecord();
  ASSERT_EQ(keypadCalls.size(), 1u);

  Control().OnRecord();
  Control().OnSetId();
  EXPECT_TRUE(mainWindow.PreTranslateKey(Qt::Key_F1));

  EXPECT_EQ(keypadCalls.size(), 1u);
  EXPECT_EQ(state.currentId.load(), 5);
  // A stop that comes before the run has got going is kept, not overwritten.
  Control().OnCancel();
  EXPECT_TRUE(state.captureThread.IsNone());
  EXPECT_FALSE(state.captureRunning.load());
}

TEST_F(CaptureControlTest, CancelledRecordShowsTheTypedIdOrNothing) {
  AddStill("2024/0000007720240310090507.jpg");
  const std::string history = state.ConfigTable.Get(store::kIdHistory);

  answer = {false, 0, 0};
  Control().OnRecord();
  EXPECT_EQ(state.ScreenMode.load(), window::kFourViewMode);
  EXPECT_EQ(state.currentId.load(), 0);
  EXPECT_EQ(state.ConfigTable.Get(store::kIdHistory), history);

  state.ScreenMode.store(window::kSingleViewMode);
  answer = {false, 77, 0};
  Control().OnRecord();
  EXPECT_EQ(state.ScreenMode.load(), window::kFourViewMode);
  EXPECT_EQ(state.currentId.load(), 77);
  EXPECT_EQ(state.match.fourViewSlots[0], "2024/0000007720240310090507.jpg");
  EXPECT_EQ(state.ConfigTable.Get(store::kIdHistory).rfind("00000077,", 0), 0u);
  EXPECT_TRUE(state.captureThread.IsNone());
}

TEST_F(CaptureControlTest, SetIdFindKeepsTheFourViewSetIdRefillsIt) {
  AddStill("2024/0000000520240310090507.jpg");
  AddStill("2024/0000000720240311090507.jpg");
  state.currentId.store(5);
  store::ApplyQuery(state.match, state.index.QueryId(5, true));
  state.ScreenMode.store(window::kSingleViewMode);

  answer = {true, 7, 3};  // Find
  Control().OnSetId();
  EXPECT_EQ(keypadCalls.back().second, 1);  // the set layout
  EXPECT_EQ(state.currentId.load(), 7);
  EXPECT_EQ(state.match.MatchList.at(0), "2024/0000000720240311090507.jpg");
  EXPECT_EQ(state.match.fourViewSlots[0], "2024/0000000520240310090507.jpg");
  EXPECT_EQ(state.ScreenMode.load(), window::kSingleViewMode);

  answer = {true, 7, 2};  // Set ID
  Control().OnSetId();
  EXPECT_EQ(state.match.fourViewSlots[0], "2024/0000000720240311090507.jpg");
  EXPECT_EQ(state.ScreenMode.load(), window::kFourViewMode);

  answer = {false, 9, 1};  // Cancel changes nothing
  Control().OnSetId();
  EXPECT_EQ(state.currentId.load(), 7);
}

TEST_F(CaptureControlTest, AWorklistEntryBecomesThePatientOnlyOfTheIdTheKeypadClosedOn) {
  store::PatientRecord hanako;
  hanako.patientId = "04321";
  hanako.patientName = "Sato^Hanako";
  // The patient of a medium of `id` taken now, as the archive would send it.
  const auto patientNow = [&](int id) -> std::optional<std::string> {
    const auto found = state.examinations.Find(id, store::LocalStamp(std::time(nullptr)));
    if (!found || !found->patient) {
      return std::nullopt;
    }
    return found->patient->patientId;
  };
  struct Case {
    KeypadOutcome closedOn;
    bool bound;
  };
  const Case cases[] = {
      {{true, 4321, 2}, true},    // Set ID on the chosen entry's ID
      {{true, 4322, 2}, false},   // a digit typed after the choice
      {{false, 4321, 1}, false},  // cancelled
  };
  for (const Case& c : cases) {
    // Another examination in between: each case starts from none of 4321's.
    answer = {true, 5, 1};
    Control().OnSetId();
    ASSERT_FALSE(state.examinations.Begin(5, store::LocalStamp(std::time(nullptr)), hanako));
    answer = c.closedOn;
    // The list is chosen from while the keypad is open.
    whileKeypadOpen = [&] { state.pickedPatient = std::make_pair(4321, hanako); };
    Control().OnSetId();
    whileKeypadOpen = nullptr;
    // The RIS's own ID, never renumbered.
    EXPECT_EQ(patientNow(4321), c.bound ? std::optional<std::string>("04321") : std::nullopt)
        << c.closedOn.typedId;
    EXPECT_EQ(patientNow(4322), std::nullopt);
  }
  // A choice left from a cancelled keypad never reaches a later one.
  ASSERT_FALSE(state.examinations.Begin(5, store::LocalStamp(std::time(nullptr)), hanako));
  whileKeypadOpen = [&] { state.pickedPatient = std::make_pair(4321, hanako); };
  answer = {false, 4321, 0};
  Control().OnSetId();
  whileKeypadOpen = nullptr;
  answer = {true, 4321, 2};
  Control().OnSetId();
  EXPECT_EQ(patientNow(4321), std::nullopt);

  // A typed ID on the record keypad begins an examination of its own: a
  // worklist patient of another ID before it never reaches its media, and
  // the same ID typed again goes on with the worklist's examination.
  whileKeypadOpen = [&] { state.pickedPatient = std::make_pair(4321, hanako); };
  answer = {false, 4321, 2};
  Control().OnRecord();
  whileKeypadOpen = nullptr;
  EXPECT_EQ(patientNow(4321), "04321");
  answer = {false, 4321, 2};
  Control().OnRecord();
  EXPECT_EQ(patientNow(4321), "04321");
  answer = {false, 6, 2};
  Control().OnRecord();
  EXPECT_EQ(patientNow(4321), std::nullopt);
  EXPECT_EQ(patientNow(6), std::nullopt);
}

TEST_F(CaptureControlTest, LiveKeysAskForStillsAndFlipTheFilter) {
  answer = {true, 5, 1};
  Control().OnRecord();
  state.ConfigTable.Set(store::kInterlaceFilter, "0");
  EXPECT_TRUE(mainWindow.PreTranslateKey(Qt::Key_Space));
  EXPECT_EQ(state.ConfigTable.Get(store::kInterlaceFilter), "1");
  EXPECT_TRUE(mainWindow.PreTranslateKey(Qt::Key_Space));
  EXPECT_EQ(state.ConfigTable.Get(store::kInterlaceFilter), "0");
  EXPECT_FALSE(mainWindow.PreTranslateKey(Qt::Key_A));

  // A request in the run's first second is dropped by design: ask after it.
  ASSERT_TRUE(WaitUntil([&] { return state.captureElapsedMs.load() > 1200; }));
  mainWindow.OnCommand(window::kStillCap);
  ASSERT_TRUE(WaitUntil([&] { return StoreFiles(".jpg").size() == 1; }));
  const std::string still = StoreFiles(".jpg").front();
  EXPECT_EQ(still.substr(still.size() - 26, 8), "00000005");
  EXPECT_EQ(test::StampedId(cv::imread(still), {5, 0}), 5);
  ASSERT_TRUE(
      WaitUntil([&] { return IndexText().find(store::RelativeName(still)) != std::string::npos; }));

  Control().OnCancel();
  EXPECT_TRUE(state.captureThread.IsNone());
  EXPECT_FALSE(state.captureRunning.load());
}

TEST_F(CaptureControlTest, NoCameraShowsTheMessageAndTheFourView) {
  cameras.script.present = {};
  answer = {true, 5, 1};
  Control().OnRecord();

  ASSERT_TRUE(WaitUntil([&] { return !prompts.messages.empty(); }));
  EXPECT_EQ(prompts.messages[0], "no camera!!");
  EXPECT_EQ(state.ScreenMode.load(), window::kFourViewMode);
  EXPECT_FALSE(std::filesystem::exists(state.recordPath.get()));
}

// F2, then F1 while the recording's first frame is still shown: the
// playback that "stop" scheduled belongs to the old recording and must never
// start, neither inside the keypad's event loop nor after it.
TEST_F(CaptureControlTest, RecordRightAfterStopNeverPlaysTheOldRecording) {
  int playbackStarts = 0;
  mainWindow.hooks().StartPlayback = [&] { ++playbackStarts; };
  answer = {true, 1111, 1};
  Control().OnRecord();
  ASSERT_TRUE(WaitUntil([&] { return state.captureElapsedMs.load() > 200; }));
  Control().OnStop();

  answer = {true, 2222, 1};
  whileKeypadOpen = [] { WaitUntil([] { return false; }, 800ms); };
  Control().OnRecord();
  whileKeypadOpen = nullptr;
  WaitUntil([] { return false; }, 800ms);

  EXPECT_EQ(playbackStarts, 0);
  EXPECT_EQ(state.ScreenMode.load(), window::kLiveMode);
  EXPECT_FALSE(state.captureThread.IsNone());
  EXPECT_EQ(state.recordPath.get().substr(state.recordPath.get().size() - 26, 8), "00002222");
  Control().OnCancel();
}

// A camera that hangs in a read: stopping still ends the run (the read is
// bounded), the recording is complete before it is indexed, and the next
// run begins only after the old one has returned, so the old movie never
// gets a frame of the next patient.
TEST_F(CaptureControlTest, AHangingCameraNeitherFreezesTheWindowNorMixesPatients) {
  std::mutex gateMutex;
  std::condition_variable gate;
  bool released = false;
  std::atomic<bool> hang{false};
  std::atomic<bool> hanging{false};
  std::atomic<int> delivered{0};
  cameras.script.onFrame = [&](int) {
    std::this_thread::sleep_for(5ms);
    delivered.fetch_add(1);
    if (hang.exchange(false)) {
      hanging.store(true);
      std::unique_lock lock(gateMutex);
      gate.wait_for(lock, 60s, [&] { return released; });
    }
  };
  answer = {true, 1111, 1};
  Control().OnRecord();
  ASSERT_TRUE(WaitUntil([&] { return state.captureElapsedMs.load() > 300; }));
  hang.store(true);
  ASSERT_TRUE(WaitUntil([&] { return hanging.load(); }));

  Control().OnStopDisp();
  EXPECT_TRUE(state.captureThread.IsNone());
  const std::string first = state.recordPath.get();
  EXPECT_NE(IndexText().find(store::RelativeName(first)), std::string::npos);

  answer = {true, 2222, 1};
  const int before = delivered.load();
  Control().OnRecord();
  ASSERT_TRUE(WaitUntil([&] { return delivered.load() > before + 10; }));
  Control().OnStopDisp();
  {
    std::lock_guard lock(gateMutex);
    released = true;
  }
  gate.notify_all();
  // The hanging read lets its camera go once it returns.
  ASSERT_TRUE(WaitUntil([&] { return cameras.alive.load() == 0; }));

  for (const auto& [path, id] : {std::pair{first, 1111}, std::pair{state.recordPath.get(), 2222}}) {
    SCOPED_TRACE(path);
    capture::MovieReader reader(path);
    cv::Mat frame;
    int frames = 0;
    while (reader.Read(frame)) {
      ++frames;
      ASSERT_EQ(test::StampedId(frame, {1111, 2222}), id) << "frame " << frames;
    }
    EXPECT_GT(frames, 3);
  }
}

// A still filed just before "stop" hands its re-query to the window; when
// that arrives after the stop's own, newer one, it must not take the
// recording out of the strip again.
TEST_F(CaptureControlTest, ALateRequeryNeverOvertakesANewerOne) {
  answer = {true, 1234, 1};
  Control().OnRecord();
  FileStillWithoutDraining();

  Control().OnStopDisp();
  WaitUntil([] { return false; }, 200ms);  // the inbox is drained

  const std::string recording = store::RelativeName(state.recordPath.get());
  ASSERT_EQ(state.match.MatchList.size(), 2u);
  EXPECT_TRUE(std::find(state.match.MatchList.begin(), state.match.MatchList.end(), recording) !=
              state.match.MatchList.end());
}

// Once the station ends nothing starts again: no timer tick, no camera
// restart left pending by a camera change, no playback scheduled by "stop",
// while the shutdown's messages run their event loops.
TEST_F(CaptureControlTest, NothingStartsAfterTheCancel) {
  int playbackStarts = 0;
  mainWindow.hooks().StartPlayback = [&] { ++playbackStarts; };
  answer = {true, 5, 1};
  Control().OnRecord();
  ASSERT_TRUE(WaitUntil([&] { return state.captureElapsedMs.load() > 200; }));
  mainWindow.OnCommand(window::kCamera1Item);  // a camera change: restart pending
  Control().OnCancel();
  WaitUntil([] { return false; }, 700ms);
  EXPECT_FALSE(mainWindow.Timer1Active());
  EXPECT_EQ(cameras.openedIndices().size(), 1u);
  EXPECT_TRUE(state.captureThread.IsNone());

  state.ScreenMode.store(window::kFourViewMode);
  answer = {true, 6, 1};
  Control().OnRecord();
  ASSERT_TRUE(WaitUntil([&] { return state.captureElapsedMs.load() > 200; }));
  Control().OnStop();
  Control().OnCancel();
  WaitUntil([] { return false; }, 800ms);
  EXPECT_EQ(playbackStarts, 0);
}

// A camera that is unplugged during the examination: the recording so far is
// kept, the window leaves live mode for the four view and says why, and
// "record" works again.
TEST_F(CaptureControlTest, ACameraLostEndsLiveModeAndRecordWorksAgain) {
  cameras.script.framesBeforeUnplug = 20;
  answer = {true, 77, 1};
  Control().OnRecord();
  ASSERT_TRUE(WaitUntil([&] { return state.ScreenMode.load() == window::kFourViewMode; }, 30s));
  EXPECT_TRUE(state.captureThread.IsNone());
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_NE(prompts.messages[0].find("stopped delivering"), std::string::npos);
  const std::string recording = state.recordPath.get();
  EXPECT_NE(IndexText().find(store::RelativeName(recording)), std::string::npos);
  // Every frame delivered is in the movie (its length is their real time).
  EXPECT_EQ(test::ReadMovieFrames(recording).size(), 20u);

  cameras.script.framesBeforeUnplug = -1;
  EXPECT_TRUE(mainWindow.PreTranslateKey(Qt::Key_F1));
  EXPECT_EQ(keypadCalls.size(), 2u);
  EXPECT_EQ(state.ScreenMode.load(), window::kLiveMode);
  Control().OnCancel();
}

}  // namespace
}  // namespace tovira::examination
