/*
 * Runs the backup and restore workers directly on the test thread, over a small store in a
 * temporary folder with a backup folder beside it. A test files media and index lines, may arrange
 * for the copier to fail, runs one worker for a string of date digits, and then compares files,
 * index lines, counters and the returned text. Backup goes from index lines to backup files;
 * restore goes from backup files to the store and adds the index lines it lacked. The job and the
 * state belong to the fixture and are used again when a test runs a worker twice.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <sstream>

#include "store/AuditLog.h"
#include "store/MediaNames.h"
#include "tests/capture/MovieFixtures.h"
#include "tests/store/TempDir.h"
#include "tests/transfers/FakeCopier.h"
#include "transfers/TransferWorkers.h"

namespace tovira::transfers {
namespace {

namespace fs = std::filesystem;
using test::FakeCopier;
using test::TempDir;

// A store with its index and an empty backup folder beside it.
class TransferFixture : public testing::Test {
 protected:
  // The index is built from the path of `work`, which is why `work` is declared before `index`
  // below: members are initialised in the order of declaration.
  TransferFixture() : index(work.path()) {
    fs::create_directories(BackupFolder());
    job.workDir = work.path();
    job.backupFolder = BackupFolder();
  }

  std::string BackupFolder() const { return work.path() + "/backup"; }
  std::string StorePath(const std::string& line) const {
    return store::FullPath(work.path(), line);
  }
  std::string BackupPath(const std::string& line) const { return BackupFolder() + '/' + line; }

  // Files a medium in the store (and its index line unless told otherwise).
  void AddStored(const std::string& line, bool indexed = true) {
    // The content is derived from the line, so a mixed-up copy shows in a comparison. AddBackedUp
    // writes the same text, which makes a store file and its backup copy equal in size and
    // content.
    work.WriteFile("gazou/" + line, "picture " + line);
    if (indexed) {
      AppendIndexLine(line);
    }
  }
  void AddBackedUp(const std::string& line) { work.WriteFile("backup/" + line, "picture " + line); }
  void AppendIndexLine(const std::string& line) {
    // Opened for appending, so lines keep the order of the calls. The stream is a temporary that
    // closes at the end of the statement, so the worker started next reads the complete line.
    std::ofstream(index.indexPath(), std::ios::app) << line << '\n';
  }
  std::vector<std::string> IndexLines() const {
    std::ifstream in(index.indexPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }
  // The regular files below `folder`, as paths relative to it.
  static std::set<std::string> FilesBelow(const std::string& folder) {
    std::set<std::string> files;
    // The iterator below throws on a folder that does not exist. An absent folder therefore counts
    // as one without files, which lets tests compare with an empty set either way.
    if (!fs::exists(folder)) {
      return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) {
        files.insert(fs::relative(entry.path(), folder).string());
      }
    }
    return files;
  }

  // The worker runs to its end before this returns, so tests may read the counters at once. Tests
  // that call it twice expect the counts of the second run alone: the worker starts its counters
  // anew although `state` stays the same.
  std::string RunBackup(const std::string& digits, platform::FileCopier& copier) {
    job.kind = TransferKind::kBackup;
    job.dateDigits = digits;
    // The predicate answers whether to go on, so it is the negation of the cancel flag: true means
    // continue.
    return BackupWorker(job, state, copier, [this] { return !state.cancelRequested.load(); });
  }
  std::string RunRestore(const std::string& digits, platform::FileCopier& copier) {
    job.kind = TransferKind::kRestore;
    job.dateDigits = digits;
    return RestoreWorker(job, state, index, copier,
                         [this] { return !state.cancelRequested.load(); });
  }

  TempDir work;
  store::MediaIndex index;
  TransferJob job;
  TransferState state;
  FakeCopier files;
};

// A still as the station writes it.
std::string WholeJpeg() {
  // A real picture, 64 wide and 48 high, with a filled circle in the middle. The tests that
  // replace or protect an existing backup copy need bytes that decode as a JPEG, which the
  // "picture ..." text of AddStored does not.
  cv::Mat picture(48, 64, CV_8UC3, cv::Scalar(30, 120, 200));
  cv::circle(picture, {32, 24}, 12, cv::Scalar(250, 250, 250), -1);
  std::vector<uchar> bytes;
  cv::imencode(".jpg", picture, bytes);
  return std::string(bytes.begin(), bytes.end());
}

// The date is found by counting from the end: 14 digits of time stamp plus 4 characters of
// extension. In "2022/0000123420220310090507.jpg", 31 characters long, the stamp starts at 31 - 18
// = 13, just behind the eight-digit ID. With a six-digit ID the name has 29 characters and the
// stamp starts at 11, so both kinds work without knowing the length of the ID.
TEST(DateDigits, SelectByTheTimeStampThatEndsTheName) {
  struct Case {
    const char* name;
    const char* digits;
    bool matches;
  } cases[] = {
      {"2022/0000123420220310090507.jpg", "2022", true},
      {"2022/0000123420220310090507.jpg", "20220310", true},
      {"2022/0000123420220310090507.jpg", "20220311", false},
      // 20221 is October to December 2022.
      {"2022/0000123420221001000000.jpg", "20221", true},
      {"2022/0000123420221231235959.wmv", "20221", true},
      {"2022/0000123420220930235959.jpg", "20221", false},
      // An old six-digit ID name ends the same way.
      {"2021/00123420211224080000.jpg", "202112", true},
      // A temporary recording carries the year plus 100.
      {"2022/0000123421220310090507.wmv", "2022", false},
      // Shorter than the 18 characters of time stamp and extension.
      {"20220310090507.jp", "2022", false},
      {"", "2022", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesDateDigits(c.name, c.digits), c.matches) << c.name << " " << c.digits;
  }
  // The pattern fills the digits up to the eight of a full date with question marks, so a complete
  // day has none.
  EXPECT_EQ(DatePattern("2022"), "2022????");
  EXPECT_EQ(DatePattern("20221"), "20221???");
  EXPECT_EQ(DatePattern("20220310"), "20220310");
  EXPECT_EQ(FailedCopiesMessage(0), "");
  EXPECT_EQ(FailedCopiesMessage(1), "1 file could not be copied");
  EXPECT_EQ(FailedCopiesMessage(3), "3 files could not be copied");
}

// The digits 20221 take in the months 10 to 12 of 2022. Of the five media, one lies a second
// before October and one in October of another year, which leaves three.
TEST_F(TransferFixture, BackupCopiesTheMatchingMediaIntoANewYearFolder) {
  AddStored("2022/0000000120220930235959.jpg");
  AddStored("2022/0000000120221001000000.jpg");
  AddStored("2022/0000000220221231120000.wmv");
  AddStored("2022/0000000220221231130000.mp4");
  AddStored("2021/0000000120211015000000.jpg");
  // Both lines are shorter than 18 characters and so match no date. They are passed over without
  // raising allCount or failedCount.
  AppendIndexLine("garbage");
  AppendIndexLine("x");

  EXPECT_EQ(RunBackup("20221", files), "");

  EXPECT_EQ(FilesBelow(BackupFolder()), (std::set<std::string>{"2022/0000000120221001000000.jpg",
                                                               "2022/0000000220221231120000.wmv",
                                                               "2022/0000000220221231130000.mp4"}));
  EXPECT_EQ(work.ReadFile("backup/2022/0000000120221001000000.jpg"),
            "picture 2022/0000000120221001000000.jpg");
  EXPECT_EQ(state.allCount.load(), 3);
  EXPECT_EQ(state.copiedCount.load(), 3);
  EXPECT_EQ(state.failedCount.load(), 0);
  EXPECT_TRUE(state.done.load());
}

// allCount counts the index lines of the date, copiedCount only the copies really made. The three
// media of the 10th give 3 and 0, while the one of the 11th is not counted at all.
TEST_F(TransferFixture, ADayAlreadyBackedUpCountsItsLinesAndCopiesNothing) {
  for (const char* line : {"2022/0000000120220310090507.jpg", "2022/0000000220220310100000.jpg",
                           "2022/0000000320220310110000.wmv"}) {
    AddStored(line);
    AddBackedUp(line);
  }
  AddStored("2022/0000000320220311110000.jpg");
  // Taken before the run, so that a copy rewritten with the same content would still show.
  const auto before = fs::last_write_time(BackupPath("2022/0000000120220310090507.jpg"));

  EXPECT_EQ(RunBackup("20220310", files), "");

  EXPECT_EQ(state.allCount.load(), 3);
  EXPECT_EQ(state.copiedCount.load(), 0);
  EXPECT_EQ(files.copies.load(), 0);
  EXPECT_EQ(fs::last_write_time(BackupPath("2022/0000000120220310090507.jpg")), before);
}

// A backup copy counts as present only if its size agrees with the store file. The store file is a
// whole JPEG here because a damaged one would not be allowed to replace the copy, as the next test
// shows.
TEST_F(TransferFixture, ABackupCopyOfAnotherSizeIsCopiedAgain) {
  const std::string line = "2022/0000000120220310090507.jpg";
  const std::string still = WholeJpeg();
  work.WriteFile("gazou/" + line, still);
  AppendIndexLine(line);
  work.WriteFile("backup/" + line, still.substr(0, 100));  // cut short by an earlier copy

  EXPECT_EQ(RunBackup("2022", files), "");

  EXPECT_EQ(state.copiedCount.load(), 1);
  EXPECT_EQ(work.ReadFile("backup/" + line), still);
}

TEST_F(TransferFixture, ADamagedStoreFileNeverReplacesItsBackupCopy) {
  // Good copies of a still and a movie from an earlier backup; the store's
  // files were cut short since (a disk fault, a bad repair).
  const std::string stillLine = "2022/0000000120220310090507.jpg";
  const std::string movieLines[] = {"2022/0000000120220310090600.wmv",
                                    "2022/0000000120220310090700.mp4"};
  const std::string still = WholeJpeg();
  work.WriteFile("backup/" + stillLine, still);
  // Half of the still is kept, and three fifths of each movie below. The sizes now differ from the
  // backup copies, which would ask for a new copy if the store files were not checked first.
  work.WriteFile("gazou/" + stillLine, still.substr(0, still.size() / 2));
  AppendIndexLine(stillLine);
  std::vector<std::string> movies;
  for (const std::string& movieLine : movieLines) {
    test::WritePatternMovie(BackupPath(movieLine), 10, 20);
    movies.push_back(work.ReadFile("backup/" + movieLine));
    work.WriteFile("gazou/" + movieLine, movies.back().substr(0, movies.back().size() * 3 / 5));
    AppendIndexLine(movieLine);
  }

  const std::string message = RunBackup("2022", files);

  EXPECT_EQ(work.ReadFile("backup/" + stillLine), still);
  // A damaged store file is neither copied nor failed. It shows in no counter but allCount, so the
  // returned message is the only place where the user learns of it, and it has to name each such
  // file.
  EXPECT_EQ(state.copiedCount.load(), 0);
  EXPECT_EQ(state.failedCount.load(), 0);
  EXPECT_NE(message.find("damaged"), std::string::npos) << message;
  EXPECT_NE(message.find(stillLine), std::string::npos) << message;
  for (std::size_t i = 0; i < movies.size(); ++i) {
    EXPECT_EQ(work.ReadFile("backup/" + movieLines[i]), movies[i]) << movieLines[i];
    EXPECT_NE(message.find(movieLines[i]), std::string::npos) << message;
  }
}

TEST_F(TransferFixture, BackupCopiesKeepTheStoreFilesModeAndNewFoldersArePrivate) {
  // Two different modes, 0600 and 0640, so that a single fixed mode for all new files could not
  // pass for both.
  const std::pair<std::string, fs::perms> cases[] = {
      {"2022/0000000120220310090507.jpg", fs::perms::owner_read | fs::perms::owner_write},
      {"2022/0000000220220310090508.jpg",
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
  };
  for (const auto& [line, mode] : cases) {
    AddStored(line);
    fs::permissions(StorePath(line), mode);
  }

  EXPECT_EQ(RunBackup("2022", files), "");

  for (const auto& [line, mode] : cases) {
    EXPECT_EQ(fs::status(BackupPath(line)).permissions(), mode) << line;
  }
  // owner_all is 0700: nobody but the owner can enter the year folder the backup made.
  EXPECT_EQ(fs::status(BackupFolder() + "/2022").permissions(), fs::perms::owner_all);
}

TEST_F(TransferFixture, ALinkPlantedInTheBackupFolderIsNeverWrittenThrough) {
  const std::string line = "2022/0000000120220310090507.jpg";
  AddStored(line);
  work.WriteFile("victim.txt", "the user's own file");
  // The year folder has to stand before the link can be placed in it; the worker then finds it
  // already there.
  fs::create_directories(BackupFolder() + "/2022");
  // Under the name the copy is written to before it is filed.
  fs::create_symlink(work.path() + "/victim.txt", store::InProgressPath(BackupPath(line)));

  EXPECT_EQ(RunBackup("2022", files), "");

  EXPECT_EQ(work.ReadFile("victim.txt"), "the user's own file");
  // ReadFile would follow a link and could still see the right text, so the kind of the entry is
  // checked apart from its content.
  EXPECT_FALSE(fs::is_symlink(BackupPath(line)));
  EXPECT_EQ(work.ReadFile("backup/" + line), "picture " + line);
  // symlink_status looks at the entry itself. Even a link whose target is gone would be noticed,
  // which a plain exists() on the path would miss.
  EXPECT_FALSE(fs::exists(fs::symlink_status(store::InProgressPath(BackupPath(line)))));
}

TEST_F(TransferFixture, AFullBackupDiskLeavesNoPartialFileUnderAMediaName) {
  const std::vector<std::string> lines = {"2022/0000000120220310090507.jpg",
                                          "2022/0000000220220310090508.jpg",
                                          "2022/0000000320220310090509.jpg"};
  for (const std::string& line : lines) {
    AddStored(line);
  }
  // The second copy fails and the first and third succeed. One failure does not end the run: all
  // three lines are counted, giving 3 = 2 copied + 1 failed.
  files.failingCopy = 2;

  EXPECT_EQ(RunBackup("2022", files), "1 file could not be copied");

  // Only the two complete copies stand in the backup folder; no temporary
  // file is left either.
  EXPECT_EQ(FilesBelow(BackupFolder()), (std::set<std::string>{lines[0], lines[2]}));
  EXPECT_EQ(state.allCount.load(), 3);
  EXPECT_EQ(state.copiedCount.load(), 2);
  EXPECT_EQ(state.failedCount.load(), 1);

  // The next backup takes the missing file for missing and copies it.
  FakeCopier healthy;
  // The same state serves again: copiedCount is 1 afterwards, not 3, since the two files already
  // in place are skipped and the counter began at zero.
  EXPECT_EQ(RunBackup("2022", healthy), "");
  EXPECT_EQ(state.copiedCount.load(), 1);
  EXPECT_EQ(work.ReadFile("backup/" + lines[1]), "picture " + lines[1]);
}

// The copies themselves succeed, but making sure they are on the disk fails, so none may keep its
// media name or count as copied. The repeated index line raises allCount to 3, while the message
// speaks of the 2 files concerned.
TEST_F(TransferFixture, ADiskPulledBeforeTheCopiesAreOnItLeavesNoMediaNames) {
  AddStored("2022/0000000120220310090507.jpg");
  AddStored("2022/0000000220220310090508.jpg");
  AppendIndexLine("2022/0000000220220310090508.jpg");  // the same line twice
  files.failPutOnDisk = true;

  EXPECT_EQ(RunBackup("2022", files), "2 files could not be copied");

  EXPECT_TRUE(FilesBelow(BackupFolder()).empty());
  EXPECT_EQ(state.allCount.load(), 3);
  EXPECT_EQ(state.copiedCount.load(), 0);
}

TEST_F(TransferFixture, MediaThatVanishedAndLinesOfNoPlainNameAreCountedAsFailed) {
  AddStored("2022/0000000120220310090507.jpg");
  AppendIndexLine("2022/0000000220220310090508.jpg");  // its file is gone
  // Lines leading out of the year folders name nothing to copy.
  work.WriteFile("gazou/0000000320220310090509.jpg", "outside");
  // The file this line leads to was written just before, so the failure comes from the form of the
  // name and not from a missing source. Taken literally, the path would also put the copy outside
  // the year folder, directly into the backup folder.
  AppendIndexLine("2022/../0000000320220310090509.jpg");
  work.WriteFile("0000000420220310090510.jpg", "outside");
  // The "..///" is as long as "2022/", so the digits stand where they do in a proper line and the
  // date matches. Only a check of the folder part itself can turn it down.
  AppendIndexLine("..///0000000420220310090510.jpg");

  EXPECT_EQ(RunBackup("2022", files), "3 files could not be copied");

  EXPECT_EQ(FilesBelow(BackupFolder()), (std::set<std::string>{"2022/0000000120220310090507.jpg"}));
  EXPECT_FALSE(fs::exists(BackupFolder() + "/0000000320220310090509.jpg"));
  EXPECT_EQ(state.copiedCount.load(), 1);
}

// The cancel is set when the second copy ends and is asked for again before the third line is
// counted. Of five lines, two are therefore in allCount. The copies already made stay, and done is
// set although the run was cut short.
TEST_F(TransferFixture, ACancelStopsTheWorkerBeforeItsNextEntry) {
  for (int i = 0; i < 5; ++i) {
    AddStored("2022/000000012022031009050" + std::to_string(i) + ".jpg");
  }
  files.afterCopy = [this](int number) {
    if (number == 2) {
      state.cancelRequested.store(true);
    }
  };

  RunBackup("2022", files);

  EXPECT_EQ(state.allCount.load(), 2);
  EXPECT_EQ(state.copiedCount.load(), 2);
  EXPECT_EQ(FilesBelow(BackupFolder()).size(), 2u);
  EXPECT_TRUE(state.done.load());
}

TEST_F(TransferFixture, ACancelInTheMiddleOfACopyLeavesNeitherTargetNorTemporaryFile) {
  // Larger than one piece of a copy, so the stop is asked between pieces.
  const std::string source = work.path() + "/big.wmv";
  // 9 << 20 is 9437184 bytes, or 9 MiB. The stream closes at the end of the statement, so the
  // whole file can be read by the copy.
  std::ofstream(source, std::ios::binary) << std::string(9 << 20, 'x');
  const std::string target = BackupFolder() + "/big.wmv";
  const std::string temporary = store::InProgressPath(target);
  int asked = 0;
  platform::LocalFileCopier local;

  // The first question is answered with true and the second with false, so the copy begins and is
  // then stopped on its way. The real file copier is used here, because the point is what it
  // leaves on the disk.
  const std::error_code error = platform::CopyThroughTemporary(local, source, temporary, target,
                                                               [&asked] { return ++asked < 2; });

  EXPECT_EQ(error, std::errc::operation_canceled);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(temporary));
  EXPECT_TRUE(FilesBelow(BackupFolder()).empty());
}

// The store holds one of the four media in the year's backup folder, so 4 are counted and 3
// copied. The medium of 2021 must stay untouched in both the store and the index.
TEST_F(TransferFixture, ARestoreOfAYearBringsBackExactlyWhatTheIndexLacks) {
  const std::string kept = "2022/0000000120220310090507.jpg";
  const std::string deleted1 = "2022/0000000220220411080000.jpg";
  const std::string deleted2 = "2022/0000000320221201080000.wmv";
  const std::string deleted3 = "2022/0000000320221201090000.mp4";
  const std::string otherYear = "2021/0000000420211201080000.jpg";
  AddStored(kept);
  AddStored(otherYear);
  for (const std::string& line : {kept, deleted1, deleted2, deleted3}) {
    AddBackedUp(line);
  }
  // The next three entries are no media of the date: a text file, a leftover temporary copy, and a
  // name too short to hold a time stamp. They must not reach the store, the index or allCount.
  AddBackedUp("2022/notes.txt");
  AddBackedUp("2022/~0000000520220310090507-jpg.part");
  AddBackedUp("2022/short.jpg");
  const std::vector<std::string> before = IndexLines();

  EXPECT_EQ(RunRestore("2022", files), "");

  EXPECT_EQ(work.ReadFile("gazou/" + deleted1), "picture " + deleted1);
  EXPECT_EQ(work.ReadFile("gazou/" + deleted2), "picture " + deleted2);
  EXPECT_EQ(work.ReadFile("gazou/" + deleted3), "picture " + deleted3);
  EXPECT_EQ(FilesBelow(work.path() + "/gazou"),
            (std::set<std::string>{kept, deleted1, deleted2, deleted3, otherYear}));
  std::vector<std::string> after = IndexLines();
  ASSERT_EQ(after.size(), before.size() + 3);
  // New lines are appended behind the old ones, so the tail starting at before.size() holds
  // exactly the restored media. It is compared as a set because the order in which they were
  // restored does not matter.
  EXPECT_EQ(std::set<std::string>(after.begin() + static_cast<long>(before.size()), after.end()),
            (std::set<std::string>{deleted1, deleted2, deleted3}));
  EXPECT_EQ(state.allCount.load(), 4);
  EXPECT_EQ(state.copiedCount.load(), 3);
  EXPECT_TRUE(state.done.load());

  // Both list files stay: the backup files of the date, the index lines of the date.
  std::set<std::string> remote;
  std::ifstream remoteList(work.path() + "/ymd_remote.txt");
  for (std::string line; std::getline(remoteList, line);) {
    remote.insert(line);
  }
  EXPECT_EQ(remote, (std::set<std::string>{kept, deleted1, deleted2, deleted3}));
  EXPECT_EQ(work.ReadFile("ymd_local.txt"), kept + "\n");

  // A second restore finds nothing missing.
  EXPECT_EQ(RunRestore("2022", files), "");
  EXPECT_EQ(state.copiedCount.load(), 0);
  EXPECT_EQ(IndexLines().size(), before.size() + 3);
}

// Of six backup files, two are already in the index, two are withheld and two are copied. The
// trail decides for those the index lacks: a medium deleted or moved to another ID stays out. One
// whose last entry is a new recording comes back, and so does one the trail never mentions.
TEST_F(TransferFixture, ARestoreLeavesOutWhatThisStationDeletedOrFiledUnderAnotherId) {
  const std::string kept = "2022/0000000120220310090507.jpg";
  const std::string deleted = "2022/0000000220220310100000.jpg";
  const std::string refiled = "2022/0000000320220310110000.wmv";
  const std::string refiledTo = "2022/0000004220220310110000.wmv";
  const std::string takenAgain = "2022/0000000420220310120000.jpg";
  const std::string missing = "2022/0000000520220310130000.jpg";
  AddStored(kept);
  AddStored(refiledTo);
  for (const std::string& line : {kept, deleted, refiled, refiledTo, takenAgain, missing}) {
    AddBackedUp(line);
  }
  {
    // The trail as the station writes it, naming media by their full paths.
    store::AuditLog audit(work.path());
    ASSERT_TRUE(audit.Record({store::AuditKind::kDelete, 2, StorePath(deleted), -1, -1, "trash"}));
    // The entry names the medium by its new path and carries the old path as its last field. That
    // old path is what the worker has to recognise among the backup files, since only the old name
    // is missing from the index.
    ASSERT_TRUE(audit.Record(
        {store::AuditKind::kChangeId, 42, StorePath(refiledTo), 3, 42, "", StorePath(refiled)}));
    ASSERT_TRUE(
        audit.Record({store::AuditKind::kDelete, 4, StorePath(takenAgain), -1, -1, "trash"}));
    ASSERT_TRUE(audit.Record({store::AuditKind::kStill, 4, StorePath(takenAgain), -1, -1, ""}));
  }

  // The text says that two files were not restored because they had been deleted or given another
  // ID on this station.
  EXPECT_EQ(RunRestore("2022", files),
            "2件はこのステーションで削除またはID変更されたため、復元しませんでした。");

  EXPECT_EQ(FilesBelow(work.path() + "/gazou"),
            (std::set<std::string>{kept, refiledTo, takenAgain, missing}));
  const std::vector<std::string> lines = IndexLines();
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()),
            (std::set<std::string>{kept, refiledTo, takenAgain, missing}));
  EXPECT_EQ(state.allCount.load(), 6);
  EXPECT_EQ(state.copiedCount.load(), 2);
  EXPECT_EQ(state.withheldCount.load(), 2);
  EXPECT_EQ(state.failedCount.load(), 0);
  EXPECT_TRUE(state.done.load());
}

TEST_F(TransferFixture, ARestoreTellsFailedCopiesAndWithheldFilesALineEach) {
  const std::string deleted = "2022/0000000220220310100000.jpg";
  const std::string missing = "2022/0000000520220310130000.jpg";
  AddBackedUp(deleted);
  AddBackedUp(missing);
  // A trail written before the source of a change of ID was logged, with a
  // damaged line in it.
  work.WriteFile("audit.log",
                 "{\"event\":\"change-id\",\"file\":\"gazou/2022/0000004220220310100000.jpg\","
                 "\"oldId\":\"00000002\",\"newId\":\"00000042\"}\n"
                 "{\"event\":\"delete\",\"file\":\"gazou/" +
                     missing + "\n");
  files.failEveryCopy = true;

  EXPECT_EQ(RunRestore("2022", files),
            "1 file could not be copied\n"
            "1件はこのステーションで削除またはID変更されたため、復元しませんでした。");
  // One attempt only: the withheld file never reaches the copier, and the copy that failed is
  // counted as an attempt.
  EXPECT_EQ(files.copies.load(), 1);
  EXPECT_EQ(state.withheldCount.load(), 1);
  EXPECT_EQ(state.failedCount.load(), 1);
}

// Nothing was filed for 2019, so the worker has to make the year folder itself before it can copy,
// and the index gains its line as well.
TEST_F(TransferFixture, ARestoreCreatesAMissingYearFolderInTheStore) {
  const std::string line = "2019/0000000120190310090507.jpg";
  AddBackedUp(line);

  EXPECT_EQ(RunRestore("2019", files), "");

  EXPECT_EQ(work.ReadFile("gazou/" + line), "picture " + line);
  EXPECT_EQ(IndexLines(), std::vector<std::string>{line});
}

// The index line may only follow a copy that is complete. Otherwise the index would name a file
// that is not there, and a later restore would take it for present and skip it.
TEST_F(TransferFixture, AFailedRestoreCopyAddsNoIndexLineAndLeavesNoPartialFile) {
  const std::string line1 = "2022/0000000120220310090507.jpg";
  const std::string line2 = "2022/0000000220220310090508.jpg";
  AddBackedUp(line1);
  AddBackedUp(line2);
  files.failEveryCopy = true;

  EXPECT_EQ(RunRestore("2022", files), "2 files could not be copied");

  EXPECT_TRUE(IndexLines().empty());
  EXPECT_TRUE(FilesBelow(work.path() + "/gazou").empty());
  EXPECT_EQ(state.copiedCount.load(), 0);
  EXPECT_EQ(state.failedCount.load(), 2);
}

// A year without a backup folder is no error: the text is empty, nothing is counted and the run is
// done.
TEST_F(TransferFixture, ARestoreFromAMissingYearFolderEndsAtOnce) {
  EXPECT_EQ(RunRestore("2020", files), "");
  EXPECT_EQ(state.allCount.load(), 0);
  EXPECT_EQ(state.copiedCount.load(), 0);
  EXPECT_TRUE(state.done.load());
}

TEST_F(TransferFixture, ARestoreThatCannotWriteItsListSaysSoAndIsNotDone) {
  // A folder under this name makes opening the list for writing fail. The worker then gives up
  // before it copies anything, returns the reason, and leaves done false so that the run cannot be
  // taken for a finished one.
  fs::create_directory(work.path() + "/ymd_remote.txt");  // a folder in its way
  AddBackedUp("2022/0000000120220310090507.jpg");

  EXPECT_EQ(RunRestore("2022", files), "ymd_remote.txtがオープンできません");

  EXPECT_FALSE(state.done.load());
  EXPECT_TRUE(FilesBelow(work.path() + "/gazou").empty());
}

}  // namespace
}  // namespace tovira::transfers
