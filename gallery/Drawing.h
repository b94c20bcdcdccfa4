#pragma once

// The pixel rules of the gallery: fitting a picture into a control, its
// margins, the play marks and the light grey of a cell or pane without a
// picture. They draw into a control's canvas. GUI thread only.

#include <QColor>
#include <QImage>

#include "window/Painters.h"

namespace tovira::gallery {

// The inner rectangle of a cell or pane with no picture to show.
inline constexpr QRgb kLightGrey = qRgb(230, 230, 230);
inline constexpr QRgb kTemporaryMarkColour = qRgb(255, 10, 10);
inline constexpr QRgb kMarkColour = qRgb(100, 100, 100);
using window::kLargeMarkColour;

// Where a picture of bw × bh lands in a control of client size W × H.
struct FittedRect {
  int x = 0;
  int y = 0;
  int dw = 0;
  int dh = 0;
  friend bool operator==(const FittedRect&, const FittedRect&) = default;
};

// The fitted picture is always at least 2 pixels shorter than the inner
// rectangle in the scaled direction. bw and bh must be above 0.
FittedRect FitRect(int bw, int bh, int W, int H);

// Paints the margins beside a picture drawn at (x, y, w, h) in a W × H canvas.
void FillMargins(QImage& canvas, int x, int y, int w, int h, int W, int H, QColor faceColour);

// Fills the inner rectangle (1, 1, W − 2, H − 2); the one-pixel border stays.
void FillInner(QImage& canvas, QRgb colour);

// Stretches `picture` whole onto `target` with smoothing (a picture already
// of the target's size is copied as it is).
void StretchOnto(QImage& canvas, const QImage& picture, int x, int y, int w, int h);

// The large play mark is the one of the video area.
using window::DrawPlayMark;

// The small play mark of a movie thumbnail, centred on a W × H cell.
void DrawSmallPlayMark(QImage& canvas, bool temporary);

}  // namespace tovira::gallery
