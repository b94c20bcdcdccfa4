/*
 * Queries a worklist server and checks the entries that come back, and checks the small rules that
 * read a side, an ear or an examination ID out of an entry's text. The first two tests write dump
 * files with Entry, add them to a local WorklistServer, start it and pass its port to
 * QueryWorklist; they are skipped where the DCMTK tool is not found. The remaining tests need no
 * server: one queries a port for an error, the others run tables of texts through LateralityOf,
 * NamesTheEar and ExaminationIdOf.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "dicom/Worklist.h"
#include "tests/support/LocalServers.h"

namespace tovira::dicom {
namespace {

using test::WorklistServer;

// A worklist file in DCMTK's dump text: one scheduled step.
std::string Entry(const std::string& characterSet, const std::string& name, const std::string& id,
                  const std::string& station, const std::string& date, const std::string& time,
                  const std::string& procedure, const std::string& step = "step") {
  // The study UID ends in the length of the ID and the time: "00001234" at "1030" gives ".8.1030".
  // Two entries with IDs of equal length therefore need different times to get different studies.
  // Station, date, time and step text sit inside the item of (0040,0100); its length is undefined,
  // so the two delimitation lines must stay for (0040,1001) to fall outside it.
  return "(0008,0005) CS [" + characterSet + "]\n" + "(0008,0050) SH [ACC-" + id + "]\n" +
         "(0010,0010) PN [" + name + "]\n" + "(0010,0020) LO [" + id + "]\n" +
         "(0010,0030) DA [19700101]\n" + "(0010,0040) CS [F]\n" +
         "(0020,000d) UI [1.2.392.200036.9116.1." + std::to_string(id.size()) + "." + time + "]\n" +
         "(0032,1060) LO [" + procedure + "]\n" +
         "(0040,0100) SQ (Sequence with undefined length)\n" +
         "(fffe,e000) na (Item with undefined length)\n" + "(0008,0060) CS [ES]\n" +
         "(0040,0001) AE [" + station + "]\n" + "(0040,0002) DA [" + date + "]\n" +
         "(0040,0003) TM [" + time + "]\n" + "(0040,0006) PN [Doctor^A]\n" + "(0040,0007) LO [" +
         step + "]\n" + "(0040,0009) SH [SPS-" + id + "]\n" +
         "(fffe,e00d) na (ItemDelimitationItem)\n" + "(fffe,e0dd) na (SequenceDelimitationItem)\n" +
         "(0040,1001) SH [RP1]\n";
}

TEST(WorklistTest, ListsTodaysStepsForThisStationWithTheirPatientsInOrder) {
  if (test::Output("command -v wlmscpfs").empty()) {
    GTEST_SKIP() << "DCMTK's tools are not installed (scripts/setup.sh installs them)";
  }
  WorklistServer server;
  // "山田^花子" in ISO 2022 IR 87, as a Japanese RIS sends it.
  const std::string jis = test::Output("printf '山田^花子' | iconv -f UTF-8 -t ISO-2022-JP");
  // Without iconv the name would be empty, and the later comparisons with it would prove nothing.
  ASSERT_FALSE(jis.empty());
  // Added first but scheduled at 1030, after entry "b" at 0900, so the order of the answer cannot
  // simply be the order of adding.
  ASSERT_TRUE(server.AddEntry("a", Entry("ISO_IR 192", "佐藤^一郎", "00001234", "ENT1", "20261215",
                                         "1030", "喉頭ファイバー")));
  ASSERT_TRUE(server.AddEntry(
      "b", Entry("\\ISO 2022 IR 87", jis, "42", "ENT1", "20261215", "0900", "Nasal endoscopy")));
  // This entry differs in station and the next in date. Both are at 0800, so either one slipping
  // through would raise the count and come first.
  ASSERT_TRUE(server.AddEntry(
      "c", Entry("ISO_IR 192", "Other^Room", "777", "ENT2", "20261215", "0800", "x")));
  ASSERT_TRUE(server.AddEntry(
      "d", Entry("ISO_IR 192", "Tomorrow^Only", "778", "ENT1", "20261216", "0800", "x")));
  ASSERT_TRUE(server.Start());

  const WorklistAnswer answer =
      QueryWorklist({WorklistServer::kAeTitle, "127.0.0.1", server.port()}, "ENT1", "20261215", {});
  ASSERT_FALSE(answer.error) << *answer.error;
  ASSERT_EQ(answer.entries.size(), 2u);
  const WorklistEntry& first = answer.entries[0];
  EXPECT_EQ(first.startTime, "0900");
  // The "^" between the name's parts becomes a space for display, besides the change to UTF-8.
  EXPECT_EQ(first.nameForDisplay, "山田 花子");
  EXPECT_EQ(first.procedure, "Nasal endoscopy");
  // What the objects carry stays as the server sent it, with its character set.
  EXPECT_EQ(first.patient.patientName, jis);
  EXPECT_EQ(first.patient.characterSet, "\\ISO 2022 IR 87");
  EXPECT_EQ(first.patient.patientId, "42");
  EXPECT_EQ(ExaminationIdOf(first), 42);
  const WorklistEntry& second = answer.entries[1];
  EXPECT_EQ(second.nameForDisplay, "佐藤 一郎");
  EXPECT_EQ(second.procedure, "喉頭ファイバー");
  EXPECT_EQ(second.patient.accessionNumber, "ACC-00001234");
  EXPECT_EQ(second.patient.birthDate, "19700101");
  EXPECT_EQ(second.patient.sex, "F");
  EXPECT_EQ(second.patient.studyInstanceUid, "1.2.392.200036.9116.1.8.1030");
  // The leading zeros count as digits but not in the value: "00001234" gives 1234.
  EXPECT_EQ(ExaminationIdOf(second), 1234);
}

// The side of an examination comes from what the RIS asked for, read in the
// server's character set; the description itself goes on as it was sent.
TEST(WorklistTest, TakesTheSideFromTheRequestedProcedure) {
  if (test::Output("command -v wlmscpfs iconv").empty()) {
    GTEST_SKIP() << "DCMTK's tools are not installed (scripts/setup.sh installs them)";
  }
  const auto jis = [](const std::string& text) {
    // The text stands between single quotes in the shell command, so it must not contain one
    // itself.
    return test::Output("printf '%s' '" + text + "' | iconv -f UTF-8 -t ISO-2022-JP");
  };
  struct Case {
    std::string id;
    std::string characterSet;
    std::string requested;  // as the server holds it
    std::string step;
    std::string laterality;
  };
  // In the second case the kanji arrive as ISO 2022 bytes, so the side is found only if the text
  // is decoded first.
  const Case cases[] = {
      {"1", "ISO_IR 192", "右耳内視鏡", "step", "R"},
      {"2", "\\ISO 2022 IR 87", jis("左耳内視鏡"), "step", "L"},
      {"3", "ISO_IR 192", "両耳内視鏡", "右耳", ""},  // the request, not the step
      {"4", "ISO_IR 192", "Nasal endoscopy", "step", ""},
  };
  WorklistServer server;
  for (const Case& c : cases) {
    // One-digit IDs keep the time at four digits, 0901 to 0904, which also keeps the study UIDs
    // apart.
    ASSERT_TRUE(server.AddEntry("e" + c.id, Entry(c.characterSet, "Kanja^" + c.id, c.id, "ENT1",
                                                  "20261215", "090" + c.id, c.requested, c.step)));
  }
  ASSERT_TRUE(server.Start());
  const WorklistAnswer answer =
      QueryWorklist({WorklistServer::kAeTitle, "127.0.0.1", server.port()}, "ENT1", "20261215", {});
  ASSERT_FALSE(answer.error) << *answer.error;
  ASSERT_EQ(answer.entries.size(), std::size(cases));
  for (const Case& c : cases) {
    // Looked up by patient ID, so this test does not depend on the order of the answer.
    const auto entry =
        std::find_if(answer.entries.begin(), answer.entries.end(),
                     [&](const WorklistEntry& e) { return e.patient.patientId == c.id; });
    ASSERT_NE(entry, answer.entries.end()) << c.id;
    EXPECT_EQ(entry->patient.requestedProcedure, c.requested) << c.id;
    EXPECT_EQ(entry->patient.laterality, c.laterality) << c.id;
  }
}

TEST(WorklistTest, ASideIsOnlyOneThatTheProcedureNamesAlone) {
  // A word for both sides outweighs a single side beside it: "Both ears, right worse" gives none,
  // though only "right" is named.
  const std::pair<const char*, const char*> cases[] = {
      {"右耳内視鏡", "R"},
      {"左耳", "L"},
      {"Left ear otoscopy", "L"},
      {"RIGHT EAR", "R"},
      {"ear, right", "R"},
      {"両耳", ""},
      {"両側鼻腔", ""},
      {"左右耳", ""},
      {"Right and left ears", ""},
      {"Both ears, right worse", ""},
      {"Bilateral otoscopy", ""},
      {"喉頭ファイバー", ""},
      {"Cleft palate", ""},     // "left" only inside a word
      {"Brightness test", ""},  // "right" only inside a word
      {"", ""},
  };
  for (const auto& [procedure, side] : cases) {
    EXPECT_EQ(LateralityOf(procedure), side) << procedure;
  }
}

TEST(WorklistTest, AnEarIsNamedInJapaneseOrAsAWord) {
  // A side alone is not enough, as the left nasal cavity shows, and "Yearly" holds "ear" only
  // inside a word.
  const std::pair<const char*, bool> cases[] = {
      {"右耳内視鏡", true}, {"Left ear otoscopy", true}, {"EARS", true},
      {"左鼻腔", false},    {"Yearly check", false},     {"", false},
  };
  for (const auto& [procedure, ear] : cases) {
    EXPECT_EQ(NamesTheEar(procedure), ear) << procedure;
  }
}

TEST(WorklistTest, AServerThatIsDownIsTold) {
  const WorklistAnswer answer =
      QueryWorklist({"NOBODY", "127.0.0.1", test::FreePort()}, "ENT1", "20261215", {3, 5});
  // Stops the test here if there is no error, since the next line dereferences it.
  ASSERT_TRUE(answer.error);
  EXPECT_NE(answer.error->find("cannot be reached"), std::string::npos) << *answer.error;
  EXPECT_TRUE(answer.entries.empty());
}

TEST(WorklistTest, OnlyOneToEightDigitsMakeAnExaminationId) {
  // The limit is on digits, not on what an int holds: 123456789 would fit and is still refused.
  // Nothing is trimmed or read in part, so " 1234" and "12-34" give no ID rather than 1234 or 12.
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"1", 1},
      {"00001234", 1234},
      {"99999999", 99999999},
      {"", std::nullopt},
      {"123456789", std::nullopt},
      {"12-34", std::nullopt},
      {"P1234", std::nullopt},
      {" 1234", std::nullopt},
  };
  for (const auto& [id, expected] : cases) {
    WorklistEntry entry;
    entry.patient.patientId = id;
    EXPECT_EQ(ExaminationIdOf(entry), expected) << id;
  }
}

}  // namespace
}  // namespace tovira::dicom
