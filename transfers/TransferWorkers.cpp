#include "transfers/TransferWorkers.h"

#include <algorithm>
#include <fstream>
#include <unordered_set>
#include <vector>

#include "capture/MovieRepair.h"
#include "store/AuditHistory.h"
#include "store/MediaNames.h"
#include "store/WholeMedia.h"

namespace tovira::transfers {
namespace {

constexpr std::size_t kDateStampLength = 18;  // YYYYMMDDhhmmss and ".jpg"
// The index and the list files are read in lines of at most 98 characters;
// a longer line is none of the station's.
constexpr std::size_t kMaxLineLength = 98;

// Strips the line end; false for a line longer than any the station writes.
bool CutLineEnd(std::string& line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
    line.pop_back();
  }
  return line.size() <= kMaxLineLength;
}

bool HoldsMovieOrStillExtension(std::string_view name) {
  return name.find(".jpg") != std::string_view::npos ||
         name.find(".avi") != std::string_view::npos ||
         name.find(".wmv") != std::string_view::npos || name.find(".mp4") != std::string_view::npos;
}

// True when the medium at `path` is whole: a still that reaches its end
// marker, a movie whose container is complete and that opens with its
// length. Other files are taken as they are.
bool IsWholeMedium(const std::string& path) {
  if (path.ends_with(".jpg")) {
    return store::IsWholeJpeg(path);
  }
  if (path.ends_with(".wmv") || path.ends_with(".mp4") || path.ends_with(".avi")) {
    return store::IsWholeMovieContainer(path) &&
           capture::CheckMovie(path).condition == capture::MovieCondition::kComplete;
  }
  return true;
}

std::vector<std::string> ReadIndexLinesOfDate(const std::string& indexPath,
                                              std::string_view dateDigits) {
  std::vector<std::string> lines;
  std::ifstream index(indexPath);
  std::string line;
  while (std::getline(index, line)) {
    if (CutLineEnd(line) && MatchesDateDigits(line, dateDigits)) {
      lines.push_back(line);
    }
  }
  return lines;
}

// Writes one line per entry; false when the file cannot be written whole.
bool WriteListFile(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream file(path, std::ios::trunc);
  if (!file) {
    return false;
  }
  for (const std::string& line : lines) {
    file << line << '\n';
  }
  file.close();
  return !file.fail();
}

// Copies written under their temporary names, waiting to be put on disk
// together and renamed: one sync for many stills instead of one each, and
// still no name over data that are not on disk.
class CopyBatch final {
 public:
  void Add(std::string temporary, std::string target, std::uintmax_t bytes) {
    temporaries_.push_back(std::move(temporary));
    targets_.push_back(std::move(target));
    bytes_ += bytes;
  }
  bool Holds(const std::string& target) const {
    return std::find(targets_.begin(), targets_.end(), target) != targets_.end();
  }
  bool Full() const { return temporaries_.size() >= kMaxFiles || bytes_ >= kMaxBytes; }

  // Puts the copies on disk and files them under their names; counts each
  // as copied or failed. A copy that cannot be filed leaves nothing behind.
  void Complete(platform::FileCopier& files, TransferState& state) {
    const std::error_code synced =
        temporaries_.empty() ? std::error_code{} : files.PutOnDisk(temporaries_);
    for (std::size_t i = 0; i < temporaries_.size(); ++i) {
      if (!synced && !files.Replace(temporaries_[i], targets_[i])) {
        state.copiedCount.fetch_add(1);
      } else {
        files.Remove(temporaries_[i]);
        state.failedCount.fetch_add(1);
      }
    }
    temporaries_.clear();
    targets_.clear();
    bytes_ = 0;
  }

 private:
  static constexpr std::size_t kMaxFiles = 64;
  static constexpr std::uintmax_t kMaxBytes = 64 << 20;
  std::vector<std::string> temporaries_;
  std::vector<std::string> targets_;
  std::uintmax_t bytes_ = 0;
};

}  // namespace

bool MatchesDateDigits(std::string_view name, std::string_view dateDigits) {
  if (name.size() < kDateStampLength) {
    return false;
  }
  return name.substr(name.size() - kDateStampLength).starts_with(dateDigits);
}

std::string DatePattern(std::string_view dateDigits) {
  std::string pattern(dateDigits);
  pattern += "?????????";
  pattern.resize(8);
  return pattern;
}

std::string FailedCopiesMessage(int failed) {
  if (failed <= 0) {
    return {};
  }
  return std::to_string(failed) + (failed == 1 ? " file" : " files") + " could not be copied";
}

std::string BackupEndMessage(int failed, const std::vector<std::string>& damaged) {
  std::string message = FailedCopiesMessage(failed);
  if (damaged.empty()) {
    return message;
  }
  message += message.empty() ? "" : "\n";
  message += damaged.size() == 1 ? "This file of the store is damaged (cut short); it was not "
                                   "copied and its backup copy was kept:"
                                 : "These files of the store are damaged (cut short); they were "
                                   "not copied and their backup copies were kept:";
  constexpr std::size_t kListed = 10;
  for (std::size_t i = 0; i < damaged.size() && i < kListed; ++i) {
    message += '\n';
    message += damaged[i];
  }
  if (damaged.size() > kListed) {
    message += "\n… and ";
    message += std::to_string(damaged.size() - kListed);
    message += " more";
  }
  return message;
}

std::string RestoreEndMessage(int failed, int withheld) {
  std::string message = FailedCopiesMessage(failed);
  if (withheld > 0) {
    message += message.empty() ? "" : "\n";
    message += std::to_string(withheld) +
               "件はこのステーションで削除またはID変更されたため、復元しませんでした。";
  }
  return message;
}

std::string BackupWorker(const TransferJob& job, TransferState& state, platform::FileCopier& files,
                         const KeepGoing& keepGoing) {
  state.allCount.store(0);
  state.copiedCount.store(0);
  state.failedCount.store(0);
  files.CreateFolder(job.backupFolder + '/' + job.dateDigits.substr(0, 4));
  CopyBatch batch;
  std::vector<std::string> damaged;  // store files not copied over their backup copies
  std::ifstream index(job.workDir + '/' + std::string(store::kIndexFileName));
  std::string line;
  while (keepGoing() && std::getline(index, line)) {
    if (!CutLineEnd(line) || !MatchesDateDigits(line, job.dateDigits)) {
      continue;
    }
    state.allCount.fetch_add(1);
    if (!store::IsStoreName(line)) {
      state.failedCount.fetch_add(1);
      continue;
    }
    const std::string localPath = store::FullPath(job.workDir, line);
    const std::string backupPath = job.backupFolder + '/' + line;
    // A backup copy of another size was cut short by an earlier copy (or the
    // medium was replaced): copy it again, but only from a medium that is
    // whole, never a damaged one over what may be its only good copy. A
    // medium gone from the store meanwhile leaves its backup copy as it is.
    const auto localSize = files.FileSize(localPath);
    if (const auto backupSize = files.FileSize(backupPath)) {
      if (!localSize || *backupSize == *localSize) {
        continue;
      }
      if (!IsWholeMedium(localPath)) {
        damaged.push_back(line);
        continue;
      }
    }
    if (batch.Holds(backupPath)) {
      continue;  // a line the index holds twice
    }
    const std::string temporary = store::InProgressPath(backupPath);
    const std::error_code error = files.CopyData(localPath, temporary, keepGoing);
    if (error) {
      files.Remove(temporary);
      if (error != std::errc::operation_canceled) {
        state.failedCount.fetch_add(1);
      }
      continue;
    }
    batch.Add(temporary, backupPath, localSize.value_or(0));
    if (batch.Full()) {
      batch.Complete(files, state);
    }
  }
  // Copies already complete are filed, after a cancel too.
  batch.Complete(files, state);
  state.done.store(true);
  return BackupEndMessage(state.failedCount.load(), damaged);
}

std::string RestoreWorker(const TransferJob& job, TransferState& state, store::MediaIndex& index,
                          platform::FileCopier& files, const KeepGoing& keepGoing) {
  state.allCount.store(0);
  state.copiedCount.store(0);
  state.failedCount.store(0);
  state.withheldCount.store(0);
  // Media this station got rid of on purpose stay gone.
  const store::AuditHistory history = store::ReadAuditHistory(job.workDir);
  const std::string year = job.dateDigits.substr(0, 4);
  const std::string remoteYearFolder = job.backupFolder + '/' + year;

  // The backup files of the date. A missing year folder lists nothing.
  std::vector<std::string> names;
  files.ListFiles(remoteYearFolder, names);
  std::vector<std::string> remoteLines;
  for (const std::string& name : names) {
    // Only the station's two name forms: any other name would not make the
    // index line it is filed under.
    if ((name.size() != store::kNameLength && name.size() != store::kOldNameLength) ||
        !HoldsMovieOrStillExtension(name) || !MatchesDateDigits(name, job.dateDigits)) {
      continue;
    }
    remoteLines.push_back(year + '/' + name);
  }
  if (!WriteListFile(job.workDir + '/' + std::string(kRemoteListFileName), remoteLines)) {
    return "ymd_remote.txtがオープンできません";
  }
  state.allCount.store(static_cast<int>(remoteLines.size()));

  const std::vector<std::string> localLines =
      ReadIndexLinesOfDate(index.indexPath(), job.dateDigits);
  if (!WriteListFile(job.workDir + '/' + std::string(kLocalListFileName), localLines)) {
    return "ymd_local.txtがオープンできません";
  }
  // A remote line is skipped when the index holds it for the date: a set,
  // so that a year of tens of thousands of files is not a quadratic search.
  const std::unordered_set<std::string_view> indexed(localLines.begin(), localLines.end());

  state.allCount.store(0);
  state.copiedCount.store(0);
  bool yearFolderMade = false;
  for (const std::string& remoteLine : remoteLines) {
    state.allCount.fetch_add(1);
    if (!keepGoing()) {
      break;
    }
    if (indexed.contains(remoteLine)) {
      continue;
    }
    if (history.Gone(remoteLine)) {
      state.withheldCount.fetch_add(1);
      continue;
    }
    if (!yearFolderMade) {
      // The station makes only the current year's folder at start; a restore
      // of another year needs its own.
      files.CreateFolder(store::StoreRoot(job.workDir));
      files.CreateFolder(store::StoreRoot(job.workDir) + '/' + year);
      yearFolderMade = true;
    }
    const std::string localPath = store::FullPath(job.workDir, remoteLine);
    const std::error_code error =
        platform::CopyThroughTemporary(files, job.backupFolder + '/' + remoteLine,
                                       store::InProgressPath(localPath), localPath, keepGoing);
    if (error) {
      if (error != std::errc::operation_canceled) {
        state.failedCount.fetch_add(1);
      }
      continue;
    }
    // Only a file that is really in the store gets its index line.
    if (index.Append(localPath)) {
      state.copiedCount.fetch_add(1);
    } else {
      state.failedCount.fetch_add(1);
    }
  }
  state.done.store(true);
  return RestoreEndMessage(state.failedCount.load(), state.withheldCount.load());
}

}  // namespace tovira::transfers
