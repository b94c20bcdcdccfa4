// Year folders that are symbolic links (old years moved to another disk).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "store/MediaIndex.h"
#include "tests/store/TempDir.h"

namespace tovira::store {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> IndexLines(const test::TempDir& work) {
  std::istringstream text(work.ReadFile(std::string(kIndexFileName)));
  std::vector<std::string> lines;
  for (std::string line; std::getline(text, line);) {
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(MediaIndexLinksTest, FollowsYearFolderLinksOnlyAndStopsLoops) {
  test::TempDir work;
  test::TempDir otherDisk;
  work.WriteFile("gazou/2024/0000000120240301090000.jpg", "x");
  otherDisk.WriteFile("2019/0000000220190301090000.jpg", "x");
  otherDisk.WriteFile("2019/old/0000000320190301090000.jpg", "x");
  otherDisk.WriteFile("2018/0000000420180301090000.jpg", "x");
  otherDisk.WriteFile("misc/0000000520170301090000.jpg", "x");
  const std::string store = work.path() + "/gazou/";
  fs::create_directory_symlink(otherDisk.path() + "/2019", store + "2019");
  // A link that leads back to the store itself, and one to a year already indexed.
  fs::create_directory_symlink(work.path() + "/gazou", store + "2017");
  fs::create_directory_symlink(store + "2024", store + "2016");
  // Inside a followed year, a link back up; and a link that is no year.
  fs::create_directory_symlink(otherDisk.path(), otherDisk.path() + "/2019/2015");
  fs::create_directory_symlink(otherDisk.path() + "/misc", store + "misc");
  // A link to a file and a dangling link.
  fs::create_symlink(otherDisk.path() + "/2018/0000000420180301090000.jpg", store + "2014");
  fs::create_directory_symlink(otherDisk.path() + "/none", store + "2013");

  MediaIndex index(work.path());
  const std::optional<int> count = index.Rebuild();

  const std::vector<std::string> expected = {
      "2019/0000000220190301090000.jpg",
      "2024/0000000120240301090000.jpg",
      "/old/0000000320190301090000.jpg",  // a sub-folder keeps the store's line form
  };
  std::vector<std::string> sortedExpected = expected;
  std::sort(sortedExpected.begin(), sortedExpected.end());
  EXPECT_EQ(IndexLines(work), sortedExpected);
  EXPECT_EQ(count, 3);
}

}  // namespace
}  // namespace tovira::store
