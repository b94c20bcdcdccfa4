#pragma once

// The number displays of the keypads, drawn with the glyph sheet's digits
// combined by AND onto a white ground. Each draws into the control's canvas
// and presents it. GUI thread only.

#include <optional>

#include "platform/CanvasWidget.h"

namespace tovira::keypads {

// Which display a typed number goes to; they differ in place and width.
enum class TypedNumberDisplay {
  kNewIdKeypad,     // the display of IdKeypad: cleared to white first, glyphs at 20 + 35·i
  kChangeIdKeypad,  // the new-ID display of ChangeIdKeypad: cleared first, glyphs at 3 + 30·i
  kOldId,  // the old-ID display of ChangeIdKeypad: as the new-ID one, the last digit always shown
};

// Draws `value` (modulo 100000000) as eight large digits at y = 10. Leading
// zeros are blank, so 0 shows an empty display, except in the old-ID display,
// where the last position is always a digit and ID 0 shows as "0".
void DrawTypedNumber(int value, platform::CanvasWidget& display, TypedNumberDisplay kind);

// Draws `value` as eight small digits at (2 + 12·i, 8) on a white ground
// of 98 × 33, leading zeros blank except the last position. Nothing leaves
// the slot blank. The recent dates of the date keypad are drawn alike.
void DrawHistorySlot(platform::CanvasWidget& slot, std::optional<int> value);

// Draws the date keypad's `DateValue`: its digits left-aligned as large
// glyphs at (20 + 35·i, 10) and a grey question mark in every position not
// yet entered.
void DrawDateValue(int value, platform::CanvasWidget& display);

}  // namespace tovira::keypads
