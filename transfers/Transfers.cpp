/*
 * Takes a backup or restore command from the main window to a worker thread and brings its end
 * message back. A run passes a chain of checks on the GUI thread (folder set, no worker active,
 * folder reachable, date entered), and each one that fails ends it before anything is started. The
 * progress dialog then calls back to start the worker, which gets its own copy of the job but
 * shares the counters and the file copier with this object. The backup folder is Shift_JIS in the
 * settings and UTF-8 everywhere else, so it is converted at each read and write of the setting.
 */
#include "transfers/Transfers.h"

#include <QMetaObject>

#include "keypads/DateKeypad.h"
#include "platform/TextEncoding.h"
#include "store/ConfigTable.h"
#include "window/ControlIds.h"

namespace tovira::transfers {
namespace {

// The setting counts as set from this many bytes on.
constexpr std::size_t kMinBackupFolderBytes = 5;

}  // namespace

std::optional<std::string> BackupFolderRefusal(const std::string& utf8Path) {
  // The round trip finds what Shift_JIS cannot hold: a character lost on the way there does not
  // come back the same.
  const std::string shiftJis = platform::Utf8ToShiftJis(utf8Path);
  if (platform::ShiftJisToUtf8(shiftJis) != utf8Path) {
    return "The folder " + utf8Path +
           " cannot be kept as the backup folder: its name holds characters the settings file "
           "cannot store. Choose another folder.";
  }
  // The limit counts Shift_JIS bytes, not UTF-8: 70 full-width kana are 210 bytes in UTF-8 but 140
  // here.
  if (shiftJis.size() > store::kMaxEntryBytes) {
    return "The folder " + utf8Path +
           " cannot be kept as the backup folder: its path is longer "
           "than the settings file holds (" +
           std::to_string(store::kMaxEntryBytes) + " bytes). Choose a folder with a shorter path.";
  }
  return std::nullopt;
}

Transfers::Transfers(window::MainWindow& mainWindow, std::unique_ptr<platform::FileCopier> files)
    : QObject(&mainWindow), mainWindow_(mainWindow), files_(std::move(files)) {
  dateRunner_ = [this]() -> std::optional<int> {
    const window::MainWindowState& state = mainWindow_.state();
    keypads::DateKeypad keypad(state.clientWidth, state.clientHeight, &mainWindow_);
    keypad.DateValue = 0;  // opens at today's date
    if (keypad.exec() != QDialog::Accepted) {
      return std::nullopt;
    }
    return keypad.DateValue;
  };
  dialogRunner_ = [](TransferProgressDialog& dialog) { dialog.exec(); };
}

Transfers::~Transfers() {
  // This wait is bounded, so it can return with the worker still inside a copy; the next one is
  // not.
  Stop();
  // What the run uses goes with this object: a run left behind is waited for.
  worker_.WaitForAllRuns();
}

bool Transfers::Stop() {
  // Set before the wait, so that a copy in progress sees it at its next stop test.
  state_.cancelRequested.store(true);
  return worker_.Stop();
}

std::string Transfers::BackupFolder() const {
  const std::string setting = mainWindow_.state().ConfigTable.Get(store::kBackupFolder);
  // Counted in bytes as stored: "/mnt" (4) is taken as not set, "/mnt1" (5) as set.
  if (setting.size() < kMinBackupFolderBytes) {
    return {};
  }
  return platform::ShiftJisToUtf8(setting);
}

void Transfers::OnBackupFolder() {
  // Read straight from the table, without the minimum length, so the prompt shows even a setting
  // too short to be used.
  const std::string current =
      platform::ShiftJisToUtf8(mainWindow_.state().ConfigTable.Get(store::kBackupFolder));
  const std::string title = "Backupフォルダ " + current;
  const std::optional<std::string> chosen = mainWindow_.prompts().ChooseFolder(title, current);
  if (!chosen || chosen->empty()) {
    return;
  }
  if (const auto refusal = BackupFolderRefusal(*chosen)) {
    mainWindow_.prompts().ShowMessage(*refusal);
    return;
  }
  mainWindow_.state().ConfigTable.Set(store::kBackupFolder, platform::Utf8ToShiftJis(*chosen));
}

void Transfers::OnBackup() {
  RunTransfer(TransferKind::kBackup);
}

void Transfers::OnRestore() {
  RunTransfer(TransferKind::kRestore);
}

void Transfers::RunTransfer(TransferKind kind) {
  const bool backup = kind == TransferKind::kBackup;
  platform::Prompts& prompts = mainWindow_.prompts();
  const std::string folder = BackupFolder();
  if (folder.empty()) {
    prompts.ShowMessage("BackupFolderが未設定です");
    return;
  }
  // The list files and the counters exist once: one transfer at a time, also
  // while a worker whose pop-up was closed with Escape runs on.
  if (Running()) {
    prompts.ShowMessage(kTransferRunningMessage);
    return;
  }
  // An unmounted share or a pulled disk is told now, not as a count of
  // failed copies at the end.
  std::vector<std::string> ignored;
  // A restore only has to read, so a listing without an error is enough and its names are dropped.
  // The worker ignores the result of its own listing, so an unreachable folder would look like one
  // with nothing to restore.
  const bool reachable =
      backup ? files_->IsWritableFolder(folder) : !files_->ListFiles(folder, ignored);
  if (!reachable) {
    prompts.ShowMessage(
        "The backup folder " + folder +
        (backup ? " is missing or cannot be written to." : " is missing or cannot be read.") +
        " Check that its disk or network share is connected.");
    return;
  }
  const std::optional<int> date = dateRunner_ ? dateRunner_() : std::nullopt;
  if (!date) {
    return;
  }
  const std::string digits = std::to_string(*date);
  // A year gives 4 digits (2022), a month 6 (202203), a day 8 (20220315); 315 is too short. The
  // sign counts as a character, so -315 would pass the length test alone.
  if (digits.size() < 4 || *date < 0) {
    prompts.ShowMessage(backup ? "年単位のバックアップが限度です" : "年単位のリストアが限度です");
    return;
  }
  if (backup) {
    files_->CreateFolder(folder + '/' + digits.substr(0, 4));
  }
  // The worker is handed the shared state and never this dialog, which may therefore go out of
  // scope while the run continues.
  TransferProgressDialog dialog(
      state_, [this](TransferKind k, const std::string& d) { StartWorker(k, d); }, &mainWindow_);
  // Must be set before the dialog runs: it tells a backup from a restore by "Back" in the title.
  dialog.title = backup ? kBackupTitle : kRestoreTitle;
  dialog.dateDigits = digits;
  if (dialogRunner_) {
    dialogRunner_(dialog);
  }
}

void Transfers::StartWorker(TransferKind kind, const std::string& dateDigits) {
  TransferJob job;
  job.kind = kind;
  job.workDir = mainWindow_.state().workDir;
  job.backupFolder = BackupFolder();
  job.dateDigits = dateDigits;
  window::MainWindowState& station = mainWindow_.state();
  // The job is captured by value, so a folder chosen during the run does not affect it.
  worker_.Start([this, job, &station](const window::RunToken& token) {
    const KeepGoing keepGoing = [this, &token] {
      return !state_.cancelRequested.load() && token.KeepRunning();
    };
    const bool backup = job.kind == TransferKind::kBackup;
    std::string message = backup ? BackupWorker(job, state_, *files_, keepGoing)
                                 : RestoreWorker(job, state_, station.index, *files_, keepGoing);
    // One line a run: the folder and the dates it took, whatever was copied.
    const auto failure = window::RecordAudit(
        station, {backup ? store::AuditKind::kBackup : store::AuditKind::kRestore, -1,
                  job.dateDigits, -1, -1, job.backupFolder});
    if (failure) {
      message += (message.empty() ? "" : "\n\n") + *failure;
    }
    if (!message.empty()) {
      // Queued because this runs on the worker thread and prompts belong to the GUI thread. With
      // this object as context, Qt drops a message still pending when the object is destroyed.
      QMetaObject::invokeMethod(
          this, [this, message] { mainWindow_.prompts().ShowMessage(message); },
          Qt::QueuedConnection);
    }
  });
}

Transfers& InstallTransfers(window::MainWindow& mainWindow,
                            std::unique_ptr<platform::FileCopier> files) {
  if (!files) {
    files = std::make_unique<platform::LocalFileCopier>();
  }
  // The commands below keep this raw pointer; the window, as parent, deletes the object.
  auto* transfers =
      new Transfers(mainWindow, std::move(files));  // owned by mainWindow as its child
  mainWindow.RegisterCommand(window::kBackupFolderItem,
                             [transfers] { transfers->OnBackupFolder(); });
  mainWindow.RegisterCommand(window::kBackup, [transfers] { transfers->OnBackup(); });
  mainWindow.RegisterCommand(window::kBackupItem, [transfers] { transfers->OnBackup(); });
  mainWindow.RegisterCommand(window::kRestoreItem, [transfers] { transfers->OnRestore(); });
  return *transfers;
}

}  // namespace tovira::transfers
