// What the station creates is private to the user; folders that exist keep
// their modes, and the store is found open when others can get into it.

#include "store/Privacy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/store/TempDir.h"

namespace tovira::store {
namespace {

namespace fs = std::filesystem;

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. If
// stat fails, the expectation is recorded and the zeroed structure yields mode 0.
mode_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

TEST(Privacy, NewFoldersArePrivateAndExistingOnesKeepTheirModes) {
  test::TempDir dir;
  const std::string work = dir.path() + "/work";
  // The mode is set by chmod afterwards because the one given at creation is subject to the umask.
  // 0750 differs from the 0700 of new folders, so a changed mode would show.
  fs::create_directory(work);
  ::chmod(work.c_str(), 0750);

  ASSERT_FALSE(MakePrivateFolders(work + "/gazou/2026"));
  ASSERT_FALSE(MakePrivateFolders(work + "/gazou/2026/"));  // all there: nothing changes

  EXPECT_EQ(ModeOf(work), 0750u);
  EXPECT_EQ(ModeOf(work + "/gazou"), 0700u);
  EXPECT_EQ(ModeOf(work + "/gazou/2026"), 0700u);

  dir.WriteFile("work/file", "x");
  // A regular file stands where a folder is needed, and the error has to say so.
  EXPECT_EQ(MakePrivateFolders(work + "/file/2026"), std::errc::not_a_directory);
}

TEST(Privacy, TheStoreIsOpenWhenEveryFolderDownToItLetsOthersPass) {
  struct Case {
    const char* name;
    mode_t top;  // the folder the working folder lies in
    mode_t work;
    mode_t gazou;
    std::vector<std::string> open;  // below the top folder
  };
  // Others need only the search right to pass, so 0711 counts as open. The year folder is 0755 in
  // each case, yet it is listed only when all folders above it are open too.
  const Case cases[] = {
      {"all private", 0700, 0700, 0700, {}},
      {"made before, readable by all", 0755, 0755, 0755, {"work", "work/gazou", "work/gazou/2026"}},
      {"a closed folder above keeps everyone out", 0700, 0755, 0755, {}},
      {"a closed working folder keeps everyone out", 0755, 0700, 0755, {}},
      {"only the working folder is open", 0755, 0711, 0700, {"work"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string work = dir.path() + "/work";
    fs::create_directories(work + "/gazou/2026");
    ::chmod((work + "/gazou/2026").c_str(), 0755);
    ::chmod((work + "/gazou").c_str(), c.gazou);
    ::chmod(work.c_str(), c.work);
    ::chmod(dir.path().c_str(), c.top);

    std::vector<std::string> expected;
    for (const std::string& below : c.open) {
      expected.push_back(dir.path() + "/" + below);
    }
    // The expected order is from the outside in. "dicom_queue" is never created: a missing folder
    // is neither listed nor an error.
    EXPECT_EQ(FoldersOpenToOthers(work, {"gazou", "dicom_queue"}), expected);
    const auto message = StoreOpenToOthersMessage(work, {"gazou", "dicom_queue"});
    EXPECT_EQ(message.has_value(), !expected.empty());
    if (message) {
      EXPECT_NE(message->find("chmod -R go-rwx " + work), std::string::npos) << *message;
    }
    ::chmod(dir.path().c_str(), 0700);
  }
}

}  // namespace
}  // namespace tovira::store
