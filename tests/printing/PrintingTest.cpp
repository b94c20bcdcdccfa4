#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <regex>

#include "printing/Printing.h"
#include "tests/store/TempDir.h"
#include "tests/support/EventWait.h"
#include "tests/support/RecordingOffice.h"
#include "tests/support/RecordingPlatform.h"
#include "tests/support/RecordingShellOpen.h"
#include "window/ControlIds.h"

namespace tovira::printing {
namespace {

namespace fs = std::filesystem;

class PrintingTest : public testing::Test {
 protected:
  // InstallPrinting takes ownership of both recorders, so their raw pointers are taken before the
  // moves; the tests use them to set answers and read calls.
  PrintingTest() : state(dir.path()), mainWindow(state, prompts, trash) {
    auto recordingSpreadsheet = std::make_unique<test::RecordingSpreadsheet>();
    auto recordingOpener = std::make_unique<test::RecordingShellOpen>();
    spreadsheet = recordingSpreadsheet.get();
    opener = recordingOpener.get();
    printing =
        &InstallPrinting(mainWindow, std::move(recordingSpreadsheet), std::move(recordingOpener));
    // Four panes of 64 by 48 pixels (cv::Mat takes rows first). The slot keeps the name relative
    // to gazou, while the picture is written under the full path. The sheet sizes expected below
    // follow from these dimensions.
    for (int slot = 0; slot < 4; ++slot) {
      const std::string name = "2026/pane" + std::to_string(slot) + ".jpg";
      const fs::path path = fs::path(dir.path()) / "gazou" / name;
      fs::create_directories(path.parent_path());
      cv::imwrite(path.string(), cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 0, 200)));
      state.match.fourViewSlots[static_cast<std::size_t>(slot)] = name;
    }
  }

  // The content is a single letter, so these tests depend only on the file being there. The
  // temporary stream closes at the end of the statement, so the file is complete on return.
  void Place(const std::string& name) const { std::ofstream(fs::path(dir.path()) / name) << "x"; }
  std::string InWorkDir(const std::string& name) const {
    return (fs::path(dir.path()) / name).string();
  }
  // Runs the command and waits until its print has ended and what it ended
  // with was carried out on this thread.
  void Print(int command) {
    // Messages and opened documents are counted together because either one can be the outcome of
    // a print. A command that leads to none of the three outcomes runs into the timeout and fails
    // here.
    const std::size_t before = prompts.messages.size() + opener->opened.size();
    mainWindow.OnCommand(command);
    ASSERT_TRUE(test::WaitUntil([&] {
      // Running() alone is not enough: an idle printer looks the same before and after the print,
      // so a new outcome must be seen too.
      return !printing->Running() && (prompts.messages.size() + opener->opened.size() > before ||
                                      spreadsheet->calls().size() > calls);
    }));
    calls = spreadsheet->calls().size();
    // What the worker posted is carried out on the next turn of the loop.
    test::WaitUntil([] { return false; }, std::chrono::milliseconds(50));
  }

  // The print lines of the audit trail: "sheet template" by file name.
  std::vector<std::string> PrintLines() const {
    std::vector<std::string> lines;
    std::ifstream audit(fs::path(dir.path()) / "audit.log");
    // Takes the text between the quotes after the key and cuts it to its file name:
    // "file":"/a/4pics.jpg" gives 4pics.jpg. A missing key gives an empty string.
    const auto field = [](const std::string& line, const std::string& key) {
      const std::string start = "\"" + key + "\":\"";
      const auto at = line.find(start);
      if (at == std::string::npos) return std::string();
      const auto from = at + start.size();
      return fs::path(line.substr(from, line.find('"', from) - from)).filename().string();
    };
    for (std::string line; std::getline(audit, line);) {
      if (line.find("\"event\":\"print\"") != std::string::npos) {
        lines.push_back(field(line, "file") + " " + field(line, "target"));
      }
    }
    return lines;
  }

  // The order of these members matters: state is built from dir, and mainWindow from state,
  // prompts and trash, so each must be declared before its user.
  test::TempDir dir;
  window::MainWindowState state;
  test::RecordingPrompts prompts;
  test::RecordingTrash trash;
  window::MainWindow mainWindow;
  test::RecordingSpreadsheet* spreadsheet = nullptr;
  test::RecordingShellOpen* opener = nullptr;
  Printing* printing = nullptr;
  // Spreadsheet calls seen up to the end of the last Print; the next Print waits for the count to
  // pass it.
  std::size_t calls = 0;
};

TEST_F(PrintingTest, TheSpreadsheetTemplateWinsOverTheMacroDocumentWithEachSheetsFrame) {
  struct Case {
    int command;
    const char* sheet;
    const char* templateName;
    double width;
    double height;
    cv::Size sheetSize;
  };
  // With 64 by 48 panes, two stacked pictures give 106 = 48 + 10 + 48 in height, and two side by
  // side give 138 = 64 + 10 + 64 in width. The upper-two sheet has the full four-picture size.
  const Case cases[] = {
      {window::kPrintLeftTwoItem, "2pics.jpg", "2pics.xlsx", 236.0, 358.0, {64, 106}},
      {window::kPrintUpperTwoItem, "2pics_upper.jpg", "2pics_upper.xlsx", 322.5, 242.5, {138, 106}},
      {window::kPrintFourItem, "4pics.jpg", "4pics.xlsx", 322.5, 242.5, {138, 106}},
  };
  for (const char* name :
       {"2pics.xlsx", "2pics_upper.xlsx", "4pics.xlsx", "2pics.docm", "4pics.docm"}) {
    Place(name);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sheet);
    Print(c.command);
    // Kept in a local so that the reference to its last element stays valid through the checks.
    const auto recorded = spreadsheet->calls();
    ASSERT_FALSE(recorded.empty());
    const auto& call = recorded.back();
    EXPECT_EQ(call.templatePath, InWorkDir(c.templateName));
    EXPECT_EQ(call.picturePath, InWorkDir(c.sheet));
    EXPECT_EQ(call.frame.left, 10.0);
    EXPECT_EQ(call.frame.top, 10.0);
    EXPECT_EQ(call.frame.width, c.width);
    EXPECT_EQ(call.frame.height, c.height);
    EXPECT_EQ(cv::imread(InWorkDir(c.sheet)).size(), c.sheetSize);
  }
  EXPECT_EQ(spreadsheet->calls().size(), 3u);
  EXPECT_TRUE(opener->opened.empty());
  EXPECT_TRUE(prompts.messages.empty());
  // Each hand-over is in the audit trail with its sheet and template.
  EXPECT_EQ(PrintLines(),
            (std::vector<std::string>{"2pics.jpg 2pics.xlsx", "2pics_upper.jpg 2pics_upper.xlsx",
                                      "4pics.jpg 4pics.xlsx"}));
}

TEST_F(PrintingTest, OnlyTheMacroDocumentsOpenWithTheDesktopAndUpperTwoOpensTheLeftTwoDocument) {
  Place("2pics.docm");
  Place("4pics.docm");
  Print(window::kPrintUpperTwoItem);
  Print(window::kPrintLeftTwoItem);
  Print(window::kPrintFourItem);
  EXPECT_EQ(opener->opened,
            (std::vector<std::string>{InWorkDir("2pics.docm"), InWorkDir("2pics.docm"),
                                      InWorkDir("4pics.docm")}));
  EXPECT_TRUE(spreadsheet->calls().empty());
  // The sheet keeps its own upper-two name even though the left-two document was opened.
  EXPECT_TRUE(fs::exists(InWorkDir("2pics_upper.jpg")));
}

TEST_F(PrintingTest, NeitherDocumentSaysSoAndTheSheetIsStillRenewed) {
  Place("4pics.jpg");  // an old sheet, not a picture
  Print(window::kPrintFourItem);
  EXPECT_EQ(prompts.messages, std::vector<std::string>{kNoDocumentsMessage});
  // The placed file holds one letter and would decode to an empty picture, so this size proves
  // that it was overwritten.
  EXPECT_EQ(cv::imread(InWorkDir("4pics.jpg")).size(), cv::Size(138, 106));
  EXPECT_TRUE(spreadsheet->calls().empty());
  EXPECT_TRUE(opener->opened.empty());
}

TEST_F(PrintingTest, AFailedHandOverIsShownAndTheStationGoesOn) {
  Place("4pics.xlsx");
  spreadsheet->setAnswer(
      "The print sheet could not be handed to LibreOffice Calc: opening the "
      "template failed.");
  Print(window::kPrintFourItem);
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_NE(prompts.messages[0].find("opening the template"), std::string::npos);
  EXPECT_TRUE(PrintLines().empty());  // nothing was handed over
  spreadsheet->setAnswer("");
  Print(window::kPrintFourItem);
  // The failed attempt counts as a call too, hence two; the message count below stays at one
  // because the second print adds none.
  EXPECT_EQ(spreadsheet->calls().size(), 2u);
  EXPECT_EQ(prompts.messages.size(), 1u);
}

TEST_F(PrintingTest, ASecondPrintWhileOneRunsIsRefused) {
  Place("2pics.xlsx");
  spreadsheet->Hold();
  // Sent directly, since Print would wait for an end that cannot come while the spreadsheet is
  // held.
  mainWindow.OnCommand(window::kPrintLeftTwoItem);
  // Once the call has arrived the first print is surely under way, so the next command meets a
  // running print.
  ASSERT_TRUE(test::WaitUntil([&] { return spreadsheet->calls().size() == 1; }));
  mainWindow.OnCommand(window::kPrintFourItem);
  // Checked without waiting: the refusal is given within the command itself.
  EXPECT_EQ(prompts.messages, std::vector<std::string>{kPrintRunningMessage});
  spreadsheet->Release();
  ASSERT_TRUE(test::WaitUntil([&] { return !printing->Running(); }));
  EXPECT_EQ(spreadsheet->calls().size(), 1u);
  // The refused command stopped before its sheet was written.
  EXPECT_FALSE(fs::exists(InWorkDir("4pics.jpg")));
}

TEST_F(PrintingTest, NoSheetNoHandOver) {
  Place("2pics.xlsx");
  Place("4pics.xlsx");
  // The sheet's name is taken by a folder: the sheet cannot be written.
  fs::create_directory(InWorkDir("2pics.jpg"));
  Print(window::kPrintLeftTwoItem);
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_NE(prompts.messages[0].find("cannot be written"), std::string::npos);
  // Every pane empty: a message, no sheet.
  for (auto& slot : state.match.fourViewSlots) {
    slot.clear();
  }
  Print(window::kPrintFourItem);
  ASSERT_EQ(prompts.messages.size(), 2u);
  EXPECT_NE(prompts.messages[1].find("No picture to print"), std::string::npos);
  EXPECT_FALSE(fs::exists(InWorkDir("4pics.jpg")));
  EXPECT_TRUE(spreadsheet->calls().empty());
}

}  // namespace
}  // namespace tovira::printing
