#pragma once

// The audit trail: "audit.log" in the working folder, one JSON object per
// line for every event that makes, moves or sends a patient's media. Lines
// are only ever appended, each reaches the disk before Record returns, and
// the file is never rewritten. A line that cannot be written whole is taken
// back (the file is cut to where it ended before), so the log never holds a
// broken line; the failure is kept for the window to tell the user once.
// A log renamed or removed meanwhile (rotated by the practice's IT) is begun
// anew under its name; the file is the user's alone (0600), also one an
// earlier version left readable.

#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tovira::store {

inline constexpr std::string_view kAuditFileName = "audit.log";

// What happened, as the log names it.
enum class AuditKind {
  kExaminationStart,
  kStill,
  kRecording,
  kTrim,
  kDelete,
  kChangeId,
  kReferenceFiling,
  kSaveAs,
  kPrint,
  kBackup,
  kRestore,
  kDicomSend,
  kDicomWithdraw,  // an object taken out of the archive's queue unsent; `target` says why
};

std::string_view AuditKindName(AuditKind kind);

struct AuditEvent {
  AuditKind kind = AuditKind::kStill;
  int id = -1;       // the examination's ID; -1 when the event has none
  std::string file;  // the medium, relative to the working folder where it lies below it
  int oldId = -1;    // change of ID
  int newId = -1;
  std::string target;  // a folder, a file or a peer the media went to
  // Change of ID: the medium it was made from, named as `file` is. Last and
  // with an initialiser, so that the other events' brace lists leave it out.
  std::string source = {};
};

// The line for `event` at `when` (local time with its offset) by `user`,
// without the line end. Fields that do not apply are left out.
std::string AuditLine(const AuditEvent& event, std::time_t when, std::string_view user);

// The logged-in user's name: the account of the real user id.
std::string LoggedInUserName();

class AuditLog final {
 public:
  using Clock = std::function<std::time_t()>;

  explicit AuditLog(std::string workDir, Clock clock = {});
  ~AuditLog();
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  // Thread-safe: workers record stills and clips while the GUI thread
  // records the rest. Returns false when the line could not be written.
  bool Record(AuditEvent event);

  // The first failure since the last call, for the user; empty when every
  // line since then was written. Taking it also re-arms the report.
  std::optional<std::string> TakeFailure();

 private:
  bool OpenLocked();

  const std::string workDir_;
  const std::string path_;
  const Clock clock_;
  const std::string user_;
  std::mutex mutex_;
  int fd_ = -1;
  std::optional<std::string> failure_;
  bool failureReported_ = false;
};

}  // namespace tovira::store
