/*
 * Runs the gallery against a real main window whose store is a temporary folder and whose prompts
 * and trash are recording doubles. The tests set up the shared window state (match list, pane
 * slots, screen mode), call the gallery directly or send a command through the window, then read
 * back state, recorded messages and canvas pixels. Painting is proved by filling a canvas with a
 * marker colour first and seeing whether it survives, so the fill has to come after any setup that
 * may draw. A separate test at the end checks the picture cache on its own, without a window.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/videoio.hpp>
#include <vector>

#include "gallery/Drawing.h"
#include "gallery/Gallery.h"
#include "platform/TextEncoding.h"
#include "store/MediaNames.h"
#include "tests/store/TempDir.h"
#include "tests/support/RecordingPlatform.h"
#include "window/ControlIds.h"

namespace tovira::gallery {
namespace {

using window::kFourViewMode;
using window::kLargeArea;
using window::kPaneIds;
using window::kPlaybackMode;
using window::kSinglePicture;
using window::kSingleViewMode;
using window::kThumbnailIds;

// Pure blue is used by none of the pictures written here, so a pixel that still has it was not
// painted since the last FillSentinel.
constexpr QRgb kSentinel = qRgb(0, 0, 255);
constexpr QRgb kRed = qRgb(230, 20, 20);
constexpr QRgb kGreen = qRgb(20, 200, 20);

using ::tovira::test::RecordingPrompts;
using ::tovira::test::RecordingTrash;

// JPEG colours come back within a few steps.
bool Near(QRgb actual, QRgb expected, int tolerance = 16) {
  // The limit holds per channel, not for the sum: against a red of 230 the default tolerance
  // accepts 214 to 246, and one channel out of range fails the whole comparison.
  return std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
         std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
         std::abs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

// GoogleTest builds a new fixture for each test, so store, window state and recorded messages do
// not carry over from one test to the next.
class GalleryTest : public testing::Test {
 protected:
  GalleryTest()
      : state(dir.path()), mainWindow(state, prompts, trash), gallery(InstallGallery(mainWindow)) {
    // Centre and the canvas checks depend on real control sizes, so the window gets a fixed size
    // and a layout before a test body runs.
    mainWindow.resize(1024, 700);
    mainWindow.Relayout();
    // Replaces the real popup, which would wait for a user. The runner notes the menu it was given
    // and at once returns chosenCommand as the picked item.
    gallery.setMenuRunner([this](const PopupMenu& menu, QPoint /*global*/) {
      shownMenus.push_back(menu);
      return chosenCommand;
    });
  }

  std::string FullPath(const std::string& relative) const {
    return store::FullPath(dir.path(), relative);
  }

  // Writes a picture of one colour under the store and returns its relative name.
  std::string WritePicture(const std::string& relative, int width, int height, QRgb colour) {
    // QImage::save does not create folders, so the year folder must exist before the picture is
    // written.
    std::filesystem::create_directories(std::filesystem::path(FullPath(relative)).parent_path());
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(colour);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed save is recorded
    // and the test goes on. The high quality keeps the decoded colour within the tolerance of
    // Near.
    EXPECT_TRUE(picture.save(QString::fromStdString(FullPath(relative)), "JPG", 95));
    return relative;
  }

  // TempDir takes paths from its own root, while media names are relative to the gazou folder,
  // hence the prefix. Dropping it would leave the gallery with a missing file instead of a damaged
  // one.
  std::string WriteBytes(const std::string& relative, const std::string& bytes) {
    dir.WriteFile("gazou/" + relative, bytes);
    return relative;
  }

  // Turns an area number into a point inside that area, for mouse calls. As used below, 0 to 9 are
  // strip cells, 10 onward the panes and 14 the single view. A rectangle at left 100 with width 51
  // gives x = 125. The area must not be negative, since it is used as an index.
  QPoint Centre(int area) const {
    const window::Rect& r = state.ControlRects[static_cast<std::size_t>(area)];
    return {r.left + r.width / 2, r.top + r.height / 2};
  }

  // Returns the live image by reference, so FillSentinel changes what the gallery later paints
  // over and the pixel checks see its latest drawing.
  QImage& Canvas(int id) { return mainWindow.canvas(id)->canvas(); }
  QRgb CentrePixel(int id) {
    const QImage& c = Canvas(id);
    return c.pixel(c.width() / 2, c.height() / 2);
  }
  void FillSentinel(int id) { Canvas(id).fill(kSentinel); }

  // The mode is stored in the shared state before the window is told to switch, so code run by the
  // switch already reads the new mode.
  void SetMode(int mode) {
    state.ScreenMode.store(mode);
    mainWindow.SwitchMode(mode);
  }

  // Members are built in this order and destroyed in reverse. The state needs the folder's path,
  // and the window holds on to state, prompts and trash, so these must be declared before it and
  // outlive it.
  test::TempDir dir;
  window::MainWindowState state;
  RecordingPrompts prompts;
  RecordingTrash trash;
  window::MainWindow mainWindow;
  Gallery& gallery;
  // Filled only by the runner set in the constructor; a test that installs its own runner gets no
  // entries here.
  std::vector<PopupMenu> shownMenus;
  // Read at the moment a menu is run, so a test can set it just before the click. It stays 0 where
  // only the menu itself is of interest.
  int chosenCommand = 0;
};

TEST_F(GalleryTest, EmptyListShowsTenLightGreyCellsAndTheWheelStaysAtZero) {
  for (int id : kThumbnailIds) FillSentinel(id);
  gallery.ShowStrip(0);
  for (int id : kThumbnailIds) {
    const QImage& cell = Canvas(id);
    EXPECT_EQ(cell.pixel(1, 1), kLightGrey) << id;
    // Together with (1, 1) this covers both ends of the cell's inside, so the grey has to reach
    // right up to the border.
    EXPECT_EQ(cell.pixel(cell.width() - 2, cell.height() - 2), kLightGrey) << id;
    // The one-pixel border is never painted.
    EXPECT_EQ(cell.pixel(0, 0), kSentinel) << id;
    EXPECT_EQ(cell.pixel(cell.width() - 1, cell.height() / 2), kSentinel) << id;
  }
  // The wheel is tried in a mode that has strip areas; in live capture it would do nothing and the
  // zero would prove nothing.
  SetMode(kFourViewMode);
  gallery.OnWheel(Centre(0), -120);
  EXPECT_EQ(state.match.stripStart, 0);
  gallery.OnWheel(Centre(0), 120);
  EXPECT_EQ(state.match.stripStart, 0);
}

TEST_F(GalleryTest, StripCellsShowPicturesMarksAndGreyForWhatCannotBeDecoded) {
  const std::string still = WritePicture("2022/0000123420220310090501.jpg", 64, 48, kRed);
  std::string valid;
  {
    // Reads back the bytes of a good JPEG so that half of them can serve as a truncated picture
    // below.
    std::ifstream in(FullPath(still), std::ios::binary);
    valid.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Recordings of either format show the play mark, whatever they hold.
  for (const std::string movie : {".wmv", ".mp4"}) {
    SCOPED_TRACE(movie);
    // Nine entries for ten cells: cell 9 lies past the end of the list and must come out grey like
    // the undecodable ones. Entry 2 differs from entry 1 in its 2122 folder, which is what gives
    // it the temporary mark colour.
    state.match.MatchList = {
        still,
        WriteBytes("2022/0000123420220310090502" + movie, "not a movie"),
        WriteBytes("2122/0000123421220310090503" + movie, "not a movie"),
        "2022/0000123420220310090504.jpg",  // file gone
        WriteBytes("2022/0000123420220310090505.jpg", ""),
        WriteBytes("2022/0000123420220310090506.jpg", "\xff\xd8\xff garbage"),
        WriteBytes("2022/0000123420220310090507.jpg", valid.substr(0, valid.size() / 2)),
        WriteBytes("2022/0000123420220310090508.txt", "text"),
        "2022/" + std::string(150, '7') + ".jpg",  // longer than any slot
    };
    // Refilled on each pass, or the grey left by the .wmv pass could pass for drawing done in the
    // .mp4 pass.
    for (int id : kThumbnailIds) FillSentinel(id);
    gallery.ShowStrip(0);

    EXPECT_TRUE(Near(CentrePixel(kThumbnailIds[0]), kRed));
    for (int cell : {1, 2}) {
      const QImage& c = Canvas(kThumbnailIds[cell]);
      const QRgb mark = cell == 2 ? kTemporaryMarkColour : kMarkColour;
      EXPECT_EQ(c.pixel(1, 1), kLightGrey) << cell;
      // The two samples are the ends of the mark's middle row, which runs from 10 left of the
      // centre to 9 right of it, 20 pixels. In a cell 100 wide that is x = 40 to 59.
      EXPECT_EQ(c.pixel(c.width() / 2 - 10, c.height() / 2), mark) << cell;
      EXPECT_EQ(c.pixel(c.width() / 2 + 9, c.height() / 2), mark) << cell;
    }
    for (int cell : {3, 4, 5, 7, 8, 9}) {
      EXPECT_EQ(CentrePixel(kThumbnailIds[cell]), kLightGrey) << cell;
      EXPECT_EQ(Canvas(kThumbnailIds[cell]).pixel(1, 1), kLightGrey) << cell;
    }
    // A truncated picture shows what could be decoded, or grey; never the old cell.
    EXPECT_NE(Canvas(kThumbnailIds[6]).pixel(1, 1), kSentinel);
  }
  // The strip stays silent about files it cannot decode, unlike OpenMedia, which reports a damaged
  // still.
  EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(GalleryTest, WheelOverTheStripStopsWithTheLastEntryInCellZero) {
  for (int i = 0; i < 12; ++i) {
    // Starting at 10 keeps the suffix at two digits (10 to 21), so the twelve names are distinct
    // and equally long.
    state.match.MatchList.push_back("2022/00001234202203100905" + std::to_string(10 + i) + ".jpg");
  }
  SetMode(kFourViewMode);
  gallery.OnWheel(Centre(4), -960);  // one entry per message, whatever the delta
  EXPECT_EQ(state.match.stripStart, 1);
  // Twenty more steps from 1 would give 21; the start stops at 11, the index of the last of twelve
  // entries, which leaves cells 1 to 9 without an entry.
  for (int i = 0; i < 20; ++i) gallery.OnWheel(Centre(4), -120);
  EXPECT_EQ(state.match.stripStart, 11);
  for (int cell = 1; cell < 10; ++cell) {
    EXPECT_EQ(CentrePixel(kThumbnailIds[cell]), kLightGrey) << cell;
  }
  // Eleven of these steps bring the start from 11 to 0, and the other nine check that it does not
  // go below.
  for (int i = 0; i < 20; ++i) gallery.OnWheel(Centre(9), 120);
  EXPECT_EQ(state.match.stripStart, 0);
  // Live capture has no areas: the wheel does nothing there.
  SetMode(window::kLiveMode);
  gallery.OnWheel(Centre(0), -120);
  EXPECT_EQ(state.match.stripStart, 0);
}

TEST_F(GalleryTest, WheelOverAPaneOrTheSingleViewStepsAlongTheList) {
  const std::vector<std::string> list = {"2022/a.jpg", "2022/b.jpg", "2022/c.jpg"};
  struct Case {
    int mode;
    std::string start;
    int delta;
    std::string expected;
  };
  // A negative or zero delta moves to the next index and a positive one to the previous. At either
  // end of the list, or for a name that is not in it, the shown name stays.
  const Case cases[] = {
      {kFourViewMode, "2022/b.jpg", -120, "2022/c.jpg"},
      {kFourViewMode, "2022/b.jpg", 120, "2022/a.jpg"},
      {kFourViewMode, "2022/b.jpg", 0, "2022/c.jpg"},  // not positive: toward older
      {kFourViewMode, "2022/a.jpg", 120, "2022/a.jpg"},
      {kFourViewMode, "2022/c.jpg", -120, "2022/c.jpg"},
      {kFourViewMode, "2022/other.jpg", -120, "2022/other.jpg"},  // not in the list
      {kSingleViewMode, "2022/b.jpg", -120, "2022/c.jpg"},
      {kSingleViewMode, "2022/a.jpg", 120, "2022/a.jpg"},
      {kSingleViewMode, "2022/other.jpg", 120, "2022/other.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.start << " " << c.delta);
    state.match.MatchList = list;
    SetMode(c.mode);
    const bool pane = c.mode == kFourViewMode;
    // A reference into the live state: the assignment below sets the starting name, and the check
    // after the wheel reads what the gallery wrote there.
    std::string& shown = pane ? state.match.fourViewSlots[1] : state.match.singleViewName;
    shown = c.start;
    const int canvasId = pane ? kPaneIds[1] : kSinglePicture;
    // Filled after the mode switch and directly before the wheel, so that only drawing caused by
    // the wheel can cover it.
    FillSentinel(canvasId);
    // Area 11 is the second pane, matching slot 1 and kPaneIds[1] above; area 14 is the single
    // view.
    gallery.OnWheel(Centre(pane ? 11 : 14), c.delta);
    EXPECT_EQ(shown, c.expected);
    // Redrawn (light grey: the names have no files) exactly when it moved.
    EXPECT_EQ(CentrePixel(canvasId) == kLightGrey, c.expected != c.start);
    EXPECT_EQ(state.ScreenMode.load(), c.mode);
  }
}

TEST_F(GalleryTest, FourViewFitsPicturesAndCancelEmptiesOnePane) {
  // There are five slots but four panes. An empty slot (pane 2) and a name whose file is gone
  // (pane 3) must look the same, plain grey.
  state.match.fourViewSlots = {WritePicture("2022/0000123420220310090501.jpg", 64, 48, kRed),
                               WritePicture("2022/0000123420220310090502.jpg", 48, 64, kGreen), "",
                               "2022/0000123420220310090503.jpg", ""};
  for (int id : kPaneIds) FillSentinel(id);
  // Starts from another mode so that the check below shows ShowFourView itself switching the mode.
  SetMode(kSingleViewMode);
  gallery.ShowFourView();
  EXPECT_EQ(state.ScreenMode.load(), kFourViewMode);
  EXPECT_TRUE(mainWindow.control(kPaneIds[0])->isVisibleTo(&mainWindow));
  EXPECT_TRUE(Near(CentrePixel(kPaneIds[0]), kRed));
  EXPECT_TRUE(Near(CentrePixel(kPaneIds[1]), kGreen));
  EXPECT_EQ(CentrePixel(kPaneIds[2]), kLightGrey);
  EXPECT_EQ(CentrePixel(kPaneIds[3]), kLightGrey);
  // The tall picture leaves margins of the face colour at the sides.
  EXPECT_EQ(Canvas(kPaneIds[1]).pixel(1, Canvas(kPaneIds[1]).height() / 2), state.faceColour.rgb());

  // The command takes its target from hitIndex, normally set by the right click. Index 3 is a
  // strip cell, so no slot may change; index 10 is the first pane, slot 0.
  state.hitIndex = 3;  // a thumbnail: the command does nothing
  mainWindow.OnCommand(kCancelImageDisplay);
  EXPECT_FALSE(state.match.fourViewSlots[0].empty());
  state.hitIndex = 10;
  mainWindow.OnCommand(kCancelImageDisplay);
  EXPECT_TRUE(state.match.fourViewSlots[0].empty());
  EXPECT_EQ(CentrePixel(kPaneIds[0]), kLightGrey);
  EXPECT_TRUE(Near(CentrePixel(kPaneIds[1]), kGreen));
  // Cancelling clears the slot and redraws the pane, but the picture stays in the store.
  EXPECT_TRUE(std::filesystem::exists(FullPath("2022/0000123420220310090501.jpg")));

  // The view area's own command goes back to the four view.
  SetMode(kSingleViewMode);
  mainWindow.OnCommand(kSinglePicture);
  EXPECT_EQ(state.ScreenMode.load(), kFourViewMode);
}

TEST_F(GalleryTest, RedrawPanesDrawsOnlyTheMaskedPanes) {
  const std::string still = WritePicture("2022/0000123420220310090501.jpg", 32, 24, kRed);
  state.match.fourViewSlots = {still, still, still, still, ""};
  struct Case {
    int mask;
    std::array<bool, 4> drawn;
  };
  // Bit k of the mask stands for pane k: 6 is 2 + 4, so panes 1 and 2 are drawn, and 9 is 1 + 8,
  // so panes 0 and 3. The other panes must keep the marker colour.
  for (const Case& c :
       {Case{1, {true, false, false, false}}, Case{6, {false, true, true, false}},
        Case{8, {false, false, false, true}}, Case{9, {true, false, false, true}}}) {
    for (int id : kPaneIds) FillSentinel(id);
    gallery.RedrawPanes(c.mask);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(CentrePixel(kPaneIds[k]) != kSentinel, c.drawn[static_cast<std::size_t>(k)])
          << "mask " << c.mask << " pane " << k;
    }
  }
}

TEST_F(GalleryTest, SingleViewUsesTheLargeAreaOnlyForAPictureClearlyLarger) {
  // The widths are taken from the actual canvas, which pins the limit for any layout: up to 5
  // pixels wider still uses the normal view, 6 wider goes to the large area. With a canvas of 500
  // that is 505 against 506. The height stays at 20 so that the width decides.
  const int Wv = Canvas(kSinglePicture).width();
  const std::string fits = WritePicture("2022/0000123420220310090501.jpg", Wv + 5, 20, kRed);
  const std::string large = WritePicture("2022/0000123420220310090502.jpg", Wv + 6, 20, kGreen);
  const std::string small = WritePicture("2022/0000123420220310090503.jpg", 16, 12, kRed);
  // Qt keeps sibling widgets in the parent's child list from bottom to top, and raising one moves
  // it to the end, so a higher index means it is seen above the other.
  const auto stacking = [&](int id) {
    return mainWindow.children().indexOf(mainWindow.control(id));
  };

  FillSentinel(kLargeArea);
  gallery.ShowSingleView(fits);
  EXPECT_EQ(state.ScreenMode.load(), kSingleViewMode);
  EXPECT_TRUE(Near(CentrePixel(kSinglePicture), kRed));
  EXPECT_EQ(CentrePixel(kLargeArea), kSentinel);
  EXPECT_FALSE(gallery.largeViewUsed());

  gallery.ShowSingleView(large);
  EXPECT_TRUE(Near(CentrePixel(kLargeArea), kGreen));
  EXPECT_TRUE(gallery.largeViewUsed());
  EXPECT_GT(stacking(kLargeArea), stacking(kSinglePicture));  // drawn last, seen on top

  gallery.ShowSingleView(small);
  EXPECT_FALSE(gallery.largeViewUsed());
  const QImage& largeCanvas = Canvas(kLargeArea);
  // Going back to a small picture must wipe the large area to the face colour, corner and centre,
  // or the previous picture could still be seen around the smaller view.
  EXPECT_EQ(largeCanvas.pixel(0, 0), state.faceColour.rgb());
  EXPECT_EQ(CentrePixel(kLargeArea), state.faceColour.rgb());
  EXPECT_TRUE(Near(CentrePixel(kSinglePicture), kRed));
  EXPECT_GT(stacking(kSinglePicture), stacking(kLargeArea));

  // An empty name is valid input and gives a grey view, not the picture shown before.
  gallery.ShowSingleView("");
  EXPECT_EQ(CentrePixel(kSinglePicture), kLightGrey);
}

TEST_F(GalleryTest, OpenMediaSendsStillsToTheSingleViewAndMoviesToPlayback) {
  const std::string still = WritePicture("2022/0000123420220310090501.jpg", 40, 30, kRed);
  SetMode(kFourViewMode);
  // Set as if a movie were playing, so the check below shows that opening a still ends playback.
  state.playbackRunning.store(true);
  gallery.OpenMedia(still);
  EXPECT_EQ(state.ScreenMode.load(), kSingleViewMode);
  EXPECT_EQ(state.match.singleViewName, still);
  EXPECT_FALSE(state.playbackRunning.load());
  EXPECT_TRUE(Near(CentrePixel(kSinglePicture), kRed));
  EXPECT_TRUE(prompts.messages.empty());

  // A damaged still: the view does not go on showing the last picture.
  const std::string broken = WriteBytes("2022/0000123420220310090502.jpg", "\xff\xd8 broken");
  gallery.OpenMedia(broken);
  EXPECT_EQ(state.match.singleViewName, broken);
  EXPECT_EQ(CentrePixel(kSinglePicture), kLightGrey);
  // One message for the damaged still. The name is kept in singleViewName even so, and the mode
  // does not need to change.
  ASSERT_EQ(prompts.messages.size(), 1u);

  bool started = false;
  // The hook only notes that it was called. It must stay unused, because neither file holds a
  // frame to play.
  mainWindow.hooks().StartPlayback = [&] { started = true; };
  for (const char* name : {"2022/0000123420220310090503.wmv", "2022/0000123420220310090504.mp4"}) {
    SCOPED_TRACE(name);
    SetMode(kFourViewMode);
    const std::string movie = WriteBytes(name, "not a movie");
    // A left-over count from an earlier movie; opening the next one has to reset it even when that
    // movie cannot be read.
    state.shownFrameCount.store(99);
    // Drops the messages of the still and of the previous movie, so the count below belongs to
    // this one alone.
    prompts.messages.clear();
    gallery.OpenMedia(movie);
    EXPECT_EQ(state.ScreenMode.load(), kPlaybackMode);
    // The play path is stored as a full path, whereas singleViewName keeps the name relative to
    // the store.
    EXPECT_EQ(state.playPath.get(), FullPath(movie));
    EXPECT_EQ(state.shownFrameCount.load(), 0);
    EXPECT_EQ(prompts.messages.size(), 1u);
  }
  EXPECT_FALSE(started);  // nothing to play
}

TEST_F(GalleryTest, MoviesInPanesShowTheirFirstFrameOrGreyWithThePlayMark) {
  const std::string movie = "2022/0000123420220310090501.wmv";
  std::filesystem::create_directories(std::filesystem::path(FullPath(movie)).parent_path());
  {
    // The writer has its own scope because the movie file is finished when the writer is
    // destroyed, and it must be complete before the gallery opens it.
    cv::VideoWriter writer(FullPath(movie), cv::CAP_FFMPEG,
                           cv::VideoWriter::fourcc('W', 'M', 'V', '2'), 10.0, cv::Size(64, 48));
    // Where OpenCV's FFmpeg cannot encode this format the test ends here, since there would be no
    // frame to compare.
    ASSERT_TRUE(writer.isOpened());
    const cv::Mat frame(48, 64, CV_8UC3, cv::Scalar(20, 20, 230));  // blue, green, red
    for (int i = 0; i < 5; ++i) writer.write(frame);
  }
  const std::string broken = WriteBytes("2022/0000123420220310090502.wmv", "not a movie");
  const QRgb markRow = kLargeMarkColour;
  struct Case {
    std::string name;
    bool hasFrame;
  };
  for (const Case& c : {Case{movie, true}, Case{broken, false}, Case{"2022/gone.avi", false}}) {
    SCOPED_TRACE(c.name);
    FillSentinel(kPaneIds[2]);
    // An impossible count that every draw must replace. The two checks at the end together demand
    // more than 0 with a frame, and exactly 0 without one (not above 0, yet at least 0).
    state.shownFrameCount.store(-7);
    gallery.DrawFitted(kPaneIds[2], c.name);
    const QImage& pane = Canvas(kPaneIds[2]);
    const int W = pane.width();
    const int H = pane.height();
    // With a frame the drawing fills the fitted 4:3 rectangle; without one the grey fills the
    // whole pane inside its one-pixel border.
    const FittedRect fit = c.hasFrame ? FitRect(64, 48, W, H) : FittedRect{1, 1, W - 2, H - 2};
    const QRgb inside = pane.pixel(fit.x + 2, fit.y + 2);
    // Video compression shifts colours more than a JPEG of high quality does, hence the wider
    // tolerance of 40.
    EXPECT_TRUE(c.hasFrame ? Near(inside, kRed, 40) : inside == kLightGrey);
    // The widest row of the large mark.
    const int mx = fit.x + fit.dw / 2 - 10;
    const int my = fit.y + fit.dh / 2 - 10;
    EXPECT_EQ(pane.pixel(mx, my), markRow);
    EXPECT_EQ(pane.pixel(mx + 39, my), markRow);
    EXPECT_EQ(c.hasFrame, state.shownFrameCount.load() > 0);
    EXPECT_GE(state.shownFrameCount.load(), 0);
  }
}

TEST_F(GalleryTest, RightButtonMenusByModeAndArea) {
  const std::string still = "2022/0000123420220310090501.jpg";
  state.match.MatchList = {still, "2122/0000123421220310090502.wmv"};
  state.match.fourViewSlots[0] = still;
  state.match.singleViewName = still;
  state.playPath.set(FullPath("2022/0000123420220310090503.wmv"));
  struct Case {
    int mode;
    int area;
    int menu;  // 0: none
  };
  // A menu needs a medium in the clicked area and an area that the current mode offers: the strip
  // answers in three modes, a pane in the four view, area 14 in single view and playback. The list
  // holds two entries, so cell 2 is empty.
  const Case cases[] = {
      {window::kLiveMode, 0, 0},  // no area in live capture
      {kPlaybackMode, 0, kThumbnailMenu},
      {kFourViewMode, 0, kThumbnailMenu},
      {kSingleViewMode, 0, kThumbnailMenu},
      {kFourViewMode, 1, 0},  // a recording not kept
      {kFourViewMode, 2, 0},  // an empty cell
      {kFourViewMode, 10, kPaneMenu},
      {kFourViewMode, 11, 0},
      {kSingleViewMode, 14, kViewMenu},
      {kPlaybackMode, 14, kViewMenu},
      {kFourViewMode, 14, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " area " << c.area);
    SetMode(c.mode);
    shownMenus.clear();
    // Neither start value could be left by a click, so the checks show what the handler wrote.
    // Outside live capture hitIndex takes the area even when no menu opens, and seekDrag is
    // cleared in each case.
    state.hitIndex = -5;
    state.seekDrag = 1;
    gallery.OnRightButtonUp(Centre(c.area));
    // Must stop the test on a mismatch, because the next check reads the first recorded menu.
    ASSERT_EQ(shownMenus.size(), c.menu == 0 ? 0u : 1u);
    if (c.menu != 0) {
      EXPECT_EQ(shownMenus[0].resourceId, c.menu);
    }
    EXPECT_EQ(state.hitIndex, c.mode == window::kLiveMode ? -5 : c.area);
    EXPECT_EQ(state.seekDrag, 0);
  }
}

// The command of a picture menu acts on the medium the menu was opened on:
// when work handed to the window while the menu was up (a new still's
// re-query) changes what the area shows, nothing is done to another file.
TEST_F(GalleryTest, APictureMenuNeverActsOnAnotherFileThanItWasOpenedOn) {
  const std::string first = "2022/0000123420220310090501.jpg";
  const std::string second = "2022/0000123420220310090502.jpg";
  SetMode(kFourViewMode);
  state.match.fourViewSlots = {first, "", "", "", ""};
  int ran = 0;
  // Counts the runs in place of deleting, so the test sees whether the command was reached without
  // touching a file.
  mainWindow.RegisterCommand(kDeleteToTrash, [&] { ++ran; });
  chosenCommand = kDeleteToTrash;

  // Nothing changes while the menu is open: the command runs on the pane's file.
  gallery.OnRightButtonUp(Centre(10));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(state.menuMedia, FullPath(first));

  // A re-query while the menu is open puts another picture in the pane.
  gallery.setMenuRunner([&](const PopupMenu&, QPoint) {
    // Changes the slot from inside the runner, that is after the click has fixed the medium and
    // before the chosen command is run. The command must then be dropped with a message and the
    // counter stay at 1.
    state.match.fourViewSlots[0] = second;
    return kDeleteToTrash;
  });
  gallery.OnRightButtonUp(Centre(10));
  EXPECT_EQ(ran, 1);
  ASSERT_FALSE(prompts.messages.empty());
  EXPECT_NE(prompts.messages.back().find("changed"), std::string::npos);
}

TEST_F(GalleryTest, PictureMenusHoldTheirItemsReferenceNamesAndTheCheck) {
  // Settings are kept in Shift-JIS while menu texts are UTF-8, so the names are converted on the
  // way in and expected back unconverted.
  state.ConfigTable.Set(store::kRef0Text, platform::Utf8ToShiftJis("耳 正常"));
  state.ConfigTable.Set(store::kRef0Text + 9, platform::Utf8ToShiftJis("口腔 異常"));
  const std::vector<std::pair<std::string, int>> common = {
      {"削除、ゴミ箱へ(&D)", 32788}, {"画像のIDで検索", 32789}, {"画像の日付で検索", 32787},
      {"画像IDの変更", 32790},       {"別名で保存", 32785},     {"参照ファイルに設定", 0}};
  for (int id : {kPaneMenu, kViewMenu}) {
    SCOPED_TRACE(id);
    const PopupMenu menu = LoadPictureMenu(id, state.ConfigTable);
    // A copy for each menu, so the cancel item added for the pane menu does not end up in the
    // expectations for the view menu.
    auto expected = common;
    if (id == kPaneMenu) expected.emplace_back("画像表示の取り消し", 32786);
    ASSERT_EQ(menu.items.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(menu.items[i].text, expected[i].first);
      EXPECT_EQ(menu.items[i].id, expected[i].second);
    }
    const auto& refs = menu.items[5].items;
    ASSERT_EQ(refs.size(), 10u);
    EXPECT_EQ(refs[0].text, "耳 正常");
    EXPECT_EQ(refs[9].text, "口腔 異常");
    for (std::size_t n = 0; n < 10; ++n) {
      EXPECT_EQ(refs[n].id, kSetReferenceIds[n]);
      EXPECT_EQ(refs[n].checked, n == 0);
    }
  }
  const PopupMenu thumbnail = LoadPictureMenu(kThumbnailMenu, state.ConfigTable);
  ASSERT_EQ(thumbnail.items.size(), 1u);
  EXPECT_EQ(thumbnail.items[0].id, kDeleteToTrash);

  // The Qt menu carries the same texts, command ids and check.
  const auto qmenu = BuildQMenu(LoadPictureMenu(kPaneMenu, state.ConfigTable), &mainWindow);
  const QList<QAction*> actions = qmenu->actions();
  // Six shared items plus the cancel item. The count and the submenu pointer are asserted because
  // the following checks index and dereference them.
  ASSERT_EQ(actions.size(), 7);
  EXPECT_EQ(actions[0]->text(), QString::fromUtf8("削除、ゴミ箱へ(&D)"));
  EXPECT_EQ(actions[6]->data().toInt(), kCancelImageDisplay);
  ASSERT_NE(actions[5]->menu(), nullptr);
  EXPECT_EQ(actions[5]->text(), QString::fromUtf8("参照ファイルに設定"));
  const QList<QAction*> refs = actions[5]->menu()->actions();
  ASSERT_EQ(refs.size(), 10);
  EXPECT_EQ(refs[0]->text(), QString::fromUtf8("耳 正常"));
  EXPECT_TRUE(refs[0]->isChecked());
  EXPECT_FALSE(refs[1]->isChecked());
  EXPECT_EQ(refs[9]->data().toInt(), 32865);
}

TEST_F(GalleryTest, TheChosenItemRunsItsCommandOnTheHitArea) {
  state.match.fourViewSlots[2] = "2022/0000123420220310090501.jpg";
  SetMode(kFourViewMode);
  // Three outcomes share one number: -1 means the command did not run, -2 that it ran but found
  // the area empty, and otherwise it is the area it ran on.
  int ranOn = -1;
  mainWindow.RegisterCommand(kDeleteToTrash,
                             [&] { ranOn = gallery.SelectedAreaEmpty() ? -2 : state.hitIndex; });
  chosenCommand = kDeleteToTrash;
  gallery.OnRightButtonUp(Centre(12));
  EXPECT_EQ(ranOn, 12);
  // An item chosen after the pane was emptied finds the area empty.
  chosenCommand = kCancelImageDisplay;
  gallery.OnRightButtonUp(Centre(12));
  EXPECT_TRUE(state.match.fourViewSlots[2].empty());
  EXPECT_TRUE(gallery.SelectedAreaEmpty());
}

TEST_F(GalleryTest, MediaOfTheScreenAreas) {
  state.match.MatchList = {"2022/a.jpg", "2022/b.jpg", "2022/c.jpg"};
  // The strip shows entry stripStart + cell: cell 0 is entry 1, cell 1 is entry 2, and cell 2
  // would be entry 3, past the end.
  state.match.stripStart = 1;
  state.match.fourViewSlots[0] = "2022/p.jpg";
  state.playPath.set("/elsewhere/gazou/2022/m.wmv");
  struct Case {
    int mode;
    int area;
    bool hasMedia;
    bool empty;
    std::string path;  // relative to the store, or as it is when it starts with "/"
  };
  // AreaHasMedia and SelectedAreaEmpty are not opposites, as area 14 in the four view shows.
  // Numbers outside the areas (15, -1) count as having media with an empty path, so a caller has
  // to look at the path too.
  const Case cases[] = {
      {kFourViewMode, 0, true, false, "2022/b.jpg"},
      {kFourViewMode, 1, true, false, "2022/c.jpg"},
      {kFourViewMode, 2, false, true, ""},
      {kFourViewMode, 10, true, false, "2022/p.jpg"},
      {kFourViewMode, 11, false, true, ""},
      {kFourViewMode, 14, true, true, ""},  // no media, yet "has media"
      {kSingleViewMode, 14, false, true, ""},
      {kPlaybackMode, 14, true, false, "/elsewhere/gazou/2022/m.wmv"},
      {kFourViewMode, 15, true, false, ""},
      {kFourViewMode, -1, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " area " << c.area);
    // The mode is stored without switching the window: these queries are answered from the shared
    // state, and nothing has to be drawn.
    state.ScreenMode.store(c.mode);
    state.hitIndex = c.area;
    EXPECT_EQ(gallery.AreaHasMedia(c.area), c.hasMedia);
    EXPECT_EQ(gallery.SelectedAreaEmpty(), c.empty);
    const std::string expected = c.path.empty() || c.path[0] == '/' ? c.path : FullPath(c.path);
    EXPECT_EQ(gallery.AreaMediaPath(c.area), expected);
  }
  EXPECT_EQ(gallery.FindInMatchList("2022/c.jpg"), 2);
  // Names must match in full; a leading part of an entry is not found. The result is an index into
  // the list, not a strip cell.
  EXPECT_EQ(gallery.FindInMatchList("2022/c.jp"), -1);
  EXPECT_EQ(gallery.FindInMatchList(""), -1);
}

}  // namespace
}  // namespace tovira::gallery

namespace tovira::gallery {
namespace {

TEST(PictureCacheTest, HitsUntilTheFileChanges) {
  test::TempDir dir;
  const std::string path = dir.path() + "/p.jpg";
  // ASSERT_TRUE works here because the lambda returns nothing, but a failure leaves only the
  // lambda, not the test.
  const auto write = [&](QRgb colour, int quality) {
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(colour);
    ASSERT_TRUE(picture.save(QString::fromStdString(path), "JPG", quality));
  };
  PictureCache cache;
  write(kRed, 95);
  const auto first = cache.Stretched(path, QSize(20, 15));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), QSize(20, 15));
  EXPECT_TRUE(Near(first->pixel(10, 7), kRed));
  ASSERT_TRUE(cache.Stretched(path, QSize(20, 15)));
  // The repeated request for the same path and size adds no second entry.
  EXPECT_EQ(cache.size(), 1u);
  // Rewritten under the same name: decoded again, the old decode dropped.
  write(kGreen, 60);
  const auto second = cache.Stretched(path, QSize(20, 15));
  ASSERT_TRUE(second);
  EXPECT_TRUE(Near(second->pixel(10, 7), kGreen));
  EXPECT_EQ(cache.size(), 1u);
  // A decode is still held for this path, yet the lookup must fail: the cache has to look at the
  // file before it hands out a stored picture.
  std::filesystem::remove(path);
  EXPECT_FALSE(cache.Stretched(path, QSize(20, 15)));
}

}  // namespace
}  // namespace tovira::gallery
