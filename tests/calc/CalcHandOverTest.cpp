// The hand-over against a real LibreOffice, invisible, with a profile of its
// own in a temporary folder. Each hand-over stores its document to a file,
// whose drawing part tells where the picture landed.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "platform/CalcBridge.h"
#include "tests/store/TempDir.h"

namespace tovira::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOffice = "/usr/lib/libreoffice/program/soffice";

// The text of one member of a zip file, through the unzip program.
std::string ReadZipMember(const std::string& zip, const std::string& member) {
  const std::string command = "unzip -p '" + zip + "' '" + member + "' 2>/dev/null";
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      text.append(buffer, n);
    }
    ::pclose(pipe);
  }
  return text;
}

struct Placement {
  long long x = -1, y = -1, cx = -1, cy = -1;
};

// The number in `attribute="..."` after the first `element` in `xml`, or -1.
long long Attribute(const std::string& xml, const std::string& element,
                    const std::string& attribute) {
  const std::size_t at = xml.find(element);
  if (at == std::string::npos) {
    return -1;
  }
  const std::string key = " " + attribute + "=\"";
  const std::size_t value = xml.find(key, at);
  if (value == std::string::npos) {
    return -1;
  }
  return std::atoll(xml.c_str() + value + key.size());
}

Placement PictureIn(const std::string& xlsx) {
  const std::string drawing = ReadZipMember(xlsx, "xl/drawings/drawing1.xml");
  return {Attribute(drawing, "<a:off ", "x"), Attribute(drawing, "<a:off ", "y"),
          Attribute(drawing, "<a:ext ", "cx"), Attribute(drawing, "<a:ext ", "cy")};
}

class CalcHandOverTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kOffice)) {
      GTEST_SKIP() << "LibreOffice is not installed (" << kOffice << " is missing)";
    }
    if (!fs::exists(TOVIRA_CALC_BRIDGE)) {
      GTEST_SKIP() << "tovira2-calc was not built (no LibreOffice SDK at configure time)";
    }
    // A folder name with spaces and Japanese characters, as a practice may have.
    work = fs::path(dir.path()) / "印刷 テンプレート";
    fs::create_directories(work);
  }
  void TearDown() override {
    for (const int group : offices) {
      ::kill(-group, SIGKILL);
      // Let it go before its profile folder is removed (bounded: an
      // unreaped process still counts).
      for (int wait = 0; wait < 50 && ::kill(-group, 0) == 0; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  }

  CalcBridgeOptions Options(const std::string& storeTo) const {
    CalcBridgeOptions options;
    options.bridgePath = TOVIRA_CALC_BRIDGE;
    options.pipeName = "tovira2_test_" + std::to_string(::getpid());
    options.extraArguments = {"--headless", "--profile", dir.path() + "/profile", "--store-to",
                              storeTo};
    // A cold start with a new profile on a loaded machine takes long.
    options.connectDeadline = std::chrono::seconds(180);
    options.stepDeadline = std::chrono::seconds(120);
    return options;
  }

  std::string Picture(const std::string& name) const {
    const std::string path = (work / name).string();
    cv::imwrite(path, cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 128, 255)));
    return path;
  }

  std::string Template(const std::string& name) const {
    const fs::path path = work / name;
    fs::copy_file(fs::path(TOVIRA_TEMPLATES) / name, path);
    return path.string();
  }

  test::TempDir dir;
  fs::path work;
  std::vector<int> offices;
};

TEST_F(CalcHandOverTest, PutsThePictureAtEachSheetsSizeIntoACopyOfTheTemplate) {
  struct Case {
    const char* templateName;
    const char* sheetName;
    PictureFrame frame;
    long long cx;
    long long cy;
  };
  // The frames the print commands give (printing/Printing): 10 pt = 127000
  // EMU, held by the office application in 1/100 mm (353 = 127080 EMU).
  const Case cases[] = {
      {"2pics.xlsx", "2pics.jpg", {10, 10, 236, 358}, 2997360, 4546440},
      {"4pics.xlsx", "4pics.jpg", {10, 10, 322.5, 242.5}, 4095720, 3079800},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templateName);
    const std::string stored = dir.path() + "/stored " + c.sheetName + ".xlsx";
    LibreOfficeCalc calc(Options(stored));
    const std::string templatePath = Template(c.templateName);
    const auto templateBefore = fs::last_write_time(templatePath);
    EXPECT_EQ(calc.InsertPicture(templatePath, Picture(c.sheetName), c.frame), "");
    if (calc.startedOffice() > 0) {
      offices.push_back(calc.startedOffice());
    }
    // The first hand-over starts the office application, the second uses it.
    EXPECT_EQ(calc.startedOffice() > 0, first);
    first = false;
    const Placement placed = PictureIn(stored);
    EXPECT_EQ(placed.x, 127080);
    EXPECT_EQ(placed.y, 127080);
    EXPECT_EQ(placed.cx, c.cx);
    EXPECT_EQ(placed.cy, c.cy);
    // The picture is in the document, not linked to the sheet file.
    EXPECT_NE(ReadZipMember(stored, "xl/drawings/_rels/drawing1.xml.rels").find("../media/"),
              std::string::npos);
    // Opened as a template: the template is untouched and no lock file stands beside it.
    EXPECT_EQ(fs::last_write_time(templatePath), templateBefore);
    EXPECT_FALSE(fs::exists(work / (std::string(".~lock.") + c.templateName + "#")));
  }

  // A "template" that is no spreadsheet is refused with the step named.
  const std::string notASheet = (work / "4pics.xlsx.txt").string();
  std::ofstream(notASheet) << "plain text, not a spreadsheet\n";
  LibreOfficeCalc calc(Options(dir.path() + "/never.xlsx"));
  const std::string message = calc.InsertPicture(notASheet, Picture("x.jpg"), {10, 10, 1, 1});
  // Calc refuses to open it, or opens it as a text document without sheets.
  EXPECT_TRUE(message.find("opening the template failed") != std::string::npos ||
              message.find("finding the template's active sheet failed") != std::string::npos)
      << message;
  EXPECT_FALSE(fs::exists(dir.path() + "/never.xlsx"));
}

}  // namespace
}  // namespace tovira::platform
