/*
 * Checks the keypad that shows an existing ID beside an editable new one. Each test sets the
 * public ID fields it needs before show(), drives the dialog with button clicks or synthetic key
 * events, then reads back typedId, the dialog result or the pixels of the two displays. The glyph
 * comparisons rest on a sheet check that runs first.
 */
#include <gtest/gtest.h>

#include <QPushButton>

#include "keypads/ChangeIdKeypad.h"
#include "keypads/KeypadRules.h"
#include "tests/keypads/KeypadTestSupport.h"

namespace tovira::keypads {
namespace {

using test::PressButtons;
using test::PressKey;

TEST(ChangeIdKeypad, DisplaysShowOldAndNewId) {
  // A pixel comparison could accept a wrong digit if two glyphs were drawn alike, so the test
  // stops here in that case.
  ASSERT_TRUE(test::SheetTellsKeypadGlyphsApart());
  struct Case {
    int oldId;
    int typedId;
    const char* oldShown;
    const char* newShown;
  };
  // Zero is treated differently by the two displays: as the old ID it is drawn as a right-aligned
  // 0, as the new ID it leaves all eight places blank.
  const Case cases[] = {
      {0, 0, "       0", "        "},
      {1234567, 89, " 1234567", "      89"},
      {7, 10000000, "       7", "10000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.oldId << " " << c.typedId);
    ChangeIdKeypad dialog;
    dialog.oldId = c.oldId;
    dialog.typedId = c.typedId;
    dialog.show();
    EXPECT_EQ(dialog.typedId, c.typedId);  // the proposal is kept, unlike IdKeypad's
    EXPECT_TRUE(test::ShowsGlyphs(dialog.canvas(ChangeIdKeypad::kOldIdDisplay)->canvas(),
                                  test::kChangeIdRow, c.oldShown));
    EXPECT_TRUE(test::ShowsGlyphs(dialog.canvas(ChangeIdKeypad::kNewIdDisplay)->canvas(),
                                  test::kChangeIdRow, c.newShown));
  }
}

TEST(ChangeIdKeypad, EditsTheProposalAndRedrawsIt) {
  ASSERT_TRUE(test::SheetTellsKeypadGlyphsApart());
  ChangeIdKeypad dialog;
  dialog.oldId = 5;
  dialog.typedId = 12;
  dialog.show();
  // C drops the last digit, so 12 becomes 1, and the 3 then makes 13.
  PressButtons(dialog, "C3");
  EXPECT_EQ(dialog.typedId, 13);
  EXPECT_TRUE(test::ShowsGlyphs(dialog.canvas(ChangeIdKeypad::kNewIdDisplay)->canvas(),
                                test::kChangeIdRow, "      13"));
  dialog.repaint();
  EXPECT_EQ(dialog.typedId, 13);
}

TEST(ChangeIdKeypad, Outcomes) {
  enum Action { kClickOk, kClickCancel, kEnter, kEscape };
  struct Case {
    Action action;
    bool accepted;
  };
  const Case cases[] = {{kClickOk, true}, {kEnter, true}, {kClickCancel, false}, {kEscape, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    ChangeIdKeypad dialog;
    dialog.typedId = 4;
    dialog.show();
    switch (c.action) {
      case kClickOk:
        dialog.button(kOkButton)->click();
        break;
      case kClickCancel:
        dialog.button(kCancelButton)->click();
        break;
      case kEnter:
        PressKey(dialog, {Qt::Key_Return});
        break;
      case kEscape:
        PressKey(dialog, {Qt::Key_Escape});
        break;
    }
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), c.accepted ? QDialog::Accepted : QDialog::Rejected);
    // Closing neither clears nor restores the proposal, so typedId is 4 even after a cancel and a
    // caller has to look at result() before using it.
    EXPECT_EQ(dialog.typedId, 4);
  }
}

TEST(ChangeIdKeypad, HasNoKeyboardTableOfItsOwn) {
  ChangeIdKeypad dialog;
  dialog.show();
  // On IdKeypad these two keys type 5 and 1; here they must leave the value at 0, while Return and
  // Escape still work.
  PressKey(dialog, {Qt::Key_5});
  PressKey(dialog, {Qt::Key_J});
  EXPECT_EQ(dialog.typedId, 0);
  EXPECT_TRUE(dialog.isVisible());
}

TEST(ChangeIdKeypad, Layout) {
  struct Case {
    int control;
    QRect geometry;
  };
  const Case cases[] = {
      {ChangeIdKeypad::kOldIdDisplay, QRect(20, 17, 257, 70)},
      {ChangeIdKeypad::kNewIdDisplay, QRect(20, 88, 257, 70)},
      {1017, QRect(20, 159, 85, 60)},   // "7"
      {1019, QRect(192, 159, 85, 60)},  // "9"
      {1015, QRect(106, 220, 85, 60)},  // "5"
      {kDigit1Button, QRect(20, 281, 85, 60)},
      {kDigit0Button, QRect(20, 342, 85, 60)},
      {kAllClearButton, QRect(192, 342, 85, 60)},
      {kCancelButton, QRect(20, 403, 127, 60)},
      {kOkButton, QRect(149, 403, 127, 60)},
  };
  ChangeIdKeypad dialog;
  dialog.show();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    ASSERT_NE(dialog.control(c.control), nullptr);
    EXPECT_EQ(dialog.control(c.control)->geometry(), c.geometry);
  }
  EXPECT_EQ(dialog.windowTitle(), "Input new ID");
  EXPECT_EQ(dialog.button(kCancelButton)->text(), "キャンセル");
  EXPECT_TRUE(dialog.button(kOkButton)->isDefault());
}

}  // namespace
}  // namespace tovira::keypads
