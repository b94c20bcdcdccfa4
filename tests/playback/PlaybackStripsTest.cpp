// The time strip, the seek bar and the video view as the operator sees them
// when the screen mode or the movie changes: nothing of live capture or of
// another movie may stay on them. Read back from the window's canvases.

#include <gtest/gtest.h>

#include <QPainter>
#include <filesystem>
#include <memory>
#include <string>

#include "playback/PlaybackControl.h"
#include "resources/Resources.h"
#include "tests/capture/MovieFixtures.h"
#include "tests/store/TempDir.h"
#include "tests/support/RecordingPlatform.h"
#include "window/ControlIds.h"
#include "window/Painters.h"

namespace tovira::playback {
namespace {

using window::kFourViewMode;
using window::kLiveMode;
using window::kPlaybackMode;
using window::kSingleViewMode;

// The sheet's middle glyph cell of a character of the time strip.
QImage MiddleCell(char c) {
  int x = 409;  // blank
  if (c >= '0' && c <= '9') {
    x = 157 + 18 * (c - '0');
  } else if (c == ':') {
    x = 355;
  } else if (c == '/') {
    x = 391;
  }
  return resources::GlyphSheet().copy(x, 46, 18, 21);
}

// "" when `shown` is `expected`; otherwise how many pixels differ and the first.
std::string Difference(const QImage& shown, const QImage& expected) {
  if (shown.size() != expected.size()) return "another size";
  int count = 0;
  std::string first;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      const QColor a = shown.pixelColor(x, y);
      const QColor b = expected.pixelColor(x, y);
      if (a != b && count++ == 0) {
        first = " first at (" + std::to_string(x) + ", " + std::to_string(y) +
                "): " + a.name().toStdString() + " instead of " + b.name().toStdString();
      }
    }
  }
  return count == 0 ? "" : std::to_string(count) + " pixels differ," + first;
}

// A station window with playback installed, whose store holds a readable
// 90-frame recording and a recording that is no movie.
class PlaybackStripsTest : public testing::Test {
 protected:
  PlaybackStripsTest() : state(dir.path()), mainWindow(state, prompts, trash) {
    mainWindow.resize(1280, 800);
    mainWindow.Relayout();
    std::filesystem::create_directories(dir.path() + "/gazou/2124");
    readable = dir.path() + "/gazou/2124/0000123421240310090507.wmv";
    test::WritePatternMovie(readable, 30, 90);
    unreadable = dir.path() + "/gazou/2124/0000123421240310100000.wmv";
    dir.WriteFile("gazou/2124/0000123421240310100000.wmv", "not a movie");
    control = std::make_unique<PlaybackControl>(mainWindow);
  }
  ~PlaybackStripsTest() override { control.reset(); }

  void EnterMode(int mode) {
    state.ScreenMode.store(mode);
    mainWindow.SwitchMode(mode);
  }

  // A movie becomes the one on screen, as opening it does.
  void ShowMovie(const std::string& path) {
    state.playPath.set(path);
    state.ResetSeekState();
    mainWindow.hooks().ShowFirstFrame();
    mainWindow.DrawSeekBar(1);
  }

  // What timer 1 draws.
  void Tick() {
    if (state.ScreenMode.load() == kPlaybackMode) mainWindow.DrawSeekBar(1);
    mainWindow.hooks().ShowPlayTime();
  }

  const QImage& Strip() const { return mainWindow.canvas(window::kTimeStrip)->canvas(); }
  const QImage& Bar() const { return mainWindow.canvas(window::kSeekBar)->canvas(); }

  // The strip showing `text` and nothing else: the sheet's cells at x = 18·i
  // on the ground.
  QImage StripShowing(const std::string& text) const {
    QImage expected(Strip().size(), Strip().format());
    expected.fill(state.faceColour);
    QPainter painter(&expected);
    for (std::size_t i = 0; i < text.size(); ++i) {
      painter.drawImage(18 * static_cast<int>(i), 0, MiddleCell(text[i]));
    }
    return expected;
  }

  // The strip's text band, the part its painter draws.
  static QImage Band(const QImage& strip) { return strip.copy(0, 0, strip.width(), 21); }

  QImage Ground(const QImage& like) const {
    QImage ground(like.size(), like.format());
    ground.fill(state.faceColour);
    return ground;
  }

  // Pixels of `image` not of the ground colour, outside `except`.
  int OffGround(const QImage& image, const QRect& except = {}) const {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (!except.contains(x, y) && image.pixelColor(x, y) != state.faceColour) ++count;
      }
    }
    return count;
  }

  test::TempDir dir;
  window::MainWindowState state;
  test::RecordingPrompts prompts;
  test::RecordingTrash trash;
  window::MainWindow mainWindow;
  std::unique_ptr<PlaybackControl> control;
  std::string readable;
  std::string unreadable;
};

TEST_F(PlaybackStripsTest, SeekBarOfAnUnreadableMovieIsEmptyWhateverCameBefore) {
  struct Case {
    const char* before;
    int between;  // the mode shown between the two movies; -1: none
  };
  for (const Case& c : {Case{"from playback", -1}, Case{"through the four view", kFourViewMode},
                        Case{"through the single view", kSingleViewMode},
                        Case{"through live capture", kLiveMode}}) {
    EnterMode(kPlaybackMode);
    ShowMovie(readable);
    state.playbackFrame.store(45);
    Tick();
    ASSERT_GT(OffGround(Bar()), 1000) << c.before << ": the readable movie's bar is drawn";
    if (c.between >= 0) {
      EnterMode(c.between);
      EnterMode(kPlaybackMode);
    }
    ShowMovie(unreadable);
    Tick();
    EXPECT_EQ(Difference(Bar(), Ground(Bar())), "") << c.before;
  }
}

TEST_F(PlaybackStripsTest, SeekBarStartsEmptyAfterAnotherMode) {
  for (int between : {kLiveMode, kFourViewMode, kSingleViewMode}) {
    EnterMode(kPlaybackMode);
    ShowMovie(readable);
    ASSERT_GT(OffGround(Bar()), 1000);
    EnterMode(between);
    EnterMode(kPlaybackMode);
    EXPECT_EQ(Difference(Bar(), Ground(Bar())), "") << "after mode " << between;
  }
}

// Live capture at 3.5 s shows "00:03" and the red dot; "stop" then shows
// the recording's position and length and nothing of live capture.
TEST_F(PlaybackStripsTest, TimeStripInPlaybackKeepsNothingOfLiveCapture) {
  EnterMode(kLiveMode);
  state.captureElapsedMs.store(3500);
  Tick();
  const QPoint dot(state.videoRect.width / 2 - 13, 12);
  ASSERT_EQ(Strip().pixelColor(dot), QColor(255, 0, 0));

  EnterMode(kPlaybackMode);
  ShowMovie(readable);
  state.playbackFrame.store(60);
  Tick();
  EXPECT_EQ(Difference(Strip(), StripShowing("00:02/00:03")), "");
}

// Back to live capture from playback: "00:00" and the light dot, nothing of
// the movie's "/mm:ss".
TEST_F(PlaybackStripsTest, TimeStripInLiveCaptureKeepsNothingOfPlayback) {
  EnterMode(kPlaybackMode);
  ShowMovie(readable);
  Tick();
  ASSERT_EQ(Difference(Band(Strip()), Band(StripShowing("00:00/00:03"))), "");

  EnterMode(kLiveMode);
  state.captureElapsedMs.store(400);
  Tick();
  const int dotX = state.videoRect.width / 2 - 13;
  const QRect dotBox(dotX - 7, 5, 15, 15);
  EXPECT_EQ(Difference(Strip().copy(0, 0, dotBox.left(), 21),
                       StripShowing("00:00").copy(0, 0, dotBox.left(), 21)),
            "");
  EXPECT_EQ(OffGround(Band(Strip()), dotBox.united(QRect(0, 0, 90, 21))), 0);
}

// Another movie in playback: a length of 100 minutes or more takes a
// character more, which must not stay beside the next movie's shorter text.
TEST_F(PlaybackStripsTest, TimeStripOfTheNextMovieKeepsNothingOfTheLastOne) {
  EnterMode(kPlaybackMode);
  ShowMovie(readable);
  state.shownFrameCount.store(30 * 60 * 125);  // as a 125-minute movie says
  state.playbackFrame.store(30 * 60 * 101);
  Tick();
  ASSERT_EQ(Difference(Band(Strip()), Band(StripShowing("101:00/125:00"))), "");

  ShowMovie(readable);
  Tick();
  EXPECT_EQ(Difference(Band(Strip()), Band(StripShowing("00:00/00:03"))), "");
}

// A movie whose capture loop ran at 20 frames/s for a setting of 30 (three
// seconds, 60 frames): the strip tells its real length, and the position at
// two seconds as two seconds.
TEST_F(PlaybackStripsTest, TimeStripOfASlowLoopMovieTellsRealTime) {
  const std::string slow = dir.path() + "/gazou/2124/0000123421240310110000.wmv";
  test::WriteTimedPatternMovie(slow, 30, test::EvenlySpaced(60, 50));
  EnterMode(kPlaybackMode);
  ShowMovie(slow);
  Tick();
  EXPECT_EQ(Difference(Band(Strip()), Band(StripShowing("00:00/00:03"))), "");
  // The seek bar's middle is the movie's middle: a second and a half.
  state.playbackFrame.store(
      PixelToFrame(state.seekBarWidth / 2, state.shownFrameCount.load(), state.seekBarWidth));
  Tick();
  EXPECT_EQ(Difference(Band(Strip()), Band(StripShowing("00:01/00:03"))), "");
  state.playbackFrame.store(60);
  Tick();
  EXPECT_EQ(Difference(Band(Strip()), Band(StripShowing("00:02/00:03"))), "");
}

// With no timer running (the station opened in the views), nothing redraws
// the strip: it must not keep an earlier movie's position and length.
TEST_F(PlaybackStripsTest, TimeStripStartsEmptyAfterAnotherMode) {
  EnterMode(kPlaybackMode);
  ShowMovie(readable);
  Tick();
  ASSERT_GT(OffGround(Strip()), 100);
  for (int between : {kFourViewMode, kSingleViewMode, kLiveMode}) {
    EnterMode(between);
    EnterMode(kPlaybackMode);
    ShowMovie(unreadable);
    EXPECT_EQ(Difference(Strip(), Ground(Strip())), "") << "after mode " << between;
  }
}

// The video view of an unreadable movie shows no frame of the movie before:
// black, with the light play mark at (30, H - 50).
TEST_F(PlaybackStripsTest, VideoViewOfAnUnreadableMovieShowsOnlyThePlayMark) {
  EnterMode(kPlaybackMode);
  ShowMovie(readable);
  window::VideoView& view = *mainWindow.videoView();
  ASSERT_FALSE(view.CurrentFrame().isNull());

  ShowMovie(unreadable);

  EXPECT_TRUE(view.CurrentFrame().isNull());
  EXPECT_TRUE(view.PlayMarkShown());
  const QImage shown = view.grab().toImage();
  const int markRow = shown.height() - 50;
  EXPECT_EQ(shown.pixelColor(50, markRow), QColor(window::kLargeMarkColour));
  EXPECT_EQ(shown.pixelColor(35, markRow - 5), QColor(window::kLargeMarkColour));
  const QRect mark(30, markRow - 20, 40, 40);
  int notBlack = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      if (!mark.contains(x, y) && shown.pixelColor(x, y) != QColor(Qt::black)) ++notBlack;
    }
  }
  EXPECT_EQ(notBlack, 0);
}

}  // namespace
}  // namespace tovira::playback
