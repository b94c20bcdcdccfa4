/*
 * Moves files to the trash through MoveToRecycleBin in a temporary home folder and checks both
 * outcomes: the file lands in the trash and is listed by trash-list, or the user gets a message.
 */
#include "platform/Trash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "tests/store/TempDir.h"
#include "tests/support/RecordingPlatform.h"

namespace tovira::platform {
namespace {

using test::RecordingPrompts;

// The trash of a home folder made for the test, so the user's is left alone.
class TrashTest : public testing::Test {
 protected:
  // Both variables are set, as an XDG_DATA_HOME from the user's session would take precedence over
  // HOME. The trash member is already constructed at this point, so the test relies on the
  // environment being read at the move.
  void SetUp() override {
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() + "/.local/share").c_str(), 1);
  }
  test::TempDir home;
  RecordingPrompts prompts;
  FreedesktopTrash trash;
};

std::string CommandOutput(const std::string& command) {
  std::string output;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  char buffer[512];
  // A pipe that could not be opened gives an empty string. Lines longer than the buffer arrive in
  // pieces and are joined again.
  while (pipe && fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
    output += buffer;
  }
  return output;
}

TEST_F(TrashTest, MovesTheFileWhereTheDesktopFindsIt) {
  home.WriteFile("gazou/2022/0000000521220310090507.wmv", "movie");
  const std::string path = home.path() + "/gazou/2022/0000000521220310090507.wmv";

  EXPECT_TRUE(MoveToRecycleBin(path, trash, prompts));

  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(prompts.messages.empty());
  EXPECT_TRUE(std::filesystem::exists(home.path() +
                                      "/.local/share/Trash/files/0000000521220310090507.wmv"));
  // The desktop's own tool must list the entry under the original path.
  ASSERT_EQ(std::system("command -v trash-list >/dev/null 2>&1"), 0)
      << "trash-list (trash-cli) is missing: run scripts/setup.sh";
  // The command inherits the changed environment and so lists the test's trash.
  EXPECT_NE(CommandOutput("trash-list 2>/dev/null").find(path), std::string::npos);
}

TEST_F(TrashTest, FailureIsToldToTheUser) {
  const std::string path = home.path() + "/gazou/2022/missing.jpg";

  EXPECT_FALSE(MoveToRecycleBin(path, trash, prompts));

  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.captions[0], "Tovira2");
  EXPECT_EQ(prompts.messages[0], path + " can't be deleted.");
}

}  // namespace
}  // namespace tovira::platform
