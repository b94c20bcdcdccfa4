#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include "tests/window/WindowFixture.h"
#include "window/AreaHit.h"
#include "window/InputRouting.h"

namespace tovira::window {
namespace {

using Log = std::vector<std::string>;

// The gallery and playback hooks, logging each call. A cell or pane holds
// media when its entry or slot is not empty; the seek bar is its layout band.
class InputRoutingTest : public test::WindowFixture {
 protected:
  InputRoutingTest() {
    WindowHooks& h = mainWindow.hooks();
    h.ShowStrip = [this](int from) { log.push_back("ShowStrip " + std::to_string(from)); };
    h.ShowFourView = [this] { log.push_back("ShowFourView"); };
    h.ShowSingleView = [this](const std::string& name) { log.push_back("ShowSingleView " + name); };
    h.OpenMedia = [this](const std::string& name) { log.push_back("OpenMedia " + name); };
    h.TogglePlayback = [this] { log.push_back("TogglePlayback"); };
    h.AreaHasMedia = [this](int area) {
      if (IsStripCell(area)) return !Entry(area).empty();
      if (IsPane(area))
        return !state.match.fourViewSlots[static_cast<std::size_t>(area - 10)].empty();
      return area == kViewArea;
    };
    h.SeekBarHit = [this](QPoint p) {
      const Rect bar{state.seekBarLeft, state.seekBarTop, state.seekBarWidth, state.seekBarHeight};
      return bar.Contains(p.x(), p.y()) ? p.x() - state.seekBarLeft : -1;
    };
    h.SeekBarPress = [this](QPoint, int position) {
      log.push_back("SeekBarPress " + std::to_string(position));
    };
    h.SeekBarMove = [this](QPoint, int position) {
      log.push_back("SeekBarMove " + std::to_string(position));
    };
    h.SeekBarRelease = [this](QPoint, int position) {
      log.push_back("SeekBarRelease " + std::to_string(position));
    };
    FillMatchList(40);
    state.match.fourViewSlots = {"2024/a.jpg", "2024/b.jpg", "2024/c.wmv", "2024/d.jpg", ""};
  }

  void Drag(QPoint press, QPoint release) {
    mainWindow.input().OnLeftButtonDown(press);
    mainWindow.input().OnLeftButtonUp(release);
  }
  void Drag(int fromArea, int toArea) { Drag(Centre(fromArea), Centre(toArea)); }
  // A thumbnail's entry with the strip at its current start.
  std::string Entry(int cell) const {
    return state.match.MatchEntry(static_cast<std::size_t>(state.match.stripStart + cell));
  }

  Log log;
};

TEST_F(InputRoutingTest, DragScrollingMovesFiveEntriesPerCell) {
  struct Case {
    int entries, start, from, to, expected;
  };
  const Case cases[] = {
      {100, 0, 7, 2, 25},  // upward by five cells: 25 on
      {100, 25, 2, 7, 0},  // downward: 25 back
      {100, 10, 2, 7, 0},  // not below the start
      {24, 0, 7, 2, 20},   // past the end: back in fives to a group that starts on an entry
      {26, 20, 9, 0, 25},
      {3, 0, 9, 0, 0},
      {0, 0, 9, 0, 0},  // an empty list stays at 0
      {100, 50, kSeekBarArea, 3, 25},
  };
  for (const Case& c : cases) {
    FillMatchList(c.entries);
    state.match.stripStart = c.start;
    log.clear();
    mainWindow.input().DragScrollStrip(c.from, c.to);
    EXPECT_EQ(state.match.stripStart, c.expected) << c.entries << " " << c.from << "→" << c.to;
    EXPECT_EQ(log, Log{"ShowStrip " + std::to_string(c.expected)});
  }
}

TEST_F(InputRoutingTest, FourViewDropsExchangesAndScrolls) {
  state.ScreenMode.store(kFourViewMode);
  state.match.stripStart = 10;

  // Pane 0 onto pane 3: exchanged through slot 4, which keeps the copy.
  Drag(10, 13);
  EXPECT_EQ(state.match.fourViewSlots,
            (std::array<std::string, 5>{"2024/d.jpg", "2024/b.jpg", "2024/c.wmv", "2024/a.jpg",
                                        "2024/d.jpg"}));
  // A thumbnail onto pane 2.
  Drag(1, 12);
  EXPECT_EQ(state.match.fourViewSlots[2], EntryName(11));
  // A thumbnail dragged up the strip.
  Drag(7, 2);
  EXPECT_EQ(state.match.stripStart, 35);
  EXPECT_EQ(log, (Log{"ShowFourView", "ShowFourView", "ShowStrip 35"}));
  EXPECT_EQ(state.hitIndex, 7);  // kept after the release
}

TEST_F(InputRoutingTest, FourViewClicksOpenWhatWasClicked) {
  state.ScreenMode.store(kFourViewMode);
  Drag(3, 3);
  Drag(10, 10);
  EXPECT_EQ(state.match.singleViewName, "2024/a.jpg");
  Drag(12, 12);  // a movie in a pane plays
  EXPECT_EQ(state.match.singleViewName, "2024/c.wmv");
  EXPECT_EQ(
      log, (Log{"OpenMedia " + EntryName(3), "ShowSingleView 2024/a.jpg", "OpenMedia 2024/c.wmv"}));

  // The gallery says the pressed area is empty: nothing happens.
  log.clear();
  mainWindow.hooks().SelectedAreaEmpty = [](int) { return true; };
  Drag(1, 12);
  Drag(3, 3);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(state.match.fourViewSlots[2], "2024/c.wmv");
}

TEST_F(InputRoutingTest, PlaybackClicksAndDrops) {
  state.ScreenMode.store(kPlaybackMode);
  state.playbackRunning.store(true);

  Drag(kViewArea, kViewArea);  // a click on the video pauses or resumes
  Drag(4, 4);                  // a click on a thumbnail opens it
  Drag(22, 22);                // stillcap handles its own click
  EXPECT_EQ(log, (Log{"TogglePlayback", "OpenMedia " + EntryName(4)}));
  EXPECT_TRUE(state.playbackRunning.load());

  // A thumbnail onto a pane's place beside the video: the four view with it.
  log.clear();
  Drag(2, 13);
  EXPECT_EQ(state.match.fourViewSlots[3], EntryName(2));
  EXPECT_FALSE(state.playbackRunning.load());
  EXPECT_EQ(log, Log{"ShowFourView"});

  // A click beside the video where a hidden pane lies leaves playback (near
  // the pane's corner: its middle lies under stillcap in this layout).
  state.playbackRunning.store(true);
  log.clear();
  const Rect& pane1 = state.ControlRects[11];
  Drag(QPoint(pane1.left + 10, pane1.top + 10), QPoint(pane1.left + 10, pane1.top + 10));
  EXPECT_FALSE(state.playbackRunning.load());
  EXPECT_EQ(log, Log{"ShowFourView"});
}

TEST_F(InputRoutingTest, SeekBarPressMoveAndRelease) {
  state.ScreenMode.store(kPlaybackMode);
  const QPoint onBar(state.seekBarLeft + 100, state.seekBarTop + 10);

  mainWindow.input().OnLeftButtonDown(onBar);
  EXPECT_EQ(state.hitIndex, kSeekBarArea);
  EXPECT_FALSE(mainWindow.input().dragActive());
  mainWindow.input().OnMouseMove(onBar + QPoint(5, 0));
  state.seekDrag = 1;  // the press took the position mark
  mainWindow.input().OnLeftButtonUp(onBar + QPoint(5, 0));
  EXPECT_EQ(log, (Log{"SeekBarPress 100", "SeekBarMove 105", "SeekBarRelease 105"}));

  // The pointer left the band (the drag ended) and came up on a thumbnail:
  // the strip scrolls as from area -2.
  log.clear();
  state.match.stripStart = 30;
  mainWindow.input().OnLeftButtonDown(onBar);
  state.seekDrag = 0;
  mainWindow.input().OnLeftButtonUp(Centre(3));
  EXPECT_EQ(state.match.stripStart, 30 + 5 * (-2 - 3));
  EXPECT_EQ(log, (Log{"SeekBarPress 100", "ShowStrip 5"}));
}

TEST_F(InputRoutingTest, SingleViewOpensDropsAndReturns) {
  state.ScreenMode.store(kSingleViewMode);
  Drag(5, kViewArea);  // dropped on the view: opens there
  Drag(kViewArea, kViewArea);
  Drag(5, 10);  // onto a pane's place outside the view
  EXPECT_EQ(state.match.fourViewSlots[0], EntryName(5));
  Drag(5, 0);
  EXPECT_EQ(state.match.stripStart, 25);
  EXPECT_EQ(log,
            (Log{"OpenMedia " + EntryName(5), "ShowFourView", "ShowFourView", "ShowStrip 25"}));
}

TEST_F(InputRoutingTest, DragCursorOnlyForMediaThatCanBeDragged) {
  struct Case {
    int mode, area;
    bool drags;
  };
  const Case cases[] = {
      {kFourViewMode, 3, true},  {kFourViewMode, 11, true},  {kSingleViewMode, kViewArea, true},
      {kPlaybackMode, 0, true},  {kPlaybackMode, 10, false},  // panes do not drag in playback
      {kLiveMode, 3, false},                                  // nothing is active in live capture
      {kFourViewMode, 9, false},                              // an empty cell
  };
  FillMatchList(9);
  for (const Case& c : cases) {
    state.ScreenMode.store(c.mode);
    mainWindow.input().OnLeftButtonDown(Centre(c.area));
    EXPECT_EQ(mainWindow.input().dragActive(), c.drags) << c.mode << " " << c.area;
    EXPECT_EQ(mainWindow.cursor().shape(), c.drags ? Qt::PointingHandCursor : Qt::ArrowCursor)
        << c.mode << " " << c.area;
    mainWindow.input().OnLeftButtonUp(QPoint(-10, -10));
    EXPECT_FALSE(mainWindow.input().dragActive());
    EXPECT_EQ(mainWindow.cursor().shape(), Qt::ArrowCursor);
  }
  state.ScreenMode.store(kLiveMode);
  mainWindow.input().OnLeftButtonDown(Centre(3));
  EXPECT_EQ(state.hitIndex, kNoArea);
}

TEST_F(InputRoutingTest, TheWindowsMouseEventsReachTheRouting) {
  QPoint rightAt;
  int wheelDelta = 0;
  mainWindow.hooks().OnRightButtonUp = [&](QPoint p) { rightAt = p; };
  mainWindow.hooks().OnWheel = [&](QPoint, int delta) { wheelDelta = delta; };
  state.ScreenMode.store(kFourViewMode);
  const QPointF cell(Centre(3));
  const QPointF global = mainWindow.mapToGlobal(cell);

  QMouseEvent press(QEvent::MouseButtonPress, cell, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, cell, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(&mainWindow, &press);
  QApplication::sendEvent(&mainWindow, &release);
  EXPECT_EQ(log, Log{"OpenMedia " + EntryName(3)});

  QMouseEvent rightRelease(QEvent::MouseButtonRelease, cell, global, Qt::RightButton, Qt::NoButton,
                           Qt::NoModifier);
  QApplication::sendEvent(&mainWindow, &rightRelease);
  EXPECT_EQ(rightAt, Centre(3));
  QWheelEvent wheel(cell, global, QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(&mainWindow, &wheel);
  EXPECT_EQ(wheelDelta, -120);
}

TEST_F(InputRoutingTest, PlaybackArrowKeysHoldAtTheNewFrame) {
  struct Case {
    int key, frame, frameCount, hold;
  };
  const Case cases[] = {
      {Qt::Key_Left, 0, 100, 1},  // below frame 0 lands on frame 1
      {Qt::Key_Left, 1, 100, 0},     {Qt::Key_Right, 50, 100, 51}, {Qt::Key_Right, 99, 100, 100},
      {Qt::Key_Right, 100, 100, 95},  // past the end: five frames before it
      {Qt::Key_Up, 10, 100, 20},     {Qt::Key_Up, 95, 100, 95},    {Qt::Key_Down, 50, 100, 40},
      {Qt::Key_Down, 5, 100, 1},     {Qt::Key_Right, 3, 3, 0},  // a movie shorter than five frames
                                                                // holds at its start
  };
  state.ScreenMode.store(kPlaybackMode);
  for (const Case& c : cases) {
    state.playbackFrame.store(c.frame);
    state.shownFrameCount.store(c.frameCount);
    state.playbackHeld.store(false);
    log.clear();
    EXPECT_TRUE(mainWindow.PreTranslateKey(c.key));
    EXPECT_EQ(state.holdFrame.load(), c.hold) << c.key << " at " << c.frame;
    EXPECT_TRUE(state.playbackHeld.load());
    EXPECT_EQ(log, Log{"TogglePlayback"});
  }
  // Space only plays or holds.
  log.clear();
  state.playbackHeld.store(false);
  EXPECT_TRUE(mainWindow.PreTranslateKey(Qt::Key_Space));
  EXPECT_EQ(log, Log{"TogglePlayback"});
  EXPECT_FALSE(state.playbackHeld.load());
  // Without playback installed the key still sets the hold.
  mainWindow.hooks().TogglePlayback = nullptr;
  state.playbackFrame.store(40);
  EXPECT_TRUE(mainWindow.PreTranslateKey(Qt::Key_Left));
  EXPECT_EQ(state.holdFrame.load(), 39);
}

TEST_F(InputRoutingTest, F3LeavesPlaybackAndF2OpensTheRecording) {
  struct Case {
    int mode;
    bool leaves;
  };
  for (const Case c :
       {Case{kPlaybackMode, true}, Case{kSingleViewMode, true}, Case{kFourViewMode, false}}) {
    state.ScreenMode.store(c.mode);
    state.playbackRunning.store(true);
    log.clear();
    EXPECT_TRUE(mainWindow.PreTranslateKey(Qt::Key_F3));
    EXPECT_EQ(state.playbackRunning.load(), !c.leaves) << c.mode;
    EXPECT_EQ(log, c.leaves ? Log{"ShowFourView"} : Log{}) << c.mode;
  }

  log.clear();
  const std::string recording = "gazou/2124/0000000521240310090507.wmv";
  state.recordPath.set(dir.path() + "/" + recording);
  state.ScreenMode.store(kFourViewMode);
  EXPECT_TRUE(mainWindow.PreTranslateKey(Qt::Key_F2));  // the file is not there
  dir.WriteFile(recording, "movie");
  EXPECT_TRUE(mainWindow.PreTranslateKey(Qt::Key_F2));
  state.ScreenMode.store(kSingleViewMode);
  EXPECT_TRUE(mainWindow.PreTranslateKey(Qt::Key_F2));
  state.ScreenMode.store(kPlaybackMode);
  EXPECT_TRUE(mainWindow.PreTranslateKey(Qt::Key_F2));  // consumed, nothing
  EXPECT_EQ(log, (Log{"OpenMedia 2124/0000000521240310090507.wmv",
                      "OpenMedia 2124/0000000521240310090507.wmv"}));
}

}  // namespace
}  // namespace tovira::window
