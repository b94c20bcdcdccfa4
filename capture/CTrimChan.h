#pragma once

// The progress dialog of a cut: it runs the copy of TrimCopy.h on a worker
// thread, shows "frames : written/total" every 100 ms, ends by itself (OK)
// when the copy is done and stops the copy on cancel (the cancel button or
// Escape). When exec() returns the worker has ended: a complete clip stands
// under its name and may be indexed at once; a cancelled or failed one has
// left nothing behind.

#include <QDialog>
#include <QTimer>
#include <string>

#include "capture/TrimCopy.h"
#include "window/WorkerThread.h"

class QLabel;
class QPushButton;

namespace tovira::capture {

class CTrimChan final : public QDialog {
  Q_OBJECT

 public:
  explicit CTrimChan(QWidget* parent = nullptr);
  ~CTrimChan() override;

  // Set by the caller before exec(): paths, marks, stamp ID and the values
  // taken from the window and the settings.
  TrimJob job;
  // The progress line shown in static 1069.
  std::string progressText;

  // After exec(): what the copy came to.
  const TrimOutcome& outcome() const { return outcome_; }
  const TrimProgress& progress() const { return progress_; }

  QLabel* progressLabel() const { return label_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }

  void OnTimer();
  void accept() override;  // OK: does nothing while copying
  void reject() override;  // cancel, Escape: stops the copy

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void StartCopy();

  QLabel* label_;
  QPushButton* ok_;
  QPushButton* cancel_;
  QTimer timer_;
  TrimProgress progress_;
  TrimOutcome outcome_;
  bool started_ = false;
  // Runs while progress_.copying is set; a cancel clears it.
  window::WorkerThread worker_{progress_.copying};
};

}  // namespace tovira::capture
