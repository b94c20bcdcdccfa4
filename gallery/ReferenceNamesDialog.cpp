/*
 * Edits ten names and writes them back to the settings. The settings hold Shift-JIS with a byte
 * limit while the dialog works in UTF-8, so StoreReferenceName is used at two points: accept()
 * calls it to show the user what will be kept, and the command handler calls it again for the
 * bytes it stores. The handler loads the names and fields, runs the dialog and writes only after
 * Accepted.
 */
#include "gallery/ReferenceNamesDialog.h"

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/TextEncoding.h"
#include "window/ControlIds.h"

namespace tovira::gallery {

StoredName StoreReferenceName(const std::string& utf8) {
  const std::string shiftJis = platform::Utf8ToShiftJis(utf8);
  // The limit counts Shift-JIS bytes, not characters: of 100 two-byte characters (200 bytes), 99
  // are kept (198 bytes), because the 199th byte would be half a character.
  const std::size_t kept = platform::ShiftJisPrefixLength(shiftJis, store::kMaxEntryBytes);
  StoredName stored{shiftJis.substr(0, kept), false};
  // Cut short, or a character the code page has no place for (stored as "?").
  stored.changed = kept < shiftJis.size() || platform::ShiftJisToUtf8(shiftJis) != utf8;
  return stored;
}

ReferenceNamesDialog::ReferenceNamesDialog(platform::Prompts& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts) {
  setWindowTitle(QStringLiteral("refer : folder names"));
  setFont(QFont(QStringLiteral("Noto Sans CJK JP"), 12));
  auto* grid = new QGridLayout;
  for (int set = 0; set < 10; ++set) {
    auto* label = new QLabel(QStringLiteral("ref%1").arg(set), this);
    auto* edit = new QLineEdit(this);
    // The numbers are not consecutive, so they come from the table: set 0 is named "1055", set 4
    // "1031".
    edit->setObjectName(QString::number(kReferenceNameFields[set]));
    fields_[static_cast<std::size_t>(set)] = edit;
    grid->addWidget(label, set, 0);
    grid->addWidget(edit, set, 1);
  }
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  auto* cancel = new QPushButton(QString::fromUtf8("キャンセル"), this);
  ok->setObjectName(QStringLiteral("1"));
  cancel->setObjectName(QStringLiteral("2"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &ReferenceNamesDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &ReferenceNamesDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(buttons);
}

void ReferenceNamesDialog::accept() {
  std::string changedNames;
  for (int set = 0; set < 10; ++set) {
    QLineEdit* edit = fields_[static_cast<std::size_t>(set)];
    const StoredName stored = StoreReferenceName(edit->text().toStdString());
    // Converting back gives the name as it will read when loaded again, so the field shows any
    // loss.
    const std::string kept = platform::ShiftJisToUtf8(stored.shiftJis);
    names[static_cast<std::size_t>(set)] = kept;
    if (stored.changed) {
      changedNames += "\nref" + std::to_string(set) + ": " + kept;
      edit->setText(QString::fromStdString(kept));
    }
  }
  // One message covers all changed names. It only informs: the dialog still closes as Accepted.
  if (!changedNames.empty()) {
    prompts_.ShowMessage(
        "A name holds at most 199 bytes (about 99 Japanese characters) and only characters of "
        "the Japanese code page. These names are kept as:" +
        changedNames);
  }
  QDialog::accept();
}

void InstallReferenceNames(window::MainWindow& mainWindow, NamesDialogRunner runner) {
  if (!runner) {
    runner = [](ReferenceNamesDialog& dialog) { return dialog.exec(); };
  }
  window::MainWindow* window = &mainWindow;
  mainWindow.RegisterCommand(window::kReferenceNamesItem, [window, runner] {
    store::ConfigTable& settings = window->state().ConfigTable;
    ReferenceNamesDialog dialog(window->prompts(), window);
    for (int set = 0; set < 10; ++set) {
      const auto entry = store::kRef0Text + static_cast<std::size_t>(set);
      dialog.names[static_cast<std::size_t>(set)] = platform::ShiftJisToUtf8(settings.Get(entry));
      dialog.field(set)->setText(
          QString::fromStdString(dialog.names[static_cast<std::size_t>(set)]));
    }
    if (runner(dialog) != QDialog::Accepted) {
      return;
    }
    // A runner can return Accepted without going through accept(), so the names are converted
    // again and the byte limit holds here too.
    for (int set = 0; set < 10; ++set) {
      settings.Set(store::kRef0Text + static_cast<std::size_t>(set),
                   StoreReferenceName(dialog.names[static_cast<std::size_t>(set)]).shiftJis);
    }
  });
}

}  // namespace tovira::gallery
