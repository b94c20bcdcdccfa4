/*
 * Shows the send queue as a table and passes the user's requests to the callbacks in Actions; the
 * dialog itself never touches the queue. Refresh() is the one path from queue to table: the
 * constructor, a one-second timer and both action buttons call it. It keeps the entries it drew in
 * shown_, where index i is table row i, and the remove button relies on that match to turn the
 * selected row back into an entry.
 */
#include "hospital/ArchiveQueueDialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <filesystem>

namespace tovira::hospital {
namespace {

constexpr int kPointSize = 14;
constexpr int kRowHeight = 48;
constexpr int kFollowMs = 1000;

// The caller owns the new item until setItem() hands it to the table.
QTableWidgetItem* Cell(const std::string& text) {
  return new QTableWidgetItem(QString::fromStdString(text));
}

}  // namespace

ArchiveQueueDialog::ArchiveQueueDialog(Actions actions, QWidget* parent)
    : QDialog(parent),
      actions_(std::move(actions)),
      table_(new QTableWidget(0, 4, this)),
      status_(new QLabel(this)),
      sendNow_(new QPushButton(QStringLiteral("今すぐ送信"), this)),
      remove_(new QPushButton(QStringLiteral("削除"), this)) {
  setWindowTitle(QStringLiteral("PACS送信待ち"));
  QFont large = font();
  large.setPointSize(kPointSize);
  setFont(large);
  table_->setHorizontalHeaderLabels({QStringLiteral("患者"), QStringLiteral("画像・動画"),
                                     QStringLiteral("送信待ち開始"),
                                     QStringLiteral("最後のエラー")});
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->setVisible(false);
  table_->verticalHeader()->setDefaultSectionSize(kRowHeight);
  table_->horizontalHeader()->setStretchLastSection(true);
  auto* close = new QPushButton(QStringLiteral("閉じる"), this);
  for (QPushButton* button : {sendNow_, remove_, close}) {
    button->setMinimumHeight(kRowHeight);
  }
  // Nothing is selected yet; from here on the selection handler and each redraw set the button's
  // state.
  remove_->setEnabled(false);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(remove_);
  buttons->addStretch(1);
  buttons->addWidget(sendNow_);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(status_);
  layout->addWidget(table_, 1);
  layout->addLayout(buttons);
  resize(980, 560);

  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  connect(table_, &QTableWidget::itemSelectionChanged, this,
          [this] { remove_->setEnabled(!table_->selectedItems().isEmpty()); });
  connect(sendNow_, &QPushButton::clicked, this, [this] {
    if (actions_.sendNow) {
      actions_.sendNow();
    }
    // Reads the queue at once rather than waiting up to a second for the next tick.
    Refresh();
  });
  connect(remove_, &QPushButton::clicked, this, [this] {
    const QList<QTableWidgetItem*> selected = table_->selectedItems();
    if (selected.isEmpty() || !actions_.remove) {
      return;
    }
    // A selected row yields one item per filled column, all with the same row number, so the first
    // is enough.
    const auto row = static_cast<std::size_t>(selected.front()->row());
    if (row < shown_.size()) {
      actions_.remove(shown_[row]);
    }
    Refresh();
  });
  follow_.setInterval(kFollowMs);
  connect(&follow_, &QTimer::timeout, this, [this] { Refresh(); });
  follow_.start();
  Refresh();
}

void ArchiveQueueDialog::Refresh() {
  std::vector<dicom::QueuedObject> entries;
  // Without a list callback the queue counts as empty.
  if (actions_.list) {
    entries = actions_.list();
  }
  // The same list keeps its selection and scroll position.
  const auto same = [](const dicom::QueuedObject& a, const dicom::QueuedObject& b) {
    // Only the object and its last error are compared; a change in another column alone does not
    // cause a redraw.
    return a.object == b.object && a.lastError == b.lastError;
  };
  // The size test must come first: std::equal reads as many elements of shown_ as entries has.
  // With three entries on both sides and one new error text, the sizes match, the comparison fails
  // and the table is rebuilt.
  if (entries.size() == shown_.size() &&
      std::equal(entries.begin(), entries.end(), shown_.begin(), same) &&
      table_->rowCount() == static_cast<int>(entries.size())) {
    return;
  }
  shown_ = std::move(entries);
  // Clearing also drops the selection, which is why an unchanged list returns before this point.
  table_->clearContents();
  table_->setRowCount(static_cast<int>(shown_.size()));
  for (std::size_t i = 0; i < shown_.size(); ++i) {
    const dicom::QueuedObject& entry = shown_[i];
    const int row = static_cast<int>(i);
    std::string patient = entry.patientId;
    if (!entry.patientName.empty()) {
      patient += "  " + entry.patientName;
    }
    // An entry without a medium shows the file name of its object instead, so the cell still
    // identifies it.
    const std::string medium = entry.medium.empty()
                                   ? std::filesystem::path(entry.object).filename().string()
                                   : std::filesystem::path(entry.medium).filename().string();
    table_->setItem(row, 0, Cell(patient));
    table_->setItem(row, 1, Cell(medium));
    table_->setItem(row, 2, Cell(entry.queuedAt));
    table_->setItem(row, 3, Cell(entry.lastError));
  }
  // Widths are fitted after the rows are filled, since they depend on the cell texts.
  table_->resizeColumnsToContents();
  table_->horizontalHeader()->setStretchLastSection(true);
  status_->setText(shown_.empty()
                       ? QStringLiteral("送信待ちはありません。")
                       : QStringLiteral("送信待ち %1 件").arg(static_cast<int>(shown_.size())));
  remove_->setEnabled(!table_->selectedItems().isEmpty());
}

}  // namespace tovira::hospital
