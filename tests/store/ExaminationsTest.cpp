#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "store/Examinations.h"
#include "tests/store/TempDir.h"

namespace tovira::store {
namespace {

using test::TempDir;

PatientRecord Patient(const std::string& id, const std::string& accession) {
  PatientRecord patient;
  patient.patientId = id;
  // ISO 2022 text holds escape bytes; a tab or a line end must not cut the line.
  patient.patientName = "\x1b$B@2F#\x1b(B^Hanako\tx\\y\nz";
  patient.birthDate = "19800202";
  patient.sex = "F";
  patient.accessionNumber = accession;
  patient.studyInstanceUid = "1.2.3." + accession;
  patient.characterSet = "ISO 2022 IR 87";
  patient.requestedProcedure = "右耳";
  patient.laterality = "R";
  return patient;
}

// The accession number of the examination a medium of `id` taken at `taken`
// belongs to; "typed" for an examination without a worklist patient; nothing
// when it belongs to none.
std::optional<std::string> BelongsTo(const ExaminationBook& book, int id, const char* taken) {
  const std::optional<Examination> found = book.Find(id, taken);
  if (!found) {
    return std::nullopt;
  }
  return found->patient ? found->patient->accessionNumber : std::string("typed");
}

TEST(ExaminationsTest, AMediumBelongsToTheExaminationOfItsIdAndTimeAfterARestart) {
  TempDir dir;
  {
    ExaminationBook book(dir.path());
    EXPECT_FALSE(book.Load());  // no file yet: nothing to tell
    ASSERT_FALSE(book.Begin(1234, "20261215090000", Patient("01234", "A1")));
    ASSERT_FALSE(book.Begin(77, "20261215093000", std::nullopt));
    ASSERT_FALSE(book.Begin(1234, "20261215140000", Patient("01234", "A2")));
    // The same ID typed again within hours goes on with the worklist's examination.
    ASSERT_FALSE(book.Begin(1234, "20261215150000", std::nullopt));
  }
  ExaminationBook book(dir.path());
  ASSERT_FALSE(book.Load());
  ASSERT_EQ(book.all().size(), 3u);
  // Texts come back byte for byte.
  EXPECT_EQ(book.all()[0].patient->patientName, Patient("01234", "A1").patientName);
  EXPECT_EQ(book.all()[0].patient->patientId, "01234");
  EXPECT_EQ(book.all()[0].patient->laterality, "R");
  struct Case {
    int id;
    const char* taken;
    std::optional<std::string> examination;
  };
  const Case cases[] = {
      {1234, "20261215085959", std::nullopt},  // before any examination of it
      {1234, "20261215090000", "A1"},
      {1234, "20261215092959", "A1"},
      {1234, "20261215093000", std::nullopt},  // the morning's ended with 77's
      {77, "20261215100000", "typed"},
      {1234, "20261215141500", "A2"},
      {1234, "20261216001000", "A2"},  // past midnight, still the open one
      {1234, "20261215151500", "A2"},
      {4321, "20261215141500", std::nullopt},  // another ID at the same time
      {1234, "2026121514150", std::nullopt},   // no time
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BelongsTo(book, c.id, c.taken), c.examination) << c.id << " " << c.taken;
  }

  // Patient data: the file is the station's user's only.
  struct stat info {};
  ASSERT_EQ(::stat(book.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u);
}

TEST(ExaminationsTest, ANewExaminationBeginsForAPickAnotherIdOrAfterHours) {
  struct Case {
    std::optional<PatientRecord> second;
    int secondId;
    const char* secondStart;
    std::size_t examinations;
  };
  const Case cases[] = {
      {std::nullopt, 1234, "20261215100000", 1u},            // same ID typed again: goes on
      {Patient("01234", "A2"), 1234, "20261215100000", 2u},  // picked again: a new one
      {std::nullopt, 1235, "20261215100000", 2u},            // another ID
      {std::nullopt, 1234, "20261215220000", 2u},            // the same ID 13 hours later
      {std::nullopt, 1234, "20261214220000", 2u},            // a clock set back
  };
  for (const Case& c : cases) {
    TempDir dir;
    ExaminationBook book(dir.path());
    ASSERT_FALSE(book.Begin(1234, "20261215090000", Patient("01234", "A1")));
    ASSERT_FALSE(book.Begin(c.secondId, c.secondStart, c.second));
    EXPECT_EQ(book.all().size(), c.examinations) << c.secondId << " " << c.secondStart;
  }
}

TEST(ExaminationsTest, DamagedAndCutOffLinesArePassedOverAndTold) {
  TempDir dir;
  ExaminationBook writer(dir.path());
  ASSERT_FALSE(writer.Begin(1234, "20261215090000", Patient("01234", "A1")));
  const std::string good = dir.ReadFile(std::string(kExaminationsFileName));
  dir.WriteFile(std::string(kExaminationsFileName),
                good +
                    "garbage\n"
                    "0000123\t20261215100000\ttyped\n"  // an ID of seven digits
                    "00001234\t2026121510000\ttyped\n"  // no time
                    "00001234\t20261215100000\tworklist\t\t\t\t\t\t\t\t\t\n"  // no patient ID
                    "00001234\t20261215100000\tworklist\tbad\\q\t\t\t\t\t\t\t\t\n"
                    "00000077\t20261215110000\ttyped\n"
                    "00000088\t20261215120000\tty");  // cut off while written
  ExaminationBook book(dir.path());
  const std::optional<std::string> told = book.Load();
  ASSERT_TRUE(told);
  EXPECT_NE(told->find("5 examination(s)"), std::string::npos) << *told;
  ASSERT_EQ(book.all().size(), 2u);
  EXPECT_EQ(book.all()[1].id, 77);
  EXPECT_EQ(BelongsTo(book, 1234, "20261215103000"), "A1");
  EXPECT_EQ(BelongsTo(book, 1234, "20261215113000"), std::nullopt);
}

TEST(ExaminationsTest, AnExaminationThatCannotBeWrittenIsToldAndKeptForTheSession) {
  TempDir dir;
  ExaminationBook book(dir.path() + "/missing-folder");
  ASSERT_TRUE(book.Begin(1234, "20261215090000", Patient("01234", "A1")));
  ASSERT_TRUE(book.Begin(77, "20261215100000", std::nullopt));
  // The media taken now do not fall to the examination before.
  EXPECT_EQ(BelongsTo(book, 1234, "20261215103000"), std::nullopt);
  EXPECT_EQ(BelongsTo(book, 77, "20261215103000"), "typed");
}

}  // namespace
}  // namespace tovira::store
