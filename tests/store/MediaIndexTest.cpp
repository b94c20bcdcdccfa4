/*
 * Exercises the media index end to end: text queries, applying their outcomes to a window state,
 * rebuilding from the store folder, and adding or removing lines. Most tests put index text or
 * empty media files into a temporary working directory, run one operation, then compare the
 * outcome, the index text and the names left in the directory. Tests that need no file use the
 * query functions that take the index text directly. Table rows carry a name that becomes the
 * test's name. The last two tests run two threads against one index to check the order of handler
 * calls and the repeat guard.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store/MediaIndex.h"
#include "store/MediaNames.h"
#include "tests/store/TempDir.h"

namespace tovira::store {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Lines = std::vector<std::string>;

// The end follows the last line too, so the joined text is a complete index. Rows that need an
// unfinished last line build their text by hand.
std::string Join(const Lines& lines, const std::string& end = "\n") {
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += end;
  }
  return text;
}

// An unfinished last line still counts as a line, while a carriage return would stay at the end of
// its line.
Lines SplitLines(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Takes a copy, so the caller's order survives. It serves comparisons where the order of a folder
// scan or of two threads is not fixed.
Lines Sorted(Lines lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A still of `id` at 2022-03-10 00:00:00 plus `second` seconds (under a day).
std::string StillOf(int id, int second) {
  // The longest name made here has 31 characters, so 40 leave room for the end mark. Zero padding
  // makes text order equal time order: second 10004 becomes 024644, that is 02:46:44.
  char name[40];
  std::snprintf(name, sizeof name, "2022/%08d20220310%02d%02d%02d.jpg", id, second / 3600,
                second / 60 % 60, second % 60);
  return name;
}

// Names the instances of a table after its rows, and prints a row by its name.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& row) {
  // GoogleTest accepts only letters, digits and underscores here and wants names unique within a
  // suite, so a new row needs such a name.
  return row.param.name;
}
// The constraint limits this printer to types with a `name` member. Without it the template would
// also take other types of this namespace and fail to compile when one of them is printed.
template <typename Case>
requires requires(const Case& c) {
  c.name;
}
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// A working directory with an index file and a store below it.
class MediaIndexTest : public ::testing::Test {
 protected:
  void WriteIndex(const std::string& text) const {
    dir_.WriteFile(std::string(kIndexFileName), text);
  }
  std::string ReadIndex() const { return dir_.ReadFile(std::string(kIndexFileName)); }
  bool IndexExists() const { return fs::exists(fs::path(dir_.path()) / kIndexFileName); }
  // The medium is an empty file, because the tests expect media to be listed by name and never
  // look at content.
  void AddMedium(const std::string& relative) const { dir_.WriteFile("gazou/" + relative, ""); }
  std::string Full(const std::string& relativeName) const {
    return FullPath(dir_.path(), relativeName);
  }
  // Lists one level only, so the whole store appears as the single entry "gazou". Tests use it to
  // notice temporary files left beside the index.
  Lines WorkDirEntries() const {
    Lines names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    return Sorted(names);
  }

  // Must stay declared before `index_`, whose initializer reads its path; members are constructed
  // in the order of declaration.
  TempDir dir_;
  MediaIndex index_{dir_.path()};
};

// ---------------------------------------------------------------------------
// Queries over an index file

struct QueryCase {
  const char* name;
  std::string index;
  QueryKind kind;
  // Read by ID queries only, as `date` is by date queries only; rows of other kinds pass 0 or an
  // empty text.
  int id;
  std::string date;
  // ID rows are ordered by time, whatever the width of the ID. Reference rows follow the text
  // after the year folder, greatest first, so 93000000 of 10 March comes before 90000000 of 11
  // March.
  Lines expected;
  // Counts the lines read, matching or not, including empty and garbage ones.
  int totalCount;
  // Counts matching lines before repeats are dropped, so it can exceed the length of `expected`.
  int matched;
};

// The switch has no default, so a compiler can warn about a kind added later; the date kind leaves
// the switch to reach the final return. ID queries pass false for the four-view fill, which is why
// the table test expects no slots at all.
QueryOutcome RunQuery(const MediaIndex& index, const QueryCase& c) {
  switch (c.kind) {
    case QueryKind::kId:
      return index.QueryId(c.id, false);
    case QueryKind::kReference:
      return index.QueryReference();
    case QueryKind::kDate:
      break;
  }
  return index.QueryDate(c.date);
}

class QueryTableTest : public MediaIndexTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryTableTest, ListsMatchesNewestFirst) {
  const QueryCase& c = GetParam();
  WriteIndex(c.index);
  const QueryOutcome outcome = RunQuery(index_, c);
  EXPECT_EQ(outcome.kind, c.kind);
  EXPECT_EQ(outcome.matches, c.expected);
  EXPECT_EQ(outcome.totalCount, c.totalCount);
  EXPECT_EQ(outcome.matched, c.matched);
  EXPECT_FALSE(outcome.fourViewSlots.has_value());
}

// These three media of ID 5 are used throughout: the clip is a day newer than the still, and the
// old-form name has a six-digit ID instead of eight digits and is the oldest.
const std::string kStill5 = "2022/0000000520220310090507.jpg";
const std::string kClip5 = "2022/0000000520220311100000.wmv";
const std::string kOld5 = "2021/00000520211224080000.jpg";
// Exactly one full piece for the reader, so whatever is appended to it starts a new piece.
const std::string kLong(98, 'x');

// The ID -5 row holds "-0000005", which is what zero-padded formatting to eight places would give,
// so a match there would mean the range is not checked. In the over-long row the first line gives
// two pieces and the second gives two plus an empty one: five lines, one match. Date rows expect
// the date 18 characters before the end, 14 digits and a four-character ending, which fits both ID
// widths; the line of 17 characters therefore does not match.
INSTANTIATE_TEST_SUITE_P(
    MediaIndex, QueryTableTest,
    ::testing::Values(
        QueryCase{"IdQueryPutsTheNewerClipFirst",
                  Join({kStill5, kClip5, "2022/0000000620220312000000.jpg"}), QueryKind::kId, 5, "",
                  Lines{kClip5, kStill5}, 3, 2},
        QueryCase{"OldFormSortsBelowNewerMediaOfTheId", Join({kOld5, kStill5, kClip5}),
                  QueryKind::kId, 5, "", Lines{kClip5, kStill5, kOld5}, 3, 3},
        QueryCase{"OldAndCurrentFormMixByTime",
                  Join({kOld5, "2023/00000520230101000000.jpg", kStill5}), QueryKind::kId, 5, "",
                  Lines{"2023/00000520230101000000.jpg", kStill5, kOld5}, 3, 3},
        QueryCase{"DuplicateListedOnceButCountedTwice",
                  Join({kStill5, "2022/0000000520220310090509.jpg", kStill5}), QueryKind::kId, 5,
                  "", Lines{"2022/0000000520220310090509.jpg", kStill5}, 3, 3},
        QueryCase{
            "IdMatchesWholeIdNotItsPrefix",
            Join({"2022/0000005020220310090507.jpg", "2021/00005020211224080000.jpg", kStill5}),
            QueryKind::kId, 5, "", Lines{kStill5}, 3, 1},
        QueryCase{"LongIdHasNoOldFormLines",
                  Join({"2021/12345620211224080000.jpg", "2022/0123456720220310090507.jpg"}),
                  QueryKind::kId, 1234567, "", Lines{"2022/0123456720220310090507.jpg"}, 2, 1},
        QueryCase{"IdOutsideTheIdRangeFindsNothing", Join({"2022/-000000520220310090507.jpg"}),
                  QueryKind::kId, -5, "", Lines{}, 1, 0},
        QueryCase{"CrLfLinesAreListedWithoutTheirEnds", Join({kStill5, kOld5, kClip5}, "\r\n"),
                  QueryKind::kId, 5, "", Lines{kClip5, kStill5, kOld5}, 3, 3},
        QueryCase{"LastLineWithoutNewlineCounts", kOld5 + "\n" + kStill5, QueryKind::kId, 5, "",
                  Lines{kStill5, kOld5}, 2, 2},
        QueryCase{"GarbageLinesDoNotMatch",
                  Join({"", "2022/", "2022/00000005", "2022/0000000520220310090507.jp",
                        std::string("2022/\0\xff\x80\x01", 9), "\xff\xfe", kStill5}),
                  QueryKind::kId, 5, "", Lines{kStill5}, 7, 1},
        // A line of more than 98 characters arrives in pieces, each read as a
        // line; a full last piece is followed by an empty one (the newline).
        QueryCase{"OverLongLinesArriveInPieces", Join({kLong + kStill5, kLong + kLong}),
                  QueryKind::kId, 5, "", Lines{kStill5}, 5, 1},
        QueryCase{
            "ReferenceQueryTakesIdsStartingWithNine",
            Join({"2022/9000000020220311090507.jpg", kStill5, "2022/9300000020220310090507.jpg"}),
            QueryKind::kReference, 0, "",
            Lines{"2022/9300000020220310090507.jpg", "2022/9000000020220311090507.jpg"}, 3, 2},
        QueryCase{
            "ReferenceQueryListsOldFormAndShortLinesAsThemselves",
            Join({"2022/9300000020220310090507.jpg", "2021/93000020211224080000.jpg", "2022/9\xff",
                  "2022/"}),
            QueryKind::kReference, 0, "",
            Lines{"2022/9\xff", "2021/93000020211224080000.jpg", "2022/9300000020220310090507.jpg"},
            4, 3},
        // Sorted: X, then Y holding X, then Z holding X but not Y; Z goes too.
        QueryCase{"NoListedEntryHoldsTheOneListedBefore",
                  Join({"2022/912022/9z", "2022/9z", "2022/92022/9z"}), QueryKind::kReference, 0,
                  "", Lines{"2022/9z"}, 3, 3},
        // Found under its real date, listed before the day's media: its key
        // keeps the year as filed.
        QueryCase{"DateQueryFindsTemporaryRecordingUnderItsRealDateAndListsItFirst",
                  Join({"2022/0000000720220310100000.jpg", "2022/0000000521220310090507.wmv",
                        "2022/0000000520220311090507.jpg"}),
                  QueryKind::kDate, 0, "20220310",
                  Lines{"2022/0000000521220310090507.wmv", "2022/0000000720220310100000.jpg"}, 3,
                  2},
        QueryCase{"DateQueryKeepsDuplicatesAndOldForm",
                  Join({kStill5, "2021/00000520220310080000.jpg", kStill5}), QueryKind::kDate, 0,
                  "20220310", Lines{kStill5, kStill5, "2021/00000520220310080000.jpg"}, 3, 3},
        QueryCase{
            "DateQueryByMonth",
            Join({"2022/0000000520220410090507.jpg", kStill5, "2021/0000000520210310090507.jpg"}),
            QueryKind::kDate, 0, "202203", Lines{kStill5}, 3, 1},
        QueryCase{
            "DateQueryByYearOverCrLf",
            Join({"2022/0000000520220410090507.jpg", kStill5, "2021/0000000520210310090507.jpg"},
                 "\r\n"),
            QueryKind::kDate, 0, "2022", Lines{"2022/0000000520220410090507.jpg", kStill5}, 3, 2},
        QueryCase{"DateQueryMatchesTheDateFromItsStart",
                  Join({"2022/0000000520220205090507.jpg", "2012/0000000520120205090507.jpg",
                        "2020/0000000520200505090507.jpg"}),
                  QueryKind::kDate, 0, "2020", Lines{"2020/0000000520200505090507.jpg"}, 3, 1},
        QueryCase{"DateQueryNeedsEighteenCharacters",
                  Join({"20220310090507.jp", "202203100905070jpg"}), QueryKind::kDate, 0,
                  "20220310", Lines{"202203100905070jpg"}, 2, 1}),
    CaseName<QueryCase>);

// Runs the same checks twice, first with no file and then with a folder in its place, which cannot
// be read as text even by root. The four-view fill was asked for, so the slots must be present and
// empty; an unset optional would not equal the array.
TEST_F(MediaIndexTest, MissingOrUnreadableIndexFindsNothing) {
  auto expectNothing = [this] {
    const QueryOutcome byId = index_.QueryId(5, true);
    EXPECT_TRUE(byId.matches.empty());
    EXPECT_EQ(byId.totalCount, 0);
    EXPECT_EQ(byId.matched, 0);
    EXPECT_EQ(byId.fourViewSlots, (std::array<std::string, kFourViewSlotCount>{}));
    EXPECT_EQ(byId.singleViewName, "");
    EXPECT_TRUE(index_.QueryReference().matches.empty());
    EXPECT_EQ(index_.QueryDate("2022").totalCount, 0);
  };
  expectNothing();
  fs::create_directory(index_.indexPath());
  expectNothing();
}

// The whole index is read, however many lines match: the list holds the
// newest 10000 of all matches (here the five newest come after the first
// ten thousand in the file) and the counts count every line and match.
TEST_F(MediaIndexTest, ListsTheNewestTenThousandOfAllMatches) {
  // Lines of ID 6 from 2021 match neither query: one at the start and one after each thousand
  // stills, 11 in all. That makes 10016 lines but 10005 matches.
  Lines lines{"2021/0000000620210101000000.jpg"};
  for (int i = 0; i < 10005; ++i) {
    lines.push_back(StillOf(5, i));
    if (i % 1000 == 999) {
      lines.push_back("2021/0000000620210101000000.jpg");
    }
  }
  WriteIndex(Join(lines));

  const QueryOutcome outcomes[] = {index_.QueryId(5, false), index_.QueryDate("20220310")};
  for (const QueryOutcome& outcome : outcomes) {
    ASSERT_EQ(outcome.matches.size(), kMatchListSize);
    EXPECT_EQ(outcome.matched, 10005);
    EXPECT_EQ(outcome.totalCount, static_cast<int>(lines.size()));
    EXPECT_EQ(outcome.matches.front(), StillOf(5, 10004));
    // Seconds 10004 down to 5 fill the 10000 places, so the five oldest stills, seconds 0 to 4,
    // drop out of the list but stay in the count.
    EXPECT_EQ(outcome.matches.back(), StillOf(5, 5));
  }
}

// ---------------------------------------------------------------------------
// The four-view fill and applying outcomes to the window's state

struct FourViewCase {
  const char* name;
  Lines index;
  std::array<std::string, kFourViewSlotCount> slots;
  std::string singleViewName;
};

class FourViewTest : public ::testing::TestWithParam<FourViewCase> {};

// Works on text in memory, so this fixture needs no directory.
TEST_P(FourViewTest, FillsNewestStillsAndNewestMedium) {
  const FourViewCase& c = GetParam();
  const QueryOutcome outcome = QueryIdInIndexText(Join(c.index), 5, true);
  EXPECT_EQ(outcome.fourViewSlots, c.slots);
  EXPECT_EQ(outcome.singleViewName, c.singleViewName);
}

// In the second row the clip at second 9 is the newest medium and becomes the single view, yet
// takes no slot. Of the six stills the newest four, seconds 6 to 3, fill the slots, and the fifth
// slot stays empty.
INSTANTIATE_TEST_SUITE_P(
    MediaIndex, FourViewTest,
    ::testing::Values(FourViewCase{"NothingFound", {"2022/0000000620220310090507.jpg"}, {}, ""},
                      FourViewCase{
                          "MoviesSkipped",
                          {StillOf(5, 1), "2022/0000000520220310000009.wmv", StillOf(5, 2),
                           "2022/0000000520220310000008.avi", StillOf(5, 3), StillOf(5, 4),
                           "2022/0000000520220310000007.mp4", StillOf(5, 5), StillOf(5, 6)},
                          {StillOf(5, 6), StillOf(5, 5), StillOf(5, 4), StillOf(5, 3), ""},
                          "2022/0000000520220310000009.wmv"}),
    CaseName<FourViewCase>);

// Outcomes are numbered by the read of the index they were made from: one
// handed over late (a worker's re-query) is never applied over a newer one.
TEST_F(MediaIndexTest, AnOlderOutcomeIsNeverAppliedOverANewerOne) {
  AddMedium(kStill5);
  ASSERT_EQ(index_.Rebuild(), 1);
  QueryOutcome older;
  // The test relies on the handler having run before the call returns, since `older` is read right
  // afterwards without waiting.
  ASSERT_TRUE(index_.AppendWithGuard(Full(kClip5), 5,
                                     [&](QueryOutcome outcome) { older = std::move(outcome); }));
  const QueryOutcome newer = index_.QueryDate("2022");
  ASSERT_LT(older.sequence, newer.sequence);

  MatchState state;
  EXPECT_TRUE(ApplyQuery(state, newer));
  // A refused outcome must leave the state untouched, so the list and the date count below still
  // have to be those of the newer query.
  EXPECT_FALSE(ApplyQuery(state, older));
  EXPECT_EQ(state.MatchList, newer.matches);
  EXPECT_EQ(state.dateMatchCount, newer.matched);
  // Text queried in memory carries no number and is always applied.
  EXPECT_TRUE(ApplyQuery(state, QueryIdInIndexText("", 5, false)));
}

TEST_F(MediaIndexTest, IdQueryOverARebuiltStoreFillsTheFourView) {
  AddMedium(kStill5);
  AddMedium(kClip5);
  ASSERT_EQ(index_.Rebuild(), 2);
  MatchState state;
  // A value other than 0, so that the check below proves the ID query moves the strip back to its
  // start.
  state.stripStart = 7;
  ApplyQuery(state, index_.QueryId(5, true));
  EXPECT_EQ(state.MatchList, (Lines{kClip5, kStill5}));
  // Entries count from 0, so with two matches index 2 is just past the end and gives an empty text
  // instead of failing.
  EXPECT_EQ(state.MatchEntry(2), "");
  EXPECT_EQ(state.fourViewSlots, (std::array<std::string, 5>{kStill5, "", "", "", ""}));
  EXPECT_EQ(state.singleViewName, kClip5);
  EXPECT_EQ(state.matchCount, 2);
  EXPECT_EQ(state.totalCount, 2);
  EXPECT_EQ(state.stripStart, 0);
  EXPECT_EQ(state.dateMatchCount, -1);
}

// Applies four outcomes to one state in turn, so each step also checks what the steps before left
// behind. The fields set by hand at the start show which queries leave them alone.
TEST(ApplyQueryTest, EachQuerySetsOnlyItsOwnFields) {
  const std::string text = Join({kStill5, StillOf(5, 1), "2022/9300000020220310090507.jpg"});
  MatchState state;
  state.fourViewSlots[4] = "kept by the pane exchange";
  state.singleViewName = "shown";
  state.stripStart = 3;

  // All three lines are of 10 March, so the date count becomes 3. The match count stays 0 and the
  // strip stays at 3, because a date query sets neither.
  ApplyQuery(state, QueryDateInIndexText(text, "20220310"));
  EXPECT_EQ(state.MatchList.size(), 3u);
  EXPECT_EQ(state.dateMatchCount, 3);
  EXPECT_EQ(state.totalCount, 3);
  EXPECT_EQ(state.matchCount, 0);
  EXPECT_EQ(state.stripStart, 3);

  // The reference query sets the match count and resets the strip but keeps the date count of the
  // step before.
  ApplyQuery(state, QueryReferenceInIndexText(text));
  EXPECT_EQ(state.MatchList, Lines{"2022/9300000020220310090507.jpg"});
  EXPECT_EQ(state.matchCount, 1);
  EXPECT_EQ(state.dateMatchCount, 3);
  EXPECT_EQ(state.stripStart, 0);

  state.stripStart = 3;
  // Without the four-view fill the outcome carries no slots, so the slots and the single view name
  // keep what the window had.
  ApplyQuery(state, QueryIdInIndexText(text, 5, false));
  EXPECT_EQ(state.MatchList, (Lines{kStill5, StillOf(5, 1)}));
  EXPECT_EQ(state.matchCount, 2);
  EXPECT_EQ(state.stripStart, 0);
  EXPECT_EQ(state.fourViewSlots[4], "kept by the pane exchange");
  EXPECT_EQ(state.singleViewName, "shown");

  // With the fill the whole slot array is replaced, including the fifth slot, which the fill
  // itself leaves empty.
  ApplyQuery(state, QueryIdInIndexText(text, 5, true));
  EXPECT_EQ(state.fourViewSlots[4], "");
  EXPECT_EQ(state.singleViewName, kStill5);
}

// ---------------------------------------------------------------------------
// Rebuild

TEST_F(MediaIndexTest, RebuildListsEveryMediumOfTheStore) {
  WriteIndex("2019/0000000120190101000000.jpg\n");  // gone from the store
  AddMedium(kStill5);
  AddMedium(kClip5);
  AddMedium(kOld5);
  AddMedium("2022/clip.avi");
  AddMedium("2022/0000000520220310090507.jpg.bak");  // ".jpg" anywhere in the name counts
  AddMedium("9300000020220310090507.jpg");           // directly in the store folder
  AddMedium("2022/sub/deeper/0000000820220310090507.jpg");
  AddMedium("2022/album.jpg/0000000920220310090507.jpg");  // a folder is scanned, not listed
  AddMedium("2022/notes.txt");
  AddMedium("2022/0000000520220310090508.JPG");
  AddMedium("2022/report.xlsx");
  AddMedium("2022/0000000521220310090507.mp4");
  AddMedium("2022/~0000000521220310090508-mp4.part.mp4");  // being written
  AddMedium("2022/~0000000520220310090509-wmv.part.asf");
  fs::create_directories(fs::path(dir_.path()) / "gazou/2020");
  // A link back to the store folder must not lead the scan in circles.
  fs::create_directory_symlink("..", fs::path(dir_.path()) / "gazou/2022/loop");

  // Nine of the files count. The text and spreadsheet files, the upper-case ".JPG" and the two
  // names starting with "~" do not, and the old index line is gone because a rebuild starts from
  // the store alone.
  EXPECT_EQ(index_.Rebuild(), 9);
  // A line is the file name with the five characters before it. For a year folder that is "2022/",
  // but "gazou/" is cut to "azou/", "deeper/" to "eper/" and "album.jpg/" to ".jpg/".
  EXPECT_EQ(Sorted(SplitLines(ReadIndex())),
            Sorted({kStill5, kClip5, kOld5, "2022/clip.avi", "2022/0000000520220310090507.jpg.bak",
                    "azou/9300000020220310090507.jpg", "eper/0000000820220310090507.jpg",
                    ".jpg/0000000920220310090507.jpg", "2022/0000000521220310090507.mp4"}));
  EXPECT_EQ(WorkDirEntries(), (Lines{"Tovira2data.txt", "gazou"}));
}

// A missing store counts as an empty one: the result is 0, not the empty optional that reports a
// failure, and the old lines are replaced by an empty file.
TEST_F(MediaIndexTest, RebuildWithoutStoreWritesEmptyIndex) {
  WriteIndex(Join({kStill5}));
  EXPECT_EQ(index_.Rebuild(), 0);
  EXPECT_TRUE(IndexExists());
  EXPECT_EQ(ReadIndex(), "");
}

// ---------------------------------------------------------------------------
// Append and remove

struct AppendCase {
  const char* name;
  std::optional<std::string> index;  // nothing: no index file yet
  std::string path;                  // relative name below the store, or a raw path
  bool below;                        // whether `path` is below the store
  bool appended;
  std::string expected;
};

class AppendTest : public MediaIndexTest, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(AppendTest, AddsOneLine) {
  const AppendCase& c = GetParam();
  if (c.index) {
    WriteIndex(*c.index);
  }
  // Rows below the store go through the full path as callers pass it; the refused rows hand over
  // their text as it is.
  EXPECT_EQ(index_.Append(c.below ? Full(c.path) : c.path), c.appended);
  EXPECT_EQ(ReadIndex(), c.expected);
}

// Existing bytes stay as they are, CR LF ends included, while the new line ends in LF. An
// unfinished last line is ended first, since otherwise the two names would run together. A path
// with a line break would read back as two entries, so it is refused.
INSTANTIATE_TEST_SUITE_P(
    MediaIndex, AppendTest,
    ::testing::Values(
        AppendCase{"CreatesTheIndex", std::nullopt, kStill5, true, true, kStill5 + "\n"},
        AppendCase{"AddsAtTheEnd", kOld5 + "\r\n", kStill5, true, true,
                   kOld5 + "\r\n" + kStill5 + "\n"},
        AppendCase{"EndsALastLineWithoutNewline", kOld5, kStill5, true, true,
                   kOld5 + "\n" + kStill5 + "\n"},
        AppendCase{"OldFormNameKeepsItsLength", "", kOld5, true, true, kOld5 + "\n"},
        AppendCase{"RefusesAnEmptyPath", kOld5 + "\n", "", false, false, kOld5 + "\n"},
        AppendCase{"RefusesALineBreak", kOld5 + "\n", "/w/gazou/2022/a\n2022/b.jpg", false, false,
                   kOld5 + "\n"}),
    CaseName<AppendCase>);

struct RemoveCase {
  const char* name;
  std::string index;
  std::string removed;  // relative name below the store
  std::string expected;
};

class RemoveTest : public MediaIndexTest, public ::testing::WithParamInterface<RemoveCase> {};

// The medium itself is never created here: removal works on the index alone. The copy beside the
// index must hold the text from before the removal, and the call reports success even when no line
// matched.
TEST_P(RemoveTest, DeletesTheLinesOfTheMediumOnly) {
  const RemoveCase& c = GetParam();
  WriteIndex(c.index);
  EXPECT_TRUE(index_.Remove(Full(c.removed)));
  EXPECT_EQ(ReadIndex(), c.expected);
  EXPECT_EQ(dir_.ReadFile(std::string(kIndexCopyFileName)), c.index);
  EXPECT_EQ(WorkDirEntries(), (Lines{"Tovira2data.txt", "temp.txt"}));
}

// In the old-form row the name to remove is also the tail of the eight-digit name that must stay,
// so lines have to be compared whole and not searched. The first row lists the still twice and
// loses both lines, while other IDs of the same second remain.
INSTANTIATE_TEST_SUITE_P(
    MediaIndex, RemoveTest,
    ::testing::Values(
        RemoveCase{
            "KeepsOtherIdsOfTheSameSecond",
            Join({"2022/0000000620220310090507.jpg", kStill5, kClip5,
                  "2022/9300000020220310090507.jpg", kStill5}),
            kStill5,
            Join({"2022/0000000620220310090507.jpg", kClip5, "2022/9300000020220310090507.jpg"})},
        RemoveCase{"OldFormName", Join({kOld5, "2021/0000000520211224080000.jpg"}), kOld5,
                   Join({"2021/0000000520211224080000.jpg"})},
        RemoveCase{"KeepsCrLfLineEnds", Join({kOld5, kStill5, kClip5}, "\r\n"), kStill5,
                   Join({kOld5, kClip5}, "\r\n")},
        RemoveCase{"EndsALastLineWithoutNewline", kStill5 + "\n" + kOld5, kStill5, kOld5 + "\n"},
        RemoveCase{"NothingToRemove", Join({kOld5, kClip5}), kStill5, Join({kOld5, kClip5})}),
    CaseName<RemoveCase>);

// With no index there is nothing to remove, which counts as success and must not leave an index or
// a copy behind.
TEST_F(MediaIndexTest, RemoveFromMissingIndexCreatesNothing) {
  EXPECT_TRUE(index_.Remove(Full(kStill5)));
  EXPECT_TRUE(WorkDirEntries().empty());
}

TEST_F(MediaIndexTest, RemoveRefusesAnEmptyPath) {
  WriteIndex(Join({kStill5}));
  EXPECT_FALSE(index_.Remove(""));
  EXPECT_EQ(ReadIndex(), Join({kStill5}));
}

// ---------------------------------------------------------------------------
// Failures keep the old index

// Makes every write beyond the first byte of a file fail (EFBIG), as a full
// disk would; unlike taking away write rights this also holds for root.
class FileSizeLimit final {
 public:
  FileSizeLimit() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. It has to be ignored
    // before the limit drops, so that the write returns an error instead.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the soft
    // one again without special rights.
    limit.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    // The limit is raised before the signal handler comes back, so no write can meet the default
    // action in between.
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*oldHandler_)(int) = SIG_DFL;
};

struct FailureCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture anything; what they
  // need comes in as arguments.
  bool (*operation)(MediaIndex& index, const std::string& path);
};

class WriteFailureTest : public MediaIndexTest,
                         public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WriteFailureTest, ReportsFailureAndKeepsTheOldIndex) {
  const std::string oldIndex = Join({kOld5, kStill5});
  WriteIndex(oldIndex);
  // The clip is in the store but not in the index, so a rebuild that got through would change the
  // text. Both files are written before the limit starts, as it would stop these writes too.
  AddMedium(kClip5);
  bool done = true;
  {
    // The limit holds for the whole process, including the test's own output to files. The block
    // ends it before the expectations run.
    FileSizeLimit fullDisk;
    done = GetParam().operation(index_, Full(kStill5));
  }
  EXPECT_FALSE(done);
  EXPECT_EQ(ReadIndex(), oldIndex);
  EXPECT_EQ(WorkDirEntries(), (Lines{"Tovira2data.txt", "gazou"}));  // no temporary files left
}

INSTANTIATE_TEST_SUITE_P(
    MediaIndex, WriteFailureTest,
    ::testing::Values(
        FailureCase{"Rebuild", [](MediaIndex& index,
                                  const std::string&) { return index.Rebuild().has_value(); }},
        FailureCase{"Append",
                    [](MediaIndex& index, const std::string& path) { return index.Append(path); }},
        FailureCase{"AppendWithGuard",
                    [](MediaIndex& index, const std::string& path) {
                      return index.AppendWithGuard(path, 5, [](QueryOutcome) {});
                    }},
        FailureCase{"Remove",
                    [](MediaIndex& index, const std::string& path) { return index.Remove(path); }}),
    CaseName<FailureCase>);

// With a folder in the way each operation must report failure, leave the folder in place and clean
// up its temporary files.
TEST_F(MediaIndexTest, IndexPathTakenByAFolderFailsEveryWrite) {
  fs::create_directory(index_.indexPath());
  AddMedium(kStill5);
  EXPECT_EQ(index_.Rebuild(), std::nullopt);
  EXPECT_FALSE(index_.Append(Full(kStill5)));
  EXPECT_FALSE(index_.Remove(Full(kStill5)));
  EXPECT_TRUE(fs::is_directory(index_.indexPath()));
  EXPECT_EQ(WorkDirEntries(), (Lines{"Tovira2data.txt", "gazou"}));
}

// ---------------------------------------------------------------------------
// Append with the guard

class GuardTest : public MediaIndexTest {
 protected:
  // Returns whether the line was added and collects the outcomes, so a test can tell a refused
  // append from one whose handler ran.
  bool AppendStill(const std::string& relativeName) {
    return index_.AppendWithGuard(Full(relativeName), 5,
                                  [this](QueryOutcome outcome) { outcomes_.push_back(outcome); });
  }
  std::vector<QueryOutcome> outcomes_;
};

TEST_F(GuardTest, SamePathTwiceInARowGivesOneLine) {
  const std::string other = StillOf(5, 1);
  EXPECT_TRUE(AppendStill(kStill5));
  // A refused repeat writes nothing and calls no handler, so one outcome is still all there is.
  EXPECT_FALSE(AppendStill(kStill5));
  EXPECT_EQ(ReadIndex(), Join({kStill5}));
  ASSERT_EQ(outcomes_.size(), 1u);

  EXPECT_TRUE(AppendStill(other));
  // The guard compares with the last appended path only, so the still is accepted again once
  // another came between. The index then has three lines: the query counts 3 matches but lists the
  // still once.
  EXPECT_TRUE(AppendStill(kStill5));
  EXPECT_EQ(ReadIndex(), Join({kStill5, other, kStill5}));
  ASSERT_EQ(outcomes_.size(), 3u);
  const QueryOutcome& last = outcomes_.back();
  EXPECT_EQ(last.matches, (Lines{kStill5, other}));
  EXPECT_EQ(last.matched, 3);
  EXPECT_EQ(last.fourViewSlots, (std::array<std::string, 5>{kStill5, other, "", "", ""}));
  EXPECT_EQ(last.singleViewName, kStill5);
}

// A failed append must not be remembered by the guard, or the retry of the same path after the
// folder is gone would be refused as a repeat.
TEST_F(GuardTest, FailedAppendIsNotTakenAsAppended) {
  fs::create_directory(index_.indexPath());
  EXPECT_FALSE(AppendStill(kStill5));
  EXPECT_TRUE(outcomes_.empty());
  fs::remove(index_.indexPath());
  EXPECT_TRUE(AppendStill(kStill5));
  EXPECT_EQ(ReadIndex(), Join({kStill5}));
}

// Two workers appending at once: every still gets its line once, and the
// handlers see the outcomes in the order of the appends.
TEST_F(MediaIndexTest, GuardedAppendsFromTwoThreads) {
  constexpr int kPerThread = 100;
  std::mutex seenMutex;
  std::vector<int> seenCounts;
  const MediaIndex::RequeryHandler handler = [&](QueryOutcome outcome) {
    // Both workers may call the handler, so the vector needs its own lock. That lock protects the
    // data but does not put the calls in order.
    std::lock_guard lock(seenMutex);
    seenCounts.push_back(outcome.matched);
  };
  // Holds both workers until the other is ready, so that their appends really overlap.
  std::latch start(2);
  auto worker = [&](int thread) {
    start.arrive_and_wait();
    for (int i = 0; i < kPerThread; ++i) {
      // Thread 0 uses seconds 0 to 99 and thread 1 uses 1000 to 1099, so no path repeats and the
      // guard has no reason to refuse one.
      index_.AppendWithGuard(Full(StillOf(5, thread * 1000 + i)), 5, handler);
    }
  };
  std::thread first(worker, 0);
  std::thread second(worker, 1);
  first.join();
  second.join();

  Lines expected;
  for (int thread = 0; thread < 2; ++thread) {
    for (int i = 0; i < kPerThread; ++i) {
      expected.push_back(StillOf(5, thread * 1000 + i));
    }
  }
  EXPECT_EQ(Sorted(SplitLines(ReadIndex())), Sorted(expected));
  ASSERT_EQ(seenCounts.size(), 2u * kPerThread);
  for (std::size_t i = 0; i < seenCounts.size(); ++i) {
    // The counts must run 1, 2, 3 up to 200 in call order. This holds only if appending, querying
    // and calling the handler happen as one step that the other thread cannot get between.
    EXPECT_EQ(seenCounts[i], static_cast<int>(i) + 1) << "handler call " << i;
  }
}

// Both workers offer the same path at the same moment: the guard lets one in.
TEST_F(MediaIndexTest, GuardAdmitsOneOfTwoSimultaneousEqualAppends) {
  constexpr int kRounds = 50;
  std::barrier roundStart(2);
  std::atomic<int> admitted[kRounds] = {};
  auto worker = [&] {
    for (int round = 0; round < kRounds; ++round) {
      // The barrier keeps both threads in the same round. If one ran ahead and appended the next
      // path, the late one's path would no longer equal the last and would be admitted too.
      roundStart.arrive_and_wait();
      // The handler may be null, and the append then happens without handing over an outcome.
      if (index_.AppendWithGuard(Full(StillOf(5, round)), 5, nullptr)) {
        ++admitted[round];
      }
    }
  };
  std::thread first(worker);
  std::thread second(worker);
  first.join();
  second.join();
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EQ(admitted[round].load(), 1) << "round " << round;
  }
  // One line per round, 50 in all, shows that the refused thread wrote nothing.
  EXPECT_EQ(SplitLines(ReadIndex()).size(), static_cast<std::size_t>(kRounds));
}

}  // namespace
}  // namespace tovira::store
