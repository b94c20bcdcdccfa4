#pragma once

// The day's worklist on the ID keypad's "Worklist" button: one row a
// scheduled examination (time, patient ID, name, procedure), in large type
// for a finger. The query runs on a thread of the dialog's own, so the window
// keeps drawing while the server answers, and a Cancel closes the list at
// once even when the server is slow; the earliest row is chosen at
// first, "Choose" (Enter, a double tap) takes the row, "Cancel" takes
// nothing. GUI thread only.

#include <QDialog>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "dicom/Worklist.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace tovira::platform {
class GuiInbox;
}

namespace tovira::hospital {

// Queries whose dialog was closed before the server answered. The window
// never waits for a server that is slow to answer a list nobody looks at any
// more: such a query is kept here and joined when the keeper goes (the
// station's end), within the query's own time limits.
class UnansweredQueries final {
 public:
  UnansweredQueries() = default;
  ~UnansweredQueries();
  UnansweredQueries(const UnansweredQueries&) = delete;
  UnansweredQueries& operator=(const UnansweredQueries&) = delete;

  void Keep(std::thread query);

 private:
  std::mutex mutex_;
  std::vector<std::thread> queries_;
};

class WorklistDialog final : public QDialog {
 public:
  // Asks the server; runs on the dialog's thread.
  using Query = std::function<dicom::WorklistAnswer()>;

  WorklistDialog(Query query, UnansweredQueries& unanswered, QWidget* parent = nullptr);
  ~WorklistDialog() override;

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
  // What the query thread and the dialog share: the inbox for the answer
  // while the dialog is there.
  struct Reply {
    std::mutex mutex;
    platform::GuiInbox* inbox = nullptr;
    bool returned = false;
  };
  std::shared_ptr<Reply> reply_;
  UnansweredQueries& unanswered_;
  std::thread query_;
};

}  // namespace tovira::hospital
