/*
 * Checks the keypad that edits a date as a yyyymmdd number and offers ten recent days as presets.
 * The fixture gives the dialog a clock that reads now_, so a test fixes the day, or moves it while
 * the keypad is open. Input arrives through buttons, keys and preset clicks, and the tests then
 * compare DateValue, presetDates, presetCursor and the drawn glyphs. DateValue has to be set
 * before show(), because opening with 0 fills in today.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <array>
#include <ctime>
#include <vector>

#include "keypads/DateKeypad.h"
#include "keypads/KeypadRules.h"
#include "tests/keypads/KeypadTestSupport.h"

namespace tovira::keypads {
namespace {

using test::Key;
using test::PressButtons;
using test::PressKey;

using Dates = std::array<int, DateKeypad::kPresetCount>;

// Builds the time in the machine's local zone, so the expected calendar days hold wherever the
// tests run. std::tm counts years from 1900 and months from 0, so March 2022 goes in as 122 and 2.
// The negative tm_isdst leaves it to mktime to work out whether daylight saving applies.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

class DateKeypadTest : public testing::Test {
 protected:
  // A keypad opened at `now_` with `dateValue` set by the caller.
  DateKeypad& Open(int dateValue = 0) {
    // The clock captures the fixture and not a copy of the time, so a later change to now_ is seen
    // by a dialog that is already open. Assigning dialog_ destroys the previous keypad, so a
    // reference from an earlier Open() must not be used again.
    dialog_ = std::make_unique<DateKeypad>(1280, 1000, nullptr, [this] { return now_; });
    dialog_->DateValue = dateValue;
    dialog_->show();
    return *dialog_;
  }
  const QImage& Display() { return dialog_->canvas(DateKeypad::kDateDisplay)->canvas(); }

  std::time_t now_ = LocalTime(2022, 3, 3, 10, 30, 0);
  // Declared after now_ so that it is destroyed first, while the time its clock reads still
  // exists.
  std::unique_ptr<DateKeypad> dialog_;
};

TEST_F(DateKeypadTest, OpensOnTodayAndOkReturnsIt) {
  ASSERT_TRUE(test::SheetTellsKeypadGlyphsApart());
  DateKeypad& dialog = Open();
  EXPECT_EQ(dialog.DateValue, 20220303);
  EXPECT_TRUE(test::ShowsGlyphs(Display(), test::kNewIdRow, "20220303"));
  dialog.button(kOkButton)->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.DateValue, 20220303);
}

TEST_F(DateKeypadTest, KeepsTheCallersStartingDate) {
  ASSERT_TRUE(test::SheetTellsKeypadGlyphsApart());
  // Only 0 is replaced by today. An unfinished date such as 202203 is kept as it is, with question
  // marks in the two places still to be typed.
  DateKeypad& dialog = Open(202203);
  EXPECT_EQ(dialog.DateValue, 202203);
  EXPECT_TRUE(test::ShowsGlyphs(Display(), test::kNewIdRow, "202203??"));
}

TEST_F(DateKeypadTest, DisplayShowsQuestionMarksWhereNothingIsEntered) {
  ASSERT_TRUE(test::SheetTellsKeypadGlyphsApart());
  struct Case {
    const char* buttons;
    int value;
    const char* shown;
  };
  // Digits fill from the left, unlike the right-aligned ID displays. A value of 0 still shows one
  // 0 followed by seven question marks, whether it comes from AC, from a refused leading zero or
  // from C removing the only digit.
  const Case cases[] = {
      {"A2022", 2022, "2022????"},
      {"A20220310", 20220310, "20220310"},
      {"A202203105", 20220310, "20220310"},  // a ninth digit is ignored
      {"A0", 0, "0???????"},
      {"A5C", 0, "0???????"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buttons);
    DateKeypad& dialog = Open();
    PressButtons(dialog, c.buttons);
    EXPECT_EQ(dialog.DateValue, c.value);
    EXPECT_TRUE(test::ShowsGlyphs(Display(), test::kNewIdRow, c.shown));
  }
}

TEST_F(DateKeypadTest, RepaintKeepsAClearedValue) {
  ASSERT_TRUE(test::SheetTellsKeypadGlyphsApart());
  DateKeypad& dialog = Open();
  PressButtons(dialog, "A");
  // Zero means today only at opening. If painting applied that rule again, a date the user had
  // cleared would come back, and OK would return it.
  dialog.repaint();
  QCoreApplication::processEvents();
  EXPECT_EQ(dialog.DateValue, 0);
  EXPECT_TRUE(test::ShowsGlyphs(Display(), test::kNewIdRow, "0???????"));
  dialog.button(kOkButton)->click();
  EXPECT_EQ(dialog.DateValue, 0);
}

TEST_F(DateKeypadTest, RecentDatesRunBackByWholeDays) {
  struct Case {
    std::time_t now;
    Dates dates;
  };
  // The three starts cross the end of a 28-day February, a new year and a leap day. Two of them
  // lie within seconds of midnight, where an error in stepping back by days would show up as a
  // skipped or repeated date.
  const Case cases[] = {
      {LocalTime(2022, 3, 3, 10, 30, 0),
       {20220303, 20220302, 20220301, 20220228, 20220227, 20220226, 20220225, 20220224, 20220223,
        20220222}},
      {LocalTime(2022, 1, 2, 0, 0, 5),
       {20220102, 20220101, 20211231, 20211230, 20211229, 20211228, 20211227, 20211226, 20211225,
        20211224}},
      {LocalTime(2024, 3, 2, 23, 59, 59),
       {20240302, 20240301, 20240229, 20240228, 20240227, 20240226, 20240225, 20240224, 20240223,
        20240222}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dates[0]);
    now_ = c.now;
    DateKeypad& dialog = Open();
    EXPECT_EQ(dialog.presetDates, c.dates);
  }
}

TEST_F(DateKeypadTest, RecentDatesAreShownAndTakenByAClick) {
  ASSERT_TRUE(test::SheetTellsKeypadGlyphsApart());
  DateKeypad& dialog = Open();
  const QImage& today = dialog.canvas(DateKeypad::PresetControl(0))->canvas();
  const QImage& last = dialog.canvas(DateKeypad::PresetControl(9))->canvas();
  EXPECT_TRUE(test::ShowsGlyphs(today, test::kSmallSlotRow, "20220303"));
  EXPECT_TRUE(test::ShowsGlyphs(last, test::kSmallSlotRow, "20220222"));

  // Moves the cursor to 1 first, so that the loop can tell a click that leaves it alone from one
  // that resets it to 0.
  PressKey(dialog, {Qt::Key_Down});
  for (const int k : {3, 9, 0}) {
    test::ClickCanvas(*dialog.canvas(DateKeypad::PresetControl(k)));
    EXPECT_EQ(dialog.DateValue, dialog.presetDates[k]);
    EXPECT_EQ(dialog.presetCursor, 1);  // a click leaves the arrow keys' place
  }
  // The loop ended on preset 0, so the value is today's date, and a click on the main display must
  // not change it.
  test::ClickCanvas(*dialog.canvas(DateKeypad::kDateDisplay));
  EXPECT_EQ(dialog.DateValue, 20220303);
}

TEST_F(DateKeypadTest, KeyboardTable) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    int value;
    int cursor;
  };
  const auto kp = Qt::KeypadModifier;
  // presetCursor is one past the index of the preset last recalled, and 0 before any recall. Three
  // Downs give cursor 3 and presetDates[2], which is 20220301; an Up then gives cursor 2 and
  // presetDates[1]. Up from cursor 1 goes to 0 and recalls nothing, so a deleted value stays 0.
  // Twelve Downs stop at 10.
  const Case cases[] = {
      {"Down three times is two days ago",
       {{Qt::Key_Down}, {Qt::Key_Down}, {Qt::Key_Down}},
       20220301,
       3},
      {"then Up is yesterday",
       {{Qt::Key_Down}, {Qt::Key_Down}, {Qt::Key_Down}, {Qt::Key_Up}},
       20220302,
       2},
      {"Up at the first preset keeps the value",
       {{Qt::Key_Down}, {Qt::Key_Delete}, {Qt::Key_Up}},
       0,
       0},
      {"Up at the start", {{Qt::Key_Up}}, 20220303, 0},
      {"Down past the last", std::vector<Key>(12, Key{Qt::Key_Down}), 20220222, 10},
      {"Delete then digits",
       {{Qt::Key_Delete}, {Qt::Key_K}, {Qt::Key_0, kp}, {Qt::Key_2}, {Qt::Key_2, kp}},
       2022,
       0},
      {"letters",
       {{Qt::Key_Delete}, {Qt::Key_J}, {Qt::Key_L}, {Qt::Key_U}, {Qt::Key_I}, {Qt::Key_O}},
       13456,
       0},
      {"Backspace", {{Qt::Key_Backspace}}, 2022030, 0},
      {"Clear", {{Qt::Key_Clear, kp}, {Qt::Key_Clear}}, 202203, 0},
      {"a ninth digit", {{Qt::Key_9}}, 20220303, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DateKeypad& dialog = Open();
    for (const Key& key : c.keys) {
      PressKey(dialog, key);
    }
    EXPECT_EQ(dialog.DateValue, c.value);
    EXPECT_EQ(dialog.presetCursor, c.cursor);
    EXPECT_TRUE(dialog.isVisible());
  }
}

TEST_F(DateKeypadTest, Outcomes) {
  enum Action { kClickOk, kClickCancel, kEnter, kEscape };
  struct Case {
    Action action;
    bool accepted;
  };
  const Case cases[] = {{kClickOk, true}, {kEnter, true}, {kClickCancel, false}, {kEscape, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    DateKeypad& dialog = Open();
    PressButtons(dialog, "A2022");
    switch (c.action) {
      case kClickOk:
        dialog.button(kOkButton)->click();
        break;
      case kClickCancel:
        dialog.button(kCancelButton)->click();
        break;
      case kEnter:
        // The key goes to the "7" button to show that Return accepts the dialog whichever child
        // receives it. The value staying 2022 shows that no 7 was typed on the way.
        PressKey(*dialog.button(1017), {Qt::Key_Return});
        break;
      case kEscape:
        PressKey(dialog, {Qt::Key_Escape});
        break;
    }
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), c.accepted ? QDialog::Accepted : QDialog::Rejected);
    // Cancelling does not bring back the date the keypad opened on, and accepting does not demand
    // a complete one. The caller has to check both the result and the value.
    EXPECT_EQ(dialog.DateValue, 2022);
  }
}

TEST_F(DateKeypadTest, RecentDatesMoveOnAfterMidnight) {
  now_ = LocalTime(2022, 2, 28, 23, 59, 59);
  DateKeypad& dialog = Open();
  dialog.repaint();
  QCoreApplication::processEvents();
  EXPECT_EQ(dialog.presetDates[0], 20220228);

  // Only the clock moves here; the repaint is what makes the open dialog work out its presets
  // again. The chosen date must not follow, since the user may already have settled on it.
  now_ = LocalTime(2022, 3, 1, 0, 0, 1);
  dialog.repaint();
  QCoreApplication::processEvents();
  EXPECT_EQ(dialog.presetDates[0], 20220301);
  EXPECT_EQ(dialog.presetDates[1], 20220228);
  EXPECT_EQ(dialog.DateValue, 20220228);  // what the keypad opened on stays
  test::ClickCanvas(*dialog.canvas(DateKeypad::PresetControl(0)));
  EXPECT_EQ(dialog.DateValue, 20220301);
}

TEST_F(DateKeypadTest, Layout) {
  struct Case {
    int control;
    QRect geometry;
  };
  // Preset rows are 36 pixels apart starting at 92, so kPreset1 + 7 is the ninth row at 92 + 8 *
  // 36 = 380.
  const Case cases[] = {
      {DateKeypad::kDateDisplay, QRect(20, 21, 319, 70)},
      {1017, QRect(20, 92, 71, 71)},    // "7"
      {1016, QRect(164, 164, 71, 71)},  // "6"
      {1012, QRect(92, 236, 71, 71)},   // "2"
      {kDigit0Button, QRect(20, 308, 71, 71)},
      {kClearButton, QRect(92, 308, 71, 71)},
      {kAllClearButton, QRect(164, 308, 71, 71)},
      {kCancelButton, QRect(20, 380, 106, 71)},
      {kOkButton, QRect(129, 380, 106, 71)},
      {DateKeypad::kPreset0, QRect(236, 92, 103, 35)},
      {DateKeypad::kPreset1, QRect(236, 128, 103, 35)},
      {DateKeypad::kPreset1 + 7, QRect(236, 380, 103, 35)},
      {DateKeypad::kPreset9, QRect(236, 416, 103, 35)},
  };
  DateKeypad& dialog = Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    ASSERT_NE(dialog.control(c.control), nullptr);
    EXPECT_EQ(dialog.control(c.control)->geometry(), c.geometry);
  }
  EXPECT_EQ(dialog.windowTitle(), "Input  / Year Month Day");
  // The keypad is placed relative to the middle of the 1280 by 1000 area passed to the
  // constructor, which puts it at (503, 245).
  EXPECT_EQ(dialog.pos(), QPoint(640 - 137, 500 - 255));
  EXPECT_TRUE(dialog.button(kOkButton)->isDefault());
}

}  // namespace
}  // namespace tovira::keypads
