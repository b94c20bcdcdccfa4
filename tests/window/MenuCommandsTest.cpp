/*
 * Checks the popup menus in two ways: as data, and as commands run through the main window. The
 * PopupMenus tests build menus from a settings table, the main ones also from a screen mode and a
 * camera count, and flatten them with Items where order, separators, texts and check marks all
 * matter. The MenuCommandsTest cases send commands to a laid-out window and read the effects back
 * from its state, the button bitmaps and counting handlers. A replaceable menu runner makes the
 * user's choice.
 */
#include <gtest/gtest.h>

#include <QMenu>
#include <QPushButton>

#include "platform/TextEncoding.h"
#include "tests/window/WindowFixture.h"
#include "window/ControlIds.h"
#include "window/MenuCommands.h"
#include "window/PopupMenus.h"

namespace tovira::window {
namespace {

// One menu row in a form gtest can compare and print. The defaulted == takes in all three fields,
// so a wrong check mark alone fails a test.
struct Item {
  int command;  // 0: separator
  std::string text;
  bool checked;
  friend bool operator==(const Item&, const Item&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Item& item) {
    return out << item.command << " \"" << item.text << "\"" << (item.checked ? " ✓" : "");
  }
};

// Keeps the menu's own order. A separator's text is forced to empty, so the expected lists can
// write it as {0, "", false}.
std::vector<Item> Items(const QMenu& menu) {
  std::vector<Item> items;
  for (const QAction* action : menu.actions()) {
    items.push_back({MenuItemCommand(*action),
                     action->isSeparator() ? "" : action->text().toStdString(),
                     action->isChecked()});
  }
  return items;
}

TEST(PopupMenus, MenuOfPlaybackAndTheViews) {
  store::ConfigTable settings;
  settings.Set(store::kInterlaceFilter, "0");
  const std::vector<Item> expected = {
      {32890, "Deinterlace OFF", true},
      {32888, "Deinterlace ON", false},
      {0, "", false},
      {32807, "印刷:全４(Excel)", false},
      {32808, "印刷:左２(Excel)", false},
      {32811, "印刷:上２(Excel)", false},
      {0, "", false},
      {32883, "Restore", false},
      {32825, "Backup", false},
      {32828, "BackupFolder設定", false},
      {0, "", false},
      {32867, "参照項目名設定", false},
      {0, "", false},
      {32884, "Help", false},
      {0, "", false},
      {16, "バージョン情報 Tovira2(&A)...", false},
  };
  for (int mode : {kPlaybackMode, kFourViewMode, kSingleViewMode}) {
    // The camera count of 5 must have no effect in these modes: the expected list holds no camera
    // items.
    const auto menu = BuildMainMenu(mode, settings, 5);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Items(*menu), expected) << "mode " << mode;
  }
  settings.Set(store::kInterlaceFilter, "1");
  const auto menu = BuildMainMenu(kFourViewMode, settings, 0);
  EXPECT_FALSE(FindMenuItem(*menu, kDeinterlaceOffItem)->isChecked());
  EXPECT_TRUE(FindMenuItem(*menu, kDeinterlaceOnItem)->isChecked());
  // Mode 4 has no menu and gives null, hence the ASSERT_NE before the menu is dereferenced above.
  EXPECT_EQ(BuildMainMenu(4, settings, 1), nullptr);

  // With an archive, what waits for it is listed after the backup items.
  settings.Set(store::kInterlaceFilter, "0");
  settings.Set(store::kArchiveOn, "1");
  std::vector<Item> withArchive = expected;
  // Index 10 is the separator after 32828, so the new row lands between the two and the list grows
  // from 16 rows to 17.
  withArchive.insert(withArchive.begin() + 10, Item{kArchiveQueueItem, "PACS送信待ち一覧", false});
  for (int mode : {kPlaybackMode, kFourViewMode, kSingleViewMode}) {
    EXPECT_EQ(Items(*BuildMainMenu(mode, settings, 5)), withArchive) << "mode " << mode;
  }
}

TEST(PopupMenus, LiveMenuKeepsTheCamerasFound) {
  // Both arguments count from zero: (2, 1) gives 32891 "Camera 1" unchecked and 32892 "Camera 2"
  // checked. A checked of -1 matches no row.
  const auto cameras = [](int count, int checked) {
    std::vector<Item> items;
    for (int n = 0; n < count; ++n) {
      items.push_back({32891 + n, "Camera " + std::to_string(n + 1), n == checked});
    }
    return items;
  };
  struct Case {
    int cameraCount;
    const char* cameraSetting;
    int shown;
    int checked;  // -1: none
  };
  // The setting is a zero-based index, so with 3 cameras both "5" and the non-number "x" leave
  // every item unchecked. The list stops at five cameras, even for a count of 7.
  const Case cases[] = {
      {0, "0", 0, -1}, {1, "0", 1, 0},  {2, "1", 2, 1},   {2, "3", 2, -1},  // camera 4 not found
      {5, "4", 5, 4},  {7, "2", 5, 2},  {-1, "0", 0, -1},  // a bad count cuts nothing else
      {3, "x", 3, -1}, {3, "5", 3, -1},
  };
  store::ConfigTable settings;
  settings.Set(store::kInterlaceFilter, "1");
  for (const Case& c : cases) {
    settings.Set(store::kCameraNumber, c.cameraSetting);
    const auto menu = BuildMainMenu(kLiveMode, settings, c.cameraCount);
    ASSERT_NE(menu, nullptr);
    std::vector<Item> expected = {
        {32890, "Deinterlace OFF", false}, {32888, "Deinterlace ON", true}, {0, "", false}};
    // With no cameras this adds nothing, and the separators before and after the group stand next
    // to each other.
    for (const Item& item : cameras(c.shown, c.checked)) expected.push_back(item);
    expected.push_back({0, "", false});
    expected.push_back({32884, "Help", false});
    expected.push_back({0, "", false});
    expected.push_back({16, "バージョン情報 Tovira2(&A)...", false});
    EXPECT_EQ(Items(*menu), expected) << "cameraCount " << c.cameraCount;
  }
}

TEST(PopupMenus, CameraItemsShowTheNamesOfTheCameras) {
  store::ConfigTable settings;
  settings.Set(store::kCameraNumber, "1");
  // More names than items, and a count below the names: only the items shown take one.
  const std::vector<std::string> names = {"Grabber (/dev/video0)", "Webcam (/dev/video2)",
                                          "Third (/dev/video4)"};
  const auto menu = BuildMainMenu(kLiveMode, settings, 2, names);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(FindMenuItem(*menu, kCamera1Item)->text(), "Camera 1  Grabber (/dev/video0)");
  EXPECT_EQ(FindMenuItem(*menu, kCamera1Item + 1)->text(), "Camera 2  Webcam (/dev/video2)");
  EXPECT_TRUE(FindMenuItem(*menu, kCamera1Item + 1)->isChecked());
  EXPECT_EQ(FindMenuItem(*menu, kCamera1Item + 2), nullptr);
}

TEST(PopupMenus, ReferenceMenuTakesTheNamesFromTheSettings) {
  store::ConfigTable settings;
  for (int set = 0; set < 10; ++set) {
    // The names sit under consecutive keys and are stored as Shift-JIS, while the menu is expected
    // in UTF-8, so the builder has to convert them.
    settings.Set(store::kRef0Text + static_cast<std::size_t>(set),
                 platform::Utf8ToShiftJis("耳：正常" + std::to_string(set)));
  }
  // An empty name must not drop the item: set 9 keeps its row and its command 32841.
  settings.Set(store::kRef0Text + 9, "");
  const auto menu = BuildReferenceMenu(settings);
  // Indexed by set number. The ids are out of sequence (set 0 is 32840, set 1 is 32845, set 2 is
  // 32833), so a command can't be had by adding the set to a base.
  const int commands[] = {32840, 32845, 32833, 32834, 32835, 32836, 32837, 32838, 32839, 32841};
  std::vector<Item> expected;
  for (int set = 0; set < 9; ++set) {
    expected.push_back({commands[set], "耳：正常" + std::to_string(set), false});
  }
  expected.push_back({32841, "", false});
  expected.push_back({32886, "All files", false});
  EXPECT_EQ(Items(*menu), expected);
}

class MenuCommandsTest : public test::WindowFixture {
 protected:
  // Gives the kDeint button's bitmap first, then that of kDeintOn. A missing property would read
  // as 0, which is in no expected pair.
  std::pair<int, int> DeinterlaceBitmaps() const {
    return {mainWindow.button(kDeint)->property("bitmap").toInt(),
            mainWindow.button(kDeintOn)->property("bitmap").toInt()};
  }
};

TEST_F(MenuCommandsTest, DeinterlaceButtonsAndItemsSwitchTogether) {
  struct Case {
    int command;
    const char* setting;
    std::pair<int, int> bitmaps;
  };
  // The settings alternate, so from the second case on each command has to undo the one before it.
  const Case cases[] = {
      {kDeintOn, "1", {153, 167}},
      {kDeint, "0", {169, 161}},
      {kDeinterlaceOnItem, "1", {153, 167}},
      {kDeinterlaceOffItem, "0", {169, 161}},
  };
  for (const Case& c : cases) {
    mainWindow.OnCommand(c.command);
    EXPECT_EQ(state.ConfigTable.Get(store::kInterlaceFilter), c.setting) << c.command;
    EXPECT_EQ(DeinterlaceBitmaps(), c.bitmaps) << c.command;
  }
}

TEST_F(MenuCommandsTest, MenuButtonRunsTheChosenItem) {
  state.ScreenMode.store(kLiveMode);
  state.cameraCount = 2;
  std::vector<Item> shown;
  int chosen = kDeinterlaceOnItem;
  // The captures are by reference, so assigning to chosen changes what the same runner picks next
  // time, and shown holds the rows of the latest menu.
  mainWindow.menuCommands().SetMenuRunner([&](QMenu& menu, QPoint) {
    shown = Items(menu);
    return FindMenuItem(menu, chosen);
  });
  mainWindow.OnCommand(kMenu);
  EXPECT_EQ(shown.size(), 9u);  // two cameras
  EXPECT_EQ(state.ConfigTable.Get(store::kInterlaceFilter), "1");
  EXPECT_EQ(DeinterlaceBitmaps(), std::pair(153, 167));

  // Commands whose owners are installed later reach their handlers the same way.
  int help = 0;
  mainWindow.RegisterCommand(kHelpItem, [&] { ++help; });
  chosen = kHelpItem;
  state.ScreenMode.store(kSingleViewMode);
  mainWindow.OnCommand(kMenu);
  // The 16 rows of the single view show that the mode is read when the button is pressed.
  EXPECT_EQ(shown.size(), 16u);
  EXPECT_EQ(help, 1);

  int referenceSet = -1;
  mainWindow.RegisterCommand(kShowReferenceSetItems[3], [&] { referenceSet = 3; });
  chosen = kShowReferenceSetItems[3];
  mainWindow.OnCommand(kSetRefer);
  // Ten reference sets and "All files".
  EXPECT_EQ(shown.size(), 11u);
  EXPECT_EQ(referenceSet, 3);

  // A dismissed menu runs nothing.
  chosen = kDeinterlaceOffItem;
  // This runner ignores chosen. Had the OFF item run, the setting would be "0" instead of the "1"
  // left by the first choice.
  mainWindow.menuCommands().SetMenuRunner([](QMenu&, QPoint) { return nullptr; });
  mainWindow.OnCommand(kMenu);
  EXPECT_EQ(state.ConfigTable.Get(store::kInterlaceFilter), "1");
}

TEST_F(MenuCommandsTest, CameraItemEndsTheRunAndTheTimerStartsTheNext) {
  state.ScreenMode.store(kLiveMode);
  state.captureRunning.store(true);
  // These start away from their reset values, so the checks below can tell that the command reset
  // them.
  state.seekDrag = 2;
  state.trimStart.store(40);
  state.trimEnd.store(50);
  state.playbackFrame.store(70);
  int starts = 0;
  // The hook only counts, so the test needs no capture thread.
  mainWindow.hooks().StartCaptureThread = [&] { ++starts; };

  mainWindow.OnCommand(kCamera1Item + 2);

  EXPECT_EQ(state.ConfigTable.Get(store::kCameraNumber), "2");
  EXPECT_FALSE(state.captureRunning.load());
  EXPECT_EQ(state.cameraRestartTicks, 3);
  EXPECT_EQ(state.seekDrag, 0);
  EXPECT_EQ(state.trimStart.load(), 0);
  // A trim range from 0 to the bar's width covers the whole seek bar.
  EXPECT_EQ(state.trimEnd.load(), state.seekBarWidth);
  EXPECT_EQ(state.playbackFrame.load(), 0);
  // Three ticks use up the countdown of 3, and exactly one start must have come by then.
  for (int tick = 0; tick < 3; ++tick) mainWindow.OnTimer();
  EXPECT_EQ(starts, 1);
}

}  // namespace
}  // namespace tovira::window
