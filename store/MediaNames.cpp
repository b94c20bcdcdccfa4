/*
 * Builds and parses the position-coded paths of stored media, and files finished media under them.
 * Path makers share one formatter and the folder and file-name splitters; the parsers count
 * characters from the end of a name or pick field widths by its length, so both ID widths are read
 * without a separator. Nothing is held between calls: what is taken is asked of the file system
 * each time. A medium is written under its in-progress name first and reaches its final name
 * through CompleteMedium, which refuses a taken name.
 */
#include "store/MediaNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>

namespace tovira::store {
namespace {

// A generous bound on the free-second search: a day's worth of taken names.
constexpr int kMaxFreeSecondSearch = 86400;

// ".jpg", ".wmv", ".mp4", ".avi", ".xlsx" or ".docm" anywhere in `text` (case-sensitive).
bool HoldsMediaExtension(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kExtensions = {".jpg", ".wmv",  ".mp4",
                                                                  ".avi", ".xlsx", ".docm"};
  return std::any_of(kExtensions.begin(), kExtensions.end(), [text](std::string_view ext) {
    return text.find(ext) != std::string_view::npos;
  });
}

std::string FormatMediaPath(std::string_view workDir, int folderYear, int id, int nameYear,
                            const std::tm& t, std::string_view extension) {
  char name[64];
  // The folder and the name carry separate years, since a temporary recording sits in the real
  // year's folder under a name 100 years on. The zero padding matters: every parser here reads
  // fields by position, so a field one character wider or narrower would shift the others.
  std::snprintf(name, sizeof name, "/%04d/%08d%04d%02d%02d%02d%02d%02d", folderYear, id, nameYear,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string path = StoreRoot(workDir);
  path += name;
  path += extension;
  return path;
}

// The trailing slash stays in the result, so callers append a file name directly. A path without a
// slash gives an empty folder, and the joined path then stays relative.
std::string_view FolderOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash + 1);
}

std::string_view FileNameOf(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Reads errno, so it must run before any other call that may change it.
std::error_code LastError() {
  return {errno, std::generic_category()};
}

// Renames without ever replacing a file at `to`. A file system that cannot
// rename so is served by a hard link, which is refused the same way.
std::error_code RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return {};
  }
  // These three errors mean that the kernel or file system does not offer the no-replace rename,
  // so the hard link is tried. Anything else, EEXIST for a taken name included, is a final answer.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    return LastError();
  }
  if (::link(from.c_str(), to.c_str()) != 0) {
    return LastError();
  }
  // The medium is filed; a second name left behind by a failed unlink is no
  // media name and does no harm.
  ::unlink(from.c_str());
  return {};
}

void SyncFolderOf(const std::string& path) {
  const std::string_view parent = FolderOf(path);
  const std::string folder = parent.empty() ? std::string(".") : std::string(parent);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    // Best effort: the rename is done; this only makes it survive a power cut.
    ::fsync(fd);
    ::close(fd);
  }
}

// Accepts plain digits only, without sign or blanks, and leaves `value` untouched on failure.
// Overflow is not checked: callers pass fields of at most eight digits, which fit an int.
bool ParseDigits(std::string_view text, int& value) {
  if (text.empty()) {
    return false;
  }
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    v = v * 10 + (c - '0');
  }
  value = v;
  return true;
}

}  // namespace

std::optional<std::string> WorkDirRefusal(std::string_view workDir) {
  if (workDir.size() <= kMaxWorkDirLength) {
    return std::nullopt;
  }
  return "The working folder path is " + std::to_string(workDir.size()) +
         " characters long; the station needs one of at most " + std::to_string(kMaxWorkDirLength) +
         " characters.";
}

std::string StoreRoot(std::string_view workDir) {
  std::string root(workDir);
  root += '/';
  root += kStoreFolder;
  return root;
}

std::string YearFolder(std::string_view workDir, int year) {
  return StoreRoot(workDir) + '/' + std::to_string(year);
}

std::string FullPath(std::string_view workDir, std::string_view relativeName) {
  std::string path = StoreRoot(workDir);
  path += '/';
  path += relativeName;
  return path;
}

std::string FormatId(int id) {
  char text[16];
  std::snprintf(text, sizeof text, "%08d", id);
  return text;
}

// Set 3 gives 93000000. `set` must be 0 to 9: 10 would give 100000000, which has nine digits and
// is no longer below kIdLimit.
int ReferenceId(int set) {
  return kReferenceIdBase + set * kReferenceIdStep;
}

std::string StillPath(std::string_view workDir, int id, const std::tm& localTime) {
  const int year = localTime.tm_year + 1900;
  return FormatMediaPath(workDir, year, id, year, localTime, ".jpg");
}

std::string RecordingPath(std::string_view workDir, int id, const std::tm& localTime,
                          std::string_view extension) {
  // A recording begun in 2024 goes into folder 2024 with 2124 in its name, which IsTemporary later
  // recognises.
  const int year = localTime.tm_year + 1900;
  return FormatMediaPath(workDir, year, id, year + 100, localTime, extension);
}

std::string RelativeName(std::string_view fullPath) {
  // Both lengths are the name plus five characters for "YYYY/": 26 + 5 = 31 and 24 + 5 = 29. A
  // path no longer than that is returned whole.
  const std::size_t keep =
      FileNameOf(fullPath).size() == kNameLength ? kRelativeNameLength : kOldRelativeNameLength;
  return std::string(fullPath.size() > keep ? fullPath.substr(fullPath.size() - keep) : fullPath);
}

bool IsMedia(std::string_view path) {
  if (!HoldsMediaExtension(path) || IsInProgressName(FileNameOf(path))) {
    return false;
  }
  struct stat status {};
  return ::stat(std::string(path).c_str(), &status) == 0;
}

bool IsStoreName(std::string_view relativeName) {
  // Six characters are the least that leave a non-empty name after "YYYY/", so front() below has a
  // character to read.
  if (relativeName.size() < 6 || relativeName[4] != '/') {
    return false;
  }
  for (std::size_t i = 0; i < 4; ++i) {
    if (relativeName[i] < '0' || relativeName[i] > '9') {
      return false;
    }
  }
  const std::string_view name = relativeName.substr(5);
  if (name.front() == '.' || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos || IsInProgressName(name)) {
    return false;
  }
  return HoldsMediaExtension(name);
}

std::string InProgressPath(std::string_view mediumPath) {
  std::string path(FolderOf(mediumPath));
  path += '~';
  for (const char c : FileNameOf(mediumPath)) {
    path += c == '.' ? '-' : c;
  }
  path += ".part";
  return path;
}

bool IsInProgressName(std::string_view fileName) {
  return fileName.starts_with('~') && fileName.find(".part") != std::string_view::npos;
}

std::error_code CompleteMedium(const std::string& inProgressPath, const std::string& mediumPath) {
  const int fd = ::open(inProgressPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return LastError();
  }
  // Renamed before its data is on disk, the medium could stand empty under
  // its name after a power cut.
  if (::fsync(fd) != 0) {
    // Taken before close(), which may overwrite errno.
    const std::error_code error = LastError();
    ::close(fd);
    return error;
  }
  ::close(fd);
  if (const std::error_code error = RenameNoReplace(inProgressPath, mediumPath)) {
    return error;
  }
  SyncFolderOf(mediumPath);
  return {};
}

bool IsTemporary(std::string_view relativeName) {
  // Counted from the end, so the ID's width does not matter: with a three-letter extension the
  // last 18 characters are "yyyymmddhhmmss.ext", and the 17th from the end is the year's second
  // digit, the "1" of 2124.
  return relativeName.size() >= 17 && relativeName[relativeName.size() - 17] == '1';
}

std::string KeptRecordingName(std::string_view temporaryName) {
  std::string kept(temporaryName);
  if (IsTemporary(kept)) {
    kept[kept.size() - 17] = '0';
  }
  return kept;
}

std::optional<int> IdOfMediaName(std::string_view fileName) {
  constexpr std::size_t kDateTimeTailLength = 18;  // yyyymmddhhmmss.ext
  if (fileName.size() <= kDateTimeTailLength) {
    return std::nullopt;
  }
  const std::string_view digits = fileName.substr(0, fileName.size() - kDateTimeTailLength);
  int id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The whole prefix must be consumed, so "12a4" is refused, as is a number too large for an int.
  // The sign needs its own test because "-0" parses to 0 and would pass the range check.
  if (error != std::errc() || end != digits.data() + digits.size() || id < 0 || id >= kIdLimit ||
      digits.front() == '-' || digits.front() == '+') {
    return std::nullopt;
  }
  return id;
}

int MediumId(std::string_view path) { return IdOfMediaName(FileNameOf(path)).value_or(-1); }

DerivedName DeriveName(std::string_view moviePath, int offsetSeconds, std::string_view extension) {
  const std::string_view folder = FolderOf(moviePath);
  const std::string_view name = FileNameOf(moviePath);
  int folderYear = 0;
  // The year folder is a whole path component of four digits: a parent such as
  // "/tmp/run-ab2031/" ends in digits too but is no year folder.
  const bool wholeComponent =
      folder.size() == 5 || (folder.size() > 5 && folder[folder.size() - 6] == '/');
  // The size test comes first because the substr below would otherwise start before the folder's
  // beginning. `folder` ends in a slash, so the year is the four characters before it.
  if (folder.size() < 5 || !wholeComponent ||
      !ParseDigits(folder.substr(folder.size() - 5, 4), folderYear)) {
    return {{}, DeriveError::kBadName};
  }
  // Name fields by position: ID, year (unused, may be temporary), month, day,
  // hour, minute, second.
  const std::size_t idLength = name.size() == kNameLength ? 8 : 6;
  // 18 characters are 14 of date and time plus a four-character extension. With this length
  // assured, every field read below lies inside the name.
  if (name.size() < idLength + 18) {
    return {{}, DeriveError::kBadName};
  }
  std::array<int, 7> fields{};
  const std::array<std::size_t, 7> widths = {idLength, 4, 2, 2, 2, 2, 2};
  std::size_t at = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!ParseDigits(name.substr(at, widths[i]), fields[i])) {
      return {{}, DeriveError::kBadName};
    }
    at += widths[i];
  }
  const auto [id, nameYear, month, day, hour, minute, second] = fields;
  (void)nameYear;
  // The year comes from the folder because the name's own may be 100 too high.
  if (folderYear < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 59) {
    return {{}, DeriveError::kBadName};
  }

  std::tm start{};
  start.tm_year = folderYear - 1900;
  start.tm_mon = month - 1;
  start.tm_mday = day;  // a day past the month's end rolls into the next month
  start.tm_hour = hour;
  start.tm_min = minute;
  start.tm_sec = second;
  // Lets mktime work out whether daylight saving applies at that local time.
  start.tm_isdst = -1;
  std::time_t t = std::mktime(&start);
  if (t == static_cast<std::time_t>(-1)) {
    return {{}, DeriveError::kBadTime};
  }
  // For a movie begun at 09:05:07, offset 0 starts the search at 09:05:08, offset 90 at 09:06:37
  // and offset -5 at 09:05:07.
  t += offsetSeconds == 0 ? 1 : (offsetSeconds > 0 ? offsetSeconds : 0);

  // Stepping the time value rather than the fields carries seconds into minutes, days and years.
  // The folder stays the movie's: one second after 2024-12-31 23:59:59 the name says
  // 20250101000000 but still lies in folder 2024.
  for (int tries = 0; tries < kMaxFreeSecondSearch; ++tries, ++t) {
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) {
      return {{}, DeriveError::kBadTime};
    }
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%08d%04d%02d%02d%02d%02d%02d", id, local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string path(folder);
    path += stamp;
    path += extension;
    // `extension` must be one IsMedia knows, or every name would count as free. The name is only
    // tested, not reserved, so another writer can still take it before the caller does.
    if (!IsMedia(path)) {
      return {std::move(path), DeriveError::kNone};
    }
  }
  return {{}, DeriveError::kNoFreeName};
}

std::string ReferenceCopyName(std::string_view sourcePath, int set) {
  const std::string_view name = FileNameOf(sourcePath);
  const std::size_t idLength = name.size() == kNameLength ? 8 : 6;
  // The tail starts after the ID, whose width follows from the name's length, so an old-form
  // source gets an eight-digit ID and becomes a current-form name. A name no longer than its ID
  // leaves an empty tail.
  const std::string_view tail = name.size() > idLength ? name.substr(idLength) : std::string_view{};
  std::string result(FolderOf(sourcePath));
  result += FormatId(ReferenceId(set));
  result += tail;
  return result;
}

std::string NameUnderId(std::string_view sourcePath, int newId) {
  const std::string_view name = FileNameOf(sourcePath);
  // Cut from the end, so any ID width is replaced: "12345620240310090507.jpg" under 42 becomes
  // "0000004220240310090507.jpg". A name of 18 characters or fewer is taken to have no ID and is
  // kept whole behind the new one.
  const std::string_view tail = name.size() > 18 ? name.substr(name.size() - 18) : name;
  std::string result(FolderOf(sourcePath));
  result += FormatId(newId);
  result += tail;
  return result;
}

}  // namespace tovira::store
