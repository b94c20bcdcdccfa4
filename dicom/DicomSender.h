#pragma once

// Sending DICOM objects to the archive with C-STORE, and the queue on disk
// that keeps what is still to be sent: "dicom_queue/" in the working folder
// (the station's user only) holds one complete object file per medium, named
// after the medium's file, so that a medium sent again while its object still
// waits replaces it, and beside it the record of the medium it was made from.
// An object leaves the queue only after the archive has confirmed it, so a
// station that ends or an archive that is down loses nothing, and an object
// is sent once (the archive knows it by its instance UID should the
// confirmation and the removal be cut apart by a crash).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovira::dicom {

inline constexpr std::string_view kQueueFolderName = "dicom_queue";

struct Peer {
  std::string aeTitle;
  std::string host;
  int port = 0;
};

// A peer taken from settings: an AE title of 1–16 characters of printable
// ASCII without a backslash, a host, and a port of 1–65535; nothing otherwise.
std::optional<Peer> CheckedPeer(std::string_view aeTitle, std::string_view host,
                                std::string_view port);
bool IsValidAeTitle(std::string_view aeTitle);

// DCMTK writes nothing but errors, and never a dataset: patient data goes to
// the audit trail only. Called before any association; any thread.
void QuietDicomLogging();

struct SendLimits {
  int connectSeconds = 10;  // the archive answers a connection within this
  int replySeconds = 30;    // and each request within this
};

struct SendReport {
  std::size_t sent = 0;
  std::vector<std::string> failed;     // one line per object that stays queued
  std::vector<std::string> withdrawn;  // one line per object taken out unsent, with why
  std::optional<std::string> error;    // the association could not be made or broke
};

// Asked of each object just before it is sent: why it must not go (it is
// then not sent, and listed as withdrawn unless the reason is empty), or nothing.
using ObjectCheck = std::function<std::optional<std::string>(const std::string& object)>;
using ObjectFailed = std::function<void(const std::string& object, const std::string& reason)>;

// Sends `files` (complete DICOM files) on one association, in order. Calls
// `onSent` after each confirmed object and `onFailed` for each one not sent
// for an error (the association's own failure included); stops between
// objects when `keepGoing` turns false.
SendReport SendObjects(const std::vector<std::string>& files, const Peer& peer,
                       std::string_view callingAeTitle, const SendLimits& limits,
                       const std::function<void(const std::string&)>& onSent,
                       const std::function<bool()>& keepGoing, const ObjectCheck& check = {},
                       const ObjectFailed& onFailed = {});

// What the queue keeps beside each object, in "<object>.info": the medium it
// was made from and how that medium was then, so that an object whose medium
// has since changed, gone or been filed under another ID is withdrawn rather
// than sent under the wrong patient.
struct QueuedObject {
  std::string object;       // the object's path
  std::string medium;       // the medium's path; empty for an object without its record
  int mediumId = -1;        // the medium's own ID
  std::string fingerprint;  // MediumFingerprint of the medium as the object was made from it
  std::string patientId;    // as the object carries it
  std::string patientName;  // UTF-8, for the list
  std::string queuedAt;     // "YYYY-MM-DD hh:mm:ss", local time
  std::string run;          // the sending run that made it
  std::string lastError;    // why the last try did not send it
};

// Size, modification time, inode and a hash of the first and last MiB: what
// changes when the medium's bytes are written again. Empty when it cannot be read.
std::string MediumFingerprint(const std::string& path);

// Why `entry` must not be sent now: no record of its medium, the medium gone
// or changed since the object was made. Nothing when it may go.
std::optional<std::string> WithdrawalReason(const QueuedObject& entry);

class SendQueue final {
 public:
  explicit SendQueue(std::string workDir);

  const std::string& folder() const { return folder_; }
  // Where the object named `name` (".dcm" is added) is to be written; makes
  // the folder, readable by the station's user only.
  std::optional<std::string> PathFor(std::string_view name) const;
  // The object of the medium at `medium`, whether it waits or not.
  std::string ObjectOf(const std::string& medium) const;
  // The objects waiting, oldest first. Half-written files are no objects.
  std::vector<std::string> Pending() const;
  // The objects waiting with their records, oldest first; an object without
  // its record has an empty medium.
  std::vector<QueuedObject> List() const;
  std::optional<QueuedObject> Read(const std::string& object) const;
  // Writes the record of `entry.object`, whole or not at all, mode 0600.
  bool Write(const QueuedObject& entry) const;
  // Removes an object and its record.
  bool Remove(const std::string& path) const;
  // Removes what a run cut off left: half-written objects and streams.
  // Only while no run works on the queue.
  void RemoveLeftovers() const;

 private:
  std::string folder_;
};

// What the station hears of each object of the queue as it goes.
struct QueueHandlers {
  std::function<void(const QueuedObject& entry)> onSent;
  std::function<void(const QueuedObject& entry, const std::string& reason)> onWithdrawn;
  // Why an object must not go now (WithdrawalReason for the station); none: every one may.
  std::function<std::optional<std::string>(const QueuedObject& entry)> check;
};

// Sends every object waiting in `queue` and removes each one confirmed.
// Each is checked just before its turn: one whose record went since the
// queue was read was withdrawn meanwhile and is passed over; one that
// `check` refuses is removed and `onWithdrawn` hears why. `onSent` hears of
// each one sent before it is removed. A try that fails notes its error in
// the object's record.
SendReport SendQueued(const SendQueue& queue, const Peer& peer, std::string_view callingAeTitle,
                      const SendLimits& limits, const std::function<bool()>& keepGoing,
                      const std::function<void(std::size_t done, std::size_t total)>& progress,
                      const QueueHandlers& handlers = {});

}  // namespace tovira::dicom
