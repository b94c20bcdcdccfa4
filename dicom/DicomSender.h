#pragma once

// Sending DICOM objects to the archive with C-STORE, and the queue on disk
// that keeps what is still to be sent: "dicom_queue/" in the working folder
// holds one complete object file per medium, named after the medium's file, so
// that a medium sent again while its object still waits replaces it.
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
  std::vector<std::string> failed;   // one line per object that stays queued
  std::optional<std::string> error;  // the association could not be made or broke
};

// Sends `files` (complete DICOM files) on one association, in order. Calls
// `onSent` after each confirmed object; stops between objects when
// `keepGoing` turns false.
SendReport SendObjects(const std::vector<std::string>& files, const Peer& peer,
                       std::string_view callingAeTitle, const SendLimits& limits,
                       const std::function<void(const std::string&)>& onSent,
                       const std::function<bool()>& keepGoing);

class SendQueue final {
 public:
  explicit SendQueue(std::string workDir);

  const std::string& folder() const { return folder_; }
  // Where the object named `name` (".dcm" is added) is to be written; makes
  // the folder.
  std::optional<std::string> PathFor(std::string_view name) const;
  // The objects waiting, oldest first. Half-written files are no objects.
  std::vector<std::string> Pending() const;
  // Removes a confirmed object.
  bool Remove(const std::string& path) const;

 private:
  std::string folder_;
};

// Sends every object waiting in `queue` and removes each one confirmed;
// `onSent`, when given, hears of each one before it is removed.
SendReport SendQueued(const SendQueue& queue, const Peer& peer, std::string_view callingAeTitle,
                      const SendLimits& limits, const std::function<bool()>& keepGoing,
                      const std::function<void(std::size_t done, std::size_t total)>& progress,
                      const std::function<void(const std::string& object)>& onSent = {});

}  // namespace tovira::dicom
