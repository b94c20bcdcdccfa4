#include <gtest/gtest.h>

#include <QRect>
#include <vector>

#include "gallery/Drawing.h"

namespace tovira::gallery {
namespace {

constexpr QRgb kOld = qRgb(0, 0, 255);
constexpr QRgb kFace = qRgb(0, 200, 0);
constexpr QRgb kPicture = qRgb(255, 0, 0);

struct FitCase {
  int bw, bh, W, H;
  FittedRect fit;
  std::vector<QRect> margins;  // what FillMargins paints; everything else keeps kOld
};

// Every pixel: the picture inside the fitted rectangle, the face colour in the
// margins, the old content everywhere else (the border and any remainder).
TEST(FitAndMargins, PictureMarginsAndUntouchedPixels) {
  const FitCase cases[] = {
      // Same aspect as the inner rectangle: still 2 rows shorter, no margin below.
      {640, 480, 642, 482, {1, 3, 640, 478}, {QRect(1, 1, 640, 2)}},
      {640, 480, 400, 400, {1, 53, 398, 296}, {QRect(1, 1, 398, 52), QRect(1, 349, 398, 50)}},
      // Column 398 keeps its old content.
      {480, 640, 400, 300, {90, 1, 221, 298}, {QRect(1, 1, 89, 298), QRect(311, 1, 87, 298)}},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bw << "x" << c.bh << " in " << c.W << "x" << c.H);
    const FittedRect fit = FitRect(c.bw, c.bh, c.W, c.H);
    ASSERT_EQ(fit, c.fit);
    QImage canvas(c.W, c.H, QImage::Format_RGB32);
    canvas.fill(kOld);
    QImage picture(c.bw, c.bh, QImage::Format_RGB32);
    picture.fill(kPicture);
    StretchOnto(canvas, picture, fit.x, fit.y, fit.dw, fit.dh);
    FillMargins(canvas, fit.x, fit.y, fit.dw, fit.dh, c.W, c.H, QColor(kFace));
    const QRect pictureRect(fit.x, fit.y, fit.dw, fit.dh);
    int wrong = 0;
    for (int y = 0; y < c.H; ++y) {
      for (int x = 0; x < c.W; ++x) {
        QRgb expected = kOld;
        for (const QRect& m : c.margins) {
          if (m.contains(x, y)) expected = kFace;
        }
        if (pictureRect.contains(x, y)) expected = kPicture;
        if (canvas.pixel(x, y) != expected && ++wrong < 5) {
          ADD_FAILURE() << "pixel " << x << "," << y;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// The width of the run of `colour` starting at x0 on row y.
int RunWidth(const QImage& image, int x0, int y, QRgb colour) {
  int w = 0;
  while (x0 + w < image.width() && image.pixel(x0 + w, y) == colour) ++w;
  return w;
}

TEST(PlayMarks, SmallMarkRowsAndColours) {
  for (const bool temporary : {false, true}) {
    QImage cell(120, 90, QImage::Format_RGB32);
    cell.fill(kLightGrey);
    DrawSmallPlayMark(cell, temporary);
    const QRgb colour = temporary ? kTemporaryMarkColour : kMarkColour;
    const int x = 120 / 2 - 10;
    for (int k = 0; k < 10; ++k) {
      EXPECT_EQ(RunWidth(cell, x, 45 - 10 + k, colour), 2 * k) << k;
      EXPECT_EQ(RunWidth(cell, x, 45 + k, colour), 20 - 2 * k) << k;
    }
    EXPECT_EQ(cell.pixel(x - 1, 45), kLightGrey);
    EXPECT_EQ(RunWidth(cell, x, 45 - 11, colour), 0);
  }
}

TEST(PlayMarks, LargeMarkIsWidestAtItsRowAndClipsAtTheEdge) {
  QImage canvas(100, 100, QImage::Format_RGB32);
  canvas.fill(kOld);
  DrawPlayMark(canvas, 30, 50);
  EXPECT_EQ(RunWidth(canvas, 30, 50, kLargeMarkColour), 40);
  EXPECT_EQ(RunWidth(canvas, 30, 49, kLargeMarkColour), 38);
  EXPECT_EQ(RunWidth(canvas, 30, 31, kLargeMarkColour), 2);
  EXPECT_EQ(RunWidth(canvas, 30, 30, kLargeMarkColour), 0);
  EXPECT_EQ(RunWidth(canvas, 30, 69, kLargeMarkColour), 2);
  EXPECT_EQ(canvas.pixel(29, 50), kOld);
  // Partly outside the canvas: drawn where it can be, nothing else.
  DrawPlayMark(canvas, 80, 5);
  EXPECT_EQ(RunWidth(canvas, 80, 5, kLargeMarkColour), 20);
}

}  // namespace
}  // namespace tovira::gallery
