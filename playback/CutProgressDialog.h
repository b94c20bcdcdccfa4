#pragma once

// The progress dialog of a cut: it runs the copy of TrimCopy.h on a worker
// thread, shows "frames : written/total" (for a recording kept whole
// "MB : copied/total") every 100 ms, ends by itself (OK)
// when the copy is done and stops the copy on cancel (the cancel button or
// Escape). When exec() returns the worker has ended: a complete clip stands
// under its name and may be indexed at once; a cancelled or failed one has
// left nothing behind. A copy that does not return soon after a cancel (a
// write the disk has not answered, or the filing of a long copy) keeps the
// dialog open, saying it is stopping, while the window goes on answering.

#include <QDialog>
#include <QTimer>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "capture/TrimCopy.h"
#include "window/WorkerThread.h"

class QLabel;
class QPushButton;

namespace tovira::playback {

class CutProgressDialog final : public QDialog {
  Q_OBJECT

 public:
  explicit CutProgressDialog(QWidget* parent = nullptr);
  ~CutProgressDialog() override;

  // Set by the caller before exec(): paths, marks, stamp ID and the values
  // taken from the window and the settings.
  capture::TrimJob job;
  // The copy the worker runs; empty runs RunTrimCopy. A test may wrap the
  // real copy to watch the worker. Called on the worker thread.
  std::function<capture::TrimOutcome(const capture::TrimJob& job, capture::TrimProgress& progress)>
      runCopy;
  // The progress line shown in static 1069.
  std::string progressText;

  // After exec(): what the copy came to.
  const capture::TrimOutcome& outcome() const { return outcome_; }
  const capture::TrimProgress& progress() const { return progress_; }

  QLabel* progressLabel() const { return label_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }

  void OnTimer();
  void accept() override;  // OK: does nothing while copying
  void reject() override;  // cancel, Escape: stops the copy
  // True while a cancelled copy has not yet returned.
  bool stopping() const { return pendingResult_.has_value(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void StartCopy();
  // Waits at most `bound` for the worker's copy to return; true when it has.
  bool WaitForCopyEnd(std::chrono::milliseconds bound);
  // Ends the dialog once the copy has returned.
  void Finish(int result);

  QLabel* label_;
  QPushButton* ok_;
  QPushButton* cancel_;
  QTimer timer_;
  capture::TrimProgress progress_;
  // Written by the worker when its copy returns, under endMutex_.
  std::mutex endMutex_;
  std::condition_variable copyEnded_;
  bool ended_ = false;
  capture::TrimOutcome outcome_;
  bool started_ = false;
  // The dialog's result, kept while a cancelled copy winds down.
  std::optional<int> pendingResult_;
  // Runs while progress_.copying is set; a cancel clears it.
  window::WorkerThread worker_{progress_.copying};
};

}  // namespace tovira::playback
