#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "dicom/DicomObjects.h"
#include "dicom/DicomSender.h"
#include "tests/store/TempDir.h"
#include "tests/support/LocalServers.h"

namespace tovira::dicom {
namespace {

using test::Output;
using tovira::test::TempDir;

// A recording as the station writes them: WMV2 in ASF, 30 frames/s, of
// FFmpeg's test pattern or, when `noise`, of noise that compresses badly.
std::string Recording(const TempDir& dir, int frames, bool noise = false) {
  const std::string path = dir.path() + "/0000123420260318120000.wmv";
  const std::string source = noise ? "'nullsrc=s=640x480:r=30,geq=random(1)*255:128:128' -q:v 2"
                                   : "testsrc=size=320x240:rate=30 -b:v 2M";
  Output("ffmpeg -v error -y -f lavfi -i " + source + " -frames:v " + std::to_string(frames) +
         " -c:v wmv2 '" + path + "'");
  return path;
}

struct MovieCase {
  const char* name;
  int frames;
  bool noise;
  const char* width;
  bool severalFragments;  // the stream is longer than one fragment of 4 MB
};

void PrintTo(const MovieCase& c, std::ostream* out) {
  *out << c.name;
}

class DicomMovieObjectTest : public testing::TestWithParam<MovieCase> {};

TEST_P(DicomMovieObjectTest, ARecordingBecomesAVideoEndoscopicImageOfEveryFrameInH264) {
  if (Output("command -v ffmpeg ffprobe dcmdump").empty()) {
    GTEST_SKIP() << "ffmpeg or DCMTK's tools are not installed (scripts/setup.sh installs them)";
  }
  const MovieCase& c = GetParam();
  TempDir dir;
  const std::string movie = Recording(dir, c.frames, c.noise);
  ASSERT_TRUE(std::filesystem::exists(movie));
  const std::string out = dir.path() + "/movie.dcm";
  const mode_t umask = ::umask(022);
  const ObjectResult made =
      WriteMovieObject(movie, "20260318120000", PatientOfTypedId(1234), "ENT1", out);
  ::umask(umask);
  ASSERT_FALSE(made.error) << *made.error;
  // It holds a patient's pictures: the station's user's only.
  struct stat info {};
  ASSERT_EQ(::stat(out.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  DcmFileFormat file;
  ASSERT_TRUE(file.loadFile(out.c_str()).good());
  DcmDataset& set = *file.getDataset();
  const auto text = [&](const DcmTagKey& tag) {
    OFString value;
    set.findAndGetOFStringArray(tag, value);
    return std::string(value.c_str());
  };
  EXPECT_EQ(text(DCM_SOPClassUID), kVideoEndoscopicImageStorage);
  EXPECT_EQ(text(DCM_NumberOfFrames), std::to_string(c.frames));
  EXPECT_EQ(text(DCM_CineRate), "30");
  EXPECT_EQ(text(DCM_PhotometricInterpretation), "YBR_PARTIAL_420");
  EXPECT_EQ(text(DCM_PatientID), "00001234");
  EXPECT_EQ(text(DCM_Modality), "ES");
  OFString syntax;
  file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntax);
  EXPECT_EQ(std::string(syntax.c_str()), kH264TransferSyntax);
  EXPECT_EQ(std::system(("dcmdump -q +E '" + out + "' >/dev/null 2>&1").c_str()), 0);

  // After an empty offset table, the fragments (4 MB each but the last)
  // together are an H.264 stream of High profile holding every frame.
  DcmElement* element = nullptr;
  ASSERT_TRUE(set.findAndGetElement(DCM_PixelData, element).good());
  DcmPixelSequence* sequence = nullptr;
  ASSERT_TRUE(static_cast<DcmPixelData*>(element)
                  ->getEncapsulatedRepresentation(EXS_MPEG4HighProfileLevel4_1, nullptr, sequence)
                  .good());
  ASSERT_GE(sequence->card(), 2u);
  DcmPixelItem* offsets = nullptr;
  ASSERT_TRUE(sequence->getItem(offsets, 0).good());
  EXPECT_EQ(offsets->getLength(), 0u);
  EXPECT_EQ(sequence->card() > 2, c.severalFragments) << sequence->card() - 1 << " fragments";
  const std::string stream = dir.path() + "/stream.h264";
  {
    std::ofstream h264(stream, std::ios::binary);
    for (unsigned long i = 1; i < sequence->card(); ++i) {
      DcmPixelItem* fragment = nullptr;
      ASSERT_TRUE(sequence->getItem(fragment, i).good());
      if (i + 1 < sequence->card()) {
        EXPECT_EQ(fragment->getLength(), 4u * 1024 * 1024) << "fragment " << i;
      }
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
  EXPECT_NE(probe.find(std::string("width=") + c.width), std::string::npos) << probe;
  EXPECT_NE(probe.find("nb_read_frames=" + std::to_string(c.frames)), std::string::npos) << probe;
  // Only the object stays.
  EXPECT_FALSE(std::filesystem::exists(out + ".part"));
  EXPECT_FALSE(std::filesystem::exists(out + ".stream.part"));
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, DicomMovieObjectTest,
    testing::Values(MovieCase{"TestPattern", 75, false, "320", false},
                    MovieCase{"NoiseLongerThanOneFragment", 45, true, "640", true}),
    [](const testing::TestParamInfo<MovieCase>& param) { return param.param.name; });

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

// The stream is encoded into a file beside the object, never into memory
// whole (an hour's recording gives gigabytes), and is read from there as the
// object is written. However the work ends, nothing of it stays behind.
TEST(DicomMovieTest, TheStreamGrowsOnDiskWhileEncodedAndIsGoneAfterwards) {
  enum class Blocked { kNothing, kStream, kObject };
  struct Case {
    const char* name;
    int stopAtPacket;  // 0: never
    Blocked blocked;   // a folder stands where this file is to be written
    bool made;
    bool streamSeen;
  };
  const Case cases[] = {
      {"made", 0, Blocked::kNothing, true, true},
      {"stopped", 60, Blocked::kNothing, false, true},
      {"the object cannot be written", 0, Blocked::kObject, false, true},
      {"the stream cannot be written", 0, Blocked::kStream, false, false},
  };
  for (const Case& c : cases) {
    TempDir work;
    const std::string movie = Recording(work, 90);
    const std::string out = work.path() + "/movie.dcm";
    const std::string stream = out + ".stream.part";
    const std::string blocker = c.blocked == Blocked::kObject   ? out + ".part"
                                : c.blocked == Blocked::kStream ? stream
                                                                : "";
    if (!blocker.empty()) {
      std::filesystem::create_directory(blocker);
    }
    std::vector<long long> sizes;  // of the stream's file, each time the work asked
    bool privateFile = true;
    int asked = 0;
    const mode_t umask = ::umask(022);
    const ObjectResult made =
        WriteMovieObject(movie, "20260318120000", PatientOfTypedId(1), "ENT1", out, [&] {
          struct stat info {};
          if (::stat(stream.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            sizes.push_back(static_cast<long long>(info.st_size));
            privateFile &= (info.st_mode & 0777) == 0600;
          }
          return c.stopAtPacket == 0 || ++asked < c.stopAtPacket;
        });
    ::umask(umask);
    EXPECT_EQ(!made.error, c.made) << c.name << ": " << made.error.value_or("");
    if (c.streamSeen) {
      ASSERT_GE(sizes.size(), 2u) << c.name;
      EXPECT_GT(sizes.back(), sizes.front()) << c.name;
      EXPECT_TRUE(privateFile) << c.name;
    } else {
      EXPECT_TRUE(sizes.empty()) << c.name;
      EXPECT_NE(made.error.value_or("").find(stream), std::string::npos) << made.error.value_or("");
    }
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(work.path())) {
      left.insert(entry.path().string());
    }
    std::set<std::string> expected = {movie};
    if (c.made) {
      expected.insert(out);
    }
    if (!blocker.empty()) {
      expected.insert(blocker);
    }
    EXPECT_EQ(left, expected) << c.name;
  }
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
