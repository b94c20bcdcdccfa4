#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/FrameStamps.h"
#include "capture/MovieReader.h"
#include "capture/MovieWriter.h"
#include "capture/TrimCopy.h"
#include "playback/CutProgressDialog.h"
#include "store/MediaIndex.h"
#include "store/MediaNames.h"
#include "tests/capture/MovieFixtures.h"
#include "tests/store/TempDir.h"

namespace tovira::playback {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Source movies are small pattern movies (MovieFixtures.h).
constexpr int kWidth = test::kPatternWidth;
constexpr int kHeight = test::kPatternHeight;
constexpr int kLongFrames = 2400;
constexpr int kOldId = 13572468;
constexpr int kNewId = 24681357;
const cv::Rect kIdBox(0, 0, 143, 22);

using test::PatternFrame;
using test::PatternIndex;

void StampId(cv::Mat& frame, int id) {
  capture::StampFrame(frame, {kWidth, kHeight, true, false, id}, std::tm{});
}

void WriteMovie(const std::string& path, int fps, int count, int stampId = 0) {
  test::WritePatternMovie(path, fps, count, [stampId](cv::Mat& frame) {
    if (stampId != 0) {
      StampId(frame, stampId);
    }
  });
}

std::vector<int> ReadIndices(const std::string& path) {
  return test::ReadPatternIndices(path);
}

std::vector<int> Range(int first, int count) {
  std::vector<int> values(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    values[static_cast<std::size_t>(i)] = first + i;
  }
  return values;
}

double MovieFps(const std::string& path) {
  cv::VideoCapture movie(path, cv::CAP_FFMPEG);
  return movie.isOpened() ? movie.get(cv::CAP_PROP_FPS) : 0.0;
}

// The frames ffprobe decodes from the movie; -1 when ffprobe is not installed.
int FfprobeFrameCount(const std::string& path) {
  if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) {
    return -1;
  }
  const std::string command =
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
      "-of csv=p=0 '" +
      path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return -1;
  }
  char line[64] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  return got ? std::atoi(line) : 0;
}

// The container and the codec of the movie as ffprobe names them
// ("asf wmv2"); empty when ffprobe is not installed.
std::string FfprobeFormat(const std::string& path) {
  if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) {
    return {};
  }
  std::string result;
  for (const char* entry : {"format=format_name", "stream=codec_name"}) {
    const std::string command = std::string("ffprobe -v error -select_streams v:0 -show_entries ") +
                                entry + " -of csv=p=0 '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
      return {};
    }
    char line[64] = {};
    if (std::fgets(line, sizeof line, pipe) != nullptr) {
      std::string value(line);
      while (!value.empty() && (value.back() == '\n' || value.back() == ',')) {
        value.pop_back();
      }
      result += (result.empty() ? "" : " ") + value;
    }
    pclose(pipe);
  }
  return result;
}

// True when something, even a dangling link, stands under `path`.
bool Exists(const std::string& path) {
  return fs::exists(fs::symlink_status(path));
}

// A movie of kLongFrames frames at 30 frames/s, made once for all tests.
const std::string& LongSource() {
  static const test::TempDir folder;  // removed at the end of the run
  static const std::string path = [] {
    std::string made = folder.path() + "/long.wmv";
    WriteMovie(made, 30, kLongFrames);
    return made;
  }();
  return path;
}

// Waits until `condition` holds, at most `bound`.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  const auto deadline = Clock::now() + bound;
  while (!condition()) {
    if (Clock::now() > deadline) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

capture::TrimJob RangeJob(const std::string& source, const std::string& target, int markStart,
                          int markEnd, int width) {
  capture::TrimJob job;
  job.sourcePath = source;
  job.targetPath = target;
  job.markStart = markStart;
  job.markEnd = markEnd;
  job.seekBarWidth = width;
  return job;
}

TEST(TrimTotalTest, WholeSourceOrTheMarkedShareOfIt) {
  struct Case {
    int markStart, markEnd, width, sourceFrames, expected;
  };
  const Case cases[] = {
      {50, 50, 800, 2400, 2400},          // equal marks: the whole copy
      {0, 0, 0, 17, 17},                  // the whole copy needs no bar
      {100, 300, 800, 2400, 600},         // the marked share
      {1, 2, 3, 10, 3},                   // multiplied before divided: not 0
      {0, 1000, 1000, 3000000, 3000000},  // no overflow of the product
      {100, 300, 0, 2400, 0},             // no bar yet
      {100, 300, -5, 2400, 0},
      {300, 100, 800, 2400, 0},  // marks in the wrong order
  };
  for (const Case& c : cases) {
    capture::TrimJob job = RangeJob("", "", c.markStart, c.markEnd, c.width);
    EXPECT_EQ(capture::TrimTotal(job, c.sourceFrames), c.expected)
        << c.markStart << ".." << c.markEnd << " on " << c.width << " of " << c.sourceFrames;
  }
}

// The frames go over in the encoder's own planes (no colour conversion): the
// pattern's indices still read back, in either format.
TEST(TrimCopyTest, RangeCopyStartsAtTheFirstMarkAndHoldsTheMarkedFrames) {
  for (const auto& [extension, format] : std::vector<std::pair<std::string, std::string>>{
           {".wmv", "asf wmv2"}, {".mp4", "\"mov,mp4,m4a,3gp,3g2,mj2\" h264"}}) {
    SCOPED_TRACE(extension);
    test::TempDir dir;
    const std::string clip = dir.path() + "/clip" + extension;
    capture::TrimJob job = RangeJob(LongSource(), clip, 100, 300, 800);
    job.fps = 25;
    capture::TrimProgress progress;
    progress.copying.store(true);

    const capture::TrimOutcome outcome = capture::RunTrimCopy(job, progress);

    ASSERT_EQ(outcome.result, capture::TrimResult::kDone) << outcome.message;
    EXPECT_FALSE(progress.copying.load());
    EXPECT_EQ(progress.sourceFrameCount.load(), kLongFrames);
    EXPECT_EQ(progress.framesWritten.load(), 600);
    EXPECT_EQ(ReadIndices(clip), Range(300, 600));
    // Each frame keeps its time in the source: the clip plays at the source's pace.
    EXPECT_NEAR(MovieFps(clip), MovieFps(LongSource()), 0.01);
    const int probed = FfprobeFrameCount(clip);
    if (probed >= 0) {
      EXPECT_EQ(probed, 600);
      EXPECT_EQ(FfprobeFormat(clip), format);
    }
    EXPECT_FALSE(Exists(capture::ClipInProgressPath(clip)));
  }
}

// A clip is encoded at the movie bitrate setting, scaled to its size, as the
// recordings are.
TEST(TrimCopyTest, ClipsTakeTheMovieBitrateSetting) {
  constexpr int kFrames = 150;
  test::TempDir dir;
  const std::string source = dir.path() + "/source.wmv";
  {
    const test::MovingScene scene(640, 480);
    capture::MovieWriter writer(source, 30, {640, 480}, 20'000'000);
    ASSERT_TRUE(writer.isOpened()) << writer.error();
    for (int n = 0; n < kFrames; ++n) {
      cv::Mat frame = scene.Frame(n);
      ASSERT_TRUE(writer.Write(frame));
    }
  }
  const auto bitsPerSecond = [&](std::int64_t setting, const std::string& clip) {
    capture::TrimJob job = RangeJob(source, clip, 0, 0, 800);
    job.bitrateFullHd = setting;
    capture::TrimProgress progress;
    progress.copying.store(true);
    const capture::TrimOutcome outcome = capture::RunTrimCopy(job, progress);
    EXPECT_EQ(outcome.result, capture::TrimResult::kDone) << outcome.message;
    return static_cast<double>(std::filesystem::file_size(clip)) * 8.0 / (kFrames / 30.0);
  };
  // 27 Mb/s at 1920 x 1080 is 4 Mb/s at 640 x 480; at 2.7 Mb/s (400 kb/s)
  // the encoder gives what its coarsest steps allow, far below.
  const double high = bitsPerSecond(27'000'000, dir.path() + "/high.wmv");
  const double low = bitsPerSecond(2'700'000, dir.path() + "/low.wmv");
  EXPECT_NEAR(high, 4'000'000.0, 800'000.0);
  EXPECT_LT(low, 0.3 * high);
}

TEST(TrimCopyTest, WholeCopyRestampsTheIdOnlyWhenAskedAndKeepsTheSourcesTimes) {
  constexpr int kFrames = 40;
  test::TempDir dir;
  const std::string source = dir.path() + "/source.wmv";
  WriteMovie(source, 15, kFrames, kOldId);

  for (const bool writeId : {true, false}) {
    SCOPED_TRACE(writeId ? "writeId" : "no writeId");
    const std::string clip = dir.path() + (writeId ? "/stamped.wmv" : "/plain.wmv");
    capture::TrimJob job = RangeJob(source, clip, 0, 0, 800);
    job.fps = 15;
    job.writeId = writeId;
    job.stampId = kNewId;
    capture::TrimProgress progress;
    progress.copying.store(true);

    const capture::TrimOutcome outcome = capture::RunTrimCopy(job, progress);

    ASSERT_EQ(outcome.result, capture::TrimResult::kDone) << outcome.message;
    EXPECT_EQ(progress.framesWritten.load(), kFrames);
    // The movie under its new ID plays as long as the recording did.
    EXPECT_DOUBLE_EQ(MovieFps(clip), MovieFps(source));
    const std::vector<cv::Mat> frames = test::ReadMovieFrames(clip);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
      const cv::Mat& frame = frames[static_cast<std::size_t>(i)];
      EXPECT_EQ(PatternIndex(frame), i);
      cv::Mat withNew = PatternFrame(i);
      StampId(withNew, kNewId);
      cv::Mat withOld = PatternFrame(i);
      StampId(withOld, kOldId);
      const double offNew = cv::norm(frame(kIdBox), withNew(kIdBox), cv::NORM_L1) / kIdBox.area();
      const double offOld = cv::norm(frame(kIdBox), withOld(kIdBox), cv::NORM_L1) / kIdBox.area();
      const double expected = writeId ? offNew : offOld;
      const double other = writeId ? offOld : offNew;
      EXPECT_LT(expected, 30.0) << "frame " << i;
      EXPECT_LT(expected * 2, other) << "frame " << i;
    }
  }
}

TEST(TrimCopyTest, ClearingCopyingFromAnotherThreadCancelsAndLeavesNothingBehind) {
  test::TempDir dir;
  const std::string folder = dir.path() + "/gazou/2024";
  fs::create_directories(folder);
  const std::string clip = folder + "/0000123420240310090508.wmv";
  const std::string writing = capture::ClipInProgressPath(clip);
  const capture::TrimJob job = RangeJob(LongSource(), clip, 0, 0, 800);
  capture::TrimProgress progress;
  progress.copying.store(true);
  capture::TrimOutcome outcome;
  std::thread copy([&] { outcome = capture::RunTrimCopy(job, progress); });

  const bool started = WaitFor([&] { return progress.framesWritten.load() >= 10; });
  // While the copy runs, the clip stands only under a name that neither the
  // media test nor the index rebuild takes.
  const bool clipThere = Exists(clip);
  const bool writingThere = Exists(writing);
  const bool writingIsMedia = store::IsMedia(writing);
  const std::optional<int> listed = store::MediaIndex(dir.path()).Rebuild();
  const int writtenWhileLooking = progress.framesWritten.load();
  progress.copying.store(false);
  copy.join();

  ASSERT_TRUE(started);
  ASSERT_LT(writtenWhileLooking, kLongFrames) << "the copy ended before it was looked at";
  EXPECT_FALSE(clipThere);
  EXPECT_TRUE(writingThere);
  EXPECT_FALSE(writingIsMedia);
  EXPECT_EQ(listed, 0);
  EXPECT_EQ(outcome.result, capture::TrimResult::kCancelled);
  EXPECT_FALSE(progress.copying.load());
  EXPECT_LT(progress.framesWritten.load(), kLongFrames);
  // The cancelled copy removes what it wrote.
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(TrimCopyTest, BadInputFailsWithAMessageAndNeverCrashes) {
  test::TempDir dir;
  const std::string& d = dir.path();
  dir.WriteFile("text.wmv", "This is a note, not a movie.\n");
  WriteMovie(d + "/one.wmv", 30, 1);
  WriteMovie(d + "/forty.wmv", 30, 40);
  WriteMovie(d + "/empty.wmv", 30, 0);
  const std::string whole = dir.ReadFile("forty.wmv");
  dir.WriteFile("half.wmv", whole.substr(0, whole.size() / 2));
  // The clip's in-progress name leads to a device that is always full.
  fs::create_symlink("/dev/full", capture::ClipInProgressPath(d + "/full.wmv"));
  dir.WriteFile("taken.wmv", "another clip");

  struct Case {
    const char* name;
    std::string source;
    std::string target;
    int markStart, markEnd;
    capture::TrimResult expected;
    const char* messagePart;  // of the failure message
  };
  const std::string clip = d + "/clip.wmv";
  const Case cases[] = {
      {"text file", d + "/text.wmv", clip, 0, 0, capture::TrimResult::kFailed, "cannot be read"},
      {"missing file", d + "/missing.wmv", clip, 0, 0, capture::TrimResult::kFailed,
       "cannot be read"},
      {"movie without frames", d + "/empty.wmv", clip, 0, 0, capture::TrimResult::kFailed,
       "has no frames"},
      {"one frame, whole", d + "/one.wmv", clip, 0, 0, capture::TrimResult::kDone, ""},
      {"one frame, range", d + "/one.wmv", clip, 0, 800, capture::TrimResult::kDone, ""},
      {"range without frames", d + "/forty.wmv", clip, 0, 1, capture::TrimResult::kFailed,
       "no frames"},
      {"target folder missing", d + "/forty.wmv", d + "/no/clip.wmv", 0, 0,
       capture::TrimResult::kFailed, "cannot be written"},
      {"full disk", d + "/forty.wmv", d + "/full.wmv", 0, 0, capture::TrimResult::kFailed, ""},
      {"clip name taken", d + "/forty.wmv", d + "/taken.wmv", 0, 0, capture::TrimResult::kFailed,
       "already exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(clip);
    capture::TrimProgress progress;
    progress.copying.store(true);
    const capture::TrimOutcome outcome =
        capture::RunTrimCopy(RangeJob(c.source, c.target, c.markStart, c.markEnd, 800), progress);
    EXPECT_EQ(outcome.result, c.expected) << outcome.message;
    EXPECT_FALSE(progress.copying.load());
    // Nothing is left in the writing, whatever the outcome.
    EXPECT_FALSE(Exists(capture::ClipInProgressPath(c.target)));
    if (outcome.result == capture::TrimResult::kFailed) {
      EXPECT_NE(outcome.message.find(c.messagePart), std::string::npos) << outcome.message;
      EXPECT_FALSE(outcome.message.empty());
      if (c.target == d + "/taken.wmv") {
        EXPECT_TRUE(dir.ReadFile("taken.wmv") == "another clip") << "written over";
      } else {
        EXPECT_FALSE(Exists(c.target));
      }
    } else {
      EXPECT_EQ(ReadIndices(c.target), Range(0, progress.framesWritten.load()));
    }
  }

  // A movie cut short (no index, no frame count): the whole copy takes the
  // frames that can be read; the range copy, with no count to place the marks
  // on, copies what it finds or fails with a message that says so.
  for (const int markEnd : {0, 800}) {
    SCOPED_TRACE(markEnd == 0 ? "half a movie, whole" : "half a movie, range");
    fs::remove(clip);
    capture::TrimProgress progress;
    progress.copying.store(true);
    const capture::TrimOutcome outcome =
        capture::RunTrimCopy(RangeJob(d + "/half.wmv", clip, 0, markEnd, 800), progress);
    EXPECT_FALSE(progress.copying.load());
    if (markEnd == 0) {
      EXPECT_EQ(outcome.result, capture::TrimResult::kDone) << outcome.message;
    }
    if (outcome.result == capture::TrimResult::kDone) {
      const int written = progress.framesWritten.load();
      EXPECT_GT(written, 0);
      EXPECT_LT(written, 40);
      // The frames in order; the last may be the one the file ends in the
      // middle of, which the decoder fills from the frame before it.
      std::vector<int> indices = ReadIndices(clip);
      ASSERT_EQ(indices.size(), static_cast<std::size_t>(written));
      EXPECT_GE(indices.back(), written - 2);
      indices.pop_back();
      EXPECT_EQ(indices, Range(0, written - 1));
    } else {
      EXPECT_EQ(outcome.result, capture::TrimResult::kFailed);
      EXPECT_NE(outcome.message.find("damaged"), std::string::npos) << outcome.message;
    }
  }
}

// Runs the dialog's exec() with `during` called every few milliseconds while
// it is open; a dialog still open after a minute is cancelled, which fails the
// tests that expect it to end by itself.
int ExecWith(CutProgressDialog& dialog, const std::function<void()>& during = {}) {
  QTimer poll;
  poll.setInterval(2);
  if (during) {
    QObject::connect(&poll, &QTimer::timeout, during);
    poll.start();
  }
  QTimer::singleShot(60000, &dialog, [&dialog] { dialog.reject(); });
  return dialog.exec();
}

TEST(CutProgressDialogTest, EndsAcceptedWhenTheCopyIsDoneAndShowsTheFinalCount) {
  test::TempDir dir;
  CutProgressDialog dialog;
  dialog.job = RangeJob(LongSource(), dir.path() + "/clip.wmv", 100, 110, 400);
  EXPECT_EQ(dialog.windowTitle(), "Dialog");
  EXPECT_EQ(dialog.progressLabel()->text(), "frames");

  EXPECT_EQ(ExecWith(dialog), QDialog::Accepted);

  EXPECT_EQ(dialog.outcome().result, capture::TrimResult::kDone) << dialog.outcome().message;
  EXPECT_EQ(dialog.progressText, "frames : 0060/0060");
  EXPECT_EQ(dialog.progressLabel()->text(), "frames : 0060/0060");
  EXPECT_FALSE(dialog.progress().copying.load());
  EXPECT_TRUE(dialog.okButton()->isEnabled());
  EXPECT_EQ(ReadIndices(dialog.job.targetPath), Range(600, 60));
}

TEST(CutProgressDialogTest, AFailedCopyStillEndsTheDialogWithTheFailureForTheCaller) {
  test::TempDir dir;
  CutProgressDialog dialog;
  dialog.job = RangeJob(dir.path() + "/missing.wmv", dir.path() + "/clip.wmv", 0, 0, 400);

  EXPECT_EQ(ExecWith(dialog), QDialog::Accepted);
  EXPECT_EQ(dialog.outcome().result, capture::TrimResult::kFailed);
  EXPECT_FALSE(dialog.outcome().message.empty());
}

TEST(CutProgressDialogTest, OkWaitsForTheCopyAndCancelStopsItBeforeExecReturns) {
  test::TempDir dir;
  CutProgressDialog dialog;
  dialog.job = RangeJob(LongSource(), dir.path() + "/clip.wmv", 0, 0, 400);
  bool checked = false;
  bool okEnabledWhileCopying = true;
  bool openAfterOk = false;
  bool copyingAfterOk = false;

  const int result = ExecWith(dialog, [&] {
    if (checked || dialog.progress().framesWritten.load() < 5) {
      return;
    }
    checked = true;
    okEnabledWhileCopying = dialog.okButton()->isEnabled();
    dialog.accept();
    openAfterOk = dialog.isVisible();
    copyingAfterOk = dialog.progress().copying.load();
    dialog.cancelButton()->click();
  });

  ASSERT_TRUE(checked);
  EXPECT_FALSE(okEnabledWhileCopying);
  EXPECT_TRUE(openAfterOk);
  EXPECT_TRUE(copyingAfterOk);
  EXPECT_EQ(result, QDialog::Rejected);
  EXPECT_EQ(dialog.outcome().result, capture::TrimResult::kCancelled);
  EXPECT_FALSE(dialog.progress().copying.load());
  // The worker has ended: the count stays put.
  const int written = dialog.progress().framesWritten.load();
  EXPECT_LT(written, kLongFrames);
  EXPECT_EQ(dialog.progress().framesWritten.load(), written);
  // The cancelled copy has removed what it wrote.
  EXPECT_FALSE(Exists(dialog.job.targetPath));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(CutProgressDialogTest, CancelRightAfterShowingStopsTheCopyThatHasNotYetBegun) {
  test::TempDir dir;
  CutProgressDialog dialog;
  dialog.job = RangeJob(LongSource(), dir.path() + "/clip.wmv", 0, 0, 400);
  dialog.show();
  dialog.reject();

  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(dialog.outcome().result, capture::TrimResult::kCancelled);
  EXPECT_FALSE(dialog.progress().copying.load());
  EXPECT_LT(dialog.progress().framesWritten.load(), kLongFrames);
}

}  // namespace
}  // namespace tovira::playback
