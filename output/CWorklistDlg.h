#pragma once

// The day's worklist on the ID keypad's "Worklist" button: one row a
// scheduled examination (time, patient ID, name, procedure), in large type
// for a finger. The query runs on a thread of the dialog's own, so the window
// keeps drawing while the server answers; the earliest row is chosen at
// first, "Choose" (Enter, a double tap) takes the row, "Cancel" takes
// nothing. GUI thread only.

#include <QDialog>
#include <functional>
#include <optional>
#include <thread>

#include "dicom/Worklist.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace tovira::platform {
class GuiInbox;
}

namespace tovira::output {

class CWorklistDlg final : public QDialog {
 public:
  // Asks the server; runs on the dialog's thread.
  using Query = std::function<dicom::WorklistAnswer()>;

  explicit CWorklistDlg(Query query, QWidget* parent = nullptr);
  ~CWorklistDlg() override;

  // The row taken, once the dialog was accepted.
  const std::optional<dicom::WorklistEntry>& chosen() const { return chosen_; }

  QTableWidget* table() const { return table_; }
  QLabel* status() const { return status_; }
  QPushButton* chooseButton() const { return choose_; }
  // True once the answer has been shown.
  bool answered() const { return answered_; }

 private:
  void Show(dicom::WorklistAnswer answer);
  void Choose();

  QTableWidget* table_;
  QLabel* status_;
  QPushButton* choose_;
  platform::GuiInbox* inbox_;
  std::vector<dicom::WorklistEntry> entries_;
  std::optional<dicom::WorklistEntry> chosen_;
  bool answered_ = false;
  std::thread query_;
};

}  // namespace tovira::output
