/*
 * Builds audit trails as text, puts them in a temporary folder and checks which media names
 * ReadAuditHistory then counts as deleted or re-filed. Small builders make whole lines through
 * AuditLine, while damaged or specially escaped lines are spelled out by hand. A table runs short
 * trails in which the order of the lines decides the answer. Separate tests cover a trail that is
 * missing or no regular file, one of more than 8 MiB, and a round trip through AuditLog itself.
 * The lines carry names with a leading gazou/, the lookups leave it out.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "store/AuditHistory.h"
#include "store/AuditLog.h"
#include "store/MediaNames.h"
#include "tests/store/TempDir.h"

namespace tovira::store {
namespace {

using test::TempDir;

// The built lines share this one moment, so a verdict can rest only on their order, not on their
// time stamps.
constexpr std::time_t kNoonInTokyo = 1773802800;  // 2026-03-18 12:00:00 +09:00

// Media of one examination, as the index names them.
const std::string kStill = "2026/0000123420260318120000.jpg";
// Differs from kStill only in the eight digits after the slash, 00000056 against 00001234. Date
// and time stay the same, which is what lets an old name be worked out from an old ID.
const std::string kStillUnder56 = "2026/0000005620260318120000.jpg";
const std::string kMovie = "2026/0000123420260318120500.wmv";
const std::string kMovieUnder56 = "2026/0000005620260318120500.wmv";
// Ends in 130000, so none of the names the long trail counts through, which end in 120000, can be
// this one.
const std::string kOther = "2026/0000777720260318130000.jpg";
// A quote stands where the last digit of the time would be, so the written line needs an escape
// and the reader has to undo it to find this name.
const std::string kQuoted = "2026/000012342026031812000\".jpg";

// Lines as the station writes them, naming media below the working folder.
std::string Logged(const AuditEvent& event) {
  return AuditLine(event, kNoonInTokyo, "nurse") + "\n";
}
std::string Deleted(const std::string& name) {
  // The two -1 stand for no old and no new ID and keep those fields out of the line.
  return Logged({AuditKind::kDelete, MediumId(name), "gazou/" + name, -1, -1, "trash"});
}
// The kind decides what the line does to an earlier deletion: a still, recording or trim undoes
// it, a restore or backup does not.
std::string Made(AuditKind kind, const std::string& name) {
  return Logged({kind, MediumId(name), "gazou/" + name, -1, -1, ""});
}
std::string ChangedId(const std::string& from, const std::string& to) {
  // The event is filed under the new name and ID, and the last field keeps the old name. From
  // kStill to kStillUnder56, file holds 00000056 and source holds 00001234.
  return Logged({AuditKind::kChangeId, MediumId(to), "gazou/" + to, MediumId(from), MediumId(to),
                 "", "gazou/" + from});
}
// A change of ID as it was logged before the source had a field of its own.
std::string ChangedIdWithoutSource(const std::string& from, const std::string& to) {
  // Here the reader has only oldId to go by: 00001234 put in the place of 00000056 in the file
  // name of kMovieUnder56 gives back kMovie.
  return Logged(
      {AuditKind::kChangeId, MediumId(to), "gazou/" + to, MediumId(from), MediumId(to), ""});
}

// Lines that would each delete kStill if they were whole.
std::string DamagedLines() {
  // The string of the file name is left open, so the lines built from it decide how it ends: in an
  // unclosed object, in trailing bytes or in a bad escape.
  const std::string start = "{\"event\":\"delete\",\"file\":\"gazou/" + kStill;
  // The nested object and the array are well-formed JSON, yet neither has a plain string under
  // file at the top level of an object, so they must delete nothing either.
  const std::string lines[] = {
      "not json at all",
      "",
      start + "\"",            // no end
      start + "\"} and more",  // bytes after the object
      start + "\\q\"}",        // an escape JSON does not know
      start + "\\u00\"}",      // an escape cut short
      start + "\x01\"}",       // a control byte in a string
      "{\"event\":\"delete\",\"file\":{\"nested\":\"gazou/" + kStill + "\"}}",
      "\x83\x65\xff\xfe{\"event\":\"delete\"}",
      "[\"event\",\"delete\",\"file\",\"gazou/" + kStill + "\"]",
  };
  std::string text;
  for (const std::string& line : lines) {
    text += line + "\n";
  }
  return text;
}

// A change of ID sets both flags for the old name, since the medium is no longer found there; a
// plain deletion sets gone alone.
struct Expected {
  std::string name;
  bool gone;
  bool refiled;
};

struct Case {
  const char* what;
  std::string log;
  std::vector<Expected> expected;
};

// Later events win over earlier ones. kStill filed under 56 and back again ends as neither gone
// nor re-filed, while the name under 56 is then both. A reference filing clears a deletion for its
// target as well as for its file, although the target is the absolute path
// /w/gazou/2026/9000000020260318120000.jpg and the history knows the name only from 2026/ on.
std::vector<Case> Cases() {
  // The cut lengths matter by where they fall. The first 60 bytes of a delete end inside the event
  // field and the first 90 just after the key "file", so neither piece names its medium, and the
  // reader has to find the whole object that follows on the same line. Taking 12 bytes off the end
  // removes the closing brace and the delete does not count; taking 1 removes only the line end
  // and it does. An old ID of -1 or of nine digits fits no eight-digit ID, so no old name comes of
  // it.
  return {
      {"a medium deleted on purpose",
       Made(AuditKind::kStill, kStill) + Made(AuditKind::kStill, kOther) + Deleted(kStill),
       {{kStill, true, false}, {kOther, false, false}}},
      {"a change of ID with its source",
       Made(AuditKind::kStill, kStill) + ChangedId(kStill, kStillUnder56),
       {{kStill, true, true}, {kStillUnder56, false, false}}},
      {"a change of ID of a movie with its source",
       Made(AuditKind::kRecording, kMovie) + ChangedId(kMovie, kMovieUnder56),
       {{kMovie, true, true}, {kMovieUnder56, false, false}}},
      {"a change of ID logged before the source was",
       ChangedIdWithoutSource(kMovie, kMovieUnder56),
       {{kMovie, true, true}, {kMovieUnder56, false, false}}},
      {"a still taken again under a deleted name",
       Deleted(kStill) + Made(AuditKind::kStill, kStill),
       {{kStill, false, false}}},
      {"a recording and a trim made again under a re-filed name",
       ChangedId(kMovie, kMovieUnder56) + Made(AuditKind::kTrim, kMovie) + Deleted(kOther) +
           Made(AuditKind::kRecording, kOther),
       {{kMovie, false, false}, {kOther, false, false}}},
      {"a medium filed back under its first ID",
       ChangedId(kStill, kStillUnder56) + ChangedId(kStillUnder56, kStill),
       {{kStill, false, false}, {kStillUnder56, true, true}}},
      {"a medium deleted after it was filed back",
       ChangedId(kStill, kStillUnder56) + ChangedId(kStillUnder56, kStill) + Deleted(kStill),
       {{kStill, true, false}}},
      {"a restore makes nothing again",
       Deleted(kStill) + Made(AuditKind::kRestore, kStill) + Made(AuditKind::kBackup, kStill),
       {{kStill, true, false}}},
      {"a reference copy filed again under a deleted name",
       Deleted("2026/9000000020260318120000.jpg") +
           Logged({AuditKind::kReferenceFiling, 1234, "gazou/" + kStill, -1, -1,
                   "/w/gazou/2026/9000000020260318120000.jpg"}),
       {{"2026/9000000020260318120000.jpg", false, false}, {kStill, false, false}}},
      {"damaged lines are passed over, the lines after them are read",
       DamagedLines() + Deleted(kOther),
       {{kStill, false, false}, {kOther, true, false}}},
      {"a line cut in the middle at the end of the file",
       Deleted(kOther) + Deleted(kStill).substr(0, Deleted(kStill).size() - 12),
       {{kOther, true, false}, {kStill, false, false}}},
      {"a whole last line without its line end",
       Deleted(kOther) + Deleted(kStill).substr(0, Deleted(kStill).size() - 1),
       {{kOther, true, false}, {kStill, true, false}}},
      {"a cut line with the next line written on after it",
       Deleted(kOther).substr(0, 60) + Deleted(kStill) + Deleted(kMovie).substr(0, 90) +
           ChangedId(kMovie, kMovieUnder56),
       {{kStill, true, false}, {kMovie, true, true}, {kOther, false, false}}},
      {"lines with Windows line ends",
       "{\"event\":\"delete\",\"file\":\"gazou/" + kStill + "\"}\r\n",
       {{kStill, true, false}}},
      {"escapes in a name",
       "{\"event\":\"delete\",\"file\":\"gazou\\/2026\\/0000123420260318120000\\u002ejpg\"}\n" +
           Deleted(kQuoted),
       {{kStill, true, false}, {kQuoted, true, false}}},
      {"a change of ID whose source holds an escape",
       "{\"event\":\"change-id\",\"file\":\"gazou/" + kStillUnder56 +
           "\",\"oldId\":\"00001234\",\"source\":\"gazou/2026/"
           "\\u0030000123420260318120000.jpg\"}\n",
       {{kStill, true, true}}},
      {"a change of ID without a usable old ID or source",
       "{\"event\":\"change-id\",\"file\":\"gazou/" + kStillUnder56 + "\",\"oldId\":\"-1\"}\n" +
           "{\"event\":\"change-id\",\"file\":\"gazou/" + kMovieUnder56 +
           "\",\"oldId\":\"123456789\"}\n",
       {{kStill, false, false}, {kMovie, false, false}}},
  };
}

TEST(AuditHistoryTest, FollowsTheTrailInOrder) {
  for (const Case& c : Cases()) {
    // A new folder for each case keeps one trail from reaching into the next.
    TempDir work;
    work.WriteFile(std::string(kAuditFileName), c.log);
    const AuditHistory history = ReadAuditHistory(work.path());
    for (const Expected& e : c.expected) {
      EXPECT_EQ(history.Gone(e.name), e.gone) << c.what << ": " << e.name;
      EXPECT_EQ(history.Refiled(e.name), e.refiled) << c.what << ": " << e.name;
    }
  }
}

// The reader must also not wait: opening a pipe for reading normally blocks until a writer opens
// it, so a plain open would hang this test.
TEST(AuditHistoryTest, ATrailThatIsNoFileIsAnEmptyHistory) {
  TempDir missing;
  TempDir folder;
  std::filesystem::create_directory(folder.path() + "/audit.log");
  TempDir pipe;
  ASSERT_EQ(::mkfifo((pipe.path() + "/audit.log").c_str(), 0600), 0);
  // Pointers are used because a braced list of TempDir objects would have to copy them.
  for (const TempDir* work : {&missing, &folder, &pipe}) {
    const AuditHistory history = ReadAuditHistory(work->path());
    EXPECT_TRUE(history.deleted.empty()) << work->path();
    EXPECT_TRUE(history.refiled.empty()) << work->path();
  }
}

// Lines across the boundaries of the reads, and lines longer than any the
// station writes, which are passed over whole without losing the next line.
TEST(AuditHistoryTest, ReadsALongTrailWithHugeLinesInIt) {
  TempDir work;
  std::string log;
  // Collects the names the loop deletes, i = 3, 10, 17 and so on up to 39994, which makes 5714.
  std::vector<std::string> deleted;
  for (int i = 0; i < 40000; ++i) {
    char name[40];
    // The name takes 31 characters and a terminator, which fit in the 40 bytes. At i = 1234 it
    // equals kStill; 1234 leaves remainder 2 modulo 7, so the loop only makes that medium, and the
    // count below relies on this.
    std::snprintf(name, sizeof name, "2026/%08d20260318120000.jpg", i);
    if (i % 7 == 3) {
      log += Deleted(name);
      deleted.emplace_back(name);
    } else {
      log += Made(AuditKind::kStill, name);
    }
    if (i == 20000) {
      // A huge line that names a delete: too long to be one of the station's.
      log += "{\"event\":\"delete\",\"file\":\"gazou/" + kOther + "\",\"x\":\"" +
             std::string(3 << 20, 'x') + "\"}\n";
    }
  }
  // This is the last line of the trail, so a reader that stopped early or lost its place after the
  // huge line would miss it.
  log += Deleted(kStill);
  work.WriteFile(std::string(kAuditFileName), log);
  // The ordinary lines come to a little over 5 MB and the huge one to 3 MiB. If the line format
  // shrinks, this check fails before the test quietly covers less.
  ASSERT_GT(log.size(), std::size_t{8} << 20);

  const AuditHistory history = ReadAuditHistory(work.path());

  // One more than the loop deleted, for kStill. The exact size also shows that the huge line and
  // the media only made added nothing.
  EXPECT_EQ(history.deleted.size(), deleted.size() + 1);
  for (const std::string& name : deleted) {
    // An ASSERT stops at the first missing name, where an EXPECT could print thousands of
    // failures.
    ASSERT_TRUE(history.Gone(name)) << name;
  }
  EXPECT_TRUE(history.Gone(kStill));
  EXPECT_FALSE(history.Gone(kOther));
  EXPECT_FALSE(history.Gone("2026/0000000020260318120000.jpg"));
}

// What the station writes through its log is what the history reads back.
TEST(AuditHistoryTest, ReadsWhatTheLogRecords) {
  TempDir work;
  {
    AuditLog log(work.path());
    // Absolute paths go in. The log writes them relative to the working folder and the history
    // drops gazou/ as well, so the lookups below use the bare names.
    const std::string store = work.path() + "/gazou/";
    ASSERT_TRUE(log.Record({AuditKind::kDelete, 1234, store + kQuoted, -1, -1, "trash"}));
    ASSERT_TRUE(log.Record(
        {AuditKind::kChangeId, 56, store + kMovieUnder56, 1234, 56, "", store + kMovie}));
  }
  const AuditHistory history = ReadAuditHistory(work.path());
  EXPECT_TRUE(history.Gone(kQuoted));
  EXPECT_TRUE(history.Refiled(kMovie));
  EXPECT_FALSE(history.Gone(kMovieUnder56));
}

}  // namespace
}  // namespace tovira::store
