/*
 * Drives a MainWindow that is never shown and checks how it ties modes, layout, keys, commands,
 * painting and the timer to the shared MainWindowState. A test sets up state or a handler, calls
 * the window's entry point itself, and reads back widgets, canvases, config values or the record
 * of trash moves. Some changes wait for a later call: the filter setting reaches the buttons at
 * the next SwitchMode, and a camera restart needs several OnTimer calls.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <set>
#include <thread>
#include <vector>

#include "resources/Resources.h"
#include "tests/store/TempDir.h"
#include "tests/support/RecordingPlatform.h"
#include "window/ControlIds.h"
#include "window/MainWindow.h"

namespace tovira::window {
namespace {

class MainWindowTest : public testing::Test {
 protected:
  MainWindowTest() : state(dir.path()), mainWindow(state, prompts, trash) {
    // A hidden widget gets its resize event only when it is about to be shown, so the layout is
    // asked for explicitly. Without it the geometry checks would not see the 1920 × 1080
    // positions.
    mainWindow.resize(1920, 1080);
    mainWindow.Relayout();
  }

  // Returns those of the given IDs whose controls would appear if the window were shown. The
  // window stays hidden in these tests, so plain isVisible would give an empty set in each mode.
  std::set<int> VisibleAmong(std::initializer_list<int> ids) const {
    std::set<int> shown;
    for (int id : ids) {
      if (mainWindow.control(id)->isVisibleTo(&mainWindow)) shown.insert(id);
    }
    return shown;
  }

  // Members are built from top to bottom and destroyed from bottom to top. The window comes last
  // because it is handed state, prompts and trash, and state needs the path of dir.
  test::TempDir dir;
  MainWindowState state;
  test::RecordingPrompts prompts;
  test::RecordingTrash trash;
  MainWindow mainWindow;
};

TEST_F(MainWindowTest, EachModeShowsItsControls) {
  const std::initializer_list<int> varying = {kStop,       kStopDisp, kVideoFrame,    kTimeStrip,
                                              kSeekBar,    kPane0,    kSinglePicture, kLargeArea,
                                              kMenuFrame1, kSetRefer, kBackup,        kDate,
                                              kStillCap,   kDeint,    kDeintOn,       kTrim};
  // The index is the mode number: live, playback, four view, single view.
  const std::set<int> expected[4] = {
      {kStop, kStopDisp, kVideoFrame, kTimeStrip, kStillCap, kDeint, kDeintOn},
      {kVideoFrame, kTimeStrip, kSeekBar, kMenuFrame1, kSetRefer, kBackup, kDate, kStillCap, kDeint,
       kDeintOn, kTrim},
      {kPane0, kMenuFrame1, kSetRefer, kBackup, kDate},
      {kSinglePicture, kLargeArea, kMenuFrame1, kSetRefer, kBackup, kDate},
  };
  for (int mode = 0; mode < 4; ++mode) {
    mainWindow.SwitchMode(mode);
    EXPECT_EQ(VisibleAmong(varying), expected[mode]) << "mode " << mode;
    // These controls are the same in each mode. kOk and kCancel are asked about too but left out
    // of the expected set, so showing either would fail.
    EXPECT_EQ(VisibleAmong({kThumb0, kThumb9, kMenu, kSetId, kIdDisplay, kRecord, kExit,
                            kDateCounter, kTotalCounter, kMatchCounter, kOk, kCancel}),
              (std::set<int>{kThumb0, kThumb9, kMenu, kSetId, kIdDisplay, kRecord, kExit,
                             kDateCounter, kTotalCounter, kMatchCounter}))
        << "mode " << mode;
  }
}

TEST_F(MainWindowTest, TheMenuButtonStaysAboveTheFramesAtItsPlace) {
  // Children are listed bottom to top: the button must be painted last.
  const QObjectList& stack = mainWindow.children();
  for (int mode = 0; mode < 4; ++mode) {
    mainWindow.SwitchMode(mode);
    EXPECT_GT(stack.indexOf(mainWindow.control(kMenu)),
              stack.indexOf(mainWindow.control(kMenuFrame1)));
    EXPECT_GT(stack.indexOf(mainWindow.control(kMenu)),
              stack.indexOf(mainWindow.control(kMenuFrame2)));
  }
}

TEST_F(MainWindowTest, DeinterlaceButtonsFollowTheFilterAtTheNextModeSwitch) {
  // The lambda reads both properties afresh on each call; a pair stored once would miss the change
  // after the second switch.
  const auto bitmaps = [&] {
    return std::pair{mainWindow.button(kDeint)->property("bitmap").toInt(),
                     mainWindow.button(kDeintOn)->property("bitmap").toInt()};
  };
  mainWindow.SwitchMode(kLiveMode);
  EXPECT_EQ(bitmaps(), std::pair(169, 161));
  state.ConfigTable.Set(store::kInterlaceFilter, "1");
  EXPECT_EQ(bitmaps(), std::pair(169, 161));
  mainWindow.SwitchMode(kLiveMode);
  EXPECT_EQ(bitmaps(), std::pair(153, 167));
}

TEST_F(MainWindowTest, LayoutPlacesControlsAndRecordsTheDisplaySize) {
  EXPECT_EQ(state.clientWidth, 1920);
  EXPECT_EQ(state.videoRect, (Rect{576, 247, 768, 576}));
  EXPECT_EQ(state.ConfigTable.Get(store::kVideoDisplaySize), "768,576");
  EXPECT_EQ(mainWindow.control(kVideoFrame)->geometry(), QRect(576, 247, 768, 576));
  EXPECT_EQ(mainWindow.control(kExit)->geometry(), QRect(1836, 22, 82, 60));

  // The camera delivers another size: the next layout follows it.
  state.ConfigTable.Set(store::kVideoCaptureSize, "1280,720");
  // The width before rounding is 1365.33, cut to 1365. It is below the 1636 pixels available in a
  // window of this size, so the height decides the fit.
  mainWindow.Relayout();
  // VH = (1080 - 720 - 120) / 5 + 720 = 768; VW = 1280 · 768 / 720 = 1365.
  EXPECT_EQ(state.ConfigTable.Get(store::kVideoDisplaySize), "1365,768");
}

TEST_F(MainWindowTest, KeysGoToTheActionsOfTheCurrentMode) {
  std::vector<KeyAction> ran;
  for (KeyAction action : {KeyAction::kStill, KeyAction::kRecord, KeyAction::kStop}) {
    // Only handlers bound here write to ran, so its final content shows both which actions ran and
    // in what order.
    mainWindow.BindKeyAction(action, [&ran, action] { ran.push_back(action); });
  }
  state.ScreenMode.store(kLiveMode);
  EXPECT_TRUE(mainWindow.PreTranslateKey(Qt::Key_Return));
  EXPECT_TRUE(mainWindow.PreTranslateKey(Qt::Key_F2));
  EXPECT_TRUE(mainWindow.PreTranslateKey(Qt::Key_Escape));  // never closes the window
  EXPECT_FALSE(mainWindow.PreTranslateKey(Qt::Key_A));
  state.ScreenMode.store(kFourViewMode);
  // Return took a still in live mode a few lines above; the same key now finds kNothing, because
  // the mode is read at each key press.
  EXPECT_TRUE(mainWindow.PreTranslateKey(Qt::Key_Return));  // consumed, nothing happens
  EXPECT_TRUE(mainWindow.PreTranslateKey(Qt::Key_F1));
  EXPECT_EQ(ran, (std::vector{KeyAction::kStill, KeyAction::kStop, KeyAction::kRecord}));
}

TEST_F(MainWindowTest, CommandsReachTheirHandlers) {
  int cancels = 0;
  // Counting in place of the real cancel lets the test send it twice and go on using the window.
  mainWindow.RegisterCommand(kCancel, [&] { ++cancels; });
  mainWindow.OnCommand(kStillCap);
  EXPECT_TRUE(state.stillRequested.load());
  // The exit button and the window's close request both end in cancel.
  mainWindow.OnCommand(kExit);
  // close() delivers a close event even to a hidden window, so this takes the same path as a user
  // closing it.
  mainWindow.close();
  EXPECT_EQ(cancels, 2);
  mainWindow.OnCommand(4242);  // an unknown command does nothing
}

TEST_F(MainWindowTest, PaintPassDrawsTheCountersAndTheIdDisplay) {
  state.match.totalCount = 1234;
  state.currentId.store(56);
  // Taken before the pass, as the later checks ask only that these two canvases have changed.
  const QImage blankTotal = mainWindow.canvas(kTotalCounter)->canvas().copy();
  const QImage blankId = mainWindow.canvas(kIdDisplay)->canvas().copy();

  mainWindow.PaintPass();

  EXPECT_NE(mainWindow.canvas(kTotalCounter)->canvas(), blankTotal);
  EXPECT_NE(mainWindow.canvas(kIdDisplay)->canvas(), blankId);
  // The last total digit is a 4, straight from the glyph sheet.
  const QImage digit = resources::GlyphSheet().copy(40, 46, 10, 20);
  // The counter's cell at x = 70 must match the sheet's 10 × 20 glyph pixel for pixel. The
  // conversion rules out a mismatch that comes from the image format alone.
  EXPECT_EQ(mainWindow.canvas(kTotalCounter)
                ->canvas()
                .copy(70, 0, 10, 20)
                .convertToFormat(digit.format()),
            digit);
}

TEST_F(MainWindowTest, CameraRestartWaitsThreeTicksAfterTheOldRunEnded) {
  dir.WriteFile("gazou/2024/0000000521240310090507.wmv", "unfinished");
  state.recordPath.set(dir.path() + "/gazou/2024/0000000521240310090507.wmv");
  state.ScreenMode.store(kLiveMode);
  int starts = 0;
  // The hook only counts, so no capture thread is started when the countdown ends.
  mainWindow.hooks().StartCaptureThread = [&] { ++starts; };
  state.cameraRestartTicks = 3;

  // The old run still goes: the ticks do not count.
  state.captureRunning.store(true);
  // The thread stands for the old camera run and lasts until captureRunning is cleared. Setting
  // the flag first keeps it from finishing before OnTimer is called.
  state.captureThread.Start([this](const RunToken&) {
    while (state.captureRunning.load()) {
      std::this_thread::yield();
    }
  });
  mainWindow.OnTimer();
  // EXPECT, unlike ASSERT, carries on after a failure, so the flag is still cleared and the thread
  // joined before the fixture is destroyed.
  EXPECT_EQ(state.cameraRestartTicks, 3);
  // Clearing the flag must come before Join, since nothing else ends the loop.
  state.captureRunning.store(false);
  state.captureThread.Join();

  // With the old run over, the count of 3 begins to fall. Two ticks neither start a capture nor
  // touch the recording; the third does both.
  mainWindow.OnTimer();
  mainWindow.OnTimer();
  EXPECT_EQ(starts, 0);
  EXPECT_TRUE(trash.moved.empty());
  mainWindow.OnTimer();
  EXPECT_EQ(starts, 1);
  // The unfinished recording of the previous camera goes to the trash.
  EXPECT_EQ(trash.moved, std::vector<std::string>{state.recordPath.get()});
  // A fourth tick must not start a second capture.
  mainWindow.OnTimer();
  EXPECT_EQ(starts, 1);
}

}  // namespace
}  // namespace tovira::window
