/*
 * Checks how an audit event becomes one line of JSON and how AuditLog adds such lines to
 * audit.log. AuditLine is compared with spelled-out text under a fixed time zone; the log tests
 * then use it to work out what the file should hold. Two helper classes change state of the whole
 * process, the time zone and the file size limit, and put it back in their destructors, so they
 * live in narrow scopes. The log tests go from appending and file rights through rotation and
 * removal to failed writes, where Record returns false and TakeFailure hands over the message.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "store/AuditLog.h"
#include "tests/store/TempDir.h"

namespace tovira::store {
namespace {

using test::TempDir;

// Local time in Tokyo for the duration of a test.
class TokyoTime final {
 public:
  TokyoTime() {
    // getenv hands out a pointer into the environment, which the setenv below may invalidate, so
    // the value is copied first.
    if (const char* tz = std::getenv("TZ")) {
      old_ = tz;
    }
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
  }
  // An unset TZ is not the same as an empty one, so a variable that was not there before is
  // removed again. tzset makes the library take up the change.
  ~TokyoTime() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

constexpr std::time_t kNoonInTokyo = 1773802800;  // 2026-03-18 12:00:00 +09:00

// An ID of -1 and an empty text leave their field out, whereas 0 is a real value and is written as
// 00000000. IDs are padded to eight digits, so 56 becomes 00000056.
TEST(AuditLineTest, NamesTheEventAndOnlyTheFieldsThatApply) {
  TokyoTime tokyo;
  struct Case {
    AuditEvent event;
    const char* expected;
  };
  const Case cases[] = {
      {{AuditKind::kStill, 1234, "gazou/2026/0000123420260318120000.jpg", -1, -1, ""},
       R"({"time":"2026-03-18T12:00:00+09:00","user":"nurse","event":"still","id":"00001234",)"
       R"("file":"gazou/2026/0000123420260318120000.jpg"})"},
      {{AuditKind::kChangeId, 56, "gazou/2026/0000005620260318120000.jpg", 1234, 56, "",
        "gazou/2026/0000123420260318120000.jpg"},
       R"({"time":"2026-03-18T12:00:00+09:00","user":"nurse","event":"change-id","id":"00000056",)"
       R"("file":"gazou/2026/0000005620260318120000.jpg","oldId":"00001234","newId":"00000056",)"
       R"("source":"gazou/2026/0000123420260318120000.jpg"})"},
      {{AuditKind::kBackup, -1, "", -1, -1, "/media/usb/バックアップ"},
       R"({"time":"2026-03-18T12:00:00+09:00","user":"nurse","event":"backup",)"
       R"("target":"/media/usb/バックアップ"})"},
      // Quotes, backslashes and control characters are escaped; bytes that are
      // no UTF-8 (a Shift-JIS folder name) become U+FFFD, so the line stays JSON.
      {{AuditKind::kSaveAs, 0, "", -1, -1, "/a\"b\\c\n\x83\x65\xe3\x81"},
       R"({"time":"2026-03-18T12:00:00+09:00","user":"nurse","event":"save-as","id":"00000000",)"
       R"("target":"/a\"b\\c\u000a\ufffde\ufffd\ufffd"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AuditLine(c.event, kNoonInTokyo, "nurse"), c.expected);
  }
}

// A file that cannot be opened gives an empty text, so a missing log and an empty one look alike
// to the caller.
std::string ReadAll(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return "";
  }
  std::string text;
  char buffer[4096];
  // fread returns 0 at the end and on an error, and a short block is appended by its own length:
  // 5000 bytes come as 4096 and 904.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    text.append(buffer, n);
  }
  std::fclose(file);
  return text;
}

TEST(AuditLogTest, AppendsBelowWhatIsThereAndKeepsTheLogPrivate) {
  TempDir dir;
  dir.WriteFile("audit.log", "{\"earlier\":1}\n");
  {
    // The clock is handed in so that the time in the lines is known beforehand. No zone is set
    // here: Record and the AuditLine calls below run in the same process and so write the same
    // offset.
    AuditLog log(dir.path(), [] { return kNoonInTokyo; });
    EXPECT_TRUE(log.Record({AuditKind::kExaminationStart, 1234, "", -1, -1, ""}));
    EXPECT_TRUE(log.Record({AuditKind::kStill, 1234,
                            dir.path() + "/gazou/2026/0000123420260318120000.jpg", -1, -1, ""}));
    // The medium a change of ID was made from is named as the file is.
    EXPECT_TRUE(
        log.Record({AuditKind::kChangeId, 56, dir.path() + "/gazou/2026/0000005620260318120000.jpg",
                    1234, 56, "", dir.path() + "/gazou/2026/0000123420260318120000.jpg"}));
    EXPECT_FALSE(log.TakeFailure());
  }
  const std::string text = ReadAll(dir.path() + "/audit.log");
  // Record takes no user from its caller, so the expected lines must be built with the name of
  // whoever runs the test.
  const std::string user = LoggedInUserName();
  EXPECT_EQ(
      text,
      "{\"earlier\":1}\n" +
          AuditLine({AuditKind::kExaminationStart, 1234, "", -1, -1, ""}, kNoonInTokyo, user) +
          "\n" +
          AuditLine({AuditKind::kStill, 1234, "gazou/2026/0000123420260318120000.jpg", -1, -1, ""},
                    kNoonInTokyo, user) +
          "\n" +
          AuditLine({AuditKind::kChangeId, 56, "gazou/2026/0000005620260318120000.jpg", 1234, 56,
                     "", "gazou/2026/0000123420260318120000.jpg"},
                    kNoonInTokyo, user) +
          "\n");

  // The first log was already there, so a new folder is needed to see the rights the log gives to
  // a file it creates itself.
  TempDir fresh;
  AuditLog log(fresh.path());
  ASSERT_TRUE(log.Record({AuditKind::kDelete, 7, "x.jpg", -1, -1, ""}));
  struct stat info {};
  ASSERT_EQ(::stat((fresh.path() + "/audit.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The same AuditLog lives on across the rename and the removal. A descriptor simply kept open
// would go on writing to the renamed or removed file, so Record has to make sure that the path
// still leads to its log.
TEST(AuditLogTest, ALogRotatedOrRemovedIsBegunAnewAndAReadableOneIsMadePrivate) {
  TempDir dir;
  const std::string path = dir.path() + "/audit.log";
  dir.WriteFile("audit.log", "{\"earlier\":1}\n");
  ::chmod(path.c_str(), 0644);  // left readable by an earlier version
  AuditLog log(dir.path(), [] { return kNoonInTokyo; });
  const std::string user = LoggedInUserName();
  // IDs 1, 2 and 3 mark the three stages of the file, so a line that went to the wrong one is
  // seen.
  const auto line = [&](int id) {
    return AuditLine({AuditKind::kStill, id, "x.jpg", -1, -1, ""}, kNoonInTokyo, user) + "\n";
  };
  ASSERT_TRUE(log.Record({AuditKind::kStill, 1, "x.jpg", -1, -1, ""}));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The practice's IT rotates the log: the next line starts the new one.
  ASSERT_EQ(std::rename(path.c_str(), (path + ".1").c_str()), 0);
  ASSERT_TRUE(log.Record({AuditKind::kStill, 2, "x.jpg", -1, -1, ""}));
  EXPECT_EQ(ReadAll(path + ".1"), "{\"earlier\":1}\n" + line(1));
  EXPECT_EQ(ReadAll(path), line(2));

  // Removed: begun anew as well, private.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_TRUE(log.Record({AuditKind::kStill, 3, "x.jpg", -1, -1, ""}));
  EXPECT_EQ(ReadAll(path), line(3));
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Having to begin a new file is not a failure and leaves nothing to tell.
  EXPECT_FALSE(log.TakeFailure());
}

// A file size limit stands in for a disk that fills up in the middle of a line.
class FileSizeLimit final {
 public:
  // The limit holds for every regular file the process writes, so keep the object only around the
  // writes under test. A write beyond it raises SIGXFSZ, which ends the process by default; with
  // the signal ignored, the write fails with EFBIG. That is why the signal is ignored before the
  // limit is lowered.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    // Only the soft limit moves. With the hard limit left as it was, the destructor can raise the
    // soft one again without special rights.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit is lifted while the signal is still ignored, so at no moment does the low limit meet
  // the default action.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
};

// Failures in a row count as one trouble: the first message is handed out, later ones are held
// back, and only a line that was written makes the next failure worth telling again.
TEST(AuditLogTest, AFullDiskLeavesNoBrokenLineAndIsToldOnce) {
  TempDir dir;
  AuditLog log(dir.path(), [] { return kNoonInTokyo; });
  ASSERT_TRUE(log.Record({AuditKind::kExaminationStart, 1234, "", -1, -1, ""}));
  const std::string before = ReadAll(dir.path() + "/audit.log");
  {
    // A write that crosses the limit stores the bytes up to it, so 20 bytes of the line for a.jpg
    // can reach the file before an error shows. The log has to take them back, or the next line
    // would be joined to a torn one.
    FileSizeLimit limit(before.size() + 20);  // room for a part of the next line only
    EXPECT_FALSE(log.Record({AuditKind::kStill, 1234, "a.jpg", -1, -1, ""}));
    EXPECT_FALSE(log.Record({AuditKind::kStill, 1234, "b.jpg", -1, -1, ""}));
    const auto failure = log.TakeFailure();
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("audit.log could not be written"), std::string::npos) << *failure;
    EXPECT_NE(failure->find("(still)"), std::string::npos) << *failure;
    // Told once while the disk stays full.
    EXPECT_FALSE(log.Record({AuditKind::kStill, 1234, "c.jpg", -1, -1, ""}));
    EXPECT_FALSE(log.TakeFailure());
  }
  // Compared only after the block has restored the limit, and with the whole text, so even one
  // byte left over from the three failed lines would show.
  EXPECT_EQ(ReadAll(dir.path() + "/audit.log"), before);

  // Room again: lines go on where the log ended, and a later failure is told again.
  EXPECT_TRUE(log.Record({AuditKind::kStill, 1234, "d.jpg", -1, -1, ""}));
  const std::string after = ReadAll(dir.path() + "/audit.log");
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_NE(after.find("\"file\":\"d.jpg\"}\n"), std::string::npos);
  {
    // Again too little room for a line, but this time after a success, so a message must be
    // waiting.
    FileSizeLimit limit(after.size() + 5);
    EXPECT_FALSE(log.Record({AuditKind::kTrim, 1234, "e.wmv", -1, -1, ""}));
  }
  EXPECT_TRUE(log.TakeFailure());
}

// Folders cannot be made below /proc even by the superuser, so the open fails whoever runs the
// test. Constructing the log reports nothing; the trouble shows at the first Record.
TEST(AuditLogTest, AFolderThatCannotBeWrittenIsTold) {
  AuditLog log("/proc/no-such-folder");
  EXPECT_FALSE(log.Record({AuditKind::kStill, 1, "a.jpg", -1, -1, ""}));
  const auto failure = log.TakeFailure();
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("could not be opened"), std::string::npos) << *failure;
}

}  // namespace
}  // namespace tovira::store
