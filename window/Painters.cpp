/*
 * Paints numbers, the seek bar and the play mark into images handed in by the caller. Numbers
 * become eight-digit text first, and its characters then pick cells of the glyph sheet: counters
 * copy them over the canvas, while the ID display ANDs them onto a ground it has just whitened.
 * The seek bar is built back to front, so later marks cover earlier ones, and its result hands the
 * clamped end mark back to the caller, since nothing is kept here between calls.
 */
#include "window/Painters.h"

#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "resources/Resources.h"

namespace tovira::window {

namespace {

namespace glyph = resources::glyph;

// Sixteen bytes hold any 32-bit int: at most eleven characters and the terminator. A minus sign
// counts towards the width, so -5 gives "-0000005".
std::string Format8(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08d", value);
  return text;
}

// x of the small glyph a counter draws for `c`: digits, ".", ":", and "-" for
// anything else.
int CounterGlyphX(char c) {
  if (c >= '0' && c <= '9') {
    return glyph::kSmallWidth * (c - '0');
  }
  if (c == '.') {
    return glyph::kSmallDotX;
  }
  if (c == ':') {
    return glyph::kSmallColonX;
  }
  return glyph::kSmallDashX;
}

// Source mode replaces the pixels, alpha included, instead of blending. The null test comes first
// because a QPainter cannot begin on a null image.
void FillRect(QImage& canvas, const QRect& rect, const QColor& colour) {
  if (canvas.isNull()) {
    return;
  }
  QPainter painter(&canvas);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect, colour);
}

// Sets only the brush; the outline comes from the pen the caller has set, black and one pixel wide
// in DrawSeekBar.
void DrawMark(QPainter& painter, const QPolygon& points, const QColor& colour) {
  painter.setBrush(colour);
  painter.drawPolygon(points, Qt::WindingFill);
}

// x is the upright edge; the tip points right into the range, at row 14.
void DrawStartMark(QPainter& painter, int x) {
  DrawMark(painter, QPolygon({QPoint(x, 3), QPoint(x + 11, 14), QPoint(x, 25)}),
           kSeekTrimMarkColour);
}

void DrawEndMark(QPainter& painter, int x) {
  DrawMark(painter, QPolygon({QPoint(x - 11, 14), QPoint(x, 3), QPoint(x, 25)}),
           kSeekTrimMarkColour);
}

// A diamond centred on (x, y + 11). With y = 3 the centre falls on row 14, level with the tips of
// the trim marks.
void DrawPositionMark(QPainter& painter, int x, int y) {
  DrawMark(
      painter,
      QPolygon({QPoint(x - 9, y + 11), QPoint(x, y + 2), QPoint(x + 9, y + 11), QPoint(x, y + 20)}),
      kSeekPositionColour);
}

// A fill of width or height 0 or less draws nothing, as a GDI fill would.
void FillBand(QPainter& painter, int x, int y, int width, int height, const QColor& colour) {
  if (width > 0 && height > 0) {
    painter.fillRect(QRect(x, y, width, height), colour);
  }
}

}  // namespace

void DrawCounter(QImage& canvas, int value) {
  if (value < 0) {
    return;
  }
  const std::string text = Format8(value);
  for (std::size_t i = 0; i < text.size(); ++i) {
    resources::CopyGlyph(
        canvas, QPoint(glyph::kSmallWidth * static_cast<int>(i), 0),
        QRect(CounterGlyphX(text[i]), glyph::kSmallY, glyph::kSmallWidth, glyph::kSmallHeight));
  }
}

void DrawCounters(QImage& total, QImage& match, QImage& date, int totalCount, int matchCount,
                  int dateCount, int screenMode) {
  // Outside mode 2 (kFourViewMode) a negative date count leaves the earlier digits standing.
  if (dateCount >= 0) {
    DrawCounter(date, dateCount);
  } else if (screenMode == 2) {
    FillRect(date, QRect(0, 0, 79, 20), Qt::white);
  }
  DrawCounter(match, matchCount);
  DrawCounter(total, totalCount);
}

void DrawIdDisplay(QImage& canvas, int id) {
  // The ground must be whitened first: ANDing can only darken, so digits of the previous ID would
  // show through.
  FillRect(canvas, QRect(1, 1, 80, 19), Qt::white);
  const std::string text = Format8(id);
  bool leading = true;  // still before the first non-zero digit
  // ID 120 is "00000120": five blanks, then 1, 2 and 0, the last zero drawn because leading has
  // ended. ID 0 gives seven blanks and one 0, thanks to the test for position 7.
  for (int position = 0; position < 8; ++position) {
    const char c = text[static_cast<std::size_t>(position)];
    int g = glyph::kSmallBlankX;
    if (c >= '1' && c <= '9') {
      leading = false;
      g = glyph::kSmallWidth * (c - '0');
    } else if (c == '0' && (!leading || position == 7)) {
      g = 0;
    }
    // The display reads its glyphs one pixel right of and below the cell.
    resources::AndGlyph(canvas, QPoint(glyph::kSmallWidth * position, 0),
                        QRect(g + 1, glyph::kSmallY + 1, glyph::kSmallWidth, glyph::kSmallHeight));
  }
}

SeekBarResult DrawSeekBar(QImage& canvas, const SeekBarInput& in) {
  SeekBarResult result{false, in.trimEnd};
  const int width = in.seekBarWidth;
  const int height = in.seekBarHeight;
  // This return also keeps a zero frame count away from the division further down.
  if (in.shownFrameCount <= 0) {
    // No movie frames (none opened, or unreadable): no bar, and nothing of
    // the last movie's bar either.
    FillRect(canvas, QRect(0, 0, width + 18, height + 10), in.faceColour);
    return result;
  }
  if (in.trimStart < 0 || in.trimStart > in.trimEnd || in.playbackFrame < 0) {
    return result;
  }
  const int trimStart = in.trimStart;
  const int trimEnd = in.trimEnd > width ? width : in.trimEnd;
  // Set before the null test, so the caller gets the clamped trimEnd even without a canvas: width
  // 400 and trimEnd 500 give 400.
  result.drawn = true;
  result.trimEnd = trimEnd;
  if (canvas.isNull()) {
    return result;
  }

  QPainter painter(&canvas);
  // Only this part of the memory bitmap reaches the control.
  painter.setClipRect(QRect(0, 0, width + 18, height + 10));
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setPen(QPen(Qt::black, 1));
  painter.fillRect(QRect(0, 0, width + 18, height + 10), in.faceColour);

  // The reset form puts the marks at fixed places and ignores playbackFrame; only the length of
  // the range band still follows the trim values.
  if (in.form == 2) {
    FillBand(painter, 10, 0, width, height, kSeekTrackColour);
    FillBand(painter, 10, 0, trimEnd - trimStart, height, kSeekRangeColour);
    DrawStartMark(painter, 10);
    DrawEndMark(painter, width + 9);
    DrawPositionMark(painter, 10, 0);
  } else if (in.form == 1) {
    FillBand(painter, 10, 0, width, height, kSeekTrackColour);
    // With trimStart 50 and trimEnd 150 the band covers columns 60 to 159, and the upright edges
    // of the two marks stand on exactly those columns.
    FillBand(painter, trimStart + 10, 0, trimEnd - trimStart, height, kSeekRangeColour);
    DrawStartMark(painter, trimStart + 10);
    DrawEndMark(painter, trimEnd + 9);
    // 64-bit product: a long movie's frame number times the width may pass 2^31.
    // Clamped far outside any canvas so the int arithmetic below cannot overflow.
    const std::int64_t position = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(width) * in.playbackFrame / in.shownFrameCount, -(1 << 24),
        1 << 24);
    // Width 400 and frame 150 of 600 give position 100, drawn at column 110 after the track's
    // offset of 10.
    DrawPositionMark(painter, static_cast<int>(position) + 10, 3);
  }
  return result;
}

void DrawPlayMark(QPainter& painter, int x, int y) {
  const QColor colour(kLargeMarkColour);
  // Each pass draws one row of either half: the upper rows grow from 0 to 38 pixels, the lower
  // ones shrink from 40 to 2, which makes a triangle pointing right.
  for (int k = 0; k < 20; ++k) {
    painter.fillRect(QRect(x, y - 20 + k, 2 * k, 1), colour);
    painter.fillRect(QRect(x, y + k, 40 - 2 * k, 1), colour);
  }
}

void DrawPlayMark(QImage& canvas, int x, int y) {
  QPainter painter(&canvas);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  DrawPlayMark(painter, x, y);
}

}  // namespace tovira::window
