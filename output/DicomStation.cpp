/*
 * Connects the main window to a DICOM archive and a worklist server. Sends from the menu and the
 * repeated background sends meet in StartRun, whose worker job writes objects into a queue on
 * disk, sends the queue and records each object reported as sent. Progress and the outcome return
 * through the inbox, since widgets belong to the GUI thread, and Finish decides what the user is
 * told. Picking from the worklist leaves the patient in the shared window state; PatientOf later
 * matches a medium with the patients kept there. Both callers of StartRun first check that an
 * archive is configured and that no run is going on.
 */
#include "output/DicomStation.h"

#include <QDialog>
#include <QProgressDialog>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>

#include "dicom/DicomObjects.h"
#include "dicom/Worklist.h"
#include "gallery/PictureMenus.h"
#include "output/CWorklistDlg.h"
#include "platform/GuiInbox.h"
#include "platform/Prompts.h"
#include "store/MediaNames.h"
#include "window/CTovira2Dlg.h"
#include "window/MainWindowState.h"

namespace tovira::output {
namespace {

constexpr int kRetryMs = 60 * 1000;
constexpr std::size_t kDateTimeTail = 18;  // YYYYMMDDhhmmss.ext

std::optional<dicom::Peer> PeerOf(const store::ConfigTable& settings, std::size_t on,
                                  std::size_t aeTitle, std::size_t host, std::size_t port) {
  // A peer that is switched off is nothing, whatever its other settings hold.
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

// The station's local date as YYYYMMDD, the same form as the day inside a medium's file name, so
// PatientOf can compare the two as text.
std::string Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[16];
  std::strftime(date, sizeof date, "%Y%m%d", &local);
  return date;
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
  // A missing or malformed title falls back to a fixed one, so the station still has a name to
  // give the servers.
  return dicom::IsValidAeTitle(title) ? title : std::string("TOVIRA2");
}

DicomStation::DicomStation(window::CTovira2Dlg& dlg)
    : QObject(&dlg),
      dlg_(dlg),
      state_(dlg.state()),
      inbox_(new platform::GuiInbox(this)),
      progress_(new QProgressDialog(&dlg)),
      runDialog_([](QDialog& dialog) { return dialog.exec(); }) {
  progress_->setWindowTitle(QStringLiteral("PACS"));
  // With a modal progress dialog, setValue() would process events in the middle of an update;
  // non-modal also leaves the main window usable during a send.
  progress_->setWindowModality(Qt::NonModal);
  // Reaching the maximum must not reset or close the pop-up by itself; the job's last message
  // hides it.
  progress_->setAutoReset(false);
  progress_->setAutoClose(false);
  progress_->setCancelButtonText(QStringLiteral("Cancel"));
  // A new QProgressDialog starts a timer that would show it after a few seconds even with nothing
  // to report; reset() stops that timer.
  progress_->reset();
  progress_->hide();
  // Cancel stops between two objects; what is not sent stays queued.
  connect(progress_, &QProgressDialog::canceled, this, [this] { worker_.RequestStop(); });
  retry_.setInterval(kRetryMs);
  connect(&retry_, &QTimer::timeout, this, [this] { SendWaiting(); });
  if (ArchivePeer(state_.ConfigTable)) {
    retry_.start();
  }
}

DicomStation::~DicomStation() {
  // The running job uses this object's members, so the worker is stopped before they are
  // destroyed.
  Stop();
}

void DicomStation::Stop() {
  // A timer left running could start a new run after the worker has been stopped.
  retry_.stop();
  worker_.Stop();
}

std::optional<int> DicomStation::PickFromWorklist(QWidget* parent) {
  const std::optional<dicom::Peer> server = WorklistPeer(state_.ConfigTable);
  if (!server) {
    dlg_.prompts().ShowMessage(
        "The worklist settings are incomplete: an AE title, a host and a port are needed.");
    return std::nullopt;
  }
  const std::string station = StationAeTitle(state_.ConfigTable);
  // Taken once, so the query and the record kept below name the same day even if midnight passes
  // while the list is open.
  const std::string today = Today();
  // Copied to a local because naming the member inside the [=] lambda would capture this, and the
  // query runs on the dialog's thread.
  const dicom::SendLimits limits = limits_;
  CWorklistDlg list([=] { return dicom::QueryWorklist(*server, station, today, limits); },
                    unansweredQueries_, parent);
  if (runDialog_(list) != QDialog::Accepted || !list.chosen()) {
    return std::nullopt;
  }
  const dicom::WorklistEntry& entry = *list.chosen();
  // The patient ID becomes the examination ID here, so an ID that cannot be one is refused before
  // anything is stored.
  const std::optional<int> id = dicom::ExaminationIdOf(entry);
  if (!id) {
    dlg_.prompts().ShowMessage("The patient ID \"" + entry.patient.patientId +
                               "\" is not 1 to 8 digits: the station cannot file under it. "
                               "Nothing was filled in; type the examination ID instead.");
    return std::nullopt;
  }
  store::PatientRecord patient = entry.patient;
  patient.examinationDay = today;
  // Written only after the checks above, so a cancelled or refused choice leaves an earlier pick
  // as it was. The ID is stored beside the patient to tell which examination the pick is for.
  state_.pickedPatient = std::make_pair(*id, std::move(patient));
  return id;
}

store::PatientRecord DicomStation::PatientOf(const std::string& medium) const {
  const int id = store::MediumId(medium);
  // Only the medium's own ID and day choose the patient: a worklist entry of
  // another examination, or of this ID on another day, never reaches its
  // objects.
  const std::string name = FileNameOf(medium);
  // The day is the first 8 of the name's last 18 characters: in a name of 26 characters it starts
  // at index 8. A shorter name gives an empty day.
  const std::string day =
      name.size() > kDateTimeTail ? name.substr(name.size() - kDateTimeTail, 8) : std::string();
  // A record without a day matches on the ID alone; one with a day must match the medium's as
  // well. Otherwise the patient is made from the ID alone.
  if (const auto found = state_.examinationPatients.find(id);
      found != state_.examinationPatients.end() &&
      (found->second.examinationDay.empty() || found->second.examinationDay == day)) {
    return found->second;
  }
  return dicom::PatientOfTypedId(id);
}

void DicomStation::OnSendMedium() {
  if (!state_.menuMedia.empty()) {
    Send({state_.menuMedia});
  }
}

void DicomStation::OnSendId() {
  // A negative result means the chosen medium carries no ID to search by.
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
  Send(media);
}

void DicomStation::Send(const std::vector<std::string>& media) {
  if (!ArchivePeer(state_.ConfigTable)) {
    dlg_.prompts().ShowMessage(
        "The archive settings are incomplete: an AE title, a host and a port are needed.");
    return;
  }
  // Refused, not put in line: the user has to choose the command again after the current run.
  if (Sending()) {
    dlg_.prompts().ShowMessage("PACSへの送信中です。終わってからもう一度選んでください。");
    return;
  }
  std::vector<Item> items;
  for (const std::string& medium : media) {
    // Patients are looked up here on the GUI thread and copied into the items, so the worker does
    // not read the patient map while the window may change it.
    items.push_back({medium, PatientOf(medium)});
  }
  StartRun(std::move(items), /*quiet=*/false);
}

void DicomStation::SendWaiting() {
  // The settings and the queue are read again at each tick, and an empty queue starts no run.
  if (Sending() || !ArchivePeer(state_.ConfigTable) ||
      dicom::SendQueue(state_.workDir).Pending().empty()) {
    return;
  }
  // No new items: this run just sends what earlier runs left in the queue.
  StartRun({}, /*quiet=*/true);
}

void DicomStation::StartRun(std::vector<Item> items, bool quiet) {
  // Dereferenced without a test, so a caller must have checked ArchivePeer first. This and the
  // next lines copy the settings, so a change during the run does not reach the worker.
  const dicom::Peer peer = *ArchivePeer(state_.ConfigTable);
  const std::string station = StationAeTitle(state_.ConfigTable);
  const std::string workDir = state_.workDir;
  const dicom::SendLimits limits = limits_;
  if (!quiet) {
    progress_->setLabelText(QStringLiteral("PACSへ送る画像と動画を用意しています…"));
    // A range of 0 to 0 shows a busy bar, because the number of objects is not known until they
    // are prepared.
    progress_->setRange(0, 0);
    progress_->show();
  }
  worker_.Start([this, items = std::move(items), peer, station, workDir, limits,
                 quiet](const window::RunToken& token) {
    const dicom::SendQueue queue(workDir);
    std::vector<std::string> problems;
    std::map<std::string, std::string> mediumOf;  // object → medium
    for (const Item& item : items) {
      // Cancel is noticed between two media; those not reached yet have no object in the queue and
      // must be chosen again.
      if (!token.KeepRunning()) {
        break;
      }
      const std::string name = FileNameOf(item.medium);
      const std::string extension = name.size() > 4 ? name.substr(name.size() - 4) : "";
      // At least one character must stand before the date and time, hence <=. The comparison is
      // case-sensitive, so ".JPG" is refused.
      if (name.size() <= kDateTimeTail || (extension != ".jpg" && extension != ".wmv")) {
        problems.push_back(name + ": only stills and recordings are sent to the archive.");
        continue;
      }
      // A reference copy shows another patient under a set's number; a
      // recording that was never kept is no examination record.
      if (store::MediumId(item.medium) >= store::kReferenceIdBase) {
        problems.push_back(name + " is a reference picture: it is not sent to the archive.");
        continue;
      }
      if (store::IsTemporary(name)) {
        problems.push_back(name +
                           " is a recording that was not kept: it is not sent to the "
                           "archive.");
        continue;
      }
      const std::optional<std::string> object = queue.PathFor(name);
      if (!object) {
        problems.push_back(queue.folder() + " cannot be made.");
        // A folder that cannot be made would fail for the remaining media too, so the loop ends
        // instead of repeating the message.
        break;
      }
      // The 14 characters before the extension, YYYYMMDDhhmmss.
      const std::string when = name.substr(name.size() - kDateTimeTail, 14);
      // A recording is encoded again as H.264 here, off the window's thread.
      const dicom::ObjectResult made =
          extension == ".jpg"
              ? dicom::WriteStillObject(item.medium, when, item.patient, station, *object)
              : dicom::WriteMovieObject(item.medium, when, item.patient, station, *object,
                                        [&token] { return token.KeepRunning(); });
      if (made.error) {
        problems.push_back(*made.error);
        // One medium that fails is reported and skipped; the others are still prepared.
        continue;
      }
      // Remembers which medium an object came from, so the audit can name the medium instead of
      // the queue file.
      mediumOf[*object] = item.medium;
    }
    // Receives the whole queue, so objects left by earlier runs go out together with this run's.
    const dicom::SendReport report = dicom::SendQueued(
        queue, peer, station, limits, [&token] { return token.KeepRunning(); },
        [this, quiet, generation = token.generation()](std::size_t done, std::size_t total) {
          if (!quiet) {
            // The generation is copied into the message, because the message may be handled after
            // this run and its token are gone.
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
        [&](const std::string& object) {
          const auto medium = mediumOf.find(object);
          // An object queued by an earlier run is not in the map, so its own path stands in for
          // the medium.
          const std::string file = medium != mediumOf.end() ? medium->second : object;
          if (auto failure =
                  window::RecordAudit(state_, {store::AuditKind::kDicomSend, store::MediumId(file),
                                               file, -1, -1, PeerText(peer)})) {
            // The object has already been sent at this point; a failed audit entry is reported but
            // does not undo the sending.
            problems.push_back(*failure);
          }
        });
    // The report is copied and the problems are moved into the message, since the job's locals end
    // before the GUI thread handles it.
    inbox_->Post([this, report, problems = std::move(problems), quiet,
                  generation = token.generation()]() mutable {
      // What the run found is told even when a newer run has begun; only the
      // progress pop-up is that newer run's.
      if (generation == worker_.generation()) {
        progress_->hide();
      }
      Finish(report, std::move(problems), quiet);
    });
  });
}

void DicomStation::Finish(const dicom::SendReport& report, std::vector<std::string> problems,
                          bool quiet) {
  for (const std::string& failed : report.failed) {
    problems.push_back(failed);
  }
  // Counted afresh after the run, so it includes objects still waiting from earlier runs.
  const std::size_t waiting = dicom::SendQueue(state_.workDir).Pending().size();
  if (!report.error && problems.empty()) {
    // A run without any problem clears the mark, so the next background failure is told again.
    failureShown_ = false;
    return;
  }
  // A retry in the background tells a failure once, until a sending works again.
  if (quiet && failureShown_) {
    return;
  }
  failureShown_ = true;
  std::string message = "PACSへの送信: " + std::to_string(report.sent) + "件を送信しました。";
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
  dlg_.prompts().ShowMessage(message);
}

DicomStation& InstallDicom(window::CTovira2Dlg& dlg) {
  auto* station = new DicomStation(dlg);  // owned by dlg as its child
  // The hook is set only when a worklist server is configured at this moment. It holds a plain
  // pointer to the station, which lives as long as dlg keeps its child.
  if (WorklistPeer(dlg.state().ConfigTable)) {
    dlg.hooks().PickFromWorklist = [station](QWidget* parent) {
      return station->PickFromWorklist(parent);
    };
  }
  dlg.RegisterCommand(gallery::kSendToArchive, [station] { station->OnSendMedium(); });
  dlg.RegisterCommand(gallery::kSendIdToArchive, [station] { station->OnSendId(); });
  // What an earlier run left in the queue goes out once the window is up.
  QTimer::singleShot(0, station, [station] { station->SendWaiting(); });
  return *station;
}

}  // namespace tovira::output
