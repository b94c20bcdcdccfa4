/*
 * Checks how the printing code lays up to four pictures out on one white sheet, pastes and scales
 * a single picture, and writes the finished sheet as a JPEG file. The layout tests build
 * half-black, half-coloured pictures in memory, compose a sheet and compare single pixels with
 * exact colours. The paste tests use a picture whose pixels encode their own position, so clipping
 * shows as a shifted coordinate. The file tests store pictures under the "gazou" folder of a
 * temporary directory, write a sheet, read it back and allow for JPEG loss.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>

#include "printing/PrintSheets.h"
#include "tests/store/TempDir.h"

namespace tovira::printing {
namespace {

const cv::Vec3b kWhite(255, 255, 255);
// In OpenCV's blue, green, red order these are red, green, blue and yellow, indexed by slot. They
// differ from one another and from black and white, so a probe shows which slot a pixel came from.
const cv::Vec3b kColours[kPaneCount] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {0, 255, 255}};

// A picture of `size` whose left half is black and right half the slot's
// colour, so that a probe can tell a scaled picture from a cropped one.
cv::Mat HalfPicture(cv::Size size, std::size_t slot) {
  // Width minus half the width, rather than half again, keeps the coloured part reaching the right
  // edge when the width is odd.
  cv::Mat picture(size, CV_8UC3, cv::Scalar(0, 0, 0));
  picture(cv::Rect(size.width / 2, 0, size.width - size.width / 2, size.height))
      .setTo(cv::Scalar(kColours[slot][0], kColours[slot][1], kColours[slot][2]));
  return picture;
}

// One expected pixel of a sheet: x is the column and y the row, counted from the top left corner.
struct Probe {
  int x;
  int y;
  cv::Vec3b colour;
};

struct SheetCase {
  const char* name;
  SheetKind kind;
  cv::Size sizes[kPaneCount];  // an empty size: the slot is empty
  // The expected sheet size. Two 640 x 480 cells each way with a gap of 10 give 640 + 10 + 640 =
  // 1290 by 480 + 10 + 480 = 970.
  cv::Size canvas;
  std::vector<Probe> probes;
};

// Must stand before the case table, which copies it while the file's constants are initialised in
// order of declaration.
const cv::Vec3b kBlack(0, 0, 0);

// Probes sit on the corners of cells and gaps, where an error of one pixel shows. Around the
// colour change of a scaled picture they keep 20 pixels away, since scaling blends there: the
// second cell starts at 650 and changes colour at 650 + 320 = 970, so 950 and 990 are probed. In
// the upper-two sheet the band starts at 480 / 2 = 240 and ends at row 719. With slot 0 empty, the
// 320 x 200 picture of slot 1 sets the cell, giving 650 x 410.
const SheetCase kSheetCases[] = {
    {"FourOfDifferentSizesAllAtTheSlot0Size",
     SheetKind::kFour,
     {{640, 480}, {320, 240}, {800, 600}, {100, 50}},
     {1290, 970},
     {{0, 0, kBlack},           {319, 479, kBlack},      {320, 0, kColours[0]},
      {639, 479, kColours[0]},  {640, 0, kWhite},        {649, 479, kWhite},
      {650, 0, kBlack},         {950, 479, kBlack},      {990, 0, kColours[1]},
      {1289, 479, kColours[1]}, {0, 480, kWhite},        {1289, 489, kWhite},
      {0, 490, kBlack},         {340, 490, kColours[2]}, {639, 969, kColours[2]},
      {645, 700, kWhite},       {650, 490, kBlack},      {950, 969, kBlack},
      {990, 490, kColours[3]},  {1289, 969, kColours[3]}}},
    {"LeftTwoWithOnlySlot0",
     SheetKind::kLeftTwo,
     {{640, 480}, {}, {}, {}},
     {640, 970},
     {{0, 0, kBlack},
      {639, 479, kColours[0]},
      {0, 480, kWhite},
      {639, 489, kWhite},
      {0, 490, kWhite},
      {639, 969, kWhite}}},
    {"LeftTwoTakesSlots0And2Only",
     SheetKind::kLeftTwo,
     {{640, 480}, {640, 480}, {320, 240}, {640, 480}},
     {640, 970},
     {{639, 0, kColours[0]}, {0, 490, kBlack}, {639, 969, kColours[2]}}},
    {"UpperTwoInABandAtHalfTheCellHeight",
     SheetKind::kUpperTwo,
     {{640, 480}, {640, 480}, {640, 480}, {640, 480}},
     {1290, 970},
     {{0, 0, kWhite},
      {1289, 239, kWhite},
      {0, 240, kBlack},
      {639, 240, kColours[0]},
      {639, 719, kColours[0]},
      {640, 240, kWhite},
      {649, 719, kWhite},
      {650, 240, kBlack},
      {1289, 240, kColours[1]},
      {1289, 719, kColours[1]},
      {0, 720, kWhite},
      {1289, 969, kWhite}}},
    {"Slot0EmptyTakesTheCellSizeFromTheNextPicture",
     SheetKind::kFour,
     {{}, {320, 200}, {640, 400}, {}},
     {650, 410},
     {{0, 0, kWhite},
      {319, 199, kWhite},
      {330, 0, kBlack},
      {649, 199, kColours[1]},
      {0, 210, kBlack},
      {319, 409, kColours[2]},
      {649, 409, kWhite}}},
};

class ComposeSheetTest : public testing::TestWithParam<SheetCase> {};

TEST_P(ComposeSheetTest, CellsBandsAndSizes) {
  const SheetCase& c = GetParam();
  std::array<cv::Mat, kPaneCount> pictures;
  for (std::size_t slot = 0; slot < kPaneCount; ++slot) {
    // A slot with an empty size keeps its default, empty Mat.
    if (!c.sizes[slot].empty()) {
      pictures[slot] = HalfPicture(c.sizes[slot], slot);
    }
  }
  const cv::Mat sheet = ComposeSheet(c.kind, pictures);
  // Size and type are asserted before probing, because reading a pixel outside the sheet or as the
  // wrong type is undefined.
  ASSERT_EQ(sheet.size(), c.canvas);
  ASSERT_EQ(sheet.type(), CV_8UC3);
  for (const Probe& probe : c.probes) {
    // Mat::at takes the row first, hence y before x.
    EXPECT_EQ(sheet.at<cv::Vec3b>(probe.y, probe.x), probe.colour)
        << "at (" << probe.x << ", " << probe.y << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(Sheets, ComposeSheetTest, testing::ValuesIn(kSheetCases),
                         [](const testing::TestParamInfo<SheetCase>& param) {
                           // GoogleTest accepts only letters, digits and underscores here, and
                           // each name must be unique.
                           return std::string(param.param.name);
                         });

TEST(ComposeSheet, NoPictureInTheSlotsASheetUsesGivesNoSheet) {
  std::array<cv::Mat, kPaneCount> pictures;
  pictures[3] = HalfPicture({64, 48}, 3);  // the left-two sheet does not use slot 3
  EXPECT_TRUE(ComposeSheet(SheetKind::kLeftTwo, pictures).empty());
  EXPECT_TRUE(ComposeSheet(SheetKind::kFour, {}).empty());
}

// A 40 x 40 picture whose pixel tells its own column and row.
cv::Mat CoordinatePicture() {
  cv::Mat picture(40, 40, CV_8UC3);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      // The largest value is 39 * 5 = 195, which fits a byte. The constant 100 keeps even pixel
      // (0, 0) distinct from the black canvas.
      picture.at<cv::Vec3b>(y, x) =
          cv::Vec3b(static_cast<uchar>(x * 5), static_cast<uchar>(y * 5), 100);
    }
  }
  return picture;
}

struct PasteCase {
  int x;
  int y;
  // The canvas pixel probed and the picture pixel expected there; a
  // negative picture column means the canvas stays black.
  cv::Point canvasPoint;
  cv::Point picturePoint;
};

// The paste size equals the picture's 40 x 40, so nothing is scaled and pixels compare exactly.
// Pasted at (80, 70), canvas pixel (99, 99) shows picture pixel (19, 29); pasted at (-10, -15),
// canvas pixel (0, 0) shows (10, 15). At -40 the picture lies wholly outside, while at -39 its
// last row and column still show.
TEST(PastePicture, ClipsAtEveryEdgeOfTheCanvas) {
  const PasteCase cases[] = {
      {30, 20, {30, 20}, {0, 0}},   {30, 20, {69, 59}, {39, 39}},   {80, 70, {99, 99}, {19, 29}},
      {-10, -15, {0, 0}, {10, 15}}, {-10, -15, {29, 24}, {39, 39}}, {-10, -15, {30, 25}, {-1, -1}},
      {100, 0, {99, 0}, {-1, -1}},  {0, 100, {0, 99}, {-1, -1}},    {-40, 0, {0, 0}, {-1, -1}},
      {-39, -39, {0, 0}, {39, 39}},
  };
  const cv::Mat picture = CoordinatePicture();
  for (const PasteCase& c : cases) {
    cv::Mat canvas(100, 100, CV_8UC3, cv::Scalar(0, 0, 0));
    PastePicture(canvas, picture, c.x, c.y, 40, 40);
    const cv::Vec3b expected =
        c.picturePoint.x < 0 ? cv::Vec3b(0, 0, 0) : picture.at<cv::Vec3b>(c.picturePoint);
    EXPECT_EQ(canvas.at<cv::Vec3b>(c.canvasPoint), expected)
        << "paste at (" << c.x << ", " << c.y << "), probe " << c.canvasPoint;
  }
}

TEST(PastePicture, ScalesToTheGivenSize) {
  cv::Mat canvas(100, 200, CV_8UC3, cv::Scalar(0, 0, 0));
  // The colour change at column 10 of 20 moves to column 100 of 200; the probes at 90 and 110 stay
  // clear of the blended columns.
  PastePicture(canvas, HalfPicture({20, 10}, 1), 0, 0, 200, 100);
  EXPECT_EQ(canvas.at<cv::Vec3b>(99, 90), kBlack);
  EXPECT_EQ(canvas.at<cv::Vec3b>(99, 110), kColours[1]);
}

class WriteSheetTest : public testing::Test {
 protected:
  // Saves a picture under "gazou" and returns the relative path unchanged, the form in which the
  // panes are handed to WriteSheet. It uses EXPECT because ASSERT cannot be used in a function
  // that returns a value.
  std::string Store(const std::string& relative, const cv::Mat& picture) {
    const std::filesystem::path path = std::filesystem::path(dir.path()) / "gazou" / relative;
    // imwrite does not create missing folders.
    std::filesystem::create_directories(path.parent_path());
    EXPECT_TRUE(cv::imwrite(path.string(), picture));
    return relative;
  }
  test::TempDir dir;
};

TEST_F(WriteSheetTest, WritesTheSheetAndLeavesUnreadablePicturesWhite) {
  std::array<std::string, kPaneCount> panes;
  panes[0] = Store("2026/a.jpg", cv::Mat(120, 160, CV_8UC3, cv::Scalar(0, 0, 255)));
  panes[1] = "2026/missing.jpg";
  panes[2] = "2026/broken.jpg";
  // The stream creates no folder, so this relies on the earlier Store call having made "2026". The
  // temporary stream closes at the end of the statement, before the sheet is written.
  std::ofstream(std::filesystem::path(dir.path()) / "gazou" / "2026" / "broken.jpg")
      << "not a JPEG at all";
  panes[3] = Store("2026/d.jpg", cv::Mat(60, 80, CV_8UC3, cv::Scalar(255, 0, 0)));
  const SheetFile sheet = WriteSheet(SheetKind::kFour, dir.path(), panes);
  ASSERT_EQ(sheet.error, "");
  EXPECT_EQ(sheet.path, (std::filesystem::path(dir.path()) / "4pics.jpg").string());
  const cv::Mat written = cv::imread(sheet.path, cv::IMREAD_COLOR);
  // Cells take the 160 x 120 of slot 0: 2 * 160 + 10 = 330 and 2 * 120 + 10 = 250. A failed read
  // gives an empty Mat and stops the test here, before any pixel is read.
  ASSERT_EQ(written.size(), cv::Size(330, 250));
  // JPEG is lossy, so each channel may be off by less than 40. The probes sit at the cell centres,
  // such as column 170 + 80 = 250 for the right-hand cells.
  auto near = [](cv::Vec3b a, cv::Vec3b b) { return cv::norm(a, b, cv::NORM_INF) < 40; };
  EXPECT_TRUE(near(written.at<cv::Vec3b>(60, 80), {0, 0, 255}));
  EXPECT_TRUE(near(written.at<cv::Vec3b>(60, 250), kWhite));  // missing
  EXPECT_TRUE(near(written.at<cv::Vec3b>(190, 80), kWhite));  // damaged
  EXPECT_TRUE(near(written.at<cv::Vec3b>(190, 250), {255, 0, 0}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/4pics.part.jpg"));
}

TEST_F(WriteSheetTest, ASecondPrintNeverShowsAPictureOfTheFirst) {
  // The sheet's buffers are kept between prints: a slot whose picture is
  // gone or damaged by the next print must come out white, not as before.
  std::array<std::string, kPaneCount> panes;
  panes[0] = Store("2026/a.jpg", cv::Mat(120, 160, CV_8UC3, cv::Scalar(0, 0, 255)));
  panes[1] = Store("2026/b.jpg", cv::Mat(120, 160, CV_8UC3, cv::Scalar(0, 255, 0)));
  panes[2] = Store("2026/c.jpg", cv::Mat(120, 160, CV_8UC3, cv::Scalar(255, 0, 0)));
  // The first print has to succeed with three distinct pictures, or the second would have nothing
  // old to show.
  ASSERT_EQ(WriteSheet(SheetKind::kFour, dir.path(), panes).error, "");
  std::ofstream(std::filesystem::path(dir.path()) / "gazou" / "2026" / "b.jpg", std::ios::trunc)
      << "damaged since";
  panes[2].clear();
  const SheetFile sheet = WriteSheet(SheetKind::kFour, dir.path(), panes);
  ASSERT_EQ(sheet.error, "");
  const cv::Mat written = cv::imread(sheet.path, cv::IMREAD_COLOR);
  auto near = [](cv::Vec3b a, cv::Vec3b b) { return cv::norm(a, b, cv::NORM_INF) < 40; };
  EXPECT_TRUE(near(written.at<cv::Vec3b>(60, 80), {0, 0, 255}));
  EXPECT_TRUE(near(written.at<cv::Vec3b>(60, 250), kWhite));   // damaged since
  EXPECT_TRUE(near(written.at<cv::Vec3b>(190, 80), kWhite));   // cleared
  EXPECT_TRUE(near(written.at<cv::Vec3b>(190, 250), kWhite));  // never there
}

TEST_F(WriteSheetTest, ASheetThatCannotBeWrittenIsReported) {
  std::array<std::string, kPaneCount> panes;
  panes[0] = Store("2026/a.jpg", cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 0, 255)));
  // A folder under the sheet's name: the sheet cannot take its place.
  std::filesystem::create_directory(std::filesystem::path(dir.path()) / "2pics.jpg");
  const SheetFile sheet = WriteSheet(SheetKind::kLeftTwo, dir.path(), panes);
  EXPECT_NE(sheet.error.find("cannot be written"), std::string::npos) << sheet.error;
  // The path is filled in even when writing fails, and the folder standing there is left in place.
  EXPECT_TRUE(std::filesystem::is_directory(sheet.path));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/2pics.part.jpg"));
}

}  // namespace
}  // namespace tovira::printing
