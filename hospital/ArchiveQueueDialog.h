#pragma once

// The list of what waits for the archive, from the menu button's menu: one
// row an object (patient, medium, since when, the last error), "今すぐ送信"
// to try the archive now, "削除" to take the chosen object out unsent (after
// a confirmation). The list follows the queue while it is open. GUI thread only.

#include <QDialog>
#include <QTimer>
#include <functional>
#include <vector>

#include "dicom/DicomSender.h"

class QLabel;
class QPushButton;
class QTableWidget;

namespace tovira::hospital {

class ArchiveQueueDialog final : public QDialog {
 public:
  struct Actions {
    std::function<std::vector<dicom::QueuedObject>()> list;
    std::function<void()> sendNow;
    // Asks first; true when the object was taken out.
    std::function<bool(const dicom::QueuedObject& entry)> remove;
  };

  explicit ArchiveQueueDialog(Actions actions, QWidget* parent = nullptr);

  // Reads the queue again.
  void Refresh();

  QTableWidget* table() const { return table_; }
  QPushButton* sendNowButton() const { return sendNow_; }
  QPushButton* removeButton() const { return remove_; }

 private:
  Actions actions_;
  QTableWidget* table_;
  QLabel* status_;
  QPushButton* sendNow_;
  QPushButton* remove_;
  QTimer follow_;
  std::vector<dicom::QueuedObject> shown_;
};

}  // namespace tovira::hospital
