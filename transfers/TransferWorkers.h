#pragma once

// Backup and restore of a year, month or day of the store.
//
// How the one transfer is shared:
// - The GUI thread (the Backup and Restore commands) copies what a run needs
//   into a TransferJob and starts one worker; a second transfer is refused
//   while a worker runs, also one whose dialog was closed with Escape.
// - The worker writes the counters and sets `done` last; it reads
//   `cancelRequested` (the dialog's button) and its run token (the station's
//   shutdown) before every entry and between the pieces of a copy.
// - The progress dialog only reads the counters and `done` on its timer.
// - Every copy goes to a temporary name beside its target and is renamed when
//   complete, so a cancel, a full disk or a pulled USB disk never leaves a
//   partial file under a media name that the next backup would take for a
//   good copy.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileCopier.h"
#include "store/MediaIndex.h"

namespace tovira::transfers {

inline constexpr std::string_view kRemoteListFileName = "ymd_remote.txt";
inline constexpr std::string_view kLocalListFileName = "ymd_local.txt";

enum class TransferKind { kBackup, kRestore };

// The state of the one transfer, shared by the dialog and its worker.
struct TransferState {
  std::atomic<int> allCount{0};     // entries examined
  std::atomic<int> copiedCount{0};  // files really copied
  std::atomic<int> failedCount{0};  // files that could not be copied
  // Restore: backup files not brought back, as this station deleted them or
  // filed them under another ID.
  std::atomic<int> withheldCount{0};
  std::atomic<bool> cancelRequested{false};
  std::atomic<bool> done{false};
};

// What one run works on, copied in when it starts.
struct TransferJob {
  TransferKind kind = TransferKind::kBackup;
  std::string workDir;
  std::string backupFolder;  // UTF-8
  std::string dateDigits;    // 4 to 8 digits: a year, a month or a day
};

// True when the 18 characters that end `name` (its capture time and
// extension) begin with `dateDigits`; a name shorter than 18 never matches.
bool MatchesDateDigits(std::string_view name, std::string_view dateDigits);

// The date digits filled up with "?" to 8 characters: 2022 shows as 2022????.
std::string DatePattern(std::string_view dateDigits);

// "n files could not be copied", or "" when none failed.
std::string FailedCopiesMessage(int failed);

// The end of a backup for the user: the failed copies, then the store files
// that were not copied because they are damaged and a backup copy was there
// (a few named); "" when there is neither.
std::string BackupEndMessage(int failed, const std::vector<std::string>& damaged);

// The end of a restore for the user: the failed copies and the files held
// back, a line each; "" when there is neither.
std::string RestoreEndMessage(int failed, int withheld);

// The stop test of a run: false once the user cancelled or the station asked
// the run to stop.
using KeepGoing = platform::FileCopier::KeepGoing;

// Copies the media of the index that match the date digits and that the
// backup folder lacks (or holds with another size: an earlier copy cut
// short, unless the store's own file is the damaged one) to the backup
// folder. Only index lines that name a medium in a year folder are read. Counts every matching
// index line, the real copies and the failed ones; sets `done` at its end, after a cancel too.
// Returns a message for the user, or "". Never on the GUI thread.
std::string BackupWorker(const TransferJob& job, TransferState& state, platform::FileCopier& files,
                         const KeepGoing& keepGoing);

// Lists the backup files of the date in "ymd_remote.txt" and the index lines
// of the date in "ymd_local.txt", then copies every backup file the index
// lacks into the store (creating its year folder) and appends its line to
// the index once the copy is complete. A file the audit trail says was
// deleted or filed under another ID is not brought back; it is counted in
// `withheldCount`. Sets `done` at its end, except when a list file cannot be
// written. Returns a message for the user, or "". Never on the GUI thread.
std::string RestoreWorker(const TransferJob& job, TransferState& state, store::MediaIndex& index,
                          platform::FileCopier& files, const KeepGoing& keepGoing);

}  // namespace tovira::transfers
