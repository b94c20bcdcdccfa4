/*
 * Describes the right-button menus as plain item tables and shows them through Qt. LoadPictureMenu
 * chooses the items by menu id and settings, BuildQMenu turns the table into a QMenu, and
 * TrackPopupMenu runs that and returns the id stored in the picked action. An item's id also
 * decides its form: negative for a separator, 0 for a sub-menu, positive for a command.
 */
#include "gallery/PictureMenus.h"

#include <QAction>
#include <QMenu>

#include "platform/TextEncoding.h"

namespace tovira::gallery {
namespace {

MenuItem Item(const char* text, int id) {
  return MenuItem{text, id, false, {}};
}

MenuItem ReferenceSubMenu(const store::ConfigTable& settings) {
  MenuItem sub{"参照ファイルに設定", 0, false, {}};
  for (int n = 0; n < 10; ++n) {
    const std::string text =
        platform::ShiftJisToUtf8(settings.Get(store::kRef0Text + static_cast<std::size_t>(n)));
    // The template checks "s0"; replacing the texts keeps the mark.
    sub.items.push_back(MenuItem{text, kSetReferenceIds[n], n == 0, {}});
  }
  return sub;
}

// Calls itself for sub-menus, so the tables may nest to any depth.
void AddItems(QMenu& target, const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    const QString text = QString::fromStdString(item.text);
    if (item.id < 0) {
      target.addSeparator()->setData(0);
      continue;
    }
    if (item.id == 0) {
      AddItems(*target.addMenu(text), item.items);
      continue;
    }
    QAction* action = target.addAction(text);
    action->setData(item.id);
    if (item.checked) {
      // Must precede setChecked, since Qt ignores a check on an action that is not checkable.
      action->setCheckable(true);
      action->setChecked(true);
    }
  }
}

}  // namespace

PopupMenu LoadPictureMenu(int resourceId, const store::ConfigTable& settings) {
  PopupMenu menu{resourceId, {}};
  if (resourceId == kThumbnailMenu) {
    menu.items.push_back(Item("削除、ゴミ箱へ(&D)", kDeleteToTrash));
    return menu;
  }
  if (resourceId != kPaneMenu && resourceId != kViewMenu) {
    return menu;
  }
  menu.items = {
      Item("削除、ゴミ箱へ(&D)", kDeleteToTrash),     Item("画像のIDで検索", kSearchByPictureId),
      Item("画像の日付で検索", kSearchByPictureDate), Item("画像IDの変更", kChangePictureId),
      Item("別名で保存", kSaveUnderOtherName),        ReferenceSubMenu(settings)};
  // Added before the archive block so that the sending items stay last.
  if (resourceId == kPaneMenu) {
    menu.items.push_back(Item("画像表示の取り消し", kCancelImageDisplay));
  }
  // Only a station that has an archive to send to shows the sending items.
  if (settings.IsOn(store::kArchiveOn)) {
    menu.items.push_back(MenuItem{"", -1, false, {}});
    menu.items.push_back(Item("PACSへ送信", kSendToArchive));
    menu.items.push_back(Item("このIDのすべてをPACSへ送信", kSendIdToArchive));
  }
  return menu;
}

// Sub-menus belong to the returned menu and go with it. The caller must release the menu before
// `parent` is destroyed, which would otherwise delete it as well.
std::unique_ptr<QMenu> BuildQMenu(const PopupMenu& menu, QWidget* parent) {
  auto qmenu = std::make_unique<QMenu>(parent);
  AddItems(*qmenu, menu.items);
  return qmenu;
}

int TrackPopupMenu(const PopupMenu& menu, QPoint global, QWidget* parent) {
  const std::unique_ptr<QMenu> qmenu = BuildQMenu(menu, parent);
  // Blocks until the user picks or dismisses. The action belongs to `qmenu`, so its id is read
  // before the menu is destroyed on return.
  const QAction* chosen = qmenu->exec(global);
  return chosen != nullptr ? chosen->data().toInt() : 0;
}

}  // namespace tovira::gallery
