/*
 * Checks the way from a still to an archive: the peer settings, the queue on disk and the sending,
 * with a local Orthanc as the receiver. StillAt makes a picture, Queue turns it into an object at
 * the path the SendQueue gives, and SendQueued then delivers what is pending. The tests compare
 * the report with what the queue still holds and with what Orthanc returns when asked. Tests that
 * need Orthanc are skipped where it is not installed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "dicom/DicomObjects.h"
#include "dicom/DicomSender.h"
#include "tests/store/TempDir.h"
#include "tests/support/LocalServers.h"

namespace tovira::dicom {
namespace {

using test::Orthanc;
using tovira::test::TempDir;

TEST(DicomPeerTest, OnlyAWholeAndValidPeerIsUsed) {
  struct Case {
    const char* ae;
    const char* host;
    const char* port;
    bool valid;
  };
  // An AE title has at most 16 characters, and SEVENTEEN_LETTERS has 17; the backslash is DICOM's
  // separator between values. The trailing blank in the second row is accepted, while a title of
  // blanks alone is not. Ports run from 1 to 65535, so 0 and 65536 lie just outside, and 104x must
  // fail as a whole and not be read as 104.
  const Case cases[] = {
      {"PACS", "127.0.0.1", "104", true},
      {"ARCHIVE_01 ", "pacs.clinic.local", "11112", true},
      {"", "127.0.0.1", "104", false},                   // no AE title
      {"    ", "127.0.0.1", "104", false},               // only spaces
      {"SEVENTEEN_LETTERS", "127.0.0.1", "104", false},  // too long
      {"PA\\CS", "127.0.0.1", "104", false},             // backslash
      {"PACS", "", "104", false},                        // no host
      {"PACS", "bad host", "104", false},                // blank in the host
      {"PACS", "127.0.0.1", "0", false},
      {"PACS", "127.0.0.1", "65536", false},
      {"PACS", "127.0.0.1", "104x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckedPeer(c.ae, c.host, c.port).has_value(), c.valid)
        << c.ae << " " << c.host << " " << c.port;
  }
}

// Pure noise, 480 wide and 360 high. Successive calls draw different noise, so two stills have
// different pixels as well as different names.
std::string StillAt(const TempDir& dir, const std::string& name) {
  cv::Mat picture(360, 480, CV_8UC3);
  cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(255));
  const std::string path = dir.path() + "/" + name;
  EXPECT_TRUE(cv::imwrite(path, picture));
  return path;
}

// Queues the still as an object, as the station does before it sends.
std::string Queue(const SendQueue& queue, const std::string& still, const Patient& patient) {
  // The seed is the still's path, so each still gets its own place in the queue. This UID only
  // chooses that place; the object's own instance UID is set by WriteStillObject.
  const std::string uid = UidFromSeed(still);
  const auto path = queue.PathFor(uid);
  EXPECT_TRUE(path);
  const ObjectResult made = WriteStillObject(still, "20260318120000", patient, "ENT1", *path);
  EXPECT_FALSE(made.error) << made.error.value_or("");
  return *path;
}

// The shell prints where the program is found on the PATH, and nothing if it is absent.
bool HaveOrthanc() {
  return !test::Output("command -v Orthanc").empty();
}

TEST(DicomSendTest, AStillReachesTheArchiveWithItsPatientAndItsPixels) {
  if (!HaveOrthanc()) {
    GTEST_SKIP() << "Orthanc is not installed (scripts/setup.sh installs it)";
  }
  Orthanc pacs;
  // On failure the server's own log is printed, since its folder may be gone after the test.
  ASSERT_TRUE(pacs.Start()) << test::Output("cat '" + pacs.folder() + "/orthanc.log'");
  TempDir work;
  const SendQueue queue(work.path());
  const std::string still = StillAt(work, "0000123420260318120000.jpg");
  Patient patient = PatientOfTypedId(1234);
  Queue(queue, still, patient);

  // Collects the progress calls. The check below wants one at 0 of 1, before anything is sent, and
  // one at 1 of 1.
  std::vector<std::pair<std::size_t, std::size_t>> steps;
  const SendReport report =
      SendQueued(queue, {Orthanc::kAeTitle, "127.0.0.1", pacs.dicomPort()}, "ENT1", {}, {},
                 [&](std::size_t done, std::size_t total) { steps.emplace_back(done, total); });
  ASSERT_FALSE(report.error) << *report.error;
  EXPECT_EQ(report.sent, 1u);
  // An object leaves the queue once it is delivered, so an empty queue and a sent count of 1
  // belong together.
  EXPECT_TRUE(queue.Pending().empty());
  EXPECT_EQ(steps, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 1}}));

  const std::vector<std::string> ids = pacs.InstanceIds();
  ASSERT_EQ(ids.size(), 1u);
  const std::string tags = pacs.Get("/instances/" + ids[0] + "/simplified-tags");
  // This is a plain text search, so it depends on Orthanc's spacing around the colon. The ID typed
  // as 1234 arrives padded to eight digits.
  EXPECT_NE(tags.find("\"PatientID\" : \"00001234\""), std::string::npos) << tags;
  EXPECT_NE(tags.find("\"SOPClassUID\" : \"" + std::string(kVlEndoscopicImageStorage) + "\""),
            std::string::npos)
      << tags;
  // The archive gives back the still's own JPEG stream: the same pixels.
  const std::string frame = work.path() + "/frame.jpg";
  pacs.Download("/instances/" + ids[0] + "/frames/0/raw", frame);
  const cv::Mat back = cv::imread(frame, cv::IMREAD_COLOR);
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(cv::norm(back, cv::imread(still, cv::IMREAD_COLOR), cv::NORM_INF), 0.0);
}

TEST(DicomSendTest, AnArchiveThatIsDownKeepsTheQueueAndEachObjectIsSentOnce) {
  if (!HaveOrthanc()) {
    GTEST_SKIP() << "Orthanc is not installed (scripts/setup.sh installs it)";
  }
  Orthanc pacs;  // not started yet: its port is closed
  TempDir work;
  const SendQueue queue(work.path());
  // The two names differ only in the last digit, which is enough for two seeds and so two places
  // in the queue.
  const std::string first =
      Queue(queue, StillAt(work, "0000123420260318120000.jpg"), PatientOfTypedId(1234));
  const std::string second =
      Queue(queue, StillAt(work, "0000123420260318120001.jpg"), PatientOfTypedId(1234));
  // A half-written object is never sent.
  std::filesystem::copy_file(first, first + ".part");
  // The port is read before Start() and the same peer is used after it, so the server's port must
  // be fixed from construction on.
  const Peer peer{Orthanc::kAeTitle, "127.0.0.1", pacs.dicomPort()};
  const SendLimits quick{3, 10};

  SendReport report = SendQueued(queue, peer, "ENT1", quick, {}, {});
  ASSERT_TRUE(report.error);
  EXPECT_NE(report.error->find("cannot be reached"), std::string::npos) << *report.error;
  EXPECT_EQ(report.sent, 0u);
  // Both objects remain, in the order they were queued, and the .part copy is not listed.
  EXPECT_EQ(queue.Pending(), (std::vector<std::string>{first, second}));

  // The wrong called AE title is refused by the archive: still queued.
  report = SendQueued(queue, {"OTHERPACS", "127.0.0.1", pacs.dicomPort()}, "ENT1", quick, {}, {});
  EXPECT_TRUE(report.error);

  ASSERT_TRUE(pacs.Start());
  // The server now runs, and the send below succeeds with the same host and port, so only the
  // called title can cause this failure.
  report = SendQueued(queue, {"OTHERPACS", "127.0.0.1", pacs.dicomPort()}, "ENT1", quick, {}, {});
  EXPECT_TRUE(report.error);
  EXPECT_EQ(queue.Pending().size(), 2u);

  // The failed tries must not have used up or damaged the queued objects: both go out now with the
  // right title.
  report = SendQueued(queue, peer, "ENT1", quick, {}, {});
  ASSERT_FALSE(report.error) << *report.error;
  EXPECT_EQ(report.sent, 2u);
  EXPECT_TRUE(queue.Pending().empty());
  // Sending again (a restart) finds nothing to send.
  report = SendQueued(queue, peer, "ENT1", quick, {}, {});
  EXPECT_EQ(report.sent, 0u);
  // Two instances in the archive after all five sends: no duplicates, and nothing from the .part
  // copy.
  EXPECT_EQ(pacs.InstanceIds().size(), 2u);
}

}  // namespace
}  // namespace tovira::dicom
