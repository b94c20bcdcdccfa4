/*
 * Turns a table of rows into child widgets and funnels clicks and key presses into a few virtual
 * handlers. Button clicks and presses on clickable pictures go straight to OnControl; key presses
 * are caught by an event filter, translated by KeypadKeyOf and tried as edits before OnKeypadKey
 * sees them. Edit buttons and edit keys meet in ApplyEditKey, which reads the number through
 * EditedValue and hands the new one to SetEditedValue, so the subclass keeps the number. Controls
 * can be looked up by id once CreateControls has made them.
 */
#include "keypads/KeypadDialog.h"

#include <QFont>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include "keypads/KeypadRules.h"

namespace tovira::keypads {
namespace {

// A dialog frame of 8 pixels at the sides and the bottom and a caption of 31.
constexpr int kFrameWidth = 16;
// Caption and bottom border together, 31 + 8; an outer size of 300 × 400 leaves a client area of
// 284 × 361.
constexpr int kFrameHeight = 39;

const char* const kKeypadFontFamily = "Noto Sans CJK JP";
constexpr int kDialogPointSize = 14;
constexpr int kDigitPointSize = 26;

// Offsets of the keypad from the middle of the main window's client area.
constexpr int kLeftOfMiddle = 137;
constexpr int kAboveMiddle = 255;

// Keys of 71 pixels start 72 apart (20, 92, 164), which leaves one pixel between neighbours.
constexpr int kLargeKey = 71;
constexpr ControlRow kLargeDigitBlock[] = {
    {1017, ControlKind::kDigitButton, "7", QRect(20, 92, kLargeKey, kLargeKey)},
    {1018, ControlKind::kDigitButton, "8", QRect(92, 92, kLargeKey, kLargeKey)},
    {1019, ControlKind::kDigitButton, "9", QRect(164, 92, kLargeKey, kLargeKey)},
    {1014, ControlKind::kDigitButton, "4", QRect(20, 164, kLargeKey, kLargeKey)},
    {1015, ControlKind::kDigitButton, "5", QRect(92, 164, kLargeKey, kLargeKey)},
    {1016, ControlKind::kDigitButton, "6", QRect(164, 164, kLargeKey, kLargeKey)},
    {1000, ControlKind::kDigitButton, "1", QRect(20, 236, kLargeKey, kLargeKey)},
    {1012, ControlKind::kDigitButton, "2", QRect(92, 236, kLargeKey, kLargeKey)},
    {1013, ControlKind::kDigitButton, "3", QRect(164, 236, kLargeKey, kLargeKey)},
    {kDigit0Button, ControlKind::kDigitButton, "0", QRect(20, 308, kLargeKey, kLargeKey)},
    {kClearButton, ControlKind::kDigitButton, "C", QRect(92, 308, kLargeKey, kLargeKey)},
    {kAllClearButton, ControlKind::kDigitButton, "AC", QRect(164, 308, kLargeKey, kLargeKey)},
};

}  // namespace

std::span<const ControlRow> LargeDigitBlock() {
  return kLargeDigitBlock;
}

QSize ClientSizeOf(QSize outerSize) {
  return QSize(outerSize.width() - kFrameWidth, outerSize.height() - kFrameHeight);
}

KeypadDialog::KeypadDialog(const char* caption, QSize outerSize, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QString::fromUtf8(caption));
  setFont(QFont(kKeypadFontFamily, kDialogPointSize));
  setFixedSize(ClientSizeOf(outerSize));
  // The dialog filters its own events as well, so keys are caught even when no child has the
  // focus.
  installEventFilter(this);
}

void KeypadDialog::CreateControls(std::span<const ControlRow> rows) {
  QFont digitFont(kKeypadFontFamily, kDigitPointSize);
  digitFont.setBold(true);
  for (const ControlRow& row : rows) {
    QWidget* widget = nullptr;
    const int id = row.id;
    switch (row.kind) {
      case ControlKind::kButton:
      case ControlKind::kDigitButton:
      case ControlKind::kDefaultButton: {
        auto* button = new QPushButton(QString::fromUtf8(row.text), this);
        // A touch keypad: no button takes the focus, so every key reaches
        // the keypad's own table and Enter the default button.
        button->setFocusPolicy(Qt::NoFocus);
        // Qt makes push buttons in a dialog auto-default, and Enter could then press one that the
        // table does not mark as the default.
        button->setAutoDefault(false);
        button->setDefault(row.kind == ControlKind::kDefaultButton);
        if (row.kind == ControlKind::kDigitButton) {
          button->setFont(digitFont);
        }
        connect(button, &QPushButton::clicked, this, [this, id] { OnControl(id); });
        widget = button;
        break;
      }
      case ControlKind::kDisplay:
      case ControlKind::kClickableStatic: {
        auto* canvas = new platform::CanvasWidget(id, this);
        canvas->setFramed(true);
        if (row.kind == ControlKind::kClickableStatic) {
          connect(canvas, &platform::CanvasWidget::clicked, this,
                  [this](int controlId) { OnControl(controlId); });
        }
        widget = canvas;
        break;
      }
    }
    widget->setGeometry(row.geometry);
    widget->installEventFilter(this);
    // A repeated id would replace the earlier entry while both widgets stayed on screen, so ids
    // must be unique within a keypad.
    controls_[id] = widget;
  }
}

QWidget* KeypadDialog::control(int controlId) const {
  const auto found = controls_.find(controlId);
  return found == controls_.end() ? nullptr : found->second;
}

// Null also when the control exists but is of another kind, because qobject_cast checks the type.
QPushButton* KeypadDialog::button(int controlId) const {
  return qobject_cast<QPushButton*>(control(controlId));
}

platform::CanvasWidget* KeypadDialog::canvas(int controlId) const {
  return qobject_cast<platform::CanvasWidget*>(control(controlId));
}

// Counts from the top left of the parent's screen, so the keypad follows the main window to a
// second monitor. A client area of 1920 × 1080 gives 960 − 137 = 823 and 540 − 255 = 285 from that
// corner.
void KeypadDialog::MoveBesideMiddle(int clientWidth, int clientHeight) {
  const QScreen* onScreen = parentWidget() != nullptr ? parentWidget()->screen() : screen();
  const QPoint origin = onScreen != nullptr ? onScreen->geometry().topLeft() : QPoint();
  move(origin + QPoint(clientWidth / 2 - kLeftOfMiddle, clientHeight / 2 - kAboveMiddle));
}

void KeypadDialog::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) {
    // Comes before QDialog's own handling: a position set with move() during initialisation then
    // counts as chosen, and QDialog does not centre the dialog over it.
    OnInitDialog();
  }
  QDialog::showEvent(event);
}

bool KeypadDialog::eventFilter(QObject* watched, QEvent* event) {
  // Qt sends this event before it looks for a matching shortcut; accepting it makes the key arrive
  // as an ordinary KeyPress, which the next branch applies. Editing here too would count the key
  // twice.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (TakesKeys() && KeypadKeyOf(key->key(), key->modifiers())) {
      key->accept();
      return true;
    }
  } else if (event->type() == QEvent::KeyPress) {
    if (PreTranslateKey(*static_cast<QKeyEvent*>(event))) {
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

bool KeypadDialog::PreTranslateKey(const QKeyEvent& key) {
  if (!TakesKeys()) {
    return false;
  }
  const auto action = KeypadKeyOf(key.key(), key.modifiers());
  // Keys outside the table, such as Escape, go on to QDialog's normal handling.
  if (!action) {
    return false;
  }
  // A refused digit also returns true and ends here, so OnKeypadKey receives just Enter, Up and
  // Down.
  if (!ApplyEditKey(*action)) {
    OnKeypadKey(*action);
  }
  return true;
}

bool KeypadDialog::ApplyEditControl(int controlId) {
  if (const auto digit = DigitOfControl(controlId)) {
    return ApplyEditKey({KeyAction::kDigit, *digit});
  }
  if (controlId == kClearButton) {
    return ApplyEditKey({KeyAction::kRemoveDigit, 0});
  }
  if (controlId == kAllClearButton) {
    return ApplyEditKey({KeyAction::kClearAll, 0});
  }
  return false;
}

bool KeypadDialog::ApplyEditKey(const KeypadKey& key) {
  switch (key.action) {
    case KeyAction::kDigit: {
      // A refused digit does not redraw.
      int value = EditedValue();
      if (AppendDigit(value, key.digit)) {
        SetEditedValue(value);
      }
      return true;
    }
    case KeyAction::kRemoveDigit:
      // Integer division drops the last digit: 123 becomes 12, 7 becomes 0, and 0 stays 0.
      SetEditedValue(EditedValue() / 10);
      return true;
    case KeyAction::kClearAll:
      SetEditedValue(0);
      return true;
    default:
      return false;
  }
}

}  // namespace tovira::keypads
