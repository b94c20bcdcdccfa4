/*
 * Edits a date held as one decimal number and offers ten day presets beside the digits. Opening
 * computes the presets from the clock and picks the starting value; clicks then arrive at
 * OnControl and keys at OnKeypadKey, and both change the date through SetDateValue, which stores
 * and draws it. Painting compares today with the first preset and queues RefreshPresets when the
 * day has changed. Drawing, clicks and the arrow cursor all read presetDates, so a slot enters the
 * date it shows.
 */
#include "keypads/DateKeypad.h"

#include <QMetaObject>
#include <algorithm>

#include "keypads/KeypadDrawing.h"
#include "keypads/KeypadRules.h"

namespace tovira::keypads {
namespace {

constexpr QSize kOuterSize(378, 512);
constexpr int kSecondsPerDay = 86400;

// Slots are 35 high and start 36 apart; index 9 starts at 92 + 324 = 416 and ends at 451, level
// with the bottom buttons (380 + 71).
constexpr QRect PresetRect(int index) {
  return QRect(236, 92 + 36 * index, 103, 35);
}

constexpr ControlRow kControls[] = {
    {kCancelButton, ControlKind::kButton, "Cancel", QRect(20, 380, 106, 71)},
    {kOkButton, ControlKind::kDefaultButton, "OK", QRect(129, 380, 106, 71)},
    {DateKeypad::kDateDisplay, ControlKind::kDisplay, "", QRect(20, 21, 319, 70)},
    {DateKeypad::kPreset0, ControlKind::kClickableStatic, "", PresetRect(0)},
    {DateKeypad::kPreset1 + 0, ControlKind::kClickableStatic, "", PresetRect(1)},
    {DateKeypad::kPreset1 + 1, ControlKind::kClickableStatic, "", PresetRect(2)},
    {DateKeypad::kPreset1 + 2, ControlKind::kClickableStatic, "", PresetRect(3)},
    {DateKeypad::kPreset1 + 3, ControlKind::kClickableStatic, "", PresetRect(4)},
    {DateKeypad::kPreset1 + 4, ControlKind::kClickableStatic, "", PresetRect(5)},
    {DateKeypad::kPreset1 + 5, ControlKind::kClickableStatic, "", PresetRect(6)},
    {DateKeypad::kPreset1 + 6, ControlKind::kClickableStatic, "", PresetRect(7)},
    {DateKeypad::kPreset1 + 7, ControlKind::kClickableStatic, "", PresetRect(8)},
    {DateKeypad::kPreset9, ControlKind::kClickableStatic, "", PresetRect(9)},
};

// YYYYMMDD of `time` in local time; 0 when it cannot be converted.
int LocalDate(std::time_t time) {
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) {
    return 0;
  }
  // tm_year counts from 1900 and tm_mon from 0, so 5 March 2024 gives 2024 * 10000 + 3 * 100 + 5 =
  // 20240305.
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

}  // namespace

DateKeypad::DateKeypad(int clientWidth, int clientHeight, QWidget* parent, Clock now)
    : KeypadDialog("Input  / Year Month Day", kOuterSize, parent),
      clientWidth_(clientWidth),
      clientHeight_(clientHeight),
      now_(now ? std::move(now) : Clock([] { return std::time(nullptr); })) {
  CreateControls(LargeDigitBlock());
  CreateControls(kControls);
}

// The control ids are not one run: index 0 gives 1003, 1 to 8 give 1004 to 1011, and 9 gives 1023.
// The index is not checked and must lie within 0 to 9.
int DateKeypad::PresetControl(int index) {
  if (index == 0) {
    return kPreset0;
  }
  return index == kPresetCount - 1 ? kPreset9 : kPreset1 + index - 1;
}

std::array<int, DateKeypad::kPresetCount> DateKeypad::ComputePresets() const {
  // The clock is read once for all ten dates, so midnight cannot fall between two of them.
  const std::time_t now = now_();
  std::array<int, kPresetCount> dates{};
  for (int k = 0; k < kPresetCount; ++k) {
    dates[k] = LocalDate(now - static_cast<std::time_t>(k) * kSecondsPerDay);
  }
  return dates;
}

void DateKeypad::OnInitDialog() {
  MoveBesideMiddle(clientWidth_, clientHeight_);
  presetCursor = 0;
  // Must precede the choice of the starting value, which takes presetDates[0] when the caller left
  // 0.
  presetDates = ComputePresets();
  // Only the opening puts today in: a value cleared to 0 stays 0 until the
  // operator enters another, whatever repaints the window meanwhile.
  SetDateValue(DateValue == 0 ? presetDates[0] : DateValue);
  for (int k = 0; k < kPresetCount; ++k) {
    DrawHistorySlot(*canvas(PresetControl(k)), presetDates[k]);
  }
}

void DateKeypad::paintEvent(QPaintEvent* event) {
  KeypadDialog::paintEvent(event);
  // A keypad left open over midnight moves its recent dates on; they are
  // redrawn after this paint, not inside it.
  if (!presetRefreshQueued_ && LocalDate(now_()) != presetDates[0]) {
    // Stays set until RefreshPresets runs, so repeated paints before then queue a single call.
    presetRefreshQueued_ = true;
    QMetaObject::invokeMethod(this, &DateKeypad::RefreshPresets, Qt::QueuedConnection);
  }
}

void DateKeypad::RefreshPresets() {
  presetRefreshQueued_ = false;
  const auto dates = ComputePresets();
  if (dates == presetDates) {
    return;
  }
  // Only the slots change: DateValue keeps its date even if it came from a preset, and
  // presetCursor keeps its position, which now stands for a newer date.
  presetDates = dates;
  for (int k = 0; k < kPresetCount; ++k) {
    DrawHistorySlot(*canvas(PresetControl(k)), presetDates[k]);
  }
}

void DateKeypad::OnControl(int controlId) {
  if (ApplyEditControl(controlId)) {
    return;
  }
  for (int k = 0; k < kPresetCount; ++k) {
    if (controlId == PresetControl(k)) {
      // A click leaves presetCursor alone, so the next arrow key goes on from where the arrows
      // last stood.
      SetDateValue(presetDates[k]);
      return;
    }
  }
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

void DateKeypad::OnKeypadKey(const KeypadKey& key) {
  switch (key.action) {
    case KeyAction::kEnter:
      accept();
      break;
    case KeyAction::kDown:
      MovePresetCursor(+1);
      break;
    case KeyAction::kUp:
      MovePresetCursor(-1);
      break;
    default:
      break;
  }
}

void DateKeypad::SetDateValue(int value) {
  DateValue = value;
  DrawDateValue(DateValue, *canvas(kDateDisplay));
}

void DateKeypad::MovePresetCursor(int step) {
  // The cursor is one-based: Down from 0 gives 1 and enters presetDates[0]. At 10, Down stays
  // there and enters the last preset again, replacing anything typed since.
  presetCursor = std::clamp(presetCursor + step, 0, kPresetCount);
  // Up from the first preset only forgets the cursor; the value stays.
  if (presetCursor != 0) {
    SetDateValue(presetDates[presetCursor - 1]);
  }
}

}  // namespace tovira::keypads
