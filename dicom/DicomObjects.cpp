#include "dicom/DicomObjects.h"

#include <dcmtk/config/osconfig.h>  // first of DCMTK's headers
#include <dcmtk/dcmdata/dcistrmf.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmdata/libi2d/i2djpgs.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "dicom/DicomText.h"
#include "dicom/VideoStream.h"
#include "dicom/Worklist.h"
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
bool Put(DcmItem& set, const DcmTagKey& tag, std::string_view value) {
  return set.putAndInsertString(tag, std::string(value).c_str()).good();
}

// The study of an object: the worklist's, or for a typed ID one a day.
std::string StudyUidOf(const Patient& patient, std::string_view date) {
  return !patient.studyInstanceUid.empty()
             ? patient.studyInstanceUid
             : UidFromSeed("study " + patient.patientId + " " + std::string(date));
}

// The SOP instance of a medium sent for one patient and study. The same
// medium sent again for them (after a restart too) is the same instance, so
// the archive keeps it once; the same pixels sent under another patient or
// study are another instance, which the archive never merges with this one.
std::string InstanceUidOf(std::string_view kind, const std::string& mediumPath,
                          const struct stat& info, const Patient& patient,
                          const std::string& studyUid) {
  std::string seed(kind);
  // Each field with its length before it: no two lists of fields give one seed.
  for (const std::string& field :
       {std::filesystem::path(mediumPath).filename().string(), std::to_string(info.st_size),
        std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec),
        patient.patientId, studyUid, patient.accessionNumber}) {
    seed.append(" ").append(std::to_string(field.size())).append(":").append(field);
  }
  return UidFromSeed(seed);
}

// The modules every object of the station shares: SOP common, patient,
// general study, series and equipment, the dates and the image type.
bool PutCommon(DcmDataset& set, std::string_view sopClass, const std::string& sopInstanceUid,
               const std::string& studyUid, std::string_view localDateTime, const Patient& patient,
               std::string_view stationAeTitle) {
  const std::string date(localDateTime.substr(0, 8));
  const std::string time(localDateTime.substr(8, 6));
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
  // No Anatomic Region Sequence here: the station is not told which organ
  // was examined, and the sequence may only be sent with an item.
  return ok;
}

// A video must name its anatomic region, and its side only when that region
// is a paired one: the ear when the worklist named an ear's side, else the
// head and neck that every examination here lies in (and then no side).
bool PutRegionAndSide(DcmDataset& set, const Patient& patient) {
  const bool earOfASide =
      !patient.laterality.empty() &&
      NamesTheEar(DicomTextToUtf8(patient.requestedProcedure, patient.characterSet));
  DcmItem* region = nullptr;
  if (set.findOrCreateSequenceItem(DCM_AnatomicRegionSequence, region, 0).bad() ||
      region == nullptr) {
    return false;
  }
  bool ok = Put(*region, DCM_CodeValue, earOfASide ? "117590005" : "774007");
  ok &= Put(*region, DCM_CodingSchemeDesignator, "SCT");
  ok &= Put(*region, DCM_CodeMeaning, earOfASide ? "Ear" : "Head and Neck");
  if (earOfASide) {
    ok &= Put(set, DCM_Laterality, patient.laterality);
  }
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

// The stream of a movie as fragments read from its file while the object is
// written, after an empty offset table: the stream is never in memory whole.
bool PutStreamFile(DcmDataset& set, const VideoStream& video, E_TransferSyntax syntax) {
  constexpr std::uint64_t kFragmentBytes = 4u * 1024 * 1024;  // even, as each fragment must be
  auto sequence = std::make_unique<DcmPixelSequence>(DcmTag(DCM_PixelData, EVR_OB));
  bool ok = sequence->insert(new DcmPixelItem(DcmTag(DCM_Item, EVR_OB))).good();
  for (std::uint64_t at = 0; ok && at < video.bytes; at += kFragmentBytes) {
    const auto length = static_cast<Uint32>(std::min(kFragmentBytes, video.bytes - at));
    auto fragment = std::make_unique<DcmPixelItem>(DcmTag(DCM_Item, EVR_OB));
    // The fragment owns the factory once it took it.
    auto factory = std::make_unique<DcmInputFileStreamFactory>(video.path.c_str(),
                                                               static_cast<offile_off_t>(at));
    ok = fragment->createValueFromTempFile(factory.get(), length, EBO_LittleEndian).good();
    if (ok) {
      factory.release();
      ok = sequence->insert(fragment.get()).good();
      if (ok) {
        fragment.release();
      }
    }
  }
  auto pixelData = std::make_unique<DcmPixelData>(DCM_PixelData);
  pixelData->putOriginalRepresentation(syntax, nullptr, sequence.release());
  ok &= set.insert(pixelData.release()).good();
  return ok;
}

E_TransferSyntax TransferSyntaxOf(H264Format format) {
  return format == H264Format::kHighLevel42 ? EXS_MPEG4HighProfileLevel4_2_For2DVideo
                                            : EXS_MPEG4HighProfileLevel4_1;
}

// Writes `file` under a temporary name renamed when complete. The file is
// made private before anything is written to it: DCMTK would create it by
// the umask.
std::optional<std::string> Save(DcmFileFormat& file, E_TransferSyntax syntax,
                                const std::string& outPath) {
  const std::string writing = outPath + ".part";
  ::unlink(writing.c_str());  // an earlier run's, cut off
  const int made =
      ::open(writing.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (made < 0) {
    return outPath + " could not be written: " + std::strerror(errno);
  }
  ::close(made);
  const OFCondition saved = file.saveFile(writing.c_str(), syntax, EET_ExplicitLength, EGL_recalcGL,
                                          EPD_withoutPadding, 0, 0, EWM_fileformat);
  if (saved.bad() || std::rename(writing.c_str(), outPath.c_str()) != 0) {
    ::unlink(writing.c_str());
    return outPath + " could not be written: " + std::string(saved.text());
  }
  return std::nullopt;
}

// Removes a file when the work that needs it ends, however it ends.
class RemovedAtEnd final {
 public:
  explicit RemovedAtEnd(std::string path) : path_(std::move(path)) {}
  ~RemovedAtEnd() { ::unlink(path_.c_str()); }
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

 private:
  std::string path_;
};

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

  const std::string studyUid = StudyUidOf(patient, localDateTime.substr(0, 8));
  result.sopInstanceUid = InstanceUidOf("still", jpegPath, info, patient, studyUid);
  DcmFileFormat file;
  DcmDataset& set = *file.getDataset();
  bool ok = PutCommon(set, kVlEndoscopicImageStorage, result.sopInstanceUid, studyUid,
                      localDateTime, patient, stationAeTitle);
  // The region of a still is not told, so its side may be: the worklist's,
  // or empty when it named none.
  ok &= Put(set, DCM_Laterality, patient.laterality);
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
  // Beside the object, under a name the queue never takes for one.
  const std::string streamPath = outPath + ".stream.part";
  VideoStreamResult encoded = MakeH264Stream(moviePath, streamPath, keepGoing);
  if (!encoded.stream) {
    result.error = encoded.error.value_or(moviePath + " could not be encoded.");
    return result;
  }
  // Needed only until the object holds the stream.
  const RemovedAtEnd streamFile(encoded.stream->path);
  const VideoStream& video = *encoded.stream;
  // The pixel data's length is a 32-bit number: a longer stream would go out cut.
  if (video.bytes > kMaxStreamBytes) {
    result.error = moviePath + " is too long for one archive object (over 4 GB encoded).";
    return result;
  }
  const std::string studyUid = StudyUidOf(patient, localDateTime.substr(0, 8));
  result.sopInstanceUid = InstanceUidOf("movie", moviePath, info, patient, studyUid);

  DcmFileFormat file;
  DcmDataset& set = *file.getDataset();
  bool ok = PutCommon(set, kVideoEndoscopicImageStorage, result.sopInstanceUid, studyUid,
                      localDateTime, patient, stationAeTitle);
  ok &= PutRegionAndSide(set, patient);
  // The frames as the stream holds them: 16.6833 ms apart at 59.94 frames/s.
  char frameTime[32];
  std::snprintf(frameTime, sizeof frameTime, "%.4f",
                1000.0 * video.rateDenominator / video.rateNumerator);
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
  const E_TransferSyntax syntax = TransferSyntaxOf(video.format);
  ok &= PutStreamFile(set, video, syntax);
  if (!ok) {
    result.error = moviePath + ": the DICOM object could not be made.";
    return result;
  }
  if (auto error = Save(file, syntax, outPath)) {
    result.error = *error;
  }
  return result;
}

}  // namespace tovira::dicom
