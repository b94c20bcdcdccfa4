// The glyph sheet (bitmap 130): its size and depth, and the cells at the
// positions the painters and keypads address.

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QRect>
#include <QString>
#include <vector>

#include "resources/Resources.h"

namespace {

using namespace tovira::resources;

// Dark enough to be a stroke, as opposed to the white ground.
constexpr int kDarkGrey = 128;

struct Cell {
  QString name;
  QRect rect;
};

std::vector<Cell> LargeDigits() {
  std::vector<Cell> cells;
  for (int d = 0; d <= 9; ++d) {
    cells.push_back({QStringLiteral("large %1").arg(d), QRect(33 * d, 0, 33, 45)});
  }
  return cells;
}

std::vector<Cell> SmallDigits() {
  std::vector<Cell> cells;
  for (int d = 0; d <= 9; ++d) {
    cells.push_back({QStringLiteral("small %1").arg(d), QRect(10 * d, 46, 10, 20)});
  }
  return cells;
}

std::vector<Cell> MiddleDigits() {
  std::vector<Cell> cells;
  for (int d = 0; d <= 9; ++d) {
    cells.push_back({QStringLiteral("middle %1").arg(d), QRect(157 + 18 * d, 46, 18, 21)});
  }
  return cells;
}

std::vector<Cell> Punctuation() {
  return {
      {"small .", QRect(100, 46, 10, 20)},  {"small :", QRect(110, 46, 10, 20)},
      {"small -", QRect(120, 46, 10, 20)},  {"middle .", QRect(337, 46, 18, 21)},
      {"middle :", QRect(355, 46, 18, 21)}, {"middle -", QRect(373, 46, 18, 21)},
      {"middle /", QRect(391, 46, 18, 21)},
  };
}

std::vector<Cell> BlankCells() {
  return {{"large blank", QRect(330, 0, 33, 45)},
          {"small blank", QRect(130, 46, 10, 20)},
          {"middle blank", QRect(409, 46, 18, 21)}};
}

const QRect kQuestionCell(355, 0, 33, 45);

int Darkest(const QImage& image, const QRect& rect) {
  int darkest = 255;
  for (int y = rect.top(); y <= rect.bottom(); ++y) {
    for (int x = rect.left(); x <= rect.right(); ++x) {
      darkest = std::min(darkest, qGray(image.pixel(x, y)));
    }
  }
  return darkest;
}

int DifferingPixels(const QImage& image, const QRect& a, const QRect& b) {
  int count = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const int ga = qGray(image.pixel(a.left() + x, a.top() + y));
      const int gb = qGray(image.pixel(b.left() + x, b.top() + y));
      count += (ga < kDarkGrey) != (gb < kDarkGrey) ? 1 : 0;
    }
  }
  return count;
}

bool InAnyCell(int x, int y, const std::vector<std::vector<Cell>>& groups) {
  for (const auto& group : groups) {
    for (const Cell& cell : group) {
      if (cell.rect.contains(x, y)) {
        return true;
      }
    }
  }
  return kQuestionCell.contains(x, y);
}

TEST(GlyphSheetTest, Is429By71In24BitRgb) {
  const QImage& sheet = GlyphSheet();
  ASSERT_FALSE(sheet.isNull());
  EXPECT_EQ(sheet.size(), QSize(glyph::kSheetWidth, glyph::kSheetHeight));
  EXPECT_EQ(sheet.size(), QSize(429, 71));
  EXPECT_EQ(sheet.format(), QImage::Format_RGB32);

  // The stored PNG itself: colour type 2 (RGB without alpha), 8 bits a channel.
  QFile png(QStringLiteral(":/bitmaps/130.png"));
  ASSERT_TRUE(png.open(QIODevice::ReadOnly));
  const QByteArray header = png.read(26);
  ASSERT_EQ(header.size(), 26);
  EXPECT_EQ(header.mid(12, 4), QByteArray("IHDR"));
  EXPECT_EQ(static_cast<int>(header[24]), 8);
  EXPECT_EQ(static_cast<int>(header[25]), 2);
}

// The large blank cell (330–362) overlaps the question mark's cell (355–387):
// the question mark must leave the overlap white.
TEST(GlyphSheetTest, BlankCellsArePureWhite) {
  const QImage& sheet = GlyphSheet();
  for (const Cell& cell : BlankCells()) {
    for (int y = cell.rect.top(); y <= cell.rect.bottom(); ++y) {
      for (int x = cell.rect.left(); x <= cell.rect.right(); ++x) {
        ASSERT_EQ(sheet.pixel(x, y), qRgb(255, 255, 255))
            << cell.name.toStdString() << " at " << x << "," << y;
      }
    }
  }
}

TEST(GlyphSheetTest, EveryGlyphCellHasDarkStrokes) {
  const QImage& sheet = GlyphSheet();
  for (const auto& group : {LargeDigits(), SmallDigits(), MiddleDigits(), Punctuation()}) {
    for (const Cell& cell : group) {
      EXPECT_LT(Darkest(sheet, cell.rect), 60) << cell.name.toStdString();
    }
  }
}

TEST(GlyphSheetTest, QuestionMarkIsGrey) {
  const QImage& sheet = GlyphSheet();
  const int darkest = Darkest(sheet, kQuestionCell);
  EXPECT_GT(darkest, 90);   // not black: it stands for a position not yet entered
  EXPECT_LT(darkest, 200);  // but plainly visible on white
}

TEST(GlyphSheetTest, EachDigitDiffersFromEveryOtherOfItsRow) {
  const QImage& sheet = GlyphSheet();
  for (const auto& row : {LargeDigits(), SmallDigits(), MiddleDigits()}) {
    const int area = row[0].rect.width() * row[0].rect.height();
    for (std::size_t a = 0; a < row.size(); ++a) {
      for (std::size_t b = a + 1; b < row.size(); ++b) {
        // At least 4% of the cell's pixels change between dark and light.
        EXPECT_GT(DifferingPixels(sheet, row[a].rect, row[b].rect), area / 25)
            << row[a].name.toStdString() << " vs " << row[b].name.toStdString();
      }
    }
  }
}

TEST(GlyphSheetTest, NothingIsDrawnOutsideTheCells) {
  const QImage& sheet = GlyphSheet();
  const std::vector<std::vector<Cell>> groups = {LargeDigits(), SmallDigits(), MiddleDigits(),
                                                 Punctuation(), BlankCells()};
  for (int y = 0; y < sheet.height(); ++y) {
    for (int x = 0; x < sheet.width(); ++x) {
      if (!InAnyCell(x, y, groups)) {
        ASSERT_EQ(sheet.pixel(x, y), qRgb(255, 255, 255)) << "at " << x << "," << y;
      }
    }
  }
}

// The ID display reads small cells one pixel right and down, so a
// small glyph keeps its first column and first row white; one keypad sets
// large cells 30 pixels apart, so a large glyph keeps 3 columns white each side.
TEST(GlyphSheetTest, GlyphsKeepTheMarginsTheirReadersNeed) {
  const QImage& sheet = GlyphSheet();
  std::vector<Cell> small = SmallDigits();
  for (const Cell& cell : Punctuation()) {
    if (cell.rect.width() == 10) {
      small.push_back(cell);
    }
  }
  for (const Cell& cell : small) {
    const QRect r = cell.rect;
    EXPECT_EQ(Darkest(sheet, QRect(r.left(), r.top(), 1, r.height())), 255)
        << cell.name.toStdString();
    EXPECT_EQ(Darkest(sheet, QRect(r.left(), r.top(), r.width(), 1)), 255)
        << cell.name.toStdString();
  }
  for (const Cell& cell : LargeDigits()) {
    const QRect r = cell.rect;
    EXPECT_EQ(Darkest(sheet, QRect(r.left(), r.top(), 3, r.height())), 255)
        << cell.name.toStdString();
    EXPECT_EQ(Darkest(sheet, QRect(r.right() - 2, r.top(), 3, r.height())), 255)
        << cell.name.toStdString();
  }
}

// Grey levels only: a coloured fringe would tint the ground under an AND.
TEST(GlyphSheetTest, IsNeutralGrey) {
  const QImage& sheet = GlyphSheet();
  for (int y = 0; y < sheet.height(); ++y) {
    for (int x = 0; x < sheet.width(); ++x) {
      const QRgb p = sheet.pixel(x, y);
      ASSERT_TRUE(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p)) << "at " << x << "," << y;
    }
  }
}

}  // namespace
