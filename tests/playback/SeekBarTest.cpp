// The seek bar's pointer rules and the time strip.

#include <gtest/gtest.h>

#include <QImage>
#include <string>

#include "playback/SeekBar.h"
#include "playback/TimeStrip.h"
#include "resources/Resources.h"
#include "tests/store/TempDir.h"

namespace tovira::playback {
namespace {

// A bar 800 pixels wide at (100, 900) below a video at (100, 100, 800, 790),
// over a movie of 2400 frames, marks at 100 and 700.
class SeekBarRules : public testing::Test {
 protected:
  SeekBarRules() : state(dir.path()) {
    state.seekBarLeft = 100;
    state.seekBarTop = 900;
    state.seekBarWidth = 800;
    state.seekBarHeight = 29;
    state.videoRect = {100, 100, 800, 790};
    state.shownFrameCount.store(2400);
    state.trimStart.store(100);
    state.trimEnd.store(700);
  }

  test::TempDir dir;
  window::MainWindowState state;
};

TEST_F(SeekBarRules, HitGivesTheBarPositionInItsBandAndMinusTwoInTheVideo) {
  struct Case {
    int x, y, expected;
  };
  const Case cases[] = {
      {500, 910, 400},                   // on the bar
      {100, 880, 0},                     // 20 above: still in the band
      {500, 879, -2},                    // above the band: in the video
      {500, 948, 400},                   // 19 below the bar
      {500, 949, -1},                    // 20 below: outside
      {85, 910, 0},                      // 15 left of the bar: clamped to 0
      {84, 910, -1},   {915, 910, 800},  // 15 right: clamped to the width
      {916, 910, -1},  {100, 500, -1},   // on the video's left edge: not strictly inside
      {101, 500, -2},  {50, 50, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SeekBarHit(state, c.x, c.y), c.expected) << c.x << "," << c.y;
  }
}

TEST_F(SeekBarRules, APressGrabsAMarkWithin13PixelsElseThePositionAndHolds) {
  struct Case {
    int p, drag, offset;
  };
  const Case cases[] = {
      {113, 1, -13}, {87, 1, 13},  {114, 2, 0}, {86, 2, 0},
      {713, 3, -13}, {687, 3, 13}, {714, 2, 0}, {400, 2, 0},
  };
  for (const Case& c : cases) {
    state.seekGrabOffset = 0;
    state.playbackHeld.store(false);
    PressSeekBar(state, c.p);
    EXPECT_EQ(state.seekDrag, c.drag) << c.p;
    EXPECT_EQ(state.seekGrabOffset, c.offset) << c.p;
    EXPECT_EQ(state.holdFrame.load(), c.p * 2400 / 800) << c.p;
    EXPECT_TRUE(state.playbackHeld.load());
  }
  // Both marks in reach: the start mark wins.
  state.trimEnd.store(110);
  PressSeekBar(state, 105);
  EXPECT_EQ(state.seekDrag, 1);
}

TEST_F(SeekBarRules, DragsKeepTheMarks20PixelsApartAndShowTheFrameUnderThePointer) {
  PressSeekBar(state, 105);  // the start mark, grabbed 5 pixels right of it
  DragSeekBar(state, 300);
  EXPECT_EQ(state.trimStart.load(), 295);
  EXPECT_EQ(state.holdFrame.load(), 900);
  DragSeekBar(state, 750);
  EXPECT_EQ(state.trimStart.load(), 680);  // 20 before the end mark
  DragSeekBar(state, 3);
  EXPECT_EQ(state.trimStart.load(), 0);
  ReleaseSeekBar(state, 3);
  EXPECT_EQ(state.seekDrag, 0);

  PressSeekBar(state, 700);  // the end mark
  DragSeekBar(state, 10);
  EXPECT_EQ(state.trimEnd.load(), 20);  // 20 after the start mark
  DragSeekBar(state, 800);
  EXPECT_EQ(state.trimEnd.load(), 800);
  EXPECT_EQ(state.holdFrame.load(), 2399);  // at most the last frame while dragging

  // Leaving the band ends the drag where it is; the movie stays held.
  DragSeekBar(state, -1);
  EXPECT_EQ(state.seekDrag, 0);
  DragSeekBar(state, 400);
  EXPECT_EQ(state.trimEnd.load(), 800);
  EXPECT_EQ(state.holdFrame.load(), 2399);
  EXPECT_TRUE(state.playbackHeld.load());
}

TEST_F(SeekBarRules, AReleaseAtTheRightEndHoldsOnePastTheLastFrame) {
  PressSeekBar(state, 400);
  ReleaseSeekBar(state, 800);
  EXPECT_EQ(state.holdFrame.load(), 2400);
  EXPECT_EQ(state.seekDrag, 0);
  EXPECT_TRUE(state.playbackHeld.load());
  // A release outside the band keeps the frame; without a drag it does nothing.
  PressSeekBar(state, 400);
  ReleaseSeekBar(state, -1);
  EXPECT_EQ(state.holdFrame.load(), 1200);
  ReleaseSeekBar(state, 10);
  EXPECT_EQ(state.holdFrame.load(), 1200);
}

TEST_F(SeekBarRules, ABarOfNoWidthOrAMovieOfNoFramesHoldsAtFrameZero) {
  state.seekBarWidth = 0;
  PressSeekBar(state, 0);
  EXPECT_EQ(state.holdFrame.load(), 0);
  DragSeekBar(state, 0);
  EXPECT_EQ(state.holdFrame.load(), 0);
  state.seekBarWidth = 800;
  state.shownFrameCount.store(0);
  PressSeekBar(state, 400);
  DragSeekBar(state, 500);
  EXPECT_EQ(state.holdFrame.load(), 0);
}

TEST(TimeStrip, TextOfRecordingAndPlayback) {
  struct Case {
    int mode, elapsedMs, frame, count, fps;
    std::string text;
    std::int64_t dropped = 0;  // frames the recording under way lost
  };
  const Case cases[] = {
      {1, 0, 210, 2700, 30, "00:07/01:30"},
      {1, 0, 0, 0, 30, "00:00/00:00"},
      {1, 0, 210, 2700, 0, "00:07/01:30"},  // no usable frame rate: 30
      {1, 0, 36000, 108000, 15, "40:00/120:00"},
      {0, 65999, 0, 0, 30, "01:05"},
      {0, 65999, 0, 0, 60, "01:05 -12", 12},
      {1, 0, 420, 5400, 60, "00:07/01:30", 12},  // lost frames are the recording's only
      {2, 65999, 210, 2700, 30, ""},
  };
  for (const Case& c : cases) {
    TimeStripInput input;
    input.screenMode = c.mode;
    input.captureElapsedMs = c.elapsedMs;
    input.playbackFrame = c.frame;
    input.shownFrameCount = c.count;
    input.fps = c.fps;
    input.droppedFrames = c.dropped;
    EXPECT_EQ(TimeStripText(input), c.text) << c.mode << " " << c.frame;
  }
}

TEST(TimeStrip, DrawsMiddleGlyphsAndABlinkingDot) {
  const QImage& sheet = resources::GlyphSheet();
  QImage canvas(768, 30, QImage::Format_RGB32);
  canvas.fill(Qt::magenta);
  TimeStripInput input;
  input.screenMode = 1;
  input.videoWidth = 768;
  input.playbackFrame = 210;
  input.shownFrameCount = 2700;
  DrawTimeStrip(canvas, input);
  // "00:07/01:30": the "7" at cell 4, the "/" at cell 5.
  EXPECT_EQ(canvas.copy(4 * 18, 0, 18, 21),
            sheet.copy(157 + 7 * 18, 46, 18, 21).convertToFormat(canvas.format()));
  EXPECT_EQ(canvas.copy(5 * 18, 0, 18, 21),
            sheet.copy(391, 46, 18, 21).convertToFormat(canvas.format()));
  // After the text the ground: nothing of a longer text drawn before stays.
  EXPECT_EQ(canvas.pixelColor(11 * 18 + 2, 5), QColor(240, 240, 240));
  EXPECT_EQ(canvas.pixelColor(767, 20), QColor(240, 240, 240));
  EXPECT_EQ(canvas.pixelColor(767, 21), QColor(Qt::magenta));  // the band is 21 rows high

  const QPoint dot(768 / 2 - 13, 12);
  input.screenMode = 0;
  input.captureElapsedMs = 3500;
  DrawTimeStrip(canvas, input);
  EXPECT_EQ(canvas.pixelColor(dot), QColor(255, 0, 0));
  input.captureElapsedMs = 4100;
  DrawTimeStrip(canvas, input);
  EXPECT_EQ(canvas.pixelColor(dot), QColor(240, 240, 240));

  input.screenMode = 2;
  input.faceColour = QColor(10, 20, 30);
  DrawTimeStrip(canvas, input);
  EXPECT_EQ(canvas.pixelColor(dot), QColor(10, 20, 30));
  EXPECT_EQ(canvas.pixelColor(0, 21), QColor(Qt::magenta));
}

}  // namespace
}  // namespace tovira::playback
