/*
 * Turns examinations into tab-separated lines and back, and answers which examination a medium
 * belongs to. Load parses the file into a list in memory, Begin adds to both the file and that
 * list, and Find and all read the list alone. One mutex guards the list, and Begin holds it across
 * its disk write too, so entries are added in the order their lines are appended. Load replaces
 * the whole list, so it has to come before the first Begin, or entries held only in memory are
 * lost.
 */
#include "store/Examinations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include "store/FileWrites.h"

namespace tovira::store {
namespace {

constexpr char kTyped[] = "typed";
constexpr char kWorklist[] = "worklist";
// Counts the patient texts of a worklist line. The field list in ExaminationLine and the targets
// in ParseExaminationLine must both keep this number and the same order.
constexpr std::size_t kPatientFields = 9;
constexpr double kContinueSeconds = 12 * 60 * 60;

// Texts are kept in the bytes the worklist sent; only the separators are escaped.
void AppendEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      // The backslash is doubled as well; otherwise a text holding a backslash followed by "t"
      // would come back as a tab.
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
}

// Reverses AppendEscaped. An escape it never writes, or a backslash at the very end, makes the
// whole text invalid rather than being guessed at.
std::optional<std::string> Unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) {
      return std::nullopt;
    }
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        return std::nullopt;
    }
  }
  return out;
}

// Empty fields are kept, so positions stay fixed: two tabs in a row give an empty text between
// them, and an empty line gives one empty field. The views point into `line` and must not outlive
// it.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t from = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', from);
    fields.push_back(
        line.substr(from, tab == std::string_view::npos ? line.size() - from : tab - from));
    if (tab == std::string_view::npos) {
      return fields;
    }
    from = tab + 1;
  }
}

// Checks length and digits only, not calendar ranges. The fixed width is what lets Find compare
// stamps as plain text.
bool IsStamp(std::string_view text) {
  if (text.size() != 14) {
    return false;
  }
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

std::optional<std::time_t> TimeOfStamp(std::string_view stamp) {
  if (!IsStamp(stamp)) {
    return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t length) {
    int value = 0;
    std::from_chars(stamp.data() + at, stamp.data() + at + length, value);
    return value;
  };
  std::tm local{};
  // tm counts years from 1900 and months from 0, so 20240315... gives 124 and 2.
  local.tm_year = number(0, 4) - 1900;
  local.tm_mon = number(4, 2) - 1;
  local.tm_mday = number(6, 2);
  local.tm_hour = number(8, 2);
  local.tm_min = number(10, 2);
  local.tm_sec = number(12, 2);
  // A negative value has mktime work out whether daylight saving applied at that time.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

}  // namespace

std::string LocalStamp(std::time_t when) {
  std::tm local{};
  char text[16] = {};
  if (localtime_r(&when, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local) == 0) {
    return "";
  }
  return text;
}

// A typed ID gives three fields, such as 00000042, 20240315093000 and "typed"; a worklist pick
// gives those three plus the nine patient texts.
std::string ExaminationLine(const Examination& examination) {
  char id[16];
  std::snprintf(id, sizeof id, "%08d", examination.id);
  std::string line = id;
  line += '\t';
  line += examination.start;
  line += '\t';
  if (!examination.patient) {
    line += kTyped;
    return line;
  }
  line += kWorklist;
  const PatientRecord& p = *examination.patient;
  for (const std::string* field :
       {&p.patientId, &p.patientName, &p.birthDate, &p.sex, &p.accessionNumber, &p.studyInstanceUid,
        &p.characterSet, &p.requestedProcedure, &p.laterality}) {
    line += '\t';
    AppendEscaped(line, *field);
  }
  return line;
}

std::optional<Examination> ParseExaminationLine(std::string_view line) {
  const std::vector<std::string_view> fields = Fields(line);
  if (fields.size() < 3 || fields[0].size() != 8 || !IsStamp(fields[1])) {
    return std::nullopt;
  }
  Examination examination;
  const auto [end, error] =
      std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), examination.id);
  // from_chars stops at the first character that is no digit, so "0000042x" is caught by `end`; it
  // also accepts a minus sign, so "-0000042" has to be caught by its value.
  if (error != std::errc() || end != fields[0].data() + fields[0].size() || examination.id < 0) {
    return std::nullopt;
  }
  examination.start = std::string(fields[1]);
  if (fields[2] == kTyped && fields.size() == 3) {
    return examination;
  }
  // A typed line with extra fields ends up here too and is refused.
  if (fields[2] != kWorklist || fields.size() != 3 + kPatientFields) {
    return std::nullopt;
  }
  PatientRecord p;
  std::string* targets[kPatientFields] = {
      &p.patientId,        &p.patientName,  &p.birthDate,          &p.sex,       &p.accessionNumber,
      &p.studyInstanceUid, &p.characterSet, &p.requestedProcedure, &p.laterality};
  for (std::size_t i = 0; i < kPatientFields; ++i) {
    std::optional<std::string> text = Unescaped(fields[3 + i]);
    if (!text) {
      return std::nullopt;
    }
    *targets[i] = std::move(*text);
  }
  // The hospital's own patient ID is what the archive files under: never without one.
  if (p.patientId.empty()) {
    return std::nullopt;
  }
  examination.patient = std::move(p);
  return examination;
}

ExaminationBook::ExaminationBook(std::string workDir)
    : path_(std::move(workDir) + "/" + std::string(kExaminationsFileName)) {}

std::optional<std::string> ExaminationBook::Load() {
  std::ifstream in(path_, std::ios::binary);
  std::vector<Examination> read;
  std::size_t unreadable = 0;
  std::string line;
  while (std::getline(in, line)) {
    // A last line without its end was cut off while written: it never counted.
    if (in.eof()) {
      break;
    }
    if (auto examination = ParseExaminationLine(line)) {
      read.push_back(std::move(*examination));
    } else if (!line.empty()) {
      ++unreadable;
    }
  }
  // The file is read before the lock is taken, so Find is held up only while the lists are
  // swapped.
  std::lock_guard lock(mutex_);
  examinations_ = std::move(read);
  if (unreadable == 0) {
    return std::nullopt;
  }
  return path_ + ": " + std::to_string(unreadable) +
         " examination(s) could not be read; their media go to the archive under their ID alone.";
}

std::optional<std::string> ExaminationBook::Begin(int id, std::string_view start,
                                                  std::optional<PatientRecord> patient) {
  std::lock_guard lock(mutex_);
  // Only the newest entry can be continued, and a worklist pick starts a new one even for the same
  // ID. A typed ID that continues a worklist examination keeps its patient.
  if (!patient && !examinations_.empty() && examinations_.back().id == id) {
    const auto open = TimeOfStamp(examinations_.back().start);
    const auto now = TimeOfStamp(start);
    // The span runs from the first start, not from the last recording: begun at 08:00:00, a repeat
    // at 19:59:59 (43199 seconds) continues it and one at 20:00:00 does not. A clock set back
    // before the start also begins a new entry.
    if (open && now && *now >= *open && std::difftime(*now, *open) < kContinueSeconds) {
      return std::nullopt;
    }
  }
  Examination examination{id, std::string(start), std::move(patient)};
  const std::string line = ExaminationLine(examination) + "\n";

  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    const std::string reason = std::strerror(errno);
    examinations_.push_back(std::move(examination));
    return path_ + " cannot be opened (" + reason +
           "): the examination's patient is kept only until the station ends.";
  }
  struct stat before {};
  // The size before the write is where a failed line is cut off; without it nothing is truncated.
  const bool sized = ::fstat(fd, &before) == 0;
  const bool written = WriteAll(fd, line) && ::fsync(fd) == 0;
  // Saved at once, because the truncate, sync and close below can overwrite errno before the
  // message is built.
  const int savedErrno = errno;
  if (!written && sized) {
    // A line cut short would join the next one: take it back.
    if (::ftruncate(fd, before.st_size) == 0) {
      ::fsync(fd);
    }
  }
  ::close(fd);
  // Kept for this session even when the disk refused it: the media taken now
  // must not fall to the examination before.
  examinations_.push_back(std::move(examination));
  if (!written) {
    return path_ + " cannot be written (" + std::strerror(savedErrno) +
           "): the examination's patient is kept only until the station ends.";
  }
  return std::nullopt;
}

std::optional<Examination> ExaminationBook::Find(int id, std::string_view taken) const {
  if (!IsStamp(taken)) {
    return std::nullopt;
  }
  std::lock_guard lock(mutex_);
  // Runs from the newest entry to the oldest; testing before the decrement keeps the unsigned
  // index from wrapping, also for an empty list.
  for (std::size_t i = examinations_.size(); i-- > 0;) {
    const Examination& examination = examinations_[i];
    // It ended where the next began, whichever ID that was.
    const bool ended = i + 1 < examinations_.size();
    // The start counts as inside and the next start as outside. If ID 5 begins at 09:00:00 and ID
    // 7 at 10:00:00 that day, a medium of ID 5 taken at 09:30:00 matches, but one taken at
    // 10:00:00 finds nothing.
    if (examination.id == id && taken >= examination.start &&
        (!ended || taken < examinations_[i + 1].start)) {
      return examination;
    }
  }
  return std::nullopt;
}

// Returns a copy made under the lock, so the caller can walk it while Begin adds more.
std::vector<Examination> ExaminationBook::all() const {
  std::lock_guard lock(mutex_);
  return examinations_;
}

}  // namespace tovira::store
