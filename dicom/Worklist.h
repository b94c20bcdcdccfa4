#pragma once

// The modality worklist: today's scheduled examinations for this station,
// asked of the hospital's worklist server with C-FIND. The operator picks one
// instead of typing the ID; the entry's patient and study go with every object
// the station sends for that examination.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/DicomObjects.h"
#include "dicom/DicomSender.h"

namespace tovira::dicom {

struct WorklistEntry {
  Patient patient;             // as the server gave it, in its character set
  std::string nameForDisplay;  // the patient's name in UTF-8, "^" shown as a blank
  std::string startTime;       // hhmm of the scheduled start, or empty
  std::string procedure;       // the requested procedure's or the step's description (UTF-8)
};

struct WorklistAnswer {
  std::vector<WorklistEntry> entries;  // in order of their start time
  std::optional<std::string> error;    // the server could not be asked
};

// Asks `server` for the steps scheduled on `date` (YYYYMMDD) for the station
// `stationAeTitle`.
WorklistAnswer QueryWorklist(const Peer& server, std::string_view stationAeTitle,
                             std::string_view date, const SendLimits& limits);

// The side a requested procedure's description (UTF-8) names: "R" for the
// right ("右", "right"), "L" for the left ("左", "left"), empty when it names
// both sides, neither, or says both ("両", "both", "bilateral"). English
// words count in any case and only whole ("cleft" names no side).
std::string LateralityOf(std::string_view procedureUtf8);

// Whether a requested procedure's description (UTF-8) names the ear ("耳",
// "ear"): a side it names is then the side of an ear.
bool NamesTheEar(std::string_view procedureUtf8);

// The examination ID a worklist entry gives: the patient ID when it is 1 to 8
// digits, nothing otherwise (the station files under eight digits).
std::optional<int> ExaminationIdOf(const WorklistEntry& entry);

}  // namespace tovira::dicom
