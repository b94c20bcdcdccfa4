/*
 * Draws a number as a row of eight glyph positions on a control's canvas. Each drawing function
 * first clears the ground to white, then turns the value into characters, picks a cell of the
 * glyph sheet for each position and combines it by AND, and presents the canvas last. The white
 * ground comes first because AND can only darken pixels: a digit drawn over an old one would show
 * a mixture of both.
 */
#include "keypads/KeypadDrawing.h"

#include <QPainter>
#include <array>
#include <cstdio>
#include <string_view>

#include "resources/Resources.h"

namespace tovira::keypads {
namespace {

namespace glyph = resources::glyph;

constexpr int kPositions = 8;
constexpr int kLargeGlyphY = 10;
constexpr int kSmallGlyphY = 8;
constexpr int kSmallGlyphStep = 12;
constexpr int kSmallGlyphLeft = 2;
constexpr QRect kHistorySlotGround(0, 0, 98, 33);
constexpr QRect kWideDisplayGround(0, 0, 315, 66);
constexpr QRect kNarrowDisplayGround(0, 0, 255, 66);

QRect LargeDigitCell(int digit) {
  return QRect(glyph::kLargeWidth * digit, 0, glyph::kLargeWidth, glyph::kLargeHeight);
}
QRect LargeCellAt(int x) {
  return QRect(x, 0, glyph::kLargeWidth, glyph::kLargeHeight);
}
// Small digits lie side by side in one row of the sheet, so the digit times the cell width gives
// its left edge.
QRect SmallDigitCell(int digit) {
  return QRect(glyph::kSmallWidth * digit, glyph::kSmallY, glyph::kSmallWidth, glyph::kSmallHeight);
}
QRect SmallBlankCell() {
  return QRect(glyph::kSmallBlankX, glyph::kSmallY, glyph::kSmallWidth, glyph::kSmallHeight);
}

void FillWhite(QImage& canvas, QRect area) {
  QPainter painter(&canvas);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(area, Qt::white);
}

// Eight characters of `value` with leading zeros ("%08d"); only the first
// eight of a longer text count.
std::array<char, kPositions> EightDigits(int value) {
  // Sixteen characters hold the longest int, a sign and ten digits, with its terminator. The array
  // returned has no terminator and must be read by position.
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%08d", value);
  std::array<char, kPositions> digits{};
  std::copy_n(text.begin(), kPositions, digits.begin());
  return digits;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Which positions of `digits` are drawn as digits: not a zero before the
// first non-zero digit, and always the last position when `keepLast`.
std::array<bool, kPositions> ShownPositions(const std::array<char, kPositions>& digits,
                                            bool keepLast) {
  std::array<bool, kPositions> shown{};
  // Stays true until the first digit from 1 to 9, so zeros inside a number survive: "00001203"
  // shows its last four positions, 1203.
  bool leading = true;
  for (int i = 0; i < kPositions; ++i) {
    const char c = digits[i];
    if (c >= '1' && c <= '9') {
      leading = false;
    }
    shown[i] = IsDigit(c) && !(c == '0' && leading);
  }
  // Without this, the value 0 would have no visible digit at all.
  if (keepLast && IsDigit(digits[kPositions - 1])) {
    shown[kPositions - 1] = true;
  }
  return shown;
}

}  // namespace

void DrawTypedNumber(int value, platform::CanvasWidget& display, TypedNumberDisplay kind) {
  QImage& canvas = display.canvas();
  const bool wide = kind == TypedNumberDisplay::kNewIdKeypad;
  // The last glyph starts at 20 + 35·7 = 265 on the wide ground and at 3 + 30·7 = 213 on the
  // narrow one.
  const int left = wide ? 20 : 3;
  const int step = wide ? 35 : 30;
  // The old-ID display is cleared as well, so a keypad opened again for
  // another medium never shows the AND of two IDs.
  FillWhite(canvas, wide ? kWideDisplayGround : kNarrowDisplayGround);
  // The remainder keeps the last eight digits, so 123456789 is drawn as 23456789.
  const auto digits = EightDigits(value % 100000000);
  const auto shown = ShownPositions(digits, kind == TypedNumberDisplay::kOldId);
  for (int i = 0; i < kPositions; ++i) {
    const QRect cell =
        shown[i] ? LargeDigitCell(digits[i] - '0') : LargeCellAt(glyph::kLargeBlankX);
    resources::AndGlyph(canvas, QPoint(left + step * i, kLargeGlyphY), cell);
  }
  display.present();
}

void DrawHistorySlot(platform::CanvasWidget& slot, std::optional<int> value) {
  QImage& canvas = slot.canvas();
  FillWhite(canvas, kHistorySlotGround);
  if (value) {
    // A number that does not fit eight digits is drawn as 0, not cut to a different ID that would
    // look real.
    const int v = (*value < 0 || *value > 99999999) ? 0 : *value;
    const auto digits = EightDigits(v);
    const auto shown = ShownPositions(digits, true);
    for (int i = 0; i < kPositions; ++i) {
      const QRect cell = shown[i] ? SmallDigitCell(digits[i] - '0') : SmallBlankCell();
      resources::AndGlyph(canvas, QPoint(kSmallGlyphLeft + kSmallGlyphStep * i, kSmallGlyphY),
                          cell);
    }
  }
  slot.present();
}

void DrawDateValue(int value, platform::CanvasWidget& display) {
  QImage& canvas = display.canvas();
  FillWhite(canvas, kWideDisplayGround);
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%d", value);
  const std::string_view entered(text.data());
  for (int i = 0; i < kPositions; ++i) {
    // The length check keeps the index inside the text: 202 gives three digits followed by five
    // question marks. Characters past the eighth are not drawn.
    const char c = static_cast<std::size_t>(i) < entered.size() ? entered[i] : ' ';
    const QRect cell = IsDigit(c) ? LargeDigitCell(c - '0') : LargeCellAt(glyph::kLargeQuestionX);
    resources::AndGlyph(canvas, QPoint(20 + 35 * i, kLargeGlyphY), cell);
  }
  display.present();
}

}  // namespace tovira::keypads
