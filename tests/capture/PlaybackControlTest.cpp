// Playback in the window: play, hold and resume, the seek bar's press, and
// the ">trim<" command with its progress dialog.

#include "capture/PlaybackControl.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "capture/CTrimChan.h"
#include "capture/MovieReader.h"
#include "store/MediaNames.h"
#include "tests/capture/MovieFixtures.h"
#include "tests/store/TempDir.h"
#include "tests/support/EventWait.h"
#include "tests/support/RecordingPlatform.h"
#include "window/ControlIds.h"

namespace tovira::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::WaitUntil;

// A window in playback over a temporary store whose 2024 folder holds a
// 2400-frame recording (made once for all tests) and a short one.
class PlaybackControlTest : public testing::Test {
 protected:
  // At 30 frames/s the 2400 frames make a movie of 80 s. It is written once and each test that
  // wants it takes a copy, so a test can work on its own file without touching the shared one.
  static void SetUpTestSuite() {
    longMovieDir = std::make_unique<test::TempDir>();
    longMovie = longMovieDir->path() + "/long.wmv";
    test::WritePatternMovie(longMovie, 30, 2400);
  }
  static void TearDownTestSuite() { longMovieDir.reset(); }

  // The state is built over the temporary store and the window over the state, so the order of the
  // members below matters. The callback given to the control runs the dialog in the test's place:
  // it counts the run, keeps the job, and hands the dialog to runDialog or, when a test has set
  // none, lets exec() run to its end.
  PlaybackControlTest() : state(dir.path()), dlg(state, prompts, trash) {
    dlg.resize(1280, 800);
    dlg.Relayout();
    state.seekBarWidth = 800;
    state.ResetSeekState();
    state.currentId.store(1234);
    folder = dir.path() + "/gazou/2024";
    fs::create_directories(folder);
    state.ScreenMode.store(window::kPlaybackMode);
    dlg.SwitchMode(window::kPlaybackMode);
    control = std::make_unique<PlaybackControl>(dlg, [this](CTrimChan& dialog) {
      ++dialogRuns;
      seenJob = dialog.job;
      return runDialog ? runDialog(dialog) : dialog.exec();
    });
  }

  // The control goes first, while the window, the state and the callback's own members are still
  // there.
  ~PlaybackControlTest() override { control.reset(); }

  // A recording in the store, copied from the long movie or written short.
  std::string Recording(const std::string& name, int frames = 0) {
    const std::string path = folder + "/" + name;
    // Zero asks for the 2400-frame movie. copy_file throws when the target already exists, so a
    // test can use a name for such a copy only once.
    if (frames == 0) {
      fs::copy_file(longMovie, path);
    } else {
      test::WritePatternMovie(path, 30, frames);
    }
    state.playPath.set(path);
    ShowFirstFrame(dlg);
    return path;
  }

  // No index file reads as an empty text, so a test can compare the index before and after without
  // first asking whether it exists.
  std::string IndexText() const {
    return fs::exists(state.index.indexPath()) ? dir.ReadFile("Tovira2data.txt") : "";
  }

  static inline std::unique_ptr<test::TempDir> longMovieDir;
  static inline std::string longMovie;
  test::TempDir dir;
  window::MainWindowState state;
  test::RecordingPrompts prompts;
  test::RecordingTrash trash;
  window::CTovira2Dlg dlg;
  std::string folder;
  int dialogRuns = 0;
  TrimJob seenJob;
  std::function<int(CTrimChan&)> runDialog;
  std::unique_ptr<PlaybackControl> control;
};

TEST_F(PlaybackControlTest, SpaceStartsHoldsAndResumesOnlyInPlaybackWithAMovie) {
  Recording("0000123421240310090507.wmv", 90);
  EXPECT_EQ(state.shownFrameCount.load(), 90);
  EXPECT_TRUE(dlg.videoView()->PlayMarkShown());

  ASSERT_TRUE(dlg.PreTranslateKey(Qt::Key_Space));
  ASSERT_TRUE(control->Running());
  EXPECT_FALSE(state.playbackHeld.load());
  // Reaching frame 10 shows that the worker moves on, and makes the hold below fall on a frame
  // that cannot be taken for the first. Of the movie's 3 s more than 2 s are then still to come.
  ASSERT_TRUE(WaitUntil([&] { return state.playbackFrame.load() >= 10; }));

  dlg.PreTranslateKey(Qt::Key_Space);
  EXPECT_TRUE(state.playbackHeld.load());
  const int held = state.holdFrame.load();
  EXPECT_GE(held, 10);
  // The number is read out of the picture itself, so the view must show exactly the frame at which
  // playback was held, not one near it.
  ASSERT_TRUE(WaitUntil([&] {
    return dlg.videoView()->PlayMarkShown() &&
           test::PatternIndex(dlg.videoView()->CurrentFrame()) == held;
  }));
  dlg.PreTranslateKey(Qt::Key_Space);
  EXPECT_FALSE(state.playbackHeld.load());

  // Stopping shows the first frame again, with the play mark.
  control->Stop();
  ASSERT_TRUE(WaitUntil([&] {
    return dlg.videoView()->PlayMarkShown() &&
           test::PatternIndex(dlg.videoView()->CurrentFrame()) == 0;
  }));

  // No playback outside screen mode 1, nor of a path that names no movie.
  state.ScreenMode.store(window::kFourViewMode);
  dlg.hooks().TogglePlayback();
  EXPECT_FALSE(control->Running());
  state.ScreenMode.store(window::kPlaybackMode);
  state.playPath.set(folder + "/gone.wmv");
  dlg.hooks().TogglePlayback();
  EXPECT_FALSE(control->Running());
}

TEST_F(PlaybackControlTest, APressOnTheBarStartsAWorkerHeldAtTheFrameUnderThePointer) {
  Recording("0000123421240310090507.wmv", 90);
  state.trimStart.store(200);
  // Pixel 400 of 800 is the middle of the bar, and the middle of 90 frames is frame 45. Nothing
  // plays yet, so the press has to start the worker itself, and the start mark set at 200 must
  // stay where it is.
  dlg.hooks().SeekBarPress(QPoint(), 400);
  EXPECT_EQ(state.hitIndex, -2);
  ASSERT_TRUE(control->Running());
  EXPECT_TRUE(state.playbackHeld.load());
  EXPECT_EQ(state.seekDrag, 2);
  EXPECT_EQ(state.trimStart.load(), 200);
  ASSERT_TRUE(WaitUntil([&] { return test::PatternIndex(dlg.videoView()->CurrentFrame()) == 45; }));
  EXPECT_EQ(state.playbackFrame.load(), 45);
}

TEST_F(PlaybackControlTest, TrimOverTheWholeRangeKeepsATemporaryRecordingUnderItsRealYear) {
  Recording("0000000721240310090507.wmv", 30);
  // Without earlier lines in the index, its whole text can be compared below.
  fs::remove(state.index.indexPath());
  dlg.OnCommand(window::kTrim);
  // Only the year differs from the source's name, 2124 becoming 2024. The leading 7 stays although
  // the state's current ID is 1234, so it comes from the recording's name.
  const std::string kept = folder + "/0000000720240310090507.wmv";
  ASSERT_TRUE(fs::exists(kept));
  EXPECT_EQ(dir.ReadFile("gazou/2024/0000000720240310090507.wmv"),
            dir.ReadFile("gazou/2024/0000000721240310090507.wmv"));
  EXPECT_EQ(IndexText(), "2024/0000000720240310090507.wmv\n");
  EXPECT_EQ(dialogRuns, 0);
  EXPECT_TRUE(prompts.messages.empty());
  EXPECT_FALSE(fs::exists(kept + ".copying"));

  // A movie that already carries its real date: nothing to cut.
  state.playPath.set(kept);
  dlg.OnCommand(window::kTrim);
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0], "same length ?");

  // Not a ".wmv": nothing at all.
  state.playPath.set(folder + "/0000000720240310090507.avi");
  dlg.OnCommand(window::kTrim);
  EXPECT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(dialogRuns, 0);
}

// The bar's 800 pixels stand for 2400 frames, 3 to a pixel, so the marks 100 and 300 mean frames
// 300 and 900. The end is exclusive: 600 frames go into the clip, 300 to 899. Ten seconds after
// 09:05:07 give the 090517 in its name.
TEST_F(PlaybackControlTest, TrimOfARangeWritesAnIndexedClipNamedFromItsFirstFrame) {
  const std::string source = Recording("0000123421240310090507.wmv");
  state.trimStart.store(100);
  state.trimEnd.store(300);
  dlg.OnCommand(window::kTrim);
  ASSERT_EQ(dialogRuns, 1);
  // Frame 300 is 10 s into the movie.
  const std::string clip = folder + "/0000123420240310090517.wmv";
  EXPECT_EQ(state.trimPath.get(), clip);
  EXPECT_EQ(seenJob.sourcePath, source);
  EXPECT_EQ(seenJob.targetPath, clip);
  EXPECT_EQ(seenJob.markStart, 100);
  EXPECT_EQ(seenJob.markEnd, 300);
  const std::vector<int> frames = test::ReadPatternIndices(clip);
  ASSERT_EQ(frames.size(), 600u);
  EXPECT_EQ(frames.front(), 300);
  EXPECT_EQ(frames.back(), 899);
  EXPECT_NE(IndexText().find("2024/0000123420240310090517.wmv"), std::string::npos);
  // The movie plays on while it is cut.
  EXPECT_TRUE(control->Running());
  EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(PlaybackControlTest, ACancelledCutLeavesNoClipAndIndexesNothing) {
  Recording("0000123421240310090507.wmv");
  state.trimStart.store(0);
  // Marks 0 and 700 ask for 2100 frames, so that the cut is still under way when the dialog is
  // rejected.
  state.trimEnd.store(700);
  runDialog = [](CTrimChan& dialog) {
    QTimer poll;
    // The timer fires inside the event loop that dialog.exec() runs. Waiting for more than 5
    // written frames makes the cancel meet a cut that has really begun, so there is something to
    // clear away.
    QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
      if (dialog.progress().framesWritten.load() > 5) dialog.reject();
    });
    poll.start(5);
    return dialog.exec();
  };
  const std::string before = IndexText();
  dlg.OnCommand(window::kTrim);
  ASSERT_EQ(dialogRuns, 1);
  EXPECT_FALSE(fs::exists(state.trimPath.get()));
  EXPECT_EQ(IndexText(), before);
  EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(PlaybackControlTest, AClipNameThatCannotBeFormedIsReportedAndNothingIsCut) {
  // The folder is no year and the file's name holds neither ID nor date, so a clip's name has
  // nothing to be built from. The end mark at 400 asks for a part of the movie, which keeps this
  // apart from the whole-range case, where no dialog runs either.
  fs::create_directories(dir.path() + "/gazou/misc");
  const std::string movie = dir.path() + "/gazou/misc/clip.wmv";
  test::WritePatternMovie(movie, 30, 30);
  state.playPath.set(movie);
  state.trimEnd.store(400);
  dlg.OnCommand(window::kTrim);
  EXPECT_EQ(dialogRuns, 0);
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_NE(prompts.messages[0].find("no name"), std::string::npos);
}

}  // namespace
}  // namespace tovira::capture
