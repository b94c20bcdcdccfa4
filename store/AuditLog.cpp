/*
 * Appends events to an audit trail in the working folder, one JSON object per line, and keeps a
 * message about a failed write until a caller collects it. Record turns an event into a line, then
 * under the mutex opens or reopens the log, appends the line and flushes it to disk. The
 * descriptor stays open between calls and is shared under that mutex with the failure state.
 * TakeFailure hands the message over once, and further failures stay quiet until a write succeeds
 * again.
 */
#include "store/AuditLog.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "store/FileWrites.h"
#include "store/Privacy.h"

namespace tovira::store {
namespace {

// Appends `text` as a JSON string. Bytes that are not UTF-8 become U+FFFD,
// so a line is always valid JSON whatever a folder name holds.
void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // The length of a well-formed sequence starting here, or 0.
      std::size_t length = 0;
      unsigned int min = 0;
      if ((c & 0xe0) == 0xc0) {
        length = 2;
        min = 0x80;
      } else if ((c & 0xf0) == 0xe0) {
        length = 3;
        min = 0x800;
      } else if ((c & 0xf8) == 0xf0) {
        length = 4;
        min = 0x10000;
      }
      // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for lengths 2, 3 and
      // 4. For the bytes c3 a9 that is 3, and 3 << 6 | 0x29 gives 0xe9.
      unsigned int code = length == 0 ? 0 : c & (0x7fu >> length);
      for (std::size_t k = 1; k < length; ++k) {
        // Past the end a zero stands in; it fails the continuation test, so a sequence cut short
        // is refused without reading beyond the text.
        const auto next = i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
        if ((next & 0xc0) != 0x80) {
          length = 0;
          break;
        }
        code = (code << 6) | (next & 0x3f);
      }
      // Also refuses overlong forms and surrogates: c0 80 decodes to 0, below the minimum 0x80.
      // Only one byte is skipped, so these two bytes give two replacement characters.
      if (length == 0 || code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        out += "\\ufffd";
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
    }
  }
  out += '"';
}

// Starts with a comma, so it can only follow a first field. The key is written unescaped and must
// be plain text.
void AppendField(std::string& out, std::string_view key, std::string_view value) {
  out += ",\"";
  out += key;
  out += "\":";
  AppendJsonString(out, value);
}

std::string IdText(int id) {
  char text[16];
  // Pads with zeros to eight digits: 42 becomes 00000042.
  std::snprintf(text, sizeof text, "%08d", id);
  return text;
}

std::string TimeText(std::time_t when) {
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) {
    return "";
  }
  char text[40];
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) {
    return "";
  }
  // +0900 → +09:00, the form of ISO 8601 that readers of JSON expect.
  const std::string_view stamp(text);
  if (stamp.size() < 5) {
    return std::string(stamp);
  }
  std::string withColon(stamp.substr(0, stamp.size() - 2));
  withColon += ':';
  withColon += stamp.substr(stamp.size() - 2);
  return withColon;
}

}  // namespace

// These names are stored in the log and compared again when the history is read, so a renamed kind
// would no longer match lines already written.
std::string_view AuditKindName(AuditKind kind) {
  switch (kind) {
    case AuditKind::kExaminationStart:
      return "examination-start";
    case AuditKind::kStill:
      return "still";
    case AuditKind::kRecording:
      return "recording";
    case AuditKind::kTrim:
      return "trim";
    case AuditKind::kDelete:
      return "delete";
    case AuditKind::kChangeId:
      return "change-id";
    case AuditKind::kReferenceFiling:
      return "reference-filing";
    case AuditKind::kSaveAs:
      return "save-as";
    case AuditKind::kPrint:
      return "print";
    case AuditKind::kBackup:
      return "backup";
    case AuditKind::kRestore:
      return "restore";
    case AuditKind::kDicomSend:
      return "dicom-send";
    case AuditKind::kDicomWithdraw:
      return "dicom-withdraw";
  }
  return "unknown";
}

std::string AuditLine(const AuditEvent& event, std::time_t when, std::string_view user) {
  std::string line = "{\"time\":";
  AppendJsonString(line, TimeText(when));
  AppendField(line, "user", user);
  AppendField(line, "event", AuditKindName(event.kind));
  // A negative ID means the event has none; 0 is a real value and is written.
  if (event.id >= 0) {
    AppendField(line, "id", IdText(event.id));
  }
  if (!event.file.empty()) {
    AppendField(line, "file", event.file);
  }
  if (event.oldId >= 0) {
    AppendField(line, "oldId", IdText(event.oldId));
  }
  if (event.newId >= 0) {
    AppendField(line, "newId", IdText(event.newId));
  }
  if (!event.source.empty()) {
    AppendField(line, "source", event.source);
  }
  if (!event.target.empty()) {
    AppendField(line, "target", event.target);
  }
  line += '}';
  return line;
}

std::string LoggedInUserName() {
  const uid_t uid = ::getuid();
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit, hence the fallback size. The entry's strings point
  // into this buffer, so the name is copied out on return.
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    return found->pw_name;
  }
  // An account without a name (a container's bare uid) is logged by number.
  return "uid " + std::to_string(uid);
}

AuditLog::AuditLog(std::string workDir, Clock clock)
    : workDir_(std::move(workDir)),
      path_(workDir_ + "/" + std::string(kAuditFileName)),
      clock_(clock ? std::move(clock) : Clock([] { return std::time(nullptr); })),
      user_(LoggedInUserName()) {}

AuditLog::~AuditLog() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

// The caller must hold the mutex, since the descriptor may be replaced here. On failure errno is
// left for the caller's message.
bool AuditLog::OpenLocked() {
  if (fd_ >= 0) {
    // A log renamed (rotated) or removed since it was opened: the descriptor
    // would go on writing into a file nobody reads under that name.
    struct stat named {};
    struct stat open {};
    // Device and inode together identify a file; if the name is gone or leads to another file, the
    // log is opened afresh.
    if (::stat(path_.c_str(), &named) == 0 && ::fstat(fd_, &open) == 0 &&
        named.st_dev == open.st_dev && named.st_ino == open.st_ino) {
      return true;
    }
    ::close(fd_);
    fd_ = -1;
  }
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
  if (fd_ < 0) {
    return false;
  }
  // The log names patients: only the station's user may read it, also when
  // an earlier version or a copy made it readable.
  struct stat status {};
  // The mode given to open counts only when the file is created, so an existing log is tightened
  // here.
  if (::fstat(fd_, &status) == 0 && (status.st_mode & 0777) != kPrivateFileMode) {
    (void)::fchmod(fd_, kPrivateFileMode);
  }
  return true;
}

// Takes its own copy of the event because the paths are shortened in place.
bool AuditLog::Record(AuditEvent event) {
  // A medium below the working folder is named from there, as the index names it.
  const std::string prefix = workDir_ + "/";
  for (std::string* path : {&event.file, &event.source}) {
    if (path->compare(0, prefix.size(), prefix) == 0) {
      path->erase(0, prefix.size());
    }
  }
  const std::string line = AuditLine(event, clock_(), user_) + "\n";

  std::lock_guard lock(mutex_);
  const char* step = "opened";
  bool written = OpenLocked();
  if (written) {
    struct stat before {};
    // The size before the write is the point to cut back to: if 40 of 120 bytes reach a log of
    // 1000, it returns to 1000.
    const bool sized = ::fstat(fd_, &before) == 0;
    step = "written";
    written = WriteAll(fd_, line);
    if (!written) {
      const int error = errno;
      // Take back the part of the line that got in, so no broken line stays.
      if (sized) {
        (void)::ftruncate(fd_, before.st_size);
      }
      // ftruncate may have changed errno, and the message below needs the cause of the failed
      // write.
      errno = error;
    } else if (::fdatasync(fd_) != 0 && errno != EINVAL) {
      step = "flushed to disk";
      written = false;
    }
  }
  if (written) {
    failureReported_ = false;
    return true;
  }
  const int error = errno;
  // The first failure is kept until taken, even if later writes succeed.
  if (!failureReported_ && !failure_) {
    failure_ = std::string(kAuditFileName) + " could not be " + step + ": " + std::strerror(error) +
               "\nThe event (" + std::string(AuditKindName(event.kind)) +
               ") is missing from the audit trail. Check that the disk has room.";
  }
  return false;
}

std::optional<std::string> AuditLog::TakeFailure() {
  std::lock_guard lock(mutex_);
  std::optional<std::string> failure = std::move(failure_);
  // A moved-from optional still holds a value, so without the reset the next call would return an
  // emptied message.
  failure_.reset();
  // Asking when nothing is pending must not silence the next failure.
  if (failure) {
    failureReported_ = true;
  }
  return failure;
}

}  // namespace tovira::store
