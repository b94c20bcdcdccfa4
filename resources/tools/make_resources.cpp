// Draws the station's pictures at build time: the glyph sheet (bitmap 130),
// the button bitmaps, the keypad's "start" button (129) and the application
// icon (128), as PNG files plus a resources.qrc that lists them, all into the
// folder given as the only argument. Run with QT_QPA_PLATFORM=offscreen.
//
// The glyph sheet's cell positions bind (the painters and keypads address
// cells by position); the button pictures are ours.
// Everything is drawn from fixed numbers and one installed font family, so the
// output is the same on every run of the same machine set-up.

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSaveFile>
#include <QTextStream>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Installed by scripts/setup.sh (fonts-noto-cjk); also carries the Latin digits.
constexpr char kFontFamily[] = "Noto Sans CJK JP";

// The font for all text here. The size is rounded and kept at 1 or more, since Qt refuses a pixel
// size of zero. Without font merging a character that the family lacks is not quietly taken from
// another family.
QFont StationFont(qreal pixelSize, QFont::Weight weight = QFont::Bold) {
  QFont font(QString::fromLatin1(kFontFamily));
  font.setPixelSize(std::max(1, qRound(pixelSize)));
  font.setWeight(weight);
  font.setHintingPreference(QFont::PreferNoHinting);
  font.setStyleStrategy(QFont::NoFontMerging);
  return font;
}

// The outline of `text` at a reference size; glyphs are scaled from it, so the
// picture does not depend on hinting at small sizes.
QPainterPath TextPath(const QString& text, QFont::Weight weight = QFont::Bold) {
  // The baseline is at y = 0, so what stands above it has negative y. DrawGlyphRow and DrawLabel
  // rely on this when they line glyphs up by their tops.
  QPainterPath path;
  path.addText(0, 0, StationFont(200, weight), text);
  return path;
}

QImage NewImage(QSize size, QColor ground, QImage::Format format = QImage::Format_RGB32) {
  // The memory of a new QImage is not initialised, so the fill is needed before anything is
  // painted over it.
  QImage image(size, format);
  image.fill(ground);
  return image;
}

// ---------------------------------------------------------------------------
// Glyph sheet

constexpr int kSheetWidth = 429;
// The sheet's size and the cell positions in DrawGlyphSheet are repeated in the glyph namespace of
// Resources.h; change both together. The lowest cells end at 46 + 21 = 67, which leaves four white
// rows at the bottom.
constexpr int kSheetHeight = 71;

// One glyph and its place in a row. The constructor exists so that emplace_back can leave out the
// colour and the margins.
struct GlyphCell {
  GlyphCell(QString glyphText, int cellX, QColor inkColour = Qt::black,
            std::optional<QMargins> ownMargins = std::nullopt)
      : text(std::move(glyphText)), x(cellX), colour(inkColour), margins(ownMargins) {}
  QString text;
  // The left edge in sheet pixels, not a column number, so cells may have gaps between them or
  // overlap.
  int x;
  QColor colour;
  std::optional<QMargins> margins;  // instead of the row's
};

// One row of cells of equal size. The ink of every glyph stays inside the
// cell less `margins`: the ID display reads the small cells one pixel right
// and down, and one keypad sets large cells 30 pixels apart.
struct GlyphRow {
  int y;
  QSize cell;
  QMargins margins;
  std::vector<GlyphCell> cells;
};

// Draws a row with one scale for all its glyphs: the digits fill the ink
// box's height (or its width, for the widest digit) and sit on one baseline;
// every glyph is centred in its cell across.
void DrawGlyphRow(QPainter& painter, const GlyphRow& row) {
  // The union of all ten digits gives the common top and height. Measuring each glyph by itself
  // would give every digit its own scale and baseline.
  QRectF digitBounds;
  for (int d = 0; d <= 9; ++d) {
    digitBounds |= TextPath(QString::number(d)).boundingRect();
  }
  // Taken apart from digitBounds, whose width can exceed that of any single digit because the
  // digits start at different offsets.
  qreal widestDigit = 0;
  for (int d = 0; d <= 9; ++d) {
    widestDigit = std::max(widestDigit, TextPath(QString::number(d)).boundingRect().width());
  }
  // For the large row, 33 x 45 less margins of 5, 4, 5 and 4 gives an ink box of 23 x 37 at (5,
  // 4).
  const QRect inkBox = QRect(QPoint(0, 0), row.cell).marginsRemoved(row.margins);
  // Narrow cells get condensed digits, down to kMinAspect of their natural width.
  constexpr qreal kMinAspect = 0.75;
  // The height sets the first scale, the widest digit may lower the horizontal one, and the
  // vertical one then follows until the ratio is at least 0.75. For example, 0.25 by height and
  // 0.15 by width end as 0.15 across and min(0.25, 0.15 / 0.75) = 0.20 down.
  qreal scaleY = inkBox.height() / digitBounds.height();
  const qreal scaleX = std::min(scaleY, inkBox.width() / widestDigit);
  scaleY = std::min(scaleY, scaleX / kMinAspect);
  // Half of the height left over when scaleY was lowered, so the digits sit in the middle. Digits
  // 31 high in a box of 37 start 3 pixels down.
  const qreal baselineTop = (inkBox.height() - digitBounds.height() * scaleY) / 2;

  for (const GlyphCell& cell : row.cells) {
    if (cell.text.isEmpty()) {
      continue;  // a blank cell stays white
    }
    const QPainterPath path = TextPath(cell.text);
    const QRectF bounds = path.boundingRect();
    const QRect cellBox =
        QRect(QPoint(0, 0), row.cell).marginsRemoved(cell.margins.value_or(row.margins));
    // Only the left and right of a cell's own margins count; top and height come from the row,
    // which keeps the baseline shared. The grey "?" gets x = 355 + 8 = 363 and a width of 33 - 8 -
    // 3 = 22.
    const QRectF box(cell.x + cellBox.left(), row.y + inkBox.top(), cellBox.width(),
                     inkBox.height());
    // Qt applies the last call first: the glyph is centred on x = 0 with the digits' top at y = 0,
    // then scaled, then moved to the cell. Using the digits' top and not the glyph's own keeps "."
    // low and "-" at mid height.
    QTransform transform;
    transform.translate(box.center().x(), box.top() + baselineTop);
    transform.scale(scaleX, scaleY);
    transform.translate(-bounds.center().x(), -digitBounds.top());
    QPainterPath placed = transform.map(path);
    // A glyph taller than the digits (the slash) is shrunk into the box.
    const QRectF placedBounds = placed.boundingRect();
    if (!box.contains(placedBounds)) {
      // One factor for both directions keeps the shape. A slash 20 high and 8 wide in the middle
      // row's box of 12 x 17 gets min(17 / 20, 12 / 8) = 0.85. It is then centred by its own
      // bounds and leaves the common baseline.
      const qreal shrink =
          std::min(box.height() / placedBounds.height(), box.width() / placedBounds.width());
      QTransform fit;
      fit.translate(box.center().x(), box.center().y());
      fit.scale(shrink, shrink);
      fit.translate(-placedBounds.center().x(), -placedBounds.center().y());
      placed = fit.map(placed);
    }
    painter.fillPath(placed, cell.colour);
  }
}

QImage DrawGlyphSheet() {
  QImage sheet = NewImage(QSize(kSheetWidth, kSheetHeight), Qt::white);
  QPainter painter(&sheet);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setClipRect(sheet.rect());

  // The margins leave ink boxes of 23 x 37, 9 x 17 and 12 x 17. The small and middle rows can
  // share y = 46 because the small cells end at x = 140, blank included, and the middle ones start
  // at 157.
  GlyphRow large{0, QSize(33, 45), QMargins(5, 4, 5, 4), {}};
  GlyphRow small{46, QSize(10, 20), QMargins(1, 2, 0, 1), {}};
  GlyphRow middle{46, QSize(18, 21), QMargins(3, 2, 3, 2), {}};
  // Each step equals the cell width, so digits touch without overlap: the last large one covers
  // 297 to 330. The blank cells at 330, 130 and 409 need no entry, since the sheet starts white.
  for (int d = 0; d <= 9; ++d) {
    large.cells.emplace_back(QString::number(d), 33 * d);
    small.cells.emplace_back(QString::number(d), 10 * d);
    middle.cells.emplace_back(QString::number(d), 157 + 18 * d);
  }
  // Grey: the date keypad shows it for a position not yet entered. Its cell
  // overlaps the blank cell (330 + 33 > 355), so its ink keeps right of x = 362.
  large.cells.emplace_back(QStringLiteral("?"), 355, QColor(150, 150, 150), QMargins(8, 4, 3, 4));
  // The signs go on where the digits stop: 10 * 10 = 100 in the small row, 157 + 18 * 10 = 337 in
  // the middle one. Painters fetch them by these positions, so moving one shows wrong characters.
  small.cells.emplace_back(QStringLiteral("."), 100);
  small.cells.emplace_back(QStringLiteral(":"), 110);
  small.cells.emplace_back(QStringLiteral("-"), 120);
  middle.cells.emplace_back(QStringLiteral("."), 337);
  middle.cells.emplace_back(QStringLiteral(":"), 355);
  middle.cells.emplace_back(QStringLiteral("-"), 373);
  middle.cells.emplace_back(QStringLiteral("/"), 391);
  for (const GlyphRow* row : {&large, &small, &middle}) {
    DrawGlyphRow(painter, *row);
  }
  return sheet;
}

// ---------------------------------------------------------------------------
// Buttons: a light raised face, a symbol, a short label and, where there is
// room, a Japanese caption.

const QColor kInk(30, 30, 30);
const QColor kRed(214, 38, 38);
const QColor kDarkRed(140, 20, 20);
const QColor kCaptionInk(70, 70, 70);
const QColor kTrimYellow(250, 250, 0);

// Paints the whole button area and leaves its own pen and brush set in the painter. What is drawn
// afterwards has to set both for itself.
void DrawFace(QPainter& painter, QSize size, QColor top = QColor(252, 252, 252),
              QColor bottom = QColor(218, 220, 224)) {
  // This grey remains visible only in the corners outside the rounded face.
  painter.fillRect(QRect(QPoint(0, 0), size), QColor(240, 240, 240));
  // The half-pixel inset puts the 1-pixel outline on whole pixels. On a button 82 wide the edge
  // runs from 0.5 to 81.5 and covers columns 0 and 81; on whole coordinates antialiasing would
  // smear it over two.
  const QRectF face = QRectF(0.5, 0.5, size.width() - 1.0, size.height() - 1.0);
  QLinearGradient gradient(0, 0, 0, size.height());
  gradient.setColorAt(0, top);
  gradient.setColorAt(1, bottom);
  painter.setPen(QPen(QColor(150, 152, 158), 1));
  painter.setBrush(gradient);
  painter.drawRoundedRect(face, 6, 6);
}

// Centres `text` in `box`, at `pixelSize` or smaller if it would not fit across.
void DrawLabel(QPainter& painter, const QRectF& box, const QString& text, qreal pixelSize,
               QColor colour, QFont::Weight weight = QFont::Bold) {
  QPainterPath path = TextPath(text, weight);
  QRectF bounds = path.boundingRect();
  // Scale by the height of capitals so labels of one size line up.
  const qreal capHeight = TextPath(QStringLiteral("H"), weight).boundingRect().height();
  // Capitals become 0.72 of pixelSize high, so size 17 gives 12.24 pixels whatever letters the
  // text holds.
  qreal scale = pixelSize * 0.72 / capHeight;
  // Only the width is checked. The smaller scale applies to both directions, so a long label gets
  // lower, not squeezed; the box's height does not limit the text.
  if (bounds.width() * scale > box.width()) {
    scale = box.width() / bounds.width();
  }
  QTransform transform;
  transform.translate(box.center().x(), box.center().y());
  transform.scale(scale, scale);
  // Centre on the capitals' band, so descenders do not push the label up.
  const qreal capTop = TextPath(QStringLiteral("H"), weight).boundingRect().top();
  // capTop is negative, as capitals stand above the baseline. If they reach from -146 to 0, the
  // shift is +73 and their middle lands on the centre of the box.
  transform.translate(-bounds.center().x(), -(capTop + capHeight / 2));
  painter.fillPath(transform.map(path), colour);
}

// A label line and a caption line under a symbol area; returns the symbol area.
struct ButtonText {
  QString label;
  QString caption;  // may be empty
};

// Lays the lines out from the bottom edge upwards and returns what is left above them. For 82 x 80
// with a caption, the caption takes y 64 to 76, the label 46 to 63, and the symbol area is 74 x 41
// at (4, 4).
QRectF DrawButtonText(QPainter& painter, QSize size, const ButtonText& text,
                      QColor labelColour = kInk) {
  const qreal w = size.width();
  const qreal h = size.height();
  const bool roomy = h >= 70;
  // The steps follow the button heights in use: 80 and 76 get 17, 60 and 58 get 15, and 55 gets
  // 13.
  const qreal labelSize = roomy ? 17 : (h >= 58 ? 15 : 13);
  const qreal captionSize = 11;
  qreal bottom = h - 4;
  // Without a caption the label itself moves down to the bottom line, and the symbol area gains
  // the 13 pixels.
  if (!text.caption.isEmpty()) {
    DrawLabel(painter, QRectF(3, bottom - 12, w - 6, 12), text.caption, captionSize, kCaptionInk,
              QFont::Normal);
    bottom -= 13;
  }
  DrawLabel(painter, QRectF(3, bottom - labelSize, w - 6, labelSize), text.label, labelSize,
            labelColour);
  bottom -= labelSize + 1;
  return QRectF(4, 4, w - 8, bottom - 4);
}

void DrawRecordDot(QPainter& painter, QPointF centre, qreal radius) {
  // The light comes from the upper left. The far rim is about 1.47 radii from the shifted centre,
  // so with 1.4 the full dark red is reached just inside the lower right edge.
  QRadialGradient glow(centre - QPointF(radius / 3, radius / 3), radius * 1.4);
  glow.setColorAt(0, QColor(255, 120, 110));
  glow.setColorAt(0.5, kRed);
  glow.setColorAt(1, kDarkRed);
  painter.setPen(QPen(kDarkRed, 1.5));
  painter.setBrush(glow);
  painter.drawEllipse(centre, radius, radius);
}

void DrawStopSquare(QPainter& painter, QRectF square) {
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(QColor(40, 40, 46));
  painter.drawRoundedRect(square, 3, 3);
}

// Points to the right: the tip is at half height on the right edge, and drawPolygon closes the
// left side.
void DrawPlayTriangle(QPainter& painter, QRectF box, QColor fill) {
  QPolygonF triangle;
  triangle << box.topLeft() << QPointF(box.right(), box.center().y()) << box.bottomLeft();
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(fill);
  painter.drawPolygon(triangle);
}

void DrawFourGrid(QPainter& painter, QRectF box, QColor fill) {
  const qreal gap = 2;
  // Two cells and the gap fill the box exactly: 28 wide gives (28 - 2) / 2 = 13, with cells at 0
  // and 15. The outlines take half a pixel from each side of the gap, so one pixel of ground
  // shows.
  const qreal cw = (box.width() - gap) / 2;
  const qreal ch = (box.height() - gap) / 2;
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(fill);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      painter.drawRect(QRectF(box.left() + c * (cw + gap), box.top() + r * (ch + gap), cw, ch));
    }
  }
}

// The trim marks of the seek bar, facing each other.
void DrawTrimMarks(QPainter& painter, QRectF box) {
  const qreal midY = box.center().y();
  const qreal half = box.height() / 2;
  // The limit of 0.36 of the width keeps the two marks apart. In a box of 42 x 24 the depth is
  // min(15.12, 13.2) = 13.2, which leaves 42 - 26.4 - 4 = 11.6 for the bar between them. A box
  // must be wider than about 14.3 for the bar to have any width.
  const qreal depth = std::min(box.width() * 0.36, half * 1.1);
  QPolygonF start;
  start << QPointF(box.left(), midY - half) << QPointF(box.left() + depth, midY)
        << QPointF(box.left(), midY + half);
  QPolygonF end;
  end << QPointF(box.right(), midY - half) << QPointF(box.right() - depth, midY)
      << QPointF(box.right(), midY + half);
  painter.setPen(QPen(Qt::black, 1.2));
  painter.setBrush(kTrimYellow);
  painter.drawPolygon(start);
  painter.drawPolygon(end);
  // The kept range between the marks, as on the seek bar.
  painter.fillRect(QRectF(box.left() + depth + 2, midY - 3, box.width() - 2 * depth - 4, 6),
                   QColor(120, 120, 120));
}

void DrawCamera(QPainter& painter, QRectF box) {
  const qreal bodyH = box.height() * 0.72;
  const QRectF body(box.left(), box.bottom() - bodyH, box.width(), bodyH);
  QPainterPath hump;
  hump.addRoundedRect(
      QRectF(box.left() + box.width() * 0.28, box.top(), box.width() * 0.36, box.height() * 0.4), 2,
      2);
  painter.setPen(QPen(Qt::black, 1.2));
  painter.setBrush(QColor(60, 64, 72));
  // The hump goes first so that the body covers its lower edge. In a box 30 high the hump ends at
  // 12 and the body starts at 8.4.
  painter.drawPath(hump);
  painter.drawRoundedRect(body, 4, 4);
  const QPointF lensCentre = body.center() + QPointF(0, 1);
  const qreal lensR = bodyH * 0.36;
  painter.setBrush(QColor(235, 238, 242));
  painter.drawEllipse(lensCentre, lensR, lensR);
  painter.setBrush(QColor(40, 90, 160));
  painter.drawEllipse(lensCentre, lensR * 0.6, lensR * 0.6);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 200, 60));
  painter.drawEllipse(QPointF(body.right() - 5, body.top() + 4), 2.2, 2.2);
}

void DrawCalendar(QPainter& painter, QRectF box) {
  painter.setPen(QPen(Qt::black, 1.2));
  painter.setBrush(Qt::white);
  painter.drawRoundedRect(box, 2.5, 2.5);
  const QRectF header(box.left(), box.top(), box.width(), box.height() * 0.28);
  QPainterPath headerPath;
  // The header's lower corners are rounded as well; the line drawn next along its bottom edge sets
  // it off from the page.
  headerPath.addRoundedRect(header, 2.5, 2.5);
  painter.fillPath(headerPath, kRed);
  painter.drawLine(QPointF(box.left(), header.bottom()), QPointF(box.right(), header.bottom()));
  // Binding rings.
  painter.setBrush(QColor(90, 90, 90));
  for (const qreal fraction : {0.28, 0.72}) {
    // The rings start 3 pixels above the box, so a caller must leave that much room over it. The
    // date button does: 34 in an area of 41 leaves 3.5.
    painter.drawRoundedRect(QRectF(box.left() + box.width() * fraction - 1.5, box.top() - 3, 3, 7),
                            1, 1);
  }
  // Day grid: 4 rows of 5 with one day marked.
  const qreal gridTop = header.bottom() + 3;
  // Three pixels stay free at each side, and each day is a pixel smaller than its cell all round.
  // A box of 40 x 34 gives cells of 6.8 x 4.62 and days of 4.8 x 2.62.
  const qreal cellW = (box.width() - 6) / 5;
  const qreal cellH = (box.bottom() - 3 - gridTop) / 4;
  painter.setPen(Qt::NoPen);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 5; ++c) {
      const QRectF day(box.left() + 3 + c * cellW + 1, gridTop + r * cellH + 1, cellW - 2,
                       cellH - 2);
      // Rows and columns count from 0, so the marked day is the fourth in the third row.
      painter.setBrush(r == 2 && c == 3 ? kRed : QColor(150, 150, 150));
      painter.drawRect(day);
    }
  }
}

void DrawIdCard(QPainter& painter, QRectF box) {
  painter.setPen(QPen(Qt::black, 1.2));
  painter.setBrush(QColor(228, 238, 252));
  painter.drawRoundedRect(box, 3, 3);
  // The asked size exceeds the box, but capitals take only 0.72 of it: 1.05 * 0.72 is about 0.76
  // of the card's height. DrawLabel lowers it further if the text is too wide.
  DrawLabel(painter, box.adjusted(3, 2, -3, -2), QStringLiteral("ID"), box.height() * 1.05,
            QColor(20, 60, 140));
}

void DrawReferenceSets(QPainter& painter, QRectF box) {
  // Three stacked pictures with a star: the filed reference pictures.
  painter.setPen(QPen(Qt::black, 1));
  const QColor papers[] = {QColor(200, 200, 200), QColor(225, 225, 225), Qt::white};
  // Drawn from back to front: the rear sheet is 8 pixels to the right at the top, and each next
  // one lies 4 further left and 4 lower. The last one has the same rectangle as `front` below.
  for (int i = 0; i < 3; ++i) {
    const QRectF paper(box.left() + (2 - i) * 4, box.top() + i * 4, box.width() - 8,
                       box.height() - 8);
    painter.setBrush(papers[i]);
    painter.drawRect(paper);
  }
  const QRectF front(box.left(), box.top() + 8, box.width() - 8, box.height() - 8);
  // A throat-like picture: a dark oval on pink.
  painter.setBrush(QColor(240, 170, 160));
  painter.drawRect(front.adjusted(3, 3, -3, -3));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(150, 50, 50));
  painter.drawEllipse(front.center(), front.width() * 0.16, front.height() * 0.24);
  // Star.
  QPolygonF star;
  const QPointF c(box.right() - 5, box.top() + 5);
  // Ten points 36 degrees apart, with radii of 7.5 and 3.2 in turn, make five tips. The start at
  // -90 degrees puts a tip at the top, since y grows downwards.
  for (int k = 0; k < 10; ++k) {
    const qreal r = (k % 2 == 0) ? 7.5 : 3.2;
    const qreal a = -std::numbers::pi / 2 + k * std::numbers::pi / 5;
    star << c + QPointF(r * std::cos(a), r * std::sin(a));
  }
  painter.setPen(QPen(QColor(150, 110, 0), 1));
  painter.setBrush(QColor(255, 200, 0));
  painter.drawPolygon(star);
}

void DrawBackupDrive(QPainter& painter, QRectF box) {
  // A drive with an arrow going into it.
  const QRectF drive(box.left(), box.bottom() - box.height() * 0.42, box.width(),
                     box.height() * 0.42);
  painter.setPen(QPen(Qt::black, 1.2));
  painter.setBrush(QColor(90, 100, 115));
  painter.drawRoundedRect(drive, 3, 3);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(110, 230, 110));
  painter.drawEllipse(QPointF(drive.right() - 6, drive.center().y()), 2.2, 2.2);
  painter.setBrush(QColor(150, 160, 175));
  painter.drawRect(QRectF(drive.left() + 5, drive.center().y() - 1, drive.width() * 0.5, 2));
  const qreal cx = box.center().x();
  // The tip stops one pixel above the drive. The head takes 9 pixels, so the shaft has a length
  // only in a box higher than about 17.3; at 36 it runs from 0 to 10.88.
  const qreal arrowBottom = drive.top() - 1;
  const qreal shaftW = box.width() * 0.2;
  QPolygonF arrow;
  arrow << QPointF(cx - shaftW / 2, box.top()) << QPointF(cx + shaftW / 2, box.top())
        << QPointF(cx + shaftW / 2, arrowBottom - 9) << QPointF(cx + shaftW * 1.3, arrowBottom - 9)
        << QPointF(cx, arrowBottom) << QPointF(cx - shaftW * 1.3, arrowBottom - 9)
        << QPointF(cx - shaftW / 2, arrowBottom - 9);
  painter.setPen(QPen(QColor(10, 70, 20), 1));
  painter.setBrush(QColor(40, 170, 70));
  painter.drawPolygon(arrow);
}

void DrawMenuLines(QPainter& painter, QRectF box) {
  const qreal barH = std::max<qreal>(4, box.height() / 6);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kInk);
  for (int i = 0; i < 3; ++i) {
    // The step is measured without the bar's own height, so the third bar ends on the box's lower
    // edge. At 26 high the bars are 4.33 thick and start at 0, 10.83 and 21.67.
    const qreal y = box.top() + i * (box.height() - barH) / 2;
    painter.drawRoundedRect(QRectF(box.left(), y, box.width(), barH), barH / 2, barH / 2);
  }
}

void DrawExitDoor(QPainter& painter, QRectF box) {
  // An open door and an arrow leaving through it.
  const QRectF frame(box.left(), box.top(), box.width() * 0.5, box.height());
  painter.setPen(QPen(Qt::black, 1.2));
  painter.setBrush(QColor(245, 245, 245));
  painter.drawRect(frame);
  QPolygonF door;
  // The hinge side has the frame's full height. The free edge is 3 pixels further in and lower by
  // 4 at the top and 2 at the bottom, which makes the leaf seem to swing towards the viewer.
  door << frame.topLeft() << QPointF(frame.right() - 3, frame.top() + 4)
       << QPointF(frame.right() - 3, frame.bottom() + 2) << frame.bottomLeft();
  painter.setBrush(QColor(150, 95, 50));
  painter.drawPolygon(door);
  const qreal y = box.center().y();
  // The arrow begins inside the doorway, at 0.55 of the frame's width, and is painted last so that
  // it passes in front of the door.
  const qreal tail = frame.left() + frame.width() * 0.55;
  QPolygonF arrow;
  arrow << QPointF(tail, y - 3) << QPointF(box.right() - 8, y - 3)
        << QPointF(box.right() - 8, y - 8) << QPointF(box.right(), y)
        << QPointF(box.right() - 8, y + 8) << QPointF(box.right() - 8, y + 3)
        << QPointF(tail, y + 3);
  painter.setPen(QPen(kDarkRed, 1));
  painter.setBrush(kRed);
  painter.drawPolygon(arrow);
}

// Horizontal lines of alternating fields: what deinterlacing works on.
void DrawFieldLines(QPainter& painter, QRectF box, bool combed) {
  painter.setPen(Qt::NoPen);
  const int lines = 5;
  const qreal step = box.height() / lines;
  for (int i = 0; i < lines; ++i) {
    // Every second line moves right by 0.22 of the width. Together with the line length of 0.78 it
    // then ends exactly at the box's right edge, so the combed picture stays inside.
    const qreal shift = (combed && i % 2 == 1) ? box.width() * 0.22 : 0;
    painter.setBrush(i % 2 == 0 ? QColor(60, 60, 60) : QColor(150, 150, 150));
    painter.drawRect(
        QRectF(box.left() + shift, box.top() + i * step, box.width() * 0.78, step * 0.6));
  }
}

void DrawCheckBox(QPainter& painter, QRectF box, bool checked) {
  painter.setPen(QPen(Qt::black, 1.2));
  painter.setBrush(checked ? QColor(40, 160, 60) : Qt::white);
  painter.drawRoundedRect(box, 2, 2);
  if (checked) {
    QPainterPath tick;
    tick.moveTo(box.left() + box.width() * 0.2, box.top() + box.height() * 0.52);
    tick.lineTo(box.left() + box.width() * 0.42, box.top() + box.height() * 0.75);
    tick.lineTo(box.left() + box.width() * 0.82, box.top() + box.height() * 0.22);
    painter.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Without this the green brush would also fill the area between the tick's ends.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tick);
  }
}

// The deinterlace pair: the picture with the check mark shows the active state.
QImage DrawDeinterlaceButton(bool onButton, bool checked) {
  // Too low for the layout of DrawButtonText, so the places are fixed: check box and lines down to
  // y = 20, the state from 23 to 38, the caption from 41 to 51.
  const QSize size(55, 55);
  QImage image = NewImage(size, Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  if (checked) {
    DrawFace(painter, size, QColor(236, 250, 236), QColor(190, 225, 190));
  } else {
    DrawFace(painter, size);
  }
  DrawCheckBox(painter, QRectF(5, 5, 15, 15), checked);
  // The "off" button shows the lines shifted against each other, the "on" button shows them
  // aligned, whether checked or not.
  DrawFieldLines(painter, QRectF(25, 6, 25, 13), !onButton);
  DrawLabel(painter, QRectF(3, 23, 49, 15), onButton ? QStringLiteral("ON") : QStringLiteral("OFF"),
            16, checked ? QColor(20, 110, 30) : kInk);
  DrawLabel(painter, QRectF(3, 41, 49, 10), QStringLiteral("DEINT"), 10, kCaptionInk);
  return image;
}

// The order matters: the face covers the whole picture, the text goes on it and returns the free
// area, and only then can the symbol be placed. `drawSymbol` finds the painter with the face's pen
// and brush.
QImage Button(QSize size, const ButtonText& text,
              const std::function<void(QPainter&, QRectF)>& drawSymbol, QColor labelColour = kInk) {
  QImage image = NewImage(size, Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  DrawFace(painter, size);
  const QRectF symbolArea = DrawButtonText(painter, size, text, labelColour);
  drawSymbol(painter, symbolArea);
  return image;
}

// A square of `side` centred in `area` (or the largest that fits).
QRectF Centred(QRectF area, qreal width, qreal height) {
  // Shrinks both sides by one factor and does not enlarge. The ID card asks for 40 x 22 in an area
  // of 74 x 21: the factor is 21 / 22, about 0.955, and the result is 38.2 x 21.
  const qreal scale = std::min({1.0, area.width() / width, area.height() / height});
  width *= scale;
  height *= scale;
  return QRectF(area.center().x() - width / 2, area.center().y() - height / 2, width, height);
}

QImage DrawStartButton() {
  // Keypad "Start capture" (106 × 71): a red round button saying "start".
  const QSize size(106, 71);
  QImage image = NewImage(size, QColor(240, 240, 240));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QPointF centre(53, 35.5);
  const qreal radius = 32;
  painter.setPen(Qt::NoPen);
  // A shadow at about a fifth of full opacity, drawn before the button. Moved by (1.5, 2) it
  // reaches down to 69.5 and still fits the height of 71.
  painter.setBrush(QColor(0, 0, 0, 50));
  painter.drawEllipse(centre + QPointF(1.5, 2), radius, radius);
  QRadialGradient body(centre - QPointF(10, 12), radius * 1.5);
  body.setColorAt(0, QColor(255, 110, 100));
  body.setColorAt(0.55, QColor(215, 30, 30));
  body.setColorAt(1, QColor(130, 10, 10));
  painter.setPen(QPen(QColor(110, 10, 10), 1.5));
  painter.setBrush(body);
  painter.drawEllipse(centre, radius, radius);
  DrawLabel(painter, QRectF(centre.x() - 27, centre.y() - 10, 54, 20), QStringLiteral("start"), 23,
            Qt::white);
  return image;
}

// ---------------------------------------------------------------------------
// Application icon: the round view of an endoscope with a red record dot.

QImage DrawAppIcon(int side) {
  // Premultiplied alpha is the form Qt blends in. The corners outside the rounded ground stay
  // transparent.
  QImage image = NewImage(QSize(side, side), Qt::transparent, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  // From here on all coordinates are on a 256 x 256 grid, whatever the icon's size. At 16 pixels
  // the scale is 0.0625, so the 7-unit ring round the red dot is only 0.44 pixels wide.
  painter.scale(side / 256.0, side / 256.0);
  QLinearGradient ground(0, 0, 0, 256);
  ground.setColorAt(0, QColor(30, 110, 140));
  ground.setColorAt(1, QColor(12, 60, 85));
  painter.setPen(Qt::NoPen);
  painter.setBrush(ground);
  painter.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);
  // The scope's round picture: black ring, pink tissue, a dark airway.
  painter.setBrush(QColor(15, 15, 18));
  // The radius of 92 against 78 for the tissue painted over it leaves a black ring of 14.
  painter.drawEllipse(QPointF(118, 124), 92, 92);
  QRadialGradient tissue(QPointF(100, 104), 90);
  tissue.setColorAt(0, QColor(255, 205, 190));
  tissue.setColorAt(0.6, QColor(225, 120, 110));
  tissue.setColorAt(1, QColor(150, 50, 50));
  painter.setBrush(tissue);
  painter.drawEllipse(QPointF(118, 124), 78, 78);
  painter.setBrush(QColor(90, 20, 25));
  painter.drawEllipse(QPointF(118, 132), 22, 34);
  painter.setBrush(QColor(255, 255, 255, 150));
  painter.drawEllipse(QPointF(86, 92), 14, 9);
  // Record dot.
  painter.setPen(QPen(Qt::white, 7));
  painter.setBrush(QColor(225, 30, 30));
  painter.drawEllipse(QPointF(200, 200), 30, 30);
  // Back to plain alpha, the form in which PNG stores it.
  return image.convertToFormat(QImage::Format_ARGB32);
}

// ---------------------------------------------------------------------------

struct Picture {
  // File names are flat, so the output needs no subfolders; the alias alone gives the resource its
  // path.
  QString file;   // in the output folder
  QString alias;  // its path below ":/"
  QImage image;
};

// The numbers must be those of BitmapId and kBitmapIds in the resources library. A number known
// there but not drawn here does not stop the build; Bitmap() then returns a null image.
std::vector<Picture> DrawAll() {
  std::vector<Picture> pictures;
  auto add = [&pictures](int id, QImage image) {
    const QString file = QStringLiteral("bitmap_%1.png").arg(id);
    pictures.push_back({file, QStringLiteral("bitmaps/%1.png").arg(id), std::move(image)});
  };

  add(130, DrawGlyphSheet());
  add(129, DrawStartButton());

  const QSize tall(82, 80);
  add(150, Button(
               tall, {QStringLiteral("REC"), QStringLiteral("録画")},
               [](QPainter& p, QRectF area) {
                 // Two pixels are kept free for the outline: the area of 74 x 41 gives a radius of
                 // 20.5 - 2 = 18.5.
                 const qreal r = std::min(area.width(), area.height()) / 2 - 2;
                 DrawRecordDot(p, area.center(), r);
               },
               kDarkRed));
  add(134, Button(tall, {QStringLiteral("STOP"), QStringLiteral("停止・再生")},
                  [](QPainter& p, QRectF area) {
                    // 58 is the square of 30, a gap of 6 and the triangle of 22. These offsets do
                    // not scale, so they hold only while the area is large enough for Centred to
                    // return the full size, as 74 x 41 is.
                    const QRectF box = Centred(area, 58, 30);
                    DrawStopSquare(p, QRectF(box.left(), box.top(), 30, 30));
                    DrawPlayTriangle(p, QRectF(box.left() + 36, box.top() + 3, 22, 24),
                                     QColor(40, 170, 70));
                  }));
  add(152, Button(tall, {QStringLiteral("STOP"), QStringLiteral("停止・4画面")},
                  [](QPainter& p, QRectF area) {
                    // Here 62 is the square of 30, a gap of 4 and the grid of 28, which sits one
                    // pixel lower to be centred on the square.
                    const QRectF box = Centred(area, 62, 30);
                    DrawStopSquare(p, QRectF(box.left(), box.top(), 30, 30));
                    DrawFourGrid(p, QRectF(box.left() + 34, box.top() + 1, 28, 28),
                                 QColor(120, 170, 230));
                  }));
  add(143, Button(tall, {QStringLiteral("DATE"), QStringLiteral("日付検索")},
                  [](QPainter& p, QRectF area) { DrawCalendar(p, Centred(area, 40, 34)); }));
  add(138, Button(tall, {QStringLiteral("REF"), QStringLiteral("参照画像")},
                  [](QPainter& p, QRectF area) { DrawReferenceSets(p, Centred(area, 46, 36)); }));
  add(144, Button(tall, {QStringLiteral("BACKUP"), QStringLiteral("バックアップ")},
                  [](QPainter& p, QRectF area) { DrawBackupDrive(p, Centred(area, 40, 36)); }));
  add(157, Button(tall, {QStringLiteral("MENU"), QStringLiteral("メニュー")},
                  [](QPainter& p, QRectF area) { DrawMenuLines(p, Centred(area, 36, 26)); }));
  add(160, Button(QSize(82, 60), {QStringLiteral("EXIT"), QStringLiteral("終了")},
                  [](QPainter& p, QRectF area) { DrawExitDoor(p, Centred(area, 40, 22)); }));
  add(132, Button(QSize(82, 58), {QStringLiteral("SET ID"), QStringLiteral("ID入力")},
                  [](QPainter& p, QRectF area) { DrawIdCard(p, Centred(area, 40, 22)); }));
  add(148, Button(QSize(55, 76), {QStringLiteral("STILL"), QStringLiteral("静止画")},
                  [](QPainter& p, QRectF area) { DrawCamera(p, Centred(area, 40, 30)); }));
  add(135, Button(QSize(55, 55), {QStringLiteral("TRIM"), QString()}, [](QPainter& p, QRectF area) {
        // With no caption the area is 47 x 33; trimmed to 45 x 30 it still holds the marks at full
        // size.
        DrawTrimMarks(p, Centred(area.adjusted(1, 2, -1, -1), 42, 24));
      }));
  // The arguments are which button and whether it is checked. Only 169 and 167 carry the check
  // mark; swapping a pair would show the wrong filter state.
  add(169, DrawDeinterlaceButton(false, true));
  add(153, DrawDeinterlaceButton(false, false));
  add(161, DrawDeinterlaceButton(true, false));
  add(167, DrawDeinterlaceButton(true, true));

  // AppIcon() lists the same sizes and builds the same aliases, such as icons/128/16.png, so a
  // size added here must be added there.
  for (const int side : {16, 32, 48, 64, 128, 256}) {
    pictures.push_back({QStringLiteral("icon_128_%1.png").arg(side),
                        QStringLiteral("icons/128/%1.png").arg(side), DrawAppIcon(side)});
  }
  return pictures;
}

bool WriteQrc(const QString& folder, const std::vector<Picture>& pictures) {
  // QSaveFile writes to a temporary file and replaces the old one at commit, so a run that fails
  // leaves no half-written list for the resource compiler.
  QSaveFile qrc(folder + QStringLiteral("/resources.qrc"));
  if (!qrc.open(QIODevice::WriteOnly | QIODevice::Text)) {
    return false;
  }
  QTextStream out(&qrc);
  out << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/\">\n";
  for (const Picture& picture : pictures) {
    // The file names are relative to the folder of the list. They go in without XML escaping,
    // which is enough for the plain letters, digits, dots and underscores that DrawAll uses.
    out << "  <file alias=\"" << picture.alias << "\">" << picture.file << "</file>\n";
  }
  out << "</qresource>\n</RCC>\n";
  // The stream holds text back in its own buffer; it must reach the file before commit closes it.
  out.flush();
  return qrc.commit();
}

}  // namespace

int main(int argc, char** argv) {
  // Fonts need the application object. It also takes Qt's own options, such as -platform, out of
  // argc, so it has to come before the count is checked.
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_resources OUTPUT_FOLDER\n");
    return 2;
  }
  // Qt silently substitutes another family for one that is not installed, which would change the
  // shape of every glyph. QFontInfo tells the family really used, so the run ends here instead,
  // before any file is written.
  const QFontInfo font(StationFont(20));
  if (font.family() != QString::fromLatin1(kFontFamily)) {
    std::fprintf(stderr,
                 "make_resources: font \"%s\" not found (got \"%s\"); "
                 "scripts/setup.sh installs it (fonts-noto-cjk)\n",
                 kFontFamily, font.family().toUtf8().constData());
    return 1;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  // An existing folder counts as success, so repeated runs overwrite their earlier pictures.
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "make_resources: cannot create %s\n", argv[1]);
    return 1;
  }
  const std::vector<Picture> pictures = DrawAll();
  for (const Picture& picture : pictures) {
    const QString path = folder + QLatin1Char('/') + picture.file;
    // PNG of an RGB32 image is 24-bit RGB; the icon keeps its alpha.
    if (!picture.image.save(path, "PNG")) {
      std::fprintf(stderr, "make_resources: cannot write %s\n", path.toLocal8Bit().constData());
      return 1;
    }
  }
  // Written last, so that a new list appears only when every picture it names has been saved.
  if (!WriteQrc(folder, pictures)) {
    std::fprintf(stderr, "make_resources: cannot write resources.qrc\n");
    return 1;
  }
  return 0;
}
