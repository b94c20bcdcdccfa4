/*
 * Starts the station under conditions that stop it and checks three things: the value InitInstance
 * returns, the messages shown and what is on disk afterwards. The fixture gives each test its own
 * runtime and current folder and hands the app a RecordingPrompts, so the user's messages can be
 * compared as text. Each test sets one obstacle in place before calling Start, and none gets as
 * far as a running station. A stopped start returns non-zero, except for a second copy, which
 * returns 0.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLockFile>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/StationApp.h"
#include "platform/SingleInstance.h"
#include "tests/store/TempDir.h"
#include "tests/support/RecordingPlatform.h"
#include "window/MainWindow.h"

namespace tovira::app {
namespace {

using test::RecordingPrompts;

// Runs the station's start in a working folder of its own; the lock of the
// single instance lives in a runtime folder of its own too.
class StartUpTest : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::create_directories(dir.path() + "/run");
    // The XDG rules require a runtime folder that only its owner can enter.
    std::filesystem::permissions(dir.path() + "/run", std::filesystem::perms::owner_all);
    // Has to happen before a StationApp or SingleInstance is made, or the test would meet the lock
    // of a station running on this machine.
    setenv("XDG_RUNTIME_DIR", (dir.path() + "/run").c_str(), 1);
    workDir = dir.path() + "/station";
    std::filesystem::create_directories(workDir);
  }
  // Leaves the temporary folder before dir is destroyed; in a removed folder, current_path() in
  // the next SetUp would throw.
  void TearDown() override { std::filesystem::current_path(previous_); }

  // Without options the station works in the current folder, workDir. When a test names another
  // folder in the options, workDir is only where the process stands at first and should stay
  // empty.
  int Start(StartOptions options = {}) {
    std::filesystem::current_path(workDir);
    StationApp app(std::move(options), &prompts);
    return app.InitInstance();
  }

  test::TempDir dir;
  std::string workDir;
  RecordingPrompts prompts;

 private:
  std::filesystem::path previous_;
};

TEST_F(StartUpTest, DamagedSettingsEndTheStartWithAFailure) {
  const std::string damaged = "(*)Video Capture size(x,y):12800,7200\n";
  dir.WriteFile("station/Tovira2config.ini", damaged);

  EXPECT_NE(Start(), 0);

  // An ASSERT, because the lines below index the first element.
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.captions[0], "Tovira2");
  EXPECT_EQ(prompts.messages[0],
            "LoadCon Tovira2config.ini is destroyed.\n"
            "Delete the Tovira2config.ini of the working folder and start Tovira2 again: it "
            "starts with the default settings and writes a new Tovira2config.ini when it ends.");
  // Nothing was written: not the settings, not the index, not the store.
  EXPECT_EQ(dir.ReadFile("station/Tovira2config.ini"), damaged);
  EXPECT_FALSE(std::filesystem::exists(workDir + "/Tovira2data.txt"));
  EXPECT_FALSE(std::filesystem::exists(workDir + "/gazou"));
}

TEST_F(StartUpTest, ASecondCopyIsRefusedAndTouchesNothing) {
  // Holds the lock under the station's own title until the test ends, so Start finds it taken
  // although both are in one process.
  platform::SingleInstance first(window::kTitle);
  ASSERT_TRUE(first.acquired());

  EXPECT_EQ(Start(), 0);

  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.captions[0], window::kTitle);
  EXPECT_EQ(prompts.messages[0], "Now running !");
  EXPECT_TRUE(std::filesystem::is_empty(workDir));
}

TEST_F(StartUpTest, ATooLongWorkingFolderIsRefused) {
  workDir = dir.path();
  // Each round adds 30 characters, so a path of 20 grows to 260, passes the test once more and
  // ends at 290. Short pieces are needed because a single name may not exceed 255 bytes.
  while (workDir.size() <= 262) {
    workDir += "/working-folder-of-the-station";
  }
  // The folder must exist: Start changes into it first, and the refusal should be about length
  // only.
  std::filesystem::create_directories(workDir);

  EXPECT_NE(Start(), 0);

  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_NE(prompts.messages[0].find("262"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(workDir));
}

TEST_F(StartUpTest, AWorkingFolderThatCannotBeMadeEndsTheStartWithAFailure) {
  dir.WriteFile("taken", "a file where a folder of the path should be");
  StartOptions options;
  options.workDir = dir.path() + "/taken/station";
  options.dataDir = dir.path() + "/share/tovira2";
  // Gives the start something to copy, so going on after the failure would leave a trace.
  dir.WriteFile("share/tovira2/2pics.xlsx", "template");

  EXPECT_NE(Start(options), 0);

  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0], "The working folder " + dir.path() +
                                     "/taken/station cannot be made: " + dir.path() +
                                     "/taken is a file, not a folder.");
  EXPECT_EQ(dir.ReadFile("taken"), "a file where a folder of the path should be");
  // The start stopped before anything was written in the current folder either.
  EXPECT_TRUE(std::filesystem::is_empty(workDir));
}

TEST_F(StartUpTest, ANamedWorkingFolderIsMadeAndSuppliedBeforeTheSettingsAreRead) {
  // The damaged settings end the start right after the folder was prepared,
  // so the test sees the folder as the station would work in it.
  const std::string named = dir.path() + "/home/Tovira2";
  dir.WriteFile("share/tovira2/Tovira2_Help/tovira.html", "help");
  dir.WriteFile("share/tovira2/2pics.xlsx", "template");
  // Already present under a supplied name, so it must survive the copying.
  dir.WriteFile("home/Tovira2/2pics.xlsx", "changed by the practice");
  dir.WriteFile("home/Tovira2/Tovira2config.ini", "(*)Video Capture size(x,y):12800,7200\n");
  StartOptions options;
  options.workDir = named;
  options.dataDir = dir.path() + "/share/tovira2";

  EXPECT_NE(Start(options), 0);

  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].rfind("LoadCon Tovira2config.ini is destroyed.\n", 0), 0u);
  EXPECT_EQ(dir.ReadFile("home/Tovira2/Tovira2_Help/tovira.html"), "help");
  EXPECT_EQ(dir.ReadFile("home/Tovira2/2pics.xlsx"), "changed by the practice");
  // Compares the folders themselves, not their spelling, so a symbolic link in the temporary path
  // does no harm.
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), named));
  EXPECT_TRUE(std::filesystem::is_empty(workDir));
}

TEST_F(StartUpTest, AWorkingFolderInUseByAnotherStationIsRefused) {
  // Another user's station (its own user lock) holds the folder.
  const std::string shared = dir.path() + "/shared";
  std::filesystem::create_directories(shared);
  // This lock lies in the working folder and is separate from the single-instance lock, which is
  // free here.
  QLockFile other(QString::fromStdString(shared + "/.tovira2.lock"));
  ASSERT_TRUE(other.tryLock(0));
  StartOptions options;
  options.workDir = shared;

  EXPECT_NE(Start(options), 0);

  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_NE(prompts.messages[0].find("in use by another station"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(shared + "/Tovira2config.ini"));
  EXPECT_FALSE(std::filesystem::exists(shared + "/gazou"));
}

}  // namespace
}  // namespace tovira::app
