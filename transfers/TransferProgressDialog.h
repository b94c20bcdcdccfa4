#pragma once

// The small progress pop-up of a backup or restore: the title, the date
// ("2022????"), the two counters, a mark that blinks once a second, "done !"
// and the button, "Cancel" while the transfer runs and "OK" when it is done.
// Its initialisation starts the worker; timer 1 (100 ms) reads the shared
// counters. The button asks the worker to stop and closes the pop-up at once;
// Escape closes it and leaves the worker running to its end. GUI thread only.

#include <QDialog>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <string>

#include "transfers/TransferWorkers.h"

class QLabel;
class QPushButton;

namespace tovira::transfers {

class TransferProgressDialog final : public QDialog {
 public:
  enum ControlId : int {
    kTitleText = 1061,
    kDateText = 1067,
    kAllLabel = 1062,
    kAllCounter = 1063,
    kCopiedLabel = 1064,
    kCopiedCounter = 1065,
    kStatusText = 1068,
    kButton = 1,
  };
  static constexpr int kTimerMs = 100;

  // Starts the worker of `kind` for `dateDigits`.
  using WorkerStart = std::function<void(TransferKind kind, const std::string& dateDigits)>;

  TransferProgressDialog(TransferState& state, WorkerStart startWorker, QWidget* parent = nullptr);

  // Filled by the caller before the pop-up is shown. A title that holds
  // "Back" makes it a backup, any other a restore.
  std::string title;       // at most 99 characters
  std::string dateDigits;  // at most 19 characters

  QLabel* label(int id) const;
  QPushButton* button() const { return button_; }
  bool Timer1Active() const { return timer1_.isActive(); }
  // One tick of timer 1 (the timer calls it; tests too).
  void OnTimer();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OnInitDialog();
  void OnOk();
  // Puts the bound texts into the controls.
  void UpdateData();

  TransferState& state_;
  WorkerStart startWorker_;
  std::map<int, QLabel*> labels_;
  QPushButton* button_ = nullptr;
  QTimer timer1_;
  bool initialised_ = false;
  bool finishedShown_ = false;
  int lastShownAll_ = -1;
  int lastShownCopied_ = -1;
  int ticks_ = 0;
  // The bound texts.
  QString allLabel_;
  QString copiedLabel_;
  QString allText_ = QStringLiteral("0");
  QString copiedText_ = QStringLiteral("0");
  QString statusText_ = QStringLiteral("*");
  QString buttonText_ = QStringLiteral("OK");
};

}  // namespace tovira::transfers
