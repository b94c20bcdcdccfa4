// The embedded pictures and the two glyph operations of resources/Resources.h.

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>

#include "resources/Resources.h"

namespace {

using namespace tovira::resources;

struct BitmapCase {
  int id;
  QSize size;  // the size of the control it goes on
};

const BitmapCase kBitmaps[] = {
    {kStartCaptureBitmap, {106, 71}},  // keypad "Start capture"
    {kGlyphSheetBitmap, {429, 71}},    {kSetIdBitmap, {82, 58}},
    {kStopBitmap, {82, 80}},           {kTrimBitmap, {55, 55}},
    {kSetReferBitmap, {82, 80}},       {kDateBitmap, {82, 80}},
    {kBackupBitmap, {82, 80}},         {kStillCapBitmap, {55, 76}},
    {kRecordBitmap, {82, 80}},         {kStopDispBitmap, {82, 80}},
    {kDeintOffActiveBitmap, {55, 55}}, {kMenuBitmap, {82, 80}},
    {kExitBitmap, {82, 60}},           {kDeintOnBitmap, {55, 55}},
    {kDeintOnActiveBitmap, {55, 55}},  {kDeintOffBitmap, {55, 55}},
};

TEST(ResourcesTest, EveryBitmapLoadsAtTheSizeOfItsButton) {
  for (const BitmapCase& c : kBitmaps) {
    const QImage image = Bitmap(c.id);
    ASSERT_FALSE(image.isNull()) << "bitmap " << c.id;
    EXPECT_EQ(image.size(), c.size) << "bitmap " << c.id;
    EXPECT_FALSE(image.hasAlphaChannel()) << "bitmap " << c.id;
  }
}

TEST(ResourcesTest, UnknownBitmapIsNull) {
  for (const int id : {0, 128, 131, 170, -1}) {
    EXPECT_TRUE(Bitmap(id).isNull()) << id;
  }
}

// The two pictures of each deinterlace button differ (check mark or not), and
// the two buttons differ from each other.
TEST(ResourcesTest, DeinterlacePicturesAreAllDifferent) {
  const int ids[] = {kDeintOffBitmap, kDeintOffActiveBitmap, kDeintOnBitmap, kDeintOnActiveBitmap};
  for (int a : ids) {
    for (int b : ids) {
      if (a != b) {
        EXPECT_NE(Bitmap(a), Bitmap(b)) << a << " vs " << b;
      }
    }
  }
}

// The keypad's start button is a red round button: red in the middle.
TEST(ResourcesTest, StartCaptureButtonIsRedRound) {
  const QImage image = Bitmap(kStartCaptureBitmap);
  ASSERT_FALSE(image.isNull());
  const QColor beside = image.pixelColor(53, 35 - 22);  // inside the circle, above the word
  EXPECT_GT(beside.red(), 150);
  EXPECT_LT(beside.green(), 90);
  const QColor corner = image.pixelColor(1, 1);  // outside the circle
  EXPECT_EQ(corner.red(), corner.green());
}

TEST(ResourcesTest, AppIconHasLargeAndSmallSizes) {
  const QIcon icon = AppIcon();
  ASSERT_FALSE(icon.isNull());
  const QList<QSize> sizes = icon.availableSizes();
  EXPECT_TRUE(sizes.contains(QSize(256, 256)));
  EXPECT_TRUE(sizes.contains(QSize(16, 16)));
  EXPECT_EQ(icon.pixmap(QSize(32, 32)).size(), QSize(32, 32));
}

QImage Filled(QSize size, QRgb colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

const QRect kSmallFour(40, 46, 10, 20);

TEST(ResourcesTest, CopyGlyphCopiesTheCellStraight) {
  QImage dest = Filled(QSize(30, 30), qRgb(10, 200, 30));
  CopyGlyph(dest, QPoint(5, 4), kSmallFour);
  EXPECT_EQ(dest.copy(5, 4, 10, 20), GlyphSheet().copy(kSmallFour));
  EXPECT_EQ(dest.pixel(4, 4), qRgb(10, 200, 30));   // left of it untouched
  EXPECT_EQ(dest.pixel(15, 4), qRgb(10, 200, 30));  // right of it untouched
  EXPECT_EQ(dest.pixel(5, 24), qRgb(10, 200, 30));  // below it untouched
}

TEST(ResourcesTest, AndGlyphCombinesBitwise) {
  const QRgb ground = qRgb(0xF0, 0x5A, 0xFF);
  QImage dest = Filled(QSize(30, 30), ground);
  AndGlyph(dest, QPoint(5, 4), kSmallFour);
  const QImage& sheet = GlyphSheet();
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 10; ++x) {
      const QRgb glyphPixel = sheet.pixel(kSmallFour.left() + x, kSmallFour.top() + y);
      ASSERT_EQ(dest.pixel(5 + x, 4 + y), (ground & glyphPixel) | 0xFF000000u) << x << "," << y;
    }
  }
  EXPECT_EQ(dest.pixel(4, 4), ground);
}

TEST(ResourcesTest, GlyphsAreClippedToTheDestination) {
  const QImage& sheet = GlyphSheet();
  struct Case {
    QPoint at;
  } cases[] = {{{-3, -5}}, {{25, 20}}, {{-20, 0}}, {{0, 40}}};
  for (const Case& c : cases) {
    QImage copied = Filled(QSize(30, 30), qRgb(255, 255, 255));
    QImage anded = copied;
    CopyGlyph(copied, c.at, kSmallFour);
    AndGlyph(anded, c.at, kSmallFour);
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 30; ++x) {
        const QPoint inCell = QPoint(x, y) - c.at;
        const QRgb expected = QRect(0, 0, 10, 20).contains(inCell)
                                  ? sheet.pixel(kSmallFour.topLeft() + inCell)
                                  : qRgb(255, 255, 255);
        ASSERT_EQ(copied.pixel(x, y), expected) << c.at.x() << "," << c.at.y();
        ASSERT_EQ(anded.pixel(x, y), expected) << c.at.x() << "," << c.at.y();
      }
    }
  }
}

TEST(ResourcesTest, CellsReachingPastTheSheetAreClippedToIt) {
  QImage dest = Filled(QSize(40, 40), qRgb(1, 2, 3));
  // 5 columns of the cell lie left of the sheet: the rest lands 5 further right.
  CopyGlyph(dest, QPoint(10, 10), QRect(-5, 40, 20, 20));
  EXPECT_EQ(dest.copy(15, 10, 15, 20), GlyphSheet().copy(0, 40, 15, 20));
  EXPECT_EQ(dest.pixel(14, 10), qRgb(1, 2, 3));
  // Past the right and bottom edges: 9 × 11 of the cell lie inside.
  dest = Filled(QSize(40, 40), qRgb(1, 2, 3));
  AndGlyph(dest, QPoint(10, 10), QRect(420, 60, 20, 20));
  EXPECT_EQ(dest.pixel(19, 10), qRgb(1, 2, 3));
  EXPECT_EQ(dest.pixel(10, 21), qRgb(1, 2, 3));
}

TEST(ResourcesTest, GlyphIntoOtherFormatsUsesThePainter) {
  QImage dest(QSize(20, 20), QImage::Format_RGB888);
  dest.fill(Qt::white);
  CopyGlyph(dest, QPoint(0, 0), kSmallFour);
  EXPECT_EQ(dest.convertToFormat(QImage::Format_RGB32).copy(0, 0, 10, 20),
            GlyphSheet().copy(kSmallFour));
}

}  // namespace
