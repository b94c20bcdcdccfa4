/*
 * Sends DICOM files to an archive over one association and keeps the folder of files that wait to
 * go. The queue lives on disk: an object file, with a text record beside it that ties it to its
 * medium and holds the last failure. SendQueued lists that folder, hands the paths to SendObjects
 * and answers its callbacks, which take sent and withdrawn objects out and leave failed ones for a
 * later run. SendObjects itself knows nothing of the queue. MediumFingerprint and WithdrawalReason
 * tell whether an object still matches its medium.
 */
#include "dicom/DicomSender.h"

#include <dcmtk/config/osconfig.h>  // first of DCMTK's headers
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmnet/scu.h>
#include <dcmtk/oflog/oflog.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "dicom/Association.h"

namespace tovira::dicom {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kObjectExtension = ".dcm";

// The SOP class and transfer syntax of a file, read from its meta header.
bool ReadSyntax(const std::string& path, OFString& sopClass, OFString& transferSyntax) {
  DcmFileFormat file;
  // Values longer than 1024 bytes stay on disk, so a large movie is not pulled into memory just to
  // learn its two UIDs.
  if (file.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 1024).bad()) {
    return false;
  }
  DcmMetaInfo* meta = file.getMetaInfo();
  return meta->findAndGetOFString(DCM_MediaStorageSOPClassUID, sopClass).good() &&
         meta->findAndGetOFString(DCM_TransferSyntaxUID, transferSyntax).good();
}

}  // namespace

void QuietDicomLogging() {
  static std::once_flag once;
  std::call_once(once, [] { OFLog::configure(OFLogger::ERROR_LOG_LEVEL); });
}

// 1 to 16 printable ASCII characters, not all spaces. The backslash is refused because DICOM uses
// it to separate values. Bytes above 0x7e fail whether char is signed (negative, below 0x20) or
// not.
bool IsValidAeTitle(std::string_view aeTitle) {
  if (aeTitle.empty() || aeTitle.size() > 16) {
    return false;
  }
  bool anyText = false;
  for (const char c : aeTitle) {
    if (c < 0x20 || c > 0x7e || c == '\\') {
      return false;
    }
    anyText |= c != ' ';
  }
  return anyText;
}

// The whole port text must be a number from 1 to 65535: "104" passes, while "104x" stops early,
// "70000" is out of range and an empty text is a conversion error. The host is checked for its
// form only and not looked up.
std::optional<Peer> CheckedPeer(std::string_view aeTitle, std::string_view host,
                                std::string_view port) {
  int number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (!IsValidAeTitle(aeTitle) || host.empty() ||
      host.find_first_of(" \t/\\") != std::string_view::npos || error != std::errc() ||
      end != port.data() + port.size() || number < 1 || number > 65535) {
    return std::nullopt;
  }
  return Peer{std::string(aeTitle), std::string(host), number};
}

// A file that is unreadable or refused is noted and the next one follows; a broken request or
// keepGoing returning false ends the loop, and the files after that point appear nowhere in the
// report. The callbacks run on the calling thread, between requests.
SendReport SendObjects(const std::vector<std::string>& files, const Peer& peer,
                       std::string_view callingAeTitle, const SendLimits& limits,
                       const std::function<void(const std::string&)>& onSent,
                       const std::function<bool()>& keepGoing, const ObjectCheck& check,
                       const ObjectFailed& onFailed) {
  SendReport report;
  const auto fail = [&](const std::string& file, const std::string& reason) {
    report.failed.push_back(file + ": " + reason);
    if (onFailed) {
      onFailed(file, reason);
    }
  };
  if (files.empty()) {
    return report;
  }
  DcmSCU scu;
  ConfigureAssociation(scu, peer, callingAeTitle, limits);

  // One presentation context for each kind of object in the list, as it is
  // stored: the archive gets the pixels exactly as the station keeps them.
  std::vector<std::pair<std::string, std::string>> syntaxes(files.size());
  // Distinct pairs in the order first seen: ten stills and two movies that share one class and
  // syntax per kind give two contexts, not twelve.
  std::vector<std::pair<std::string, std::string>> contexts;
  for (std::size_t i = 0; i < files.size(); ++i) {
    OFString sopClass;
    OFString transfer;
    // The pair at this index stays empty, which the sending loop later takes as the mark of an
    // unreadable file.
    if (!ReadSyntax(files[i], sopClass, transfer)) {
      continue;
    }
    syntaxes[i] = {sopClass.c_str(), transfer.c_str()};
    if (std::find(contexts.begin(), contexts.end(), syntaxes[i]) == contexts.end()) {
      contexts.push_back(syntaxes[i]);
    }
  }
  // Each transfer syntax gets a context of its own, since the archive accepts just one syntax per
  // context; offered together, the others would be lost.
  for (const auto& [sopClass, transfer] : contexts) {
    OFList<OFString> transfers;
    transfers.push_back(transfer.c_str());
    scu.addPresentationContext(sopClass.c_str(), transfers);
  }
  if (contexts.empty()) {
    report.error = "None of the objects could be read.";
    for (const auto& file : files) {
      fail(file, "not a readable DICOM file");
    }
    return report;
  }
  OFCondition condition = scu.initNetwork();
  if (condition.good()) {
    condition = scu.negotiateAssociation();
  }
  if (condition.bad()) {
    report.error = "The archive " + peer.aeTitle + " at " + peer.host + ":" +
                   std::to_string(peer.port) + " cannot be reached: " + condition.text();
    // Here onFailed is called directly and not through fail: the one report.error stands for the
    // whole list, and report.failed stays empty.
    if (onFailed) {
      for (const auto& file : files) {
        onFailed(file, *report.error);
      }
    }
    return report;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (keepGoing && !keepGoing()) {
      break;
    }
    // Asked right before each request, so a change made while earlier files were being sent still
    // counts. A reason that is empty skips the file without a line in the report.
    if (check) {
      if (const std::optional<std::string> reason = check(files[i])) {
        if (!reason->empty()) {
          report.withdrawn.push_back(files[i] + ": " + *reason);
        }
        continue;
      }
    }
    if (syntaxes[i].first.empty()) {
      fail(files[i], "not a readable DICOM file");
      continue;
    }
    const T_ASC_PresentationContextID context =
        scu.findPresentationContextID(syntaxes[i].first.c_str(), syntaxes[i].second.c_str());
    // Valid context IDs start at 1; 0 means no accepted context fits this class and syntax.
    if (context == 0) {
      fail(files[i], "the archive does not take this kind of object");
      continue;
    }
    Uint16 status = 0;
    condition = scu.sendSTORERequest(context, files[i].c_str(), nullptr, status);
    // A bad condition means the exchange itself failed, unlike a refusal, which arrives as a
    // status over a working association. Hence the break: later requests would use the same
    // association.
    if (condition.bad()) {
      report.error = "The sending broke off: " + std::string(condition.text());
      fail(files[i], condition.text());
      break;
    }
    // 0000 is success; Bxxx are warnings (the archive kept the object).
    if (status == 0 || (status & 0xf000) == 0xb000) {
      ++report.sent;
      if (onSent) {
        onSent(files[i]);
      }
    } else {
      // Four hex digits and the terminator fit: status 0xA700 is shown as "A700".
      char code[8];
      std::snprintf(code, sizeof code, "%04X", status);
      fail(files[i], std::string("the archive refused it (status ") + code + ")");
    }
  }
  if (scu.isConnected()) {
    scu.releaseAssociation();
  }
  return report;
}

// Joins size, modification time, inode and content hash into a text meant for comparing only. A
// copy or a touched file therefore differs even with the same bytes. An empty result means the
// file could not be read or is not a regular file.
std::string MediumFingerprint(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return "";
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return "";
  }
  // FNV-1a over the first and the last MiB: a still is hashed whole, and a
  // movie written again differs at its ends (its header and index).
  std::uint64_t hash = 14695981039346656037ull;
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  const auto take = [&](off_t from) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), from);
    for (ssize_t i = 0; i < n; ++i) {
      hash = (hash ^ buffer[static_cast<std::size_t>(i)]) * 1099511628211ull;
    }
    return n >= 0;
  };
  const off_t size = info.st_size;
  const off_t tail = static_cast<off_t>(buffer.size());
  bool read = take(0);
  if (size > tail) {
    // The tail starts no earlier than the end of the first block, so no byte is hashed twice: 1.5
    // MiB reads the last 0.5 MiB from offset 1 MiB, and 10 MiB reads from 9 MiB.
    read = take(std::max(tail, size - tail)) && read;
  }
  ::close(fd);
  if (!read) {
    return "";
  }
  char text[128];
  std::snprintf(text, sizeof text, "%lld:%lld.%09ld:%llu:%016llx", static_cast<long long>(size),
                static_cast<long long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec,
                static_cast<unsigned long long>(info.st_ino),
                static_cast<unsigned long long>(hash));
  return text;
}

// No value means the object may go. A medium that exists but cannot be read has an empty
// fingerprint, which never equals the recorded one, and so counts as changed.
std::optional<std::string> WithdrawalReason(const QueuedObject& entry) {
  if (entry.medium.empty() || entry.fingerprint.empty()) {
    return std::string(
        "it holds no record of the medium it was made from (made by an earlier version); send "
        "the medium again");
  }
  struct stat info {};
  if (::stat(entry.medium.c_str(), &info) != 0) {
    return std::string("its medium is no longer in the store (deleted or given another ID)");
  }
  if (MediumFingerprint(entry.medium) != entry.fingerprint) {
    return std::string("its medium was changed after the object was made");
  }
  return std::nullopt;
}

namespace {

// Appended to the object's full name, as in "a.jpg.dcm.info", so Pending, which looks at the last
// extension, does not take records for objects.
constexpr std::string_view kRecordExtension = ".info";

// The record's fields, one "key=value" a line; values hold no line end.
constexpr struct {
  const char* key;
  // Read and Write both walk this table, so a new text field needs one more row here. mediumId is
  // a number and is handled apart in both.
  std::string QueuedObject::*field;
} kRecordFields[] = {
    {"medium", &QueuedObject::medium},       {"fingerprint", &QueuedObject::fingerprint},
    {"patientId", &QueuedObject::patientId}, {"patientName", &QueuedObject::patientName},
    {"queuedAt", &QueuedObject::queuedAt},   {"run", &QueuedObject::run},
    {"lastError", &QueuedObject::lastError},
};

// Without this, an error text such as "x\nrun=2" would be read back as a second field.
std::string OneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

// Readers see the old text or the complete new one, since the rename within one folder replaces
// the file in a single step.
bool WritePrivateFile(const std::string& path, const std::string& text) {
  const std::string writing = path + ".part";
  const int fd =
      ::open(writing.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return false;
  }
  // The mode given to open counts only when the file is created; a ".part" left from before would
  // keep its own.
  bool ok = ::fchmod(fd, 0600) == 0;
  std::string_view rest = text;
  while (ok && !rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // A short write goes round again with the rest; zero bytes counts as failure, so the loop
    // cannot spin.
    ok = n > 0;
    if (ok) {
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // close stands first so that it runs even after a failed write, and its own error also spoils
  // the result.
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(writing.c_str(), path.c_str()) != 0) {
    ::unlink(writing.c_str());
    return false;
  }
  return true;
}

}  // namespace

SendQueue::SendQueue(std::string workDir)
    : folder_(std::move(workDir) + "/" + std::string(kQueueFolderName)) {}

// Makes the folder when needed but not the file. No value means the folder could not be made or
// the path is not a directory.
std::optional<std::string> SendQueue::PathFor(std::string_view name) const {
  // Names and birth dates wait here: the folder is the station's user's only.
  std::error_code ignored;
  fs::create_directories(fs::path(folder_).parent_path(), ignored);
  if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::nullopt;
  }
  struct stat info {};
  if (::stat(folder_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return std::nullopt;
  }
  return folder_ + "/" + std::string(name) + std::string(kObjectExtension);
}

std::string SendQueue::ObjectOf(const std::string& medium) const {
  return folder_ + "/" + fs::path(medium).filename().string() + std::string(kObjectExtension);
}

// Oldest first, with equal times ordered by path. A missing folder gives an empty list, and a
// "x.dcm.part" still being written is passed over.
std::vector<std::string> SendQueue::Pending() const {
  std::vector<std::pair<fs::file_time_type, std::string>> found;
  std::error_code error;
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    std::error_code statError;
    if (path.extension() != kObjectExtension || !it->is_regular_file(statError)) {
      continue;
    }
    found.emplace_back(fs::last_write_time(path, statError), path.string());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> pending;
  for (auto& [when, path] : found) {
    pending.push_back(std::move(path));
  }
  return pending;
}

// No value means there is no record. Unknown keys and lines without "=" are skipped, and absent
// fields keep their defaults.
std::optional<QueuedObject> SendQueue::Read(const std::string& object) const {
  std::ifstream in(object + std::string(kRecordExtension));
  if (!in) {
    return std::nullopt;
  }
  QueuedObject entry;
  entry.object = object;
  std::string line;
  while (std::getline(in, line)) {
    // Split at the first "=" only, so "lastError=a=b" gives the value "a=b".
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
      continue;
    }
    const std::string_view key(line.data(), equals);
    const std::string value = line.substr(equals + 1);
    if (key == "mediumId") {
      std::from_chars(value.data(), value.data() + value.size(), entry.mediumId);
      continue;
    }
    for (const auto& field : kRecordFields) {
      if (key == field.key) {
        entry.*field.field = value;
      }
    }
  }
  return entry;
}

bool SendQueue::Write(const QueuedObject& entry) const {
  std::string text = "mediumId=" + std::to_string(entry.mediumId) + "\n";
  for (const auto& field : kRecordFields) {
    text += std::string(field.key) + "=" + OneLine(entry.*field.field) + "\n";
  }
  return WritePrivateFile(entry.object + std::string(kRecordExtension), text);
}

std::vector<QueuedObject> SendQueue::List() const {
  std::vector<QueuedObject> entries;
  for (const std::string& object : Pending()) {
    std::optional<QueuedObject> entry = Read(object);
    // An object without a record is still listed, with its path alone, so the caller can decide
    // about it.
    if (!entry) {
      entry = QueuedObject{};
      entry->object = object;
    }
    entries.push_back(std::move(*entry));
  }
  return entries;
}

// The record goes first: SendQueued, looking between the two steps, finds a listed record missing
// and skips the object. The result speaks of the object only.
bool SendQueue::Remove(const std::string& path) const {
  ::unlink((path + std::string(kRecordExtension)).c_str());
  return ::unlink(path.c_str()) == 0;
}

// Must not run while an object or a record is being written, because its ".part" file would be
// taken for a leftover. Paths are gathered first and deleted after, so the folder does not change
// under the iterator.
void SendQueue::RemoveLeftovers() const {
  std::error_code error;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const bool partial = name.size() > 5 && name.ends_with(".part");
    // A record whose object never came (or went) is nothing either.
    const bool orphanRecord = name.ends_with(kRecordExtension) &&
                              !fs::exists(it->path().parent_path() /
                                              name.substr(0, name.size() - kRecordExtension.size()),
                                          error);
    if (partial || orphanRecord) {
      leftovers.push_back(it->path());
    }
  }
  for (const fs::path& path : leftovers) {
    fs::remove(path, error);
  }
}

// Works on the list as read at the start, but reads each record again when its turn comes.
// Progress counts sent and withdrawn objects, not failed ones, so done can end below total.
SendReport SendQueued(const SendQueue& queue, const Peer& peer, std::string_view callingAeTitle,
                      const SendLimits& limits, const std::function<bool()>& keepGoing,
                      const std::function<void(std::size_t done, std::size_t total)>& progress,
                      const QueueHandlers& handlers) {
  const std::vector<QueuedObject> listed = queue.List();
  std::vector<std::string> pending;
  std::map<std::string, bool> hadRecord;
  for (const QueuedObject& entry : listed) {
    pending.push_back(entry.object);
    // Tells an object whose record vanished during the run from one that never had a usable
    // record; the latter still goes to handlers.check.
    hadRecord[entry.object] = !entry.medium.empty();
  }
  std::size_t done = 0;
  if (progress) {
    progress(0, pending.size());
  }
  const auto count = [&] {
    ++done;
    if (progress) {
      progress(done, pending.size());
    }
  };
  return SendObjects(
      pending, peer, callingAeTitle, limits,
      [&](const std::string& sent) {
        if (handlers.onSent) {
          // Read before Remove deletes the record, so the handler gets its fields.
          QueuedObject entry = queue.Read(sent).value_or(QueuedObject{});
          entry.object = sent;
          handlers.onSent(entry);
        }
        // If the process ends before this, the object stays queued and is sent again on the next
        // run.
        queue.Remove(sent);
        count();
      },
      keepGoing,
      [&](const std::string& object) -> std::optional<std::string> {
        std::optional<QueuedObject> entry = queue.Read(object);
        struct stat info {};
        // Withdrawn by the station since the queue was read: already told.
        if ((hadRecord[object] && !entry) || ::stat(object.c_str(), &info) != 0) {
          count();
          return std::string();
        }
        if (!handlers.check) {
          return std::nullopt;
        }
        if (!entry) {
          entry = QueuedObject{};
          entry->object = object;
        }
        std::optional<std::string> reason = handlers.check(*entry);
        if (reason) {
          // Both files are already gone when onWithdrawn runs; it works from the entry read above.
          queue.Remove(object);
          if (handlers.onWithdrawn) {
            handlers.onWithdrawn(*entry, *reason);
          }
          count();
        }
        return reason;
      },
      [&](const std::string& object, const std::string& reason) {
        // The record keeps why the last try failed, for the list of what waits.
        if (std::optional<QueuedObject> entry = queue.Read(object)) {
          // Only a record that exists is updated; none is made for an object without one. The
          // object stays queued. When the archive cannot be reached, this runs for each object
          // with the same text.
          entry->lastError = reason;
          queue.Write(*entry);
        }
      });
}

}  // namespace tovira::dicom
