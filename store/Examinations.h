#pragma once

// The examinations of the station, one line each in "examinations.txt" in
// the working folder: the ID the keypad closed on, when it began and, when
// it was picked from the worklist, the patient and study the hospital gave.
// An examination ends where the next one begins, so the file is only ever
// appended to; a line reaches the disk whole before Begin returns or is taken
// back. A medium belongs to the examination of its ID whose time holds the
// medium's capture time, so it keeps its patient whatever the day or the
// restarts since.
//
// GUI thread for Begin; Find and all are safe from any thread.

#include <cstddef>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/PatientRecord.h"

namespace tovira::store {

inline constexpr std::string_view kExaminationsFileName = "examinations.txt";

struct Examination {
  int id = 0;
  std::string start;  // YYYYMMDDhhmmss, local time
  // The patient and study picked from the worklist; nothing for a typed ID.
  std::optional<PatientRecord> patient;
};

// The local time `when` as YYYYMMDDhhmmss.
std::string LocalStamp(std::time_t when);

class ExaminationBook final {
 public:
  explicit ExaminationBook(std::string workDir);

  // Reads the file. Lines that cannot be read are passed over; the message
  // says how many, or nothing when all were read or there is no file yet.
  std::optional<std::string> Load();

  // Begins an examination of `id` at `start`, ending the one open; with the
  // worklist's `patient` when picked from it. A typed ID that is the open
  // examination's, within 12 hours of its start, goes on with it (a second
  // recording of the same patient is the same examination). Returns a
  // message for the user when the line could not be written.
  std::optional<std::string> Begin(int id, std::string_view start,
                                   std::optional<PatientRecord> patient);

  // The examination during which a medium of `id` captured at `taken`
  // (YYYYMMDDhhmmss) was made, if one is recorded.
  std::optional<Examination> Find(int id, std::string_view taken) const;

  // Every examination, oldest first.
  std::vector<Examination> all() const;

  const std::string& path() const { return path_; }

 private:
  const std::string path_;
  mutable std::mutex mutex_;
  std::vector<Examination> examinations_;
};

// One examination as its line (without the line end), and back.
std::string ExaminationLine(const Examination& examination);
std::optional<Examination> ParseExaminationLine(std::string_view line);

}  // namespace tovira::store
