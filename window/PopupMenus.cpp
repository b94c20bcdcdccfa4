/*
 * Builds the pop-up menus from constant tables and adapts them to the settings and the cameras.
 * LoadMenu turns a table into a QMenu and stores the command id in the data of its actions; the
 * builders then check, insert, remove or rename items. Once the user has chosen, MenuItemCommand
 * reads the id back for dispatch, so texts can change freely without affecting what an item does.
 * The caller owns the returned menu, and the menu owns its actions.
 */
#include "window/PopupMenus.h"

#include <algorithm>
#include <span>

#include "platform/TextEncoding.h"
#include "window/ControlIds.h"
#include "window/MainWindowState.h"

namespace tovira::window {
namespace {

// One table row; its index is also the item's position in the menu, separators included, which the
// position constants rely on.
struct MenuItemRow {
  int command;  // 0: a separator
  const char* text;
};

constexpr MenuItemRow kSeparator{0, ""};

// Menu 153: playback, four view and single view.
constexpr MenuItemRow kMenu153[] = {
    {kDeinterlaceOffItem, "Deinterlace OFF"},
    {kDeinterlaceOnItem, "Deinterlace ON"},
    kSeparator,
    {kPrintFourItem, "印刷:全４(Excel)"},
    {kPrintLeftTwoItem, "印刷:左２(Excel)"},
    {kPrintUpperTwoItem, "印刷:上２(Excel)"},
    kSeparator,
    {kRestoreItem, "Restore"},
    {kBackupItem, "Backup"},
    {kBackupFolderItem, "BackupFolder設定"},
    kSeparator,
    {kReferenceNamesItem, "参照項目名設定"},
    kSeparator,
    {kHelpItem, "Help"},
    kSeparator,
    {kAboutItem, kAboutItemText},
};

// The archive's queue comes after "BackupFolder設定".
constexpr int kArchiveQueuePosition = 10;
constexpr char kArchiveQueueItemText[] = "PACS送信待ち一覧";

// Menu 154: live capture. The camera items sit at positions 3 to 7.
constexpr MenuItemRow kMenu154[] = {
    {kDeinterlaceOffItem, "Deinterlace OFF"},
    {kDeinterlaceOnItem, "Deinterlace ON"},
    kSeparator,
    {kCamera1Item, "Camera 1"},
    {kCamera1Item + 1, "Camera 2"},
    {kCamera1Item + 2, "Camera 3"},
    {kCamera1Item + 3, "Camera 4"},
    {kCamera1Item + 4, "Camera 5"},
    kSeparator,
    {kHelpItem, "Help"},
    kSeparator,
    {kAboutItem, kAboutItemText},
};
// Must match the table above: two deinterlace items and a separator take positions 0 to 2. Adding
// a row before the cameras means changing this too.
constexpr int kFirstCameraPosition = 3;

// Menu 152: the texts of the first ten items are replaced by the reference names.
constexpr MenuItemRow kMenu152[] = {
    {kShowReferenceSetItems[0], "s0"},     {kShowReferenceSetItems[1], "s1"},
    {kShowReferenceSetItems[2], "s2"},     {kShowReferenceSetItems[3], "s3"},
    {kShowReferenceSetItems[4], "s4"},     {kShowReferenceSetItems[5], "s5"},
    {kShowReferenceSetItems[6], "s6"},     {kShowReferenceSetItems[7], "s7"},
    {kShowReferenceSetItems[8], "s8"},     {kShowReferenceSetItems[9], "s9"},
    {kAllReferenceFilesItem, "All files"},
};

// Separators get data as well, namely 0, so position and data stay in step with the table.
std::unique_ptr<QMenu> LoadMenu(std::span<const MenuItemRow> items) {
  auto menu = std::make_unique<QMenu>();
  for (const MenuItemRow& item : items) {
    QAction* action =
        item.command == 0 ? menu->addSeparator() : menu->addAction(QString::fromUtf8(item.text));
    action->setData(item.command);
  }
  return menu;
}

// An action counts as checked only when it is checkable, hence both calls. A command that is not
// in the menu is passed over.
void CheckMenuItem(QMenu& menu, int command) {
  if (QAction* item = FindMenuItem(menu, command)) {
    item->setCheckable(true);
    item->setChecked(true);
  }
}

// removeAction only detaches the action, which would otherwise live on until the menu goes; the
// delete frees it at once.
void RemoveMenuItemAt(QMenu& menu, int position) {
  const QList<QAction*> items = menu.actions();
  if (position < 0 || position >= items.size()) {
    return;
  }
  QAction* item = items[position];
  menu.removeAction(item);
  delete item;
}

void CheckDeinterlaceItem(QMenu& menu, const store::ConfigTable& settings) {
  CheckMenuItem(menu,
                settings.IsOn(store::kInterlaceFilter) ? kDeinterlaceOnItem : kDeinterlaceOffItem);
}

}  // namespace

// Returns nullptr for a mode that is none of the four, so the caller must test the result before
// showing it.
std::unique_ptr<QMenu> BuildMainMenu(int mode, const store::ConfigTable& settings, int cameraCount,
                                     const std::vector<std::string>& cameraNames) {
  if (mode == kPlaybackMode || mode == kFourViewMode || mode == kSingleViewMode) {
    auto menu = LoadMenu(kMenu153);
    CheckDeinterlaceItem(*menu, settings);
    if (settings.IsOn(store::kArchiveOn)) {
      // What waits for the archive, after the backup items.
      auto* item = new QAction(QString::fromUtf8(kArchiveQueueItemText), menu.get());
      item->setData(kArchiveQueueItem);
      // insertAction places the item before the one now at position 10, the separator that follows
      // the backup group. Rows added earlier in the table would shift that position.
      menu->insertAction(menu->actions().at(kArchiveQueuePosition), item);
    }
    return menu;
  }
  if (mode != kLiveMode) {
    return nullptr;
  }
  auto menu = LoadMenu(kMenu154);
  CheckDeinterlaceItem(*menu, settings);
  // Only the cameras that were found stay, from "Camera 1" on. A count
  // outside 0..5 must not cut into the items around the cameras.
  const int kept = std::clamp(cameraCount, 0, kCameraItemCount);
  // Runs from the back because a removal moves later items up. With two cameras it removes
  // positions 7, 6 and 5, leaving "Camera 1" and "Camera 2" at 3 and 4.
  for (int position = kFirstCameraPosition + kCameraItemCount - 1;
       position >= kFirstCameraPosition + kept; --position) {
    RemoveMenuItemAt(*menu, position);
  }
  // The list of names may be shorter or longer than the cameras kept: a camera without a name
  // keeps its plain text, and surplus names are ignored.
  for (int n = 0; n < kept && n < static_cast<int>(cameraNames.size()); ++n) {
    if (QAction* item = FindMenuItem(*menu, kCamera1Item + n)) {
      item->setText(item->text() + QStringLiteral("  ") +
                    QString::fromStdString(cameraNames[static_cast<std::size_t>(n)]));
    }
  }
  // The setting counts from 0, so 2 checks "Camera 3". If that camera's item was removed above,
  // the lookup finds nothing and no camera is checked.
  const std::optional<int> camera = settings.ParseValue(store::kCameraNumber);
  if (camera && *camera >= 0 && *camera < kCameraItemCount) {
    CheckMenuItem(*menu, kCamera1Item + *camera);
  }
  return menu;
}

// Unlike BuildMainMenu this never returns nullptr. The setting names are stored as Shift-JIS and
// must be converted before Qt gets them as UTF-8.
std::unique_ptr<QMenu> BuildReferenceMenu(const store::ConfigTable& settings) {
  auto menu = LoadMenu(kMenu152);
  const QList<QAction*> items = menu->actions();
  for (int set = 0; set < 10; ++set) {
    const std::string name =
        platform::ShiftJisToUtf8(settings.Get(store::kRef0Text + static_cast<std::size_t>(set)));
    // Indexing by set works because the ten set items come first in the table with no separator
    // among them; "All files" after them keeps its text.
    items[set]->setText(QString::fromStdString(name));
  }
  return menu;
}

// An action without data yields 0, the same value a separator carries.
int MenuItemCommand(const QAction& item) {
  return item.data().toInt();
}

// Gives the first match. Separators are skipped, so searching for command 0 does not return one.
QAction* FindMenuItem(const QMenu& menu, int command) {
  for (QAction* item : menu.actions()) {
    if (!item->isSeparator() && MenuItemCommand(*item) == command) {
      return item;
    }
  }
  return nullptr;
}

}  // namespace tovira::window
