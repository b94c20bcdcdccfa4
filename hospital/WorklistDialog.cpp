/*
 * Runs a worklist query on a thread of its own, shows the answer as table rows and hands back the
 * one taken. The constructor builds the widgets and starts the thread; the answer travels through
 * the inbox to Show, which fills entries_ and the table, and Choose copies the current entry to
 * chosen_ before accepting. Dialog and thread share a Reply block under its mutex. When the dialog
 * goes first, the destructor cuts the thread off from the inbox and gives it to the
 * UnansweredQueries keeper.
 */
#include "hospital/WorklistDialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "platform/GuiInbox.h"

namespace tovira::hospital {
namespace {

constexpr int kPointSize = 16;
constexpr int kRowHeight = 56;

QString Qt8(const std::string& text) {
  return QString::fromStdString(text);
}

// Puts a colon into a four-character time, so "0930" becomes "09:30"; text of another length,
// empty included, is shown as it came.
QString TimeText(const std::string& hhmm) {
  return hhmm.size() == 4 ? Qt8(hhmm.substr(0, 2) + ":" + hhmm.substr(2)) : Qt8(hhmm);
}

}  // namespace

// Blocks until every kept query has returned. The join is required, because destroying a
// std::thread that is still joinable ends the program.
UnansweredQueries::~UnansweredQueries() {
  std::lock_guard lock(mutex_);
  for (std::thread& query : queries_) {
    query.join();
  }
}

void UnansweredQueries::Keep(std::thread query) {
  std::lock_guard lock(mutex_);
  queries_.push_back(std::move(query));
}

WorklistDialog::WorklistDialog(Query query, UnansweredQueries& unanswered, QWidget* parent)
    : QDialog(parent),
      table_(new QTableWidget(0, 4, this)),
      status_(new QLabel(QStringLiteral("ワークリストを問い合わせています…"), this)),
      choose_(new QPushButton(QStringLiteral("選択"), this)),
      inbox_(new platform::GuiInbox(this)),
      reply_(std::make_shared<Reply>()),
      unanswered_(unanswered) {
  setWindowTitle(QStringLiteral("Worklist"));
  QFont large = font();
  large.setPointSize(kPointSize);
  setFont(large);
  table_->setHorizontalHeaderLabels({QStringLiteral("時刻"), QStringLiteral("患者ID"),
                                     QStringLiteral("氏名"), QStringLiteral("検査")});
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->setVisible(false);
  table_->verticalHeader()->setDefaultSectionSize(kRowHeight);
  table_->horizontalHeader()->setStretchLastSection(true);
  choose_->setEnabled(false);
  choose_->setMinimumHeight(kRowHeight);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setMinimumHeight(kRowHeight);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cancel);
  buttons->addWidget(choose_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(status_);
  layout->addWidget(table_, 1);
  layout->addLayout(buttons);
  resize(820, 560);

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(choose_, &QPushButton::clicked, this, [this] { Choose(); });
  connect(table_, &QTableWidget::itemSelectionChanged, this,
          [this] { choose_->setEnabled(!table_->selectedItems().isEmpty()); });
  // Enter or a double tap on the list takes the row as "Choose" does.
  connect(table_, &QTableWidget::activated, this, [this](const QModelIndex&) { Choose(); });
  choose_->setDefault(true);

  // The answer goes to the inbox only while the dialog is there; what waits
  // in the inbox goes with it.
  reply_->inbox = inbox_;
  // The thread holds its own share of Reply, since it may outlive the dialog. It uses `this` only
  // inside the posted call, which is posted only while the inbox is still set.
  query_ = std::thread([this, reply = reply_, query = std::move(query)] {
    dicom::WorklistAnswer answer = query();
    // Locked only after the query has returned, so the destructor never waits for the server on
    // this mutex. Holding it across Post keeps the dialog from going between the test and the
    // call.
    std::lock_guard lock(reply->mutex);
    reply->returned = true;
    if (reply->inbox != nullptr) {
      reply->inbox->Post([this, answer = std::move(answer)]() mutable { Show(std::move(answer)); });
    }
  });
}

WorklistDialog::~WorklistDialog() {
  bool returned = false;
  {
    // Clearing the inbox and reading `returned` under one lock leaves two cases: the answer was
    // posted already, or the thread will find no inbox and drop it.
    std::lock_guard lock(reply_->mutex);
    reply_->inbox = nullptr;
    returned = reply_->returned;
  }
  if (returned) {
    // The query is over by now, so this join waits only for the thread's last few steps.
    query_.join();
  } else {
    unanswered_.Keep(std::move(query_));
  }
}

void WorklistDialog::Show(dicom::WorklistAnswer answer) {
  answered_ = true;
  if (answer.error) {
    status_->setText(Qt8(*answer.error));
    return;
  }
  entries_ = std::move(answer.entries);
  status_->setText(entries_.empty() ? QStringLiteral("本日の予定はありません。")
                                    : QStringLiteral("検査を選んでください。"));
  // Row numbers double as indexes into entries_, in Choose too, so the table must not be sorted on
  // its own.
  table_->setRowCount(static_cast<int>(entries_.size()));
  for (int row = 0; row < static_cast<int>(entries_.size()); ++row) {
    const dicom::WorklistEntry& entry = entries_[static_cast<std::size_t>(row)];
    const QString cells[] = {TimeText(entry.startTime), Qt8(entry.patient.patientId),
                             Qt8(entry.nameForDisplay), Qt8(entry.procedure)};
    for (int column = 0; column < 4; ++column) {
      table_->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
  }
  table_->resizeColumnsToContents();
  // The first (earliest) examination is chosen already: one tap takes it.
  if (!entries_.empty()) {
    // Selecting the row also raises itemSelectionChanged, which enables the choose button.
    table_->selectRow(0);
    table_->setFocus();
  }
}

void WorklistDialog::Choose() {
  const int row = table_->currentRow();
  // currentRow() is -1 while no row is current, as before the answer or after an error.
  if (row < 0 || row >= static_cast<int>(entries_.size())) {
    return;
  }
  chosen_ = entries_[static_cast<std::size_t>(row)];
  accept();
}

}  // namespace tovira::hospital
