// The station's DICOM side on a real window (offscreen) against a real
// Orthanc and DCMTK's worklist server on loopback.

#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "dicom/DicomSender.h"
#include "gallery/PictureMenus.h"
#include "output/CWorklistDlg.h"
#include "output/DicomStation.h"
#include "store/MediaNames.h"
#include "tests/store/TempDir.h"
#include "tests/support/LocalServers.h"
#include "tests/support/RecordingPlatform.h"
#include "window/CTovira2Dlg.h"

namespace tovira::output {
namespace {

using dicom::test::Orthanc;
using dicom::test::WorklistServer;

bool HaveServers() {
  return !dicom::test::Output("command -v Orthanc && command -v wlmscpfs").empty();
}

// Lets posted work and the worker's hand-overs run until `done` or 60 s.
template <typename Done>
bool Pump(Done done) {
  // 6000 rounds with a 10 ms sleep make up the 60 s; time spent in the events comes on top. The
  // condition is asked before each round, so one that already holds costs no wait.
  for (int i = 0; i < 6000 && !done(); ++i) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Asked once more after the loop, so a condition met in the very last round still counts as
  // success.
  return done();
}

// Lets posted work run for a short while.
void Settle() {
  // 50 rounds of 10 ms, about half a second, with no condition to end it early. It serves the
  // checks that something does not happen, where there is no event to wait for.
  for (int i = 0; i < 50; ++i) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class DicomStationTest : public testing::Test {
 protected:
  DicomStationTest() : state(dir.path()), dlg(state, prompts, trash) {}

  // A still of `id` filed in the store and the index, as the capture files it.
  std::string FileStill(int id, const char* stamp) {
    // The folder stays 2026 whatever the stamp says, so the stills stamped 2020 and 2126 lie there
    // too; what differs between them is the file name.
    const std::string relative = std::string("2026/") + store::FormatId(id) + stamp + ".jpg";
    const std::string path = store::FullPath(state.workDir, relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    cv::Mat picture(240, 320, CV_8UC3, cv::Scalar(40, 90, 160));
    // The stamp is drawn into the picture, so two stills of one ID differ in their pixels and not
    // just in their names.
    cv::putText(picture, stamp, {10, 120}, cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar::all(255));
    // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile in a
    // function that returns a string.
    EXPECT_TRUE(cv::imwrite(path, picture));
    EXPECT_TRUE(state.index.Append(path));
    return path;
  }

  // Points the station at this Orthanc on loopback. The port can be asked before Start(), which
  // lets a test configure an archive that is still down and bring it up later.
  void UseArchive(const Orthanc& pacs) {
    state.ConfigTable.Set(store::kArchiveOn, "1");
    state.ConfigTable.Set(store::kArchiveAeTitle, Orthanc::kAeTitle);
    state.ConfigTable.Set(store::kArchiveHost, "127.0.0.1");
    state.ConfigTable.Set(store::kArchivePort, std::to_string(pacs.dicomPort()));
    // The same title stands as the scheduled station (0040,0001) in the worklist entry of the test
    // below; change both together.
    state.ConfigTable.Set(store::kDicomStationAeTitle, "ENT1");
  }

  // Reads the whole log in one go. A log that does not exist yields an empty string, so a search
  // in it fails with a plain message.
  std::string Audit() const {
    std::ifstream in(dir.path() + "/audit.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The order of these members matters: the folder exists before the state that works in it, and
  // the window, built last from the other members, is destroyed first while they are still alive.
  tovira::test::TempDir dir;
  window::MainWindowState state;
  tovira::test::RecordingPrompts prompts;
  tovira::test::RecordingTrash trash;
  window::CTovira2Dlg dlg;
};

TEST_F(DicomStationTest, WithoutSettingsNothingChanges) {
  DicomStation& station = InstallDicom(dlg);
  EXPECT_FALSE(dlg.hooks().PickFromWorklist);
  for (const int menu : {gallery::kPaneMenu, gallery::kViewMenu}) {
    // The loop runs over a member of a temporary menu. Binding to the member keeps the whole menu
    // alive until the loop ends; going through a function that returns a reference would not.
    for (const auto& item : gallery::LoadPictureMenu(menu, state.ConfigTable).items) {
      EXPECT_NE(item.id, gallery::kSendToArchive);
      // With an archive set, an entry with id -1 stands before the sending items, so its absence
      // shows that no remnant of that group is left in the menu.
      EXPECT_NE(item.id, -1);
    }
  }
  Settle();  // the start's look into the queue
  EXPECT_FALSE(station.Sending());
  // Looking into an empty queue must not create its folder, so a station without DICOM leaves no
  // trace on disk.
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/dicom_queue"));
  station.Stop();
}

// The switch alone is set, with no host or port and no InstallDicom(): the menus follow the
// settings table and nothing else that this test prepares.
TEST_F(DicomStationTest, TheMenusEndWithTheSendingItemsWhenAnArchiveIsSet) {
  state.ConfigTable.Set(store::kArchiveOn, "1");
  for (const int menu : {gallery::kPaneMenu, gallery::kViewMenu}) {
    const auto items = gallery::LoadPictureMenu(menu, state.ConfigTable).items;
    // Stops the test before size() - 3 can wrap around on a shorter list, as the size is unsigned.
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[items.size() - 3].id, -1);
    EXPECT_EQ(items[items.size() - 2].text, "PACSへ送信");
    EXPECT_EQ(items.back().id, gallery::kSendIdToArchive);
  }
  EXPECT_EQ(gallery::LoadPictureMenu(gallery::kThumbnailMenu, state.ConfigTable).items.size(), 1u);
}

// Follows one patient all the way: from the worklist server into the dialog, from there into the
// window's state, then with the stills to Orthanc, whose stored tags are read back at the end.
TEST_F(DicomStationTest, TheChosenWorklistEntryFillsTheIdAndItsPatientReachesTheArchive) {
  if (!HaveServers()) {
    GTEST_SKIP() << "Orthanc or DCMTK's tools are not installed (scripts/setup.sh installs them)";
  }
  WorklistServer ris;
  // The day is taken once and used twice, as the scheduled date of the entry and as the stamp of
  // the still that belongs to the examination.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char today[16];
  std::strftime(today, sizeof today, "%Y%m%d", &local);
  // Builds one worklist record as a text dump. The ID is woven into the other values so that they
  // can be recognised in the archive: 4321 gives the accession number A4321 and a study UID ending
  // in .4321. ISO_IR 192 declares UTF-8, which the Japanese name needs.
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
  DicomStation& station = InstallDicom(dlg);
  // Takes the place of the operator at the dialog: waits for the server's answer, selects the row,
  // presses the button and hands back the dialog's result. The row must not be touched before
  // answered() holds, since the table is filled from that answer.
  station.setDialogRunner([](QDialog& dialog) {
    auto& list = static_cast<CWorklistDlg&>(dialog);
    EXPECT_TRUE(Pump([&] { return list.answered(); }));
    EXPECT_EQ(list.table()->rowCount(), 1);
    // The ^ between the parts of a DICOM name is shown as a space.
    EXPECT_EQ(list.table()->item(0, 2)->text().toStdString(), "佐藤 花子");
    list.table()->selectRow(0);
    list.chooseButton()->click();
    return dialog.result();
  });
  ASSERT_TRUE(dlg.hooks().PickFromWorklist);
  EXPECT_EQ(dlg.hooks().PickFromWorklist(&dlg), 4321);
  ASSERT_TRUE(state.pickedPatient);
  // The keypad closed on that ID: the examination is the entry's patient.
  state.examinationPatients[4321] = state.pickedPatient->second;

  // Today's still belongs to the examination; a still of the same ID from
  // another day does not.
  const std::string otherDay = FileStill(4321, "20200318120000");
  state.menuMedia = FileStill(4321, (std::string(today) + "120000").c_str());
  dlg.OnCommand(gallery::kSendIdToArchive);
  ASSERT_TRUE(Pump([&] { return !station.Sending(); }));
  station.WaitForSending();
  Pump([&] { return !station.progress()->isVisible(); });
  // The streamed text is evaluated on failure alone, so front() is not called on an empty list.
  EXPECT_TRUE(prompts.messages.empty()) << prompts.messages.front();
  const auto ids = pacs.InstanceIds();
  // Both stills go out, the one from the other day too; the loop below checks that it goes without
  // the entry's data.
  ASSERT_EQ(ids.size(), 2u);
  std::string tags;
  for (const std::string& instance : ids) {
    const std::string sent = pacs.Get("/instances/" + instance + "/simplified-tags");
    // Tells the two instances apart by their study date, as the order in which the archive lists
    // them is not relied on. The spaces around the colon belong to the text Orthanc returns.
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
  // The audit log writes the ID padded to eight digits: 4321 becomes 00004321.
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
  DicomStation& station = InstallDicom(dlg);
  station.setLimits({3, 10});
  // Two stills of the same ID, one second apart. The menu is opened on the second, and sending by
  // ID has to queue both, hence the 2 in the message and in the queue.
  FileStill(77, "20260318120000");
  state.menuMedia = FileStill(77, "20260318120001");
  dlg.OnCommand(gallery::kSendIdToArchive);
  // Waits for both conditions, since the end of sending and the message need not come in the same
  // round of events.
  ASSERT_TRUE(Pump([&] { return !station.Sending() && !prompts.messages.empty(); }));
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_NE(prompts.messages[0].find("cannot be reached"), std::string::npos)
      << prompts.messages[0];
  EXPECT_NE(prompts.messages[0].find("未送信の2件"), std::string::npos) << prompts.messages[0];
  // A second SendQueue over the same work folder sees the two entries, so what waits is kept on
  // disk and not just in the station's memory.
  EXPECT_EQ(dicom::SendQueue(state.workDir).Pending().size(), 2u);

  // A retry in the background while it is still down says nothing again.
  station.SendWaiting();
  station.WaitForSending();
  Settle();
  EXPECT_EQ(prompts.messages.size(), 1u);

  // The archive comes up on the port that was configured while it was down, so the settings need
  // no change.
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

// A reference copy (another patient's picture under a set's number) and a
// recording that was never kept are not examination records: nothing of
// them is queued, and the message says why.
TEST_F(DicomStationTest, ReferencePicturesAndUnkeptRecordingsAreNeverSent) {
  if (!HaveServers()) {
    GTEST_SKIP() << "Orthanc is not installed (scripts/setup.sh installs it)";
  }
  Orthanc pacs;  // not started: nothing may reach it anyway
  UseArchive(pacs);
  DicomStation& station = InstallDicom(dlg);
  station.setLimits({3, 10});
  struct Case {
    int id;
    const char* stamp;
    const char* reason;
  };
  // The first case is recognised by its ID, with an ordinary stamp; the second by its stamp, whose
  // year 2126 lies a hundred years after the 2026 of the first, with an ordinary ID.
  for (const Case& c : {Case{93000000, "20260318120000", "reference picture"},
                        Case{77, "21260318120000", "not kept"}}) {
    // The wait below ends on a non-empty list, so a message left from the previous case would end
    // it too early and be checked against the wrong reason.
    prompts.messages.clear();
    state.menuMedia = FileStill(c.id, c.stamp);
    dlg.OnCommand(gallery::kSendToArchive);
    ASSERT_TRUE(Pump([&] { return !station.Sending() && !prompts.messages.empty(); }));
    EXPECT_NE(prompts.messages[0].find(c.reason), std::string::npos) << prompts.messages[0];
    EXPECT_TRUE(dicom::SendQueue(state.workDir).Pending().empty()) << c.stamp;
  }
  station.Stop();
}

}  // namespace
}  // namespace tovira::output
