/*
 * Recordings are made with ffmpeg or the station's own movie writer, turned into DICOM video
 * objects by WriteMovieObject, and read back with DCMTK. The H.264 stream is then joined from the
 * object's fragments and given to ffprobe or a decoder, so that what the header claims is held
 * against what can be decoded. Other tests damage the input, stop the work half way or block its
 * output files, and check which files remain. One sends objects through the queue to a local
 * Orthanc and asks it what it stored. Each test works in its own temporary folder.
 */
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
#include "tests/dicom/H264Streams.h"
#include "tests/store/TempDir.h"
#include "tests/support/LocalServers.h"

namespace tovira::dicom {
namespace {

using test::Output;
using tovira::test::TempDir;

// A recording as the station writes them: WMV2 in ASF, 30 frames/s, of
// FFmpeg's test pattern or, when `noise`, of noise that compresses badly.
std::string Recording(const TempDir& dir, int frames, bool noise = false) {
  // The name is fixed, so a second call in the same folder replaces the first recording.
  const std::string path = dir.path() + "/0000123420260318120000.wmv";
  // The text holds the input and also the quality options, since both differ between the two
  // kinds. Random brightness leaves the encoder little to predict from, and with -q:v 2 a short
  // recording already grows large.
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
  // Kept as text because it is looked for in ffprobe's printed output.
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
  // The recording comes from a shell command, so its existence is checked before anything is
  // concluded from the object.
  ASSERT_TRUE(std::filesystem::exists(movie));
  const std::string out = dir.path() + "/movie.dcm";
  // Under a umask of 022 a file created with the usual mode would be readable by others, 0644. The
  // 0600 expected below can then come only from the writer, not from the environment the test runs
  // in. The old umask is put back afterwards, as it belongs to the whole process.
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
  // A missing tag gives an empty string, so it fails the comparison instead of ending the test.
  const auto text = [&](const DcmTagKey& tag) {
    OFString value;
    set.findAndGetOFStringArray(tag, value);
    return std::string(value.c_str());
  };
  EXPECT_EQ(text(DCM_SOPClassUID), kVideoEndoscopicImageStorage);
  EXPECT_EQ(text(DCM_NumberOfFrames), std::to_string(c.frames));
  EXPECT_EQ(text(DCM_CineRate), "30");
  EXPECT_EQ(text(DCM_PhotometricInterpretation), "YBR_PARTIAL_420");
  // The typed number 1234 is filled up with zeros to eight digits.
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
  // Item 0 of the sequence is the offset table and the fragments follow from item 1. Two items are
  // therefore the least a video can have, and more than two mean several fragments.
  ASSERT_GE(sequence->card(), 2u);
  DcmPixelItem* offsets = nullptr;
  ASSERT_TRUE(sequence->getItem(offsets, 0).good());
  EXPECT_EQ(offsets->getLength(), 0u);
  EXPECT_EQ(sequence->card() > 2, c.severalFragments) << sequence->card() - 1 << " fragments";
  const std::string stream = dir.path() + "/stream.h264";
  {
    // The inner block closes the file, and so writes out what is buffered, before ffprobe opens
    // it.
    std::ofstream h264(stream, std::ios::binary);
    for (unsigned long i = 1; i < sequence->card(); ++i) {
      DcmPixelItem* fragment = nullptr;
      ASSERT_TRUE(sequence->getItem(fragment, i).good());
      // Only the last fragment may be shorter; those before it must hold exactly 4194304 bytes.
      if (i + 1 < sequence->card()) {
        EXPECT_EQ(fragment->getLength(), 4u * 1024 * 1024) << "fragment " << i;
      }
      Uint8* bytes = nullptr;
      // The bytes stay the property of the pixel item, so they are written out while the object is
      // loaded and are not freed here.
      fragment->getUint8Array(bytes);
      h264.write(reinterpret_cast<const char*>(bytes), fragment->getLength());
    }
  }
  // A bare H.264 stream has no header that tells its number of frames. With -count_frames ffprobe
  // decodes the stream and counts, so nb_read_frames is what a decoder really gets.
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

// The test pattern has to fit into a single fragment, while 45 frames of noise at 640x480 have to
// exceed 4 MB and so exercise the splitting.
INSTANTIATE_TEST_SUITE_P(
    Recordings, DicomMovieObjectTest,
    testing::Values(MovieCase{"TestPattern", 75, false, "320", false},
                    MovieCase{"NoiseLongerThanOneFragment", 45, true, "640", true}),
    [](const testing::TestParamInfo<MovieCase>& param) { return param.param.name; });

TEST(DicomMovieTest, ADamagedRecordingIsToldAndLeavesNoFile) {
  TempDir dir;
  dir.WriteFile("broken.wmv", std::string(4096, '\x30'));
  // One file exists but holds no movie, the other does not exist. Both must give an error and
  // leave nothing under the object's name.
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
  // The callback answers true to go on. It does so four times and refuses at the fifth, and a
  // count of exactly 5 shows that the work does not ask again after a refusal.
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
  // With the object's place blocked the stream is still seen, because it is encoded before the
  // object is written. With the stream's own place blocked there is no file to see, and the work
  // fails.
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
    // A folder under the name of a file to be written makes opening that file fail, even for a
    // user whom file permissions would not hold back.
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
          // The callback is used as a window into the running work: whenever it is asked, it notes
          // the size and mode of the stream's file. S_ISREG leaves out the folder that stands
          // there in the blocked case.
          struct stat info {};
          if (::stat(stream.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            sizes.push_back(static_cast<long long>(info.st_size));
            privateFile &= (info.st_mode & 0777) == 0600;
          }
          // Zero ends the expression before the count is touched, so the work goes on to its end.
          // With 60, the first 59 questions are answered true and the next one false.
          return c.stopAtPacket == 0 || ++asked < c.stopAtPacket;
        });
    ::umask(umask);
    EXPECT_EQ(!made.error, c.made) << c.name << ": " << made.error.value_or("");
    if (c.streamSeen) {
      ASSERT_GE(sizes.size(), 2u) << c.name;
      // A last size above the first one shows that the stream reaches the disk while the encoding
      // is still going on.
      EXPECT_GT(sizes.back(), sizes.front()) << c.name;
      EXPECT_TRUE(privateFile) << c.name;
    } else {
      EXPECT_TRUE(sizes.empty()) << c.name;
      // The reason must name the path that could not be written.
      EXPECT_NE(made.error.value_or("").find(stream), std::string::npos) << made.error.value_or("");
    }
    // The whole folder is compared, so a leftover under an unexpected name is found too. Besides
    // the recording only a finished object and the test's own blocking folder may be there.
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

// The archive takes a recording encoded again and an H.264 recording's own
// stream of 1080p at 60 frames/s, each in the transfer syntax it came in.
TEST(DicomMovieTest, TheArchiveTakesTheVideoObject) {
  if (Output("command -v Orthanc ffmpeg").empty()) {
    GTEST_SKIP() << "Orthanc or ffmpeg is not installed (scripts/setup.sh installs them)";
  }
  test::Orthanc pacs;
  ASSERT_TRUE(pacs.Start());
  TempDir work;
  // The time in the name differs by a second from that of the other recording, so the two get
  // separate names in the queue.
  const std::string mp4 = work.path() + "/0000123420260318120001.mp4";
  test::RecordStationMp4(mp4, {1920, 1080, {60, 1}, 30});
  struct Case {
    std::string movie;
    std::string_view syntax;
  };
  for (const Case& c :
       {Case{Recording(work, 30), kH264TransferSyntax}, Case{mp4, kH264Level42TransferSyntax}}) {
    SCOPED_TRACE(c.movie);
    const SendQueue queue(work.path());
    // The queue decides where the object of a recording lies, going by the file's name without its
    // folder. Written there directly, the object is found by SendQueued.
    const auto object = queue.PathFor(c.movie.substr(c.movie.rfind('/') + 1));
    ASSERT_TRUE(object);
    ASSERT_FALSE(
        WriteMovieObject(c.movie, "20260318120000", PatientOfTypedId(1234), "ENT1", *object).error);
    const SendReport report = SendQueued(
        queue, {test::Orthanc::kAeTitle, "127.0.0.1", pacs.dicomPort()}, "ENT1", {}, {}, {});
    ASSERT_FALSE(report.error) << *report.error;
    // The second pass also expects 1, so the object sent in the first must no longer be waiting in
    // the folder both passes share.
    EXPECT_EQ(report.sent, 1u);
  }
  const std::vector<std::string> ids = pacs.InstanceIds();
  ASSERT_EQ(ids.size(), 2u);
  std::set<std::string> syntaxes;
  for (const std::string& id : ids) {
    const std::string tags = pacs.Get("/instances/" + id + "/simplified-tags");
    EXPECT_NE(tags.find("\"SOPClassUID\" : \"" + std::string(kVideoEndoscopicImageStorage) + "\""),
              std::string::npos)
        << tags;
    EXPECT_NE(tags.find("\"NumberOfFrames\" : \"30\""), std::string::npos) << tags;
    syntaxes.insert(pacs.Get("/instances/" + id + "/metadata/TransferSyntax"));
  }
  // Both syntaxes must be found at the archive, which shows that neither object was converted to
  // the other's on the way.
  EXPECT_EQ(syntaxes, (std::set<std::string>{std::string(kH264TransferSyntax),
                                             std::string(kH264Level42TransferSyntax)}));
}

// ---------------------------------------------------------------------------
// H.264 recordings: their own stream goes when the archive's formats take it

// The object's encapsulated stream, its fragments joined, written to `path`.
void SaveStream(DcmFileFormat& file, const std::string& path) {
  // The assertions here leave only this function, not the test that called it. Such a test goes on
  // with whatever was written up to then.
  DcmElement* element = nullptr;
  ASSERT_TRUE(file.getDataset()->findAndGetElement(DCM_PixelData, element).good());
  OFString syntax;
  file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntax);
  DcmPixelSequence* sequence = nullptr;
  ASSERT_TRUE(
      static_cast<DcmPixelData*>(element)
          ->getEncapsulatedRepresentation(DcmXfer(syntax.c_str()).getXfer(), nullptr, sequence)
          .good());
  std::ofstream out(path, std::ios::binary);
  for (unsigned long i = 1; i < sequence->card(); ++i) {
    DcmPixelItem* fragment = nullptr;
    ASSERT_TRUE(sequence->getItem(fragment, i).good());
    Uint8* bytes = nullptr;
    fragment->getUint8Array(bytes);
    out.write(reinterpret_cast<const char*>(bytes), fragment->getLength());
  }
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Mp4Case {
  const char* name;
  test::H264MovieKind kind;
  bool station;  // made by the station's movie writer (else by libx264 as the kind says)
  bool cutOff;   // cut in the middle of its last fragment's pictures, as a crash leaves it
  std::string_view syntax;
  bool copied;
  // The time of one frame in milliseconds, as the object writes it: 1000 / 30 gives 33.3333.
  const char* frameTime;
  const char* cineRate;
};

void PrintTo(const Mp4Case& c, std::ostream* out) {
  *out << c.name;
}

class DicomMp4Test : public testing::TestWithParam<Mp4Case> {};

TEST_P(DicomMp4Test, TheStreamGoesAsItIsWhenTheArchiveTakesItElseEncodedAgain) {
  const Mp4Case& c = GetParam();
  TempDir dir;
  const std::string movie = dir.path() + "/0000123420260318120000.mp4";
  if (c.station) {
    test::RecordStationMp4(movie, c.kind);
  } else {
    test::WriteH264Movie(movie, c.kind);
  }
  // A failed assertion in the helpers above returns only from the helper, so the test has to stop
  // here by itself.
  ASSERT_FALSE(HasFatalFailure());
  if (c.cutOff) {
    const std::string whole = ReadAll(movie);
    // The recording is a fragmented MP4: the last mdat box holds the pictures of its last
    // fragment, and the mfra index follows it. The middle between the two lies inside those
    // pictures. With mdat at 1000 and mfra at 3000, for example, the first 2000 bytes stay.
    const std::size_t lastPictures = whole.rfind("mdat");
    const std::size_t index = whole.rfind("mfra");
    ASSERT_LT(lastPictures, index);
    // The movie was read whole before, since opening it here empties it. The unnamed stream closes
    // at the end of the statement, so the shortened file is complete when it is read next.
    std::ofstream(movie, std::ios::binary | std::ios::trunc)
        << whole.substr(0, (lastPictures + index) / 2);
  }
  int packets = 0;
  // The slices are taken from the recording as it now stands, after any cut, and are compared
  // further down with those in the object.
  const std::vector<std::string> recorded = test::Slices(test::Mp4Units(movie, &packets));
  ASSERT_GT(packets, 0);

  const std::string out = dir.path() + "/movie.dcm";
  const ObjectResult made =
      WriteMovieObject(movie, "20260318120000", PatientOfTypedId(1234), "ENT1", out);
  ASSERT_FALSE(made.error) << *made.error;

  DcmFileFormat file;
  ASSERT_TRUE(file.loadFile(out.c_str()).good());
  const auto text = [&](const DcmTagKey& tag) {
    OFString value;
    file.getDataset()->findAndGetOFStringArray(tag, value);
    return std::string(value.c_str());
  };
  OFString syntax;
  file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntax);
  EXPECT_EQ(std::string(syntax.c_str()), c.syntax);
  EXPECT_EQ(text(DCM_FrameTime), c.frameTime);
  EXPECT_EQ(text(DCM_CineRate), c.cineRate);
  EXPECT_EQ(text(DCM_RecommendedDisplayFrameRate), c.cineRate);
  EXPECT_EQ(text(DCM_Columns), std::to_string(c.kind.width));
  EXPECT_EQ(text(DCM_Rows), std::to_string(c.kind.height));

  // A decoder gets every frame the object counts out of the stream sent.
  const std::string stream = dir.path() + "/sent.h264";
  SaveStream(file, stream);
  const test::DecodedStream decoded = test::DecodeH264File(stream);
  // For the cut recording the number of frames is not known beforehand, so the object's count is
  // held against what the decoder delivers. It must then lie strictly between 0 and the frames
  // recorded.
  EXPECT_EQ(text(DCM_NumberOfFrames), std::to_string(decoded.frames));
  EXPECT_EQ(decoded.width, c.kind.width);
  EXPECT_EQ(decoded.height, c.kind.height);
  if (c.cutOff) {
    EXPECT_GT(decoded.frames, 0);
    EXPECT_LT(decoded.frames, c.kind.frames);
  } else {
    EXPECT_EQ(decoded.frames, c.kind.frames);
  }

  const std::vector<std::string> units = test::AnnexBUnits(ReadAll(stream));
  // Two parameter sets and at least one further unit are needed before the units can be looked at
  // by index.
  ASSERT_GE(units.size(), 3u);
  if (c.copied) {
    // The parameter sets first, then the recording's own pictures, byte for byte.
    EXPECT_EQ(test::UnitType(units[0]), 7);
    EXPECT_EQ(test::UnitType(units[1]), 8);
    // The comparison is made inside EXPECT_TRUE so that a failure prints the message and not the
    // binary pictures.
    EXPECT_TRUE(test::Slices(units) == recorded) << "the pictures were not sent as recorded";
  } else {
    EXPECT_EQ(decoded.profile, FF_PROFILE_H264_HIGH);
    EXPECT_FALSE(test::Slices(units) == recorded) << "the pictures were not encoded again";
  }
}

// The encoder's parameters come before the pixel format here, the other way round than in the
// struct, so that a case can give parameters and leave the format at 4:2:0.
test::H264MovieKind Kind(int width, int height, AVRational rate, int frames,
                         const char* profile = "high", const char* x264Params = "",
                         AVPixelFormat pixels = AV_PIX_FMT_YUV420P) {
  return {width, height, rate, frames, profile, pixels, x264Params};
}

// Small pictures also get the level 4.2 syntax at 60000/1001 frames/s, so the size alone does not
// decide it. There a frame lasts 1001 / 60 = 16.6833 ms, and the rate of 59.94 is given rounded as
// 60.
INSTANTIATE_TEST_SUITE_P(
    Recordings, DicomMp4Test,
    testing::Values(
        // The station's recordings: at up to 30 frames/s level 4.1, 1080p at
        // 60 frames/s needs level 4.2.
        Mp4Case{"StationAt30", Kind(640, 480, {30, 1}, 45), true, false, kH264TransferSyntax, true,
                "33.3333", "30"},
        Mp4Case{"StationFullHdAt60", Kind(1920, 1080, {60, 1}, 70), true, false,
                kH264Level42TransferSyntax, true, "16.6667", "60"},
        Mp4Case{"StationAt5994", Kind(320, 240, {60000, 1001}, 70), true, false,
                kH264Level42TransferSyntax, true, "16.6833", "60"},
        // Subsets of High profile, and quantiser matrices in the parameter set.
        Mp4Case{"MainAt25", Kind(320, 240, {25, 1}, 30, "main"), false, false, kH264TransferSyntax,
                true, "40.0000", "25"},
        Mp4Case{"ConstrainedBaseline", Kind(320, 240, {30, 1}, 30, "baseline"), false, false,
                kH264TransferSyntax, true, "33.3333", "30"},
        Mp4Case{"HighWithScalingMatrices", Kind(320, 240, {30, 1}, 30, "high", "cqm=jvt"), false,
                false, kH264TransferSyntax, true, "33.3333", "30"},
        // Beyond the archive's formats: encoded again as High profile, level 4.1.
        Mp4Case{"High444", Kind(320, 240, {30, 1}, 30, "high444", "", AV_PIX_FMT_YUV444P), false,
                false, kH264TransferSyntax, false, "33.3333", "30"},
        Mp4Case{"Interlaced", Kind(320, 240, {30, 1}, 30, "high", "interlaced=1"), false, false,
                kH264TransferSyntax, false, "33.3333", "30"},
        Mp4Case{"LevelBeyond42", Kind(320, 240, {30, 1}, 30, "high", "level=5.1"), false, false,
                kH264TransferSyntax, false, "33.3333", "30"},
        // Cut off by a crash: what can be decoded is encoded again.
        Mp4Case{"CutOff", Kind(320, 240, {30, 1}, 90), true, true, kH264TransferSyntax, false,
                "33.3333", "30"}),
    [](const testing::TestParamInfo<Mp4Case>& param) { return param.param.name; });

}  // namespace
}  // namespace tovira::dicom
