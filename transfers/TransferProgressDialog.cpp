/*
 * Shows the progress of a backup or restore in a small modal dialog. The constructor only lays out
 * the widgets; the first show clears the shared flags, takes the direction from the title, starts
 * the worker and then the timer. From there each tick polls the counts and the done flag in state_
 * and refreshes the labels, while the button sets the cancel flag and closes the dialog. The title
 * and the date digits must therefore be set before the first show.
 */
#include "transfers/TransferProgressDialog.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>

namespace tovira::transfers {
namespace {

// Dialog units in pixels for the station's font.
constexpr double kUnitX = 2.0;
constexpr double kUnitY = 2.5;

// Fractions are cut off, not rounded: the dialog's 149 by 53 units become 298 by 132 pixels, from
// 132.5.
QRect Units(int x, int y, int w, int h) {
  return {static_cast<int>(x * kUnitX), static_cast<int>(y * kUnitY), static_cast<int>(w * kUnitX),
          static_cast<int>(h * kUnitY)};
}

// The id serves as both the key in labels_ and the widget's object name; the geometry is already
// in pixels.
struct LabelRow {
  int id;
  QRect geometry;
  const char* text;  // the resource text
  bool centred;
};

}  // namespace

TransferProgressDialog::TransferProgressDialog(TransferState& state, WorkerStart startWorker,
                                               QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      state_(state),
      startWorker_(std::move(startWorker)) {
  setModal(true);
  setFixedSize(Units(0, 0, 149, 53).size());
  QFont font(QStringLiteral("Noto Sans CJK JP"));
  font.setPointSize(9);
  setFont(font);
  const LabelRow rows[] = {
      {kTitleText, Units(5, 5, 140, 8), "BackUP (local to remote)", false},
      {kDateText, Units(5, 15, 105, 8), "date", false},
      {kAllLabel, Units(5, 30, 35, 8), "local(all):", false},
      {kAllCounter, Units(50, 30, 35, 8), "0", false},
      {kCopiedLabel, Units(5, 41, 35, 8), "remote :", false},
      {kCopiedCounter, Units(50, 41, 35, 8), "0", false},
      {kStatusText, Units(95, 30, 50, 8), "*", true},
  };
  for (const LabelRow& row : rows) {
    // The dialog is the parent and deletes the label; labels_ only points to it.
    auto* text = new QLabel(QString::fromUtf8(row.text), this);
    text->setObjectName(QString::number(row.id));
    text->setGeometry(row.geometry);
    if (row.centred) {
      text->setAlignment(Qt::AlignCenter);
    }
    labels_[row.id] = text;
  }
  button_ = new QPushButton(QStringLiteral("OK"), this);
  button_->setObjectName(QString::number(kButton));
  button_->setGeometry(Units(95, 40, 50, 10));
  button_->setDefault(true);
  connect(button_, &QPushButton::clicked, this, [this] { OnOk(); });
  timer1_.setInterval(kTimerMs);
  connect(&timer1_, &QTimer::timeout, this, [this] { OnTimer(); });
}

// Gives null for an unknown id and, unlike operator[], adds no entry to the map.
QLabel* TransferProgressDialog::label(int id) const {
  const auto it = labels_.find(id);
  return it == labels_.end() ? nullptr : it->second;
}

void TransferProgressDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog can get more than one show event, and a second pass would start another worker.
  if (!initialised_) {
    initialised_ = true;
    OnInitDialog();
  }
}

void TransferProgressDialog::OnInitDialog() {
  // Cleared before the worker starts, or flags left from an earlier run could end this one at
  // once.
  state_.cancelRequested.store(false);
  state_.done.store(false);
  finishedShown_ = false;
  buttonText_ = QStringLiteral("Cancel");
  // With -1, even a first reading of 0 counts as a change.
  lastShownAll_ = -1;
  lastShownCopied_ = -1;
  allText_ = QStringLiteral("0");
  copiedText_ = QStringLiteral("0");
  // The match is case-sensitive, and a title without "Back", even an empty one, means restore.
  // Rewording the title can thus change the direction.
  const TransferKind kind =
      title.find("Back") != std::string::npos ? TransferKind::kBackup : TransferKind::kRestore;
  if (kind == TransferKind::kBackup) {
    allLabel_ = QStringLiteral("local(all):");
    copiedLabel_ = QStringLiteral("to remote:");
  } else {
    allLabel_ = QStringLiteral("remote(all):");
    copiedLabel_ = QStringLiteral("to local:");
  }
  // No caption is shown; the window system still knows the pop-up by its title.
  setWindowTitle(QString::fromStdString(title));
  UpdateData();
  if (startWorker_) {
    startWorker_(kind, dateDigits);
  }
  timer1_.start();
}

void TransferProgressDialog::OnTimer() {
  if (finishedShown_) {
    return;
  }
  bool statusSet = false;
  // The star blinks over ten ticks: blank from tick 0, shown from tick 5.
  if (ticks_ % 10 == 0) {
    statusText_ = QStringLiteral("  ");
    statusSet = true;
  } else if (ticks_ % 10 == 5) {
    statusText_ = QStringLiteral("*  ");
    statusSet = true;
  }
  // Comes after the blink so that "done !" replaces it, and before the counts are read: this is
  // the last refresh, so it must include counts stored before the flag was set.
  if (state_.done.load()) {
    buttonText_ = QStringLiteral("OK");
    statusText_ = QStringLiteral("done !");
    statusSet = true;
    finishedShown_ = true;
  }
  const int all = state_.allCount.load();
  const int copied = state_.copiedCount.load();
  if (statusSet || all != lastShownAll_ || copied != lastShownCopied_) {
    allText_ = QString::number(all);
    copiedText_ = QString::number(copied);
    UpdateData();
  }
  lastShownAll_ = all;
  lastShownCopied_ = copied;
  ++ticks_;
}

// Serves the button as both Cancel and OK, so the dialog result is Accepted in either case.
void TransferProgressDialog::OnOk() {
  timer1_.stop();
  state_.cancelRequested.store(true);
  accept();
}

// Copies the text members to the widgets, one way. An id used here needs a row in the constructor,
// or operator[] yields a null label.
void TransferProgressDialog::UpdateData() {
  labels_[kTitleText]->setText(QString::fromStdString(title));
  labels_[kDateText]->setText(QString::fromStdString(DatePattern(dateDigits)));
  labels_[kAllLabel]->setText(allLabel_);
  labels_[kAllCounter]->setText(allText_);
  labels_[kCopiedLabel]->setText(copiedLabel_);
  labels_[kCopiedCounter]->setText(copiedText_);
  labels_[kStatusText]->setText(statusText_);
  button_->setText(buttonText_);
}

}  // namespace tovira::transfers
