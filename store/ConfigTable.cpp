/*
 * Holds the station's settings as Shift-JIS text in a fixed array of entries and moves them
 * between memory and the settings file. On load, the bytes read go through PieceLoader, whose
 * splitter cuts them into pieces; ApplyPiece matches a piece against the keys and stores its
 * value, and Finish gives the defaults to keys not seen. Numbers, rates and formats are parsed
 * from the text each time they are asked for, so a bad value stays in the table and the reader
 * falls back. One mutex guards the entries; saving works from a snapshot and replaces the file by
 * a rename.
 */
#include "store/ConfigTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/TextEncoding.h"
#include "store/Privacy.h"

namespace tovira::store {
namespace {

// The index here is the entry's position, so the order must match ConfigEntry and kDefaultsUtf8.
// No key may be the start of another, as ApplyPiece compares prefixes and would set both. A list
// shorter than kConfigTableSize still compiles and leaves empty keys, which would match every
// piece.
constexpr std::array<std::string_view, kConfigTableSize> kKeys = {
    "Camera Number:",
    "Interlace Filter:",
    "Video Display size(x,y):",
    "(*)Video Capture size(x,y):",
    "(*)Video Capture FPS:",
    "(*)write ID on-off:",
    "(*)write date on-off:",
    "(*)USBIO_loop:",
    "(*)USBIO_latency:",
    "(*)USBIO_sleep:",
    "ref0 text:",
    "ref1 text:",
    "ref2 text:",
    "ref3 text:",
    "ref4 text:",
    "ref5 text:",
    "ref6 text:",
    "ref7 text:",
    "ref8 text:",
    "ref9 text:",
    "HozonFolder:",
    "BackupFolder:",
    "ID history:",
    "(*)Movie bitrate(kbit/s at 1920x1080):",
    "(*)Free space warning(MB):",
    "(*)Free space floor(MB):",
    "(*)Trash keep days:",
    "(*)Trash budget(GB):",
    "(*)DICOM station AE title:",
    "(*)DICOM worklist on-off:",
    "(*)DICOM worklist AE title:",
    "(*)DICOM worklist host:",
    "(*)DICOM worklist port:",
    "(*)DICOM archive on-off:",
    "(*)DICOM archive AE title:",
    "(*)DICOM archive host:",
    "(*)DICOM archive port:",
    "(*)Movie format:",
};

// Written here in UTF-8; the table holds them in Shift-JIS like every value.
constexpr std::array<std::string_view, kConfigTableSize> kDefaultsUtf8 = {
    "0",
    "0",
    "640,480",
    "640,480",
    "30",
    "1",
    "1",
    "10",
    "20",
    "500",
    "耳：正常",
    "中耳炎",
    "耳その他",
    "喉頭：正常",
    "喉頭",
    "咽頭、口腔、舌：正常",
    "咽頭",
    "口腔、舌",
    "その他",
    "その他２",
    "",
    "",
    "00000111,00000222,00000333,00000444,00000555,00000666,00000777,00000888,00000999,00001000",
    "8000",
    "2000",
    "500",
    "7",
    "20",
    "TOVIRA2",
    "0",
    "",
    "",
    "104",
    "0",
    "",
    "",
    "104",
    "wmv",
};

// The conversion to Shift-JIS runs once, on the first call; the language makes the initialisation
// of a local static safe across threads. Later calls only read the array.
const std::array<std::string, kConfigTableSize>& Defaults() {
  static const std::array<std::string, kConfigTableSize> defaults = [] {
    std::array<std::string, kConfigTableSize> table;
    for (std::size_t i = 0; i < kConfigTableSize; ++i) {
      table[i] = platform::Utf8ToShiftJis(kDefaultsUtf8[i]);
    }
    return table;
  }();
  return defaults;
}

std::string Bounded(std::string_view value) {
  // A value is a text: it ends at a zero byte as it would in the file's reader.
  value = value.substr(0, value.find('\0'));
  return std::string(value.substr(0, platform::ShiftJisPrefixLength(value, kMaxEntryBytes)));
}

// Reads a decimal integer as "%d" does (leading blanks, a sign), clamped to
// int. Returns the position after it, or nothing when no digit follows.
std::optional<std::size_t> ReadInt(std::string_view text, std::size_t at, int& value) {
  // Blanks are skipped only before the number, so "640, 480" gives a pair while in "640 ,480" the
  // comma is not found directly after the first number.
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
    ++at;
  }
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
    negative = text[at] == '-';
    ++at;
  }
  if (at >= text.size() || text[at] < '0' || text[at] > '9') {
    return std::nullopt;
  }
  long long v = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    // Once v exceeds INT_MAX it stops growing but the digits are still consumed, so the returned
    // position lies after the whole number and v cannot overflow. "99999999999" stops at
    // 9999999999 and is then clamped to INT_MAX.
    if (v <= INT_MAX) {
      v = v * 10 + (text[at] - '0');
    }
  }
  if (negative) {
    v = -v;
  }
  value = static_cast<int>(v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : v));
  return at;
}

// Reads "%d,%d": the first and, when present, the second number.
struct NumberPair {
  std::optional<int> first;
  std::optional<int> second;
};

// "640,480" gives both numbers, "640" and "640x480" only the first, and ",5" neither, because
// without a first number the second is not looked for.
NumberPair ReadPair(std::string_view text) {
  NumberPair pair;
  int value = 0;
  const auto afterFirst = ReadInt(text, 0, value);
  if (!afterFirst) {
    return pair;
  }
  pair.first = value;
  if (*afterFirst < text.size() && text[*afterFirst] == ',' &&
      ReadInt(text, *afterFirst + 1, value)) {
    pair.second = value;
  }
  return pair;
}

std::string DamageMessage(std::string_view verb) {
  std::string message(verb);
  message += ' ';
  message += kConfigFileName;
  message += " is destroyed.\nDelete the ";
  message += kConfigFileName;
  message +=
      " of the working folder and start Tovira2 again: it starts with the default "
      "settings and writes a new ";
  message += kConfigFileName;
  message += " when it ends.";
  return message;
}

// Only the length in bytes is checked, not the digits: "640,480" has 7 and "1920,1080" has 9,
// while an empty value or "1,1" counts as damaged.
bool CaptureSizeDamaged(const ConfigTable& table) {
  const std::size_t length = table.Get(kVideoCaptureSize).size();
  return length < 5 || length > 9;
}

std::string FilePath(const std::string& workDir) {
  return workDir + "/" + std::string(kConfigFileName);
}

// Hands the text on in the pieces a bounded line read gives: up to and with
// a newline, or kMaxLinePiece bytes when the line is longer.
class PieceSplitter final {
 public:
  explicit PieceSplitter(std::function<void(std::string_view)> onPiece)
      : onPiece_(std::move(onPiece)) {}

  // The unfinished piece stays in piece_ between calls, so the pieces come out the same however
  // the reads cut the file. A last line without a newline is handed on only by an explicit Flush.
  void Feed(std::string_view bytes) {
    for (char c : bytes) {
      piece_.push_back(c);
      if (c == '\n' || piece_.size() == kMaxLinePiece) {
        Flush();
      }
    }
  }
  void Flush() {
    if (!piece_.empty()) {
      onPiece_(piece_);
      piece_.clear();
    }
  }

 private:
  std::function<void(std::string_view)> onPiece_;
  std::string piece_;
};

// Applies one piece to the table; marks the key it carries as found.
void ApplyPiece(ConfigTable& table, std::array<bool, kConfigTableSize>& found,
                std::string_view piece) {
  // Each match overwrites the value set before, which is how the last occurrence of a key in the
  // file wins. A piece that matches no key changes nothing.
  for (std::size_t i = 0; i < kConfigTableSize; ++i) {
    if (piece.substr(0, kKeys[i].size()) != kKeys[i]) {
      continue;
    }
    std::string_view value = piece.substr(kKeys[i].size());
    // The newline has to go first, since the carriage return is the last byte only after that.
    if (!value.empty() && value.back() == '\n') {
      value.remove_suffix(1);
    }
    // A file written on Windows ends its lines in CR LF.
    if (!value.empty() && value.back() == '\r') {
      value.remove_suffix(1);
    }
    table.Set(i, value);
    found[i] = true;
  }
}

// The splitter's callback captures this, so a loader must stay where it was constructed; a copy's
// splitter would still write through the first one. Feed may be called repeatedly, and Finish once
// at the end.
class PieceLoader final {
 public:
  explicit PieceLoader(ConfigTable& table)
      : table_(table),
        splitter_([this](std::string_view piece) { ApplyPiece(table_, found_, piece); }) {}

  void Feed(std::string_view bytes) { splitter_.Feed(bytes); }

  // Gives every key that no line carried its default.
  void Finish() {
    // Flushing comes before the defaults: a last line without a newline is still waiting in the
    // splitter, and its key would otherwise count as missing.
    splitter_.Flush();
    for (std::size_t i = 0; i < kConfigTableSize; ++i) {
      if (!found_[i]) {
        table_.Set(i, Defaults()[i]);
      }
    }
  }

 private:
  ConfigTable& table_;
  std::array<bool, kConfigTableSize> found_{};
  PieceSplitter splitter_;
};

std::string ErrnoText(int error) {
  return std::strerror(error);
}

}  // namespace

std::string_view ConfigKey(std::size_t entry) {
  return kKeys.at(entry);
}

const std::string& ConfigDefault(std::size_t entry) {
  return Defaults().at(entry);
}

ConfigTable::ConfigTable() : entries_(Defaults()) {}

// Returns a copy, as a reference would outlive the lock and could be read while Set replaces the
// string. A position outside the table throws std::out_of_range, here and in Set.
std::string ConfigTable::Get(std::size_t entry) const {
  std::lock_guard lock(mutex_);
  return entries_.at(entry);
}

void ConfigTable::Set(std::size_t entry, std::string_view value) {
  // The value is cut before the lock is taken, so other threads wait only for the move.
  std::string bounded = Bounded(value);
  std::lock_guard lock(mutex_);
  entries_.at(entry) = std::move(bounded);
}

// Copies all entries under a single lock, so no write falls between two of them; separate Get
// calls would not give that.
std::array<std::string, kConfigTableSize> ConfigTable::Snapshot() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

bool ConfigTable::IsOn(std::size_t entry) const {
  return Get(entry).find('1') != std::string::npos;
}

std::optional<int> ConfigTable::ParseValue(std::size_t entry) const {
  const std::string value = Get(entry);
  const auto comma = value.find(',');
  if (comma != std::string::npos && value.find(',', comma + 1) != std::string::npos) {
    return -1;
  }
  return ReadPair(value).first;
}

std::optional<int> ConfigTable::ParseSecondCaptureNumber() const {
  const std::string value = Get(kVideoCaptureSize);
  const auto comma = value.find(',');
  if (comma == std::string::npos || value.find(',', comma + 1) != std::string::npos) {
    return -1;
  }
  return ReadPair(value).second;
}

// Adding half the denominator makes the integer division round to nearest: for 60000/1001, (60000
// + 500) / 1001 is 60. A rate such as 1/3 would give 0 and is raised to 1, because callers divide
// by the result.
int FrameRate::Rounded() const {
  if (denominator <= 0 || numerator <= 0) {
    return kDefaultCaptureFps;
  }
  return std::max(1, (numerator + denominator / 2) / denominator);
}

std::optional<FrameRate> ParseFrameRate(std::string_view text) {
  constexpr int kMaxFps = 240;
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && blank(text.back())) {
    text.remove_suffix(1);
  }
  // Digits only, at most 9 of them: no sign, no overflow.
  const auto number = [](std::string_view digits) -> std::optional<long long> {
    if (digits.empty() || digits.size() > 9) {
      return std::nullopt;
    }
    long long value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      value = value * 10 + (c - '0');
    }
    return value;
  };
  FrameRate rate;
  // A fraction is kept as written, not reduced. A zero denominator is refused here, before
  // PerSecond divides by it.
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    const auto top = number(text.substr(0, slash));
    const auto bottom = number(text.substr(slash + 1));
    if (!top || !bottom || *bottom == 0) {
      return std::nullopt;
    }
    rate = FrameRate{static_cast<int>(*top), static_cast<int>(*bottom)};
  } else if (const auto dot = text.find('.'); dot != std::string_view::npos) {
    const auto whole = number(text.substr(0, dot));
    // "60." has an empty fraction and reads as 60, but ".5" fails for want of a whole part. The
    // fraction is cut to six digits here, so the length test below refuses longer ones instead of
    // silently shortening them.
    std::string_view fraction = text.substr(dot + 1, 6);
    const auto part = fraction.empty() ? std::optional<long long>(0) : number(fraction);
    if (!whole || !part || text.size() - dot - 1 > 6) {
      return std::nullopt;
    }
    double scale = 1;
    for (std::size_t i = 0; i < fraction.size(); ++i) {
      scale *= 10;
    }
    const double value = static_cast<double>(*whole) + static_cast<double>(*part) / scale;
    // 59.94 and 29.97 are the rounded forms of 60 and 30 × 1000/1001.
    const long long nominal = std::llround(value * 1.001);
    // For 59.94, nominal is 60 and 60 / 1.001 is 59.94006, within 0.005, so the rate becomes
    // 60000/1001. The second test keeps low whole rates whole: "1.0" lies within 0.005 of 1 /
    // 1.001 too, but it is exactly 1 and stays 1/1.
    if (nominal > 0 && std::abs(value - static_cast<double>(nominal) / 1.001) < 0.005 &&
        std::abs(value - static_cast<double>(nominal)) > 0.005) {
      // Capping at 241 keeps the product within int and still leaves the rate above the limit, as
      // 241000/1001 is about 240.8, so the range check below refuses it.
      rate = FrameRate{static_cast<int>(std::min<long long>(nominal, kMaxFps + 1) * 1000), 1001};
    } else {
      rate = FrameRate{static_cast<int>(std::min<long long>(std::llround(value), kMaxFps + 1)), 1};
    }
  } else {
    const auto whole = number(text);
    if (!whole) {
      return std::nullopt;
    }
    rate = FrameRate{static_cast<int>(*whole), 1};
  }
  const double perSecond = rate.PerSecond();
  // The range is tested on the resulting rate, not on the text: "0.6" has been rounded to 1 and
  // passes, "0.4" has become 0 and is refused.
  if (perSecond < 1.0 || perSecond > kMaxFps) {
    return std::nullopt;
  }
  return rate;
}

std::string_view MovieExtension(MovieFormat format) {
  return format == MovieFormat::kMp4 ? ".mp4" : ".wmv";
}

FrameRate ConfigTable::CaptureRate() const {
  return ParseFrameRate(Get(kVideoCaptureFps)).value_or(FrameRate{kDefaultCaptureFps, 1});
}

MovieFormat ConfigTable::RecordingFormat() const {
  std::string word = Get(kMovieFormat);
  const auto first = word.find_first_not_of(" \t\r\n");
  const auto last = word.find_last_not_of(" \t\r\n");
  word = first == std::string::npos ? std::string() : word.substr(first, last - first + 1);
  for (char& c : word) {
    // The cast to unsigned char is needed because Shift-JIS bytes above 0x7F can be negative as
    // char, which std::tolower does not accept.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return word == "mp4" ? MovieFormat::kMp4 : MovieFormat::kWmv;
}

// "0", "-5" and "abc" all lead to the default. The final 0 is reached only for an entry whose
// default holds no number either, such as a folder.
std::int64_t ConfigTable::PositiveNumber(std::size_t entry) const {
  const std::optional<int> value = ReadPair(Get(entry)).first;
  if (value && *value > 0) {
    return *value;
  }
  return ReadPair(Defaults().at(entry)).first.value_or(0);
}

void ConfigTable::UpdateIdHistory(std::string_view idText) {
  if (idText.find("00000000") != std::string_view::npos) {
    return;
  }
  // Search, removal and insertion happen under one lock, so a concurrent Set cannot be lost in
  // between. The entry is used directly because Get and Set would lock the same non-recursive
  // mutex again.
  std::lock_guard lock(mutex_);
  std::string& history = entries_[kIdHistory];
  if (const auto at = history.find(idText); at != std::string::npos) {
    const std::size_t end = at + idText.size();
    // The ID is removed with one neighbouring comma: the one after it, or for the last ID the one
    // before it. Moving 00000222 in "00000111,00000222,00000333" leaves "00000111,00000333" before
    // it is put in front.
    if (end < history.size() && history[end] == ',') {
      history.erase(at, idText.size() + 1);
    } else if (at > 0 && history[at - 1] == ',') {
      history.erase(at - 1, idText.size() + 1);
    } else {
      history.erase(at, idText.size());
    }
  }
  std::string updated(idText);
  // An empty history takes the ID alone, without a dangling comma.
  if (!history.empty()) {
    updated += ',';
    updated += history;
  }
  // Ten IDs of eight digits and nine commas make 89 bytes, so with an eleventh (98 bytes) the cut
  // falls just before its comma and drops the oldest ID whole. This relies on every ID having
  // eight digits.
  history = Bounded(updated.substr(0, kMaxIdHistoryLength));
}

void LoadSettingsText(ConfigTable& table, std::string_view text) {
  PieceLoader loader(table);
  loader.Feed(text);
  loader.Finish();
}

ConfigFileResult LoadSettings(ConfigTable& table, const std::string& workDir) {
  ConfigFileResult result;
  const std::string path = FilePath(workDir);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Kept at once, since the calls that follow may change errno.
    const int openError = errno;
    for (std::size_t i = 0; i < kConfigTableSize; ++i) {
      table.Set(i, Defaults()[i]);
    }
    if (openError == ENOENT) {
      // The table holds nothing but defaults at this point, so the new file gets just the 23
      // standard lines.
      ConfigFileResult saved = SaveSettings(table, workDir);
      result.created = !saved.error.has_value();
      result.error = std::move(saved.error);
    } else {
      // Anything but a missing file is left as it is: writing the defaults
      // over it would lose the operator's settings.
      result.error = std::string(kConfigFileName) + " cannot be read: " + ErrnoText(openError);
      result.unreadable = true;
    }
  } else {
    PieceLoader loader(table);
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        // Values from pieces read before the error stay in the table and Finish fills in the rest,
        // so the table may mix file values and defaults. The unreadable mark tells the caller not
        // to save it.
        result.error = std::string(kConfigFileName) + " cannot be read: " + ErrnoText(errno);
        result.unreadable = true;
        break;
      }
      if (n == 0) {
        break;
      }
      loader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    ::close(fd);
    loader.Finish();
  }
  // The default size passes this test, so only a value taken from the file can raise the message.
  if (CaptureSizeDamaged(table)) {
    result.damageMessage = DamageMessage("LoadCon");
  }
  return result;
}

ConfigFileResult SaveSettings(const ConfigTable& table, const std::string& workDir) {
  ConfigFileResult result;
  std::string contents;
  const auto entries = table.Snapshot();
  for (std::size_t i = 0; i < kConfigTableSize; ++i) {
    // Leaving the line out loses nothing, because Finish gives a missing key the same default on
    // the next load. It also means that a changed default takes effect wherever the line is
    // absent.
    if (i >= kConfigEntryCount && entries[i] == Defaults()[i]) {
      continue;
    }
    contents += kKeys[i];
    contents += entries[i];
    contents += '\n';
  }

  const std::string path = FilePath(workDir);
  // mkstemp replaces the X's in this string, which afterwards holds the real name for the rename
  // or the removal. The file lies beside the target because rename works only within one file
  // system.
  std::string temporary = path + ".XXXXXX";
  const auto fail = [&](std::string_view step, int error) {
    result.error =
        std::string(kConfigFileName) + " cannot be " + std::string(step) + ": " + ErrnoText(error);
  };
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    fail("written", errno);
  } else {
    std::size_t written = 0;
    while (written < contents.size()) {
      // write may take fewer bytes than asked, so the loop goes on from the count already written.
      const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        // A return of 0 sets no errno, so it is reported as a full disk rather than with a stale
        // error.
        fail("written", n < 0 ? errno : ENOSPC);
        break;
      }
      written += static_cast<std::size_t>(n);
    }
    // The ID history names patients: only the station's user may read it.
    if (!result.error && ::fchmod(fd, kPrivateFileMode) != 0) {
      fail("written", errno);
    }
    // The contents must reach the disk before the rename; otherwise a power loss could leave the
    // settings name on an incomplete file.
    if (!result.error && ::fsync(fd) != 0) {
      fail("flushed", errno);
    }
    // The descriptor is closed even after a failure, but a close error is reported only when no
    // earlier step failed, so the message names the first cause.
    if (::close(fd) != 0 && !result.error) {
      fail("flushed", errno);
    }
    if (!result.error && std::rename(temporary.c_str(), path.c_str()) != 0) {
      fail("replaced", errno);
    }
    // After any failed step the temporary file is removed, and the settings file remains as it
    // was.
    if (result.error) {
      ::unlink(temporary.c_str());
    }
  }
  // Checked whether or not the write succeeded; a damaged size is still written, and the message
  // only reports it.
  if (CaptureSizeDamaged(table)) {
    result.damageMessage = DamageMessage("SaveCon");
  }
  return result;
}

}  // namespace tovira::store
