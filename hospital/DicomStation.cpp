#include "hospital/DicomStation.h"

#include <QDialog>
#include <QProgressDialog>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>

#include "dicom/DicomObjects.h"
#include "dicom/DicomText.h"
#include "dicom/Worklist.h"
#include "gallery/PictureMenus.h"
#include "hospital/ArchiveQueueDialog.h"
#include "hospital/WorklistDialog.h"
#include "platform/GuiInbox.h"
#include "platform/Prompts.h"
#include "store/AuditHistory.h"
#include "store/Examinations.h"
#include "store/MediaNames.h"
#include "window/ControlIds.h"
#include "window/MainWindow.h"
#include "window/MainWindowState.h"

namespace tovira::hospital {
namespace {

constexpr int kRetryMs = 60 * 1000;
constexpr std::size_t kDateTimeTail = 18;  // YYYYMMDDhhmmss.ext

std::optional<dicom::Peer> PeerOf(const store::ConfigTable& settings, std::size_t on,
                                  std::size_t aeTitle, std::size_t host, std::size_t port) {
  if (!settings.IsOn(on)) {
    return std::nullopt;
  }
  return dicom::CheckedPeer(settings.Get(aeTitle), settings.Get(host), settings.Get(port));
}

std::string PeerText(const dicom::Peer& peer) {
  return peer.aeTitle + "@" + peer.host + ":" + std::to_string(peer.port);
}

std::string FileNameOf(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// The medium a queued object was made from; the object itself when it has no record.
std::string MediumOf(const dicom::QueuedObject& entry) {
  return entry.medium.empty() ? entry.object : entry.medium;
}

// The audit line of a queued object: its medium and the medium's own ID.
store::AuditEvent QueueEvent(store::AuditKind kind, const dicom::QueuedObject& entry,
                             std::string target) {
  return {kind, entry.mediumId, MediumOf(entry), -1, -1, std::move(target)};
}

// The local time now in `format` (strftime's).
std::string LocalNow(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

}  // namespace

std::optional<dicom::Peer> ArchivePeer(const store::ConfigTable& settings) {
  return PeerOf(settings, store::kArchiveOn, store::kArchiveAeTitle, store::kArchiveHost,
                store::kArchivePort);
}

std::optional<dicom::Peer> WorklistPeer(const store::ConfigTable& settings) {
  return PeerOf(settings, store::kWorklistOn, store::kWorklistAeTitle, store::kWorklistHost,
                store::kWorklistPort);
}

std::string StationAeTitle(const store::ConfigTable& settings) {
  const std::string title = settings.Get(store::kDicomStationAeTitle);
  return dicom::IsValidAeTitle(title) ? title : std::string("TOVIRA2");
}

DicomStation::DicomStation(window::MainWindow& mainWindow)
    : QObject(&mainWindow),
      mainWindow_(mainWindow),
      state_(mainWindow.state()),
      inbox_(new platform::GuiInbox(this)),
      progress_(new QProgressDialog(&mainWindow)),
      runDialog_([](QDialog& dialog) { return dialog.exec(); }) {
  progress_->setWindowTitle(QStringLiteral("PACS"));
  progress_->setWindowModality(Qt::NonModal);
  progress_->setAutoReset(false);
  progress_->setAutoClose(false);
  progress_->setCancelButtonText(QStringLiteral("Cancel"));
  progress_->reset();
  progress_->hide();
  // Cancel stops between two objects and takes back what the run made and
  // did not send; what waited from before stays queued.
  connect(progress_, &QProgressDialog::canceled, this, [this] {
    if (cancelled_) {
      cancelled_->store(true);
    }
    worker_.RequestStop();
  });
  retry_.setInterval(kRetryMs);
  connect(&retry_, &QTimer::timeout, this, [this] { SendWaiting(); });
  if (ArchivePeer(state_.ConfigTable)) {
    retry_.start();
  }
}

DicomStation::~DicomStation() {
  Stop();
  // What the run uses goes with this object: a run left behind is waited for.
  worker_.WaitForAllRuns();
}

bool DicomStation::Stop() {
  retry_.stop();
  return worker_.Stop();
}

std::optional<int> DicomStation::PickFromWorklist(QWidget* parent) {
  const std::optional<dicom::Peer> server = WorklistPeer(state_.ConfigTable);
  if (!server) {
    mainWindow_.prompts().ShowMessage(
        "The worklist settings are incomplete: an AE title, a host and a port are needed.");
    return std::nullopt;
  }
  const std::string station = StationAeTitle(state_.ConfigTable);
  const std::string today = LocalNow("%Y%m%d");
  const dicom::SendLimits limits = limits_;
  WorklistDialog list([=] { return dicom::QueryWorklist(*server, station, today, limits); },
                      unansweredQueries_, parent);
  if (runDialog_(list) != QDialog::Accepted || !list.chosen()) {
    return std::nullopt;
  }
  const dicom::WorklistEntry& entry = *list.chosen();
  const std::optional<int> id = dicom::ExaminationIdOf(entry);
  if (!id) {
    mainWindow_.prompts().ShowMessage("The patient ID \"" + entry.patient.patientId +
                                      "\" is not 1 to 8 digits: the station cannot file under it. "
                                      "Nothing was filled in; type the examination ID instead.");
    return std::nullopt;
  }
  state_.pickedPatient = std::make_pair(*id, entry.patient);
  return id;
}

store::PatientRecord DicomStation::PatientOf(const std::string& medium) const {
  const int id = store::MediumId(medium);
  // The examination during which the medium was taken decides, whatever the
  // day or the restarts since; a medium of no recorded examination (taken
  // before the book was kept, restored, or of a typed ID) goes under its ID.
  const std::string name = FileNameOf(medium);
  const std::string taken =
      name.size() > kDateTimeTail ? name.substr(name.size() - kDateTimeTail, 14) : std::string();
  const std::optional<store::Examination> examination = state_.examinations.Find(id, taken);
  if (!examination || !examination->patient) {
    return dicom::PatientOfTypedId(id);
  }
  store::PatientRecord patient = *examination->patient;
  // A RIS that gives no study: each examination is a study of its own.
  if (patient.studyInstanceUid.empty()) {
    patient.studyInstanceUid = dicom::UidFromSeed(
        "study of the examination " + examination->start + " " + store::FormatId(examination->id) +
        " " + patient.patientId + " " + patient.accessionNumber);
  }
  return patient;
}

namespace {

// Why `medium` never goes to the archive, or nothing.
std::optional<std::string> NotForArchive(const std::string& medium) {
  const std::string name = FileNameOf(medium);
  const std::string extension = name.size() > 4 ? name.substr(name.size() - 4) : "";
  if (name.size() <= kDateTimeTail ||
      (extension != ".jpg" && extension != ".wmv" && extension != ".mp4")) {
    return name + ": only stills and recordings are sent to the archive.";
  }
  const int id = store::MediumId(medium);
  // ID 0 is the station's "no ID": it names no patient.
  if (id == 0) {
    return name +
           " has no ID (ID 0): it is not sent to the archive. Give it the patient's ID first "
           "(\"画像IDの変更\").";
  }
  // A reference copy shows another patient under a set's number.
  if (id >= store::kReferenceIdBase) {
    return name + " is a reference picture: it is not sent to the archive.";
  }
  // A recording that was never kept is no examination record.
  if (store::IsTemporary(store::RelativeName(medium))) {
    return name + " is a recording that was not kept: it is not sent to the archive.";
  }
  return std::nullopt;
}

}  // namespace

void DicomStation::OnSendMedium() {
  if (!state_.menuMedia.empty()) {
    Send({state_.menuMedia}, /*wholeId=*/false);
  }
}

void DicomStation::OnSendId() {
  const int id = store::MediumId(state_.menuMedia);
  if (id < 0) {
    return;
  }
  std::vector<std::string> media;
  for (const std::string& name : state_.index.QueryId(id, false).matches) {
    // A recording that was never kept is no examination record.
    if (!store::IsTemporary(name)) {
      media.push_back(store::FullPath(state_.workDir, name));
    }
  }
  Send(media, /*wholeId=*/true);
}

void DicomStation::Send(const std::vector<std::string>& media, bool wholeId) {
  if (!ArchivePeer(state_.ConfigTable)) {
    mainWindow_.prompts().ShowMessage(
        "The archive settings are incomplete: an AE title, a host and a port are needed.");
    return;
  }
  if (Sending()) {
    mainWindow_.prompts().ShowMessage("PACSへの送信中です。終わってからもう一度選んでください。");
    return;
  }
  const store::AuditHistory history = store::ReadAuditHistory(state_.workDir);
  std::vector<Item> items;
  std::vector<std::string> problems;
  std::vector<std::string> refiled;
  for (const std::string& medium : media) {
    if (auto why = NotForArchive(medium)) {
      problems.push_back(std::move(*why));
      continue;
    }
    // A change of ID keeps the still under its old ID as well: that copy is
    // no longer the examination's.
    if (history.Refiled(store::RelativeName(medium))) {
      if (wholeId) {
        refiled.push_back(FileNameOf(medium));
        continue;
      }
      if (!mainWindow_.prompts().AskYesNo(
              FileNameOf(medium) + " は別のIDに変更されています。元のID " +
              store::FormatId(store::MediumId(medium)) + " のままPACSへ送信しますか？")) {
        return;
      }
    }
    items.push_back({medium, PatientOf(medium)});
  }
  if (!refiled.empty()) {
    std::string line = "別のIDに変更された" + std::to_string(refiled.size()) + "件は送信しません:";
    for (const std::string& name : refiled) {
      line += "\n  " + name;
    }
    problems.push_back(line);
  }
  if (items.empty()) {
    std::string message = "PACSへ送信するものはありません。";
    for (const std::string& problem : problems) {
      message += "\n" + problem;
    }
    mainWindow_.prompts().ShowMessage(message);
    return;
  }
  StartRun(std::move(items), /*quiet=*/false, std::move(problems));
}

void DicomStation::SendWaiting(bool quiet) {
  if (Sending() || !ArchivePeer(state_.ConfigTable) ||
      dicom::SendQueue(state_.workDir).Pending().empty()) {
    return;
  }
  StartRun({}, quiet, {});
}

bool DicomStation::Withdraw(const std::string& medium, const std::string& reason) {
  const dicom::SendQueue queue(state_.workDir);
  const std::string object = queue.ObjectOf(medium);
  dicom::QueuedObject entry = queue.Read(object).value_or(dicom::QueuedObject{});
  if (entry.medium.empty()) {
    entry.object = object;
    entry.medium = medium;
    entry.mediumId = store::MediumId(medium);
  }
  return RemoveFromQueue(entry, reason);
}

bool DicomStation::RemoveFromQueue(const dicom::QueuedObject& entry, const std::string& reason) {
  if (!dicom::SendQueue(state_.workDir).Remove(entry.object)) {
    return false;
  }
  if (auto failure = window::RecordAudit(
          state_, QueueEvent(store::AuditKind::kDicomWithdraw, entry, reason))) {
    mainWindow_.prompts().ShowMessage(*failure);
  }
  return true;
}

void DicomStation::OnShowQueue(QWidget* parent) {
  const std::string workDir = state_.workDir;
  ArchiveQueueDialog::Actions actions;
  actions.list = [workDir] { return dicom::SendQueue(workDir).List(); };
  actions.sendNow = [this] {
    if (Sending()) {
      return;
    }
    failureShown_ = false;  // asked for: the outcome is told
    SendWaiting(/*quiet=*/false);
  };
  actions.remove = [this](const dicom::QueuedObject& entry) {
    if (!mainWindow_.prompts().AskYesNo(
            FileNameOf(MediumOf(entry)) +
            " をPACS送信待ちから削除します。送信されません。よろしいですか？")) {
      return false;
    }
    return RemoveFromQueue(entry, "removed from the queue by the user");
  };
  ArchiveQueueDialog dialog(std::move(actions), parent);
  runDialog_(dialog);
}

void DicomStation::StartRun(std::vector<Item> items, bool quiet,
                            std::vector<std::string> problems) {
  const dicom::Peer peer = *ArchivePeer(state_.ConfigTable);
  const std::string station = StationAeTitle(state_.ConfigTable);
  const std::string workDir = state_.workDir;
  const dicom::SendLimits limits = limits_;
  const std::string run = store::LocalStamp(std::time(nullptr)) + "-" + std::to_string(++runs_);
  cancelled_ = std::make_shared<std::atomic<bool>>(false);
  if (!quiet) {
    progress_->reset();
    progress_->setLabelText(QStringLiteral("PACSへ送る画像と動画を用意しています…"));
    progress_->setRange(0, 0);
    progress_->show();
  }
  worker_.Start([this, items = std::move(items), problems = std::move(problems), peer, station,
                 workDir, limits, quiet, run,
                 cancelled = cancelled_](const window::RunToken& token) mutable {
    const dicom::SendQueue queue(workDir);
    // Nothing else works on the queue now: what a cut-off run left goes.
    queue.RemoveLeftovers();
    const auto audit = [this, &problems](store::AuditEvent event) {
      if (auto failure = window::RecordAudit(state_, std::move(event))) {
        problems.push_back(*failure);
      }
    };
    for (const Item& item : items) {
      if (!token.KeepRunning()) {
        break;
      }
      const std::string name = FileNameOf(item.medium);
      const std::optional<std::string> object = queue.PathFor(name);
      if (!object) {
        problems.push_back(queue.folder() + " cannot be made.");
        break;
      }
      // The medium as the object is made from it: checked again before it goes.
      dicom::QueuedObject entry;
      entry.object = *object;
      entry.medium = item.medium;
      entry.mediumId = store::MediumId(item.medium);
      entry.fingerprint = dicom::MediumFingerprint(item.medium);
      entry.patientId = item.patient.patientId;
      entry.patientName =
          dicom::DicomTextToUtf8(item.patient.patientName, item.patient.characterSet);
      entry.queuedAt = LocalNow("%Y-%m-%d %H:%M:%S");
      entry.run = run;
      if (entry.fingerprint.empty()) {
        problems.push_back(item.medium + " cannot be read.");
        continue;
      }
      const std::string when = name.substr(name.size() - kDateTimeTail, 14);
      // A recording becomes an H.264 stream here, off the window's thread:
      // an H.264 recording the archive's format takes is copied, any other
      // encoded again.
      const dicom::ObjectResult made =
          name.ends_with(".jpg")
              ? dicom::WriteStillObject(item.medium, when, item.patient, station, *object)
              : dicom::WriteMovieObject(item.medium, when, item.patient, station, *object,
                                        [&token] { return token.KeepRunning(); });
      if (made.error) {
        problems.push_back(*made.error);
        continue;
      }
      if (!queue.Write(entry)) {
        queue.Remove(*object);
        problems.push_back(*object + ": its record cannot be written; it is not sent.");
      }
    }
    const dicom::QueueHandlers handlers{
        [&](const dicom::QueuedObject& sent) {
          audit(QueueEvent(store::AuditKind::kDicomSend, sent, PeerText(peer)));
        },
        [&](const dicom::QueuedObject& withdrawn, const std::string& reason) {
          audit(QueueEvent(store::AuditKind::kDicomWithdraw, withdrawn, reason));
        },
        [](const dicom::QueuedObject& entry) { return dicom::WithdrawalReason(entry); }};
    const dicom::SendReport report = dicom::SendQueued(
        queue, peer, station, limits, [&token] { return token.KeepRunning(); },
        [this, quiet, generation = token.generation()](std::size_t done, std::size_t total) {
          if (!quiet) {
            inbox_->Post([this, done, total, generation] {
              // A late report of an earlier run never draws over a newer one.
              if (generation != worker_.generation()) {
                return;
              }
              progress_->setRange(0, static_cast<int>(total));
              progress_->setValue(static_cast<int>(done));
              progress_->setLabelText(QStringLiteral("PACSへ送信中 %1 / %2").arg(done).arg(total));
            });
          }
        },
        handlers);
    // Cancel takes back what this run made and did not send; the station's
    // end keeps it queued for the next start.
    std::size_t withdrawnByCancel = 0;
    if (cancelled->load()) {
      for (const dicom::QueuedObject& entry : queue.List()) {
        if (entry.run == run && queue.Remove(entry.object)) {
          ++withdrawnByCancel;
          audit(QueueEvent(store::AuditKind::kDicomWithdraw, entry, "the sending was cancelled"));
        }
      }
    }
    inbox_->Post([this, report, problems = std::move(problems), quiet, withdrawnByCancel,
                  generation = token.generation()]() mutable {
      // What the run found is told even when a newer run has begun; only the
      // progress pop-up is that newer run's.
      if (generation == worker_.generation()) {
        // Reset first: a pop-up merely hidden comes back on its own timer.
        progress_->reset();
        progress_->hide();
      }
      Finish(report, std::move(problems), quiet, withdrawnByCancel);
    });
  });
}

void DicomStation::Finish(const dicom::SendReport& report, std::vector<std::string> problems,
                          bool quiet, std::size_t cancelled) {
  for (const std::string& failed : report.failed) {
    problems.push_back(failed);
  }
  const std::size_t waiting = dicom::SendQueue(state_.workDir).Pending().size();
  const std::size_t withdrawn = report.withdrawn.size() + cancelled;
  if (!report.error && problems.empty() && withdrawn == 0) {
    failureShown_ = false;
    return;
  }
  // A retry in the background tells a failure once, until a sending works
  // again; what it withdrew is always told.
  if (quiet && failureShown_ && report.withdrawn.empty()) {
    return;
  }
  failureShown_ = failureShown_ || report.error.has_value() || !report.failed.empty();
  std::string message = "PACSへの送信: " + std::to_string(report.sent) + "件を送信しました。";
  if (withdrawn > 0) {
    // Appended piece by piece: g++ 12 at -O3 warns wrongly on "\n" + text.
    message += '\n';
    message += std::to_string(withdrawn);
    message += "件を送信せずに取り下げました。";
    if (cancelled > 0) {
      message += "\n  ";
      message += std::to_string(cancelled);
      message += "件: 送信が取り消されたため";
    }
    for (const std::string& line : report.withdrawn) {
      message += "\n  " + line;
    }
  }
  if (report.error) {
    message += "\n\n" + *report.error;
  }
  for (const std::string& problem : problems) {
    message += "\n" + problem;
  }
  if (waiting > 0) {
    message += "\n\n未送信の" + std::to_string(waiting) +
               "件は保存されています。1分ごとと次回の起動時に再送します。";
  }
  mainWindow_.prompts().ShowMessage(message);
}

DicomStation& InstallDicom(window::MainWindow& mainWindow) {
  auto* station = new DicomStation(mainWindow);  // owned by mainWindow as its child
  if (WorklistPeer(mainWindow.state().ConfigTable)) {
    mainWindow.hooks().PickFromWorklist = [station](QWidget* parent) {
      return station->PickFromWorklist(parent);
    };
  }
  mainWindow.RegisterCommand(gallery::kSendToArchive, [station] { station->OnSendMedium(); });
  mainWindow.RegisterCommand(gallery::kSendIdToArchive, [station] { station->OnSendId(); });
  // The menu shows the queue's item only when an archive is set.
  mainWindow.RegisterCommand(window::kArchiveQueueItem,
                             [station, &mainWindow] { station->OnShowQueue(&mainWindow); });
  // A medium deleted or given another ID takes back what of it waits, also
  // when the archive was switched off since it was queued.
  mainWindow.hooks().WithdrawFromArchive = [station, &mainWindow](const std::string& medium,
                                                                  const std::string& reason) {
    if (station->Withdraw(medium, reason)) {
      mainWindow.prompts().ShowMessage(FileNameOf(medium) + " のPACS送信待ちを取り下げました (" +
                                       reason + ")。");
    }
  };
  // What an earlier run left in the queue goes out once the window is up.
  QTimer::singleShot(0, station, [station] { station->SendWaiting(); });
  return *station;
}

}  // namespace tovira::hospital
