// Playback in the window: play, hold and resume, the seek bar's press, and
// the ">trim<" command with its progress dialog.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "capture/MovieReader.h"
#include "playback/CutProgressDialog.h"
#include "playback/PlaybackControl.h"
#include "store/MediaNames.h"
#include "tests/capture/MovieFixtures.h"
#include "tests/store/TempDir.h"
#include "tests/support/EventWait.h"
#include "tests/support/RecordingPlatform.h"
#include "window/ControlIds.h"

namespace tovira::playback {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::WaitUntil;

// A window in playback over a temporary store whose 2024 folder holds a
// 2400-frame recording (made once for all tests, in each format) and a short one.
class PlaybackControlTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    longMovieDir = std::make_unique<test::TempDir>();
    longMovie = longMovieDir->path() + "/long.wmv";
    test::WritePatternMovie(longMovie, 30, 2400);
    test::WritePatternMovie(longMovieDir->path() + "/long.mp4", 30, 2400);
  }
  static void TearDownTestSuite() { longMovieDir.reset(); }

  PlaybackControlTest() : state(dir.path()), mainWindow(state, prompts, trash) {
    mainWindow.resize(1280, 800);
    mainWindow.Relayout();
    state.seekBarWidth = 800;
    state.ResetSeekState();
    state.currentId.store(1234);
    folder = dir.path() + "/gazou/2024";
    fs::create_directories(folder);
    state.ScreenMode.store(window::kPlaybackMode);
    mainWindow.SwitchMode(window::kPlaybackMode);
    control = std::make_unique<PlaybackControl>(mainWindow, [this](CutProgressDialog& dialog) {
      ++dialogRuns;
      seenJob = dialog.job;
      return runDialog ? runDialog(dialog) : dialog.exec();
    });
  }

  ~PlaybackControlTest() override { control.reset(); }

  // A recording in the store, copied from the long movie of its format or
  // written short.
  std::string Recording(const std::string& name, int frames = 0) {
    const std::string path = folder + "/" + name;
    if (frames == 0) {
      fs::copy_file(longMovieDir->path() + "/long" + fs::path(name).extension().string(), path);
    } else {
      test::WritePatternMovie(path, 30, frames);
    }
    state.playPath.set(path);
    ShowFirstFrame(mainWindow);
    return path;
  }

  std::string IndexText() const {
    return fs::exists(state.index.indexPath()) ? dir.ReadFile("Tovira2data.txt") : "";
  }

  static inline std::unique_ptr<test::TempDir> longMovieDir;
  static inline std::string longMovie;
  test::TempDir dir;
  window::MainWindowState state;
  test::RecordingPrompts prompts;
  test::RecordingTrash trash;
  window::MainWindow mainWindow;
  std::string folder;
  int dialogRuns = 0;
  capture::TrimJob seenJob;
  std::function<int(CutProgressDialog&)> runDialog;
  std::unique_ptr<PlaybackControl> control;
};

TEST_F(PlaybackControlTest, SpaceStartsHoldsAndResumesOnlyInPlaybackWithAMovie) {
  Recording("0000123421240310090507.wmv", 90);
  EXPECT_EQ(state.shownFrameCount.load(), 90);
  EXPECT_TRUE(mainWindow.videoView()->PlayMarkShown());

  ASSERT_TRUE(mainWindow.PreTranslateKey(Qt::Key_Space));
  ASSERT_TRUE(control->Running());
  EXPECT_FALSE(state.playbackHeld.load());
  ASSERT_TRUE(WaitUntil([&] { return state.playbackFrame.load() >= 10; }));

  mainWindow.PreTranslateKey(Qt::Key_Space);
  EXPECT_TRUE(state.playbackHeld.load());
  const int held = state.holdFrame.load();
  EXPECT_GE(held, 10);
  ASSERT_TRUE(WaitUntil([&] {
    return mainWindow.videoView()->PlayMarkShown() &&
           test::PatternIndex(mainWindow.videoView()->CurrentFrame()) == held;
  }));
  mainWindow.PreTranslateKey(Qt::Key_Space);
  EXPECT_FALSE(state.playbackHeld.load());

  // Stopping shows the first frame again, with the play mark.
  control->Stop();
  ASSERT_TRUE(WaitUntil([&] {
    return mainWindow.videoView()->PlayMarkShown() &&
           test::PatternIndex(mainWindow.videoView()->CurrentFrame()) == 0;
  }));

  // No playback outside screen mode 1, nor of a path that names no movie.
  state.ScreenMode.store(window::kFourViewMode);
  mainWindow.hooks().TogglePlayback();
  EXPECT_FALSE(control->Running());
  state.ScreenMode.store(window::kPlaybackMode);
  state.playPath.set(folder + "/gone.wmv");
  mainWindow.hooks().TogglePlayback();
  EXPECT_FALSE(control->Running());
}

TEST_F(PlaybackControlTest, APressOnTheBarStartsAWorkerHeldAtTheFrameUnderThePointer) {
  Recording("0000123421240310090507.wmv", 90);
  state.trimStart.store(200);
  mainWindow.hooks().SeekBarPress(QPoint(), 400);
  EXPECT_EQ(state.hitIndex, -2);
  ASSERT_TRUE(control->Running());
  EXPECT_TRUE(state.playbackHeld.load());
  EXPECT_EQ(state.seekDrag, 2);
  EXPECT_EQ(state.trimStart.load(), 200);
  ASSERT_TRUE(
      WaitUntil([&] { return test::PatternIndex(mainWindow.videoView()->CurrentFrame()) == 45; }));
  EXPECT_EQ(state.playbackFrame.load(), 45);
}

TEST_F(PlaybackControlTest, TrimOverTheWholeRangeKeepsATemporaryRecordingUnderItsRealYear) {
  int runs = 0;
  for (const std::string extension : {".wmv", ".mp4"}) {
    SCOPED_TRACE(extension);
    prompts.messages.clear();
    Recording("0000000721240310090507" + extension, 30);
    fs::remove(state.index.indexPath());
    mainWindow.OnCommand(window::kTrim);
    const std::string kept = folder + "/0000000720240310090507" + extension;
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_EQ(dir.ReadFile("gazou/2024/0000000720240310090507" + extension),
              dir.ReadFile("gazou/2024/0000000721240310090507" + extension));
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(IndexText(), "2024/0000000720240310090507" + extension + "\n");
    EXPECT_EQ(dialogRuns, ++runs);
    EXPECT_TRUE(seenJob.keepWhole);
    EXPECT_TRUE(prompts.messages.empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(store::InProgressPath(kept))));

    // A movie that already carries its real date: nothing to cut.
    state.playPath.set(kept);
    mainWindow.OnCommand(window::kTrim);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0], "same length ?");
  }

  // Not a recording of the station's: nothing at all.
  state.playPath.set(folder + "/0000000720240310090507.avi");
  mainWindow.OnCommand(window::kTrim);
  EXPECT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(dialogRuns, runs);
}

// The bytes of a long recording are copied on the dialog's worker, while the
// window's event loop runs: a timer on the GUI thread fires before the copy
// begins, which a copy on the GUI thread could only wait for in vain.
TEST_F(PlaybackControlTest, KeepingWholeCopiesOnAWorkerWhileTheWindowAnswers) {
  const std::string source = Recording("0000123421240310090507.wmv");
  const std::string kept = folder + "/0000123420240310090507.wmv";
  const std::thread::id guiThread = std::this_thread::get_id();
  std::thread::id copyThread;
  std::atomic<bool> windowAnswered{false};
  bool copyWaitedInVain = false;
  std::string shownProgress;
  runDialog = [&](CutProgressDialog& dialog) {
    dialog.runCopy = [&](const capture::TrimJob& job, capture::TrimProgress& progress) {
      copyThread = std::this_thread::get_id();
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!windowAnswered.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
      copyWaitedInVain = !windowAnswered.load();
      return capture::RunTrimCopy(job, progress);
    };
    QTimer::singleShot(0, &dialog, [&] { windowAnswered.store(true); });
    const int result = dialog.exec();
    shownProgress = dialog.progressText;
    return result;
  };
  control->Start();
  ASSERT_TRUE(control->Running());

  mainWindow.OnCommand(window::kTrim);

  ASSERT_EQ(dialogRuns, 1);
  EXPECT_NE(copyThread, guiThread);
  EXPECT_FALSE(copyWaitedInVain);
  // The playback ends for the copy.
  EXPECT_FALSE(control->Running());
  EXPECT_EQ(seenJob.sourcePath, source);
  EXPECT_EQ(seenJob.targetPath, kept);
  ASSERT_TRUE(fs::exists(kept));
  EXPECT_EQ(dir.ReadFile("gazou/2024/0000123420240310090507.wmv"),
            dir.ReadFile("gazou/2024/0000123421240310090507.wmv"));
  const auto megabytes = static_cast<long long>((fs::file_size(source) + (1 << 20) - 1) >> 20);
  char expected[64];
  std::snprintf(expected, sizeof expected, "MB : %04lld/%04lld", megabytes, megabytes);
  EXPECT_EQ(shownProgress, expected);
  EXPECT_NE(IndexText().find("2024/0000123420240310090507.wmv"), std::string::npos);
  EXPECT_TRUE(prompts.messages.empty());
}

// ">trim<" pressed again, while the keep runs (a press queued to the window
// reaches it through the dialog's event loop) and after it: one copy only.
TEST_F(PlaybackControlTest, ASecondTrimWhileOrAfterKeepingCopiesNothingMore) {
  Recording("0000000721240310090507.wmv", 30);
  const std::string kept = folder + "/0000000720240310090507.wmv";
  fs::remove(state.index.indexPath());
  bool pressedWhileOpen = false;
  bool pressedAfter = false;
  runDialog = [&](CutProgressDialog& dialog) {
    QMetaObject::invokeMethod(
        &mainWindow,
        [&] {
          pressedWhileOpen = dialog.isVisible();
          mainWindow.OnCommand(window::kTrim);
        },
        Qt::QueuedConnection);
    const int result = dialog.exec();
    QMetaObject::invokeMethod(
        &mainWindow,
        [&] {
          pressedAfter = true;
          mainWindow.OnCommand(window::kTrim);
        },
        Qt::QueuedConnection);
    return result;
  };

  mainWindow.OnCommand(window::kTrim);
  ASSERT_TRUE(test::WaitUntil([&] { return pressedAfter; }));

  EXPECT_TRUE(pressedWhileOpen);
  EXPECT_EQ(dialogRuns, 1);
  EXPECT_EQ(dir.ReadFile("gazou/2024/0000000720240310090507.wmv"),
            dir.ReadFile("gazou/2024/0000000721240310090507.wmv"));
  EXPECT_EQ(IndexText(), "2024/0000000720240310090507.wmv\n");
  // The press after it finds the kept name taken.
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0],
            "The recording could not be kept:\n" + kept +
                "\n\nA file of that name already exists and is left as it is.");
}

// A taken kept name is said at once: no dialog, no copy, and nothing under
// the name or beside it (an unfinished copy left by a crash) is touched.
TEST_F(PlaybackControlTest, ATakenKeptNameIsSaidAtOnceAndNothingIsCopied) {
  Recording("0000000721240310090507.wmv", 30);
  const std::string kept = folder + "/0000000720240310090507.wmv";
  dir.WriteFile("gazou/2024/0000000720240310090507.wmv", "another recording");
  const std::string leftover = store::InProgressPath(kept);
  dir.WriteFile(fs::relative(leftover, dir.path()).string(), "left by a crash");
  const std::string before = IndexText();

  mainWindow.OnCommand(window::kTrim);

  EXPECT_EQ(dialogRuns, 0);
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0],
            "The recording could not be kept:\n" + kept +
                "\n\nA file of that name already exists and is left as it is.");
  EXPECT_EQ(dir.ReadFile("gazou/2024/0000000720240310090507.wmv"), "another recording");
  EXPECT_EQ(dir.ReadFile(fs::relative(leftover, dir.path()).string()), "left by a crash");
  EXPECT_EQ(IndexText(), before);
}

// A keep cancelled in its dialog files nothing, indexes nothing and leaves no
// unfinished copy; the recording stays as it was, and it can be kept later.
TEST_F(PlaybackControlTest, ACancelledKeepLeavesNothingAndCanBeRepeated) {
  const std::string source = Recording("0000123421240310090507.wmv");
  const std::string kept = folder + "/0000123420240310090507.wmv";
  const std::string sourceBytes = dir.ReadFile("gazou/2024/0000123421240310090507.wmv");
  capture::TrimResult seen = capture::TrimResult::kDone;
  runDialog = [&](CutProgressDialog& dialog) {
    // The copy begins once the cancel is given, so that it always meets it.
    dialog.runCopy = [](const capture::TrimJob& job, capture::TrimProgress& progress) {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (progress.copying.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
      return capture::RunTrimCopy(job, progress);
    };
    QTimer::singleShot(0, &dialog, [&dialog] { dialog.cancelButton()->click(); });
    const int result = dialog.exec();
    seen = dialog.outcome().result;
    return result;
  };
  const std::string before = IndexText();

  mainWindow.OnCommand(window::kTrim);

  ASSERT_EQ(dialogRuns, 1);
  EXPECT_EQ(seen, capture::TrimResult::kCancelled);
  EXPECT_FALSE(fs::exists(fs::symlink_status(kept)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(store::InProgressPath(kept))));
  EXPECT_EQ(IndexText(), before);
  EXPECT_TRUE(prompts.messages.empty());
  EXPECT_EQ(dir.ReadFile("gazou/2024/0000123421240310090507.wmv"), sourceBytes);

  runDialog = nullptr;
  mainWindow.OnCommand(window::kTrim);
  EXPECT_EQ(dialogRuns, 2);
  EXPECT_EQ(dir.ReadFile("gazou/2024/0000123420240310090507.wmv"), sourceBytes);
  EXPECT_TRUE(prompts.messages.empty());
}

// A clip is cut in its recording's format: a clip of an H.264 recording is
// an ".mp4" too.
TEST_F(PlaybackControlTest, TrimOfARangeWritesAnIndexedClipNamedFromItsFirstFrame) {
  int runs = 0;
  for (const std::string extension : {".wmv", ".mp4"}) {
    SCOPED_TRACE(extension);
    const std::string source = Recording("0000123421240310090507" + extension);
    state.trimStart.store(100);
    state.trimEnd.store(300);
    mainWindow.OnCommand(window::kTrim);
    ASSERT_EQ(dialogRuns, ++runs);
    // Frame 300 is 10 s into the movie.
    const std::string clip = folder + "/0000123420240310090517" + extension;
    EXPECT_EQ(state.trimPath.get(), clip);
    EXPECT_EQ(seenJob.sourcePath, source);
    EXPECT_EQ(seenJob.targetPath, clip);
    EXPECT_EQ(seenJob.markStart, 100);
    EXPECT_EQ(seenJob.markEnd, 300);
    const std::vector<int> frames = test::ReadPatternIndices(clip);
    ASSERT_EQ(frames.size(), 600u);
    EXPECT_EQ(frames.front(), 300);
    EXPECT_EQ(frames.back(), 899);
    EXPECT_NE(IndexText().find("2024/0000123420240310090517" + extension), std::string::npos);
    // The movie plays on while it is cut.
    EXPECT_TRUE(control->Running());
    EXPECT_TRUE(prompts.messages.empty());
    control->Stop();
  }
}

TEST_F(PlaybackControlTest, ACancelledCutLeavesNoClipAndIndexesNothing) {
  Recording("0000123421240310090507.wmv");
  state.trimStart.store(0);
  state.trimEnd.store(700);
  runDialog = [](CutProgressDialog& dialog) {
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
      if (dialog.progress().framesWritten.load() > 5) dialog.reject();
    });
    poll.start(5);
    return dialog.exec();
  };
  const std::string before = IndexText();
  mainWindow.OnCommand(window::kTrim);
  ASSERT_EQ(dialogRuns, 1);
  EXPECT_FALSE(fs::exists(state.trimPath.get()));
  EXPECT_EQ(IndexText(), before);
  EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(PlaybackControlTest, AClipNameThatCannotBeFormedIsReportedAndNothingIsCut) {
  fs::create_directories(dir.path() + "/gazou/misc");
  const std::string movie = dir.path() + "/gazou/misc/clip.wmv";
  test::WritePatternMovie(movie, 30, 30);
  state.playPath.set(movie);
  state.trimEnd.store(400);
  mainWindow.OnCommand(window::kTrim);
  EXPECT_EQ(dialogRuns, 0);
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_NE(prompts.messages[0].find("no name"), std::string::npos);
}

}  // namespace
}  // namespace tovira::playback
