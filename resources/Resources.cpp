#include "resources/Resources.h"

#include <QPainter>
#include <array>
#include <mutex>

// The resources are compiled into this static library; a static library's
// registration object is only linked in when something names it, so register
// them explicitly. Q_INIT_RESOURCE must be used outside any namespace.
static void RegisterStationResources() {
  Q_INIT_RESOURCE(resources);
}

namespace tovira::resources {

namespace {

constexpr std::array kBitmapIds = {
    kStartCaptureBitmap,  kGlyphSheetBitmap,     kSetIdBitmap,  kStopBitmap,     kTrimBitmap,
    kSetReferBitmap,      kDateBitmap,           kBackupBitmap, kStillCapBitmap, kRecordBitmap,
    kStopDispBitmap,      kDeintOffActiveBitmap, kMenuBitmap,   kExitBitmap,     kDeintOnBitmap,
    kDeintOnActiveBitmap, kDeintOffBitmap,
};

void EnsureRegistered() {
  static std::once_flag once;
  std::call_once(once, RegisterStationResources);
}

bool IsBitmapId(int id) {
  for (const int known : kBitmapIds) {
    if (known == id) {
      return true;
    }
  }
  return false;
}

// The part of `cell` that lies inside the sheet and, placed at `at`, inside
// `dest`; `at` is moved by the same amount as the cell's top left.
QRect ClipGlyph(const QImage& dest, QPoint& at, QRect cell) {
  const QRect inSheet = cell & GlyphSheet().rect();
  at += inSheet.topLeft() - cell.topLeft();
  const QRect target = QRect(at, inSheet.size()) & dest.rect();
  const QRect source = QRect(inSheet.topLeft() + (target.topLeft() - at), target.size());
  at = target.topLeft();
  return source;
}

bool IsDirect32(const QImage& image) {
  const QImage::Format format = image.format();
  return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
         format == QImage::Format_ARGB32_Premultiplied;
}

enum class Combine { kCopy, kAnd };

void PutGlyph(QImage& dest, QPoint at, QRect cell, Combine combine) {
  if (dest.isNull()) {
    return;
  }
  const QRect source = ClipGlyph(dest, at, cell);
  if (source.isEmpty()) {
    return;
  }
  const QImage& sheet = GlyphSheet();
  if (!IsDirect32(dest)) {
    QPainter painter(&dest);
    if (combine == Combine::kCopy) {
      painter.setCompositionMode(QPainter::CompositionMode_Source);
    } else {
      painter.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
    }
    painter.drawImage(at, sheet, source);
    return;
  }
  for (int row = 0; row < source.height(); ++row) {
    const auto* from =
        reinterpret_cast<const QRgb*>(sheet.constScanLine(source.top() + row)) + source.left();
    auto* to = reinterpret_cast<QRgb*>(dest.scanLine(at.y() + row)) + at.x();
    for (int column = 0; column < source.width(); ++column) {
      // The sheet is opaque; only the colour bits take part.
      const QRgb colour = from[column] & 0x00FFFFFFu;
      if (combine == Combine::kCopy) {
        to[column] = 0xFF000000u | colour;
      } else {
        to[column] &= 0xFF000000u | colour;
      }
    }
  }
}

}  // namespace

QImage Bitmap(int id) {
  if (!IsBitmapId(id)) {
    return {};
  }
  EnsureRegistered();
  return QImage(QStringLiteral(":/bitmaps/%1.png").arg(id));
}

QIcon AppIcon() {
  EnsureRegistered();
  QIcon icon;
  for (const int side : {16, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/icons/128/%1.png").arg(side), QSize(side, side));
  }
  return icon;
}

const QImage& GlyphSheet() {
  // Converted once; later readers only read it (QImage's sharing is thread-safe).
  static const QImage sheet = Bitmap(kGlyphSheetBitmap).convertToFormat(QImage::Format_RGB32);
  return sheet;
}

void CopyGlyph(QImage& dest, QPoint at, QRect cell) {
  PutGlyph(dest, at, cell, Combine::kCopy);
}

void AndGlyph(QImage& dest, QPoint at, QRect cell) {
  PutGlyph(dest, at, cell, Combine::kAnd);
}

}  // namespace tovira::resources
