#include "app/CTovira2App.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/SingleInstance.h"
#include "tests/store/TempDir.h"
#include "tests/support/RecordingPlatform.h"
#include "window/CTovira2Dlg.h"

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
    std::filesystem::permissions(dir.path() + "/run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (dir.path() + "/run").c_str(), 1);
    workDir = dir.path() + "/station";
    std::filesystem::create_directories(workDir);
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  int Start() {
    std::filesystem::current_path(workDir);
    CTovira2App app(StartOptions{}, &prompts);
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

  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.captions[0], "Tovira2");
  EXPECT_EQ(prompts.messages[0],
            "LoadCon Tovira2config.ini is destroyed.\n"
            "delete the Tovira2config.ini and run Dunmar2.exe.");
  // Nothing was written: not the settings, not the index, not the store.
  EXPECT_EQ(dir.ReadFile("station/Tovira2config.ini"), damaged);
  EXPECT_FALSE(std::filesystem::exists(workDir + "/Tovira2data.txt"));
  EXPECT_FALSE(std::filesystem::exists(workDir + "/gazou"));
}

TEST_F(StartUpTest, ASecondCopyIsRefusedAndTouchesNothing) {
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
  while (workDir.size() <= 262) {
    workDir += "/working-folder-of-the-station";
  }
  std::filesystem::create_directories(workDir);

  EXPECT_NE(Start(), 0);

  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_NE(prompts.messages[0].find("262"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(workDir));
}

}  // namespace
}  // namespace tovira::app
