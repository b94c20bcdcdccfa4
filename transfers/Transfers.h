#pragma once

// The backup commands of the main window: "BackupFolder設定" (32828), Backup
// (the button 1056 and the menu item 32825) and Restore (32883). Each
// transfer asks for a date on the date keypad, shows the progress pop-up and
// runs its worker; one transfer at a time, and the station waits for a
// running worker before it ends. GUI thread only.

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/FileCopier.h"
#include "transfers/TransferProgressDialog.h"
#include "transfers/TransferWorkers.h"
#include "window/MainWindow.h"
#include "window/WorkerThread.h"

namespace tovira::transfers {

inline constexpr const char* kBackupTitle = "<BackUp> from local to remote";
inline constexpr const char* kRestoreTitle = "<Restore> from remote to local";
inline constexpr const char* kTransferRunningMessage =
    "A backup or restore is still running. Try again when it has ended.";

class Transfers final : public QObject {
 public:
  // Shows the date keypad opening at today's date; the date entered, or
  // nothing when it was cancelled.
  using DateRunner = std::function<std::optional<int>()>;
  // Runs the progress pop-up modally.
  using DialogRunner = std::function<void(TransferProgressDialog& dialog)>;

  Transfers(window::MainWindow& mainWindow, std::unique_ptr<platform::FileCopier> files);
  ~Transfers() override;

  void OnBackupFolder();
  void OnBackup();
  void OnRestore();

  // True while a worker is between its start and its return.
  bool Running() const { return !worker_.IsNone(); }
  // Asks a running worker to stop and waits until it has returned, at most
  // a second: false when it has not (a disk that does not answer).
  bool Stop();

  TransferState& state() { return state_; }
  void setDateRunner(DateRunner runner) { dateRunner_ = std::move(runner); }
  void setDialogRunner(DialogRunner runner) { dialogRunner_ = std::move(runner); }

 private:
  // The backup folder of the settings as a path; "" when it is not set.
  std::string BackupFolder() const;
  void RunTransfer(TransferKind kind);
  // Starts the worker; the message it ends with is shown on the GUI thread.
  void StartWorker(TransferKind kind, const std::string& dateDigits);

  window::MainWindow& mainWindow_;
  std::unique_ptr<platform::FileCopier> files_;
  DateRunner dateRunner_;
  DialogRunner dialogRunner_;
  TransferState state_;
  std::atomic<bool> transferRunning_{false};
  // Last, so that a run is joined before anything it uses goes.
  window::WorkerThread worker_{transferRunning_};
};

// Creates the window's transfers (owned by `mainWindow`) and registers the commands
// 32828, 32825, 32883 and the Backup button. `files` defaults to the local
// file system.
Transfers& InstallTransfers(window::MainWindow& mainWindow,
                            std::unique_ptr<platform::FileCopier> files = nullptr);

// A message for the user when `utf8Path` cannot be kept as the backup folder
// (more than 199 bytes in the settings' code page, or characters the code
// page cannot hold), or nothing when it can.
std::optional<std::string> BackupFolderRefusal(const std::string& utf8Path);

}  // namespace tovira::transfers
