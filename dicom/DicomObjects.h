#pragma once

// DICOM objects made from the station's media. A still becomes a VL
// Endoscopic Image whose pixel data is the still's own JPEG stream (baseline,
// not decoded and not encoded again), with the patient and the study of the
// examination it belongs to.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/PatientRecord.h"

namespace tovira::dicom {

inline constexpr std::string_view kVlEndoscopicImageStorage = "1.2.840.10008.5.1.4.1.1.77.1.1";
inline constexpr std::string_view kJpegBaselineTransferSyntax = "1.2.840.10008.1.2.4.50";
inline constexpr std::string_view kVideoEndoscopicImageStorage = "1.2.840.10008.5.1.4.1.1.77.1.1.1";
// MPEG-4 AVC/H.264 High Profile / Level 4.1.
inline constexpr std::string_view kH264TransferSyntax = "1.2.840.10008.1.2.4.102";
// MPEG-4 AVC/H.264 High Profile / Level 4.2 For 2D Video: 1080p at 50 or 60 frames/s.
inline constexpr std::string_view kH264Level42TransferSyntax = "1.2.840.10008.1.2.4.104";

// Who the examination is: from the worklist entry the operator chose, or the
// typed ID alone.
using Patient = store::PatientRecord;

// The patient of a typed ID: the ID's eight digits and nothing else.
Patient PatientOfTypedId(int id);

// A UID below the 2.25 root made from `seed` alone: the same seed gives the
// same UID, so an object made again after a restart is the same instance.
std::string UidFromSeed(std::string_view seed);

struct ObjectResult {
  std::optional<std::string> error;  // what went wrong, for the user
  std::string sopInstanceUid;
};

// Writes the still at `jpegPath` (filed at `localDateTime`, "YYYYMMDDhhmmss")
// as a DICOM file at `outPath` (mode 0600), under a temporary name renamed
// when complete. Its instance UID follows from the medium, the patient and
// the study: written again for them, it is the same instance.
ObjectResult WriteStillObject(const std::string& jpegPath, std::string_view localDateTime,
                              const Patient& patient, std::string_view stationAeTitle,
                              const std::string& outPath);

// Writes the recording at `moviePath` as a Video Endoscopic Image at the
// recording's rate: an H.264 recording that the archive's formats take with
// its own stream (level 4.1, or 4.2 for 1080p at 50 or 60 frames/s), any
// other with its frames encoded as H.264 (High profile, level 4.1), as
// MakeH264Stream makes it. The stream is made into "<outPath>.stream.part"
// and read from there as the object is written; that file is gone when this
// returns, whatever happened. `keepGoing` is asked while it is made: false
// ends it without an object.
ObjectResult WriteMovieObject(const std::string& moviePath, std::string_view localDateTime,
                              const Patient& patient, std::string_view stationAeTitle,
                              const std::string& outPath,
                              const std::function<bool()>& keepGoing = {});

}  // namespace tovira::dicom
