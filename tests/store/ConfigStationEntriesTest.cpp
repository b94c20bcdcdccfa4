// The station's own settings lines after the 23 every file holds.

#include <gtest/gtest.h>

#include <string>

#include "store/ConfigTable.h"
#include "tests/store/TempDir.h"

namespace tovira::store {
namespace {

// Entries beyond the 23 are saved only when they differ from their defaults, so a station that
// changes none of them keeps a file without them.
TEST(ConfigStationEntriesTest, WrittenOnlyWhenChangedAndReadBack) {
  test::TempDir work;
  ConfigTable table;
  ASSERT_FALSE(SaveSettings(table, work.path()).error);
  // Serves as the base for the second save, which must begin with exactly these bytes.
  const std::string unchanged = work.ReadFile(std::string(kConfigFileName));
  EXPECT_EQ(unchanged.find("bitrate"), std::string::npos);

  table.Set(kMovieBitrate, "4000");
  table.Set(kTrashKeepDays, "30");
  table.Set(kArchiveOn, "1");
  table.Set(kArchiveHost, "pacs.example");
  ASSERT_FALSE(SaveSettings(table, work.path()).error);
  const std::string changed = work.ReadFile(std::string(kConfigFileName));
  // After the 23 lines, in their order; the unchanged ones stay out.
  EXPECT_EQ(changed.substr(0, unchanged.size()), unchanged);
  EXPECT_EQ(changed.substr(unchanged.size()),
            "(*)Movie bitrate(kbit/s at 1920x1080):4000\n(*)Trash keep days:30\n"
            "(*)DICOM archive on-off:1\n(*)DICOM archive host:pacs.example\n");

  ConfigTable loaded;
  ASSERT_FALSE(LoadSettings(loaded, work.path()).error);
  EXPECT_EQ(loaded.PositiveNumber(kMovieBitrate), 4000);
  EXPECT_EQ(loaded.PositiveNumber(kTrashKeepDays), 30);
  // No line was written for this entry, so 20 is its default coming back, as are the last two
  // values below.
  EXPECT_EQ(loaded.PositiveNumber(kTrashBudgetGb), 20);
  EXPECT_TRUE(loaded.IsOn(kArchiveOn));
  EXPECT_EQ(loaded.Get(kArchiveHost), "pacs.example");
  EXPECT_FALSE(loaded.IsOn(kWorklistOn));
  EXPECT_EQ(loaded.Get(kDicomStationAeTitle), "TOVIRA2");
}

// A number that cannot be read or is not above zero counts as no entry: abc, -5 and 0 give 8000,
// while 12000 is taken.
TEST(ConfigStationEntriesTest, AnOlderFileOrABadValueGivesTheDefaults) {
  struct Case {
    std::string line;
    std::int64_t bitrate;
  };
  const Case cases[] = {
      {"", 8000},  // a file of an older station
      {"(*)Movie bitrate(kbit/s at 1920x1080):abc\n", 8000},
      {"(*)Movie bitrate(kbit/s at 1920x1080):-5\n", 8000},
      {"(*)Movie bitrate(kbit/s at 1920x1080):0\n", 8000},
      {"(*)Movie bitrate(kbit/s at 1920x1080):12000\n", 12000},
  };
  for (const Case& c : cases) {
    ConfigTable table;
    // The camera number stands before the line under test, so the checks show that a bad line
    // spoils no other entry. The free space limits have no line and give their defaults.
    LoadSettingsText(table, "Camera Number:1\n" + c.line);
    EXPECT_EQ(table.PositiveNumber(kMovieBitrate), c.bitrate) << c.line;
    EXPECT_EQ(table.PositiveNumber(kFreeSpaceWarnMb), 2000);
    EXPECT_EQ(table.PositiveNumber(kFreeSpaceFloorMb), 500);
    EXPECT_EQ(table.Get(kCameraNumber), "1");
  }
}

}  // namespace
}  // namespace tovira::store
