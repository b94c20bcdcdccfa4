// The digit rules, the same on all three keypads, and the reading of the ID
// history.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <memory>

#include "keypads/ChangeIdKeypad.h"
#include "keypads/DateKeypad.h"
#include "keypads/IdKeypad.h"
#include "keypads/KeypadRules.h"
#include "store/ConfigTable.h"
#include "tests/keypads/KeypadTestSupport.h"

namespace tovira::keypads {
namespace {

using test::PressButtons;

// A keypad as the digit rules see it: its buttons and the value they edit.
struct KeypadUnderTest {
  const char* name;
  std::function<std::unique_ptr<KeypadDialog>(const store::ConfigTable&)> make;
  std::function<int(const KeypadDialog&)> value;
};

const KeypadUnderTest kKeypads[] = {
    {"IdKeypad",
     [](const store::ConfigTable& config) {
       return std::make_unique<IdKeypad>(1280, 1000, config);
     },
     [](const KeypadDialog& d) { return static_cast<const IdKeypad&>(d).typedId; }},
    {"ChangeIdKeypad", [](const store::ConfigTable&) { return std::make_unique<ChangeIdKeypad>(); },
     [](const KeypadDialog& d) { return static_cast<const ChangeIdKeypad&>(d).typedId; }},
    {"DateKeypad",
     [](const store::ConfigTable&) {
       return std::make_unique<DateKeypad>(1280, 1000, nullptr, [] { return std::time_t{0}; });
     },
     [](const KeypadDialog& d) { return static_cast<const DateKeypad&>(d).DateValue; }},
};

TEST(KeypadDigitRules, EveryKeypadAppliesTheSameRules) {
  struct Case {
    const char* buttons;  // digits, 'C' for "C", 'A' for "AC"
    int expected;
  };
  const Case cases[] = {
      {"123456789", 12345678},  // a ninth digit is refused
      {"100000000", 10000000},  // also a ninth 0
      {"0", 0},                 // a leading zero cannot be typed
      {"001", 1},
      {"10", 10},
      {"7C", 0},
      {"C", 0},
      {"12C3", 13},
      {"12345678C9", 12345679},  // after "C" the eighth digit goes in again
      {"123A", 0},
      {"A5", 5},
  };
  store::ConfigTable config;
  for (const KeypadUnderTest& keypad : kKeypads) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << keypad.name << " buttons " << c.buttons);
      const auto dialog = keypad.make(config);
      dialog->show();
      // The date keypad opens on a date; "AC" gives every keypad the same start.
      PressButtons(*dialog, "A");
      PressButtons(*dialog, c.buttons);
      EXPECT_EQ(keypad.value(*dialog), c.expected);
      EXPECT_TRUE(dialog->isVisible());
    }
  }
}

TEST(KeypadDigitRules, NegativeValueTakesNoDigit) {
  int value = -5;
  EXPECT_FALSE(AppendDigit(value, 3));
  EXPECT_EQ(value, -5);
}

TEST(IdHistory, ReadsUpToTenIdsAndSkipsWhatIsNoId) {
  using Ids = IdHistory;
  struct Case {
    const char* history;
    Ids expected;
  };
  const Case cases[] = {
      {"00000111,00000222,00000333,00000444,00000555,00000666,00000777,00000888,00000999,00001000",
       Ids{111, 222, 333, 444, 555, 666, 777, 888, 999, 1000}},
      {"00000007", Ids{7}},
      {"", Ids{}},
      {"12345678,00000000", Ids{12345678, 0}},
      // Only a hand-edited file holds these.
      {"00000001,abc,,123456789,-5,7x, 00000042 ", Ids{1, {}, {}, {}, {}, {}, 42}},
      {"1,2,3,4,5,6,7,8,9,10,11", Ids{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.history);
    EXPECT_EQ(ParseIdHistory(c.history), c.expected);
  }
}

}  // namespace
}  // namespace tovira::keypads
