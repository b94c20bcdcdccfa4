// The station's DICOM side on a real window (offscreen) against a real
// Orthanc and DCMTK's worklist server on loopback.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "dicom/DicomSender.h"
#include "gallery/PictureMenus.h"
#include "hospital/ArchiveQueueDialog.h"
#include "hospital/DicomStation.h"
#include "hospital/WorklistDialog.h"
#include "store/MediaNames.h"
#include "tests/store/TempDir.h"
#include "tests/support/LocalServers.h"
#include "tests/support/RecordingPlatform.h"
#include "window/ControlIds.h"
#include "window/MainWindow.h"

namespace tovira::hospital {
namespace {

using dicom::test::Orthanc;
using dicom::test::WorklistServer;

bool HaveServers() {
  return !dicom::test::Output("command -v Orthanc && command -v wlmscpfs").empty();
}

// Lets posted work and the worker's hand-overs run until `done` or 60 s.
template <typename Done>
bool Pump(Done done) {
  for (int i = 0; i < 6000 && !done(); ++i) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Lets posted work run for a short while.
void Settle() {
  for (int i = 0; i < 50; ++i) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class DicomStationTest : public testing::Test {
 protected:
  DicomStationTest() : state(dir.path()), mainWindow(state, prompts, trash) {}

  // A still of `id` filed in the store and the index, as the capture files it.
  std::string FileStill(int id, const char* stamp) {
    const std::string relative = std::string("2026/") + store::FormatId(id) + stamp + ".jpg";
    const std::string path = store::FullPath(state.workDir, relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    cv::Mat picture(240, 320, CV_8UC3, cv::Scalar(40, 90, 160));
    cv::putText(picture, stamp, {10, 120}, cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar::all(255));
    EXPECT_TRUE(cv::imwrite(path, picture));
    EXPECT_TRUE(state.index.Append(path));
    return path;
  }

  void UseArchive(const Orthanc& pacs) { UseArchiveAt(state, pacs.dicomPort()); }
  static void UseArchiveAt(window::MainWindowState& station, int port) {
    station.ConfigTable.Set(store::kArchiveOn, "1");
    station.ConfigTable.Set(store::kArchiveAeTitle, Orthanc::kAeTitle);
    station.ConfigTable.Set(store::kArchiveHost, "127.0.0.1");
    station.ConfigTable.Set(store::kArchivePort, std::to_string(port));
    station.ConfigTable.Set(store::kDicomStationAeTitle, "ENT1");
  }

  // Every instance the archive holds, as its simplified tags.
  static std::vector<std::string> Arrived(const Orthanc& pacs) {
    std::vector<std::string> tags;
    for (const std::string& instance : pacs.InstanceIds()) {
      tags.push_back(pacs.Get("/instances/" + instance + "/simplified-tags"));
    }
    return tags;
  }

  // Runs `command` on `medium`, as the picture menu does, and waits until
  // the sending it started (if any) has ended and its outcome been told.
  void SendAndWait(DicomStation& station, int command, const std::string& medium) {
    state.menuMedia = medium;
    mainWindow.OnCommand(command);
    station.WaitForSending();
    Settle();
  }

  std::string Audit() const {
    std::ifstream in(dir.path() + "/audit.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  tovira::test::TempDir dir;
  window::MainWindowState state;
  tovira::test::RecordingPrompts prompts;
  tovira::test::RecordingTrash trash;
  window::MainWindow mainWindow;
};

TEST_F(DicomStationTest, WithoutSettingsNothingChanges) {
  DicomStation& station = InstallDicom(mainWindow);
  EXPECT_FALSE(mainWindow.hooks().PickFromWorklist);
  for (const int menu : {gallery::kPaneMenu, gallery::kViewMenu}) {
    for (const auto& item : gallery::LoadPictureMenu(menu, state.ConfigTable).items) {
      EXPECT_NE(item.id, gallery::kSendToArchive);
      EXPECT_NE(item.id, -1);
    }
  }
  Settle();  // the start's look into the queue
  EXPECT_FALSE(station.Sending());
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/dicom_queue"));
  station.Stop();
}

TEST_F(DicomStationTest, TheMenusEndWithTheSendingItemsWhenAnArchiveIsSet) {
  state.ConfigTable.Set(store::kArchiveOn, "1");
  for (const int menu : {gallery::kPaneMenu, gallery::kViewMenu}) {
    const auto items = gallery::LoadPictureMenu(menu, state.ConfigTable).items;
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[items.size() - 3].id, -1);
    EXPECT_EQ(items[items.size() - 2].text, "PACSへ送信");
    EXPECT_EQ(items.back().id, gallery::kSendIdToArchive);
  }
  EXPECT_EQ(gallery::LoadPictureMenu(gallery::kThumbnailMenu, state.ConfigTable).items.size(), 1u);
}

TEST_F(DicomStationTest, TheChosenWorklistEntryFillsTheIdAndItsPatientReachesTheArchive) {
  if (!HaveServers()) {
    GTEST_SKIP() << "Orthanc or DCMTK's tools are not installed (scripts/setup.sh installs them)";
  }
  WorklistServer ris;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char today[16];
  std::strftime(today, sizeof today, "%Y%m%d", &local);
  const auto entry = [&](const std::string& id, const std::string& name) {
    return "(0008,0005) CS [ISO_IR 192]\n(0008,0050) SH [A" + id + "]\n(0010,0010) PN [" + name +
           "]\n(0010,0020) LO [" + id + "]\n(0020,000d) UI [1.2.826.0.1.3680043.2.1." + id +
           "]\n(0032,1060) LO [喉頭]\n(0040,0100) SQ (Sequence with undefined length)\n"
           "(fffe,e000) na (Item with undefined length)\n(0008,0060) CS [ES]\n"
           "(0040,0001) AE [ENT1]\n(0040,0002) DA [" +
           today +
           "]\n(0040,0003) TM [0900]\n"
           "(0040,0006) PN [Dr]\n(0040,0007) LO [s]\n(0040,0009) SH [S" +
           id +
           "]\n"
           "(fffe,e00d) na (ItemDelimitationItem)\n(fffe,e0dd) na (SequenceDelimitationItem)\n"
           "(0040,1001) SH [R" +
           id + "]\n";
  };
  ASSERT_TRUE(ris.AddEntry("a", entry("4321", "佐藤^花子")));
  ASSERT_TRUE(ris.Start());
  Orthanc pacs;
  ASSERT_TRUE(pacs.Start());
  UseArchive(pacs);
  state.ConfigTable.Set(store::kWorklistOn, "1");
  state.ConfigTable.Set(store::kWorklistAeTitle, WorklistServer::kAeTitle);
  state.ConfigTable.Set(store::kWorklistHost, "127.0.0.1");
  state.ConfigTable.Set(store::kWorklistPort, std::to_string(ris.port()));
  DicomStation& station = InstallDicom(mainWindow);
  station.setDialogRunner([](QDialog& dialog) {
    auto& list = static_cast<WorklistDialog&>(dialog);
    EXPECT_TRUE(Pump([&] { return list.answered(); }));
    EXPECT_EQ(list.table()->rowCount(), 1);
    EXPECT_EQ(list.table()->item(0, 2)->text().toStdString(), "佐藤 花子");
    list.table()->selectRow(0);
    list.chooseButton()->click();
    return dialog.result();
  });
  ASSERT_TRUE(mainWindow.hooks().PickFromWorklist);
  EXPECT_EQ(mainWindow.hooks().PickFromWorklist(&mainWindow), 4321);
  ASSERT_TRUE(state.pickedPatient);
  // The keypad closed on that ID: the examination is the entry's patient.
  ASSERT_FALSE(
      state.examinations.Begin(4321, std::string(today) + "080000", state.pickedPatient->second));

  // Today's still belongs to the examination; a still of the same ID from
  // another day does not.
  const std::string otherDay = FileStill(4321, "20200318120000");
  state.menuMedia = FileStill(4321, (std::string(today) + "120000").c_str());
  mainWindow.OnCommand(gallery::kSendIdToArchive);
  ASSERT_TRUE(Pump([&] { return !station.Sending(); }));
  station.WaitForSending();
  Pump([&] { return !station.progress()->isVisible(); });
  EXPECT_TRUE(prompts.messages.empty()) << prompts.messages.front();
  const auto ids = pacs.InstanceIds();
  ASSERT_EQ(ids.size(), 2u);
  std::string tags;
  for (const std::string& instance : ids) {
    const std::string sent = pacs.Get("/instances/" + instance + "/simplified-tags");
    if (sent.find("\"StudyDate\" : \"20200318\"") != std::string::npos) {
      EXPECT_EQ(sent.find("A4321"), std::string::npos) << sent;
      EXPECT_EQ(sent.find("\\u4f50"), std::string::npos) << sent;
    } else {
      tags = sent;
    }
  }
  // Orthanc answers in JSON with the name escaped: 佐藤^花子.
  EXPECT_NE(tags.find(R"("PatientName" : "\u4f50\u85e4^\u82b1\u5b50")"), std::string::npos) << tags;
  EXPECT_NE(tags.find("\"AccessionNumber\" : \"A4321\""), std::string::npos) << tags;
  EXPECT_NE(tags.find("\"StudyInstanceUID\" : \"1.2.826.0.1.3680043.2.1.4321\""), std::string::npos)
      << tags;
  EXPECT_NE(Audit().find("\"event\":\"dicom-send\",\"id\":\"00004321\""), std::string::npos)
      << Audit();
  station.Stop();
}

TEST_F(DicomStationTest, AnArchiveThatIsDownIsToldOnceAndTheQueueGoesOutLaterOnce) {
  if (!HaveServers()) {
    GTEST_SKIP() << "Orthanc is not installed (scripts/setup.sh installs it)";
  }
  Orthanc pacs;  // not started: its port is closed
  UseArchive(pacs);
  DicomStation& station = InstallDicom(mainWindow);
  station.setLimits({3, 10});
  FileStill(77, "20260318120000");
  state.menuMedia = FileStill(77, "20260318120001");
  mainWindow.OnCommand(gallery::kSendIdToArchive);
  ASSERT_TRUE(Pump([&] { return !station.Sending() && !prompts.messages.empty(); }));
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_NE(prompts.messages[0].find("cannot be reached"), std::string::npos)
      << prompts.messages[0];
  EXPECT_NE(prompts.messages[0].find("未送信の2件"), std::string::npos) << prompts.messages[0];
  EXPECT_EQ(dicom::SendQueue(state.workDir).Pending().size(), 2u);

  // A retry in the background while it is still down says nothing again.
  station.SendWaiting();
  station.WaitForSending();
  Settle();
  EXPECT_EQ(prompts.messages.size(), 1u);

  ASSERT_TRUE(pacs.Start());
  station.SendWaiting();
  station.WaitForSending();
  Pump([&] { return dicom::SendQueue(state.workDir).Pending().empty(); });
  EXPECT_TRUE(dicom::SendQueue(state.workDir).Pending().empty());
  station.SendWaiting();  // nothing waits: nothing is sent twice
  station.WaitForSending();
  EXPECT_EQ(pacs.InstanceIds().size(), 2u);
  EXPECT_EQ(prompts.messages.size(), 1u);
  station.Stop();
}

// A reference copy (another patient's picture under a set's number), a
// recording that was never kept and a picture of the station's "no ID" are
// not a patient's examination records: nothing of them is queued, and the
// message says why.
TEST_F(DicomStationTest, NoIdReferencePicturesAndUnkeptRecordingsAreNeverSent) {
  if (!HaveServers()) {
    GTEST_SKIP() << "Orthanc is not installed (scripts/setup.sh installs it)";
  }
  Orthanc pacs;  // not started: nothing may reach it anyway
  UseArchive(pacs);
  DicomStation& station = InstallDicom(mainWindow);
  station.setLimits({3, 10});
  struct Case {
    int id;
    const char* stamp;
    const char* reason;
    const char* recording;  // nullptr: a still
  };
  for (const Case& c : {Case{93000000, "20260318120000", "reference picture", nullptr},
                        Case{77, "21260318120000", "not kept", nullptr},
                        Case{77, "21260318120001", "not kept", ".wmv"},
                        Case{77, "21260318120002", "not kept", ".mp4"},
                        Case{0, "20260318120000", "no ID (ID 0)", nullptr}}) {
    prompts.messages.clear();
    state.menuMedia = FileStill(c.id, c.stamp);
    if (c.recording != nullptr) {
      // A recording under the same name (its content is never looked at).
      const std::string recording =
          state.menuMedia.substr(0, state.menuMedia.size() - 4) + c.recording;
      std::filesystem::rename(state.menuMedia, recording);
      state.menuMedia = recording;
    }
    mainWindow.OnCommand(gallery::kSendToArchive);
    ASSERT_TRUE(Pump([&] { return !station.Sending() && !prompts.messages.empty(); }));
    EXPECT_NE(prompts.messages[0].find(c.reason), std::string::npos) << prompts.messages[0];
    EXPECT_TRUE(dicom::SendQueue(state.workDir).Pending().empty()) << c.stamp;
  }
  station.Stop();
}

// A silent archive holds the run in its association while every object is
// made; Cancel then takes all of them back, and nothing of them reaches the
// archive later.
TEST_F(DicomStationTest, CancelWithdrawsWhatTheRunMadeAndDidNotSend) {
  if (!HaveServers()) {
    GTEST_SKIP() << "Orthanc is not installed (scripts/setup.sh installs it)";
  }
  dicom::test::SilentPeer silent;
  ASSERT_GT(silent.port(), 0);
  UseArchiveAt(state, silent.port());
  DicomStation& station = InstallDicom(mainWindow);
  station.setLimits({3, 10});
  Settle();
  for (const char* stamp : {"20260318120000", "20260318120001", "20260318120002"}) {
    FileStill(1111, stamp);
  }
  state.menuMedia = FileStill(1111, "20260318120003");
  mainWindow.OnCommand(gallery::kSendIdToArchive);
  // "0 / 4": every object is made and the association is being asked for.
  ASSERT_TRUE(
      Pump([&] { return station.progress()->labelText().contains(QStringLiteral("0 / 4")); }));
  QPushButton* cancel = station.progress()->findChild<QPushButton*>();
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  station.WaitForSending();
  ASSERT_TRUE(Pump([&] { return !prompts.messages.empty(); }));
  EXPECT_NE(prompts.messages[0].find("0件を送信しました"), std::string::npos)
      << prompts.messages[0];
  EXPECT_NE(prompts.messages[0].find("4件を送信せずに取り下げました"), std::string::npos)
      << prompts.messages[0];
  EXPECT_TRUE(dicom::SendQueue(state.workDir).Pending().empty());
  EXPECT_NE(Audit().find("\"event\":\"dicom-withdraw\",\"id\":\"00001111\""), std::string::npos)
      << Audit();

  Orthanc pacs;
  ASSERT_TRUE(pacs.Start());
  UseArchive(pacs);
  station.SendWaiting();
  station.WaitForSending();
  EXPECT_TRUE(pacs.InstanceIds().empty());
  station.Stop();
}

// What waits is checked against its medium when its turn comes: a medium
// deleted, given another ID or written again since is withdrawn and told;
// the rest goes, with audit lines that name the medium and its own ID.
TEST_F(DicomStationTest, AQueuedObjectWhoseMediumChangedIsWithdrawnNotSent) {
  if (!HaveServers()) {
    GTEST_SKIP() << "Orthanc is not installed (scripts/setup.sh installs it)";
  }
  Orthanc pacs;  // down while the objects are made
  UseArchive(pacs);
  DicomStation& station = InstallDicom(mainWindow);
  station.setLimits({3, 10});
  Settle();
  const std::string kept = FileStill(1111, "20261215090000");
  const std::string deleted = FileStill(1111, "20261215090001");
  const std::string rewritten = FileStill(1111, "20261215090002");
  const std::string refiled = FileStill(1111, "20261215090003");
  SendAndWait(station, gallery::kSendIdToArchive, kept);
  ASSERT_EQ(dicom::SendQueue(state.workDir).Pending().size(), 4u);
  // Queue files hold patient data: the station's user's only.
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() + "/dicom_queue").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const std::string& object : dicom::SendQueue(state.workDir).Pending()) {
    for (const std::string& file : {object, object + ".info"}) {
      ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
      EXPECT_EQ(info.st_mode & 0077, 0u) << file;
    }
  }
  // The list shows the patient and when it was queued, and why it waits.
  const std::vector<dicom::QueuedObject> waiting = dicom::SendQueue(state.workDir).List();
  ASSERT_EQ(waiting.size(), 4u);
  EXPECT_EQ(waiting[0].patientId, "00001111");
  EXPECT_FALSE(waiting[0].queuedAt.empty());
  EXPECT_NE(waiting[0].lastError.find("cannot be reached"), std::string::npos)
      << waiting[0].lastError;

  std::filesystem::remove(deleted);
  cv::imwrite(rewritten, cv::Mat(240, 320, CV_8UC3, cv::Scalar(1, 2, 3)));
  // The gallery's change of ID tells the station, which takes the object back.
  ASSERT_TRUE(mainWindow.hooks().WithdrawFromArchive);
  prompts.messages.clear();
  mainWindow.hooks().WithdrawFromArchive(refiled, "given the ID 00002222");
  EXPECT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(dicom::SendQueue(state.workDir).Pending().size(), 3u);

  ASSERT_TRUE(pacs.Start());
  prompts.messages.clear();
  station.SendWaiting(/*quiet=*/false);
  station.WaitForSending();
  ASSERT_TRUE(Pump([&] { return !prompts.messages.empty(); }));
  const std::vector<std::string> arrived = Arrived(pacs);
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_NE(arrived[0].find("\"ContentTime\" : \"090000\""), std::string::npos) << arrived[0];
  EXPECT_NE(prompts.messages[0].find("2件を送信せずに取り下げました"), std::string::npos)
      << prompts.messages[0];
  EXPECT_NE(prompts.messages[0].find("changed"), std::string::npos) << prompts.messages[0];
  EXPECT_TRUE(dicom::SendQueue(state.workDir).Pending().empty());
  // The audit trail names the medium and its own ID, never the queue's file.
  const std::string audit = Audit();
  EXPECT_NE(audit.find("\"event\":\"dicom-send\",\"id\":\"00001111\",\"file\":\"gazou/" +
                       store::RelativeName(kept) + "\""),
            std::string::npos)
      << audit;
  EXPECT_EQ(audit.find("dicom_queue"), std::string::npos) << audit;
  for (const std::string& gone : {deleted, rewritten, refiled}) {
    EXPECT_NE(audit.find("\"event\":\"dicom-withdraw\",\"id\":\"00001111\",\"file\":\"gazou/" +
                         store::RelativeName(gone) + "\""),
              std::string::npos)
        << gone << "\n"
        << audit;
  }
  station.Stop();
}

// A still given another ID stays under the old one as well: "send all" of
// the old ID passes over it and says so; sent alone, it is asked first.
TEST_F(DicomStationTest, ARefiledStillGoesOnlyWhenAskedForAlone) {
  if (!HaveServers()) {
    GTEST_SKIP() << "Orthanc is not installed (scripts/setup.sh installs it)";
  }
  Orthanc pacs;
  ASSERT_TRUE(pacs.Start());
  UseArchive(pacs);
  DicomStation& station = InstallDicom(mainWindow);
  Settle();
  const std::string stays = FileStill(1111, "20261215090000");
  const std::string refiled = FileStill(1111, "20261215090001");
  const std::string copy = store::NameUnderId(refiled, 2222);
  std::filesystem::copy_file(refiled, copy);
  ASSERT_TRUE(state.index.Append(copy));
  ASSERT_FALSE(window::RecordAudit(
      state, {store::AuditKind::kChangeId, 2222, copy, 1111, 2222, "", refiled}));

  SendAndWait(station, gallery::kSendIdToArchive, stays);
  ASSERT_EQ(pacs.InstanceIds().size(), 1u);
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_NE(prompts.messages[0].find(std::filesystem::path(refiled).filename().string()),
            std::string::npos)
      << prompts.messages[0];

  prompts.answerYes = false;
  SendAndWait(station, gallery::kSendToArchive, refiled);
  EXPECT_EQ(prompts.questions.size(), 1u);
  EXPECT_EQ(pacs.InstanceIds().size(), 1u);
  prompts.answerYes = true;
  SendAndWait(station, gallery::kSendToArchive, refiled);
  EXPECT_EQ(prompts.questions.size(), 2u);
  EXPECT_EQ(pacs.InstanceIds().size(), 2u);
  station.Stop();
}

// Two worklist examinations of one patient on one day, and a restart
// between taking and sending: each medium arrives under its own
// examination's accession number and study, with the RIS's own patient ID.
TEST_F(DicomStationTest, EachMediumGoesUnderItsOwnExaminationAcrossARestart) {
  if (!HaveServers()) {
    GTEST_SKIP() << "Orthanc is not installed (scripts/setup.sh installs it)";
  }
  const auto examination = [](const char* accession, const char* study) {
    store::PatientRecord patient;
    patient.patientId = "01234";
    patient.patientName = "Sato^Hanako";
    patient.accessionNumber = accession;
    patient.studyInstanceUid = study;
    return patient;
  };
  ASSERT_FALSE(state.examinations.Begin(1234, "20261215090000",
                                        examination("A1", "1.2.826.0.1.3680043.2.1.1")));
  const std::string morning = FileStill(1234, "20261215091500");
  ASSERT_FALSE(state.examinations.Begin(77, "20261215093000", std::nullopt));
  ASSERT_FALSE(state.examinations.Begin(1234, "20261215140000",
                                        examination("A2", "1.2.826.0.1.3680043.2.1.2")));
  FileStill(1234, "20261215141500");
  // Past midnight, the afternoon's examination is still the open one.
  FileStill(1234, "20261216001000");
  // A still of the same ID before any examination of it goes under the ID alone.
  FileStill(1234, "20261214120000");

  Orthanc pacs;
  ASSERT_TRUE(pacs.Start());
  {
    // The station starts again on the same folder.
    window::MainWindowState later(dir.path());
    ASSERT_FALSE(later.examinations.Load());
    ASSERT_TRUE(later.index.Rebuild());
    UseArchiveAt(later, pacs.dicomPort());
    window::MainWindow laterWindow(later, prompts, trash);
    DicomStation& station = InstallDicom(laterWindow);
    later.menuMedia = morning;
    laterWindow.OnCommand(gallery::kSendIdToArchive);
    station.WaitForSending();
    Settle();
    station.Stop();
  }
  EXPECT_TRUE(prompts.messages.empty()) << prompts.messages.front();
  std::map<std::string, std::string> accessionOf;  // ContentTime → AccessionNumber
  for (const std::string& tags : Arrived(pacs)) {
    const auto field = [&](const std::string& name) {
      const std::string key = "\"" + name + "\" : \"";
      const auto at = tags.find(key);
      return at == std::string::npos
                 ? std::string("?")
                 : tags.substr(at + key.size(), tags.find('"', at + key.size()) - at - key.size());
    };
    accessionOf[field("ContentDate") + field("ContentTime")] =
        field("PatientID") + " " + field("AccessionNumber") + " " + field("StudyInstanceUID");
  }
  const std::map<std::string, std::string> expected = {
      {"20261215091500", "01234 A1 1.2.826.0.1.3680043.2.1.1"},
      {"20261215141500", "01234 A2 1.2.826.0.1.3680043.2.1.2"},
      {"20261216001000", "01234 A2 1.2.826.0.1.3680043.2.1.2"},
  };
  for (const auto& [taken, sentAs] : expected) {
    EXPECT_EQ(accessionOf[taken], sentAs) << taken;
  }
  ASSERT_EQ(accessionOf.count("20261214120000"), 1u);
  EXPECT_EQ(accessionOf["20261214120000"].substr(0, 12), "00001234  2.")
      << accessionOf["20261214120000"];
}

// The progress pop-up goes when its run ends and does not come back on its own.
TEST_F(DicomStationTest, TheProgressPopUpClosesWhenTheRunEnds) {
  if (!HaveServers()) {
    GTEST_SKIP() << "Orthanc is not installed (scripts/setup.sh installs it)";
  }
  Orthanc pacs;
  ASSERT_TRUE(pacs.Start());
  UseArchive(pacs);
  DicomStation& station = InstallDicom(mainWindow);
  Settle();
  SendAndWait(station, gallery::kSendToArchive, FileStill(4321, "20261215090000"));
  ASSERT_EQ(pacs.InstanceIds().size(), 1u);
  // Longer than the pop-up's own wait before it shows itself (4 s).
  for (int i = 0; i < 500; ++i) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(station.progress()->isVisible()) << "after " << i * 10 << " ms";
  }
  station.Stop();
}

// The menu button's list of what waits: patient, medium, since when, the
// last error; "削除" asks and takes the object out, "今すぐ送信" sends the rest.
TEST_F(DicomStationTest, TheQueueListShowsWhatWaitsAndRemovesOrSendsIt) {
  if (!HaveServers()) {
    GTEST_SKIP() << "Orthanc is not installed (scripts/setup.sh installs it)";
  }
  Orthanc pacs;  // down at first
  UseArchive(pacs);
  DicomStation& station = InstallDicom(mainWindow);
  station.setLimits({3, 10});
  Settle();
  FileStill(1111, "20261215090000");
  SendAndWait(station, gallery::kSendIdToArchive, FileStill(1111, "20261215090001"));
  ASSERT_EQ(dicom::SendQueue(state.workDir).Pending().size(), 2u);
  prompts.messages.clear();

  bool started = false;
  std::string removed;
  station.setDialogRunner([&](QDialog& dialog) {
    auto& list = dynamic_cast<ArchiveQueueDialog&>(dialog);
    EXPECT_EQ(list.table()->rowCount(), 2);
    EXPECT_EQ(list.table()->item(0, 0)->text().toStdString(), "00001111");
    removed = list.table()->item(0, 1)->text().toStdString();
    EXPECT_TRUE(removed == "0000111120261215090000.jpg" || removed == "0000111120261215090001.jpg")
        << removed;
    EXPECT_FALSE(list.table()->item(0, 2)->text().isEmpty());
    EXPECT_TRUE(list.table()->item(0, 3)->text().contains(QStringLiteral("cannot be reached")));
    list.table()->selectRow(0);
    prompts.answerYes = false;
    list.removeButton()->click();
    EXPECT_EQ(list.table()->rowCount(), 2);
    prompts.answerYes = true;
    list.removeButton()->click();
    EXPECT_EQ(list.table()->rowCount(), 1);
    started = pacs.Start();
    list.sendNowButton()->click();
    EXPECT_TRUE(Pump([&] { return !station.Sending() && list.table()->rowCount() == 0; }));
    return QDialog::Accepted;
  });
  mainWindow.OnCommand(window::kArchiveQueueItem);
  ASSERT_TRUE(started);
  EXPECT_EQ(prompts.questions.size(), 2u);
  const std::vector<std::string> arrived = Arrived(pacs);
  ASSERT_EQ(arrived.size(), 1u);
  const std::string other = removed.ends_with("090000.jpg") ? "090001" : "090000";
  EXPECT_NE(arrived[0].find("\"ContentTime\" : \"" + other + "\""), std::string::npos)
      << arrived[0];
  EXPECT_NE(Audit().find("removed from the queue by the user"), std::string::npos) << Audit();
  station.Stop();
}

}  // namespace
}  // namespace tovira::hospital
