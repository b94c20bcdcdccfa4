#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dicom/DicomObjects.h"
#include "dicom/DicomSender.h"
#include "tests/store/TempDir.h"
#include "tests/support/LocalServers.h"

namespace tovira::dicom {
namespace {

using test::Output;
using tovira::test::TempDir;

// A recording as the station writes them: WMV2 in ASF, 30 frames/s.
std::string Recording(const TempDir& dir, int frames) {
  const std::string path = dir.path() + "/0000123420260318120000.wmv";
  Output("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=30 -frames:v " +
         std::to_string(frames) + " -c:v wmv2 -b:v 2M '" + path + "'");
  return path;
}

TEST(DicomMovieTest, ARecordingBecomesAVideoEndoscopicImageOfEveryFrameInH264) {
  if (Output("command -v ffmpeg ffprobe dcmdump").empty()) {
    GTEST_SKIP() << "ffmpeg or DCMTK's tools are not installed (scripts/setup.sh installs them)";
  }
  TempDir dir;
  const std::string movie = Recording(dir, 75);
  ASSERT_TRUE(std::filesystem::exists(movie));
  const std::string out = dir.path() + "/movie.dcm";
  const ObjectResult made =
      WriteMovieObject(movie, "20260318120000", PatientOfTypedId(1234), "ENT1", out);
  ASSERT_FALSE(made.error) << *made.error;

  DcmFileFormat file;
  ASSERT_TRUE(file.loadFile(out.c_str()).good());
  DcmDataset& set = *file.getDataset();
  const auto text = [&](const DcmTagKey& tag) {
    OFString value;
    set.findAndGetOFStringArray(tag, value);
    return std::string(value.c_str());
  };
  EXPECT_EQ(text(DCM_SOPClassUID), kVideoEndoscopicImageStorage);
  EXPECT_EQ(text(DCM_NumberOfFrames), "75");
  EXPECT_EQ(text(DCM_CineRate), "30");
  EXPECT_EQ(text(DCM_PhotometricInterpretation), "YBR_PARTIAL_420");
  EXPECT_EQ(text(DCM_PatientID), "00001234");
  EXPECT_EQ(text(DCM_Modality), "ES");
  OFString syntax;
  file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntax);
  EXPECT_EQ(std::string(syntax.c_str()), kH264TransferSyntax);
  EXPECT_EQ(std::system(("dcmdump -q +E '" + out + "' >/dev/null 2>&1").c_str()), 0);

  // The fragments together are an H.264 stream of High profile holding every frame.
  DcmElement* element = nullptr;
  ASSERT_TRUE(set.findAndGetElement(DCM_PixelData, element).good());
  DcmPixelSequence* sequence = nullptr;
  ASSERT_TRUE(static_cast<DcmPixelData*>(element)
                  ->getEncapsulatedRepresentation(EXS_MPEG4HighProfileLevel4_1, nullptr, sequence)
                  .good());
  const std::string stream = dir.path() + "/stream.h264";
  {
    std::ofstream h264(stream, std::ios::binary);
    for (unsigned long i = 1; i < sequence->card(); ++i) {
      DcmPixelItem* fragment = nullptr;
      ASSERT_TRUE(sequence->getItem(fragment, i).good());
      Uint8* bytes = nullptr;
      fragment->getUint8Array(bytes);
      h264.write(reinterpret_cast<const char*>(bytes), fragment->getLength());
    }
  }
  const std::string probe = Output(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
      "stream=codec_name,profile,width,height,nb_read_frames -of default=nw=1 '" +
      stream + "'");
  EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("profile=High"), std::string::npos) << probe;
  EXPECT_NE(probe.find("width=320"), std::string::npos) << probe;
  EXPECT_NE(probe.find("nb_read_frames=75"), std::string::npos) << probe;
}

TEST(DicomMovieTest, ADamagedRecordingIsToldAndLeavesNoFile) {
  TempDir dir;
  dir.WriteFile("broken.wmv", std::string(4096, '\x30'));
  const std::string cases[] = {dir.path() + "/broken.wmv", dir.path() + "/missing.wmv"};
  for (const std::string& movie : cases) {
    const std::string out = dir.path() + "/out.dcm";
    const ObjectResult made =
        WriteMovieObject(movie, "20260318120000", PatientOfTypedId(1), "ENT1", out);
    EXPECT_TRUE(made.error) << movie;
    EXPECT_FALSE(std::filesystem::exists(out)) << movie;
  }
}

// A stop asked while a recording is encoded ends the encoding between two
// packets: no object, and the reason says so.
TEST(DicomMovieTest, AStopEndsTheEncodingWithoutAnObject) {
  TempDir work;
  const std::string out = work.path() + "/out.dcm";
  int asked = 0;
  const ObjectResult made =
      WriteMovieObject(Recording(work, 30), "20260318120000", PatientOfTypedId(1), "ENT1", out,
                       [&asked] { return ++asked < 5; });
  ASSERT_TRUE(made.error);
  EXPECT_NE(made.error->find("stopped"), std::string::npos) << *made.error;
  EXPECT_EQ(asked, 5);
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(DicomMovieTest, TheArchiveTakesTheVideoObject) {
  if (Output("command -v Orthanc ffmpeg").empty()) {
    GTEST_SKIP() << "Orthanc or ffmpeg is not installed (scripts/setup.sh installs them)";
  }
  test::Orthanc pacs;
  ASSERT_TRUE(pacs.Start());
  TempDir work;
  const SendQueue queue(work.path());
  const auto object = queue.PathFor("movie");
  ASSERT_TRUE(object);
  ASSERT_FALSE(WriteMovieObject(Recording(work, 30), "20260318120000", PatientOfTypedId(1234),
                                "ENT1", *object)
                   .error);
  const SendReport report = SendQueued(
      queue, {test::Orthanc::kAeTitle, "127.0.0.1", pacs.dicomPort()}, "ENT1", {}, {}, {});
  ASSERT_FALSE(report.error) << *report.error;
  EXPECT_EQ(report.sent, 1u);
  const std::string instances = pacs.Get("/instances");
  const auto quote = instances.find('"');
  ASSERT_NE(quote, std::string::npos) << instances;
  const std::string id = instances.substr(quote + 1, instances.find('"', quote + 1) - quote - 1);
  const std::string tags = pacs.Get("/instances/" + id + "/simplified-tags");
  EXPECT_NE(tags.find("\"SOPClassUID\" : \"" + std::string(kVideoEndoscopicImageStorage) + "\""),
            std::string::npos)
      << tags;
  EXPECT_NE(tags.find("\"NumberOfFrames\" : \"30\""), std::string::npos) << tags;
}

}  // namespace
}  // namespace tovira::dicom
