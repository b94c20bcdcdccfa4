// A store on another disk than the home folder: its files go to a trash at
// the top of that disk, which the purge at start then finds.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Trash.h"
#include "store/TrashPurge.h"
#include "tests/store/TempDir.h"

namespace tovira::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOtherDiskVariable = "TOVIRA_OTHER_DISK";

// Runs itself again inside a user and mount namespace with a tmpfs as the
// other disk; skipped where such a namespace cannot be made.
TEST(TrashOtherDiskTest, GoesToTheTrashOfThatDiskAndIsPurgedFromThere) {
  const char* otherDisk = std::getenv(kOtherDiskVariable);
  if (otherDisk == nullptr) {
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "no user namespaces here to mount another disk";
    }
    test::TempDir mountPoint;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string command = "unshare -rm sh -c 'mount -t tmpfs -o size=4m tovira " +
                                mountPoint.path() + " && " + kOtherDiskVariable + "=" +
                                mountPoint.path() + " exec " + self +
                                " --gtest_filter=TrashOtherDiskTest.*'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    return;
  }
  test::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_DATA_HOME", (home.path() + "/.local/share").c_str(), 1);
  const std::string store = std::string(otherDisk) + "/station/gazou";
  const std::string name = "0000000121240301090000.wmv";
  fs::create_directories(store + "/2024");
  std::ofstream(store + "/2024/" + name) << "movie";

  platform::FreedesktopTrash trash;
  ASSERT_TRUE(trash.MoveToTrash(store + "/2024/" + name));

  const std::string diskTrash = std::string(otherDisk) + "/.Trash-" + std::to_string(::getuid());
  EXPECT_TRUE(fs::exists(diskTrash + "/files/" + name));
  EXPECT_FALSE(fs::exists(home.path() + "/.local/share/Trash/files/" + name));

  // The purge looks there too: a week and a day later the movie goes.
  const auto trashes = store::StoreTrashFolders(store);
  ASSERT_EQ(trashes.size(), 2u);
  EXPECT_EQ(trashes[1].path, diskTrash);
  const store::TrashPurgeResult purged = store::PurgeTrashedRecordings(
      trashes, store, std::time(nullptr) + 8 * 24 * 3600, store::TrashPurgeLimits{});
  EXPECT_EQ(purged.removed, 1);
  EXPECT_FALSE(fs::exists(diskTrash + "/files/" + name));
}

}  // namespace
}  // namespace tovira::app
