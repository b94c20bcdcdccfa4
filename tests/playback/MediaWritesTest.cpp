// How the station writes its media: a still, a clip or a kept recording
// stands under its media name only once it is complete, never takes the
// place of another file, and an index that cannot take it is told to the user.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDialog>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "capture/Pictures.h"
#include "playback/CutProgressDialog.h"
#include "playback/PlaybackControl.h"
#include "store/MediaIndex.h"
#include "store/MediaNames.h"
#include "tests/capture/MovieFixtures.h"
#include "tests/store/TempDir.h"
#include "tests/support/RecordingPlatform.h"
#include "window/ControlIds.h"

namespace tovira::playback {
namespace {

namespace fs = std::filesystem;

// The id fills the first eight digits of a media name and the date and time the other fourteen, so
// the names expected below begin with 00001234.
constexpr int kId = 1234;

// tm counts years from 1900 and months from 0, so the 2 is March. LocalTime(9, 5, 7) gives the
// 20240310090507 in the expected names.
std::tm LocalTime(int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 10;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// A camera picture: noise, so that its JPEG is far larger than a few blocks.
cv::Mat NoisyFrame() {
  cv::Mat frame(480, 640, CV_8UC3);
  // The upper bound of randu is exclusive, so 256 lets the bytes reach 255.
  cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
  return frame;
}

// The names in `folder`, sorted.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives no fixed order; sorting lets a test compare the whole list.
  // In-progress files are listed too, so a leftover shows up as an extra name.
  std::sort(names.begin(), names.end());
  return names;
}

// While it lives, a write that would make a file larger than `bytes` fails
// (EFBIG) as on a full disk.
class FullDisk final {
 public:
  // The limit holds for the whole process, so the object should live only around the write under
  // test.
  explicit FullDisk(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    // By default SIGXFSZ ends the process. It is ignored before the limit is set, so that a write
    // past the limit returns an error instead.
    previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, since an unprivileged
    // process could not raise it again in the destructor.
    const rlimit limit{bytes, previous_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit goes back first and the handler second, so the signal is never deadly while the low
  // limit still holds.
  ~FullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previousHandler_);
  }
  // A copy would put the old limit back when it dies, while the first object is still meant to
  // hold it down.
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit previous_{};
  sighandler_t previousHandler_ = SIG_DFL;
};

// Runs `work` in a child process that is killed (SIGXFSZ) by its first write
// past `bytes` into a file: a crash in the middle of writing a file. Returns
// the child's wait status.
int RunUntilCrashInAWrite(rlim_t bytes, const std::function<void()>& work) {
  // The child works on its own copy of the memory: what `work` does to variables is lost, and only
  // its files can be checked by the parent.
  const pid_t child = ::fork();
  if (child == 0) {
    // The default action of SIGXFSZ dumps core, and the size of 0 keeps a core file from being
    // written.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // Unlike in FullDisk the hard limit is lowered too, as the child never needs it back.
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_DFL);
    // If no write passes the limit, the child leaves by _exit with status 0, without running the
    // destructors of the test it was forked from. KilledInAWrite then tells this apart from the
    // crash that was wanted.
    work();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

// A normal exit or a death by some other signal does not count, so a test cannot pass on a crash
// of another kind.
bool KilledInAWrite(int status) {
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
}

// ---------------------------------------------------------------------------
// Stills

// A store whose 2024 folder is made; stills are taken at 2024-03-10 09:05.
class StillWrites : public testing::Test {
 protected:
  StillWrites() : index(dir.path()), folder(dir.path() + "/gazou/2024") {
    fs::create_directories(folder);
  }

  // An index that was never written reads as empty, so a test can compare the text before the
  // first append.
  std::string IndexText() const {
    return fs::exists(index.indexPath()) ? dir.ReadFile("Tovira2data.txt") : "";
  }

  // Declared first because the index and the folder path are built from it; it is also destroyed
  // last.
  test::TempDir dir;
  store::MediaIndex index;
  std::string folder;
};

TEST_F(StillWrites, AStillNeverReplacesAFileAndMovesOnByASecondWhileItsNameIsTaken) {
  struct Case {
    const char* name;
    int minute, second;                     // when the still is taken, 09:mm:ss
    std::vector<std::string> taken;         // media there before
    std::vector<std::string> beingWritten;  // media whose in-progress file is there
    std::string filed;
  };
  // The name moves on by whole seconds of time, not by its last digits: with 09:05:59 taken, the
  // still becomes 090600. Only a file with the same extension blocks a name, so the .wmv of 090507
  // leaves 090507.jpg free.
  const Case cases[] = {
      {"a free name", 5, 7, {}, {}, "0000123420240310090507.jpg"},
      {"the name taken (a clock set back)",
       5,
       7,
       {"0000123420240310090507.jpg"},
       {},
       "0000123420240310090508.jpg"},
      {"three stills in one second",
       5,
       7,
       {"0000123420240310090507.jpg", "0000123420240310090508.jpg"},
       {},
       "0000123420240310090509.jpg"},
      {"the last second of a minute",
       5,
       59,
       {"0000123420240310090559.jpg"},
       {},
       "0000123420240310090600.jpg"},
      {"another still of the second in the writing",
       5,
       7,
       {},
       {"0000123420240310090507.jpg"},
       "0000123420240310090508.jpg"},
      {"a movie of the same second",
       5,
       7,
       {"0000123420240310090507.wmv"},
       {},
       "0000123420240310090507.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own store, so the names taken and the index lines of one do not count in
    // the next.
    test::TempDir caseDir;
    store::MediaIndex caseIndex(caseDir.path());
    const std::string caseFolder = caseDir.path() + "/gazou/2024";
    for (const std::string& name : c.taken) {
      caseDir.WriteFile("gazou/2024/" + name, "taken " + name);
    }
    for (const std::string& name : c.beingWritten) {
      const std::string writing = store::InProgressPath(caseFolder + "/" + name);
      caseDir.WriteFile("gazou/2024/" + fs::path(writing).filename().string(), "half a picture");
    }
    // This is only the name wished for. The name really used comes back through `filed`.
    const std::string path =
        store::StillPath(caseDir.path(), kId, LocalTime(9, c.minute, c.second));
    const cv::Mat frame = NoisyFrame();
    std::string filed;

    const capture::StillFiling result =
        capture::WriteAndFileStill(caseIndex, path, frame, kId, {}, &filed);

    ASSERT_EQ(result, capture::StillFiling::kFiled);
    EXPECT_EQ(filed, caseFolder + "/" + c.filed);
    // JPEG loses detail, so the size is compared and not the pixels.
    const cv::Mat read = cv::imread(caseFolder + "/" + c.filed);
    EXPECT_EQ(read.size(), frame.size());
    EXPECT_EQ(caseDir.ReadFile("gazou/2024/" + c.filed).substr(0, 2), "\xff\xd8");  // JPEG
    for (const std::string& name : c.taken) {
      EXPECT_TRUE(caseDir.ReadFile("gazou/2024/" + name) == "taken " + name)
          << name << " was written over";
    }
    // Nothing else is left: the still's in-progress file took the still's name.
    EXPECT_EQ(FolderNames(caseFolder).size(), c.taken.size() + c.beingWritten.size() + 1);
    EXPECT_EQ(caseDir.ReadFile("Tovira2data.txt"), "2024/" + c.filed + "\n");
  }
}

TEST_F(StillWrites, AStillThatCannotBeWrittenRemovesNothingItDidNotCreate) {
  struct Case {
    const char* name;
    cv::Mat frame;
    bool fullDisk;
  };
  const Case cases[] = {
      {"a frame that is no picture", cv::Mat(), false},
      {"a picture cut short by a full disk", NoisyFrame(), true},
  };
  // This is the very name a still of 09:05:07 asks for, so a cleanup that removed the wished path
  // would destroy the earlier picture.
  const std::string earlier = "0000123420240310090507.jpg";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.WriteFile("gazou/2024/" + earlier, "an earlier picture");
    const std::string path = store::StillPath(dir.path(), kId, LocalTime(9, 5, 7));
    std::string filed;

    // Starts as the opposite of what is expected, so the check below can only pass on a value the
    // call returned.
    capture::StillFiling result = capture::StillFiling::kFiled;
    {
      std::unique_ptr<FullDisk> full;
      if (c.fullDisk) {
        // 4096 bytes are far less than the JPEG of a 640 by 480 noise picture, so the write breaks
        // off partway. The limit ends with this block, before the checks write or read anything.
        full = std::make_unique<FullDisk>(4096);
      }
      result = capture::WriteAndFileStill(index, path, c.frame, kId, {}, &filed);
    }

    EXPECT_EQ(result, capture::StillFiling::kNotWritten);
    EXPECT_EQ(dir.ReadFile("gazou/2024/" + earlier), "an earlier picture");
    EXPECT_EQ(FolderNames(folder), std::vector<std::string>{earlier});
    EXPECT_TRUE(filed.empty());
    EXPECT_EQ(IndexText(), "");
  }
}

TEST_F(StillWrites, AStillCutShortByACrashLeavesNoMediumBehind) {
  const std::string path = store::StillPath(dir.path(), kId, LocalTime(9, 5, 7));
  const cv::Mat frame = NoisyFrame();

  // The killed child cannot clean up after itself, so an in-progress file may remain. The checks
  // allow that, provided that neither its name nor any other in the folder counts as media.
  const int status =
      RunUntilCrashInAWrite(8192, [&] { capture::WriteAndFileStill(index, path, frame, kId, {}); });

  ASSERT_TRUE(KilledInAWrite(status)) << "status " << status;
  EXPECT_FALSE(store::IsMedia(path));
  for (const std::string& name : FolderNames(folder)) {
    EXPECT_FALSE(store::IsMedia(folder + "/" + name)) << name;
  }
  EXPECT_EQ(index.Rebuild(), 0);
}

// ---------------------------------------------------------------------------
// Clips and kept recordings

// A window in playback over a temporary store with a 2024 folder, whose cut
// dialog runs as `runDialog` says (exec() when it is empty).
class TrimWrites : public testing::Test {
 protected:
  TrimWrites()
      : state(dir.path()), mainWindow(state, prompts, trash), folder(dir.path() + "/gazou/2024") {
    mainWindow.resize(1280, 800);
    mainWindow.Relayout();
    state.seekBarWidth = 800;
    state.ResetSeekState();
    state.currentId.store(kId);
    fs::create_directories(folder);
    state.ScreenMode.store(window::kPlaybackMode);
    mainWindow.SwitchMode(window::kPlaybackMode);
    // runDialog is looked up at each run, so a test can set or change it after the control has
    // been built.
    control = std::make_unique<PlaybackControl>(mainWindow, [this](CutProgressDialog& dialog) {
      return runDialog ? runDialog(dialog) : dialog.exec();
    });
  }
  // The control was built on mainWindow, so it goes while the window and its state still stand.
  ~TrimWrites() override { control.reset(); }

  // A recording of 30 frames in the 2024 folder, set to play.
  std::string Recording(const std::string& name) {
    const std::string path = folder + "/" + name;
    // 30 frames at 30 a second: a movie one second long.
    test::WritePatternMovie(path, 30, 30);
    state.playPath.set(path);
    return path;
  }

  // Makes the index a folder: every append to it fails.
  void BreakIndex() { fs::create_directory(state.index.indexPath()); }

  // Asks for a regular file, because BreakIndex puts a folder under this name, which cannot be
  // read as text.
  std::string IndexText() const {
    return fs::is_regular_file(state.index.indexPath()) ? dir.ReadFile("Tovira2data.txt") : "";
  }

  // The order of the members matters: state needs the path of dir, and mainWindow is built on
  // state, prompts and trash.
  test::TempDir dir;
  window::MainWindowState state;
  test::RecordingPrompts prompts;
  test::RecordingTrash trash;
  window::MainWindow mainWindow;
  std::string folder;
  std::function<int(CutProgressDialog&)> runDialog;
  std::unique_ptr<PlaybackControl> control;
};

TEST_F(TrimWrites, AKeptRecordingCutShortByACrashLeavesNoMediumBehind) {
  // A temporary recording carries its year plus 100: 2124 here, and 2024 in the kept name.
  const std::string recording = Recording("0000123421240310090507.wmv");
  // The copy must be larger than the child's limit of 1024 bytes, or no write would pass it and
  // the child would end normally.
  ASSERT_GT(fs::file_size(recording), 2048u);

  const int status = RunUntilCrashInAWrite(1024, [&] { mainWindow.OnCommand(window::kTrim); });

  ASSERT_TRUE(KilledInAWrite(status)) << "status " << status;
  EXPECT_FALSE(fs::exists(folder + "/0000123420240310090507.wmv"));
  for (const std::string& name : FolderNames(folder)) {
    // The recording itself must count as a medium and every other name must not, whatever the
    // crash left.
    EXPECT_EQ(store::IsMedia(folder + "/" + name), folder + "/" + name == recording) << name;
  }
  EXPECT_EQ(state.index.Rebuild(), 1);
  EXPECT_EQ(IndexText(), "2024/0000123421240310090507.wmv\n");
}

TEST_F(TrimWrites, AKeptRecordingNeverReplacesAFileUnderItsKeptName) {
  const std::string recording = Recording("0000123421240310090507.wmv");
  const std::string kept = folder + "/0000123420240310090507.wmv";
  dir.WriteFile("gazou/2024/0000123420240310090507.wmv", "another movie");
  // Gives the index a line to hold, so that the comparison below is not between two empty texts.
  ASSERT_TRUE(state.index.Append(recording));
  const std::string indexBefore = IndexText();

  mainWindow.OnCommand(window::kTrim);

  EXPECT_TRUE(dir.ReadFile("gazou/2024/0000123420240310090507.wmv") == "another movie")
      << "written over";
  EXPECT_EQ(FolderNames(folder),
            (std::vector<std::string>{"0000123420240310090507.wmv", "0000123421240310090507.wmv"}));
  EXPECT_EQ(IndexText(), indexBefore);
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_NE(prompts.messages[0].find(kept), std::string::npos) << prompts.messages[0];
  EXPECT_NE(prompts.messages[0].find("already exists"), std::string::npos) << prompts.messages[0];
}

TEST_F(TrimWrites, AKeptRecordingTheIndexCannotTakeIsToldToTheUser) {
  const std::string recording = Recording("0000123421240310090507.wmv");
  const std::string kept = folder + "/0000123420240310090507.wmv";
  // The copy itself can still succeed; only the entry in the index fails. The kept file must then
  // stay, and the message must name it.
  BreakIndex();

  mainWindow.OnCommand(window::kTrim);

  ASSERT_TRUE(fs::exists(kept));
  EXPECT_TRUE(dir.ReadFile("gazou/2024/0000123420240310090507.wmv") ==
              dir.ReadFile("gazou/2024/0000123421240310090507.wmv"));
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0],
            "The recording was kept but could not be added to the media index:\n" + kept);
}

TEST_F(TrimWrites, AClipTheIndexCannotTakeIsToldToTheUser) {
  Recording("0000123421240310090507.wmv");
  // Marks are positions on the 800 wide seek bar, so 400 is its middle: 30 frames * 400 / 800
  // gives the 15 frames expected in the clip.
  state.trimEnd.store(400);
  BreakIndex();

  mainWindow.OnCommand(window::kTrim);

  const std::string clip = state.trimPath.get();
  ASSERT_FALSE(clip.empty());
  EXPECT_EQ(test::ReadPatternIndices(clip).size(), 15u);
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0],
            "The clip was saved but could not be added to the media index:\n" + clip);
}

TEST_F(TrimWrites, AClipNeverReplacesOrRemovesAFileThatTakesItsNameDuringTheCut) {
  struct Case {
    const char* name;
    bool cancel;
  };
  const Case cases[] = {{"the cut runs to its end", false}, {"the cut is cancelled", true}};
  const std::string recording = Recording("0000123421240310090507.wmv");
  state.trimEnd.store(400);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Messages add up in the fixture, so they are emptied for the count of one below to hold for
    // each case.
    prompts.messages.clear();
    std::string clip;
    // Set anew on each pass, since it refers to `clip` and `c` of that pass. It runs after the
    // target name is chosen and before the cut starts, which is the gap this test is about.
    runDialog = [&](CutProgressDialog& dialog) {
      // Another writer takes the clip's name after it was chosen.
      clip = dialog.job.targetPath;
      dir.WriteFile(fs::relative(clip, dir.path()).string(), "another clip");
      if (!c.cancel) {
        return dialog.exec();
      }
      // The cancel comes without exec(), so the result is read from the dialog and handed back in
      // the way exec() would.
      dialog.show();
      dialog.reject();
      return dialog.result();
    };
    const std::string indexBefore = IndexText();

    mainWindow.OnCommand(window::kTrim);

    ASSERT_FALSE(clip.empty());
    EXPECT_TRUE(dir.ReadFile(fs::relative(clip, dir.path()).string()) == "another clip")
        << "written over";
    // Just the other writer's file and the recording: no in-progress file may remain after either
    // ending.
    EXPECT_EQ(FolderNames(folder), (std::vector<std::string>{"0000123420240310090508.wmv",
                                                             "0000123421240310090507.wmv"}));
    EXPECT_EQ(IndexText(), indexBefore);
    if (!c.cancel) {
      ASSERT_EQ(prompts.messages.size(), 1u);
      EXPECT_NE(prompts.messages[0].find("already exists"), std::string::npos)
          << prompts.messages[0];
    }
    // Frees the name, so that the second case chooses the same 090508 again.
    fs::remove(clip);
    // The movie plays on during a cut, so it is stopped before the next case begins.
    control->Stop();
  }
}

}  // namespace
}  // namespace tovira::playback
