#include "dicom/DicomObjects.h"

#include <dcmtk/config/osconfig.h>  // first of DCMTK's headers
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmdata/libi2d/i2djpgs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "dicom/VideoStream.h"
#include "store/MediaNames.h"

namespace tovira::dicom {
namespace {

__extension__ using Uint128 = unsigned __int128;

// Two 64-bit FNV-1a hashes with different offsets: 128 bits for a 2.25 UID.
Uint128 Hash128(std::string_view text) {
  std::uint64_t a = 14695981039346656037ull;
  std::uint64_t b = 0x9e3779b97f4a7c15ull;
  for (const char c : text) {
    a = (a ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    b = (b ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    b ^= b >> 29;
  }
  return (static_cast<Uint128>(a) << 64) | b;
}

std::string Decimal(Uint128 value) {
  if (value == 0) {
    return "0";
  }
  std::string digits;
  while (value > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return digits;
}

std::string Text(const OFCondition& condition) {
  return condition.text();
}

// Puts a text attribute; an empty text gives the empty attribute that a type 2
// attribute must still be.
bool Put(DcmDataset& set, const DcmTagKey& tag, std::string_view value) {
  return set.putAndInsertString(tag, std::string(value).c_str()).good();
}

// The modules every object of the station shares: SOP common, patient,
// general study, series and equipment, the dates and the image type.
bool PutCommon(DcmDataset& set, std::string_view sopClass, const std::string& sopInstanceUid,
               std::string_view localDateTime, const Patient& patient,
               std::string_view stationAeTitle) {
  const std::string date(localDateTime.substr(0, 8));
  const std::string time(localDateTime.substr(8, 6));
  const std::string studyUid = !patient.studyInstanceUid.empty()
                                   ? patient.studyInstanceUid
                                   : UidFromSeed("study " + patient.patientId + " " + date);
  const std::string seriesUid = UidFromSeed("series " + studyUid + " ES " + std::string(sopClass));
  bool ok = true;
  if (!patient.characterSet.empty()) {
    ok &= Put(set, DCM_SpecificCharacterSet, patient.characterSet);
  }
  ok &= Put(set, DCM_SOPClassUID, sopClass);
  ok &= Put(set, DCM_SOPInstanceUID, sopInstanceUid);
  ok &= Put(set, DCM_ImageType, "ORIGINAL\\PRIMARY");
  ok &= Put(set, DCM_StudyDate, date);
  ok &= Put(set, DCM_StudyTime, time);
  ok &= Put(set, DCM_ContentDate, date);
  ok &= Put(set, DCM_ContentTime, time);
  ok &= Put(set, DCM_AcquisitionDateTime, localDateTime);
  ok &= Put(set, DCM_AccessionNumber, patient.accessionNumber);
  ok &= Put(set, DCM_Modality, "ES");
  ok &= Put(set, DCM_Manufacturer, "");
  ok &= Put(set, DCM_ReferringPhysicianName, "");
  ok &= Put(set, DCM_StationName, stationAeTitle);
  ok &= Put(set, DCM_PatientName, patient.patientName);
  ok &= Put(set, DCM_PatientID, patient.patientId);
  ok &= Put(set, DCM_PatientBirthDate, patient.birthDate);
  ok &= Put(set, DCM_PatientSex, patient.sex);
  ok &= Put(set, DCM_StudyInstanceUID, studyUid);
  ok &= Put(set, DCM_SeriesInstanceUID, seriesUid);
  ok &= Put(set, DCM_StudyID, "");
  ok &= Put(set, DCM_SeriesNumber, "1");
  ok &= Put(set, DCM_InstanceNumber, time);
  ok &= Put(set, DCM_PatientOrientation, "");
  ok &= set.insertEmptyElement(DCM_AcquisitionContextSequence).good();
  ok &= set.insertEmptyElement(DCM_AnatomicRegionSequence).good();
  return ok;
}

// The encapsulated pixel data: an empty offset table, then `bytes` in
// fragments of at most `fragmentBytes` (0: one fragment).
bool PutEncapsulated(DcmDataset& set, E_TransferSyntax syntax, const std::uint8_t* bytes,
                     std::size_t length, Uint32 fragmentBytes) {
  auto sequence = std::make_unique<DcmPixelSequence>(DcmTag(DCM_PixelData, EVR_OB));
  sequence->insert(new DcmPixelItem(DcmTag(DCM_Item, EVR_OB)));
  OFList<Uint32> offsets;
  bool ok = sequence
                ->storeCompressedFrame(offsets, const_cast<Uint8*>(bytes),
                                       static_cast<Uint32>(length), fragmentBytes)
                .good();
  auto pixelData = std::make_unique<DcmPixelData>(DCM_PixelData);
  pixelData->putOriginalRepresentation(syntax, nullptr, sequence.release());
  ok &= set.insert(pixelData.release()).good();
  return ok;
}

// Writes `file` under a temporary name renamed when complete.
std::optional<std::string> Save(DcmFileFormat& file, E_TransferSyntax syntax,
                                const std::string& outPath) {
  const std::string writing = outPath + ".part";
  const OFCondition saved = file.saveFile(writing.c_str(), syntax, EET_ExplicitLength, EGL_recalcGL,
                                          EPD_withoutPadding, 0, 0, EWM_fileformat);
  if (saved.bad() || std::rename(writing.c_str(), outPath.c_str()) != 0) {
    ::unlink(writing.c_str());
    return outPath + " could not be written: " + std::string(saved.text());
  }
  return std::nullopt;
}

}  // namespace

Patient PatientOfTypedId(int id) {
  Patient patient;
  patient.patientId = store::FormatId(id);
  return patient;
}

std::string UidFromSeed(std::string_view seed) {
  // 2.25 and the decimal form of a 128-bit number: at most 44 characters.
  return "2.25." + Decimal(Hash128(seed));
}

ObjectResult WriteStillObject(const std::string& jpegPath, std::string_view localDateTime,
                              const Patient& patient, std::string_view stationAeTitle,
                              const std::string& outPath) {
  ObjectResult result;
  struct stat info {};
  if (::stat(jpegPath.c_str(), &info) != 0) {
    result.error = jpegPath + " cannot be read.";
    return result;
  }
  if (localDateTime.size() != 14) {
    result.error = jpegPath + ": no date and time for the object.";
    return result;
  }

  I2DJpegSource source;
  source.setImageFile(jpegPath.c_str());
  source.setKeepAPPn(OFFalse);
  Uint16 rows = 0, columns = 0, samples = 0, bitsAllocated = 0, bitsStored = 0, highBit = 0;
  Uint16 pixelRepresentation = 0, planar = 0, aspectH = 0, aspectV = 0;
  OFString photometric;
  char* pixels = nullptr;
  Uint32 length = 0;
  E_TransferSyntax syntax = EXS_Unknown;
  const OFCondition read =
      source.readPixelData(rows, columns, samples, photometric, bitsAllocated, bitsStored, highBit,
                           pixelRepresentation, planar, aspectH, aspectV, pixels, length, syntax);
  std::unique_ptr<char[]> owned(pixels);
  if (read.bad() || pixels == nullptr || length == 0) {
    result.error = jpegPath + " is no JPEG picture that can be sent: " + Text(read);
    return result;
  }
  if (syntax != EXS_JPEGProcess1) {
    result.error = jpegPath + " is no baseline JPEG picture and is not sent.";
    return result;
  }

  result.sopInstanceUid =
      UidFromSeed("still " + std::filesystem::path(jpegPath).filename().string() + " " +
                  std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                  std::to_string(info.st_mtim.tv_nsec));
  DcmFileFormat file;
  DcmDataset& set = *file.getDataset();
  bool ok = PutCommon(set, kVlEndoscopicImageStorage, result.sopInstanceUid, localDateTime, patient,
                      stationAeTitle);
  ok &= Put(set, DCM_PhotometricInterpretation, photometric.c_str());
  ok &= set.putAndInsertUint16(DCM_SamplesPerPixel, samples).good();
  ok &= set.putAndInsertUint16(DCM_Rows, rows).good();
  ok &= set.putAndInsertUint16(DCM_Columns, columns).good();
  ok &= set.putAndInsertUint16(DCM_BitsAllocated, bitsAllocated).good();
  ok &= set.putAndInsertUint16(DCM_BitsStored, bitsStored).good();
  ok &= set.putAndInsertUint16(DCM_HighBit, highBit).good();
  ok &= set.putAndInsertUint16(DCM_PixelRepresentation, pixelRepresentation).good();
  if (samples > 1) {
    ok &= set.putAndInsertUint16(DCM_PlanarConfiguration, planar).good();
  }
  ok &= Put(set, DCM_LossyImageCompression, "01");
  ok &= Put(set, DCM_LossyImageCompressionMethod, "ISO_10918_1");

  // The JPEG stream as it is, in one fragment after an empty offset table.
  ok &= PutEncapsulated(set, EXS_JPEGProcess1, reinterpret_cast<const std::uint8_t*>(owned.get()),
                        length, 0);
  if (!ok) {
    result.error = jpegPath + ": the DICOM object could not be made.";
    return result;
  }

  if (auto error = Save(file, EXS_JPEGProcess1, outPath)) {
    result.error = *error;
  }
  return result;
}

ObjectResult WriteMovieObject(const std::string& moviePath, std::string_view localDateTime,
                              const Patient& patient, std::string_view stationAeTitle,
                              const std::string& outPath, const std::function<bool()>& keepGoing) {
  ObjectResult result;
  struct stat info {};
  if (::stat(moviePath.c_str(), &info) != 0) {
    result.error = moviePath + " cannot be read.";
    return result;
  }
  if (localDateTime.size() != 14) {
    result.error = moviePath + ": no date and time for the object.";
    return result;
  }
  VideoStreamResult encoded = EncodeH264(moviePath, keepGoing);
  if (!encoded.stream) {
    result.error = encoded.error.value_or(moviePath + " could not be encoded.");
    return result;
  }
  // The pixel data's length is a 32-bit number: a longer stream would go out cut.
  if (encoded.stream->bytes.size() > UINT32_MAX - 1) {
    result.error = moviePath + " is too long for one archive object (over 4 GB encoded).";
    return result;
  }
  const VideoStream& video = *encoded.stream;
  result.sopInstanceUid =
      UidFromSeed("movie " + std::filesystem::path(moviePath).filename().string() + " " +
                  std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                  std::to_string(info.st_mtim.tv_nsec));

  DcmFileFormat file;
  DcmDataset& set = *file.getDataset();
  bool ok = PutCommon(set, kVideoEndoscopicImageStorage, result.sopInstanceUid, localDateTime,
                      patient, stationAeTitle);
  char frameTime[32];
  std::snprintf(frameTime, sizeof frameTime, "%.4f", 1000.0 / video.framesPerSecond);
  ok &= Put(set, DCM_NumberOfFrames, std::to_string(video.frames));
  ok &= Put(set, DCM_FrameTime, frameTime);
  ok &= set.putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_FrameTime).good();
  ok &= Put(set, DCM_CineRate, std::to_string(video.framesPerSecond));
  ok &= Put(set, DCM_RecommendedDisplayFrameRate, std::to_string(video.framesPerSecond));
  ok &= Put(set, DCM_PhotometricInterpretation, "YBR_PARTIAL_420");
  ok &= set.putAndInsertUint16(DCM_SamplesPerPixel, 3).good();
  ok &= set.putAndInsertUint16(DCM_PlanarConfiguration, 0).good();
  ok &= set.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(video.height)).good();
  ok &= set.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(video.width)).good();
  ok &= set.putAndInsertUint16(DCM_BitsAllocated, 8).good();
  ok &= set.putAndInsertUint16(DCM_BitsStored, 8).good();
  ok &= set.putAndInsertUint16(DCM_HighBit, 7).good();
  ok &= set.putAndInsertUint16(DCM_PixelRepresentation, 0).good();
  ok &= Put(set, DCM_LossyImageCompression, "01");
  ok &= Put(set, DCM_LossyImageCompressionMethod, "ISO_14496_10");
  // The whole stream, in fragments of 4 MB after an empty offset table.
  ok &= PutEncapsulated(set, EXS_MPEG4HighProfileLevel4_1, video.bytes.data(), video.bytes.size(),
                        4u * 1024 * 1024);
  if (!ok) {
    result.error = moviePath + ": the DICOM object could not be made.";
    return result;
  }
  if (auto error = Save(file, EXS_MPEG4HighProfileLevel4_1, outPath)) {
    result.error = *error;
  }
  return result;
}

}  // namespace tovira::dicom
