#include "store/TrashPurge.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

namespace tovira::store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInfoSuffix = ".trashinfo";
// Information files are a few lines; anything larger is not one of ours.
constexpr std::uintmax_t kMaxInfoBytes = 64 * 1024;

// A folder opened once and then only used relative to its descriptor: a
// link swapped in under its name later changes nothing.
class Folder final {
 public:
  Folder(int parent, const char* name, int flags)
      : fd_(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags)) {}
  ~Folder() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Folder& operator=(Folder&&) = delete;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  int fd() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// One trash as the purge uses it: its "files" and "info" folders, each
// opened without following a link.
struct OpenTrash {
  std::string path;
  std::string topDir;  // as in TrashFolder
  Folder files;
  Folder info;
};

struct Entry {
  const OpenTrash* trash = nullptr;
  std::string name;  // in files/; its information file is name + ".trashinfo" in info/
  std::string originalPath;
  std::time_t deleted = 0;
  std::int64_t bytes = 0;
  bool temporary = false;
};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The Path value is percent-encoded; nothing when the encoding is broken.
std::optional<std::string> PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) {
      return std::nullopt;
    }
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (out.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return out;
}

// "YYYY-MM-DDThh:mm:ss" in local time.
std::optional<std::time_t> DeletionTime(const std::string& text) {
  std::tm local{};
  char tail = 0;
  if (text.size() < 19 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &local.tm_year, &local.tm_mon,
                  &local.tm_mday, &local.tm_hour, &local.tm_min, &local.tm_sec, &tail) != 6) {
    return std::nullopt;
  }
  if (local.tm_mon < 1 || local.tm_mon > 12 || local.tm_mday < 1 || local.tm_mday > 31 ||
      local.tm_hour > 23 || local.tm_min > 59 || local.tm_sec > 60) {
    return std::nullopt;
  }
  local.tm_year -= 1900;
  local.tm_mon -= 1;
  local.tm_isdst = -1;
  const std::time_t time = std::mktime(&local);
  if (time == static_cast<std::time_t>(-1)) {
    return std::nullopt;
  }
  return time;
}

// The original path and deletion time of the information file `name` in
// `info`; nothing when it is not a well-formed one (or not a regular file).
std::optional<std::pair<std::string, std::time_t>> ReadInfo(const Folder& info,
                                                             const std::string& name) {
  const int fd = ::openat(info.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  struct stat status {};
  std::string text;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::uintmax_t>(status.st_size) <= kMaxInfoBytes) {
    text.resize(static_cast<std::size_t>(status.st_size));
    const ssize_t got = ::read(fd, text.data(), text.size());
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  ::close(fd);
  std::istringstream in(text);
  std::string line;
  bool header = false;
  std::optional<std::string> path;
  std::optional<std::time_t> deleted;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line == "[Trash Info]") {
      header = true;
    } else if (header && line.rfind("Path=", 0) == 0 && !path) {
      path = PercentDecoded(std::string_view(line).substr(5));
      if (!path) {
        return std::nullopt;
      }
    } else if (header && line.rfind("DeletionDate=", 0) == 0 && !deleted) {
      deleted = DeletionTime(line.substr(13));
      if (!deleted) {
        return std::nullopt;
      }
    }
  }
  if (!header || !path || path->empty() || !deleted) {
    return std::nullopt;
  }
  return std::make_pair(*path, *deleted);
}

bool IsBelow(const fs::path& path, const std::vector<fs::path>& roots) {
  const fs::path normal = path.lexically_normal();
  for (const fs::path& root : roots) {
    const fs::path relative = normal.lexically_relative(root);
    if (!relative.empty() && *relative.begin() != ".." && *relative.begin() != ".") {
      return true;
    }
  }
  return false;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A name the station records movies under: ".wmv" or ".mp4", as the movie
// format setting chose when it was recorded.
bool IsMovieName(std::string_view name) {
  return EndsWith(name, ".wmv") || EndsWith(name, ".mp4");
}

// "IIIIIIIIYYYYMMDDhhmmss.wmv" (or ".mp4") whose year carries the mark of a
// recording not kept.
bool IsTemporaryRecordingName(const std::string& fileName) {
  if (fileName.size() != 26 || !IsMovieName(fileName)) {
    return false;
  }
  for (std::size_t i = 0; i < 22; ++i) {
    if (fileName[i] < '0' || fileName[i] > '9') {
      return false;
    }
  }
  return fileName[8] == '2' && fileName[9] == '1';
}

// The station's movies in one trash.
void CollectEntries(const OpenTrash& trash, const std::vector<fs::path>& roots,
                    std::vector<Entry>& entries) {
  const int listing = ::dup(trash.info.fd());
  DIR* folder = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (folder == nullptr) {
    if (listing >= 0) {
      ::close(listing);
    }
    return;
  }
  while (const dirent* item = ::readdir(folder)) {
    const std::string infoName = item->d_name;
    if (!EndsWith(infoName, kInfoSuffix)) {
      continue;
    }
    const std::string name = infoName.substr(0, infoName.size() - kInfoSuffix.size());
    if (!IsMovieName(name)) {
      continue;
    }
    const auto info = ReadInfo(trash.info, infoName);
    if (!info) {
      continue;  // broken or foreign: left as it is
    }
    fs::path original(info->first);
    if (original.is_relative()) {
      if (trash.topDir.empty()) {
        continue;
      }
      original = fs::path(trash.topDir) / original;
    }
    if (!IsMovieName(original.string()) || !IsBelow(original, roots)) {
      continue;
    }
    struct stat status {};
    if (::fstatat(trash.files.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode)) {
      continue;  // missing, a folder or a link: not a movie of ours
    }
    Entry entry;
    entry.trash = &trash;
    entry.name = name;
    entry.originalPath = original.string();
    entry.deleted = info->second;
    entry.bytes = static_cast<std::int64_t>(status.st_size);
    entry.temporary = IsTemporaryRecordingName(original.filename().string());
    entries.push_back(std::move(entry));
  }
  ::closedir(folder);
}

// A folder the user may use as a trash: a real folder (not a link), the
// user's own.
bool IsOwnFolder(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == ::getuid();
}

std::string HomeTrash() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
    return std::string(data) + "/Trash";
  }
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/share/Trash";
}

// The mount point of the disk holding `path`: the highest folder on the same device.
std::string TopDir(const std::string& path) {
  std::error_code error;
  fs::path current = fs::canonical(path, error);
  if (error) {
    return {};
  }
  struct stat here {};
  if (::stat(current.c_str(), &here) != 0) {
    return {};
  }
  while (current.has_parent_path() && current.parent_path() != current) {
    struct stat parent {};
    if (::stat(current.parent_path().c_str(), &parent) != 0 || parent.st_dev != here.st_dev) {
      break;
    }
    current = current.parent_path();
  }
  return current.string();
}

}  // namespace

std::vector<TrashFolder> TopDirTrashFolders(const std::string& topDir) {
  std::vector<TrashFolder> trashes;
  const std::string uid = std::to_string(::getuid());
  const std::string base = topDir == "/" ? "" : topDir;
  // "$topdir/.Trash" is shared by all users: only a real folder with the
  // sticky bit (nobody removes or renames another's entries) holds trashes,
  // and then only a "$uid" folder inside it that is the user's own.
  struct stat shared {};
  if (::lstat((base + "/.Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
      (shared.st_mode & S_ISVTX) != 0 && IsOwnFolder(base + "/.Trash/" + uid)) {
    trashes.push_back({base + "/.Trash/" + uid, topDir});
  }
  if (IsOwnFolder(base + "/.Trash-" + uid)) {
    trashes.push_back({base + "/.Trash-" + uid, topDir});
  }
  return trashes;
}

std::vector<TrashFolder> StoreTrashFolders(const std::string& storeRoot) {
  std::vector<TrashFolder> trashes{{HomeTrash(), {}}};
  const std::string top = TopDir(storeRoot);
  if (top.empty()) {
    return trashes;
  }
  for (TrashFolder& trash : TopDirTrashFolders(top)) {
    std::error_code error;
    if (!fs::equivalent(trash.path, trashes.front().path, error)) {
      trashes.push_back(std::move(trash));
    }
  }
  return trashes;
}

TrashPurgeResult PurgeTrashedRecordings(const std::vector<TrashFolder>& trashes,
                                        const std::string& storeRoot, std::time_t now,
                                        const TrashPurgeLimits& limits) {
  // The store as the trash may have recorded it: as named and with links resolved.
  std::vector<fs::path> roots{fs::path(storeRoot).lexically_normal()};
  std::error_code error;
  if (const fs::path canonical = fs::canonical(storeRoot, error); !error) {
    roots.push_back(canonical);
  }
  // Each trash's "files" and "info" are opened once, without following a
  // link (a trash whose "files" leads into the store is no trash), and every
  // entry is then looked at and removed relative to them.
  std::vector<OpenTrash> opened;
  opened.reserve(trashes.size());  // entries point into it: it never moves
  for (const TrashFolder& trash : trashes) {
    const Folder folder(AT_FDCWD, trash.path.c_str(), trash.topDir.empty() ? 0 : O_NOFOLLOW);
    if (!folder.ok()) {
      continue;
    }
    OpenTrash open{trash.path, trash.topDir, Folder(folder.fd(), "files", O_NOFOLLOW),
                   Folder(folder.fd(), "info", O_NOFOLLOW)};
    if (open.files.ok() && open.info.ok()) {
      opened.push_back(std::move(open));
    }
  }
  std::vector<Entry> entries;
  for (const OpenTrash& trash : opened) {
    CollectEntries(trash, roots, entries);
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.deleted < b.deleted; });

  TrashPurgeResult result;
  const auto remove = [&result](const Entry& entry) {
    // Only a regular file, still: a link put in its place meanwhile stays.
    struct stat status {};
    if (::fstatat(entry.trash->files.fd(), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode) ||
        ::unlinkat(entry.trash->files.fd(), entry.name.c_str(), 0) != 0) {
      result.failures.push_back(entry.trash->path + "/files/" + entry.name);
      return false;
    }
    ::unlinkat(entry.trash->info.fd(), (entry.name + std::string(kInfoSuffix)).c_str(), 0);
    ++result.removed;
    result.bytesFreed += entry.bytes;
    return true;
  };

  std::int64_t temporaryBytes = 0;
  std::vector<const Entry*> temporaries;
  for (const Entry& entry : entries) {
    if (now - entry.deleted > limits.maxAgeSeconds) {
      remove(entry);
    } else if (entry.temporary) {
      temporaryBytes += entry.bytes;
      temporaries.push_back(&entry);
    }
  }
  // Oldest first, until what is left fits the budget.
  for (const Entry* entry : temporaries) {
    if (temporaryBytes <= limits.budgetBytes) {
      break;
    }
    if (remove(*entry)) {
      temporaryBytes -= entry->bytes;
    }
  }
  return result;
}

}  // namespace tovira::store
