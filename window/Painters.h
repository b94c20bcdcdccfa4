#pragma once

// The main window's three small painters: the counters, the
// current-ID display and the seek bar. Each draws into the canvas of its
// picture-frame control (platform::CanvasWidget::canvas()) at the pixel
// positions fixed for each control; the caller then calls present(). They keep no state
// and read nothing but their arguments and the glyph sheet, so any thread may
// run them on a canvas that no other thread touches meanwhile.

#include <QColor>
#include <QImage>

class QPainter;

namespace tovira::window {

// One counter: `value` as "%08d", character i at x = 10·i, copied straight
// from the glyph sheet's small glyphs. A negative value leaves the canvas as it was.
void DrawCounter(QImage& canvas, int value);

// The three counters of the right column. The date counter shows `dateCount`
// when it is 0 or more; otherwise, in screen mode 2 only, its (0, 0, 79, 20)
// is cleared to white. Negative match and total counts are not drawn.
void DrawCounters(QImage& total, QImage& match, QImage& date, int totalCount, int matchCount,
                  int dateCount, int screenMode);

// The current-ID display: white ground at (1, 1, 80, 19), then the eight
// digits of `id` ANDed on at x = 10·position, leading zeros blank except the last.
void DrawIdDisplay(QImage& canvas, int id);

// What the seek bar is drawn from: the bar's geometry, the seek state and
// the ground colour.
struct SeekBarInput {
  int seekBarWidth = 0;
  int seekBarHeight = 29;
  int trimStart = 0;
  int trimEnd = 0;
  int playbackFrame = 0;
  int shownFrameCount = 0;
  QColor faceColour = QColor(240, 240, 240);
  int form = 1;  // 1 normal, 2 reset; any other value draws only the ground
};

struct SeekBarResult {
  bool drawn = false;  // false: no bar drawn (the canvas untouched, or only its ground)
  int trimEnd = 0;     // trimEnd after the clamp to seekBarWidth; store it back if it changed
};

// The seek bar: the ground, the track, the marked range, the two trim marks
// and the position mark, inside (0, 0, seekBarWidth + 18, seekBarHeight + 10)
// of the canvas (the track begins at x = 10). Without frames (shownFrameCount
// <= 0) only the ground is drawn; otherwise nothing is drawn unless trimStart
// >= 0, trimStart <= trimEnd and playbackFrame >= 0.
SeekBarResult DrawSeekBar(QImage& canvas, const SeekBarInput& input);

// The large play mark of a held or stopped movie: 40 rows starting at column
// x, widest (40) at row y, clipped to what the painter covers.
inline constexpr QRgb kLargeMarkColour = qRgb(200, 200, 200);
void DrawPlayMark(QPainter& painter, int x, int y);
void DrawPlayMark(QImage& canvas, int x, int y);

// The seek-bar colours.
inline const QColor kSeekTrackColour(180, 180, 180);
inline const QColor kSeekRangeColour(120, 120, 120);
inline const QColor kSeekTrimMarkColour(250, 250, 0);
inline const QColor kSeekPositionColour(250, 250, 250);

}  // namespace tovira::window
