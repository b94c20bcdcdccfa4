#pragma once

// "refer : folder names": the ten names under which the reference sets
// appear in the menus, one edit field each ("ref0" … "ref9"). The caller fills
// `names`, runs exec() and, when it returns Accepted, reads them back; a name
// longer than a setting holds has been cut by then, and the user told so.
// GUI thread only.

#include <QDialog>
#include <array>
#include <functional>
#include <string>

#include "platform/Prompts.h"
#include "window/MainWindow.h"

class QLineEdit;

namespace tovira::gallery {

inline constexpr int kReferenceNameFields[10] = {1055, 1023, 1025, 1027, 1031,
                                                 1056, 1057, 1058, 1059, 1060};

class ReferenceNamesDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit ReferenceNamesDialog(platform::Prompts& prompts, QWidget* parent = nullptr);

  // The names (UTF-8): set before exec(), read after Accepted.
  std::array<std::string, 10> names;

  // The edit field of reference name `set`.
  QLineEdit* field(int set) const { return fields_[static_cast<std::size_t>(set)]; }

  // OK: takes the fields into `names`, each cut to what a setting holds (199
  // bytes in Shift-JIS, on a character boundary), and says which were cut.
  void accept() override;

 private:
  platform::Prompts& prompts_;
  std::array<QLineEdit*, 10> fields_{};
};

// The name as a setting stores it (Shift-JIS, at most 199 bytes, cut on a
// character boundary), and whether it was cut or lost characters.
struct StoredName {
  std::string shiftJis;
  bool changed = false;
};
StoredName StoreReferenceName(const std::string& utf8);

// Runs the names dialog; the default is exec().
using NamesDialogRunner = std::function<int(ReferenceNamesDialog& dialog)>;

// Registers "参照項目名設定" (command 32867) on the window.
void InstallReferenceNames(window::MainWindow& mainWindow, NamesDialogRunner runner = {});

}  // namespace tovira::gallery
