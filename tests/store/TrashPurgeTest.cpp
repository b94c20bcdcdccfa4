// The purge of the station's own movies from the trash, with a trash folder
// of the test's own and a clock it sets.

#include "store/TrashPurge.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/store/TempDir.h"

namespace tovira::store {
namespace {

namespace fs = std::filesystem;

// A day in seconds, the unit in which ages and the age limit are reckoned.
constexpr std::int64_t kDay = 24 * 3600;

// 2024-03-20 12:00:00 local time: the test's "now".
std::time_t Now() {
  std::tm local{};
  local.tm_year = 124;
  local.tm_mon = 2;
  local.tm_mday = 20;
  local.tm_hour = 12;
  // A negative value lets mktime work out whether daylight saving time applies on that date.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// Store and trash lie side by side in one temporary folder, so a test can name paths inside the
// store, beside it and outside it. Nothing exists until Trash or WriteFile creates it.
class TrashPurgeTest : public testing::Test {
 protected:
  std::string store() const { return dir.path() + "/station/gazou"; }
  std::string trash() const { return dir.path() + "/Trash"; }

  // Trashes a file of `bytes` bytes under `name`, from `originalPath`,
  // `daysAgo` days before now (the info line as given when `info` is set).
  void Trash(const std::string& name, const std::string& originalPath, int daysAgo,
             std::size_t bytes = 10, const std::string& info = {}) {
    dir.WriteFile("Trash/files/" + name, std::string(bytes, 'x'));
    // The age is carried by the deletion date alone, since the file itself is written at the
    // moment of the test. The ages used stay at least a day away from the seven-day limit, so an
    // hour's clock change in between does not matter.
    const std::time_t when = Now() - daysAgo * kDay;
    std::tm local{};
    localtime_r(&when, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    dir.WriteFile("Trash/info/" + name + ".trashinfo",
                  info.empty() ? "[Trash Info]\nPath=" + originalPath + "\nDeletionDate=" + date + "\n"
                               : info);
  }
  // An entry is a file and its information file; it counts as kept only while both are there.
  bool InTrash(const std::string& name) const {
    return fs::exists(trash() + "/files/" + name) &&
           fs::exists(trash() + "/info/" + name + ".trashinfo");
  }
  // The default budget is far above the few bytes the tests trash by default, so only age decides
  // unless a test passes a smaller one. The empty second member means that this trash has no top
  // folder for relative paths.
  TrashPurgeResult Purge(std::int64_t budget = 1'000'000) {
    return PurgeTrashedRecordings({{trash(), {}}}, store(), Now(),
                                  TrashPurgeLimits{7 * kDay, budget});
  }

  test::TempDir dir;
};

TEST_F(TrashPurgeTest, RemovesOwnOldMoviesAndKeepsEverythingElse) {
  // In these names the year after the eight-digit ID tells the kinds apart: 2124 is a temporary
  // recording, 2024 a clip or still. Past seven days both kinds of movie go, but stills stay.
  const std::string year = store() + "/2024/";
  Trash("0000012321240301090000.wmv", year + "0000012321240301090000.wmv", 10);  // own, old
  Trash("0000012320240301090000.wmv", year + "0000012320240301090000.wmv", 8);   // own clip, old
  Trash("0000012321240318090000.wmv", year + "0000012321240318090000.wmv", 2);   // own, new
  Trash("0000012320240301090001.jpg", year + "0000012320240301090001.jpg", 30);  // own still
  Trash("holiday.wmv", dir.path() + "/Videos/holiday.wmv", 30);                   // foreign
  Trash("gazou.wmv", dir.path() + "/station/gazou2/x.wmv", 30);                   // beside the store
  // The path starts with the store's own path but resolves to Videos in the temporary folder, so
  // comparing prefixes without resolving ".." would take a foreign movie. The entry before it
  // likewise guards against "gazou2" passing for "gazou".
  Trash("escape.wmv", store() + "/../../Videos/escape.wmv", 30);                  // leaves the store
  // A percent-encoded path of the store still names it.
  Trash("0000012321240302090000.2.wmv", year + "%30000012321240302090000.wmv", 9);
  // Recordings in H.264 go as the others do.
  Trash("0000012321240303090000.mp4", year + "0000012321240303090000.mp4", 10);  // own, old
  Trash("0000012321240319090000.mp4", year + "0000012321240319090000.mp4", 1);   // own, new
  Trash("holiday.mp4", dir.path() + "/Videos/holiday.mp4", 30);                  // foreign

  const TrashPurgeResult result = Purge();

  // Two .wmv files, the percent-encoded entry and one .mp4 go. In the encoded entry "%30" stands
  // for the digit 0, and its name in the trash has an extra ".2", so ownership has to come from
  // the recorded path and not from the trash name.
  EXPECT_EQ(result.removed, 4);
  EXPECT_FALSE(InTrash("0000012321240301090000.wmv"));
  EXPECT_FALSE(InTrash("0000012320240301090000.wmv"));
  EXPECT_FALSE(InTrash("0000012321240302090000.2.wmv"));
  EXPECT_FALSE(InTrash("0000012321240303090000.mp4"));
  for (const char* kept :
       {"0000012321240318090000.wmv", "0000012320240301090001.jpg", "holiday.wmv", "gazou.wmv",
        "escape.wmv", "0000012321240319090000.mp4", "holiday.mp4"}) {
    EXPECT_TRUE(InTrash(kept)) << kept;
  }
}

TEST_F(TrashPurgeTest, TheBudgetTakesTheOldestTemporaryRecordingsFirst) {
  const std::string year = store() + "/2024/";
  // Everything here is younger than seven days, so only the budget can remove anything. The clips
  // and the foreign movie are 5000 bytes each, which would show at once if they were counted.
  Trash("0000000121240315090000.wmv", year + "0000000121240315090000.wmv", 5, 400);
  Trash("0000000221240316090000.wmv", year + "0000000221240316090000.wmv", 4, 400);
  Trash("0000000321240317090000.wmv", year + "0000000321240317090000.wmv", 3, 400);
  Trash("0000000420240314090000.wmv", year + "0000000420240314090000.wmv", 6, 5000);  // a clip
  Trash("big.wmv", "/elsewhere/big.wmv", 6, 5000);
  // Recordings of both formats count against one budget.
  Trash("0000000521240314120000.mp4", year + "0000000521240314120000.mp4", 6, 300);
  Trash("0000000621240318090000.mp4", year + "0000000621240318090000.mp4", 2, 300);
  Trash("0000000720240314090000.mp4", year + "0000000720240314090000.mp4", 6, 5000);  // a clip

  const TrashPurgeResult result = Purge(1300);

  // 1800 bytes of recordings over a budget of 1300: the two oldest go.
  EXPECT_EQ(result.removed, 2);
  // The six-day-old .mp4 goes first, leaving 1500 bytes, still too many; the five-day-old .wmv
  // follows, leaving 1100, and the purge stops there. 300 and 400 make the 700 freed.
  EXPECT_EQ(result.bytesFreed, 700);
  EXPECT_FALSE(InTrash("0000000521240314120000.mp4"));
  EXPECT_FALSE(InTrash("0000000121240315090000.wmv"));
  EXPECT_TRUE(InTrash("0000000221240316090000.wmv"));
  EXPECT_TRUE(InTrash("0000000321240317090000.wmv"));
  EXPECT_TRUE(InTrash("0000000621240318090000.mp4"));
  EXPECT_TRUE(InTrash("0000000420240314090000.wmv"));  // a clip waits for its age
  EXPECT_TRUE(InTrash("0000000720240314090000.mp4"));
  EXPECT_TRUE(InTrash("big.wmv"));
}

TEST_F(TrashPurgeTest, BrokenEntriesAreLeftAlone) {
  const std::string path = store() + "/2024/0000000121240301090000.wmv";
  struct Case {
    const char* name;
    std::string info;
  };
  // Each entry has one defect, and the path and dates used are otherwise those of an old recording
  // of the store, so an entry read too leniently would be removed. The last one passes its length
  // because its NUL bytes would otherwise end the string at once.
  const Case cases[] = {
      {"a.wmv", "Path=" + path + "\nDeletionDate=2024-03-01T09:00:00\n"},  // no header
      {"b.wmv", "[Trash Info]\nPath=" + path + "\n"},                      // no date
      {"c.wmv", "[Trash Info]\nPath=" + path + "\nDeletionDate=yesterday\n"},
      {"d.wmv", "[Trash Info]\nPath=" + path + "%zz\nDeletionDate=2024-03-01T09:00:00\n"},
      {"e.wmv", "[Trash Info]\nPath=2024/x.wmv\nDeletionDate=2024-03-01T09:00:00\n"},  // relative
      {"f.wmv", std::string("\0\0\0", 3)},
  };
  for (const Case& c : cases) {
    Trash(c.name, path, 30, 10, c.info);
  }
  // An information file without its file, and a folder in the trash.
  dir.WriteFile("Trash/info/gone.wmv.trashinfo",
                "[Trash Info]\nPath=" + path + "\nDeletionDate=2024-03-01T09:00:00\n");
  // The information is valid and old enough, but the trashed item is a folder, which must stay
  // together with its contents.
  dir.WriteFile("Trash/files/folder.wmv/inside", "x");
  dir.WriteFile("Trash/info/folder.wmv.trashinfo",
                "[Trash Info]\nPath=" + path + "\nDeletionDate=2024-03-01T09:00:00\n");

  // A budget of 0 leaves no room for any recording, so nothing here is spared merely for fitting
  // within the limit.
  EXPECT_EQ(Purge(0).removed, 0);
  for (const Case& c : cases) {
    EXPECT_TRUE(InTrash(c.name)) << c.name;
  }
  EXPECT_TRUE(fs::exists(trash() + "/files/folder.wmv/inside"));
}

TEST_F(TrashPurgeTest, ATrashAtTheTopOfTheDiskNamesPathsFromThere) {
  // "$topdir/.Trash-$uid" names "station/gazou/…" relative to the top.
  Trash("0000000121240301090000.wmv", "station/gazou/2024/0000000121240301090000.wmv", 10);
  // The second member is the top folder from which the relative path is resolved, giving a path
  // inside the store. Without it, such a path is left alone, as in the case marked relative above.
  const TrashPurgeResult result = PurgeTrashedRecordings(
      {{trash(), dir.path()}}, store(), Now(), TrashPurgeLimits{7 * kDay, 1'000'000});
  EXPECT_EQ(result.removed, 1);
  // A missing trash is no error.
  EXPECT_EQ(PurgeTrashedRecordings({{dir.path() + "/none", {}}}, store(), Now(), {}).removed, 0);
}

TEST_F(TrashPurgeTest, ATrashThatLeadsIntoTheStoreRemovesNothingFromIt) {
  // A kept recording of the store, a month old, that a trash entry names.
  const std::string name = "0000000120240220090000.wmv";
  dir.WriteFile("station/gazou/2024/" + name, "kept movie");
  Trash(name, store() + "/2024/" + name, 30);
  // Removes the real folder but keeps the information file, so that the name "files" is free for
  // the link made by the first case.
  fs::remove_all(trash() + "/files");
  struct Case {
    const char* name;
    std::function<TrashFolder()> make;
  };
  const Case cases[] = {
      {"its files folder is a link to the year folder",
       [&] {
         // Through this link the entry's file is the store's own kept movie, so deleting it by its
         // path in the trash would delete the recording.
         fs::create_directory_symlink(store() + "/2024", trash() + "/files");
         return TrashFolder{trash(), {}};
       }},
      {"a trash at the top of the disk that is a link to such a folder",
       [&] {
         fs::create_directories(dir.path() + "/real/info");
         // Without the recursive option, copy takes the files lying directly in the folder, which
         // is enough to bring over the entry's information file.
         fs::copy(trash() + "/info", dir.path() + "/real/info");
         fs::create_directory_symlink(store() + "/2024", dir.path() + "/real/files");
         fs::create_directory_symlink(dir.path() + "/real", dir.path() + "/.Trash-link");
         return TrashFolder{dir.path() + "/.Trash-link", dir.path()};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrashFolder hostile = c.make();
    // The movie is past the age limit and the budget is 0, so only the links can be the reason for
    // removing nothing.
    EXPECT_EQ(PurgeTrashedRecordings({hostile}, store(), Now(), TrashPurgeLimits{7 * kDay, 0}).removed,
              0);
    EXPECT_EQ(dir.ReadFile("station/gazou/2024/" + name), "kept movie");
    // remove deletes the link and not the folder it points to, so the store stays whole for the
    // next case. In the second case there is nothing under this name, which is no error.
    fs::remove(trash() + "/files");
  }
}

// A trash is accepted only if it is a real folder belonging to the user. Inside a shared .Trash,
// the sticky bit is required as well, because it keeps other users from renaming or deleting the
// user's folder there.
TEST(TopDirTrashes, OnlyTrashesNoOtherUserCanHaveMadeOrSwapped) {
  const std::string uid = std::to_string(::getuid());
  struct Case {
    const char* name;
    std::function<void(const std::string& top)> make;
    std::vector<std::string> found;  // below the top folder
  };
  const Case cases[] = {
      {"the user's own .Trash-$uid", [&](const std::string& top) {
         fs::create_directory(top + "/.Trash-" + uid);
       }, {"/.Trash-" + uid}},
      {".Trash-$uid that is a link", [&](const std::string& top) {
         fs::create_directory(top + "/elsewhere");
         fs::create_directory_symlink(top + "/elsewhere", top + "/.Trash-" + uid);
       }, {}},
      {"a shared .Trash with the sticky bit", [&](const std::string& top) {
         fs::create_directories(top + "/.Trash/" + uid);
         // fs::permissions sets the mode exactly, unaffected by the umask, so this case and the
         // next differ in the sticky bit alone.
         fs::permissions(top + "/.Trash", fs::perms::all | fs::perms::sticky_bit);
       }, {"/.Trash/" + uid}},
      {"a shared .Trash without the sticky bit", [&](const std::string& top) {
         fs::create_directories(top + "/.Trash/" + uid);
         fs::permissions(top + "/.Trash", fs::perms::all);
       }, {}},
      {"a shared .Trash that is a link", [&](const std::string& top) {
         fs::create_directories(top + "/shared/" + uid);
         fs::permissions(top + "/shared", fs::perms::all | fs::perms::sticky_bit);
         fs::create_directory_symlink(top + "/shared", top + "/.Trash");
       }, {}},
      {"a $uid folder in .Trash that is a link", [&](const std::string& top) {
         fs::create_directories(top + "/.Trash");
         fs::create_directory(top + "/mine");
         fs::permissions(top + "/.Trash", fs::perms::all | fs::perms::sticky_bit);
         fs::create_directory_symlink(top + "/mine", top + "/.Trash/" + uid);
       }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh top folder, so what one case creates cannot be found by the next.
    test::TempDir top;
    c.make(top.path());
    std::vector<std::string> found;
    for (const TrashFolder& trash : TopDirTrashFolders(top.path())) {
      // The top folder must come along with each trash, because the purge needs it to resolve
      // relative paths.
      EXPECT_EQ(trash.topDir, top.path());
      found.push_back(trash.path.substr(top.path().size()));
    }
    EXPECT_EQ(found, c.found);
  }
  // Another user's folder under the user's name (only root can make one here).
  if (::getuid() == 0) {
    test::TempDir top;
    fs::create_directory(top.path() + "/.Trash-0");
    // Giving a folder to another user takes root's rights, hence the condition above. The name
    // fits user 0, so only the owner can be the reason for leaving it out.
    ASSERT_EQ(::chown((top.path() + "/.Trash-0").c_str(), 65534, 65534), 0);
    EXPECT_TRUE(TopDirTrashFolders(top.path()).empty());
  }
}

}  // namespace
}  // namespace tovira::store
