#pragma once

// The picture store below the working directory and the names of its media.
//
//   WORKDIR/gazou/YYYY/IIIIIIIIYYYYMMDDhhmmss.jpg   a still (ID of eight digits)
//   WORKDIR/gazou/YYYY/IIIIIIIIYYYYMMDDhhmmss.wmv   a movie; year + 100 while temporary
//   WORKDIR/gazou/YYYY/IIIIIIIIYYYYMMDDhhmmss.mp4   the same, recorded as H.264 in MP4
//   WORKDIR/gazou/YYYY/IIIIIIYYYYMMDDhhmmss.jpg     the old form, six-digit ID
//
// A relative name is "YYYY/NAME": 31 characters, 29 for the old form. The
// store is trusted: names are read by position and length.

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tovira::store {

inline constexpr std::string_view kStoreFolder = "gazou";
inline constexpr std::size_t kNameLength = 26;
inline constexpr std::size_t kOldNameLength = 24;
inline constexpr std::size_t kRelativeNameLength = 31;
inline constexpr std::size_t kOldRelativeNameLength = 29;
// Paths are formed in buffers of 301 characters and a still path is the
// working directory plus 38, so a longer working directory is refused.
inline constexpr std::size_t kMaxWorkDirLength = 262;
// The ten reference sets live under the IDs 90000000, 91000000 … 99000000.
inline constexpr int kReferenceIdBase = 90000000;
inline constexpr int kReferenceIdStep = 1000000;
inline constexpr int kIdLimit = 100000000;

// A message for the user when the store cannot live below `workDir`, or
// nothing when it can.
std::optional<std::string> WorkDirRefusal(std::string_view workDir);

std::string StoreRoot(std::string_view workDir);               // WORKDIR/gazou
std::string YearFolder(std::string_view workDir, int year);    // WORKDIR/gazou/YYYY
std::string FullPath(std::string_view workDir, std::string_view relativeName);

// The eight-digit form of an ID, as in names and the ID history.
std::string FormatId(int id);
int ReferenceId(int set);

// The path of a still taken at `localTime` for `id`.
std::string StillPath(std::string_view workDir, int id, const std::tm& localTime);
// The path of a recording begun at `localTime`, with `extension` (".wmv" or
// ".mp4", as the movie format setting chooses): its name carries the year
// plus 100, which marks a recording that has not been kept.
std::string RecordingPath(std::string_view workDir, int id, const std::tm& localTime,
                          std::string_view extension = ".wmv");

// The relative name of a full path: its last 31 characters when its file name
// has the current form (26 characters), else its last 29.
std::string RelativeName(std::string_view fullPath);

// The ID a stored name carries before its last 18 characters (date, time,
// extension); nothing for a name too short or holding anything but digits.
std::optional<int> IdOfMediaName(std::string_view fileName);
// The ID of the medium at `path` as its name carries it; -1 when it carries none.
int MediumId(std::string_view path);

// True when an index line names a medium inside the store: a year folder of
// four digits, "/", and a plain file name (no folder, not hidden, no
// in-progress name) that holds one of the media extensions. A line leading
// elsewhere ("..///NAME.jpg", "2024/../../x.jpg") names nothing the station
// may read, copy or move.
bool IsStoreName(std::string_view relativeName);

// True when the path holds ".jpg", ".wmv", ".mp4", ".avi", ".xlsx" or
// ".docm" (case-sensitive), its file name is no in-progress name and it names
// an existing file or folder.
bool IsMedia(std::string_view path);

// The name a medium is written under until it is complete: the same folder,
// and the file name with "~" before it, its dots made "-" and ".part" after
// it ("…/2024/~0000123420240310090507-jpg.part"). It holds none of the media
// extensions, so neither the media test nor the index rebuild takes a file
// cut short under it.
std::string InProgressPath(std::string_view mediumPath);

// True for a file name of that form: "~" first and ".part" after it. The
// movie library picks a container by the name's end, so a movie is written
// under the in-progress name with its container's extension after it
// ("~…-mp4.part.mp4"): such a name is still no medium, though it holds one
// of the media extensions.
bool IsInProgressName(std::string_view fileName);

// Files the complete file `inProgressPath` under `mediumPath`: puts its data
// on disk, renames it (never over an existing file: std::errc::file_exists
// when `mediumPath` is taken, and then nothing has changed) and puts the
// rename on disk. Another error leaves the file under `inProgressPath`.
std::error_code CompleteMedium(const std::string& inProgressPath, const std::string& mediumPath);

// True when the second digit of the year inside the name is "1", that is the
// name of a recording that was never kept.
bool IsTemporary(std::string_view relativeName);

// The name under which a temporary recording is kept: the same name with the
// real year (the year's second digit "1" made "0"). Other names are returned
// as they are.
std::string KeptRecordingName(std::string_view temporaryName);

enum class DeriveError {
  kNone,
  kBadName,  // the movie's name or folder does not parse, or holds an impossible date
  kBadTime,  // the local time it names cannot be represented
  kNoFreeName,
};

struct DerivedName {
  std::string path;
  DeriveError error = DeriveError::kNone;
  bool ok() const { return error == DeriveError::kNone; }
};

// A free name in the folder of `moviePath` for a still or clip taken
// `offsetSeconds` after the movie began (one second on for 0, none for a
// negative offset), with `extension` (".jpg", ".wmv" or ".mp4"). It keeps the movie's
// ID, takes the real year from the movie's folder, and moves on by a second
// while the name is taken.
DerivedName DeriveName(std::string_view moviePath, int offsetSeconds, std::string_view extension);

// The copy of `sourcePath` filed into reference set `set` (0–9): same folder,
// same date, time and extension, ID 9n000000.
std::string ReferenceCopyName(std::string_view sourcePath, int set);

// `sourcePath` filed under `newId`: same folder, date, time and extension. An
// old-form name becomes a current-form name.
std::string NameUnderId(std::string_view sourcePath, int newId);

}  // namespace tovira::store
