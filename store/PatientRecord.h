#pragma once

// Who an examination is, as the hospital's worklist names the patient. Texts
// are kept as the worklist sent them, in `characterSet`, so that every object
// sent for the examination carries them unchanged.

#include <string>

namespace tovira::store {

struct PatientRecord {
  std::string patientId;
  std::string patientName;
  std::string birthDate;  // YYYYMMDD
  std::string sex;        // M, F, O
  std::string accessionNumber;
  std::string studyInstanceUid;  // empty: made from the ID and the day
  std::string characterSet;      // the worklist's Specific Character Set; empty: ASCII
  // YYYYMMDD of the examination the worklist scheduled: only media of that
  // day belong to it. Empty: every day's.
  std::string examinationDay;
};

}  // namespace tovira::store
