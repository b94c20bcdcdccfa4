/*
 * Drives a CTovira2Dlg that is never shown, over a temporary directory and test doubles that
 * record prompts and trash moves. The tests and the dialog share one MainWindowState: a test
 * changes it or calls an entry point such as SwitchMode, Relayout or OnTimer directly, then reads
 * the result from the widgets, the canvases, the state or the trash record. No event loop runs
 * here, so timer ticks and paint passes happen exactly when a test asks for them.
 */
#include "window/CTovira2Dlg.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include <set>
#include <thread>
#include <vector>

#include "resources/Resources.h"
#include "tests/store/TempDir.h"
#include "tests/support/RecordingPlatform.h"
#include "window/ControlIds.h"

namespace tovira::window {
namespace {


class MainDialogTest : public testing::Test {
 protected:
  MainDialogTest() : state(dir.path()), dlg(state, prompts, trash) {
    // Qt holds back the resize event of a hidden widget until it is shown, so Relayout is called
    // by hand. The tests below start from this 1920 × 1080 layout.
    dlg.resize(1920, 1080);
    dlg.Relayout();
  }

  std::set<int> VisibleAmong(std::initializer_list<int> ids) const {
    std::set<int> shown;
    for (int id : ids) {
      // isVisibleTo tells whether the control would show if the dialog did; isVisible would be
      // false for every control while the dialog is hidden.
      if (dlg.control(id)->isVisibleTo(&dlg)) shown.insert(id);
    }
    return shown;
  }

  // The order of these members matters: state is built from dir's path and dlg from the three
  // after it. Destruction runs the other way, so the dialog goes before the objects it works on.
  test::TempDir dir;
  MainWindowState state;
  test::RecordingPrompts prompts;
  test::RecordingTrash trash;
  CTovira2Dlg dlg;
};

TEST_F(MainDialogTest, EachModeShowsItsControls) {
  const std::initializer_list<int> varying = {
      kStop, kStopDisp, kVideoFrame, kTimeStrip, kSeekBar, kPane0,   kSinglePicture, kLargeArea,
      kMenuFrame1, kSetRefer, kBackup, kDate, kStillCap, kDeint, kDeintOn, kTrim};
  const std::set<int> expected[4] = {
      {kStop, kStopDisp, kVideoFrame, kTimeStrip, kStillCap, kDeint, kDeintOn},
      {kVideoFrame, kTimeStrip, kSeekBar, kMenuFrame1, kSetRefer, kBackup, kDate, kStillCap,
       kDeint, kDeintOn, kTrim},
      {kPane0, kMenuFrame1, kSetRefer, kBackup, kDate},
      {kSinglePicture, kLargeArea, kMenuFrame1, kSetRefer, kBackup, kDate},
  };
  // One dialog passes through the modes in turn and whole sets are compared, so a control left
  // over from the previous mode fails as surely as a missing one.
  for (int mode = 0; mode < 4; ++mode) {
    dlg.SwitchMode(mode);
    EXPECT_EQ(VisibleAmong(varying), expected[mode]) << "mode " << mode;
    EXPECT_EQ(VisibleAmong({kThumb0, kThumb9, kMenu, kSetId, kIdDisplay, kRecord, kExit,
                            kDateCounter, kTotalCounter, kMatchCounter, kOk, kCancel}),
              (std::set<int>{kThumb0, kThumb9, kMenu, kSetId, kIdDisplay, kRecord, kExit,
                             kDateCounter, kTotalCounter, kMatchCounter}))
        << "mode " << mode;
  }
}

TEST_F(MainDialogTest, TheMenuButtonStaysAboveTheFramesAtItsPlace) {
  // Children are listed bottom to top: the button must be painted last.
  const QObjectList& stack = dlg.children();
  // Raising a widget moves it to the end of its parent's child list, so the order is checked again
  // after each switch.
  for (int mode = 0; mode < 4; ++mode) {
    dlg.SwitchMode(mode);
    EXPECT_GT(stack.indexOf(dlg.control(kMenu)), stack.indexOf(dlg.control(kMenuFrame1)));
    EXPECT_GT(stack.indexOf(dlg.control(kMenu)), stack.indexOf(dlg.control(kMenuFrame2)));
  }
}

TEST_F(MainDialogTest, DeinterlaceButtonsFollowTheFilterAtTheNextModeSwitch) {
  const auto bitmaps = [&] {
    return std::pair{dlg.button(kDeint)->property("bitmap").toInt(),
                     dlg.button(kDeintOn)->property("bitmap").toInt()};
  };
  dlg.SwitchMode(kLiveMode);
  EXPECT_EQ(bitmaps(), std::pair(169, 161));
  state.ConfigTable.Set(store::kInterlaceFilter, "1");
  EXPECT_EQ(bitmaps(), std::pair(169, 161));
  // Switching to the mode already in force is enough to pick up the setting.
  dlg.SwitchMode(kLiveMode);
  EXPECT_EQ(bitmaps(), std::pair(153, 167));
}

TEST_F(MainDialogTest, LayoutPlacesControlsAndRecordsTheDisplaySize) {
  EXPECT_EQ(state.clientWidth, 1920);
  // The test sets no capture size before this, and the rectangle is the one that 640 × 480 gives.
  EXPECT_EQ(state.videoRect, (Rect{576, 247, 768, 576}));
  EXPECT_EQ(state.ConfigTable.Get(store::kVideoDisplaySize), "768,576");
  EXPECT_EQ(dlg.control(kVideoFrame)->geometry(), QRect(576, 247, 768, 576));
  EXPECT_EQ(dlg.control(kExit)->geometry(), QRect(1836, 22, 82, 60));

  // The camera delivers another size: the next layout follows it.
  state.ConfigTable.Set(store::kVideoCaptureSize, "1280,720");
  dlg.Relayout();
  // VH = (1080 - 720 - 120) / 5 + 720 = 768; VW = 1280 · 768 / 720 = 1365.
  EXPECT_EQ(state.ConfigTable.Get(store::kVideoDisplaySize), "1365,768");
}

TEST_F(MainDialogTest, KeysGoToTheActionsOfTheCurrentMode) {
  std::vector<KeyAction> ran;
  for (KeyAction action : {KeyAction::kStill, KeyAction::kRecord, KeyAction::kStop}) {
    // The action is captured by value because the loop variable is gone when the handler runs.
    dlg.BindKeyAction(action, [&ran, action] { ran.push_back(action); });
  }
  state.ScreenMode.store(kLiveMode);
  EXPECT_TRUE(dlg.PreTranslateKey(Qt::Key_Return));
  EXPECT_TRUE(dlg.PreTranslateKey(Qt::Key_F2));
  EXPECT_TRUE(dlg.PreTranslateKey(Qt::Key_Escape));  // never closes the window
  EXPECT_FALSE(dlg.PreTranslateKey(Qt::Key_A));
  state.ScreenMode.store(kFourViewMode);
  EXPECT_TRUE(dlg.PreTranslateKey(Qt::Key_Return));  // consumed, nothing happens
  EXPECT_TRUE(dlg.PreTranslateKey(Qt::Key_F1));
  // Six keys leave three entries: Escape, A and the Return in four view ran none of the bound
  // actions.
  EXPECT_EQ(ran, (std::vector{KeyAction::kStill, KeyAction::kStop, KeyAction::kRecord}));
}

TEST_F(MainDialogTest, CommandsReachTheirHandlers) {
  int cancels = 0;
  dlg.RegisterCommand(kCancel, [&] { ++cancels; });
  dlg.OnCommand(kStillCap);
  EXPECT_TRUE(state.stillRequested.load());
  // The exit button and the window's close request both end in cancel.
  dlg.OnCommand(kExit);
  dlg.close();
  EXPECT_EQ(cancels, 2);
  dlg.OnCommand(4242);  // an unknown command does nothing
}

TEST_F(MainDialogTest, PaintPassDrawsTheCountersAndTheIdDisplay) {
  state.match.totalCount = 1234;
  state.currentId.store(56);
  // The copies keep the pixels from before the pass, to compare with afterwards.
  const QImage blankTotal = dlg.canvas(kTotalCounter)->canvas().copy();
  const QImage blankId = dlg.canvas(kIdDisplay)->canvas().copy();

  dlg.PaintPass();

  EXPECT_NE(dlg.canvas(kTotalCounter)->canvas(), blankTotal);
  EXPECT_NE(dlg.canvas(kIdDisplay)->canvas(), blankId);
  // The last total digit is a 4, straight from the glyph sheet.
  const QImage digit = resources::GlyphSheet().copy(40, 46, 10, 20);
  // The last digit sits at x = 70 to 79. Images in different formats can compare unequal even with
  // the same picture, so the copy is converted to the sheet's format first.
  EXPECT_EQ(dlg.canvas(kTotalCounter)->canvas().copy(70, 0, 10, 20).convertToFormat(digit.format()),
            digit);
}

TEST_F(MainDialogTest, CameraRestartWaitsThreeTicksAfterTheOldRunEnded) {
  dir.WriteFile("gazou/2024/0000000521240310090507.wmv", "unfinished");
  state.recordPath.set(dir.path() + "/gazou/2024/0000000521240310090507.wmv");
  state.ScreenMode.store(kLiveMode);
  int starts = 0;
  dlg.hooks().StartCaptureThread = [&] { ++starts; };
  state.cameraRestartTicks = 3;

  // The old run still goes: the ticks do not count.
  state.captureRunning.store(true);
  // The flag is set before the thread starts; otherwise the loop could end at once and the old run
  // would be over before the first tick.
  state.captureThread.Start([this](const RunToken&) {
    while (state.captureRunning.load()) {
      std::this_thread::yield();
    }
  });
  dlg.OnTimer();
  EXPECT_EQ(state.cameraRestartTicks, 3);
  // The loop watches only this flag, so joining before it is cleared would wait for ever.
  state.captureRunning.store(false);
  state.captureThread.Join();

  dlg.OnTimer();
  dlg.OnTimer();
  EXPECT_EQ(starts, 0);
  EXPECT_TRUE(trash.moved.empty());
  dlg.OnTimer();
  EXPECT_EQ(starts, 1);
  // The unfinished recording of the previous camera goes to the trash.
  EXPECT_EQ(trash.moved, std::vector<std::string>{state.recordPath.get()});
  // The countdown is used up, so a further tick starts nothing.
  dlg.OnTimer();
  EXPECT_EQ(starts, 1);
}

}  // namespace
}  // namespace tovira::window
