#pragma once

// The station's settings: 23 entries in a fixed order, held as text in the
// Japanese code page (Shift-JIS) exactly as "Tovira2config.ini" holds them,
// and after them a few entries of this station's own (movie bitrate, disk
// space, trash, the DICOM peers, the movie format) whose lines are written only when they differ
// from their defaults, so a file stays readable by stations that do not know them. Numbers are
// parsed on use.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tovira::store {

inline constexpr std::string_view kConfigFileName = "Tovira2config.ini";
// The lines every settings file holds…
inline constexpr std::size_t kConfigEntryCount = 23;
// …and all entries, with those written only when changed.
inline constexpr std::size_t kConfigTableSize = 38;
inline constexpr std::size_t kMaxEntryBytes = 199;
// The file is read in pieces of at most this many bytes; a longer line
// arrives in several pieces and only a piece that begins with a key counts.
inline constexpr std::size_t kMaxLinePiece = 394;
inline constexpr std::size_t kMaxIdHistoryLength = 89;  // ten IDs and nine commas
inline constexpr int kDefaultCaptureFps = 30;

// Entry positions; a position is the entry's identity.
enum ConfigEntry : std::size_t {
  kCameraNumber = 0,
  kInterlaceFilter = 1,
  kVideoDisplaySize = 2,
  kVideoCaptureSize = 3,
  kVideoCaptureFps = 4,
  kWriteId = 5,
  kWriteDate = 6,
  kUsbIoLoop = 7,
  kUsbIoLatency = 8,
  kUsbIoSleep = 9,
  kRef0Text = 10,  // reference set n is named by entry kRef0Text + n
  kHozonFolder = 20,
  kBackupFolder = 21,
  kIdHistory = 22,
  kMovieBitrate = 23,      // kbit/s at 1920 × 1080, scaled by the pixel count
  kFreeSpaceWarnMb = 24,   // below this the user is warned once
  kFreeSpaceFloorMb = 25,  // below this a recording is ended
  kTrashKeepDays = 26,     // trashed recordings older than this are removed at start
  kTrashBudgetGb = 27,     // and the oldest beyond this total
  // DICOM: nothing is asked or sent anywhere unless switched on and named.
  kDicomStationAeTitle = 28,  // the station's own application entity title
  kWorklistOn = 29,
  kWorklistAeTitle = 30,
  kWorklistHost = 31,
  kWorklistPort = 32,
  kArchiveOn = 33,
  kArchiveAeTitle = 34,
  kArchiveHost = 35,
  kArchivePort = 36,
  kMovieFormat = 37,  // "wmv" (WMV2 in ASF) or "mp4" (H.264 in MP4)
};

// A frame rate as a fraction: 60000/1001 is the 59.94 frames/s of HD video.
struct FrameRate {
  int numerator = 30;
  int denominator = 1;
  double PerSecond() const { return static_cast<double>(numerator) / denominator; }
  // The whole frames a second nearest to the rate (60 for 59.94), at least 1.
  int Rounded() const;
  bool operator==(const FrameRate&) const = default;
};

// The frame rate a value of "(*)Video Capture FPS:" names: a whole number
// ("60"), a fraction ("60000/1001") or a decimal ("59.94", read as the
// fraction n × 1000/1001 it stands for when it is one, else rounded), between
// 1 and 240 frames/s. Nothing for any other text.
std::optional<FrameRate> ParseFrameRate(std::string_view text);

// The movie formats a recording can be written in, by the setting's word.
enum class MovieFormat { kWmv, kMp4 };
// The file name extension of a recording of `format`: ".wmv" or ".mp4".
std::string_view MovieExtension(MovieFormat format);

std::string_view ConfigKey(std::size_t entry);
// The default of an entry, in Shift-JIS.
const std::string& ConfigDefault(std::size_t entry);

// Thread-safe: the capture loop and the foot-switch poll read entries while
// the GUI thread writes others, so every access copies under one mutex.
class ConfigTable final {
 public:
  // Starts with the defaults.
  ConfigTable();
  ConfigTable(const ConfigTable&) = delete;
  ConfigTable& operator=(const ConfigTable&) = delete;

  std::string Get(std::size_t entry) const;
  // Stores at most 199 bytes of `value`, never cutting a double-byte character.
  void Set(std::size_t entry, std::string_view value);
  std::array<std::string, kConfigTableSize> Snapshot() const;

  // The entry turns its feature on when it contains a "1".
  bool IsOn(std::size_t entry) const;

  // The first number of the entry: "%d" when it holds no comma, the first of
  // "%d,%d" when it holds one, -1 when it holds two or more commas. Nothing
  // when no number can be read where one is expected (empty, "abc", ",5").
  std::optional<int> ParseValue(std::size_t entry) const;
  // The second number of the capture size ("%d,%d"): -1 when the entry holds
  // no comma or two commas; nothing when no second number can be read.
  std::optional<int> ParseSecondCaptureNumber() const;

  // The frame rate asked of the camera and given to its recordings: the
  // setting as ParseFrameRate reads it, 30 frames/s when it names none.
  FrameRate CaptureRate() const;
  // The same in whole frames a second, the step of a movie's positions and the
  // divisor from frames to seconds: never zero.
  int CaptureFps() const { return CaptureRate().Rounded(); }

  // The format of new recordings: "mp4" (any case, blanks around it) chooses
  // H.264 in MP4; anything else, and a missing line, WMV2 in ASF.
  MovieFormat RecordingFormat() const;

  // The number of one of the station's own entries (kMovieBitrate …): its
  // default when the value is missing, not a number or not positive.
  std::int64_t PositiveNumber(std::size_t entry) const;
  // The movie bitrate setting in bits/s at 1920 x 1080, for every movie the
  // station writes (recordings, clips, copies under another ID).
  std::int64_t MovieBitrateFullHd() const { return PositiveNumber(kMovieBitrate) * 1000; }

  // Moves `idText` (eight digits) to the front of the ID history, at most once
  // in it and at most ten IDs long; ID 0 is never recorded.
  void UpdateIdHistory(std::string_view idText);

 private:
  mutable std::mutex mutex_;
  std::array<std::string, kConfigTableSize> entries_;
};

// The outcome of loading or saving the settings file.
struct ConfigFileResult {
  bool created = false;  // load: the file was missing and was written with the defaults
  // Load: the file is there but could not be read whole (no rights, a read
  // error). Saving would replace the operator's settings with what the table
  // holds, so it must not be written over.
  bool unreadable = false;
  // The file cannot be used as intended (unreadable, unwritable, disk full);
  // the table holds the defaults where the load could not read.
  std::optional<std::string> error;
  // The capture size is damaged: "LoadCon …" after a load (the station must
  // show it and end), "SaveCon …" after a save (shown only).
  std::optional<std::string> damageMessage;
};

// Fills `table` from "Tovira2config.ini" in `workDir`: keys in any order, the
// last occurrence wins, missing keys take their defaults, lines of no key are
// ignored. Creates the file with the defaults when it does not exist.
ConfigFileResult LoadSettings(ConfigTable& table, const std::string& workDir);

// Writes all 23 lines in order, then each of the station's own entries
// that differs from its default. The lines go to a temporary file in `workDir`
// that is renamed over the settings file, so a failed save keeps the old one.
ConfigFileResult SaveSettings(const ConfigTable& table, const std::string& workDir);

// The pieces of a settings file's text as the loader reads it (for tests
// and the fuzzer): fills `table` as LoadSettings does from an opened file.
void LoadSettingsText(ConfigTable& table, std::string_view text);

}  // namespace tovira::store
