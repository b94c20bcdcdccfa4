/*
 * Runs the record, stop, cancel and Set ID commands against a window and a temporary store, and
 * checks the state they leave behind. A test puts the keypad's reply in `answer`, then calls a
 * command, which may start a capture thread that reads the fake camera. That thread runs beside
 * the test, so frames, messages and request flags are waited for, while what a command does itself
 * is checked as soon as it returns. Screen mode, current ID, paths and match list all come back
 * through the shared `state`.
 */
#include "capture/CaptureControl.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "store/MediaNames.h"
#include "tests/capture/CaptureFakes.h"
#include "tests/store/TempDir.h"
#include "tests/support/EventWait.h"
#include "tests/support/RecordingPlatform.h"
#include "window/ControlIds.h"

namespace tovira::capture {
namespace {

using namespace std::chrono_literals;

using test::RecordingPrompts;
using test::RecordingTrash;

using test::WaitUntil;

// A station window over a temporary store, with a fake camera and a keypad
// that answers what the test says.
class CaptureControlTest : public testing::Test {
 protected:
  CaptureControlTest() : state(dir.path()), dlg(state, prompts, trash) {
    // The fake camera paces itself like a real one.
    cameras.script.onFrame = [](int) { std::this_thread::sleep_for(5ms); };
    // The delivered size equals the configured one, so a run has no reason to rewrite the size
    // setting.
    cameras.script.width = 160;
    cameras.script.height = 120;
    state.ConfigTable.Set(store::kVideoCaptureSize, "160,120");
    std::filesystem::create_directories(dir.path() + "/gazou/2024");
    dlg.resize(1280, 800);
    dlg.Relayout();
  }

  // The file holds just "x", since the tests look only at names. In
  // "2024/0000123420240310090507.jpg" the first eight digits are ID 1234 and the rest is the time,
  // 10 March 2024 09:05:07.
  void AddStill(const std::string& relativeName) {
    dir.WriteFile("gazou/" + relativeName, "x");
    state.index.Append(store::FullPath(dir.path(), relativeName));
  }

  // Built on first use. The keypad callback reads `answer` when it is called, so a test can change
  // the reply between two commands on the same control.
  CaptureControl& Control() {
    if (!control) {
      control = std::make_unique<CaptureControl>(dlg, cameras, [this](int typedId, int code) {
        keypadCalls.push_back({typedId, code});
        return answer;
      });
    }
    return *control;
  }

  // Reads the index from disk rather than from `state.index`, so a match shows that the entry was
  // written out.
  std::string IndexText() const { return dir.ReadFile("Tovira2data.txt"); }

  test::TempDir dir;
  window::MainWindowState state;
  RecordingPrompts prompts;
  RecordingTrash trash;
  window::CTovira2Dlg dlg;
  test::FakeCameraFactory cameras;
  // Holds whether the keypad was accepted, the ID typed and the code of the button, in that order.
  KeypadOutcome answer;
  std::vector<std::pair<int, int>> keypadCalls;
  // Declared last so that it is destroyed first, while the window and cameras it was given still
  // exist.
  std::unique_ptr<CaptureControl> control;
};

TEST_F(CaptureControlTest, RecordThenStopPlaysTheIndexedRecording) {
  answer = {true, 1234, 1};
  Control().OnRecord();

  ASSERT_EQ(keypadCalls.size(), 1u);
  EXPECT_EQ(keypadCalls[0].second, 0);  // the start layout
  EXPECT_EQ(state.ScreenMode.load(), window::kLiveMode);
  EXPECT_EQ(state.currentId.load(), 1234);
  // `rfind` from position 0 is a prefix test: the ID just used must stand first in the history,
  // padded to eight digits.
  EXPECT_EQ(state.ConfigTable.Get(store::kIdHistory).rfind("00001234,", 0), 0u);
  ASSERT_TRUE(WaitUntil([&] { return dlg.videoView()->CurrentFrame().width() == 160; }));

  Control().OnStop();

  EXPECT_EQ(state.ScreenMode.load(), window::kPlaybackMode);
  // Nothing is waited for here, so `OnStop` must have ended the thread before it returns.
  EXPECT_TRUE(state.captureThread.IsNone());
  // Read after the run, because the worker moves the name on to a later second when the first one
  // is taken.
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
  // The recording matches ID 1234 too, yet the first slot goes to the still.
  EXPECT_EQ(state.match.fourViewSlots[0], "2024/0000123420240310090507.jpg");
  EXPECT_EQ(state.match.MatchList.size(), 2u);  // the still and the recording
  // The window is never shown here; `isVisibleTo` tells whether the control would appear if it
  // were.
  EXPECT_FALSE(dlg.control(window::kStop)->isVisibleTo(&dlg));
  EXPECT_TRUE(dlg.control(window::kPane0)->isVisibleTo(&dlg));
}

TEST_F(CaptureControlTest, RecordAndSetIdDoNothingDuringLiveCapture) {
  answer = {true, 5, 1};
  Control().OnRecord();
  ASSERT_EQ(keypadCalls.size(), 1u);

  Control().OnRecord();
  Control().OnSetId();
  // The key is consumed, but the keypad count below stays at one.
  EXPECT_TRUE(dlg.PreTranslateKey(Qt::Key_F1));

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

  // Leaves the four view first, so that the next check can't pass on the mode left by the first
  // cancel.
  state.ScreenMode.store(window::kSingleViewMode);
  // Cancelled with an ID typed: 77 becomes current and enters the history, but no capture starts.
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
  // Fills both the match list and the slots with ID 5, so that each can be seen to change or stay.
  store::ApplyQuery(state.match, state.index.QueryId(5, true));
  state.ScreenMode.store(window::kSingleViewMode);

  answer = {true, 7, 3};  // Find
  Control().OnSetId();
  EXPECT_EQ(keypadCalls.back().second, 1);  // the set layout
  EXPECT_EQ(state.currentId.load(), 7);
  EXPECT_EQ(state.match.MatchList.at(0), "2024/0000000720240311090507.jpg");
  EXPECT_EQ(state.match.fourViewSlots[0], "2024/0000000520240310090507.jpg");
  EXPECT_EQ(state.ScreenMode.load(), window::kSingleViewMode);

  // The ID is the same as for Find, so only the button code can account for the refilled slots.
  answer = {true, 7, 2};  // Set ID
  Control().OnSetId();
  EXPECT_EQ(state.match.fourViewSlots[0], "2024/0000000720240311090507.jpg");
  EXPECT_EQ(state.ScreenMode.load(), window::kFourViewMode);

  answer = {false, 9, 1};  // Cancel changes nothing
  Control().OnSetId();
  EXPECT_EQ(state.currentId.load(), 7);
}

TEST_F(CaptureControlTest, LiveKeysAskForStillsAndFlipTheFilter) {
  answer = {true, 5, 1};
  Control().OnRecord();
  // Sets a known start value, so that two presses must give "1" and then "0" again.
  state.ConfigTable.Set(store::kInterlaceFilter, "0");

  EXPECT_TRUE(dlg.PreTranslateKey(Qt::Key_Space));
  EXPECT_EQ(state.ConfigTable.Get(store::kInterlaceFilter), "1");
  EXPECT_TRUE(dlg.PreTranslateKey(Qt::Key_Space));
  EXPECT_EQ(state.ConfigTable.Get(store::kInterlaceFilter), "0");
  EXPECT_FALSE(dlg.PreTranslateKey(Qt::Key_A));

  dlg.OnCommand(window::kStillCap);
  // The still is taken by the capture loop, which clears the request.
  ASSERT_TRUE(WaitUntil([&] { return !state.stillRequested.load(); }));

  Control().OnCancel();
  EXPECT_TRUE(state.captureThread.IsNone());
  EXPECT_FALSE(state.captureRunning.load());
}

TEST_F(CaptureControlTest, NoCameraShowsTheMessageAndTheFourView) {
  // Must come before `OnRecord`: the factory looks the index up in this set when it opens a
  // camera.
  cameras.script.present = {};
  answer = {true, 5, 1};
  Control().OnRecord();

  // The failure is found on the capture thread, so the message may come after `OnRecord` has
  // returned.
  ASSERT_TRUE(WaitUntil([&] { return !prompts.messages.empty(); }));
  EXPECT_EQ(prompts.messages[0], "no camera!!");
  EXPECT_EQ(state.ScreenMode.load(), window::kFourViewMode);
  EXPECT_FALSE(std::filesystem::exists(state.recordPath.get()));
}

}  // namespace
}  // namespace tovira::capture
