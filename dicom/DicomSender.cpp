#include "dicom/DicomSender.h"

#include <dcmtk/config/osconfig.h>  // first of DCMTK's headers
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmnet/scu.h>
#include <dcmtk/oflog/oflog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "dicom/Association.h"

namespace tovira::dicom {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kObjectExtension = ".dcm";

// The SOP class and transfer syntax of a file, read from its meta header.
bool ReadSyntax(const std::string& path, OFString& sopClass, OFString& transferSyntax) {
  DcmFileFormat file;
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

SendReport SendObjects(const std::vector<std::string>& files, const Peer& peer,
                       std::string_view callingAeTitle, const SendLimits& limits,
                       const std::function<void(const std::string&)>& onSent,
                       const std::function<bool()>& keepGoing) {
  SendReport report;
  if (files.empty()) {
    return report;
  }
  DcmSCU scu;
  ConfigureAssociation(scu, peer, callingAeTitle, limits);

  // One presentation context for each kind of object in the list, as it is
  // stored: the archive gets the pixels exactly as the station keeps them.
  std::vector<std::pair<std::string, std::string>> syntaxes(files.size());
  std::vector<std::pair<std::string, std::string>> contexts;
  for (std::size_t i = 0; i < files.size(); ++i) {
    OFString sopClass;
    OFString transfer;
    if (!ReadSyntax(files[i], sopClass, transfer)) {
      continue;
    }
    syntaxes[i] = {sopClass.c_str(), transfer.c_str()};
    if (std::find(contexts.begin(), contexts.end(), syntaxes[i]) == contexts.end()) {
      contexts.push_back(syntaxes[i]);
    }
  }
  for (const auto& [sopClass, transfer] : contexts) {
    OFList<OFString> transfers;
    transfers.push_back(transfer.c_str());
    scu.addPresentationContext(sopClass.c_str(), transfers);
  }
  if (contexts.empty()) {
    report.error = "None of the objects could be read.";
    for (const auto& file : files) {
      report.failed.push_back(file + ": not a readable DICOM file");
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
    return report;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (keepGoing && !keepGoing()) {
      break;
    }
    if (syntaxes[i].first.empty()) {
      report.failed.push_back(files[i] + ": not a readable DICOM file");
      continue;
    }
    const T_ASC_PresentationContextID context =
        scu.findPresentationContextID(syntaxes[i].first.c_str(), syntaxes[i].second.c_str());
    if (context == 0) {
      report.failed.push_back(files[i] + ": the archive does not take this kind of object");
      continue;
    }
    Uint16 status = 0;
    condition = scu.sendSTORERequest(context, files[i].c_str(), nullptr, status);
    if (condition.bad()) {
      report.error = "The sending broke off: " + std::string(condition.text());
      report.failed.push_back(files[i] + ": " + condition.text());
      break;
    }
    // 0000 is success; Bxxx are warnings (the archive kept the object).
    if (status == 0 || (status & 0xf000) == 0xb000) {
      ++report.sent;
      if (onSent) {
        onSent(files[i]);
      }
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "%04X", status);
      report.failed.push_back(files[i] + ": the archive refused it (status " + code + ")");
    }
  }
  if (scu.isConnected()) {
    scu.releaseAssociation();
  }
  return report;
}

SendQueue::SendQueue(std::string workDir)
    : folder_(std::move(workDir) + "/" + std::string(kQueueFolderName)) {}

std::optional<std::string> SendQueue::PathFor(std::string_view name) const {
  std::error_code error;
  fs::create_directories(folder_, error);
  if (error) {
    return std::nullopt;
  }
  return folder_ + "/" + std::string(name) + std::string(kObjectExtension);
}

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

bool SendQueue::Remove(const std::string& path) const {
  return ::unlink(path.c_str()) == 0;
}

SendReport SendQueued(const SendQueue& queue, const Peer& peer, std::string_view callingAeTitle,
                      const SendLimits& limits, const std::function<bool()>& keepGoing,
                      const std::function<void(std::size_t done, std::size_t total)>& progress,
                      const std::function<void(const std::string& object)>& onSent) {
  const std::vector<std::string> pending = queue.Pending();
  std::size_t done = 0;
  if (progress) {
    progress(0, pending.size());
  }
  return SendObjects(
      pending, peer, callingAeTitle, limits,
      [&](const std::string& sent) {
        if (onSent) {
          onSent(sent);
        }
        queue.Remove(sent);
        ++done;
        if (progress) {
          progress(done, pending.size());
        }
      },
      keepGoing);
}

}  // namespace tovira::dicom
