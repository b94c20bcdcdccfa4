// Every kind of object the station makes, judged by dicom3tools' dciodvfy
// against the rules of its information object: an archive may refuse an
// object it finds wrong, or keep it and show it wrongly.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <ostream>
#include <sstream>
#include <string>

#include "dicom/DicomObjects.h"
#include "tests/dicom/H264Streams.h"
#include "tests/store/TempDir.h"
#include "tests/support/LocalServers.h"

namespace tovira::dicom {
namespace {

using test::Output;
using tovira::test::TempDir;

// A still, a WMV2 recording (encoded again) and H.264 recordings whose own
// stream goes (level 4.1, and 4.2 for 1080p at 60 frames/s).
enum class Medium { kStill, kMovie, kMp4Movie, kMp4FullHdAt60 };

struct Case {
  const char* name;
  Medium medium;
  const char* procedure;   // the worklist's, in UTF-8; nullptr: a typed ID
  const char* side;        // the side the worklist gave
  const char* laterality;  // what the object says; nullptr: no Laterality at all
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// A patient as a Japanese worklist gives one, in UTF-8.
Patient PatientOf(const Case& c) {
  if (c.procedure == nullptr) {
    return PatientOfTypedId(1234);
  }
  Patient patient;
  patient.characterSet = "ISO_IR 192";
  patient.patientId = "P-0042";
  patient.patientName = "佐藤^花子";
  patient.birthDate = "19700101";
  patient.sex = "F";
  patient.accessionNumber = "ACC77";
  patient.studyInstanceUid = "1.2.392.200036.9116.1.8.1030";
  patient.requestedProcedure = c.procedure;
  patient.laterality = c.side;
  return patient;
}

std::string MakeMedium(const TempDir& dir, Medium medium) {
  if (medium == Medium::kStill) {
    const std::string path = dir.path() + "/0000123420260318120000.jpg";
    cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(40, 90, 160));
    cv::circle(picture, {320, 240}, 100, cv::Scalar(20, 200, 90), -1);
    EXPECT_TRUE(cv::imwrite(path, picture, {cv::IMWRITE_JPEG_QUALITY, 90}));
    return path;
  }
  if (medium == Medium::kMp4Movie || medium == Medium::kMp4FullHdAt60) {
    const std::string path = dir.path() + "/0000123420260318120000.mp4";
    test::H264MovieKind kind;
    if (medium == Medium::kMp4FullHdAt60) {
      kind.width = 1920;
      kind.height = 1080;
      kind.rate = {60, 1};
    }
    test::RecordStationMp4(path, kind);
    return path;
  }
  const std::string path = dir.path() + "/0000123420260318120000.wmv";
  Output("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=30 -frames:v 15 -c:v wmv2 '" +
         path + "'");
  return path;
}

std::string ErrorLines(const std::string& report) {
  std::istringstream lines(report);
  std::string errors;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Error")) {
      errors += line + "\n";
    }
  }
  return errors;
}

class DicomConformanceTest : public testing::TestWithParam<Case> {};

TEST_P(DicomConformanceTest, DciodvfyFindsNoError) {
  if (Output("command -v dciodvfy ffmpeg").empty()) {
    GTEST_SKIP() << "dciodvfy (dicom3tools) or ffmpeg is not installed";
  }
  const Case& c = GetParam();
  TempDir dir;
  const std::string medium = MakeMedium(dir, c.medium);
  const Patient patient = PatientOf(c);
  const std::string out = dir.path() + "/object.dcm";
  ASSERT_FALSE(HasFatalFailure());
  const ObjectResult made = c.medium == Medium::kStill
                                ? WriteStillObject(medium, "20260318120000", patient, "ENT1", out)
                                : WriteMovieObject(medium, "20260318120000", patient, "ENT1", out);
  ASSERT_FALSE(made.error) << *made.error;

  const std::string report = Output("dciodvfy '" + out + "' 2>&1");
  EXPECT_EQ(ErrorLines(report), "") << report;

  // The side is told as the worklist gave it, where the object may tell one.
  DcmFileFormat file;
  ASSERT_TRUE(file.loadFile(out.c_str()).good());
  DcmElement* laterality = nullptr;
  const bool present = file.getDataset()->findAndGetElement(DCM_Laterality, laterality).good();
  ASSERT_EQ(present, c.laterality != nullptr);
  if (present) {
    OFString side;
    laterality->getOFStringArray(side);
    EXPECT_EQ(std::string(side.c_str()), c.laterality);
  }
}

// A still names no region, so it may always carry the side; a video must
// name its region, and a side only with a paired one.
INSTANTIATE_TEST_SUITE_P(
    EveryKindOfObject, DicomConformanceTest,
    testing::Values(Case{"StillOfAnEarsSide", Medium::kStill, "右耳内視鏡", "R", "R"},
                    Case{"StillOfATypedId", Medium::kStill, nullptr, "", ""},
                    Case{"MovieOfAnEarsSide", Medium::kMovie, "右耳内視鏡", "R", "R"},
                    Case{"MovieOfANosesSide", Medium::kMovie, "左鼻腔内視鏡", "L", nullptr},
                    Case{"MovieWithNoSide", Medium::kMovie, "喉頭ファイバー", "", nullptr},
                    Case{"MovieOfATypedId", Medium::kMovie, nullptr, "", nullptr},
                    Case{"Mp4MovieOfAnEarsSide", Medium::kMp4Movie, "右耳内視鏡", "R", "R"},
                    Case{"Mp4FullHdAt60OfATypedId", Medium::kMp4FullHdAt60, nullptr, "", nullptr}),
    [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

}  // namespace
}  // namespace tovira::dicom
