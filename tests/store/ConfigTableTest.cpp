/*
 * Tests the settings table against its file and through the methods that read meaning from its
 * values. The file tests load a prepared text from a temporary folder and compare the entries, the
 * flags of the result and the bytes left on disk; the save tests check the text written and what a
 * failed save leaves behind. The later tests mostly set one entry by hand and ask for a number, a
 * rate, a switch or the ID history. Entries are addressed by index, with the ref texts counting on
 * from kRef0Text, and hold plain text until a method parses it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/ConfigTable.h"
#include "tests/store/TempDir.h"

namespace tovira::store {
namespace {

using test::TempDir;

// "耳：正常" in Shift-JIS, as a file written on Windows holds it.
const std::string kEarNormalShiftJis = "\x8e\xa8\x81\x46\x90\xb3\x8f\xed";

// Takes the length from the array and drops only the final terminator, so zero bytes inside the
// text stay; a string made from a plain pointer would end at the first one.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// The keys carry their own colon, so key and default are simply joined, in index order. A newly
// created settings file must hold exactly this text.
std::string DefaultFileText() {
  std::string text;
  for (std::size_t i = 0; i < kConfigEntryCount; ++i) {
    text += std::string(ConfigKey(i)) + ConfigDefault(i) + "\n";
  }
  return text;
}

TEST(ConfigTable, DefaultsAreTheStationsInShiftJis) {
  EXPECT_EQ(ConfigKey(0), "Camera Number:");
  EXPECT_EQ(ConfigKey(kIdHistory), "ID history:");
  EXPECT_EQ(ConfigDefault(kRef0Text), kEarNormalShiftJis);
  EXPECT_EQ(ConfigDefault(kVideoCaptureSize), "640,480");
  EXPECT_EQ(ConfigDefault(kHozonFolder), "");
  // The default history is already full: ten IDs of eight digits and nine commas make 89
  // characters, so the next new ID pushes one out.
  EXPECT_EQ(ConfigDefault(kIdHistory).size(), kMaxIdHistoryLength);
}

TEST(ConfigTable, MissingFileIsCreatedWithTheDefaults) {
  TempDir dir;
  ConfigTable table;
  table.Set(kCameraNumber, "3");  // the load must replace what was there

  const ConfigFileResult result = LoadSettings(table, dir.path());

  // A missing file is a normal first start: only created is set, neither error nor damage.
  EXPECT_TRUE(result.created);
  EXPECT_FALSE(result.error);
  EXPECT_FALSE(result.damageMessage);
  EXPECT_EQ(table.Get(kCameraNumber), "0");
  EXPECT_EQ(dir.ReadFile("Tovira2config.ini"), DefaultFileText());
}

struct LoadCase {
  // Becomes part of the test's name, so it is kept to letters and digits, without spaces.
  const char* name;
  std::string fileText;
  std::vector<std::pair<std::size_t, std::string>> expected;  // entries that differ from defaults
  // Damage is judged by the length of the capture size: 7, 8 and 9 characters pass here, 3 and 10
  // do not. The damaged value is loaded into the table all the same.
  bool damaged;
};

class ConfigLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(ConfigLoad, LoadsWhatTheFileSays) {
  const LoadCase& c = GetParam();
  TempDir dir;
  dir.WriteFile("Tovira2config.ini", c.fileText);
  ConfigTable table;

  const ConfigFileResult result = LoadSettings(table, dir.path());

  EXPECT_FALSE(result.created);
  EXPECT_FALSE(result.error);
  // Goes over every entry, not only the expected ones, so a line that lands in the wrong entry is
  // caught as well.
  for (std::size_t i = 0; i < kConfigEntryCount; ++i) {
    std::string want = ConfigDefault(i);
    for (const auto& [entry, value] : c.expected) {
      if (entry == i) want = value;
    }
    EXPECT_EQ(table.Get(i), want) << "entry " << i;
  }
  if (c.damaged) {
    ASSERT_TRUE(result.damageMessage);
    EXPECT_EQ(*result.damageMessage,
              "LoadCon Tovira2config.ini is destroyed.\n"
              "Delete the Tovira2config.ini of the working folder and start Tovira2 again: it "
              "starts with the default settings and writes a new Tovira2config.ini when it ends.");
  } else {
    EXPECT_FALSE(result.damageMessage);
  }
  // Loading never rewrites an existing file.
  EXPECT_EQ(dir.ReadFile("Tovira2config.ini"), c.fileText);
}

// The key takes 10 of the 394 bytes and leaves 384 for the letters, so the text put after it
// starts at the first byte of the next piece.
const std::string kLongPiece(394 - std::string("ref0 text:").size(), 'a');

// A key counts only at the very start of a line: the indented Camera Number:9 is passed over and 4
// stays, and in the garbage case Camera Number:5 is skipped because byte 0x01 stands before it.
// The last value there begins with a zero byte, which ends it, so the entry becomes empty instead
// of keeping its default 0. In the Shift-JIS case one letter and 99 pairs make 1 + 198 = 199
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigLoad,
    testing::Values(
        LoadCase{"Empty", "", {}, false},
        LoadCase{"OnlyCaptureSize",
                 "(*)Video Capture size(x,y):1280,720\n",
                 {{kVideoCaptureSize, "1280,720"}},
                 false},
        LoadCase{"NineCharacterSizePasses",
                 "(*)Video Capture size(x,y):1920,1080\n",
                 {{kVideoCaptureSize, "1920,1080"}},
                 false},
        LoadCase{"TenCharacterSizeIsDamage",
                 "(*)Video Capture size(x,y):12800,7200\n",
                 {{kVideoCaptureSize, "12800,7200"}},
                 true},
        LoadCase{"ThreeCharacterSizeIsDamage",
                 "(*)Video Capture size(x,y):640\n",
                 {{kVideoCaptureSize, "640"}},
                 true},
        LoadCase{"AnyOrderLastWinsUnknownIgnored",
                 "ID history:00000042\nnonsense line\nCamera Number:2\n"
                 "Camera Number:4\n  Camera Number:9\nBackupFolder:/media/usb\n",
                 {{kIdHistory, "00000042"}, {kCameraNumber, "4"}, {kBackupFolder, "/media/usb"}},
                 false},
        LoadCase{"WindowsLineEndsAndShiftJis",
                 "Camera Number:1\r\nref3 text:" + kEarNormalShiftJis +
                     "\r\nHozonFolder:\r\n(*)Video Capture size(x,y):1280,720\r\n",
                 {{kCameraNumber, "1"},
                  {kRef0Text + 3, kEarNormalShiftJis},
                  {kVideoCaptureSize, "1280,720"}},
                 false},
        LoadCase{"NoNewlineAtEnd", "Camera Number:3", {{kCameraNumber, "3"}}, false},
        // A line longer than a piece: its value is cut to 199 bytes, and a key
        // that starts exactly at the next piece is read as a line of its own.
        LoadCase{"OverlongLineArrivesInPieces",
                 "ref0 text:" + kLongPiece + "Camera Number:5\n",
                 {{kRef0Text, std::string(kMaxEntryBytes, 'a')}, {kCameraNumber, "5"}},
                 false},
        // The cut never splits a double-byte character: 99 of them fit.
        LoadCase{"OverlongShiftJisValue",
                 "ref1 text:a" + std::string(200, '\x82') + "\n",
                 {{kRef0Text + 1, "a" + std::string(198, '\x82')}},
                 false},
        LoadCase{"BinaryGarbage",
                 Bytes("\x00\xff\xfe\n\x01"
                       "Camera Number:5\nCamera Number:\x00\x7f\n\xff"),
                 {{kCameraNumber, ""}},
                 false}),
    [](const testing::TestParamInfo<LoadCase>& param) { return param.param.name; });

// A save writes from the table and takes nothing over from the old file, so the one known line
// grows to 23 and the stray line is lost.
TEST(ConfigTable, SaveWritesAllLinesInOrderAndReloadsTheSame) {
  TempDir dir;
  dir.WriteFile("Tovira2config.ini", "(*)Video Capture size(x,y):1280,720\nstray line\n");
  ConfigTable table;
  ASSERT_FALSE(LoadSettings(table, dir.path()).damageMessage);
  table.Set(kRef0Text + 9, kEarNormalShiftJis);
  table.UpdateIdHistory("00000005");

  const ConfigFileResult saved = SaveSettings(table, dir.path());

  EXPECT_FALSE(saved.error);
  EXPECT_FALSE(saved.damageMessage);
  const std::string text = dir.ReadFile("Tovira2config.ini");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 23);
  EXPECT_EQ(text.find("stray line"), std::string::npos);
  // rfind with position 0 can match only at the start, so this checks the first two lines and
  // their order.
  EXPECT_EQ(text.rfind("Camera Number:0\nInterlace Filter:0\n", 0), 0u);
  ConfigTable reloaded;
  LoadSettings(reloaded, dir.path());
  // Snapshot compares the tables as a whole, so the Shift-JIS text and the ID history must survive
  // the round trip too.
  EXPECT_EQ(reloaded.Snapshot(), table.Snapshot());
  // Only the settings file is left: the temporary file was renamed over it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

// Damage is a warning and not an error: the size of ten characters is written as it stands, and
// the message begins with SaveCon where loading says LoadCon.
TEST(ConfigTable, SaveOfADamagedSizeWarnsButWrites) {
  TempDir dir;
  ConfigTable table;
  table.Set(kVideoCaptureSize, "12800,7200");

  const ConfigFileResult saved = SaveSettings(table, dir.path());

  EXPECT_FALSE(saved.error);
  ASSERT_TRUE(saved.damageMessage);
  EXPECT_EQ(saved.damageMessage->rfind("SaveCon Tovira2config.ini is destroyed.\n", 0), 0u);
  EXPECT_NE(dir.ReadFile("Tovira2config.ini").find("12800,7200"), std::string::npos);
}

TEST(ConfigTable, FailedSaveReportsAndKeepsTheOldFile) {
  TempDir dir;
  ConfigTable table;

  // A working folder that is gone.
  EXPECT_TRUE(SaveSettings(table, dir.path() + "/missing").error);

  // The settings path taken by a folder: the rename fails, nothing is left behind.
  std::filesystem::create_directory(dir.path() + "/Tovira2config.ini");
  // A file cannot be renamed over a folder, so the save fails at its last step. It must then
  // remove its temporary file, which the count of one entry below checks.
  const ConfigFileResult saved = SaveSettings(table, dir.path());
  ASSERT_TRUE(saved.error);
  EXPECT_NE(saved.error->find("Tovira2config.ini"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/Tovira2config.ini"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(ConfigTable, UnreadableFileIsReportedAndNotOverwritten) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() + "/Tovira2config.ini/");
  // A file inside lets the last check show that the folder was neither replaced nor emptied.
  dir.WriteFile("Tovira2config.ini/keep", "x");
  ConfigTable table;

  const ConfigFileResult result = LoadSettings(table, dir.path());

  // A folder opens for reading but yields no text: all defaults, and no
  // attempt to write over it.
  EXPECT_FALSE(result.created);
  EXPECT_TRUE(result.error);
  EXPECT_EQ(table.Get(kVideoCaptureSize), "640,480");
  EXPECT_EQ(dir.ReadFile("Tovira2config.ini/keep"), "x");
}

// In these cases unreadable and error go together. A missing file sets neither, because it is
// created with the defaults and there is nothing a later save could destroy.
TEST(ConfigTable, AFileThatCannotBeReadWholeIsMarkedSoThatNoSaveWritesOverIt) {
  enum class Make { kNothing, kFile, kFolder, kReadError, kNoRights };
  struct Case {
    const char* name;
    Make make;
    bool unreadable;
  };
  const Case cases[] = {
      {"missing: created", Make::kNothing, false},    {"readable", Make::kFile, false},
      {"a folder in its place", Make::kFolder, true}, {"a read error", Make::kReadError, true},
      {"no right to read it", Make::kNoRights, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.path() + "/Tovira2config.ini";
    switch (c.make) {
      case Make::kNothing:
        break;
      case Make::kFile:
        dir.WriteFile("Tovira2config.ini", DefaultFileText());
        break;
      case Make::kFolder:
        std::filesystem::create_directory(path);
        break;
      // This path opens without trouble and fails only at the read, whereas a file without rights
      // already fails to open, so both ways of failing are covered.
      case Make::kReadError:
        // Reading a process's memory at address 0 fails with EIO.
        std::filesystem::create_symlink("/proc/self/mem", path);
        break;
      case Make::kNoRights:
        dir.WriteFile("Tovira2config.ini", DefaultFileText());
        std::filesystem::permissions(path, std::filesystem::perms::none);
        if (::access(path.c_str(), R_OK) == 0) {
          // Inside the switch, continue belongs to the loop, so this skips the load and the checks
          // and goes on to the next case.
          continue;  // the superuser reads it all the same
        }
        break;
    }
    ConfigTable table;

    const ConfigFileResult result = LoadSettings(table, dir.path());

    EXPECT_EQ(result.unreadable, c.unreadable);
    EXPECT_EQ(result.error.has_value(), c.unreadable);
  }
}

// -1 means that the text has the wrong number of parts, and no value means that the part is there
// but holds no number. So "640" has -1 as its second number, while "640,x" has none.
struct ParseCase {
  std::string value;
  std::optional<int> first;
  std::optional<int> second;  // of the same text as capture size
};

TEST(ConfigTable, ValueParsers) {
  // One comma is the most that is accepted, so "640,480,1" gives -1 twice. The second number
  // depends on the first: ",480" yields neither. A number too large for an int is held at
  // 2147483647, and a leading blank is skipped.
  const ParseCase cases[] = {
      {"640,480", 640, 480},
      {"640,480,1", -1, -1},
      {"30", 30, -1},
      {"640", 640, -1},
      {" 25", 25, -1},
      {"-3", -3, -1},
      {"640,x", 640, std::nullopt},
      {"", std::nullopt, -1},
      {"abc", std::nullopt, -1},
      {",480", std::nullopt, std::nullopt},
      {"99999999999", 2147483647, -1},
  };
  for (const ParseCase& c : cases) {
    ConfigTable table;
    table.Set(kVideoCaptureSize, c.value);
    EXPECT_EQ(table.ParseValue(kVideoCaptureSize), c.first) << c.value;
    EXPECT_EQ(table.ParseSecondCaptureNumber(), c.second) << c.value;
  }
}

// Whatever gives no number above zero falls back to 30. That includes "1,2,3", which has too many
// parts.
TEST(ConfigTable, FrameRateNeverZero) {
  const std::pair<std::string, int> cases[] = {{"30", 30}, {"25", 25},  {"0", 30},    {"-5", 30},
                                               {"", 30},   {"abc", 30}, {"1,2,3", 30}};
  for (const auto& [value, fps] : cases) {
    ConfigTable table;
    table.Set(kVideoCaptureFps, value);
    EXPECT_EQ(table.CaptureFps(), fps) << value;
  }
}

TEST(ConfigTable, FlagsLookForAOne) {
  ConfigTable table;
  // The digit may stand anywhere in the text, so "on(1)" counts as on.
  table.Set(kInterlaceFilter, "on(1)");
  EXPECT_TRUE(table.IsOn(kInterlaceFilter));
  table.Set(kInterlaceFilter, "0");
  EXPECT_FALSE(table.IsOn(kInterlaceFilter));
}

// The newest ID stands first, and one used again moves to the front instead of being listed twice.
// The full history runs from 00000111 to 00001000: recording 5 drops 00001000, recording 7 drops
// 00000999, and recording 5 again only swaps the first two places, so 00000888 ends up last.
TEST(ConfigTable, IdHistoryKeepsTenNewestOnce) {
  const std::string full = ConfigDefault(kIdHistory);
  struct Case {
    const char* name;
    std::string before;
    std::vector<std::string> used;
    std::string after;
  };
  // Further rules show in the smaller cases: ID zero leaves the history as it was, and the first
  // ID of an empty history gets no comma.
  const Case cases[] = {
      {"FiveSevenFive",
       full,
       {"00000005", "00000007", "00000005"},
       "00000005,00000007,00000111,00000222,00000333,00000444,00000555,00000666,00000777,"
       "00000888"},
      {"LastOfFullHistoryMovesFront",
       full,
       {"00001000"},
       "00001000,00000111,00000222,00000333,00000444,00000555,00000666,00000777,00000888,"
       "00000999"},
      {"FirstStaysFirst", full, {"00000111"}, full},
      {"IdZeroIsNotRecorded", full, {"00000000"}, full},
      {"EmptyHistory", "", {"00000005"}, "00000005"},
      {"OnlyEntryReused", "00000005", {"00000005"}, "00000005"},
  };
  for (const Case& c : cases) {
    ConfigTable table;
    table.Set(kIdHistory, c.before);
    for (const auto& id : c.used) table.UpdateIdHistory(id);
    EXPECT_EQ(table.Get(kIdHistory), c.after) << c.name;
  }
}

// The frame rate line as an operator may write it: the rates of HD video are
// kept as fractions, anything that names no rate falls back to 30.
TEST(ConfigTable, CaptureRateReadsWholeFractionAndDecimalRates) {
  struct Case {
    const char* text;
    FrameRate rate;
    int rounded;
  };
  // The decimals 59.94 and 29.97 stand for the exact 60000/1001 and 30000/1001 and are not read as
  // 5994/100 or 2997/100, while 60.0 is a whole 60. Blanks around the number do no harm. A divisor
  // of 0, a comma, the 1000 that is too high and the overflowing 99999999999 all fall back to
  // 30/1.
  const Case cases[] = {
      {"30", {30, 1}, 30},
      {"60", {60, 1}, 60},
      {" 60 ", {60, 1}, 60},
      {"60000/1001", {60000, 1001}, 60},
      {"59.94", {60000, 1001}, 60},
      {"29.97", {30000, 1001}, 30},
      {"60.0", {60, 1}, 60},
      {"25", {25, 1}, 25},
      {"", {30, 1}, 30},
      {"0", {30, 1}, 30},
      {"-60", {30, 1}, 30},
      {"abc", {30, 1}, 30},
      {"60/0", {30, 1}, 30},
      {"1000", {30, 1}, 30},
      {"99999999999", {30, 1}, 30},
      {"60,30", {30, 1}, 30},
  };
  for (const Case& c : cases) {
    ConfigTable table;
    table.Set(kVideoCaptureFps, c.text);
    EXPECT_EQ(table.CaptureRate(), c.rate) << '"' << c.text << '"';
    // The whole number is the rate rounded to the nearest: 60000/1001 is about 59.94 and gives 60,
    // 30000/1001 is about 29.97 and gives 30.
    EXPECT_EQ(table.CaptureFps(), c.rounded) << '"' << c.text << '"';
  }
}

// The movie format line: written only when it is not the default, read in
// any case; a missing or unknown word keeps the store's own format.
TEST(ConfigTable, MovieFormatLineChoosesMp4OnlyWhenItSaysSo) {
  struct Case {
    const char* line;  // nullptr: no such line in the file
    MovieFormat format;
  };
  // A leading blank, capitals and a Windows line end do not hide the word mp4. An empty value
  // counts like an unknown word and gives WMV.
  const Case cases[] = {
      {nullptr, MovieFormat::kWmv},
      {"(*)Movie format:wmv\n", MovieFormat::kWmv},
      {"(*)Movie format:mp4\n", MovieFormat::kMp4},
      {"(*)Movie format: MP4\r\n", MovieFormat::kMp4},
      {"(*)Movie format:avi\n", MovieFormat::kWmv},
      {"(*)Movie format:\n", MovieFormat::kWmv},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The defaults fill the lines before, so the format line stands where a save would put it and
    // a null line leaves a complete file.
    dir.WriteFile("Tovira2config.ini", DefaultFileText() + (c.line ? c.line : ""));
    ConfigTable table;
    ASSERT_FALSE(LoadSettings(table, dir.path()).error);
    EXPECT_EQ(table.RecordingFormat(), c.format) << (c.line ? c.line : "no line");

    ASSERT_FALSE(SaveSettings(table, dir.path()).error);
    const std::string saved = dir.ReadFile("Tovira2config.ini");
    const bool written = saved.find("(*)Movie format:") != std::string::npos;
    // What is expected follows from the stored text, not from the format: a stored word other than
    // wmv is written back even where recording falls back to WMV.
    EXPECT_EQ(written, c.line != nullptr && table.Get(kMovieFormat) != "wmv")
        << (c.line ? c.line : "no line");
  }
  // The extension includes its dot.
  EXPECT_EQ(MovieExtension(MovieFormat::kWmv), ".wmv");
  EXPECT_EQ(MovieExtension(MovieFormat::kMp4), ".mp4");
}

}  // namespace
}  // namespace tovira::store
