// The start after a crash: files left half written under in-progress names
// go (and nothing else does), recordings the crash cut off are repaired and
// go to the trash, and the user is told once where they are.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/Leftovers.h"
#include "capture/MovieReader.h"
#include "capture/MovieRepair.h"
#include "tests/capture/CutOffMovie.h"
#include "tests/store/TempDir.h"
#include "tests/support/RecordingPlatform.h"

namespace tovira::app {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Count(const std::vector<std::string>& texts, const std::string& part) {
  return static_cast<int>(std::count_if(texts.begin(), texts.end(), [&](const std::string& text) {
    return text.find(part) != std::string::npos;
  }));
}

// A trash that takes files into a folder of its own, noting how each movie
// was when it came.
class FolderTrash final : public platform::Trash {
 public:
  explicit FolderTrash(std::string folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
  }
  bool MoveToTrash(const std::string& path) override {
    moved.push_back(path);
    conditions.push_back(capture::CheckMovie(path).condition);
    std::error_code error;
    fs::rename(path, Trashed(path), error);
    return !error;
  }
  std::string Trashed(const std::string& path) const {
    return folder_ + "/" + fs::path(path).filename().string();
  }
  std::vector<std::string> moved;
  std::vector<capture::MovieCondition> conditions;

 private:
  std::string folder_;
};

// A working folder with a store of two years, as the station leaves it.
class LeftoversTest : public testing::Test {
 protected:
  LeftoversTest() {
    fs::create_directories(Path("gazou/2023"));
    fs::create_directories(Path("gazou/2024"));
  }

  std::string Path(const std::string& relative) const { return dir.path() + "/" + relative; }

  LeftoversReport Clear() { return ClearLeftovers(dir.path(), trash, prompts); }

  test::TempDir dir;
  test::RecordingTrash trash;
  test::RecordingPrompts prompts;
};

TEST_F(LeftoversTest, OnlyTheStationsOwnInProgressFilesGoAndOnlyFromItsOwnFolders) {
  struct Case {
    const char* relative;
    bool removed;
  };
  const Case cases[] = {
      // What the store writes until it is complete: stills, copies, clips, restores.
      {"gazou/2024/~0000123420240310090507-jpg.part", true},
      {"gazou/2024/~0000123420240310090507-wmv.part", true},
      {"gazou/2024/~0000123420240310090508-wmv.part.asf", true},
      {"gazou/2024/~0000123420240310090509-wmv.part.new.asf", true},
      {"gazou/2024/~0000123420240310090513-mp4.part", true},
      {"gazou/2024/~0000123420240310090514-mp4.part.mp4", true},
      {"gazou/2024/~0000123420240310090515-mp4.part.new.mp4", true},
      {"gazou/2023/~00123420230310090507-jpg.part", true},  // an old six-digit ID
      // The archive queue's objects, records and streams being written.
      {"dicom_queue/0000123420240310090507.jpg.dcm.part", true},
      {"dicom_queue/0000123420240310090507.jpg.dcm.info.part", true},
      {"dicom_queue/0000123420240310090510.wmv.dcm.stream.part", true},
      // Media, and names that only look like the in-progress ones.
      {"gazou/2024/0000123420240310090507.jpg", false},
      {"gazou/2024/0000123420240310090507.wmv", false},
      {"gazou/2024/0000123420240310090507.mp4", false},
      {"gazou/2024/~0000123420240310090507-mp4.part.mp4.bak", false},
      {"gazou/2024/~0000123420240310090507-jpg.part.bak", false},
      {"gazou/2024/~0000123420240310090507.jpg.part", false},
      {"gazou/2024/~000012342024031009050-jpg.part", false},
      {"gazou/2024/~0000123420240310090507-.part", false},
      {"gazou/2024/~notes.part", false},
      {"gazou/2024/notes.part", false},
      {"gazou/2024/0000123420240310090507-jpg.part", false},
      {"dicom_queue/0000123420240310090507.jpg.dcm", false},
      {"dicom_queue/0000123420240310090507.jpg.dcm.info", false},
      {"dicom_queue/notes.part", false},
      {"dicom_queue/.dcm.part", false},
      // The right names in folders the station does not write them in.
      {"gazou/~0000123420240310090507-jpg.part", false},
      {"gazou/photos/~0000123420240310090507-jpg.part", false},
      {"~0000123420240310090507-jpg.part", false},
      {"dicom_queue/sub/0000123420240310090507.jpg.dcm.part", false},
  };
  for (const Case& c : cases) {
    dir.WriteFile(c.relative, "data");
  }
  // Not a file: a folder, and a link whose target is someone else's.
  fs::create_directories(Path("gazou/2024/~0000123420240310090511-jpg.part"));
  dir.WriteFile("elsewhere/keep.txt", "theirs");
  fs::create_symlink(Path("elsewhere/keep.txt"),
                     Path("gazou/2024/~0000123420240310090512-jpg.part"));

  const LeftoversReport report = Clear();

  for (const Case& c : cases) {
    EXPECT_EQ(!fs::exists(Path(c.relative)), c.removed) << c.relative;
  }
  EXPECT_EQ(report.removed.size(),
            static_cast<std::size_t>(std::count_if(std::begin(cases), std::end(cases),
                                                   [](const Case& c) { return c.removed; })));
  EXPECT_TRUE(fs::is_directory(Path("gazou/2024/~0000123420240310090511-jpg.part")));
  EXPECT_TRUE(fs::is_symlink(Path("gazou/2024/~0000123420240310090512-jpg.part")));
  EXPECT_EQ(dir.ReadFile("elsewhere/keep.txt"), "theirs");
  // Nothing was cut off: nothing to tell, nothing to the trash.
  EXPECT_TRUE(prompts.messages.empty());
  EXPECT_TRUE(trash.moved.empty());
}

TEST_F(LeftoversTest, CutOffRecordingsAreRepairedThenTrashedAndTheUserIsToldOnceWhereTheyAre) {
  const std::string cutOff = Path("gazou/2024/0000123421240310090507.wmv");
  const std::string cutOffMp4 = Path("gazou/2024/0000123421240310090508.mp4");
  const std::string garbage = Path("gazou/2023/0000123421230310090507.wmv");
  const std::string stopped = Path("gazou/2024/0000123421240310100000.wmv");
  const std::string kept = Path("gazou/2024/0000123420240310110000.wmv");
  ASSERT_TRUE(test::RecordAndKill(cutOff, 90));
  ASSERT_TRUE(test::RecordAndKill(cutOffMp4, 90));
  dir.WriteFile("gazou/2023/0000123421230310090507.wmv", "no movie\n");
  // A recording stopped but not yet kept is whole: it waits for the end of
  // the station. A kept movie is the user's, whatever it holds.
  test::RecordComplete(stopped, 15);
  fs::copy_file(cutOff, kept);
  // A repair left half done by an earlier crash goes before the new one.
  dir.WriteFile("gazou/2024/~0000123421240310090507-wmv.part", "half");
  const std::string garbageBytes = ReadBytes(garbage);
  const std::string stoppedBytes = ReadBytes(stopped);
  const std::string keptBytes = ReadBytes(kept);

  FolderTrash folderTrash(Path("trash"));
  const LeftoversReport report = ClearLeftovers(dir.path(), folderTrash, prompts);

  // Repaired first, then to the trash, where it plays with its length: a
  // recording of either format.
  EXPECT_EQ(folderTrash.moved, (std::vector<std::string>{garbage, cutOff, cutOffMp4}));
  EXPECT_EQ(folderTrash.conditions,
            (std::vector<capture::MovieCondition>{capture::MovieCondition::kUnreadable,
                                                  capture::MovieCondition::kComplete,
                                                  capture::MovieCondition::kComplete}));
  // An MP4 keeps its whole seconds (a fragment each), an ASF nearly every frame.
  for (const auto& [recording, leastFrames] : {std::pair{cutOff, 31}, std::pair{cutOffMp4, 30}}) {
    const std::string trashed = folderTrash.Trashed(recording);
    const int frames = capture::MovieReader(trashed).frameCount();
    EXPECT_GE(frames, leastFrames) << recording;
    std::vector<int> ascending(static_cast<std::size_t>(std::max(frames, 0)));
    for (int k = 0; k < frames; ++k) {
      ascending[static_cast<std::size_t>(k)] = k;
    }
    EXPECT_EQ(test::CutOffIndices(trashed), ascending) << recording;
  }
  // What cannot be repaired goes as it was; the rest stays as it was.
  EXPECT_EQ(ReadBytes(folderTrash.Trashed(garbage)), garbageBytes);
  EXPECT_EQ(ReadBytes(stopped), stoppedBytes);
  EXPECT_EQ(ReadBytes(kept), keptBytes);
  EXPECT_FALSE(fs::exists(Path("gazou/2024/~0000123421240310090507-wmv.part")));

  ASSERT_EQ(report.recordings.size(), 3u);
  ASSERT_EQ(prompts.messages.size(), 1u);
  const std::string& message = prompts.messages[0];
  EXPECT_EQ(Count(prompts.messages, cutOff), 1);
  EXPECT_EQ(Count(prompts.messages, cutOffMp4), 1);
  EXPECT_EQ(Count(prompts.messages, garbage), 1);
  EXPECT_EQ(Count(prompts.messages, stopped), 0);
  EXPECT_EQ(Count(prompts.messages, kept), 0);
  EXPECT_NE(message.find("trash"), std::string::npos) << message;
  EXPECT_NE(message.find("restored"), std::string::npos) << message;
  // Each under what became of it.
  EXPECT_LT(message.find("Repaired and moved to the trash"), message.find(cutOff)) << message;
  EXPECT_LT(message.find("Could not be repaired"), message.find(garbage)) << message;
  EXPECT_GT(message.find("Could not be repaired"), message.find(cutOff)) << message;
}

TEST_F(LeftoversTest, ARepairedRecordingTheTrashRefusesStaysInPlaceAndTheMessageSaysSo) {
  const std::string cutOff = Path("gazou/2024/0000123421240310090507.wmv");
  ASSERT_TRUE(test::RecordAndKill(cutOff, 60));
  trash.succeed = false;

  const LeftoversReport report = Clear();

  ASSERT_EQ(report.recordings.size(), 1u);
  EXPECT_TRUE(report.recordings[0].repaired);
  EXPECT_FALSE(report.recordings[0].inTrash);
  // Repaired where it is, so the index takes it as a movie that plays and
  // the end of the station moves it to the trash again.
  EXPECT_EQ(capture::CheckMovie(cutOff).condition, capture::MovieCondition::kComplete);
  EXPECT_EQ(Count(prompts.messages, cutOff + " can't be deleted."), 1);
  EXPECT_EQ(Count(prompts.messages, "Left where they are"), 1);
  EXPECT_EQ(Count(prompts.messages, "Repaired and moved to the trash"), 0);
}

}  // namespace
}  // namespace tovira::app
