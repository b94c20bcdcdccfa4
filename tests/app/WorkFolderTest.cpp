/*
 * Checks how the station's working folder is found, made and filled. PrepareWorkDir answers with a
 * cleaned path or a refusal text, UserWorkDir and InstalledDataDir only work out paths, and
 * CopyMissingSupplies brings help pages and templates from the data folder into the working
 * folder. Tree lists a whole folder, so comparing two lists shows leftovers as well as missing
 * entries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/WorkFolder.h"
#include "tests/store/TempDir.h"

namespace tovira::app {
namespace {

namespace fs = std::filesystem;

// Gives paths relative to root, folders included, but no contents; those need ReadFile. Sorted
// because directory iteration has no fixed order.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    entries.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(WorkFolder, AMissingFolderIsMadeWithItsParentsAndLeftEmpty) {
  test::TempDir dir;
  // Neither a nor b exists yet, and the trailing slash must be gone from the returned path.
  const WorkDirResult result = PrepareWorkDir(dir.path() + "/a/b/station/");
  // The streamed text is evaluated only when the assertion fails, so an empty refusal is never
  // dereferenced.
  ASSERT_FALSE(result.refusal) << *result.refusal;
  EXPECT_EQ(result.path, dir.path() + "/a/b/station");
  EXPECT_TRUE(fs::is_directory(result.path));
  // The write check leaves nothing behind.
  EXPECT_TRUE(fs::is_empty(result.path));
  // An existing folder serves as it is.
  dir.WriteFile("a/b/station/Tovira2data.txt", "2024/x.jpg\n");
  EXPECT_FALSE(PrepareWorkDir(dir.path() + "/a/b/station").refusal);
  EXPECT_EQ(Tree(dir.path() + "/a"),
            (std::vector<std::string>{"b", "b/station", "b/station/Tovira2data.txt"}));
}

TEST(WorkFolder, AFolderThatCannotServeIsRefusedAndNothingHalfMadeStays) {
  test::TempDir dir;
  dir.WriteFile("station", "a file where the folder should be");
  dir.WriteFile("parent/file", "a file on the way");
  struct Case {
    std::string folder;
    // A part of the refusal text, enough to tell the reasons apart.
    std::string says;
  };
  const Case cases[] = {
      {dir.path() + "/station", "is a file, not a folder"},
      {dir.path() + "/parent/file/station", "is a file, not a folder"},
      // Two levels are made before the third fails: both go again.
      {dir.path() + "/new/deeper/" + std::string(300, 'n'), "cannot be made"},
      // Refused even to root: no folder can be made in /proc, nothing written there.
      {"/proc/tovira2-station/x", "cannot be made"},
      {"/proc", "cannot be written"},
      {"", "No working folder"},
  };
  for (const Case& c : cases) {
    const WorkDirResult result = PrepareWorkDir(c.folder);
    ASSERT_TRUE(result.refusal) << c.folder;
    EXPECT_NE(result.refusal->find(c.says), std::string::npos) << *result.refusal;
  }
  // Looked at after all cases, so a leftover new or new/deeper from the 300-character name would
  // show up here.
  EXPECT_EQ(Tree(dir.path()), (std::vector<std::string>{"parent", "parent/file", "station"}));
  EXPECT_EQ(dir.ReadFile("station"), "a file where the folder should be");
}

TEST(WorkFolder, UserFolderIsTovira2InTheHomeFolder) {
  const char* previous = std::getenv("HOME");
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::string saved = previous != nullptr ? previous : "";
  setenv("HOME", "/home/doctor/", 1);
  EXPECT_EQ(UserWorkDir(), "/home/doctor/Tovira2");
  setenv("HOME", saved.c_str(), 1);
  // The data folder is sought beside the program's folder: usr/bin leads to usr/share/tovira2,
  // whatever the prefix.
  EXPECT_EQ(InstalledDataDir("/opt/x/usr/bin"), "/opt/x/usr/share/tovira2");
}

// data plays the installed data folder and work the working folder; both are new for each test.
class SuppliesTest : public testing::Test {
 protected:
  void SetUp() override {
    data.WriteFile("Tovira2_Help/tovira.html", "<html>help</html>");
    data.WriteFile("Tovira2_Help/images/keypad.png", "png");
    data.WriteFile("2pics.xlsx", "template 2");
    data.WriteFile("4pics.xlsx", "template 4");
  }
  test::TempDir data;
  test::TempDir work;
};

TEST_F(SuppliesTest, FirstStartCopiesAllAndLaterStartsOnlyWhatIsMissing) {
  EXPECT_TRUE(CopyMissingSupplies(data.path(), work.path()).empty());
  EXPECT_EQ(Tree(work.path()), Tree(data.path()));
  EXPECT_EQ(work.ReadFile("Tovira2_Help/tovira.html"), "<html>help</html>");
  EXPECT_EQ(work.ReadFile("4pics.xlsx"), "template 4");

  // The practice changes a template and the page and loses a picture.
  work.WriteFile("2pics.xlsx", "our own sheet");
  work.WriteFile("Tovira2_Help/tovira.html", "<html>our notes</html>");
  // The images folder itself stays, so the copy must look for missing files inside folders that
  // already exist.
  fs::remove(work.path() + "/Tovira2_Help/images/keypad.png");
  EXPECT_TRUE(CopyMissingSupplies(data.path(), work.path()).empty());
  EXPECT_EQ(work.ReadFile("2pics.xlsx"), "our own sheet");
  EXPECT_EQ(work.ReadFile("Tovira2_Help/tovira.html"), "<html>our notes</html>");
  EXPECT_EQ(work.ReadFile("Tovira2_Help/images/keypad.png"), "png");
  // No temporary copy is left anywhere.
  EXPECT_EQ(Tree(work.path()), Tree(data.path()));
}

TEST_F(SuppliesTest, WhatStandsInTheWayIsKeptAndTheRestCopied) {
  // The supplies have a folder of this name, so none of the help can be copied while this file
  // stands there.
  work.WriteFile("Tovira2_Help", "a file of the practice");
  // A link to a folder where a file is expected, pointing back at the supplies: it must be neither
  // replaced nor followed.
  fs::create_directory_symlink(data.path(), work.path() + "/4pics.xlsx");
  // The result is empty here too, so names left alone because something stands there are not
  // reported.
  EXPECT_TRUE(CopyMissingSupplies(data.path(), work.path()).empty());
  EXPECT_EQ(work.ReadFile("Tovira2_Help"), "a file of the practice");
  EXPECT_TRUE(fs::is_symlink(work.path() + "/4pics.xlsx"));
  EXPECT_EQ(work.ReadFile("2pics.xlsx"), "template 2");

  // A build that is not installed has no data folder: nothing to copy.
  test::TempDir empty;
  // The source does not exist; the call must return normally and make nothing in the target.
  EXPECT_TRUE(CopyMissingSupplies(empty.path() + "/share/tovira2", empty.path()).empty());
  EXPECT_TRUE(fs::is_empty(empty.path()));
}

}  // namespace
}  // namespace tovira::app
