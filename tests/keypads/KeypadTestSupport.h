#pragma once

// Helpers of the keypad tests: pressing keys and controls as the operator
// does, and reading the number displays against the glyph sheet's cells, so
// that the checks hold for any glyph design.

#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <initializer_list>
#include <string_view>

#include "keypads/KeypadDialog.h"
#include "platform/CanvasWidget.h"

namespace tovira::keypads::test {

// One key press with its modifiers, sent to `target` as the window system
// sends it to the focused widget.
struct Key {
  int key;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};
void PressKey(QWidget& target, Key key);
void PressKeys(QWidget& target, std::initializer_list<Key> keys);

// Presses the digit block as labelled: '0'–'9', 'C' for "C", 'A' for "AC".
void PressButtons(const KeypadDialog& dialog, std::string_view labels);
// A left press on a clickable static.
void ClickCanvas(platform::CanvasWidget& canvas);

// Glyph rows as the displays show them: a digit, ' ' for the blank cell or
// '?' for the grey question mark, drawn at left + step·i, top.
struct GlyphRow {
  int left;
  int step;
  int top;
  bool small;  // the small digits, otherwise the large ones
};
inline constexpr GlyphRow kNewIdRow{20, 35, 10, false};    // IdKeypad, and DateKeypad's date
inline constexpr GlyphRow kChangeIdRow{3, 30, 10, false};  // both displays of ChangeIdKeypad
inline constexpr GlyphRow kSmallSlotRow{2, 12, 8, true};   // history slots and recent dates

// Whether `canvas` shows `expected` (eight characters) in `row`; on failure
// names the first position that differs.
testing::AssertionResult ShowsGlyphs(const QImage& canvas, GlyphRow row, std::string_view expected);

// Whether the sheet tells apart every cell the keypads use; the pixel
// checks mean nothing without that.
testing::AssertionResult SheetTellsKeypadGlyphsApart();

// Whether `area` of `canvas` is all white.
bool IsWhite(const QImage& canvas, QRect area);

}  // namespace tovira::keypads::test
