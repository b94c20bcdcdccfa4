/*
 * Gives the keypad tests their input and their eyes. Keys, clicks and button labels are turned
 * into Qt events or click() calls that take effect before the helper returns, so a test can check
 * the dialog straight afterwards. Displays are read by cutting out each glyph position and
 * comparing it with the same cell of the glyph sheet drawn on white. That comparison means
 * something only when the sheet's glyphs differ, which a separate check establishes.
 */
#include "tests/keypads/KeypadTestSupport.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <vector>

#include "keypads/KeypadRules.h"
#include "resources/Resources.h"

namespace tovira::keypads::test {
namespace {

namespace glyph = resources::glyph;

// Digits lie side by side in the sheet, so a large '3' starts at three cell widths; blank and '?'
// have positions of their own. The small row is handled for digits and blank only, so '?' must not
// be asked for there.
QRect CellOf(char c, bool small) {
  if (small) {
    const int x = c == ' ' ? glyph::kSmallBlankX : glyph::kSmallWidth * (c - '0');
    return QRect(x, glyph::kSmallY, glyph::kSmallWidth, glyph::kSmallHeight);
  }
  const int x = c == ' '   ? glyph::kLargeBlankX
                : c == '?' ? glyph::kLargeQuestionX
                           : glyph::kLargeWidth * (c - '0');
  return QRect(x, 0, glyph::kLargeWidth, glyph::kLargeHeight);
}

// The cell as a display shows it: ANDed onto white.
QImage CellOnWhite(QRect cell) {
  QImage image(cell.size(), QImage::Format_RGB32);
  image.fill(Qt::white);
  resources::AndGlyph(image, QPoint(0, 0), cell);
  return image;
}

int ControlOfLabel(char label) {
  switch (label) {
    case '0':
      return kDigit0Button;
    case '1':
      return kDigit1Button;
    case 'C':
      return kClearButton;
    case 'A':
      return kAllClearButton;
    default:
      // Covers '2' to '9', whose control numbers are consecutive: '7' is kDigit2Button + 5. Other
      // characters must not be passed.
      return kDigit2Button + (label - '2');
  }
}

}  // namespace

void PressKey(QWidget& target, Key key) {
  QKeyEvent press(QEvent::KeyPress, key.key, key.modifiers);
  QCoreApplication::sendEvent(&target, &press);
  QKeyEvent release(QEvent::KeyRelease, key.key, key.modifiers);
  QCoreApplication::sendEvent(&target, &release);
}

void PressKeys(QWidget& target, std::initializer_list<Key> keys) {
  for (const Key& key : keys) {
    PressKey(target, key);
  }
}

void PressButtons(const KeypadDialog& dialog, std::string_view labels) {
  for (const char label : labels) {
    QPushButton* button = dialog.button(ControlOfLabel(label));
    // A failed ASSERT leaves only this helper, so the calling test carries on and may report
    // further failures.
    ASSERT_NE(button, nullptr) << "no button " << label;
    button->click();
  }
}

void ClickCanvas(platform::CanvasWidget& canvas) {
  const QPointF at(5, 5);
  QMouseEvent press(QEvent::MouseButtonPress, at, canvas.mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // Only the press is sent, so the canvases have to react to that and not to a release.
  QCoreApplication::sendEvent(&canvas, &press);
}

testing::AssertionResult ShowsGlyphs(const QImage& canvas, GlyphRow row,
                                     std::string_view expected) {
  for (int i = 0; i < static_cast<int>(expected.size()); ++i) {
    const QRect cell = CellOf(expected[i], row.small);
    // Both images are brought to the same format, since QImage treats images of different formats
    // as unequal.
    const QImage shown = canvas.copy(QRect(QPoint(row.left + row.step * i, row.top), cell.size()))
                             .convertToFormat(QImage::Format_RGB32);
    if (shown != CellOnWhite(cell)) {
      return testing::AssertionFailure() << "position " << i << " does not show '" << expected[i]
                                         << "' of \"" << expected << "\"";
    }
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult SheetTellsKeypadGlyphsApart() {
  for (const bool small : {false, true}) {
    const std::string_view chars = small ? "0123456789 " : "0123456789 ?";
    std::vector<QImage> cells;
    for (const char c : chars) {
      cells.push_back(CellOnWhite(CellOf(c, small)));
    }
    for (std::size_t a = 0; a < cells.size(); ++a) {
      // Starting after a compares each pair once and never a cell with itself.
      for (std::size_t b = a + 1; b < cells.size(); ++b) {
        if (cells[a] == cells[b]) {
          return testing::AssertionFailure()
                 << "the glyph sheet draws '" << chars[a] << "' and '" << chars[b] << "' alike ("
                 << (small ? "small" : "large") << ")";
        }
      }
    }
  }
  return testing::AssertionSuccess();
}

bool IsWhite(const QImage& canvas, QRect area) {
  // QRect's bottom() and right() are the last row and column inside it, hence the inclusive loops.
  // The mask ignores the alpha byte, and the area has to lie within the canvas.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if ((canvas.pixel(x, y) & 0xffffffu) != 0xffffffu) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace tovira::keypads::test
