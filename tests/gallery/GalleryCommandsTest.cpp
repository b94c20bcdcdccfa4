#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <vector>

#include "capture/FrameStamps.h"
#include "gallery/Drawing.h"
#include "gallery/Gallery.h"
#include "gallery/GalleryCommands.h"
#include "keypads/ChangeIdKeypad.h"
#include "keypads/DateKeypad.h"
#include "playback/CutProgressDialog.h"
#include "store/MediaNames.h"
#include "tests/capture/MovieFixtures.h"
#include "tests/store/TempDir.h"
#include "tests/support/RecordingPlatform.h"
#include "tests/support/StampCheck.h"
#include "window/ControlIds.h"

namespace tovira::gallery {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using window::kFourViewMode;
using window::kPlaybackMode;
using window::kSingleViewMode;

// Area numbers are indices into state.ControlRects. The tests below use 0 and 1 for thumbnail
// cells, kPane0Area and kPane0Area + 1 for the first two panes of the four view, and kViewArea for
// the single view, which is also where a movie in playback is clicked.
constexpr int kPane0Area = 10;
constexpr int kViewArea = 14;

class GalleryCommandsTest : public testing::Test {
 protected:
  // The lambdas capture this and read the members when they are called, so a test can change
  // chosenCommand, shiftHeld or the typed values between two picks without installing anything
  // again. The window is resized and laid out here because Centre later takes click positions from
  // the control rectangles.
  GalleryCommandsTest()
      : state(dir.path()), mainWindow(state, prompts, trash), gallery(InstallGallery(mainWindow)) {
    mainWindow.resize(1024, 700);
    mainWindow.Relayout();
    gallery.setMenuRunner([this](const PopupMenu&, QPoint) { return chosenCommand; });
    gallery.commands().setShiftHeld([this] { return shiftHeld; });
    gallery.commands().setDialogRunner([this](QDialog& dialog) { return RunDialog(dialog); });
    trash.removeFiles = true;
    // What the archive's queue is told to take back.
    mainWindow.hooks().WithdrawFromArchive = [this](const std::string& medium,
                                                    const std::string& why) {
      withdrawn.push_back(medium + " " + why);
    };
  }

  // Takes the place of running a dialog: it notes what a keypad was opened with before overwriting
  // it, then accepts with the scripted value. An empty typedDate or typedId plays the user
  // pressing cancel. Only the copy dialog really runs, since its copy has to take place; a dialog
  // of another type fails the test.
  int RunDialog(QDialog& dialog) {
    ++dialogRuns;
    if (auto* keypad = dynamic_cast<keypads::DateKeypad*>(&dialog)) {
      dayKeypadOpenedWith.push_back(keypad->DateValue);
      if (!typedDate) return QDialog::Rejected;
      keypad->DateValue = *typedDate;
      return QDialog::Accepted;
    }
    if (auto* keypad = dynamic_cast<keypads::ChangeIdKeypad*>(&dialog)) {
      idKeypadOpenedWith = {keypad->oldId, keypad->typedId};
      if (!typedId) return QDialog::Rejected;
      keypad->typedId = *typedId;
      return QDialog::Accepted;
    }
    if (auto* copy = dynamic_cast<playback::CutProgressDialog*>(&dialog)) {
      if (!cancelCopy) return copy->exec();
      // exec() blocks until the dialog closes, so the cancel has to come from inside its event
      // loop. The timer is started first and looks every 2 ms; once more than 3 frames are written
      // it rejects the dialog, which places the cancel in the middle of a copy and not before it.
      // The movie must be long enough for that, hence the 150 frames in the tests that cancel.
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, copy, [copy] {
        if (copy->progress().framesWritten.load() > 3) copy->reject();
      });
      poll.start(2);
      return copy->exec();
    }
    ADD_FAILURE() << "unexpected dialog";
    return QDialog::Rejected;
  }

  // The index, the match list and the view slots hold names relative to the media folder, such as
  // "2022/0000123420220310090507.jpg", while the trash, the play path and the archive hook are
  // compared with full paths. Tests that write raw bytes through dir put "gazou/" in front to
  // reach the same place.
  std::string FullPath(const std::string& relative) const {
    return store::FullPath(dir.path(), relative);
  }

  // A picture of one colour stamped with `stampId`, filed under `relative`.
  std::string WritePicture(const std::string& relative, int stampId = 0) {
    fs::create_directories(fs::path(FullPath(relative)).parent_path());
    cv::Mat picture(240, 320, CV_8UC3, cv::Scalar(40, 160, 40));
    // An ID of 0 leaves the picture without a stamp, which is enough where a test only looks at
    // names. Tests that read the stamp back have to pass the ID that the name carries.
    if (stampId != 0) {
      capture::StampFrame(picture, {320, 240, true, false, stampId}, std::tm{});
    }
    EXPECT_TRUE(cv::imwrite(FullPath(relative), picture));
    return relative;
  }

  // The stamping callback is handed to the movie writer, so the old ID is in the picture content
  // itself and a copy that merely renames the file can be told from one that writes a new stamp.
  std::string WriteMovie(const std::string& relative, int frames, int stampId) {
    fs::create_directories(fs::path(FullPath(relative)).parent_path());
    test::WritePatternMovie(FullPath(relative), 30, frames, [stampId](cv::Mat& frame) {
      capture::StampFrame(frame, {frame.cols, frame.rows, true, false, stampId}, std::tm{});
    });
    return relative;
  }

  // Replaces the whole index, one relative name per line in the order given. The order matters to
  // the tests, as IndexLines is compared line by line.
  void WriteIndex(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    dir.WriteFile("Tovira2data.txt", text);
  }
  Lines IndexLines() const {
    Lines lines;
    std::istringstream in(dir.ReadFile("Tovira2data.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Counts whole-line matches, so a medium that was indexed twice shows up as 2 where a mere
  // search for the name would pass.
  long IndexCount(const std::string& relative) const {
    const Lines lines = IndexLines();
    return std::count(lines.begin(), lines.end(), relative);
  }
  // After any command, every index line names a file that exists.
  void ExpectIndexNamesOnlyFiles() const {
    for (const std::string& line : IndexLines()) {
      EXPECT_TRUE(fs::exists(FullPath(line))) << line << " is indexed but gone";
    }
  }
  // A file that can't be opened reads as an empty string. The binary mode keeps the bytes
  // unchanged, which the comparisons of copies rely on.
  std::string FileBytes(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The list ends at its first empty entry; whatever follows is not counted as shown. A command
  // that removes an entry therefore has to close the gap, or the later names would vanish from
  // this result.
  Lines ListShown() const {
    Lines shown;
    for (const std::string& entry : state.match.MatchList) {
      if (entry.empty()) break;
      shown.push_back(entry);
    }
    return shown;
  }

  QPoint Centre(int area) const {
    const window::Rect& r = state.ControlRects[static_cast<std::size_t>(area)];
    return {r.left + r.width / 2, r.top + r.height / 2};
  }
  // Sets the mode in the shared state as well as in the window, so that both agree before a click
  // is interpreted.
  void SetMode(int mode) {
    state.ScreenMode.store(mode);
    mainWindow.SwitchMode(mode);
  }
  // Opens the picture menu on `area` and picks `command`, as the user would.
  void Pick(int area, int command) {
    chosenCommand = command;
    gallery.OnRightButtonUp(Centre(area));
  }
  // Samples one pixel in the middle of the single view. The delete tests compare it with
  // kLightGrey, the colour of the view when it shows no medium.
  QRgb ViewCentre() {
    const QImage& c = mainWindow.canvas(window::kSinglePicture)->canvas();
    return c.pixel(c.width() / 2, c.height() / 2);
  }

  // The order of these members counts: they are built from top to bottom and destroyed in reverse.
  // The state needs the directory's path, the window refers to state, prompts and trash, and
  // gallery refers to an object obtained from the window. The window thus goes before what it
  // uses, and the directory goes after both.
  test::TempDir dir;
  window::MainWindowState state;
  test::RecordingPrompts prompts;
  test::RecordingTrash trash;
  window::MainWindow mainWindow;
  Gallery& gallery;
  int chosenCommand = 0;
  bool shiftHeld = false;
  int dialogRuns = 0;
  std::optional<int> typedDate;
  std::vector<int> dayKeypadOpenedWith;
  std::optional<int> typedId;
  // The pair {-1, -1} means that no ID keypad has opened yet; afterwards it holds the old ID and
  // the prefilled one.
  std::pair<int, int> idKeypadOpenedWith{-1, -1};
  bool cancelCopy = false;
  Lines withdrawn;
};

// ---------------------------------------------------------------------------
// Searches

const std::string kStill = "2022/0000123420220310090507.jpg";

// A recording (its name carries the year plus 100) is found under its real
// date and listed first: the list is ordered by the names as filed.
TEST_F(GalleryCommandsTest, DateOfAPictureListsItsDayNewestFirstWithItsRecording) {
  WritePicture(kStill);
  WriteIndex({kStill, "2022/0000000520220310120000.jpg", "2022/0000123421220310080000.wmv",
              "2022/0000123420220311090507.jpg", "2012/0000000120120220100000.jpg",
              "2022/0000000620220302100000.jpg"});
  SetMode(kFourViewMode);
  state.match.fourViewSlots[0] = kStill;
  state.match.stripStart = 3;

  Pick(kPane0Area, kSearchByPictureDate);
  // The recording's name says 2122, so it sorts above both stills of 2022 although its time,
  // 08:00, is the earliest of the day. The stills follow with 12:00 before 09:05:07. The names of
  // 11 March, 2 March and 2012 stay out, and totalCount still counts all six index lines.
  EXPECT_EQ(ListShown(),
            (Lines{"2022/0000123421220310080000.wmv", "2022/0000000520220310120000.jpg", kStill}));
  EXPECT_EQ(state.match.dateMatchCount, 3);
  EXPECT_EQ(state.match.stripStart, 0);
  EXPECT_EQ(state.match.totalCount, 6);
  EXPECT_EQ(dialogRuns, 0);

  // With Shift, through the keypad, which opens on the picture's date.
  shiftHeld = true;
  // Six digits stand for a whole month: 202203 takes in 2, 10 and 11 March and the recording, five
  // of the six lines, and leaves out only the name from 2012.
  typedDate = 202203;
  Pick(kPane0Area, kSearchByPictureDate);
  EXPECT_EQ(dayKeypadOpenedWith, (std::vector<int>{20220310}));
  EXPECT_EQ(ListShown(),
            (Lines{"2022/0000123421220310080000.wmv", "2022/0000123420220311090507.jpg",
                   "2022/0000000520220310120000.jpg", kStill, "2022/0000000620220302100000.jpg"}));
  // A cancelled keypad searches nothing.
  typedDate.reset();
  Pick(kPane0Area, kSearchByPictureDate);
  EXPECT_EQ(ListShown().size(), 5u);
  EXPECT_EQ(state.lastSearchDate, -1);  // only the "date" button keeps its date
}

TEST_F(GalleryCommandsTest, DateButtonOpensOnTheLastSearchedDate) {
  // The dates are chosen to catch a search that looks for the digits anywhere in the name:
  // 20120220 contains 2022 from its fourth digit on, and 20201201 contains 2012 from its third.
  // Only a comparison from the start of the date gives the single match expected each time.
  WriteIndex({"2022/0000000120220101000000.jpg", "2012/0000000120120220100000.jpg",
              "2020/0000000120201201000000.jpg"});
  typedDate = 2022;
  mainWindow.OnCommand(window::kDate);
  EXPECT_EQ(ListShown(), (Lines{"2022/0000000120220101000000.jpg"}));
  EXPECT_EQ(state.lastSearchDate, 2022);
  typedDate = 2012;
  mainWindow.OnCommand(window::kDate);
  EXPECT_EQ(ListShown(), (Lines{"2012/0000000120120220100000.jpg"}));
  typedDate.reset();
  mainWindow.OnCommand(window::kDate);
  // The keypad opens on 0 before any search, then on the date of the last accepted one. The third
  // opening is cancelled, so it shows 2012 and leaves both that date and the list as they were.
  EXPECT_EQ(dayKeypadOpenedWith, (std::vector<int>{0, 2022, 2012}));
  EXPECT_EQ(state.lastSearchDate, 2012);
  EXPECT_EQ(ListShown().size(), 1u);
}

TEST_F(GalleryCommandsTest, IdOfAPictureBecomesTheCurrentIdWithoutTouchingTheFourView) {
  WritePicture(kStill);
  WriteIndex({kStill, "2022/0000123420220311090507.jpg", "2022/0000000520220310120000.jpg"});
  SetMode(kFourViewMode);
  // The second slot holds a name that is not in the index. If the search refilled the four view
  // from its matches, this name would be lost.
  state.match.fourViewSlots = {kStill, "2022/x.jpg", "", "", ""};
  state.currentId.store(5);
  Pick(kPane0Area, kSearchByPictureId);
  EXPECT_EQ(state.currentId.load(), 1234);
  EXPECT_EQ(ListShown(), (Lines{"2022/0000123420220311090507.jpg", kStill}));
  EXPECT_EQ(state.match.matchCount, 2);
  EXPECT_EQ(state.match.fourViewSlots[1], "2022/x.jpg");
}

TEST_F(GalleryCommandsTest, ReferenceSetsAreShownByTheirIdAndAllTogether) {
  WriteIndex({"2022/9300000020220310090507.jpg", "2022/9300000020220311090507.jpg",
              "2022/9900000020200101000000.jpg", "2022/9000000020230101000000.jpg",
              "2022/9512345620220101000000.jpg", "2022/0000123420220310090507.jpg"});
  mainWindow.OnCommand(window::kShowReferenceSetItems[3]);
  EXPECT_EQ(state.currentId.load(), 93000000);
  EXPECT_EQ(ListShown(),
            (Lines{"2022/9300000020220311090507.jpg", "2022/9300000020220310090507.jpg"}));
  // Showing all sets leaves the current ID alone. The order follows the ID digits before the date,
  // so 99000000 comes first in spite of having the oldest picture, from 2020. 95123456 belongs to
  // the result too, so the sets are not recognised by a fixed list of round numbers, while the
  // ordinary ID 1234 is left out.
  mainWindow.OnCommand(window::kAllReferenceFilesItem);
  EXPECT_EQ(state.currentId.load(), 93000000);
  EXPECT_EQ(ListShown(),
            (Lines{"2022/9900000020200101000000.jpg", "2022/9512345620220101000000.jpg",
                   "2022/9300000020220311090507.jpg", "2022/9300000020220310090507.jpg",
                   "2022/9000000020230101000000.jpg"}));
}

TEST_F(GalleryCommandsTest, FilingIntoASetCopiesUnderTheSetIdOnceAndNeverIndexesAFailure) {
  WritePicture(kStill);
  WriteIndex({kStill});
  SetMode(kFourViewMode);
  const std::string copy = "2022/9300000020220310090507.jpg";
  state.match.fourViewSlots = {kStill, copy, "", "", ""};

  Pick(kPane0Area, kSetReferenceIds[3]);
  EXPECT_EQ(FileBytes(FullPath(copy)), FileBytes(FullPath(kStill)));
  EXPECT_EQ(IndexLines(), (Lines{kStill, copy}));
  // Filed again, and the copy filed into its own set: still one line.
  Pick(kPane0Area, kSetReferenceIds[3]);
  Pick(kPane0Area + 1, kSetReferenceIds[3]);
  EXPECT_EQ(IndexCount(copy), 1);
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_NE(prompts.messages[0].find("already filed"), std::string::npos);

  // A copy that cannot be made (here a folder stands under its name).
  fs::create_directories(FullPath("2022/9400000020220310090507.jpg") + "/x");
  Pick(kPane0Area, kSetReferenceIds[4]);
  ASSERT_EQ(prompts.messages.size(), 2u);
  EXPECT_NE(prompts.messages[1].find("Nothing was filed"), std::string::npos);
  EXPECT_EQ(IndexLines(), (Lines{kStill, copy}));
  for (const auto& entry : fs::directory_iterator(FullPath("2022"))) {
    EXPECT_EQ(entry.path().filename().string().find('~'), std::string::npos) << entry.path();
  }
  // A medium gone from the disk is not filed.
  fs::remove(FullPath(kStill));
  Pick(kPane0Area, kSetReferenceIds[5]);
  EXPECT_FALSE(fs::exists(FullPath("2022/9500000020220310090507.jpg")));
}

// ---------------------------------------------------------------------------
// Delete

TEST_F(GalleryCommandsTest, DeletingMovesToTheTrashAndKeepsListsAndCountersInStep) {
  Lines names;
  for (int s = 0; s < 5; ++s) {
    names.push_back(WritePicture("2022/00001234202203100905" + std::to_string(10 + s) + ".jpg"));
  }
  const std::string other = WritePicture("2022/0000000520220310090520.jpg");
  struct Case {
    const char* what;
    int mode;
    int area;
    int stripStart;
    std::string shown;  // what the area shows
    int stripAfter;
    int matchCountAfter;
  };
  // Cell k shows MatchList[stripStart + k], so the strip start decides which name a thumbnail
  // click deletes. Deleting names[2] from cell 0 with the strip at 2 moves the start to 1; at 0 it
  // can't go lower and stays. matchCount belongs to the current ID 1234 and drops from 6 to 5 for
  // its own pictures, but stays 6 when the picture of ID 5 goes. totalCount drops to 5 in every
  // row.
  const Case cases[] = {
      {"cell 0 moves the strip back", kFourViewMode, 0, 2, names[2], 1, 5},
      {"cell 0 at the start stays", kFourViewMode, 0, 0, names[0], 0, 5},
      {"another cell", kFourViewMode, 1, 0, names[1], 0, 5},
      {"a pane", kFourViewMode, kPane0Area, 3, names[3], 2, 5},
      {"the single view", kSingleViewMode, kViewArea, 0, names[4], 0, 5},
      {"another ID's picture", kSingleViewMode, kViewArea, 0, other, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous row removed one of these files, so all are written again and every row starts
    // from the same six media, index and counters.
    for (const std::string& name : names) WritePicture(name);
    WritePicture(other);
    Lines index = names;
    index.push_back(other);
    WriteIndex(index);
    state.match.MatchList = index;
    state.match.stripStart = c.stripStart;
    state.match.matchCount = 6;
    state.match.totalCount = 6;
    state.currentId.store(1234);
    // The deleted name is placed in a slot and in the single view whichever area is clicked, so
    // the command has to clear it from places other than the one it was picked in. In the second
    // row both slots hold names[0].
    state.match.fourViewSlots = {c.shown, names[0], "", "", ""};
    state.match.singleViewName = c.shown;
    SetMode(c.mode);
    trash.moved.clear();
    withdrawn.clear();

    Pick(c.area, kDeleteToTrash);
    EXPECT_EQ(trash.moved, (Lines{FullPath(c.shown)}));
    EXPECT_EQ(withdrawn, (Lines{FullPath(c.shown) + " deleted"}));
    EXPECT_EQ(IndexCount(c.shown), 0);
    EXPECT_EQ(IndexLines().size(), 5u);
    const Lines shown = ListShown();
    EXPECT_EQ(shown.size(), 5u);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), c.shown), 0);
    EXPECT_EQ(state.match.stripStart, c.stripAfter);
    EXPECT_EQ(state.match.totalCount, 5);
    EXPECT_EQ(state.match.matchCount, c.matchCountAfter);
    for (int k = 0; k < 4; ++k)
      EXPECT_NE(state.match.fourViewSlots[static_cast<std::size_t>(k)], c.shown);
    if (c.mode == kSingleViewMode) {
      EXPECT_EQ(state.match.singleViewName, "");
      EXPECT_EQ(ViewCentre(), kLightGrey);
    }
    EXPECT_TRUE(prompts.messages.empty()) << prompts.messages.front();
    ExpectIndexNamesOnlyFiles();
  }
}

// From the view or from its thumbnail: the movie on screen ends before its
// file goes, whichever format it was recorded in.
TEST_F(GalleryCommandsTest, DeletingTheMovieInPlaybackEndsItAndShowsTheEmptyView) {
  struct Case {
    const char* movie;
    int area;
  };
  for (const Case& c : {Case{"2022/0000123420220310090507.wmv", kViewArea},
                        Case{"2022/0000123420220310090508.wmv", 0},
                        Case{"2022/0000123420220310090509.mp4", kViewArea},
                        Case{"2022/0000123420220310090510.mp4", 0}}) {
    SCOPED_TRACE(c.movie);
    const std::string movie = WriteMovie(c.movie, 5, 1234);
    WriteIndex({movie});
    state.match.MatchList = {movie};
    state.match.stripStart = 0;
    state.match.singleViewName = movie;
    SetMode(kPlaybackMode);
    state.playPath.set(FullPath(movie));
    std::atomic<bool> ranToStop{false};
    // Plays the part of the movie player: it spins until its token tells it to stop and sets the
    // flag only after leaving the loop. The flag is a local captured by reference, so the thread
    // must have ended before the loop body does, and IsNone confirms that the command waited for
    // it.
    state.playbackThread.Start([&](const window::RunToken& token) {
      while (token.KeepRunning()) std::this_thread::yield();
      ranToStop.store(true);
    });
    Pick(c.area, kDeleteToTrash);
    EXPECT_TRUE(ranToStop.load());
    EXPECT_TRUE(state.playbackThread.IsNone());
    EXPECT_EQ(state.ScreenMode.load(), kSingleViewMode);
    EXPECT_EQ(ViewCentre(), kLightGrey);
    EXPECT_FALSE(fs::exists(FullPath(movie)));
    EXPECT_TRUE(IndexLines().empty());
    EXPECT_TRUE(ListShown().empty());
  }
}

TEST_F(GalleryCommandsTest, DeleteRefusesARecordingAndKeepsWhatTheTrashCouldNotTake) {
  const std::string a = WritePicture(kStill);
  const std::string gone = "2022/0000123420220310090508.jpg";
  WriteIndex({a, gone});
  SetMode(kFourViewMode);
  state.match.MatchList = {gone, a};
  state.match.fourViewSlots = {a, gone, "", "", ""};

  // The trash now refuses the move. Since the file remains, its index line, list entry and slot
  // must remain too, and the user is told once.
  trash.succeed = false;
  trash.removeFiles = false;
  Pick(kPane0Area, kDeleteToTrash);
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0], FullPath(a) + " can't be deleted.");
  // Still in the store: what of it waits for the archive stays.
  EXPECT_TRUE(withdrawn.empty());
  EXPECT_EQ(IndexLines(), (Lines{a, gone}));
  EXPECT_EQ(ListShown(), (Lines{gone, a}));
  EXPECT_EQ(state.match.fourViewSlots[0], a);

  // A medium another program removed: its line and entry go, with no trash move.
  trash.moved.clear();
  Pick(kPane0Area + 1, kDeleteToTrash);
  EXPECT_TRUE(trash.moved.empty());
  EXPECT_EQ(IndexLines(), (Lines{a}));
  EXPECT_EQ(ListShown(), (Lines{a}));
  EXPECT_EQ(prompts.messages.size(), 1u);

  // A recording that was never kept (reachable through a date search's strip).
  const std::string recording = "2022/0000123421220310090507.wmv";
  state.match.MatchList = {recording};
  dir.WriteFile("gazou/" + recording, "x");
  // The click's result is filled in by hand and the command sent straight to the window. The
  // refusal must therefore come from the command itself, not from the menu leaving the item out.
  state.hitIndex = 0;
  state.menuMedia = FullPath(recording);
  mainWindow.OnCommand(kDeleteToTrash);
  EXPECT_NE(prompts.messages.back().find("一時ファイルです。"), std::string::npos);
  EXPECT_TRUE(fs::exists(FullPath(recording)));
}

// ---------------------------------------------------------------------------
// Change of ID

TEST_F(GalleryCommandsTest, ChangingAPictureIdWritesANewStampAndKeepsTheSource) {
  WritePicture(kStill, 1234);
  WriteIndex({kStill});
  state.ConfigTable.Set(store::kWriteId, "1");
  SetMode(kSingleViewMode);
  state.match.singleViewName = kStill;
  state.match.fourViewSlots = {kStill, "", "", "", ""};
  typedId = 42;
  Pick(kViewArea, kChangePictureId);

  const std::string changed = "2022/0000004220220310090507.jpg";
  // The keypad opens with the picture's own ID both as the old one and as the value to edit. The
  // new name changes only the ID digits, 00001234 to 00000042, and keeps date and time. Views that
  // showed the source switch to the copy, while the source stays on disk and in the index.
  EXPECT_EQ(idKeypadOpenedWith, (std::pair<int, int>{1234, 1234}));
  EXPECT_EQ(test::StampedId(cv::imread(FullPath(changed)), {42, 1234}), 42);
  EXPECT_EQ(test::StampedId(cv::imread(FullPath(kStill)), {42, 1234}), 1234);
  EXPECT_EQ(IndexLines(), (Lines{kStill, changed}));
  EXPECT_EQ(state.match.singleViewName, changed);
  EXPECT_EQ(state.match.fourViewSlots[0], changed);
  EXPECT_EQ(state.lastNewId, 42);
  // The still under the old ID is no longer the examination's: the archive's
  // queue takes back what of it waits.
  EXPECT_EQ(withdrawn, (Lines{FullPath(kStill) + " given the ID 00000042"}));
  // The audit trail names the picture the copy was made from, as it names the copy.
  EXPECT_NE(dir.ReadFile("audit.log")
                .find("\"file\":\"gazou/" + changed +
                      "\",\"oldId\":\"00001234\",\"newId\":\"00000042\",\"source\":\"gazou/" +
                      kStill + "\"}\n"),
            std::string::npos)
      << dir.ReadFile("audit.log");

  // The same ID again: the name is taken, and only Yes writes over it.
  state.match.singleViewName = changed;
  typedId = 42;
  Pick(kViewArea, kChangePictureId);
  EXPECT_EQ(idKeypadOpenedWith, (std::pair<int, int>{42, 42}));
  EXPECT_EQ(prompts.questions, (Lines{"overwrite OK?"}));
  prompts.answerYes = true;
  Pick(kViewArea, kChangePictureId);
  EXPECT_EQ(IndexCount(changed), 1);
  EXPECT_EQ(test::StampedId(cv::imread(FullPath(changed)), {42, 1234}), 42);

  // With the ID stamp off, the copy shows the old stamp.
  state.ConfigTable.Set(store::kWriteId, "0");
  state.match.singleViewName = kStill;
  typedId = 77;
  Pick(kViewArea, kChangePictureId);
  EXPECT_EQ(test::StampedId(cv::imread(FullPath("2022/0000007720220310090507.jpg")), {77, 1234}),
            1234);
  EXPECT_TRUE(prompts.messages.empty());
  ExpectIndexNamesOnlyFiles();
}

TEST_F(GalleryCommandsTest, APictureThatCannotBeReadIsNeitherWrittenNorIndexed) {
  const std::string corrupt = "2022/0000123420220310090509.jpg";
  // The bytes begin like a JPEG, so the file exists and has a plausible start, and the failure
  // comes only when the picture is decoded.
  dir.WriteFile("gazou/" + corrupt, "\xff\xd8\xff not a picture");
  WriteIndex({corrupt});
  SetMode(kFourViewMode);
  state.match.fourViewSlots = {corrupt, "", "", "", ""};
  typedId = 42;
  Pick(kPane0Area, kChangePictureId);
  EXPECT_EQ(prompts.messages, (Lines{"file?"}));
  EXPECT_EQ(IndexLines(), (Lines{corrupt}));
  EXPECT_FALSE(fs::exists(FullPath("2022/0000004220220310090509.jpg")));
  // The keypad cancelled: nothing at all.
  typedId.reset();
  Pick(kPane0Area, kChangePictureId);
  EXPECT_EQ(prompts.messages.size(), 1u);
}

TEST_F(GalleryCommandsTest, ChangingAMovieIdCopiesItWholeAndSendsTheSourceToTheTrash) {
  const std::string movie = WriteMovie("2022/0000123420220310090507.wmv", 150, 1234);
  WriteIndex({movie});
  state.ConfigTable.Set(store::kWriteId, "1");
  state.match.MatchList = {movie};
  SetMode(kPlaybackMode);
  state.playPath.set(FullPath(movie));
  const std::string moved = "2022/0000004220220310090507.wmv";

  // Cancelled: everything stays as it was.
  typedId = 42;
  cancelCopy = true;
  Pick(kViewArea, kChangePictureId);
  // A cancelled copy has already written a few frames, yet no file may stand under the new name
  // and nothing may have reached the trash or the archive hook.
  EXPECT_TRUE(fs::exists(FullPath(movie)));
  EXPECT_FALSE(fs::exists(FullPath(moved)));
  EXPECT_EQ(IndexLines(), (Lines{movie}));
  EXPECT_EQ(ListShown(), (Lines{movie}));
  EXPECT_TRUE(trash.moved.empty());
  EXPECT_TRUE(withdrawn.empty());

  cancelCopy = false;
  Pick(kViewArea, kChangePictureId);
  // Unlike a picture, a movie is moved to its new ID: the source goes to the trash, its index line
  // and list entry are replaced by the new name, and the play path follows. The frame count shows
  // that the copy is whole.
  EXPECT_EQ(withdrawn, (Lines{FullPath(movie) + " given the ID 00000042"}));
  const std::vector<cv::Mat> frames = test::ReadMovieFrames(FullPath(moved));
  ASSERT_EQ(frames.size(), 150u);
  EXPECT_EQ(test::StampedId(frames.front(), {42, 1234}), 42);
  EXPECT_EQ(trash.moved, (Lines{FullPath(movie)}));
  EXPECT_EQ(IndexLines(), (Lines{moved}));
  EXPECT_EQ(ListShown(), (Lines{moved}));
  EXPECT_EQ(state.playPath.get(), FullPath(moved));
  EXPECT_TRUE(prompts.messages.empty());
  ExpectIndexNamesOnlyFiles();
  // The movie in the trash is named in the audit trail as the source of the new one.
  EXPECT_NE(dir.ReadFile("audit.log")
                .find("\"file\":\"gazou/" + moved +
                      "\",\"oldId\":\"00001234\",\"newId\":\"00000042\",\"source\":\"gazou/" +
                      movie + "\"}\n"),
            std::string::npos)
      << dir.ReadFile("audit.log");
}

// The container a movie's first bytes name: ASF by its header object, MP4 by
// its "ftyp" box.
std::string ContainerOf(const std::string& bytes) {
  if (bytes.size() >= 4 && bytes.compare(0, 4, "\x30\x26\xB2\x75") == 0) {
    return "asf";
  }
  // An MP4 box starts with four bytes of length, so its type is at offset 4. The size is tested
  // first because compare throws when its start lies beyond the end of the string.
  return bytes.size() >= 8 && bytes.compare(4, 4, "ftyp") == 0 ? "mp4" : "other";
}

class MovieFormatTest : public GalleryCommandsTest,
                        public testing::WithParamInterface<std::string> {};

// A movie already filed under the new ID stays, indexed, until the copy that
// replaces it is complete; only then does it go to the trash. The copy is in
// the format its name says.
TEST_P(MovieFormatTest, AMovieThatIsReplacedStaysUntilItsSuccessorIsComplete) {
  // The lengths differ, 150 frames against 20, so the count read back later tells whether the name
  // 42 holds the successor or still the old movie.
  const std::string movie = WriteMovie("2022/0000123420220310090507." + GetParam(), 150, 1234);
  const std::string taken = WriteMovie("2022/0000004220220310090507." + GetParam(), 20, 42);
  const std::string takenBytes = FileBytes(FullPath(taken));
  WriteIndex({taken, movie});
  state.ConfigTable.Set(store::kWriteId, "1");
  state.match.MatchList = {movie, taken};
  SetMode(kPlaybackMode);
  state.playPath.set(FullPath(movie));
  trash.removeFiles = true;
  prompts.answerYes = true;
  typedId = 42;

  cancelCopy = true;
  Pick(kViewArea, kChangePictureId);
  EXPECT_EQ(prompts.questions, (Lines{"overwrite OK?"}));
  EXPECT_TRUE(FileBytes(FullPath(taken)) == takenBytes) << "the movie to be replaced changed";
  EXPECT_TRUE(fs::exists(FullPath(movie)));
  EXPECT_EQ(IndexLines(), (Lines{taken, movie}));
  EXPECT_TRUE(trash.moved.empty());

  cancelCopy = false;
  Pick(kViewArea, kChangePictureId);
  // The order is part of the check: the replaced movie goes first, to free the name for the
  // finished copy, and the source goes last.
  EXPECT_EQ(trash.moved, (Lines{FullPath(taken), FullPath(movie)}));
  EXPECT_EQ(ContainerOf(FileBytes(FullPath(taken))), GetParam() == "wmv" ? "asf" : "mp4");
  const std::vector<cv::Mat> frames = test::ReadMovieFrames(FullPath(taken));
  ASSERT_EQ(frames.size(), 150u);
  EXPECT_EQ(test::StampedId(frames.front(), {42, 1234}), 42);
  EXPECT_EQ(IndexCount(taken), 1);
  EXPECT_EQ(IndexCount(movie), 0);
  EXPECT_TRUE(prompts.messages.empty());
  // Nothing is left beside it under another name.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(FullPath(taken)).parent_path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
  ExpectIndexNamesOnlyFiles();
}

// The parameter is the file extension and also the suffix of the test's name, which must consist
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Recordings, MovieFormatTest, testing::Values("wmv", "mp4"),
                         [](const testing::TestParamInfo<std::string>& row) { return row.param; });

TEST_F(GalleryCommandsTest, ATruncatedMovieKeepsItsIdAndIsReported) {
  const std::string movie = WriteMovie("2022/0000123420220310090507.wmv", 60, 1234);
  // Half of the file is cut off, so the movie can't be copied in full. The shortened copy must not
  // replace the source, which keeps its name, its index line and its place on disk.
  fs::resize_file(FullPath(movie), fs::file_size(FullPath(movie)) / 2);
  WriteIndex({movie});
  SetMode(kPlaybackMode);
  state.playPath.set(FullPath(movie));
  typedId = 42;
  Pick(kViewArea, kChangePictureId);
  EXPECT_TRUE(fs::exists(FullPath(movie)));
  EXPECT_FALSE(fs::exists(FullPath("2022/0000004220220310090507.wmv")));
  EXPECT_EQ(IndexLines(), (Lines{movie}));
  EXPECT_TRUE(trash.moved.empty());
  EXPECT_EQ(prompts.messages.size(), 1u);
}

// ---------------------------------------------------------------------------
// Save under another name

TEST_F(GalleryCommandsTest, SaveAsOffersTheFilterOfTheMediumAndReportsAFailedCopy) {
  WritePicture(kStill);
  for (const std::string extension : {"wmv", "mp4"}) {
    const std::string movie = WriteMovie("2022/0000123420220310090507." + extension, 3, 1234);
    SetMode(kPlaybackMode);
    state.playPath.set(FullPath(movie));
    const std::string out = dir.path() + "/copy." + extension;
    prompts.savePath = out;
    prompts.saveDialogs.clear();
    Pick(kViewArea, kSaveUnderOtherName);
    ASSERT_EQ(prompts.saveDialogs.size(), 1u);
    EXPECT_EQ(prompts.saveDialogs[0].proposedName, "0000123420220310090507." + extension);
    EXPECT_EQ(prompts.saveDialogs[0].defaultExtension, extension);
    EXPECT_EQ(prompts.saveDialogs[0].filter, "movie(*." + extension + ")|*." + extension + "||");
    EXPECT_EQ(FileBytes(out), FileBytes(FullPath(movie)));
  }

  SetMode(kFourViewMode);
  state.match.fourViewSlots = {kStill, "", "", "", ""};
  // The folder doesn't exist, so the copy fails after the dialog has returned a path; resetting
  // savePath below stands for a cancelled dialog instead, which must raise no message.
  prompts.savePath = dir.path() + "/no such folder/copy.jpg";
  Pick(kPane0Area, kSaveUnderOtherName);
  EXPECT_EQ(prompts.saveDialogs.back().filter, "movie(*.jpg)|*.jpg||");
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_NE(prompts.messages[0].find("could not be saved"), std::string::npos);
  // Cancelled: nothing.
  prompts.savePath.reset();
  Pick(kPane0Area, kSaveUnderOtherName);
  EXPECT_EQ(prompts.messages.size(), 1u);
}

// The last 14 digits before the extension are date and time, and what precedes them is the ID,
// whatever its length: eight digits and six digits both give 1234. With nothing before the date
// there is no ID. A letter or a minus sign there is refused, so "-0001234" doesn't become a
// negative number.
TEST(MediaNameIdTest, ReadsTheDigitsBeforeDateAndTime) {
  EXPECT_EQ(IdOfMediaName("0000123420220310090507.jpg"), 1234);
  EXPECT_EQ(IdOfMediaName("00123420220310090507.jpg"), 1234);
  EXPECT_EQ(IdOfMediaName("20220310090507.jpg"), std::nullopt);
  EXPECT_EQ(IdOfMediaName("00x0123420220310090507.jpg"), std::nullopt);
  EXPECT_EQ(IdOfMediaName("-000123420220310090507.jpg"), std::nullopt);
}

}  // namespace
}  // namespace tovira::gallery
