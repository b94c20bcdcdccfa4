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
  // The requested procedure's description (else the step's), as sent.
  std::string requestedProcedure;
  // "R" or "L" when the requested procedure names one side (a right or left
  // ear), else empty: the archive is never told a side the RIS did not give.
  std::string laterality;
};

}  // namespace tovira::store
