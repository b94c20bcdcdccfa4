#pragma once

// The station's DICOM side, when configured: the worklist behind the ID
// keypad's "Worklist" button, and the sending of stills and recordings to the
// archive from the picture menus. Each medium goes under the patient and
// study of the examination during which it was taken (the examinations'
// book), or under its ID alone. Objects are made into the queue on disk with
// the record of their medium and sent by a worker with a progress pop-up;
// each is checked against its medium just before it goes, and a medium
// deleted or given another ID takes its object back. What could not be sent
// stays queued and is tried again every minute and at the next start. A
// station without DICOM settings shows and does none of it. GUI thread only.

#include <QObject>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dicom/DicomSender.h"
#include "hospital/WorklistDialog.h"
#include "store/PatientRecord.h"
#include "window/WorkerThread.h"

class QDialog;
class QProgressDialog;
class QWidget;

namespace tovira::platform {
class GuiInbox;
}
namespace tovira::store {
class ConfigTable;
}
namespace tovira::window {
class MainWindow;
struct MainWindowState;
}  // namespace tovira::window

namespace tovira::hospital {

// The archive of the settings, when switched on and complete.
std::optional<dicom::Peer> ArchivePeer(const store::ConfigTable& settings);
// The worklist server of the settings, when switched on and complete.
std::optional<dicom::Peer> WorklistPeer(const store::ConfigTable& settings);
// The station's own AE title; "TOVIRA2" when the setting is no valid title.
std::string StationAeTitle(const store::ConfigTable& settings);

class DicomStation final : public QObject {
 public:
  using DialogRunner = std::function<int(QDialog& dialog)>;

  explicit DicomStation(window::MainWindow& mainWindow);
  ~DicomStation() override;

  // Stops a sending under way (what is not confirmed stays queued) and waits
  // for it, at most a second: false when it has not returned. Before the
  // window goes.
  bool Stop();

  // The "Worklist" button: the chosen entry's ID, with its patient kept for
  // the examination; nothing when cancelled or when the entry has no usable ID.
  std::optional<int> PickFromWorklist(QWidget* parent);
  // "PACSへ送信" and "このIDのすべてをPACSへ送信" on state.menuMedia.
  void OnSendMedium();
  void OnSendId();
  // The menu button's "PACS送信待ち一覧": what waits, to send now or remove.
  void OnShowQueue(QWidget* parent);
  // Sends what waits in the queue, if anything does and nothing is sending;
  // `quiet`: a retry in the background, without the progress pop-up.
  void SendWaiting(bool quiet = true);
  // Takes the unsent object of `medium` (full path) out of the queue, with an
  // audit line; true when one waited.
  bool Withdraw(const std::string& medium, const std::string& reason);

  bool Sending() const { return !worker_.IsNone(); }
  // Waits for the sending under way to end by itself (tests).
  void WaitForSending() { worker_.Join(); }
  QProgressDialog* progress() const { return progress_; }
  void setDialogRunner(DialogRunner runner) { runDialog_ = std::move(runner); }
  void setLimits(dicom::SendLimits limits) { limits_ = limits; }

 private:
  struct Item {
    std::string medium;  // full path
    store::PatientRecord patient;
  };
  void Send(const std::vector<std::string>& media, bool wholeId);
  void StartRun(std::vector<Item> items, bool quiet, std::vector<std::string> problems);
  void Finish(const dicom::SendReport& report, std::vector<std::string> problems, bool quiet,
              std::size_t cancelled);
  store::PatientRecord PatientOf(const std::string& medium) const;
  // Takes `entry` out of the queue unsent, with its audit line; true when it waited.
  bool RemoveFromQueue(const dicom::QueuedObject& entry, const std::string& reason);

  window::MainWindow& mainWindow_;
  window::MainWindowState& state_;
  std::atomic<bool> running_{false};
  window::WorkerThread worker_{running_};
  platform::GuiInbox* inbox_;
  QProgressDialog* progress_;
  QTimer retry_;
  DialogRunner runDialog_;
  dicom::SendLimits limits_;
  bool failureShown_ = false;
  // Cancel of the progress pop-up: the run's own flag, so that a later run
  // never sees an earlier cancel.
  std::shared_ptr<std::atomic<bool>> cancelled_;
  int runs_ = 0;
  // Worklist queries whose list was closed first; joined when the station ends.
  UnansweredQueries unansweredQueries_;
};

// Makes the DICOM side of `mainWindow` from its settings and registers its commands.
DicomStation& InstallDicom(window::MainWindow& mainWindow);

}  // namespace tovira::hospital
