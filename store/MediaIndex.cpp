#include "store/MediaIndex.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "store/FileWrites.h"
#include "store/MediaNames.h"
#include "store/Privacy.h"

namespace tovira::store {
namespace {

// The index has always been read through a line buffer of 99 bytes: at most
// 98 characters arrive at a time, and a longer line comes in pieces.
constexpr std::size_t kLinePieceLength = 98;
// A line of more than 30 characters holds a current-form name (eight-digit ID).
constexpr std::size_t kOldFormLineLimit = 30;
constexpr std::size_t kFolderPrefixLength = 5;  // "YYYY/" before the name
constexpr std::size_t kCurrentIdLength = 8;
constexpr std::size_t kOldIdLength = 6;
constexpr std::size_t kDateTailLength = 18;  // yyyymmddhhmmss.ext at the end of a line
constexpr std::size_t kDateLength = 8;
constexpr std::size_t kFourViewPanes = 4;
constexpr std::size_t kWriteBufferSize = std::size_t{1} << 16;
constexpr int kTemporaryNameAttempts = 100;

int ClampCount(std::size_t count) {
  return count > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
}

// Calls `visit(line)` for each line of `text` as the index is read: pieces of
// at most 98 characters, without the newline and a carriage return before it
// (an index written on Windows ends its lines in CR LF). Stops when `visit`
// returns false.
template <typename Visit>
void ForEachIndexLine(std::string_view text, Visit&& visit) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const void* newline = std::memchr(text.data() + pos, '\n', text.size() - pos);
    const std::size_t end =
        newline != nullptr
            ? static_cast<std::size_t>(static_cast<const char*>(newline) - text.data())
            : text.size();
    std::size_t length = end - pos;
    if (length > 0 && text[end - 1] == '\r') {
      --length;
    }
    std::size_t offset = 0;
    while (length - offset >= kLinePieceLength) {
      if (!visit(text.substr(pos + offset, kLinePieceLength))) {
        return;
      }
      offset += kLinePieceLength;
    }
    // After a full piece the newline still arrives, as an empty line of its own.
    if (newline != nullptr || offset < length) {
      if (!visit(text.substr(pos + offset, length - offset))) {
        return;
      }
    }
    pos = newline != nullptr ? end + 1 : text.size();
  }
}

struct Match {
  std::size_t keyOffset;
  std::size_t keyLength;
  std::string_view line;
};

enum class Duplicates { kRemove, kKeep };

// Runs one query of the family: `appendKey(line, keys)` returns whether the
// line matches and, when it does, appends its sort key to `keys`. The keys
// share one buffer and the matches point into `text`, so ten thousand results
// are sorted without copying entries around.
template <typename AppendKey>
QueryOutcome RunQuery(QueryKind kind, std::string_view text, Duplicates duplicates,
                      AppendKey&& appendKey) {
  std::string keys;
  std::vector<Match> found;
  std::size_t linesRead = 0;
  ForEachIndexLine(text, [&](std::string_view line) {
    ++linesRead;
    const std::size_t keyStart = keys.size();
    if (appendKey(line, keys)) {
      found.push_back({keyStart, keys.size() - keyStart, line});
    }
    // The whole index is read: the list holds the newest matches of all of
    // them, not the newest of the first ten thousand.
    return true;
  });

  const std::string_view allKeys(keys);
  // Descending byte order of the keys (string_view compares bytes unsigned);
  // equal keys come from equal lines, the line only makes the order total.
  std::sort(found.begin(), found.end(), [allKeys](const Match& a, const Match& b) {
    const std::string_view keyA = allKeys.substr(a.keyOffset, a.keyLength);
    const std::string_view keyB = allKeys.substr(b.keyOffset, b.keyLength);
    const int order = keyA.compare(keyB);
    return order != 0 ? order > 0 : a.line > b.line;
  });

  QueryOutcome outcome;
  outcome.kind = kind;
  outcome.totalCount = ClampCount(linesRead);
  outcome.matched = ClampCount(found.size());
  outcome.matches.reserve(found.size());
  for (const Match& match : found) {
    if (outcome.matches.size() == kMatchListSize) {
      break;
    }
    // A line appended twice sorts next to itself; the list shows it once.
    // Held against the entry kept last, so no listed entry holds the one
    // listed before it.
    if (duplicates == Duplicates::kRemove && !outcome.matches.empty() &&
        match.line.find(outcome.matches.back()) != std::string_view::npos) {
      continue;
    }
    outcome.matches.emplace_back(match.line);
  }
  return outcome;
}

bool IsMovieName(std::string_view name) {
  return name.find(".wmv") != std::string_view::npos ||
         name.find(".avi") != std::string_view::npos || name.find(".mp4") != std::string_view::npos;
}

void FillFourView(QueryOutcome& outcome) {
  std::array<std::string, kFourViewSlotCount> slots;
  std::size_t filled = 0;
  for (const std::string& entry : outcome.matches) {
    if (filled == kFourViewPanes) {
      break;
    }
    if (!IsMovieName(entry)) {
      slots[filled++] = entry;
    }
  }
  outcome.fourViewSlots = std::move(slots);
  outcome.singleViewName = outcome.matches.empty() ? std::string() : outcome.matches.front();
}

enum class ReadResult { kRead, kMissing, kFailed };

ReadResult ReadWholeFile(const std::string& path, std::string& text) {
  text.clear();
  // Non-blocking so that a FIFO in the file's place cannot hang the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return ReadResult::kFailed;
  }
  // One read for the whole file; the loop only serves a file that grows or a
  // short read.
  std::size_t used = 0;
  text.resize(static_cast<std::size_t>(status.st_size) + 1);
  for (;;) {
    if (used == text.size()) {
      text.resize(text.size() * 2);
    }
    const ssize_t got = ::read(fd, text.data() + used, text.size() - used);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      ::close(fd);
      text.clear();
      return ReadResult::kFailed;
    }
    if (got == 0) {
      break;
    }
    used += static_cast<std::size_t>(got);
  }
  ::close(fd);
  text.resize(used);
  return ReadResult::kRead;
}

void SyncFolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    // Best effort: the rename is done; this only makes it survive a power cut.
    ::fsync(fd);
    ::close(fd);
  }
}

// A file written beside `target` and renamed over it once it is complete and
// on disk, so that a failure at any step leaves the old file as it was.
class ReplacementFile final {
 public:
  explicit ReplacementFile(std::string target) : target_(std::move(target)) {
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < kTemporaryNameAttempts && fd_ < 0; ++attempt) {
      temporary_ = target_ + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(serial++);
      fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateFileMode);
      if (fd_ < 0 && errno != EEXIST) {
        break;
      }
    }
    failed_ = fd_ < 0;
    if (failed_) {
      temporary_.clear();
    }
    buffer_.reserve(kWriteBufferSize);
  }

  ~ReplacementFile() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    if (!committed_ && !temporary_.empty()) {
      ::unlink(temporary_.c_str());
    }
  }

  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  bool ok() const { return !failed_; }

  void Write(std::string_view bytes) {
    if (failed_) {
      return;
    }
    if (buffer_.size() + bytes.size() > kWriteBufferSize) {
      Flush();
      if (bytes.size() > kWriteBufferSize) {
        failed_ = !WriteAll(fd_, bytes);
        return;
      }
    }
    buffer_.append(bytes);
  }

  bool Commit() {
    Flush();
    if (failed_ || ::fsync(fd_) != 0) {
      return false;
    }
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
      return false;
    }
    committed_ = true;
    SyncFolderOf(target_);
    return true;
  }

 private:
  void Flush() {
    if (!failed_ && !buffer_.empty()) {
      failed_ = !WriteAll(fd_, buffer_);
    }
    buffer_.clear();
  }

  std::string target_;
  std::string temporary_;
  std::string buffer_;
  int fd_ = -1;
  bool failed_ = false;
  bool committed_ = false;
};

// A still or a movie, and not one still being written.
bool HasIndexedExtension(std::string_view name) {
  return (name.find(".jpg") != std::string_view::npos ||
          name.find(".avi") != std::string_view::npos ||
          name.find(".wmv") != std::string_view::npos ||
          name.find(".mp4") != std::string_view::npos) &&
         !IsInProgressName(name);
}

bool IsFolderEntry(const std::string& folder, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) {
    return entry.d_type == DT_DIR;
  }
  // Some file systems do not say; ask without following a link, so that a
  // link cannot lead the scan in circles.
  struct stat status {};
  const std::string path = folder + entry.d_name;
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A year folder that is a symbolic link (old years moved to another disk)
// is followed; no other link is.
bool IsYearFolderLink(const std::string& folder, const dirent& entry) {
  const std::string_view name = entry.d_name;
  if (name.size() != 4 || name.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  const std::string path = folder + entry.d_name;
  struct stat link {};
  struct stat target {};
  return ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
         ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
}

// The folders a scan has entered, by device and inode: a followed link that
// leads back to one of them (a loop, or a second way to a year) is not
// entered again.
using VisitedFolders = std::set<std::pair<dev_t, ino_t>>;

// Writes a line for every medium below `folder` (which ends in "/"), in the
// order the file system lists the entries. The line is the last five
// characters of the folder path and the file name: for a year folder exactly
// the relative name. `depth` is 0 for the store folder itself.
void ScanFolder(std::string& folder, ReplacementFile& out, int& scanCount,
                VisitedFolders& visited, int depth) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    return;
  }
  struct stat self {};
  if (::fstat(::dirfd(dir), &self) != 0 || !visited.emplace(self.st_dev, self.st_ino).second) {
    ::closedir(dir);
    return;
  }
  const auto scanBelow = [&](std::string_view name) {
    const std::size_t folderLength = folder.size();
    folder += name;
    folder += '/';
    ScanFolder(folder, out, scanCount, visited, depth + 1);
    folder.resize(folderLength);
  };
  // Linked years are followed after the real folders, so a link that is a
  // second way to a folder of the store never takes that folder's name.
  std::vector<std::string> yearLinks;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    if (IsFolderEntry(folder, *entry)) {
      scanBelow(name);
    } else if (depth == 0 && IsYearFolderLink(folder, *entry)) {
      yearLinks.emplace_back(name);
    } else if (HasIndexedExtension(name) && name.find_first_of("\r\n") == std::string_view::npos) {
      // A name with a line break is no station name and would split its line.
      const std::size_t tail = std::min(kFolderPrefixLength, folder.size());
      out.Write(std::string_view(folder).substr(folder.size() - tail));
      out.Write(name);
      out.Write("\n");
      ++scanCount;
    }
  }
  ::closedir(dir);
  for (const std::string& name : yearLinks) {
    scanBelow(name);
  }
}

}  // namespace

const std::string& MatchState::MatchEntry(std::size_t i) const {
  static const std::string kEmpty;
  return i < MatchList.size() ? MatchList[i] : kEmpty;
}

bool ApplyQuery(MatchState& state, QueryOutcome outcome) {
  if (outcome.sequence != 0) {
    if (outcome.sequence < state.appliedSequence) {
      return false;
    }
    state.appliedSequence = outcome.sequence;
  }
  state.MatchList = std::move(outcome.matches);
  state.totalCount = outcome.totalCount;
  if (outcome.kind == QueryKind::kDate) {
    // The date search leaves the strip's position to its caller.
    state.dateMatchCount = outcome.matched;
    return true;
  }
  state.matchCount = outcome.matched;
  state.stripStart = 0;
  if (outcome.fourViewSlots) {
    state.fourViewSlots = std::move(*outcome.fourViewSlots);
  }
  if (outcome.singleViewName) {
    state.singleViewName = std::move(*outcome.singleViewName);
  }
  return true;
}

QueryOutcome QueryIdInIndexText(std::string_view indexText, int id, bool fillFourView) {
  char currentText[16];
  char oldText[16];
  std::snprintf(currentText, sizeof currentText, "%08d", id);
  std::snprintf(oldText, sizeof oldText, "%06d", id);
  const std::string_view currentId(currentText);
  const std::string_view oldId(oldText);
  // Only IDs a name can hold match; an old-form name holds six digits, so an
  // ID of seven or eight digits has no old-form lines (comparing its first six
  // digits would take another patient's pictures).
  const bool validId = id >= 0 && id < kIdLimit;
  const bool oldFormPossible = validId && oldId.size() == kOldIdLength;

  QueryOutcome outcome =
      RunQuery(QueryKind::kId, indexText, Duplicates::kRemove,
               [&](std::string_view line, std::string& keys) {
                 if (!validId) {
                   return false;
                 }
                 if (line.size() > kOldFormLineLimit) {
                   const std::string_view name = line.substr(kFolderPrefixLength);
                   if (name.substr(0, kCurrentIdLength) != currentId) {
                     return false;
                   }
                   keys += name;
                 } else {
                   if (!oldFormPossible || line.size() < kFolderPrefixLength + kOldIdLength) {
                     return false;
                   }
                   const std::string_view name = line.substr(kFolderPrefixLength);
                   if (name.substr(0, kOldIdLength) != oldId) {
                     return false;
                   }
                   // "00" makes the old six-digit ID an eight-digit one, so old and
                   // current names of one ID sort together by their time.
                   keys += "00";
                   keys += name;
                 }
                 keys += ':';
                 keys += line;
                 return true;
               });
  if (fillFourView) {
    FillFourView(outcome);
  }
  return outcome;
}

QueryOutcome QueryReferenceInIndexText(std::string_view indexText) {
  return RunQuery(QueryKind::kReference, indexText, Duplicates::kRemove,
                  [](std::string_view line, std::string& keys) {
                    // The reference IDs are the ones starting with 9.
                    if (line.size() <= kFolderPrefixLength || line[kFolderPrefixLength] != '9') {
                      return false;
                    }
                    keys += line.substr(kFolderPrefixLength);
                    keys += ':';
                    keys += line;
                    return true;
                  });
}

QueryOutcome QueryDateInIndexText(std::string_view indexText, std::string_view dateText) {
  return RunQuery(QueryKind::kDate, indexText, Duplicates::kKeep,
                  [dateText](std::string_view line, std::string& keys) {
                    if (line.size() < kDateTailLength) {
                      return false;
                    }
                    const std::string_view tail = line.substr(line.size() - kDateTailLength);
                    // The year plus 100 marks a temporary recording: reading the
                    // year's second digit as 0 finds it under its real date; its key
                    // keeps the year as filed, so the day's recordings come first.
                    char date[kDateLength];
                    std::memcpy(date, tail.data(), kDateLength);
                    date[1] = '0';
                    // The text is a prefix of the date: found anywhere in it, the year
                    // 2020 would also find 2022-02-05 ("2022 0205").
                    if (!std::string_view(date, kDateLength).starts_with(dateText)) {
                      return false;
                    }
                    keys += tail;
                    keys += ':';
                    keys += line;
                    return true;
                  });
}

MediaIndex::MediaIndex(std::string workDir) : workDir_(std::move(workDir)) {}

std::string MediaIndex::indexPath() const {
  std::string path = workDir_;
  path += '/';
  path += kIndexFileName;
  return path;
}

std::optional<int> MediaIndex::Rebuild() {
  std::lock_guard lock(mutex_);
  ReplacementFile out(indexPath());
  if (!out.ok()) {
    return std::nullopt;
  }
  int scanCount = 0;
  // A missing store folder lists nothing and gives an empty index.
  std::string folder = StoreRoot(workDir_) + '/';
  VisitedFolders visited;
  ScanFolder(folder, out, scanCount, visited, 0);
  if (!out.Commit()) {
    return std::nullopt;
  }
  return scanCount;
}

bool MediaIndex::Append(std::string_view fullPath) {
  std::lock_guard lock(mutex_);
  return AppendLocked(fullPath);
}

bool MediaIndex::AppendLocked(std::string_view fullPath) {
  if (fullPath.empty() || fullPath.find_first_of("\r\n") != std::string_view::npos) {
    return false;
  }
  std::string line = RelativeName(fullPath);
  line += '\n';
  const int fd =
      ::open(indexPath().c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, kPrivateFileMode);
  if (fd < 0) {
    return false;
  }
  struct stat status {};
  bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  if (ok && status.st_size > 0) {
    char last = '\n';
    ok = ::pread(fd, &last, 1, status.st_size - 1) == 1;
    // A last line that lost its newline would run into the appended one.
    if (ok && last != '\n') {
      line.insert(line.begin(), '\n');
    }
  }
  if (ok && !WriteAll(fd, line)) {
    // Take back a part-written line, so the index stays as it was.
    ok = false;
    if (::ftruncate(fd, status.st_size) != 0) {
      // Nothing more can be done; the caller hears of the failure.
    }
  }
  return ::close(fd) == 0 && ok;
}

bool MediaIndex::AppendWithGuard(std::string_view fullPath, int currentId,
                                 const RequeryHandler& onRequeried) {
  std::unique_lock lock(mutex_);
  if (fullPath == lastAppended_ || !AppendLocked(fullPath)) {
    return false;
  }
  lastAppended_ = std::string(fullPath);
  std::uint64_t sequence = 0;
  const std::string text = ReadForQueryLocked(sequence);
  // Taken before the index lock is let go, so handlers run in append order.
  std::lock_guard handlerLock(handlerMutex_);
  lock.unlock();
  QueryOutcome outcome = QueryIdInIndexText(text, currentId, true);
  outcome.sequence = sequence;
  if (onRequeried) {
    onRequeried(std::move(outcome));
  }
  return true;
}

bool MediaIndex::Remove(std::string_view fullPath) {
  if (fullPath.empty()) {
    return false;
  }
  const std::string key = RelativeName(fullPath);
  std::lock_guard lock(mutex_);
  std::string text;
  switch (ReadWholeFile(indexPath(), text)) {
    case ReadResult::kMissing:
      return true;
    case ReadResult::kFailed:
      return false;
    case ReadResult::kRead:
      break;
  }

  // "temp.txt" keeps the index as it was before this removal. The rewrite
  // below works from what was read, not from this copy, so a copy that cannot
  // be written costs nothing but the copy.
  {
    ReplacementFile copy(workDir_ + '/' + std::string(kIndexCopyFileName));
    copy.Write(text);
    copy.Commit();
  }

  std::string kept;
  kept.reserve(text.size());
  bool removed = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t newline = text.find('\n', pos);
    const std::size_t end = newline == std::string::npos ? text.size() : newline;
    const std::string_view line = std::string_view(text).substr(pos, end - pos);
    if (line.find(key) != std::string_view::npos) {
      removed = true;
    } else {
      kept += line;
      kept += '\n';
    }
    pos = end + 1;
  }
  if (!removed) {
    return true;
  }
  ReplacementFile out(indexPath());
  out.Write(kept);
  return out.Commit();
}

std::optional<std::string> MediaIndex::ReadIndexLocked() const {
  std::string text;
  if (ReadWholeFile(indexPath(), text) != ReadResult::kRead) {
    return std::nullopt;
  }
  return text;
}

std::string MediaIndex::ReadForQueryLocked(std::uint64_t& sequence) const {
  sequence = ++readCount_;
  return ReadIndexLocked().value_or(std::string());
}

QueryOutcome MediaIndex::QueryId(int id, bool fillFourView) const {
  std::unique_lock lock(mutex_);
  std::uint64_t sequence = 0;
  const std::string text = ReadForQueryLocked(sequence);
  lock.unlock();
  QueryOutcome outcome = QueryIdInIndexText(text, id, fillFourView);
  outcome.sequence = sequence;
  return outcome;
}

QueryOutcome MediaIndex::QueryReference() const {
  std::unique_lock lock(mutex_);
  std::uint64_t sequence = 0;
  const std::string text = ReadForQueryLocked(sequence);
  lock.unlock();
  QueryOutcome outcome = QueryReferenceInIndexText(text);
  outcome.sequence = sequence;
  return outcome;
}

QueryOutcome MediaIndex::QueryDate(std::string_view dateText) const {
  std::unique_lock lock(mutex_);
  std::uint64_t sequence = 0;
  const std::string text = ReadForQueryLocked(sequence);
  lock.unlock();
  QueryOutcome outcome = QueryDateInIndexText(text, dateText);
  outcome.sequence = sequence;
  return outcome;
}

}  // namespace tovira::store
