/*
 * Checks the keypad on which an ID is typed, recalled from the stored history or, when a callback
 * is supplied, taken from a worklist. The fixture writes the history into a config table, builds
 * the dialog on it and sets resultCode before show(), since that value selects the button layout.
 * The tests then send clicks and keys and read typedId, historyCursor and the drawn digits. On
 * closing, the dialog result says whether the input was accepted and resultCode says which action
 * was chosen.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>
#include <vector>

#include "keypads/IdKeypad.h"
#include "store/ConfigTable.h"
#include "tests/keypads/KeypadTestSupport.h"

namespace tovira::keypads {
namespace {

using test::Key;
using test::PressButtons;
using test::PressKey;

constexpr int kClientWidth = 1280;
constexpr int kClientHeight = 1000;

class IdKeypadTest : public testing::Test {
 protected:
  // A keypad opened as the ID flow opens it, with `history` as the ID history.
  IdKeypad& Open(int resultCode = 0, const char* history =
                                         "00000111,00000222,00000333,00000444,00000555,"
                                         "00000666,00000777,00000888,00000999,00001000") {
    // The history is stored before the dialog is built, so the keypad finds it whether it reads
    // the table in its constructor or on show().
    config_.Set(store::kIdHistory, history);
    dialog_ = std::make_unique<IdKeypad>(kClientWidth, kClientHeight, config_);
    // On the way in, resultCode is a layout choice: 0 gives the single start button, and a
    // non-zero value such as 1 or 7 gives Find and Set ID. It has to be set before show().
    dialog_->resultCode = resultCode;
    dialog_->show();
    return *dialog_;
  }
  platform::CanvasWidget& Display() { return *dialog_->canvas(IdKeypad::kNumberDisplay); }
  platform::CanvasWidget& Slot(int k) { return *dialog_->canvas(IdKeypad::kHistorySlot0 + k); }

  // Declared before dialog_ so that the table outlives the keypad built on it.
  store::ConfigTable config_;
  std::unique_ptr<IdKeypad> dialog_;
};

TEST_F(IdKeypadTest, KeyboardTable) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    int typedId;
    int historyCursor;
  };
  const auto kp = Qt::KeypadModifier;
  // historyCursor counts how far Down has gone: 0 means nothing recalled, and n means that entry n
  // - 1 was the last one reached. Two Downs and an Up therefore end at cursor 1 with 111. Up from
  // cursor 1 moves to 0 but leaves 111 in place, and eleven Downs stop at the tenth entry. A
  // recalled ID is edited like a typed one, so 111 followed by 5 becomes 1115.
  const Case cases[] = {
      {"main digits", {{Qt::Key_1}, {Qt::Key_2}, {Qt::Key_3}, {Qt::Key_0}}, 1230, 0},
      {"letter overlay",
       {{Qt::Key_J}, {Qt::Key_K}, {Qt::Key_L}, {Qt::Key_U}, {Qt::Key_I}, {Qt::Key_O}},
       123456,
       0},
      {"numeric pad 7 8 9 0",
       {{Qt::Key_7, kp}, {Qt::Key_8, kp}, {Qt::Key_9, kp}, {Qt::Key_0, kp}},
       7890,
       0},
      {"numeric pad 1 to 6",
       {{Qt::Key_1, kp},
        {Qt::Key_2, kp},
        {Qt::Key_3, kp},
        {Qt::Key_4, kp},
        {Qt::Key_5, kp},
        {Qt::Key_6, kp}},
       123456,
       0},
      {"leading zero refused", {{Qt::Key_0}, {Qt::Key_0, kp}, {Qt::Key_5}}, 5, 0},
      {"Backspace", {{Qt::Key_1}, {Qt::Key_2}, {Qt::Key_3}, {Qt::Key_Backspace}}, 12, 0},
      {"Clear", {{Qt::Key_1}, {Qt::Key_2}, {Qt::Key_Clear, kp}}, 1, 0},
      {"Delete", {{Qt::Key_1}, {Qt::Key_2}, {Qt::Key_Delete}}, 0, 0},
      {"Alt with a digit is the window's", {{Qt::Key_1, Qt::AltModifier}}, 0, 0},
      {"Down once recalls the newest", {{Qt::Key_Down}}, 111, 1},
      {"Down three times", {{Qt::Key_Down}, {Qt::Key_Down}, {Qt::Key_Down}}, 333, 3},
      {"Down eleven times recalls the tenth", std::vector<Key>(11, Key{Qt::Key_Down}), 1000, 10},
      {"Down twice then Up", {{Qt::Key_Down}, {Qt::Key_Down}, {Qt::Key_Up}}, 111, 1},
      {"Up from the first changes nothing", {{Qt::Key_Down}, {Qt::Key_Up}}, 111, 0},
      {"Up at the start", {{Qt::Key_4}, {Qt::Key_Up}}, 4, 0},
      {"typing after a recall", {{Qt::Key_Down}, {Qt::Key_5}}, 1115, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IdKeypad& dialog = Open();
    for (const Key& key : c.keys) {
      PressKey(dialog, key);
    }
    EXPECT_EQ(dialog.typedId, c.typedId);
    EXPECT_EQ(dialog.historyCursor, c.historyCursor);
    EXPECT_TRUE(dialog.isVisible());
  }
}

TEST_F(IdKeypadTest, KeysReachTheKeypadWhateverChildGetsThem) {
  IdKeypad& dialog = Open();
  // The three keys go to different children yet edit one value: 5, then K for 2 makes 52, then
  // Backspace leaves 5. The "9" button must not add a digit of its own.
  PressKey(*dialog.button(1019), {Qt::Key_5});  // sent to the "9" button
  PressKey(Slot(3), {Qt::Key_K});
  PressKey(Display(), {Qt::Key_Backspace});
  EXPECT_EQ(dialog.typedId, 5);
  // Return means start even when the Cancel button receives it; a button that handled the key
  // itself would reject the dialog.
  PressKey(*dialog.button(kCancelButton), {Qt::Key_Return});
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.resultCode, IdKeypad::kStartCapture);
}

TEST_F(IdKeypadTest, OutcomesOfBothLayouts) {
  enum Action { kClickStart, kClickSetId, kClickFind, kClickCancel, kEnter, kKeypadEnter, kEscape };
  struct Case {
    int entryCode;
    Action action;
    bool accepted;
    int resultCode;
  };
  // With entry code 1, Enter and Cancel both leave resultCode at 1: Enter sets the start code, and
  // Cancel keeps what was passed in. Only result() separates the two, so a caller must test it
  // before acting on the code.
  const Case cases[] = {
      {0, kClickStart, true, 1}, {0, kEnter, true, 1},       {0, kClickCancel, false, 0},
      {0, kEscape, false, 0},    {1, kClickSetId, true, 2},  {1, kClickFind, true, 3},
      {1, kEnter, true, 1},      {1, kKeypadEnter, true, 1}, {1, kClickCancel, false, 1},
      {1, kEscape, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "entry " << c.entryCode << " action " << c.action);
    IdKeypad& dialog = Open(c.entryCode);
    PressButtons(dialog, "42");
    switch (c.action) {
      case kClickStart:
        dialog.button(IdKeypad::kStartCaptureButton)->click();
        break;
      case kClickSetId:
        dialog.button(IdKeypad::kSetIdButton)->click();
        break;
      case kClickFind:
        dialog.button(IdKeypad::kFindButton)->click();
        break;
      case kClickCancel:
        dialog.button(kCancelButton)->click();
        break;
      case kEnter:
        PressKey(dialog, {Qt::Key_Return});
        break;
      case kKeypadEnter:
        PressKey(dialog, {Qt::Key_Enter, Qt::KeypadModifier});
        break;
      case kEscape:
        PressKey(dialog, {Qt::Key_Escape});
        break;
    }
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), c.accepted ? QDialog::Accepted : QDialog::Rejected);
    EXPECT_EQ(dialog.resultCode, c.resultCode);
    // The typed number survives each outcome, a cancel included.
    EXPECT_EQ(dialog.typedId, 42);
  }
}

TEST_F(IdKeypadTest, ModalRunOpensBlankAndReturnsWhatWasTyped) {
  config_.Set(store::kIdHistory, "00000111");
  IdKeypad dialog(kClientWidth, kClientHeight, config_);
  dialog.typedId = 987;  // the caller's current ID is never shown
  dialog.resultCode = 0;
  int typedWhenOpen = -1;
  // A zero timer fires only once exec() is running its event loop, so the lambda sees typedId as
  // it is after opening. That is how the test proves that 987 was cleared before the first key
  // arrived.
  QTimer::singleShot(0, &dialog, [&] {
    typedWhenOpen = dialog.typedId;
    PressKey(dialog, {Qt::Key_4});
    PressKey(dialog, {Qt::Key_2});
    PressKey(dialog, {Qt::Key_Return});
  });
  // Ends a run that the keys failed to end, so a fault cannot hang the suite.
  QTimer::singleShot(10000, &dialog, &QDialog::reject);
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_EQ(typedWhenOpen, 0);
  EXPECT_EQ(dialog.typedId, 42);
  EXPECT_EQ(dialog.resultCode, 1);
}

TEST_F(IdKeypadTest, RepaintKeepsWhatIsTyped) {
  ASSERT_TRUE(test::SheetTellsKeypadGlyphsApart());
  IdKeypad& dialog = Open();
  PressButtons(dialog, "12");
  // Both the dialog and its display canvas are repainted, because a reset in either paint path
  // would lose the 12. The 3 typed afterwards shows that editing goes on from the kept value.
  dialog.repaint();
  Display().repaint();
  QCoreApplication::processEvents();
  EXPECT_EQ(dialog.typedId, 12);
  EXPECT_TRUE(test::ShowsGlyphs(Display().canvas(), test::kNewIdRow, "      12"));
  PressButtons(dialog, "3");
  EXPECT_EQ(dialog.typedId, 123);
}

TEST_F(IdKeypadTest, DisplayShowsTheTypedNumberWithoutLeadingZeros) {
  ASSERT_TRUE(test::SheetTellsKeypadGlyphsApart());
  IdKeypad& dialog = Open();
  EXPECT_TRUE(test::ShowsGlyphs(Display().canvas(), test::kNewIdRow, "        "));
  PressButtons(dialog, "1234");
  EXPECT_TRUE(test::ShowsGlyphs(Display().canvas(), test::kNewIdRow, "    1234"));
  // AC empties the number, 7 is typed and C removes it again, so the value is back at 0 and the
  // display is blank, with no 0 drawn.
  PressButtons(dialog, "A7C");
  EXPECT_TRUE(test::ShowsGlyphs(Display().canvas(), test::kNewIdRow, "        "));
  PressButtons(dialog, "12345678");
  EXPECT_TRUE(test::ShowsGlyphs(Display().canvas(), test::kNewIdRow, "12345678"));
}

TEST_F(IdKeypadTest, HistorySlotsShowTheirIds) {
  ASSERT_TRUE(test::SheetTellsKeypadGlyphsApart());
  Open(0, "00000007,12345678,00000000,abc");
  EXPECT_TRUE(test::ShowsGlyphs(Slot(0).canvas(), test::kSmallSlotRow, "       7"));
  EXPECT_TRUE(test::ShowsGlyphs(Slot(1).canvas(), test::kSmallSlotRow, "12345678"));
  // An entry of eight zeros is a real ID and is drawn as 0, whereas the main display leaves a
  // value of 0 blank.
  EXPECT_TRUE(test::ShowsGlyphs(Slot(2).canvas(), test::kSmallSlotRow, "       0"));
  // Not an ID, and no entry at all: blank.
  EXPECT_TRUE(test::IsWhite(Slot(3).canvas(), QRect(0, 0, 98, 33)));
  EXPECT_TRUE(test::IsWhite(Slot(9).canvas(), QRect(0, 0, 98, 33)));
}

TEST_F(IdKeypadTest, HistorySlotClickRecallsItsId) {
  struct Case {
    int slot;
    int typedId;  // 5 was typed before the click
  };
  // Slots 1, 2 and 9 hold text that is no number, an empty entry and nothing at all; clicking them
  // must leave the typed 5 alone. Entries keep their positions, so 12345678 is still in slot 3
  // after the two unusable ones.
  const Case cases[] = {{0, 7}, {1, 5}, {2, 5}, {3, 12345678}, {4, 42}, {9, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << c.slot);
    IdKeypad& dialog = Open(0, "00000007,abc,,12345678,00000042");
    PressButtons(dialog, "5");
    test::ClickCanvas(Slot(c.slot));
    EXPECT_EQ(dialog.typedId, c.typedId);
    // A click does not move the cursor, so the next Down still starts from the newest entry.
    EXPECT_EQ(dialog.historyCursor, 0);
  }
}

TEST_F(IdKeypadTest, ArrowsOverAShortHistoryRecallOnlyWhatIsThere) {
  IdKeypad& dialog = Open(0, "00000007");
  PressKey(dialog, {Qt::Key_Down});
  PressKey(dialog, {Qt::Key_Down});
  EXPECT_EQ(dialog.typedId, 7);
  // The cursor moves on to the empty second place although there is nothing to recall, and typedId
  // keeps 7. The Up that follows returns to place 1 and recalls 7 again.
  EXPECT_EQ(dialog.historyCursor, 2);
  PressKey(dialog, {Qt::Key_Up});
  EXPECT_EQ(dialog.typedId, 7);
  EXPECT_EQ(dialog.historyCursor, 1);
}

TEST_F(IdKeypadTest, LayoutOfStartAndSetLayouts) {
  struct Case {
    int entryCode;
    int control;
    QRect geometry;  // empty: hidden
  };
  // Cancel changes its width with the layout: 106 pixels when it shares the row with one button,
  // 71 when it shares it with two. Entry code 7 stands for the other non-zero values, which are
  // laid out like 1.
  const Case cases[] = {
      {0, kCancelButton, QRect(20, 380, 106, 71)},
      {0, IdKeypad::kStartCaptureButton, QRect(129, 380, 106, 71)},
      {0, IdKeypad::kSetIdButton, QRect()},
      {0, IdKeypad::kFindButton, QRect()},
      {1, kCancelButton, QRect(20, 380, 71, 71)},
      {1, IdKeypad::kFindButton, QRect(92, 380, 71, 71)},
      {1, IdKeypad::kSetIdButton, QRect(164, 380, 71, 71)},
      {1, IdKeypad::kStartCaptureButton, QRect()},
      {7, IdKeypad::kSetIdButton, QRect(164, 380, 71, 71)},
      {0, IdKeypad::kNumberDisplay, QRect(20, 21, 319, 70)},
      {0, 1017, QRect(20, 92, 71, 71)},    // "7"
      {1, 1013, QRect(164, 236, 71, 71)},  // "3"
      {0, kDigit0Button, QRect(20, 308, 71, 71)},
      {0, kClearButton, QRect(92, 308, 71, 71)},
      {0, kAllClearButton, QRect(164, 308, 71, 71)},
      {0, IdKeypad::kHistorySlot0, QRect(236, 92, 103, 35)},
      {1, IdKeypad::kHistorySlot0 + 9, QRect(236, 416, 103, 35)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "entry " << c.entryCode << " control " << c.control);
    IdKeypad& dialog = Open(c.entryCode);
    QWidget* control = dialog.control(c.control);
    ASSERT_NE(control, nullptr);
    // isVisible() is true only while the parent is shown as well, so this check depends on Open()
    // having called show().
    EXPECT_EQ(control->isVisible(), !c.geometry.isEmpty());
    if (!c.geometry.isEmpty()) {
      EXPECT_EQ(control->geometry(), c.geometry);
    }
  }
  IdKeypad& dialog = Open();
  EXPECT_EQ(dialog.windowTitle(), "Input ID");
  // The offsets from the middle of the client area put the keypad at (503, 245).
  EXPECT_EQ(dialog.pos(), QPoint(kClientWidth / 2 - 137, kClientHeight / 2 - 255));
  EXPECT_EQ(dialog.button(IdKeypad::kSetIdButton)->text(), "Set ID");
  EXPECT_EQ(dialog.button(IdKeypad::kFindButton)->text(), "Find");
  EXPECT_EQ(dialog.button(kCancelButton)->text(), "Cancel");
}

}  // namespace
}  // namespace tovira::keypads

namespace tovira::keypads {
namespace {

// The worklist button exists only if the constructor receives a callback. The callback gets the
// keypad as parent for its own window and returns an ID, or an empty optional when the user backs
// out.
TEST(IdKeypadWorklistTest, TheWorklistButtonIsThereOnlyWhenConfiguredAndFillsTheId) {
  store::ConfigTable config;
  IdKeypad plain(1280, 1000, config);
  EXPECT_EQ(plain.control(IdKeypad::kWorklistButton), nullptr);

  int asked = 0;
  std::optional<int> answer = 4321;
  // The lambda refers to keypad inside its own initialiser. That works because it runs only on a
  // click, when the dialog is fully constructed.
  IdKeypad keypad(1280, 1000, config, nullptr, [&](QWidget* parent) {
    ++asked;
    EXPECT_EQ(parent, &keypad);
    return answer;
  });
  // Shown before the click, because opening clears typedId and would wipe an ID filled in earlier.
  keypad.show();
  QPushButton* worklist = keypad.button(IdKeypad::kWorklistButton);
  ASSERT_NE(worklist, nullptr);
  // Below the keys, and the keypad grows by its row only.
  EXPECT_GE(worklist->geometry().top(), plain.button(kCancelButton)->geometry().bottom());
  EXPECT_EQ(keypad.width(), plain.width());
  EXPECT_GT(keypad.height(), plain.height());
  EXPECT_LE(worklist->geometry().bottom(), keypad.height());

  worklist->click();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(keypad.typedId, 4321);
  // Cancelled in the list: what was typed stays.
  answer.reset();
  worklist->click();
  EXPECT_EQ(keypad.typedId, 4321);
}

}  // namespace
}  // namespace tovira::keypads
