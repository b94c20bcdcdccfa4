#pragma once

// The station's pictures, by their resource numbers: the glyph sheet, the
// button bitmaps and the application icon. They are drawn by
// resources/tools/make_resources.cpp (run at build time) and embedded in the binary.

#include <QIcon>
#include <QImage>
#include <QRect>

namespace tovira::resources {

enum BitmapId : int {
  kStartCaptureBitmap = 129,  // keypad "Start capture": red round button saying start
  kGlyphSheetBitmap = 130,
  kSetIdBitmap = 132,
  kStopBitmap = 134,
  kTrimBitmap = 135,
  kSetReferBitmap = 138,
  kDateBitmap = 143,
  kBackupBitmap = 144,
  kStillCapBitmap = 148,
  kRecordBitmap = 150,
  kStopDispBitmap = 152,
  kDeintOffActiveBitmap = 153,  // "deinterlace off" while the filter is on
  kMenuBitmap = 157,
  kExitBitmap = 160,
  kDeintOnBitmap = 161,        // "deinterlace on", not checked
  kDeintOnActiveBitmap = 167,  // "deinterlace on" with its check mark
  kDeintOffBitmap = 169,       // "deinterlace off" with its check mark
};

// The picture of a bitmap resource; a null image for an unknown number.
QImage Bitmap(int id);

// The application icon (icon resource 128), in sizes 16 to 256.
QIcon AppIcon();

// The glyph sheet: 429 × 71, dark glyphs on white, in RGB32. Loaded once;
// safe to read from any thread.
const QImage& GlyphSheet();

// Cells of the glyph sheet.
namespace glyph {
inline constexpr int kSheetWidth = 429;
inline constexpr int kSheetHeight = 71;
// Large digits 0–9, 33 × 45 at x = 33·d, y = 0; blank at 330, grey "?" at 355.
inline constexpr int kLargeWidth = 33;
inline constexpr int kLargeHeight = 45;
inline constexpr int kLargeBlankX = 330;
inline constexpr int kLargeQuestionX = 355;
// Small glyphs 10 × 20 from y = 46: digits at 10·d, "." 100, ":" 110, "-" 120, blank 130.
inline constexpr int kSmallY = 46;
inline constexpr int kSmallWidth = 10;
inline constexpr int kSmallHeight = 20;
inline constexpr int kSmallDotX = 100;
inline constexpr int kSmallColonX = 110;
inline constexpr int kSmallDashX = 120;
inline constexpr int kSmallBlankX = 130;
// Middle glyphs 18 × 21 from y = 46: digits at 157 + 18·d, "." 337, ":" 355,
// "-" 373, "/" 391, blank 409.
inline constexpr int kMiddleY = 46;
inline constexpr int kMiddleWidth = 18;
inline constexpr int kMiddleHeight = 21;
inline constexpr int kMiddleDigitX = 157;
inline constexpr int kMiddleDotX = 337;
inline constexpr int kMiddleColonX = 355;
inline constexpr int kMiddleDashX = 373;
inline constexpr int kMiddleSlashX = 391;
inline constexpr int kMiddleBlankX = 409;
}  // namespace glyph

// Copies the sheet's `cell` to `at` in `dest` (a straight copy). The part of
// the cell outside the sheet or, once placed, outside `dest` is left out.
// Any thread; `dest` must not be painted on by an active QPainter meanwhile.
void CopyGlyph(QImage& dest, QPoint at, QRect cell);
// Combines the sheet's `cell` into `dest` at `at` by a bitwise AND of the red,
// green and blue bits, so dark strokes land on a white ground; clipped as above.
void AndGlyph(QImage& dest, QPoint at, QRect cell);

}  // namespace tovira::resources
