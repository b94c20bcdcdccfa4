/*
 * Shows an old ID above a new one being edited, and closes with OK or cancel. Opening draws both
 * numbers; after that OnControl offers each control to ApplyEditControl first and handles only
 * what that declines. Changes to the new ID made here go through SetTypedId, which keeps the field
 * and its display in step.
 */
#include "keypads/ChangeIdKeypad.h"

#include "keypads/KeypadDrawing.h"
#include "keypads/KeypadRules.h"

namespace tovira::keypads {
namespace {

constexpr QSize kOuterSize(313, 521);
constexpr int kKeyWidth = 85;
constexpr int kKeyHeight = 60;

// Keys are 85 by 60 with one pixel between them: the first column covers 20 to 105 and the next
// starts at 106, while rows start 61 apart.
constexpr ControlRow kControls[] = {
    {ChangeIdKeypad::kOldIdDisplay, ControlKind::kDisplay, "", QRect(20, 17, 257, 70)},
    {ChangeIdKeypad::kNewIdDisplay, ControlKind::kDisplay, "", QRect(20, 88, 257, 70)},
    {1017, ControlKind::kDigitButton, "7", QRect(20, 159, kKeyWidth, kKeyHeight)},
    {1018, ControlKind::kDigitButton, "8", QRect(106, 159, kKeyWidth, kKeyHeight)},
    {1019, ControlKind::kDigitButton, "9", QRect(192, 159, kKeyWidth, kKeyHeight)},
    {1014, ControlKind::kDigitButton, "4", QRect(20, 220, kKeyWidth, kKeyHeight)},
    {1015, ControlKind::kDigitButton, "5", QRect(106, 220, kKeyWidth, kKeyHeight)},
    {1016, ControlKind::kDigitButton, "6", QRect(192, 220, kKeyWidth, kKeyHeight)},
    {1000, ControlKind::kDigitButton, "1", QRect(20, 281, kKeyWidth, kKeyHeight)},
    {1012, ControlKind::kDigitButton, "2", QRect(106, 281, kKeyWidth, kKeyHeight)},
    {1013, ControlKind::kDigitButton, "3", QRect(192, 281, kKeyWidth, kKeyHeight)},
    {kDigit0Button, ControlKind::kDigitButton, "0", QRect(20, 342, kKeyWidth, kKeyHeight)},
    {kClearButton, ControlKind::kDigitButton, "C", QRect(106, 342, kKeyWidth, kKeyHeight)},
    {kAllClearButton, ControlKind::kDigitButton, "AC", QRect(192, 342, kKeyWidth, kKeyHeight)},
    {kCancelButton, ControlKind::kButton, "キャンセル", QRect(20, 403, 127, 60)},
    {kOkButton, ControlKind::kDefaultButton, "OK", QRect(149, 403, 127, 60)},
};

}  // namespace

ChangeIdKeypad::ChangeIdKeypad(QWidget* parent) : KeypadDialog("Input new ID", kOuterSize, parent) {
  CreateControls(kControls);
}

// Passing typedId to its own setter changes nothing in the field; it is done to draw the caller's
// proposal.
void ChangeIdKeypad::OnInitDialog() {
  // The keypad keeps the position the window system gives it (over the
  // main window); only the displays depend on the caller's fields.
  SetTypedId(typedId);
  // Drawn once per opening, as nothing in this class changes oldId.
  DrawTypedNumber(oldId, *canvas(kOldIdDisplay), TypedNumberDisplay::kOldId);
}

void ChangeIdKeypad::OnControl(int controlId) {
  if (ApplyEditControl(controlId)) {
    return;
  }
  // typedId is kept current during editing, so OK has nothing to copy. Cancel does not restore the
  // proposal either, which is why the field counts only after Accepted.
  switch (controlId) {
    case kOkButton:
      accept();
      break;
    case kCancelButton:
      reject();
      break;
    default:
      break;
  }
}

void ChangeIdKeypad::SetTypedId(int value) {
  typedId = value;
  DrawTypedNumber(typedId, *canvas(kNewIdDisplay), TypedNumberDisplay::kChangeIdKeypad);
}

}  // namespace tovira::keypads
