#pragma once

// What the audit trail says became of media, for the transfers that must not
// bring back or send a medium the station got rid of on purpose: a restore
// from the backup folder, the archive's "send all of this ID".

#include <string>
#include <string_view>
#include <unordered_set>

namespace tovira::store {

// What the audit trail says became of media: deleted on purpose, or re-filed
// under another ID. Relative names "YYYY/NAME" as the index holds them.
struct AuditHistory {
  std::unordered_set<std::string> deleted;
  std::unordered_set<std::string> refiled;  // the sources of a change of ID
  // True when `relativeName` was deleted or re-filed (and not made again since).
  bool Gone(std::string_view relativeName) const;
  bool Refiled(std::string_view relativeName) const;
};

// Reads `workDir`/audit.log in order. A "delete" adds its file to `deleted`;
// a "change-id" adds its source to `refiled` (the "source" field; for lines
// written before it existed, the file's name under the "oldId"); an event that
// makes a medium under a name again ("still", "recording", "trim", and
// "change-id" for its target `file`; a "restore" does not count) takes that
// name out of both sets. Lines that cannot be read are passed over; a missing
// or unreadable file gives an empty history. Any thread: it only reads.
AuditHistory ReadAuditHistory(const std::string& workDir);

}  // namespace tovira::store
