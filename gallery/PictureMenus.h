#pragma once

// The right-button menus on media: 155 for a thumbnail cell, 147 for a pane
// of the four view and 156 for the view area. Each is a table of items; the
// ten reference items take their texts from the settings. GUI thread only.

#include <QPoint>
#include <memory>
#include <string>
#include <vector>

#include "store/ConfigTable.h"

class QMenu;
class QWidget;

namespace tovira::gallery {

inline constexpr int kThumbnailMenu = 155;
inline constexpr int kPaneMenu = 147;
inline constexpr int kViewMenu = 156;

// Command ids of the menu items.
inline constexpr int kDeleteToTrash = 32788;
inline constexpr int kSearchByPictureId = 32789;
inline constexpr int kSearchByPictureDate = 32787;
inline constexpr int kChangePictureId = 32790;
inline constexpr int kSaveUnderOtherName = 32785;
inline constexpr int kCancelImageDisplay = 32786;
// Sending to the archive: the medium under the menu, every medium of its ID.
inline constexpr int kSendToArchive = 32901;
inline constexpr int kSendIdToArchive = 32902;
// "Set as reference file" s0 to s9.
inline constexpr int kSetReferenceIds[10] = {32847, 32849, 32858, 32859, 32860,
                                             32861, 32862, 32863, 32864, 32865};

struct MenuItem {
  std::string text;  // UTF-8
  int id = 0;        // 0 for a sub-menu, -1 for a separator
  bool checked = false;
  std::vector<MenuItem> items;  // the sub-menu's items
};

struct PopupMenu {
  int resourceId = 0;
  std::vector<MenuItem> items;
};

// Menu `resourceId` as its template holds it, with the reference item texts
// of 147 and 156 replaced, by position, by the settings "ref0 text:" to
// "ref9 text:". An unknown id gives an empty menu. When an archive is
// configured, 147 and 156 end with the two sending items after a separator.
PopupMenu LoadPictureMenu(int resourceId, const store::ConfigTable& settings);

// The menu as a Qt menu: each action carries its command id as data.
std::unique_ptr<QMenu> BuildQMenu(const PopupMenu& menu, QWidget* parent);

// Shows `menu` at the screen point `global` and returns the command id the
// user picked, or 0 when the menu was dismissed.
int TrackPopupMenu(const PopupMenu& menu, QPoint global, QWidget* parent);

}  // namespace tovira::gallery
