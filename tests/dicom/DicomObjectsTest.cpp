/*
 * Writes DICOM objects from generated stills and a short movie, loads them back with DCMTK and
 * compares their tags, UIDs and pixels with the input. WriteStill makes the JPEG input and Text
 * reads a tag back, so a test states what the file on disk holds and not only what the writer
 * returned. Each test works in its own TempDir. The tests run outside programs through the shell:
 * ffmpeg makes the movie, and dcmdump reads a finished object as a second opinion. DCMTK's
 * osconfig.h has to come before its other headers.
 */
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <string>
#include <vector>

#include "dicom/DicomObjects.h"
#include "tests/store/TempDir.h"
#include "tests/support/LocalServers.h"

namespace tovira::dicom {
namespace {

using test::Output;
using tovira::test::TempDir;

// Random noise with a filled circle gives a picture in which a shifted, swapped or recompressed
// image shows up in a pixel comparison. The random generator moves on with each call, so two
// stills made in one test differ. The checks in this helper are EXPECT because gtest's ASSERT
// macros need a function that returns void.
std::string WriteStill(const TempDir& dir, const std::string& name, bool progressive = false) {
  cv::Mat picture(480, 640, CV_8UC3);
  cv::randu(picture, cv::Scalar::all(0), cv::Scalar::all(255));
  cv::circle(picture, {320, 240}, 100, cv::Scalar(20, 200, 90), -1);
  const std::string path = dir.path() + "/" + name;
  std::vector<int> options = {cv::IMWRITE_JPEG_QUALITY, 90};
  // OpenCV reads the options as a flat list of key and value pairs, so additions must come in
  // twos.
  if (progressive) {
    options.insert(options.end(), {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
  }
  EXPECT_TRUE(cv::imwrite(path, picture, options));
  return path;
}

// Reads all values of a tag, joined by backslashes, which is why ImageType can be compared as one
// string. The status is ignored: a missing tag gives an empty string and fails in the caller's
// comparison.
std::string Text(DcmDataset& set, const DcmTagKey& tag) {
  OFString value;
  set.findAndGetOFStringArray(tag, value);
  return value.c_str();
}

TEST(DicomStillTest, CarriesThePatientTheStudyAndTheStillsOwnJpegStream) {
  TempDir dir;
  // The name carries 00001234 while the patient below is P-0042, so the PatientID check also shows
  // that the ID comes from the Patient and not from the file name.
  const std::string still = WriteStill(dir, "0000123420260318120000.jpg");
  Patient patient;
  patient.patientId = "P-0042";
  patient.patientName = "Yamada^Taro";
  patient.birthDate = "19700101";
  patient.sex = "M";
  patient.accessionNumber = "ACC77";
  patient.studyInstanceUid = "1.2.3.4.5";
  patient.characterSet = "ISO_IR 192";
  const std::string out = dir.path() + "/still.dcm";
  const ObjectResult result = WriteStillObject(still, "20260318120000", patient, "ENT1", out);
  // Everything below reads the written file, so the test stops here if there is none.
  ASSERT_FALSE(result.error) << *result.error;
  EXPECT_FALSE(std::filesystem::exists(out + ".part"));
  // It holds a patient's name and picture: the station's user's only.
  struct stat info {};
  ASSERT_EQ(::stat(out.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also holds and leaves the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  DcmFileFormat file;
  ASSERT_TRUE(file.loadFile(out.c_str()).good());
  DcmDataset& set = *file.getDataset();
  // The time handed in is split: 20260318120000 gives StudyDate 20260318 and ContentTime 120000.
  // The instance UID is compared with the one in the result, so the caller and the file must agree
  // on it.
  const std::pair<DcmTagKey, std::string> expected[] = {
      {DCM_SOPClassUID, std::string(kVlEndoscopicImageStorage)},
      {DCM_SOPInstanceUID, result.sopInstanceUid},
      {DCM_SpecificCharacterSet, "ISO_IR 192"},
      {DCM_Modality, "ES"},
      {DCM_PatientID, "P-0042"},
      {DCM_PatientName, "Yamada^Taro"},
      {DCM_PatientBirthDate, "19700101"},
      {DCM_PatientSex, "M"},
      {DCM_AccessionNumber, "ACC77"},
      {DCM_StudyInstanceUID, "1.2.3.4.5"},
      {DCM_StudyDate, "20260318"},
      {DCM_ContentTime, "120000"},
      {DCM_StationName, "ENT1"},
      {DCM_ImageType, "ORIGINAL\\PRIMARY"},
      {DCM_PhotometricInterpretation, "YBR_FULL_422"},
      {DCM_LossyImageCompression, "01"},
  };
  for (const auto& [tag, value] : expected) {
    EXPECT_EQ(Text(set, tag), value) << DcmTag(tag).getTagName();
  }
  // The zeros make a missing tag fail the checks below. Rows is the height, the first argument of
  // the cv::Mat in WriteStill.
  Uint16 rows = 0, columns = 0;
  set.findAndGetUint16(DCM_Rows, rows);
  set.findAndGetUint16(DCM_Columns, columns);
  EXPECT_EQ(rows, 480);
  EXPECT_EQ(columns, 640);
  // The meta header of a DICOM file is itself in explicit little endian, whatever the dataset
  // uses. The JPEG syntax of the dataset is named in the TransferSyntaxUID element.
  EXPECT_EQ(file.getMetaInfo()->getOriginalXfer(), EXS_LittleEndianExplicit);
  OFString syntax;
  file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntax);
  EXPECT_EQ(std::string(syntax.c_str()), kJpegBaselineTransferSyntax);
  // 2.25. is the root for UIDs derived from a UUID, and DICOM allows a UID at most 64 characters.
  EXPECT_TRUE(result.sopInstanceUid.starts_with("2.25."));
  EXPECT_LE(result.sopInstanceUid.size(), 64u);

  // The fragment decodes to exactly the still's pixels.
  DcmElement* element = nullptr;
  ASSERT_TRUE(set.findAndGetElement(DCM_PixelData, element).good());
  // The sequence and its items belong to the loaded file, so nothing is freed here and file must
  // outlive them.
  DcmPixelSequence* sequence = nullptr;
  ASSERT_TRUE(static_cast<DcmPixelData*>(element)
                  ->getEncapsulatedRepresentation(EXS_JPEGProcess1, nullptr, sequence)
                  .good());
  // Item 0 of encapsulated pixel data is the offset table; item 1 is the picture, here in a single
  // fragment.
  ASSERT_EQ(sequence->card(), 2u);
  DcmPixelItem* fragment = nullptr;
  ASSERT_TRUE(sequence->getItem(fragment, 1).good());
  Uint8* bytes = nullptr;
  ASSERT_TRUE(fragment->getUint8Array(bytes).good());
  // Fragments have an even length, so a pad byte may follow the JPEG data. That is why the decoded
  // pixels are compared and not the bytes.
  const std::vector<uchar> stream(bytes, bytes + fragment->getLength());
  const cv::Mat fromObject = cv::imdecode(stream, cv::IMREAD_COLOR);
  const cv::Mat fromStill = cv::imread(still, cv::IMREAD_COLOR);
  ASSERT_FALSE(fromObject.empty());
  // NORM_INF is the largest difference in any channel of any pixel, so 0 means the two pictures
  // are identical.
  EXPECT_EQ(cv::norm(fromObject, fromStill, cv::NORM_INF), 0.0);

  // dcmdump reads the whole object without a complaint.
  const std::string command = "dcmdump -q +E '" + out + "' > '" + dir.path() + "/dump.txt' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(DicomStillTest, ATypedIdMakesOneStudyADayAndTheSameStillTheSameInstance) {
  TempDir dir;
  const std::string still = WriteStill(dir, "0000123420260318120000.jpg");
  const Patient typed = PatientOfTypedId(1234);
  EXPECT_EQ(typed.patientId, "00001234");
  // Makes an object of the same still for the given time and returns its study UID, read from the
  // file, with its instance UID. Only the time and the output path vary between calls.
  const auto study = [&](const std::string& out, std::string_view when) {
    const ObjectResult result = WriteStillObject(still, when, typed, "ENT1", out);
    EXPECT_FALSE(result.error);
    DcmFileFormat file;
    EXPECT_TRUE(file.loadFile(out.c_str()).good());
    return std::make_pair(Text(*file.getDataset(), DCM_StudyInstanceUID), result.sopInstanceUid);
  };
  const auto a = study(dir.path() + "/a.dcm", "20260318120000");
  const auto b = study(dir.path() + "/b.dcm", "20260318150000");
  const auto c = study(dir.path() + "/c.dcm", "20260319090000");
  // a and b are three hours apart on 18 March, c is on the 19th. The study UID may therefore
  // depend on the day but not on the hour.
  EXPECT_EQ(a.first, b.first);    // the same day
  EXPECT_NE(a.first, c.first);    // another day
  EXPECT_EQ(a.second, b.second);  // the same still
  EXPECT_NE(UidFromSeed("a"), UidFromSeed("b"));
}

// The archive knows an object by its instance UID and files it under the
// patient and study the object names. A medium sent again for the same
// patient and study must be the same instance (also after a restart, so the
// UID is made from what is on disk); the same medium sent under another
// patient or study must be another instance, or the archive would merge the
// two patients' objects into one.
TEST(DicomInstanceUidTest, FollowsTheMediumThePatientAndTheStudy) {
  if (Output("command -v ffmpeg").empty()) {
    GTEST_SKIP() << "ffmpeg is not installed (scripts/setup.sh installs it)";
  }
  TempDir dir;
  // The still is written while this array is built; the movie is only a path until ffmpeg fills it
  // below.
  const std::string media[] = {
      WriteStill(dir, "0000123420260318120000.jpg"),
      dir.path() + "/0000123420260318120500.wmv",
  };
  Output("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=30 -frames:v 5 -c:v wmv2 '" +
         media[1] + "'");
  Patient worklist;
  worklist.patientId = "P-0042";
  worklist.patientName = "Yamada^Taro";
  worklist.accessionNumber = "ACC77";
  worklist.studyInstanceUid = "1.2.3.4.5";
  // One change to the worklist patient, and whether the object made afterwards must keep the
  // instance and series UIDs of the unchanged one.
  struct Case {
    const char* name;
    std::function<void(Patient&)> change;
    bool sameInstance;
    std::optional<bool> sameSeries;  // nullopt: either may be right
  };
  const Case cases[] = {
      {"the same again", [](Patient&) {}, true, true},
      {"the name corrected", [](Patient& p) { p.patientName = "Yamada^Tarou"; }, true, true},
      {"another patient", [](Patient& p) { p.patientId = "P-0043"; }, false, std::nullopt},
      {"another study", [](Patient& p) { p.studyInstanceUid = "1.2.3.4.6"; }, false, false},
      {"another accession", [](Patient& p) { p.accessionNumber = "ACC78"; }, false, std::nullopt},
      {"the typed ID", [](Patient& p) { p = PatientOfTypedId(1234); }, false, false},
  };
  // Picks the writer by the file's ending and returns the instance and series UIDs. Each call
  // writes over the same object.dcm, so the UIDs are read before the next call.
  const auto make = [&](const std::string& medium, const Patient& patient) {
    const std::string out = dir.path() + "/object.dcm";
    const ObjectResult made =
        medium.ends_with(".jpg") ? WriteStillObject(medium, "20260318120000", patient, "ENT1", out)
                                 : WriteMovieObject(medium, "20260318120500", patient, "ENT1", out);
    EXPECT_FALSE(made.error) << made.error.value_or("");
    DcmFileFormat file;
    EXPECT_TRUE(file.loadFile(out.c_str()).good());
    EXPECT_EQ(Text(*file.getDataset(), DCM_SOPInstanceUID), made.sopInstanceUid);
    return std::make_pair(made.sopInstanceUid, Text(*file.getDataset(), DCM_SeriesInstanceUID));
  };
  for (const std::string& medium : media) {
    // The reference for all cases. The first case repeats it unchanged; without that, UIDs drawn
    // at random would pass every case that expects a difference.
    const auto [instance, series] = make(medium, worklist);
    for (const Case& c : cases) {
      Patient patient = worklist;
      c.change(patient);
      const auto [otherInstance, otherSeries] = make(medium, patient);
      EXPECT_EQ(otherInstance == instance, c.sameInstance) << medium << ": " << c.name;
      // This asks whether an expectation is set, not whether it is true: a case holding false
      // still enters and requires different series.
      if (c.sameSeries) {
        EXPECT_EQ(otherSeries == series, *c.sameSeries) << medium << ": " << c.name;
      }
    }
  }
}

TEST(DicomStillTest, WhatCannotBeSentIsToldAndLeavesNoFile) {
  TempDir dir;
  // The bytes begin like a JPEG, so a look at the signature alone would accept the file; only
  // reading further shows there is no picture.
  dir.WriteFile("broken.jpg", "\xff\xd8\xff\xe0 not a picture");
  const std::string progressive = WriteStill(dir, "progressive.jpg", /*progressive=*/true);
  // Three kinds of failure: a damaged file, a readable JPEG that is progressive while the object
  // declares baseline, and a file that does not exist.
  const std::string cases[] = {dir.path() + "/broken.jpg", progressive,
                               dir.path() + "/missing.jpg"};
  for (const std::string& still : cases) {
    const std::string out = dir.path() + "/out.dcm";
    const ObjectResult result =
        WriteStillObject(still, "20260318120000", PatientOfTypedId(1), "ENT1", out);
    EXPECT_TRUE(result.error) << still;
    EXPECT_FALSE(std::filesystem::exists(out)) << still;
    EXPECT_FALSE(std::filesystem::exists(out + ".part")) << still;
  }
}

}  // namespace
}  // namespace tovira::dicom
