/*
 * Computes where a picture fits in a canvas and paints the picture, the margins around it and the
 * play mark. FitRect, FillMargins and FillInner leave a border of one pixel free. The functions
 * share no state and paint straight into the canvas they are given, so whatever is painted later
 * covers what was there.
 */
#include "gallery/Drawing.h"

#include <QPainter>
#include <cstdint>

namespace tovira::gallery {
namespace {

// A fill clipped to the canvas; a width or height of 0 or less paints nothing.
void FillRect(QImage& canvas, int x, int y, int w, int h, QRgb colour) {
  const QRect r = QRect(x, y, w, h).intersected(canvas.rect());
  if (w <= 0 || h <= 0 || r.isEmpty()) {
    return;
  }
  QPainter painter(&canvas);
  // Source mode replaces the pixels instead of blending with them.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(r, QColor(colour));
}

// One row of a play mark, clipped to the canvas.
void DrawRow(QImage& canvas, int x, int y, int width, QRgb colour) {
  if (y < 0 || y >= canvas.height()) {
    return;
  }
  for (int i = 0; i < width; ++i) {
    if (x + i >= 0 && x + i < canvas.width()) {
      canvas.setPixel(x + i, y, colour);
    }
  }
}

}  // namespace

// Both sizes of the picture must be positive, as one of them divides. A 640 x 480 picture in 102 x
// 102 takes the second branch: dw is 100, dh is 480 * 100 / 640 - 2 = 73, x is 1 and y is (102 -
// 73) / 2 + 1 = 15.
FittedRect FitRect(int bw, int bh, int W, int H) {
  // Products in 64 bits: the same results as 32 bits for every real picture,
  // and no overflow for a huge one.
  std::int64_t dw = W - 2;
  std::int64_t dh = H - 2;
  FittedRect r;
  // Compares the two aspect ratios by cross products, which avoids rounding; true means the height
  // is the limit.
  if (static_cast<std::int64_t>(bh) * dw > static_cast<std::int64_t>(bw) * dh) {
    dw = static_cast<std::int64_t>(bw) * dh / bh - 2;
    r.x = static_cast<int>((W - dw) / 2 + 1);
    r.y = 1;
  } else {
    dh = static_cast<std::int64_t>(bh) * dw / bw - 2;
    r.y = static_cast<int>((H - dh) / 2 + 1);
    r.x = 1;
  }
  r.dw = static_cast<int>(dw);
  r.dh = static_cast<int>(dh);
  return r;
}

void FillMargins(QImage& canvas, int x, int y, int w, int h, int W, int H, QColor faceColour) {
  const QRgb face = faceColour.rgb();
  // Only one pair of bars is painted: left and right for a picture narrower than the inner area,
  // otherwise above and below. With W = 102 and w = 73 the left bar covers columns 1 to 14.
  if (w < W - 2) {
    FillRect(canvas, 1, 1, (W - w) / 2, H - 2, face);
    FillRect(canvas, x + w, 1, (W - w - 2) / 2 - 1, H - 2, face);
  } else if (h < H - 2) {
    FillRect(canvas, 1, 1, W - 2, (H - h) / 2, face);
    FillRect(canvas, 1, y + h, W - 2, (H - h - 2) / 2 - 1, face);
  }
}

void FillInner(QImage& canvas, QRgb colour) {
  FillRect(canvas, 1, 1, canvas.width() - 2, canvas.height() - 2, colour);
}

void StretchOnto(QImage& canvas, const QImage& picture, int x, int y, int w, int h) {
  // FitRect can give a side of 0 or less for a very flat or narrow picture; such a picture is not
  // drawn.
  if (w <= 0 || h <= 0 || picture.isNull()) {
    return;
  }
  QPainter painter(&canvas);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  // At equal size the picture is drawn without scaling, so smoothing cannot blur it.
  if (picture.width() == w && picture.height() == h) {
    painter.drawImage(x, y, picture);
    return;
  }
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRect(x, y, w, h), picture);
}

// Builds a triangle pointing right from rows that share their left edge: widths grow from 0 to 18
// above the middle, then shrink from 20 to 2.
void DrawSmallPlayMark(QImage& canvas, bool temporary) {
  const QRgb colour = temporary ? kTemporaryMarkColour : kMarkColour;
  const int x = canvas.width() / 2 - 10;
  const int y = canvas.height() / 2;
  for (int k = 0; k < 10; ++k) {
    DrawRow(canvas, x, y - 10 + k, 2 * k, colour);
  }
  for (int k = 0; k < 10; ++k) {
    DrawRow(canvas, x, y + k, 20 - 2 * k, colour);
  }
}

}  // namespace tovira::gallery
