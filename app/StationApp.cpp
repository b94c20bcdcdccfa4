#include "app/StationApp.h"

#include <QDir>
#include <QGuiApplication>
#include <QLockFile>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include "app/Leftovers.h"
#include "app/Shutdown.h"
#include "app/SignalledFootSwitch.h"
#include "app/StationEnding.h"
#include "app/WorkFolder.h"
#include "dicom/DicomSender.h"
#include "examination/CaptureControl.h"
#include "footswitch/FootSwitchStation.h"
#include "gallery/Gallery.h"
#include "gallery/ReferenceNamesDialog.h"
#include "help/AboutDialog.h"
#include "help/Help.h"
#include "hospital/DicomStation.h"
#include "platform/CameraProbe.h"
#include "platform/HidapiTransport.h"
#include "platform/OpenCvCamera.h"
#include "platform/ShellOpen.h"
#include "platform/SingleInstance.h"
#include "platform/VideoDevices.h"
#include "playback/PlaybackControl.h"
#include "printing/Printing.h"
#include "resources/Resources.h"
#include "store/MediaNames.h"
#include "store/Privacy.h"
#include "store/TrashPurge.h"
#include "transfers/Transfers.h"
#include "window/ControlIds.h"
#include "window/MainWindow.h"

namespace tovira::app {
namespace {

int CurrentYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

// The trash never empties itself: the station's own old movies go from it
// at start, so that the disk does not fill with recordings nobody kept.
void PurgeOldRecordings(const window::MainWindowState& state, platform::Prompts& prompts) {
  const std::string storeRoot = store::StoreRoot(state.workDir);
  store::TrashPurgeLimits limits;
  limits.maxAgeSeconds = state.ConfigTable.PositiveNumber(store::kTrashKeepDays) * 24 * 3600;
  limits.budgetBytes = state.ConfigTable.PositiveNumber(store::kTrashBudgetGb) * 1024 * 1024 * 1024;
  const store::TrashPurgeResult purged = store::PurgeTrashedRecordings(
      store::StoreTrashFolders(storeRoot), storeRoot, std::time(nullptr), limits);
  if (purged.removed > 0) {
    std::fprintf(stderr, "tovira2: %d old recordings (%lld MB) removed from the trash\n",
                 purged.removed, static_cast<long long>(purged.bytesFreed / (1024 * 1024)));
  }
  if (!purged.failures.empty()) {
    prompts.ShowMessage("Old recordings in the trash could not be removed, the first of them:\n" +
                        purged.failures.front() + "\n\nEmpty the trash from the desktop.");
  }
}

// How long the end waits for a recording when the display has gone away.
constexpr std::chrono::milliseconds kEmergencyRecordingWait{3000};

}  // namespace

int StationApp::InitInstance() {
  platform::QtPrompts boxes;
  platform::Prompts& startPrompts = startPrompts_ != nullptr ? *startPrompts_ : boxes;
  platform::SingleInstance instance(window::kTitle);
  if (!instance.acquired()) {
    startPrompts.ShowMessage("Now running !", window::kTitle);
    return 0;
  }

  const std::string requested =
      options_.workDir.empty() ? QDir::currentPath().toStdString() : options_.workDir;
  if (const auto refusal = store::WorkDirRefusal(AbsoluteFolder(requested))) {
    startPrompts.ShowMessage(*refusal);
    return 1;
  }
  const WorkDirResult prepared = PrepareWorkDir(requested);
  if (prepared.refusal) {
    std::fprintf(stderr, "tovira2: %s\n", prepared.refusal->c_str());
    startPrompts.ShowMessage(*prepared.refusal);
    return 1;
  }
  const std::string& workDir = prepared.path;
  // The lock above is the user's; two users who name one working folder
  // would still write one index at once, so the folder has a lock too.
  QLockFile folderLock(QString::fromStdString(workDir) + QStringLiteral("/.tovira2.lock"));
  folderLock.setStaleLockTime(0);  // only a lock whose process is gone is stale
  if (!folderLock.tryLock(0)) {
    startPrompts.ShowMessage("The working folder " + workDir +
                             " is in use by another station (another user's?). "
                             "Each user needs a working folder of their own.");
    return 1;
  }
  // Relative names resolve to the working folder, as they always have.
  QDir::setCurrent(QString::fromStdString(workDir));
  for (const std::string& failure : CopyMissingSupplies(options_.dataDir, workDir)) {
    std::fprintf(stderr, "tovira2: not copied into the working folder: %s\n", failure.c_str());
  }

  window::MainWindowState state(workDir);
  platform::FreedesktopTrash trash;
  platform::SystemVideoNodes videoNodes;
  platform::OpenCvCameraFactory cameras(options_.syntheticCameras,
                                        platform::FindCaptureDevices(videoNodes));
  platform::QtPrompts prompts;
  window::MainWindow mainWindow(state, prompts, trash);
  prompts.setParent(&mainWindow);

  // Dialog initialisation, in its order.
  // Only devices that capture count: a camera's metadata node is no camera.
  state.cameraCount = std::min(cameras.count(), platform::kMaxProbedCameras);
  state.cameraNames = cameras.names();
  const store::ConfigFileResult loaded = store::LoadSettings(state.ConfigTable, workDir);
  if (loaded.damageMessage) {
    startPrompts.ShowMessage(*loaded.damageMessage);
    // A damaged settings file is a failed start, not a success.
    return 2;
  }
  if (loaded.error) {
    prompts.ShowMessage(*loaded.error);
  }
  PurgeOldRecordings(state, prompts);
  state.currentId.store(0);
  store::MakePrivateFolders(store::YearFolder(workDir, CurrentYear()));
  // Folders made before (by hand, or by an earlier version) keep their modes:
  // the practice is told once, here, when others can get at the patients' data.
  if (const auto open = store::StoreOpenToOthersMessage(
          workDir, {std::string(store::kStoreFolder), std::string(dicom::kQueueFolderName)})) {
    std::fprintf(stderr, "tovira2: %s\n", open->c_str());
    prompts.ShowMessage(*open);
  }
  // Without a window manager "maximised" is only a wish: take the screen's
  // working area as well.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    mainWindow.setGeometry(screen->availableGeometry());
  }
  mainWindow.showMaximized();
  mainWindow.Relayout();
  state.captureRunning.store(false);
  state.playbackRunning.store(false);
  state.stillRequested.store(false);
  state.refreshPending.store(false);
  ClearLeftovers(workDir, mainWindow.trash(), mainWindow.prompts());
  if (const auto count = state.index.Rebuild()) {
    state.match.totalCount = *count;
  } else {
    prompts.ShowMessage("The index " + state.index.indexPath() +
                        " cannot be written: pictures taken now cannot be filed. "
                        "Check that the working folder is writable.");
  }
  if (const auto unread = state.examinations.Load()) {
    prompts.ShowMessage(*unread);
  }
  state.match.dateMatchCount = -1;
  state.match.matchCount = 0;
  state.hitIndex = -1;
  state.lastSearchDate = -1;
  state.lastNewId = 0;
  state.ScreenMode.store(window::kFourViewMode);
  mainWindow.SwitchMode(window::kFourViewMode);

  examination::CaptureControl control(mainWindow, cameras);
  playback::PlaybackControl playback(mainWindow);
  gallery::InstallGallery(mainWindow);
  gallery::InstallReferenceNames(mainWindow);
  platform::DesktopShellOpen shell;
  help::InstallHelp(mainWindow, shell);
  help::InstallAbout(mainWindow);
  transfers::Transfers& transfers = transfers::InstallTransfers(mainWindow);
  printing::Printing& printing = printing::InstallPrinting(mainWindow);
  hospital::DicomStation& dicomStation = hospital::InstallDicom(mainWindow);
  platform::HidapiTransport hidapi;
  std::unique_ptr<SignalledFootSwitch> simulated;
  if (options_.simulatedFootSwitch) {
    simulated = std::make_unique<SignalledFootSwitch>();
  }
  footswitch::SteadyFootSwitchTiming footSwitchTiming;
  footswitch::FootSwitchStation footSwitch(
      mainWindow, control, simulated ? simulated->transport() : hidapi, footSwitchTiming);
  // The end of the station, whatever ends it: the exit button, a signal, the
  // session's end; for a display that went away, as much of it as can be
  // done without the window. Each worker is waited for a second at most: one
  // held by a disk or a device that does not answer is left behind.
  const auto endStation = [&] {
    // A backup or restore still running (its pop-up closed with Escape) is
    // asked to stop; a send under way is broken off and what it did not
    // send stays queued.
    bool allReturned = transfers.Stop();
    // A hand-over to the office application under way is cancelled; the
    // office application itself stays running.
    allReturned = printing.Stop() && allReturned;
    allReturned = dicomStation.Stop() && allReturned;
    OnDestroy(mainWindow, loaded, &footSwitch);
    return allReturned && !footSwitch.PollUnderWay() && !state.captureThread.AnyRunUnderWay() &&
           !state.playbackThread.AnyRunUnderWay();
  };
  StationEnding ending(mainWindow, prompts, [&] {
    prompts.setUnattended(true);
    state.playbackThread.RequestStop();
    state.captureThread.Stop(kEmergencyRecordingWait);
    endStation();
  });
  // The station opens asking for an ID, once the window is on screen.
  QTimer::singleShot(0, &mainWindow, [&control] { control.OnRecord(); });
  mainWindow.exec();
  if (!endStation()) {
    // What a worker left behind still uses goes with this function: the
    // settings are saved, so the process ends here without waiting for it.
    std::fprintf(stderr, "tovira2: a disk or device did not answer; ending without it\n");
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace tovira::app
