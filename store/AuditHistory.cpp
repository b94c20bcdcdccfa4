#include "store/AuditHistory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <unordered_map>
#include <vector>

#include "store/AuditLog.h"
#include "store/MediaNames.h"

namespace tovira::store {
namespace {

// A trail of years is read in a few hundred reads.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
// Far beyond any line the station writes (three paths, each escaped); a longer
// line is passed over without being kept in memory.
constexpr std::size_t kMaxLineBytes = std::size_t{256} << 10;

constexpr std::string_view kEventKey = "\"event\":\"";

enum class EventClass { kOther, kDelete, kChangeId, kMade };

EventClass ClassOf(std::string_view event) {
  if (event == AuditKindName(AuditKind::kDelete)) {
    return EventClass::kDelete;
  }
  if (event == AuditKindName(AuditKind::kChangeId)) {
    return EventClass::kChangeId;
  }
  if (event == AuditKindName(AuditKind::kStill) || event == AuditKindName(AuditKind::kRecording) ||
      event == AuditKindName(AuditKind::kTrim) ||
      event == AuditKindName(AuditKind::kReferenceFiling)) {
    return EventClass::kMade;
  }
  return EventClass::kOther;
}

// Cheap test before a line is read field by field: the starts of examinations,
// prints, sends and transfers are passed over unread. An event name holds no
// escapes, and a quote inside a string is escaped, so the key cannot be faked.
bool NamesEventOfInterest(std::string_view line) {
  for (std::size_t at = line.find(kEventKey); at != std::string_view::npos;
       at = line.find(kEventKey, at + 1)) {
    const std::size_t begin = at + kEventKey.size();
    const std::size_t end = line.find('"', begin);
    if (end == std::string_view::npos) {
      return false;
    }
    if (ClassOf(line.substr(begin, end - begin)) != EventClass::kOther) {
      return true;
    }
  }
  return false;
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

// The fields of a line that the history needs.
struct Fields {
  std::string event;
  std::string file;
  std::string source;
  std::string target;
  std::string oldId;

  void Clear() {
    event.clear();
    file.clear();
    source.clear();
    target.clear();
    oldId.clear();
  }
};

// Reads one JSON object of string, number and literal values: what AuditLine
// writes. Anything else (a nested value, a line cut short, bytes after the
// object) refuses the line.
class LineReader final {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  bool Read(Fields& fields) {
    SkipSpace();
    if (!Take('{')) {
      return false;
    }
    SkipSpace();
    if (!Take('}')) {
      do {
        SkipSpace();
        if (!ReadString(&key_)) {
          return false;
        }
        SkipSpace();
        if (!Take(':')) {
          return false;
        }
        SkipSpace();
        if (!ReadValue(FieldFor(key_, fields))) {
          return false;
        }
        SkipSpace();
      } while (Take(','));
      if (!Take('}')) {
        return false;
      }
    }
    SkipSpace();
    return pos_ == text_.size();
  }

 private:
  static std::string* FieldFor(std::string_view key, Fields& fields) {
    if (key == "event") {
      return &fields.event;
    }
    if (key == "file") {
      return &fields.file;
    }
    if (key == "source") {
      return &fields.source;
    }
    if (key == "target") {
      return &fields.target;
    }
    if (key == "oldId") {
      return &fields.oldId;
    }
    return nullptr;
  }

  bool AtEnd() const { return pos_ >= text_.size(); }

  void SkipSpace() {
    while (!AtEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r' ||
                        text_[pos_] == '\n')) {
      ++pos_;
    }
  }

  bool Take(char c) {
    if (AtEnd() || text_[pos_] != c) {
      return false;
    }
    ++pos_;
    return true;
  }

  // A value; a string goes into `out` unless it is null.
  bool ReadValue(std::string* out) {
    if (!AtEnd() && text_[pos_] == '"') {
      return ReadString(out);
    }
    // A number or a literal: the field it names stays empty.
    const std::size_t begin = pos_;
    while (!AtEnd()) {
      const char c = text_[pos_];
      const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' ||
                         c == '.' || c == 'E';
      if (!plain) {
        break;
      }
      ++pos_;
    }
    return pos_ > begin;
  }

  bool ReadHex4(char32_t& code) {
    if (text_.size() - pos_ < 4) {
      return false;
    }
    unsigned int value = 0;
    const char* first = text_.data() + pos_;
    const auto [end, error] = std::from_chars(first, first + 4, value, 16);
    if (error != std::errc{} || end != first + 4) {
      return false;
    }
    pos_ += 4;
    code = value;
    return true;
  }

  // A string into `out`, or only read past when `out` is null.
  bool ReadString(std::string* out) {
    if (!Take('"')) {
      return false;
    }
    if (out != nullptr) {
      out->clear();
    }
    while (!AtEnd()) {
      // The bytes up to the next quote, escape or control byte, at once.
      std::size_t run = pos_;
      while (run < text_.size() && text_[run] != '"' && text_[run] != '\\' &&
             static_cast<unsigned char>(text_[run]) >= 0x20) {
        ++run;
      }
      if (out != nullptr) {
        out->append(text_.substr(pos_, run - pos_));
      }
      pos_ = run;
      if (AtEnd()) {
        return false;
      }
      const char c = text_[pos_++];
      if (c == '"') {
        return true;
      }
      if (c != '\\') {
        return false;  // a line end or a control byte: not a string the log wrote
      }
      char32_t code = 0;
      if (!ReadEscape(code)) {
        return false;
      }
      if (out != nullptr) {
        AppendUtf8(*out, code);
      }
    }
    return false;
  }

  // The character of the escape after a backslash.
  bool ReadEscape(char32_t& code) {
    if (AtEnd()) {
      return false;
    }
    switch (text_[pos_++]) {
      case '"':
        code = '"';
        return true;
      case '\\':
        code = '\\';
        return true;
      case '/':
        code = '/';
        return true;
      case 'b':
        code = '\b';
        return true;
      case 'f':
        code = '\f';
        return true;
      case 'n':
        code = '\n';
        return true;
      case 'r':
        code = '\r';
        return true;
      case 't':
        code = '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    if (!ReadHex4(code)) {
      return false;
    }
    if (code >= 0xd800 && code <= 0xdbff && text_.substr(pos_, 2) == "\\u") {
      const std::size_t high = pos_;
      pos_ += 2;
      char32_t low = 0;
      if (ReadHex4(low) && low >= 0xdc00 && low <= 0xdfff) {
        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        return true;
      }
      pos_ = high;
    }
    // A surrogate without its other half stands for no character.
    if (code >= 0xd800 && code <= 0xdfff) {
      code = 0xfffd;
    }
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string key_;
};

std::optional<int> IdOfText(std::string_view text) {
  int id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (text.empty() || text.front() == '-' || error != std::errc{} ||
      end != text.data() + text.size() || id >= kIdLimit) {
    return std::nullopt;
  }
  return id;
}

// Follows the trail line by line. What became of each name is kept in one
// table while reading, so that the many lines of new media cost one look-up each.
class HistoryBuilder final {
 public:
  void TakeLine(std::string_view line) {
    if (line.size() > kMaxLineBytes || !NamesEventOfInterest(line)) {
      return;
    }
    // A line cut short by a crash has the next line appended to it: when the
    // whole does not read, the object that begins later may.
    for (std::size_t start = 0; start != std::string_view::npos;
         start = line.find("{\"", start + 1)) {
      fields_.Clear();
      if (LineReader(line.substr(start)).Read(fields_)) {
        Apply(fields_);
        return;
      }
    }
  }

  AuditHistory Take() const {
    AuditHistory history;
    for (const auto& [name, fate] : fates_) {
      if ((fate & kDeleted) != 0) {
        history.deleted.insert(name);
      }
      if ((fate & kRefiled) != 0) {
        history.refiled.insert(name);
      }
    }
    return history;
  }

 private:
  static constexpr unsigned char kDeleted = 1;
  static constexpr unsigned char kRefiled = 2;

  void Mark(std::string_view path, unsigned char fate) { fates_[RelativeName(path)] |= fate; }

  void MadeAgain(std::string_view path) {
    if (!path.empty() && !fates_.empty()) {
      fates_.erase(RelativeName(path));
    }
  }

  void Apply(const Fields& fields) {
    switch (ClassOf(fields.event)) {
      case EventClass::kOther:
        return;
      case EventClass::kDelete:
        if (!fields.file.empty()) {
          Mark(fields.file, kDeleted);
        }
        return;
      case EventClass::kChangeId:
        if (!fields.source.empty()) {
          Mark(fields.source, kRefiled);
        } else if (const std::optional<int> oldId = IdOfText(fields.oldId);
                   oldId && !fields.file.empty()) {
          // Lines written before the source was logged: the same name under the old ID.
          Mark(NameUnderId(fields.file, *oldId), kRefiled);
        }
        // After the source: a medium filed under its own ID stays.
        MadeAgain(fields.file);
        return;
      case EventClass::kMade:
        // A reference copy is made under its target; the others under their file.
        MadeAgain(fields.event == AuditKindName(AuditKind::kReferenceFiling) ? fields.target
                                                                             : fields.file);
        return;
    }
  }

  std::unordered_map<std::string, unsigned char> fates_;
  Fields fields_;  // kept between lines, so that their texts need no new memory
};

}  // namespace

bool AuditHistory::Gone(std::string_view relativeName) const {
  const std::string name(relativeName);
  return deleted.contains(name) || refiled.contains(name);
}

bool AuditHistory::Refiled(std::string_view relativeName) const {
  return refiled.contains(std::string(relativeName));
}

AuditHistory ReadAuditHistory(const std::string& workDir) {
  HistoryBuilder history;
  const std::string path = workDir + "/" + std::string(kAuditFileName);
  // Non-blocking, so that a pipe put under the name cannot hold the run.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return {};
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return {};
  }
  std::vector<char> chunk(kChunkBytes);
  std::string carried;    // the start of a line that the last read cut
  bool overlong = false;  // the line being read is passed over to its end
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;  // the end, or a read error: what was read stands
    }
    std::string_view data(chunk.data(), static_cast<std::size_t>(n));
    for (std::size_t end = data.find('\n'); end != std::string_view::npos; end = data.find('\n')) {
      const std::string_view line = data.substr(0, end);
      if (overlong) {
        overlong = false;
      } else if (carried.empty()) {
        history.TakeLine(line);
      } else if (carried.size() + line.size() <= kMaxLineBytes) {
        carried += line;
        history.TakeLine(carried);
      }
      carried.clear();
      data.remove_prefix(end + 1);
    }
    if (!overlong && carried.size() + data.size() > kMaxLineBytes) {
      overlong = true;
      carried.clear();
      carried.shrink_to_fit();
    } else if (!overlong) {
      carried += data;
    }
  }
  ::close(fd);
  // The last line lacks its end when a write was cut short; it reads only if whole.
  if (!overlong && !carried.empty()) {
    history.TakeLine(carried);
  }
  return history.Take();
}

}  // namespace tovira::store
