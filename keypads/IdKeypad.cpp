/*
 * Takes an ID from the digit block, a history list or an optional worklist picker, and closes with
 * a code for the action chosen. resultCode works in both directions: on opening it selects the
 * bottom row's layout, and Confirm overwrites it before accepting. Opening also blanks the ID and
 * reads the history from the settings. Clicks arrive at OnControl and keys at OnKeypadKey; IDs
 * recalled or picked there pass through SetTypedId, which stores and draws them.
 */
#include "keypads/IdKeypad.h"

#include <QPushButton>
#include <algorithm>

#include "keypads/KeypadDrawing.h"
#include "resources/Resources.h"

namespace tovira::keypads {
namespace {

constexpr QSize kOuterSize(378, 512);
// The worklist button sits below the keys; the keypad grows by its row.
constexpr int kWorklistRowHeight = 62;
// Starts 7 pixels below the bottom row, which ends at 380 + 71 = 451; those 7 and the height of 54
// fit into the 62 the window grows by.
constexpr QRect kWorklistButtonRect(20, 458, 319, 54);
constexpr int kBottomRowY = 380;
constexpr int kBottomRowHeight = 71;
constexpr int kFallbackTextPointSize = 11;

constexpr QRect HistorySlotRect(int slot) {
  return QRect(236, 92 + 36 * slot, 103, 35);
}

// Start capture overlaps Find and Set ID here (129 to 235 against 92 to 163 and 164 to 235), so
// ApplyLayout has to hide one side before the keypad is used.
constexpr ControlRow kControls[] = {
    {IdKeypad::kNumberDisplay, ControlKind::kDisplay, "", QRect(20, 21, 319, 70)},
    {kCancelButton, ControlKind::kButton, "Cancel", QRect(20, kBottomRowY, 106, kBottomRowHeight)},
    {IdKeypad::kStartCaptureButton, ControlKind::kButton, "Start capture",
     QRect(129, kBottomRowY, 106, kBottomRowHeight)},
    {IdKeypad::kFindButton, ControlKind::kButton, "Find",
     QRect(92, kBottomRowY, 71, kBottomRowHeight)},
    {IdKeypad::kSetIdButton, ControlKind::kButton, "Set ID",
     QRect(164, kBottomRowY, 71, kBottomRowHeight)},
    {IdKeypad::kHistorySlot0 + 0, ControlKind::kClickableStatic, "", HistorySlotRect(0)},
    {IdKeypad::kHistorySlot0 + 1, ControlKind::kClickableStatic, "", HistorySlotRect(1)},
    {IdKeypad::kHistorySlot0 + 2, ControlKind::kClickableStatic, "", HistorySlotRect(2)},
    {IdKeypad::kHistorySlot0 + 3, ControlKind::kClickableStatic, "", HistorySlotRect(3)},
    {IdKeypad::kHistorySlot0 + 4, ControlKind::kClickableStatic, "", HistorySlotRect(4)},
    {IdKeypad::kHistorySlot0 + 5, ControlKind::kClickableStatic, "", HistorySlotRect(5)},
    {IdKeypad::kHistorySlot0 + 6, ControlKind::kClickableStatic, "", HistorySlotRect(6)},
    {IdKeypad::kHistorySlot0 + 7, ControlKind::kClickableStatic, "", HistorySlotRect(7)},
    {IdKeypad::kHistorySlot0 + 8, ControlKind::kClickableStatic, "", HistorySlotRect(8)},
    {IdKeypad::kHistorySlot0 + 9, ControlKind::kClickableStatic, "", HistorySlotRect(9)},
};

// The bottom row of each layout; a control without a place is hidden.
struct BottomPlace {
  int id;
  bool shown;
  QRect geometry;
};
// Each layout lists all four bottom buttons, hidden ones too, so that changing from one layout to
// the other leaves no button of the former visible.
constexpr BottomPlace kStartLayout[] = {
    {kCancelButton, true, QRect(20, kBottomRowY, 106, kBottomRowHeight)},
    {IdKeypad::kStartCaptureButton, true, QRect(129, kBottomRowY, 106, kBottomRowHeight)},
    {IdKeypad::kSetIdButton, false, QRect()},
    {IdKeypad::kFindButton, false, QRect()},
};
// Three buttons of 71 share the width that two of 106 take in the other layout; both rows run from
// 20 to 235.
constexpr BottomPlace kSetLayout[] = {
    {kCancelButton, true, QRect(20, kBottomRowY, 71, kBottomRowHeight)},
    {IdKeypad::kFindButton, true, QRect(92, kBottomRowY, 71, kBottomRowHeight)},
    {IdKeypad::kSetIdButton, true, QRect(164, kBottomRowY, 71, kBottomRowHeight)},
    {IdKeypad::kStartCaptureButton, false, QRect()},
};

}  // namespace

// The base is initialised before the members, so the height is chosen from the parameter while it
// still holds the picker. In the body it has been moved from, and only worklistPicker_ may be
// tested.
IdKeypad::IdKeypad(int clientWidth, int clientHeight, const store::ConfigTable& config,
                   QWidget* parent, WorklistPicker worklistPicker)
    : KeypadDialog("Input ID",
                   worklistPicker ? kOuterSize + QSize(0, kWorklistRowHeight) : kOuterSize, parent),
      clientWidth_(clientWidth),
      clientHeight_(clientHeight),
      config_(config),
      worklistPicker_(std::move(worklistPicker)) {
  CreateControls(LargeDigitBlock());
  CreateControls(kControls);
  if (worklistPicker_) {
    const ControlRow worklist[] = {
        {kWorklistButton, ControlKind::kButton, "Worklist", kWorklistButtonRect}};
    CreateControls(worklist);
  }

  QPushButton* start = button(kStartCaptureButton);
  // Keeps a name for assistive tools when the picture replaces the button's text below.
  start->setAccessibleName(QStringLiteral("Start capture"));
  const QImage image = resources::Bitmap(resources::kStartCaptureBitmap);
  if (!image.isNull()) {
    start->setText(QString());
    start->setIcon(QIcon(QPixmap::fromImage(image)));
    // Takes the smaller value in each direction, so the icon never exceeds the button: a 200 by 60
    // picture on a 106 by 71 button is given 106 by 60.
    start->setIconSize(image.size().boundedTo(start->size()));
  } else {
    // Without the picture the button keeps its caption, in a font size set for it.
    QFont font = start->font();
    font.setPointSize(kFallbackTextPointSize);
    start->setFont(font);
  }
}

void IdKeypad::OnInitDialog() {
  ApplyLayout();
  MoveBesideMiddle(clientWidth_, clientHeight_);
  // The keypad opens blank whatever the caller stored, and only here: a
  // repaint while typing keeps what was typed.
  historyCursor = 0;
  SetTypedId(0);
  // Read at each opening, so a keypad that is run again shows the history as the settings then
  // hold it.
  history_ = ParseIdHistory(config_.Get(store::kIdHistory));
  for (std::size_t slot = 0; slot < history_.size(); ++slot) {
    DrawHistorySlot(*canvas(kHistorySlot0 + static_cast<int>(slot)), history_[slot]);
  }
}

// Reads resultCode as the caller left it: 0 gives the start layout, any other value the one with
// Find and Set ID. Since Confirm leaves its code there, a caller that reuses the keypad must set
// the field again before opening it.
void IdKeypad::ApplyLayout() {
  const std::span<const BottomPlace> places =
      resultCode == 0 ? std::span<const BottomPlace>(kStartLayout) : kSetLayout;
  for (const BottomPlace& place : places) {
    QWidget* widget = control(place.id);
    if (place.shown) {
      widget->setGeometry(place.geometry);
    }
    widget->setVisible(place.shown);
  }
}

void IdKeypad::OnControl(int controlId) {
  if (ApplyEditControl(controlId)) {
    return;
  }
  // The history controls have consecutive ids, so the distance from the first is the index into
  // history_.
  if (controlId >= kHistorySlot0 && controlId < kHistorySlot0 + static_cast<int>(kIdHistorySlots)) {
    RecallHistory(controlId - kHistorySlot0);
    return;
  }
  switch (controlId) {
    case kStartCaptureButton:
      Confirm(kStartCapture);
      break;
    case kSetIdButton:
      Confirm(kSetId);
      break;
    case kFindButton:
      Confirm(kFind);
      break;
    case kCancelButton:
      // resultCode is not touched, so after a cancel it still holds what it held before and says
      // nothing about a choice.
      reject();
      break;
    case kWorklistButton:
      if (worklistPicker_) {
        // The picked ID only replaces the typed one; the keypad stays open, and the operator still
        // has to confirm. When the picker returns nothing, the typed ID stays.
        if (const std::optional<int> id = worklistPicker_(this)) {
          SetTypedId(*id);
        }
      }
      break;
    default:
      break;
  }
}

void IdKeypad::OnKeypadKey(const KeypadKey& key) {
  switch (key.action) {
    case KeyAction::kEnter:
      // Enter is Start capture in both layouts.
      Confirm(kStartCapture);
      break;
    case KeyAction::kDown:
      MoveHistoryCursor(+1);
      break;
    case KeyAction::kUp:
      MoveHistoryCursor(-1);
      break;
    default:
      break;
  }
}

void IdKeypad::SetTypedId(int value) {
  typedId = value;
  DrawTypedNumber(typedId, *canvas(kNumberDisplay), TypedNumberDisplay::kNewIdKeypad);
}

// An index out of range or a slot without an ID leaves the typed ID as it is.
void IdKeypad::RecallHistory(int entry) {
  if (entry < 0 || entry >= static_cast<int>(history_.size())) {
    return;
  }
  if (const auto id = history_[entry]) {
    SetTypedId(*id);
  }
}

void IdKeypad::MoveHistoryCursor(int step) {
  // The cursor is one-based with 0 for none: Down from 0 gives 1 and recalls entry 0. It also
  // moves onto empty slots, where the display keeps the previous ID.
  historyCursor = std::clamp(historyCursor + step, 0, static_cast<int>(kIdHistorySlots));
  // Up from the first entry only forgets the cursor; the display stays.
  if (historyCursor != 0) {
    RecallHistory(historyCursor - 1);
  }
}

// The code is stored before accept() closes the dialog, so it is in place when the caller's exec()
// returns. The ID is not judged here: a blank keypad is accepted with typedId 0.
void IdKeypad::Confirm(int code) {
  resultCode = code;
  accept();
}

}  // namespace tovira::keypads
