/*
 * Pins down how media files are named and filed: the digits of a name, the paths built from it,
 * and the checks that tell finished media from everything else. A name is an ID of eight digits
 * (six in the old form), the year, and ten digits from month to second. A recording's year is
 * raised by 100 while it is temporary, so names with 20xx and 21xx years recur side by side. Pure
 * name functions get literal strings; those that look at the disk get real files in a TempDir.
 */
#include "store/MediaNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "store/MediaIndex.h"
#include "tests/store/TempDir.h"

namespace tovira::store {
namespace {

using test::TempDir;

// std::tm counts years from 1900 and months from 0, so 2022 and 3 are stored as 122 and 2. The
// fields not set here stay zero.
std::tm LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

TEST(MediaNames, StillAndRecordingPaths) {
  const std::tm taken = LocalTime(2022, 3, 10, 9, 5, 7);
  // ID 1234 is padded to 00001234, then come 2022 and 0310090507. In the recording's name below
  // only the year becomes 2122; its folder stays 2022.
  EXPECT_EQ(StillPath("/w", 1234, taken), "/w/gazou/2022/0000123420220310090507.jpg");
  // The year plus 100 marks the recording as temporary.
  EXPECT_EQ(RecordingPath("/w", 1234, taken), "/w/gazou/2022/0000123421220310090507.wmv");
  EXPECT_EQ(RecordingPath("/w", 1234, taken, ".mp4"), "/w/gazou/2022/0000123421220310090507.mp4");
  // A stored name is relative to the gazou folder, so FullPath has to put back both the working
  // folder and gazou.
  EXPECT_EQ(FullPath("/w", "2022/0000123420220310090507.jpg"),
            "/w/gazou/2022/0000123420220310090507.jpg");
  EXPECT_EQ(YearFolder("/w", 2022), "/w/gazou/2022");
}

// The part to keep differs in length: 31 characters for a name with an eight-digit ID, 29 for one
// with six digits. A string too short to hold either comes back unchanged.
TEST(MediaNames, RelativeNameByNameForm) {
  EXPECT_EQ(RelativeName("/w/gazou/2022/0000123420220310090507.jpg"),
            "2022/0000123420220310090507.jpg");
  EXPECT_EQ(RelativeName("/w/gazou/2021/00123420211224080000.jpg"),
            "2021/00123420211224080000.jpg");
  EXPECT_EQ(RelativeName("short.jpg"), "short.jpg");
}

TEST(MediaNames, WorkDirLengthLimitIsARefusal) {
  // The limit is inclusive: 262 characters pass and 263 are refused. An empty result means no
  // refusal, and the refusal text has to name the limit.
  EXPECT_FALSE(WorkDirRefusal(std::string(262, 'a')));
  const auto refusal = WorkDirRefusal(std::string(263, 'a'));
  ASSERT_TRUE(refusal);
  EXPECT_NE(refusal->find("262"), std::string::npos);
}

TEST(MediaNames, ReferenceCopyAndOtherIdNames) {
  // The eight ID digits become 9, the given number and six zeros, so 3 yields 93000000 and 0
  // yields 90000000. The date and time stay as they were. A source with a six-digit ID gives the
  // same eight-digit result, which is why the first two expectations are equal.
  EXPECT_EQ(ReferenceCopyName("/w/gazou/2022/0000123420220310090507.jpg", 3),
            "/w/gazou/2022/9300000020220310090507.jpg");
  EXPECT_EQ(ReferenceCopyName("/w/gazou/2022/00123420220310090507.jpg", 3),
            "/w/gazou/2022/9300000020220310090507.jpg");
  EXPECT_EQ(ReferenceCopyName("/w/gazou/2022/0000123420220310090507.jpg", 0),
            "/w/gazou/2022/9000000020220310090507.jpg");
  // The new ID is written with eight digits whatever form the source has, so the old-form name
  // below grows by two digits.
  EXPECT_EQ(NameUnderId("/w/gazou/2022/0000123420220310090507.jpg", 42),
            "/w/gazou/2022/0000004220220310090507.jpg");
  EXPECT_EQ(NameUnderId("/w/gazou/2021/00123420211224080000.wmv", 42),
            "/w/gazou/2021/0000004220211224080000.wmv");
}

TEST(MediaNames, MediaTest) {
  TempDir dir;
  dir.WriteFile("report.xlsx", "x");
  dir.WriteFile("picture.JPG", "x");
  dir.WriteFile("notes.txt", "x");
  dir.WriteFile("2022/0000000520220310090507.jpg", "");
  dir.WriteFile("2022/0000000521220310090507.mp4", "");
  dir.WriteFile("2022/~0000000521220310090507-mp4.part.mp4", "");
  // The answer depends on the name and on a regular file being there. The two accepted movie and
  // picture files are empty, so size and contents play no part, and a folder is refused although
  // it exists.
  const std::pair<std::string, bool> cases[] = {
      {"report.xlsx", true},
      {"picture.JPG", false},  // the extensions are case-sensitive
      {"notes.txt", false},
      {"2022/0000000520220310090507.jpg", true},
      {"2022/0000000521220310090507.mp4", true},
      {"2022/~0000000521220310090507-mp4.part.mp4", false},  // being written
      {"2022/0000000520220310090508.jpg", false},            // not there
      {"2022", false},
  };
  for (const auto& [name, media] : cases) {
    EXPECT_EQ(IsMedia(dir.path() + "/" + name), media) << name;
  }
}

TEST(MediaNames, AStoreNameIsAYearFolderAndAPlainMediaName) {
  // None of these files exist: the check goes by the text alone. The case with a NUL inside passes
  // its length, 34, because a std::string built from the bare literal would end at the NUL and
  // hold a valid name.
  const std::pair<std::string, bool> cases[] = {
      {"2022/0000123420220310090507.jpg", true},
      {"2022/00123420220310090507.wmv", true},
      {"2022/0000123421220310090507.mp4", true},
      {"2022/report.xlsx", true},
      {"2022/~0000123421220310090507-mp4.part.mp4", false},
      {"..///0000123420220310090507.jpg", false},  // "../" with the year's place filled
      {"2022/../0000123420220310090507.jpg", false},
      {"abcd/0000123420220310090507.jpg", false},
      {"/etc/0000123420220310090507.jpg", false},
      {"2022/.0000123420220310090507.jpg", false},
      {"2022/..", false},
      {"2022/notes.txt", false},
      {std::string("2022/0000123420220310090507.jpg\0/x", 34), false},
      {"22/0000123420220310090507.jpg", false},
      {"2022/", false},
  };
  for (const auto& [line, plain] : cases) {
    EXPECT_EQ(IsStoreName(line), plain) << line;
  }
}

TEST(MediaNames, TemporaryTest) {
  EXPECT_TRUE(IsTemporary("2022/0000123421220310090507.wmv"));
  EXPECT_FALSE(IsTemporary("2022/0000123420220310090507.jpg"));
  // In the old form the year begins at the seventh digit instead of the ninth, so the check has to
  // find the year by the name's form.
  EXPECT_FALSE(IsTemporary("2022/00123420220310090507.jpg"));
  EXPECT_FALSE(IsTemporary("short"));
}

TEST(MediaNames, KeptRecordingNameTakesTheRealYear) {
  struct Case {
    const char* name;
    const char* kept;
  };
  // Only the year in the file name changes, 2122 to 2022; ID, time, folder and extension stay. A
  // name that already has its real year, or is too short to have one, comes back as it is, so the
  // conversion can be applied twice.
  const Case cases[] = {
      {"/w/gazou/2022/0000000721220310090507.wmv", "/w/gazou/2022/0000000720220310090507.wmv"},
      {"2022/00000721220310090507.wmv", "2022/00000720220310090507.wmv"},  // old form
      {"/w/gazou/2022/0000000721220310090507.mp4", "/w/gazou/2022/0000000720220310090507.mp4"},
      {"/w/gazou/2022/0000000720220310090507.wmv", "/w/gazou/2022/0000000720220310090507.wmv"},
      {"short", "short"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KeptRecordingName(c.name), c.kept) << c.name;
  }
}

TEST(InProgressNames, NeitherTheMediaTestNorTheRebuildTakesThem) {
  const char* const media[] = {
      "2024/0000123420240310090507.jpg",  "2024/0000123421240310090507.wmv",
      "2021/00123420211224080000.jpg",    "2024/0000123420240310090507.avi",
      "2024/0000123420240310090507.xlsx", "2024/0000123420240310090507.docm",
      "2024/0000123421240310090507.mp4",
  };
  // A movie is written through the movie library with its container's
  // extension after the in-progress name, a copy that replaces one with
  // ".new" before it.
  const char* const containers[] = {"", ".asf", ".new.asf", ".mp4", ".new.mp4"};
  TempDir dir;
  // Collects the file names of all 35 combinations, seven media by five endings; insert reports a
  // repeat through its second member.
  std::set<std::string> names;
  for (const char* name : media) {
    for (const char* container : containers) {
      SCOPED_TRACE(std::string(name) + container);
      const std::filesystem::path medium = FullPath(dir.path(), name);
      const std::filesystem::path writing = InProgressPath(medium.string()) + container;
      // The file being written lies in the folder of its medium, so a scan of that folder meets it
      // and has to pass over it.
      EXPECT_EQ(writing.parent_path(), medium.parent_path());
      // Media of one second but of other kinds are written side by side.
      EXPECT_TRUE(names.insert(writing.filename().string()).second) << writing;
      dir.WriteFile(std::filesystem::relative(writing, dir.path()).string(), "half written");
      EXPECT_FALSE(IsMedia(writing.string())) << writing;
      // The first five characters of the name are the year folder and its slash, such as "2024/".
      // With them the in-progress name has the shape of a store name and must be refused for its
      // file name alone.
      EXPECT_FALSE(IsStoreName(std::string(name).substr(0, 5) + writing.filename().string()))
          << writing;
      EXPECT_FALSE(std::filesystem::exists(medium));
    }
  }
  // By now every half-written file lies in the year folders below gazou, so a rebuild that took
  // any of them would count it. ReadFile returns an empty string for a missing file too, so the
  // last check holds with an empty index file or with none.
  MediaIndex index(dir.path());
  EXPECT_EQ(index.Rebuild(), 0);
  EXPECT_EQ(dir.ReadFile("Tovira2data.txt"), "");
}

TEST(InProgressNames, ACompleteMediumIsFiledOnlyUnderAFreeName) {
  enum class Before { kNothing, kFile, kFolder, kDanglingLink };
  // When both filed and taken are false, CompleteMedium must fail with some error other than
  // file_exists, as when there is nothing to file or no folder to file it in.
  struct Case {
    const char* name;
    bool written;        // the in-progress file is there
    Before atMedium;     // what stands under the media name
    bool folderMissing;  // the media name's folder is missing
    bool filed, taken;   // the outcome: filed, or refused as taken
  };
  const Case cases[] = {
      {"a free name", true, Before::kNothing, false, true, false},
      {"a file under the name", true, Before::kFile, false, false, true},
      {"a folder under the name", true, Before::kFolder, false, false, true},
      {"a link under the name that leads nowhere", true, Before::kDanglingLink, false, false, true},
      {"nothing written", false, Before::kNothing, false, false, false},
      {"the folder missing", true, Before::kNothing, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string writing = dir.path() + "/~0000123420240310090507-jpg.part";
    // The folder "gone" is never created, so the target's parent is missing while the in-progress
    // file is still there.
    const std::string relative =
        std::string(c.folderMissing ? "gone/" : "") + "0000123420240310090507.jpg";
    const std::string medium = dir.path() + "/" + relative;
    if (c.written) {
      dir.WriteFile("~0000123420240310090507-jpg.part", "new picture");
    }
    switch (c.atMedium) {
      case Before::kNothing:
        break;
      case Before::kFile:
        dir.WriteFile(relative, "earlier picture");
        break;
      case Before::kFolder:
        std::filesystem::create_directory(medium);
        break;
      case Before::kDanglingLink:
        // The link's target does not exist. A check that follows links would call this name free,
        // yet the link occupies it.
        std::filesystem::create_symlink(dir.path() + "/nowhere", medium);
        break;
    }

    const std::error_code error = CompleteMedium(writing, medium);

    EXPECT_EQ(!error, c.filed) << error.message();
    // The caller can tell a taken name from other failures by this code alone, so it must appear
    // in exactly the cases marked taken.
    EXPECT_EQ(error == std::errc::file_exists, c.taken) << error.message();
    if (c.filed) {
      EXPECT_EQ(dir.ReadFile(relative), "new picture");
      EXPECT_FALSE(std::filesystem::exists(writing));
      continue;
    }
    // A refusal must not cost the new picture: the in-progress file stays with its contents, and
    // below, whatever stood under the media name is unchanged.
    if (c.written) {
      EXPECT_EQ(dir.ReadFile("~0000123420240310090507-jpg.part"), "new picture");
    }
    switch (c.atMedium) {
      case Before::kNothing:
        // symlink_status looks at the name itself. Plain exists would follow a link and report a
        // dangling one as absent.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(medium)));
        break;
      case Before::kFile:
        EXPECT_EQ(dir.ReadFile(relative), "earlier picture");
        break;
      case Before::kFolder:
        EXPECT_TRUE(std::filesystem::is_directory(medium));
        break;
      case Before::kDanglingLink:
        EXPECT_TRUE(std::filesystem::is_symlink(medium));
        break;
    }
  }
}

// Movie builds paths below the temporary folder's gazou. Nothing is created there until a test
// writes a file, so at first every derived name is free.
class DerivedNames : public testing::Test {
 protected:
  std::string Movie(const std::string& name) const { return dir.path() + "/gazou/" + name; }
  TempDir dir;
};

TEST_F(DerivedNames, SearchesTheNextFreeSecond) {
  const std::string movie = Movie("2022/0000123421220310090507.wmv");

  // The movie itself need not exist; its time is read from its name. With offset 0 the search
  // starts at the second after the movie's, 09:05:08, and the result carries the real year 2022 in
  // place of 2122.
  DerivedName first = DeriveName(movie, 0, ".jpg");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.path, Movie("2022/0000123420220310090508.jpg"));

  dir.WriteFile("gazou/2022/0000123420220310090508.jpg", "");
  dir.WriteFile("gazou/2022/0000123420220310090509.jpg", "");
  // Seconds 08 and 09 are now taken for .jpg, so the search moves on to 10.
  EXPECT_EQ(DeriveName(movie, 0, ".jpg").path, Movie("2022/0000123420220310090510.jpg"));
  // Another extension is a different name.
  EXPECT_EQ(DeriveName(movie, 1, ".wmv").path, Movie("2022/0000123420220310090508.wmv"));

  // A clip of an H.264 recording is taken by its name like any other medium.
  const std::string mp4 = Movie("2022/0000123421220310090507.mp4");
  dir.WriteFile("gazou/2022/0000123420220310090508.mp4", "");
  EXPECT_EQ(DeriveName(mp4, 1, ".mp4").path, Movie("2022/0000123420220310090509.mp4"));
}

TEST_F(DerivedNames, OffsetsAndCalendar) {
  struct Case {
    const char* movie;
    int offset;
    const char* expected;
  };
  // An offset of 65 seconds from 09:05:07 gives 09:06:12, while -4 gives the movie's own second
  // and nothing earlier. April 31 counts as May 1, so one second after its 23:59:59 is May 2. At
  // the turn of the year the name moves to 2023 but the file stays in the movie's folder, 2022.
  const Case cases[] = {
      {"2022/0000123421220310090507.wmv", 65, "2022/0000123420220310090612.jpg"},
      {"2022/0000123421220310090507.wmv", -4, "2022/0000123420220310090507.jpg"},
      // The day past the month's end rolls into the next month.
      {"2022/0000123421220431235959.wmv", 1, "2022/0000123420220502000000.jpg"},
      {"2022/0000123421221231235959.wmv", 1, "2022/0000123420230101000000.jpg"},
      // An old-form name keeps its ID and gains the current form.
      {"2021/00123421211224080000.wmv", 3, "2021/0000123420211224080003.jpg"},
  };
  for (const Case& c : cases) {
    const DerivedName derived = DeriveName(Movie(c.movie), c.offset, ".jpg");
    ASSERT_TRUE(derived.ok()) << c.movie;
    EXPECT_EQ(derived.path, Movie(c.expected)) << c.movie << " +" << c.offset;
  }
}

TEST_F(DerivedNames, ImpossibleNamesFail) {
  // A name fails when its digits form no possible time or when its parent is not exactly a
  // four-digit year. For the name without a folder, the parent is the temporary folder itself,
  // whose random ending could happen to be four digits.
  const std::pair<std::string, DeriveError> cases[] = {
      {"2022/0000123421221310090507.wmv", DeriveError::kBadName},  // month 13
      {"2022/0000123421220300090507.wmv", DeriveError::kBadName},  // day 0
      {"2022/0000123421220310240507.wmv", DeriveError::kBadName},  // hour 24
      {"2022/0000123421220310096007.wmv", DeriveError::kBadName},  // minute 60
      {"1969/0000123421220310090507.wmv", DeriveError::kBadName},  // folder before 1970
      {"abcd/0000123421220310090507.wmv", DeriveError::kBadName},
      {"2022/00001234x1220310090507.wmv", DeriveError::kBadName},
      {"2022/x.wmv", DeriveError::kBadName},
      {"0000123421220310090507.wmv", DeriveError::kBadName},
      // A parent whose name merely ends in four digits is no year folder.
      {"run-ab2031/0000123421220310090507.wmv", DeriveError::kBadName},
  };
  for (const auto& [name, error] : cases) {
    const DerivedName derived = DeriveName(dir.path() + "/" + name, 0, ".jpg");
    EXPECT_EQ(derived.error, error) << name;
    // A failure leaves the path empty, so no half-built name can be used by mistake.
    EXPECT_TRUE(derived.path.empty()) << name;
  }
}

}  // namespace
}  // namespace tovira::store
