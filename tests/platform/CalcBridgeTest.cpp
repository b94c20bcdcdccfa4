/*
 * Runs LibreOfficeCalc against small shell scripts in place of the bridge program and checks the
 * text that InsertPicture returns: empty on success, otherwise a message with the step and the
 * cause. A script reports its progress on standard output as "step", "fail" and "done" lines, and
 * its exit code or the signal that ended it counts as well. The fixture writes the script into a
 * temporary folder and fills in the options, which a test may change before Run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/CalcBridge.h"
#include "tests/store/TempDir.h"

namespace tovira::platform {
namespace {

// The station's side of the hand-over against stand-ins for the bridge
// program that behave as a bridge in trouble would.
class CalcBridgeTest : public testing::Test {
 protected:
  CalcBridgeOptions Bridge(const std::string& script) {
    const std::string path = dir.path() + "/bridge.sh";
    // The stream is a temporary and closes at the end of this statement, so the script is complete
    // and no longer open for writing when it is run.
    std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
    ::chmod(path.c_str(), 0755);
    CalcBridgeOptions options;
    options.bridgePath = path;
    options.officeProgram = path;  // present
    options.pipeName = "test_pipe";
    options.connectDeadline = std::chrono::seconds(30);
    options.stepDeadline = std::chrono::seconds(30);
    return options;
  }
  std::string Run(const CalcBridgeOptions& options) {
    LibreOfficeCalc calc(options);
    return calc.InsertPicture("/a folder/テンプレート.xlsx", "/w/2pics.jpg", {10, 10, 236, 358});
  }
  test::TempDir dir;
};

TEST_F(CalcBridgeTest, ASuccessfulBridgeGetsThePathsAndTheFrame) {
  const std::string args = dir.path() + "/args";
  // The quoted "$@" writes one argument per line and keeps the folder name with its space in one
  // piece.
  EXPECT_EQ(Run(Bridge("for a in \"$@\"; do echo \"$a\"; done > '" + args +
                       "'\necho 'step open'\necho done")),
            "");
  std::ifstream in(args);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The frame {10, 10, 236, 358} arrives as left, top, width and height, with two decimals.
  EXPECT_EQ(lines, (std::vector<std::string>{"--template", "/a folder/テンプレート.xlsx",
                                             "--picture", "/w/2pics.jpg", "--left", "10.00",
                                             "--top", "10.00", "--width", "236.00", "--height",
                                             "358.00", "--pipe", "test_pipe"}));
}

TEST_F(CalcBridgeTest, EveryFailureNamesTheStepAndTheStationGetsControlBack) {
  struct Case {
    const char* name;
    const char* script;
    const char* step;
    const char* detail;
  };
  // The step expected is the last one announced: "connect" then "sheet" names the sheet. With none
  // announced it is the connecting. "done" followed by exit code 1 is still a failure.
  const Case cases[] = {
      {"reported failure", "echo 'step connect'\necho 'step open'\necho 'fail cannot load'\nexit 1",
       "opening the template", "cannot load"},
      {"killed mid-way", "echo 'step connect'\necho 'step insert'\nkill -9 $$",
       "inserting the picture", "signal 9"},
      {"hangs in a step", "echo 'step connect'\necho 'step sheet'\nexec sleep 600",
       "finding the template's active sheet", "no answer within"},
      {"ends without a word", "exit 3", "connecting to LibreOffice Calc", "code 3"},
      {"says done but fails", "echo done\nexit 1", "connecting to LibreOffice Calc", "code 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CalcBridgeOptions options = Bridge(c.script);
    // Short, so that the hanging script is given up after 300 ms and not after 30 s.
    options.stepDeadline = std::chrono::milliseconds(300);
    const std::string message = Run(options);
    EXPECT_NE(message.find(c.step), std::string::npos) << message;
    EXPECT_NE(message.find(c.detail), std::string::npos) << message;
  }
}

TEST_F(CalcBridgeTest, NoOfficeNoBridgeOrAnEndingStationGiveAMessage) {
  CalcBridgeOptions noOffice = Bridge("echo done");
  noOffice.officeProgram = dir.path() + "/no-soffice";
  EXPECT_NE(Run(noOffice).find("LibreOffice Calc is not installed"), std::string::npos);

  CalcBridgeOptions noBridge = Bridge("echo done");
  noBridge.bridgePath = dir.path() + "/no-bridge";
  EXPECT_NE(Run(noBridge).find("cannot be run"), std::string::npos);

  LibreOfficeCalc ending(Bridge("echo done"));
  // Cancelling before the call is enough: the later InsertPicture reports the ending although the
  // script would succeed.
  ending.Cancel();
  EXPECT_NE(ending.InsertPicture("t.xlsx", "2pics.jpg", {10, 10, 236, 358}).find("ending"),
            std::string::npos);
}

}  // namespace
}  // namespace tovira::platform
