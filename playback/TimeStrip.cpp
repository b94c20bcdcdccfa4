/*
 * Turns a snapshot of recording or playback state into a short time text and paints it on a
 * canvas. Drawing fills the ground, adds the dot in mode 0, then copies one glyph per character of
 * the text. No state is kept between calls, so each one redraws the strip from its input.
 */
#include "playback/TimeStrip.h"

#include <QPainter>
#include <cstdio>

#include "resources/Resources.h"

namespace tovira::playback {
namespace {

namespace glyph = resources::glyph;

// Digits lie side by side in the glyph picture, so '7' is seven glyph widths right of '0'. The
// space before a loss count takes the blank glyph.
int MiddleGlyphX(char c) {
  if (c >= '0' && c <= '9') {
    return glyph::kMiddleDigitX + glyph::kMiddleWidth * (c - '0');
  }
  switch (c) {
    case '.':
      return glyph::kMiddleDotX;
    case ':':
      return glyph::kMiddleColonX;
    case '-':
      return glyph::kMiddleDashX;
    case '/':
      return glyph::kMiddleSlashX;
    default:
      return glyph::kMiddleBlankX;
  }
}

}  // namespace

std::string TimeStripText(const TimeStripInput& input) {
  char text[64] = "";
  if (input.screenMode == 0) {
    // Minutes are not wrapped into hours: 3725000 ms gives 3725 s and "62:05".
    const int s = input.captureElapsedMs / 1000;
    if (input.droppedFrames > 0) {
      std::snprintf(text, sizeof text, "%02d:%02d -%lld", s / 60, s % 60,
                    static_cast<long long>(input.droppedFrames));
    } else {
      std::snprintf(text, sizeof text, "%02d:%02d", s / 60, s % 60);
    }
  } else if (input.screenMode == 1) {
    // A zero rate would divide by zero below. At 30, frame 2700 reads "01:30".
    const int fps = input.fps > 0 ? input.fps : 30;
    const int position = input.playbackFrame / fps;
    const int length = input.shownFrameCount / fps;
    std::snprintf(text, sizeof text, "%02d:%02d/%02d:%02d", position / 60, position % 60,
                  length / 60, length % 60);
  }
  return text;
}

void DrawTimeStrip(QImage& canvas, const TimeStripInput& input) {
  if (canvas.isNull()) {
    return;
  }
  {
    // The ground first: a shorter text than the last one (another movie, the
    // other mode) must not leave the end of the old one beside it.
    QPainter painter(&canvas);
    painter.fillRect(QRect(0, 0, input.videoWidth, 21), input.faceColour);
    if (input.screenMode == 0) {
      const int s = input.captureElapsedMs / 1000;
      const QColor colour = s % 2 == 1 ? QColor(255, 0, 0) : QColor(240, 240, 240);
      // For a width of 640 the dot's centre is x = 307 and its box starts at 300.
      const int x = input.videoWidth / 2 - 13;
      painter.setRenderHint(QPainter::Antialiasing, false);
      painter.setPen(colour);
      painter.setBrush(colour);
      painter.drawEllipse(QRect(x - 7, 5, 14, 14));
    }
  }
  // The painter's scope has closed, so its painting has ended before glyphs are copied into the
  // same image.
  const std::string text = TimeStripText(input);
  for (std::size_t i = 0; i < text.size(); ++i) {
    resources::CopyGlyph(
        canvas, QPoint(glyph::kMiddleWidth * static_cast<int>(i), 0),
        QRect(MiddleGlyphX(text[i]), glyph::kMiddleY, glyph::kMiddleWidth, glyph::kMiddleHeight));
  }
}

}  // namespace tovira::playback
