// A temporary recording kept whole: its bytes copied under the in-progress
// name and filed under the kept name, and what is left when that cannot be
// done.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QLabel>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "capture/TrimCopy.h"
#include "playback/CutProgressDialog.h"
#include "store/MediaNames.h"
#include "tests/store/TempDir.h"

namespace tovira::playback {
namespace {

namespace fs = std::filesystem;

// True when something, even a dangling link, stands under `path`.
bool Exists(const std::string& path) {
  return fs::exists(fs::symlink_status(path));
}

// While it lives, a write that would make a file larger than `bytes` fails
// (EFBIG) as on a full disk.
class FullDisk final {
 public:
  explicit FullDisk(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, previous_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previousHandler_);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit previous_{};
  sighandler_t previousHandler_ = SIG_DFL;
};

capture::TrimJob KeepJob(const std::string& source, const std::string& kept) {
  capture::TrimJob job;
  job.sourcePath = source;
  job.targetPath = kept;
  job.keepWhole = true;
  // Marks that would select a range of frames do not count for a keep.
  job.markStart = 100;
  job.markEnd = 300;
  job.seekBarWidth = 800;
  return job;
}

// A store folder with a temporary recording of a little over 9 MB (not a
// movie: the keep copies bytes and never decodes them), so that the copy
// takes several pieces.
class KeepWholeCopyTest : public testing::Test {
 protected:
  KeepWholeCopyTest()
      : folder(dir.path() + "/gazou/2024"),
        source(folder + "/0000123421240310090507.wmv"),
        kept(folder + "/0000123420240310090507.wmv"),
        writing(store::InProgressPath(kept)) {
    fs::create_directories(folder);
    contents.resize((9u << 20) + 12345);
    for (std::size_t i = 0; i < contents.size(); ++i) {
      contents[i] = static_cast<char>((i * 7919u) >> 5);
    }
    dir.WriteFile("gazou/2024/0000123421240310090507.wmv", contents);
  }

  // The whole file in one read: the recordings here are megabytes.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  void Write(const std::string& path, const std::string& text) const {
    dir.WriteFile(fs::relative(path, dir.path()).string(), text);
  }

  test::TempDir dir;
  std::string folder;
  std::string source;
  std::string kept;
  std::string writing;
  std::string contents;
};

TEST_F(KeepWholeCopyTest, CopiesTheBytesAsTheyAreUnderTheKeptNamePrivately) {
  capture::TrimProgress progress;
  progress.copying.store(true);

  const capture::TrimOutcome outcome = capture::RunTrimCopy(KeepJob(source, kept), progress);

  ASSERT_EQ(outcome.result, capture::TrimResult::kDone) << outcome.message;
  EXPECT_FALSE(progress.copying.load());
  EXPECT_EQ(progress.sourceBytes.load(), static_cast<std::int64_t>(contents.size()));
  EXPECT_EQ(progress.bytesCopied.load(), static_cast<std::int64_t>(contents.size()));
  EXPECT_TRUE(Read(kept) == contents);
  EXPECT_TRUE(Read(source) == contents);
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(Exists(writing));
  EXPECT_EQ(capture::CopyInProgressPath(KeepJob(source, kept)), writing);
}

// Every way a keep can fail ends with a message and the kept name as it was:
// nothing new under a media name, no unfinished copy of its own left, and
// nothing that was there before written over.
TEST_F(KeepWholeCopyTest, AKeepThatCannotBeDoneSaysWhyAndLeavesNothingOfItsOwn) {
  const std::string victim = dir.path() + "/victim.txt";
  Write(victim, "not to be written");
  fs::create_directories(folder + "/a-folder.wmv");

  struct Case {
    const char* name;
    std::string source;
    std::string kept;
    // Set up before the copy: what stands under the names.
    const char* keptHolds;     // nullptr: nothing
    const char* writingHolds;  // nullptr: nothing; "->" a link to the victim
    bool fullDisk;
    bool cancelled;
    capture::TrimResult expected;
    const char* messagePart;
  };
  const std::string& k = kept;
  const Case cases[] = {
      {"missing source", folder + "/0000123421240310090599.wmv", k, nullptr, nullptr, false, false,
       capture::TrimResult::kFailed, "cannot be read"},
      {"source is a folder", folder + "/a-folder.wmv", k, nullptr, nullptr, false, false,
       capture::TrimResult::kFailed, "cannot be read"},
      {"kept name taken", source, k, "another recording", nullptr, false, false,
       capture::TrimResult::kFailed, "A file of that name already exists and is left as it is."},
      {"an unfinished copy in the way", source, k, nullptr, "left by a crash", false, false,
       capture::TrimResult::kFailed, "unfinished copy"},
      {"a link in the way", source, k, nullptr, "->", false, false, capture::TrimResult::kFailed,
       "unfinished copy"},
      {"target folder missing", source, dir.path() + "/gazou/2030/0000123420300310090507.wmv",
       nullptr, nullptr, false, false, capture::TrimResult::kFailed, "could not be kept"},
      {"full disk", source, k, nullptr, nullptr, true, false, capture::TrimResult::kFailed,
       "The disk is full"},
      {"cancelled", source, k, nullptr, nullptr, false, true, capture::TrimResult::kCancelled, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string caseWriting = store::InProgressPath(c.kept);
    fs::remove(c.kept);
    fs::remove(caseWriting);
    if (c.keptHolds != nullptr) {
      Write(c.kept, c.keptHolds);
    }
    if (c.writingHolds != nullptr && std::string(c.writingHolds) == "->") {
      fs::create_symlink(victim, caseWriting);
    } else if (c.writingHolds != nullptr) {
      Write(caseWriting, c.writingHolds);
    }
    capture::TrimProgress progress;
    progress.copying.store(!c.cancelled);
    capture::TrimOutcome outcome;
    {
      // The disk takes 3 MB of the 9 and then refuses.
      std::unique_ptr<FullDisk> full;
      if (c.fullDisk) {
        full = std::make_unique<FullDisk>(3u << 20);
      }
      outcome = capture::RunTrimCopy(KeepJob(c.source, c.kept), progress);
    }

    EXPECT_EQ(outcome.result, c.expected) << outcome.message;
    EXPECT_FALSE(progress.copying.load());
    EXPECT_NE(outcome.message.find(c.messagePart), std::string::npos) << outcome.message;
    if (c.expected == capture::TrimResult::kFailed) {
      EXPECT_NE(outcome.message.find(c.kept), std::string::npos) << outcome.message;
    }
    if (c.keptHolds != nullptr) {
      EXPECT_EQ(Read(c.kept), c.keptHolds);
    } else {
      EXPECT_FALSE(Exists(c.kept));
    }
    if (c.writingHolds == nullptr) {
      EXPECT_FALSE(Exists(caseWriting));
    } else if (std::string(c.writingHolds) == "->") {
      EXPECT_TRUE(fs::is_symlink(caseWriting));
    } else {
      EXPECT_EQ(Read(caseWriting), c.writingHolds);
    }
    EXPECT_EQ(Read(victim), "not to be written");
  }
  EXPECT_TRUE(Read(source) == contents);
}

TEST(CutProgressDialogKeepTest, ShowsMegabytesCopiedAndEndsByItselfWhenDone) {
  test::TempDir dir;
  dir.WriteFile("0000000721240310090507.wmv", std::string((5u << 20) + 1, 'x'));
  CutProgressDialog dialog;
  dialog.job = KeepJob(dir.path() + "/0000000721240310090507.wmv",
                       dir.path() + "/0000000720240310090507.wmv");
  QTimer::singleShot(60000, &dialog, [&dialog] { dialog.reject(); });

  EXPECT_EQ(dialog.exec(), QDialog::Accepted);

  EXPECT_EQ(dialog.outcome().result, capture::TrimResult::kDone) << dialog.outcome().message;
  EXPECT_EQ(dialog.progressText, "MB : 0006/0006");
  EXPECT_EQ(dialog.progressLabel()->text(), "MB : 0006/0006");
  EXPECT_EQ(fs::file_size(dialog.job.targetPath), (5u << 20) + 1);
}

}  // namespace
}  // namespace tovira::playback
