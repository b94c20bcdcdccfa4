#pragma once

// The date keypad ("Input  / Year Month Day"): enters a date or its
// beginning (YYYY, YYYYMM or YYYYMMDD) for the search by date and for
// backup and restore. Beside the digit block it shows the ten most recent
// dates (today and the nine days before it), which a click or the arrow
// keys take as a whole. Keys: digits, J K L U I O, Backspace, Delete, Up,
// Down, Enter (OK); Escape cancels.
//
// The caller leaves `DateValue` at 0 (the keypad opens on today's date) or
// sets a starting date, runs exec() and, when it returns Accepted, reads
// `DateValue`. The keypad does not judge whether the digits form a date.
// GUI thread only.

#include <array>
#include <ctime>
#include <functional>

#include "keypads/KeypadDialog.h"

namespace tovira::keypads {

class DateKeypad final : public KeypadDialog {
  Q_OBJECT

 public:
  enum ControlId : int {
    kDateDisplay = 1024,
    kPreset0 = 1003,  // today
    kPreset1 = 1004,  // presets 1 to 8 are 1004 to 1011
    kPreset9 = 1023,
  };
  static constexpr int kPresetCount = 10;

  // The clock the keypad reads "today" from; the real clock when empty.
  using Clock = std::function<std::time_t()>;

  // `clientWidth` and `clientHeight` are the main window's client size, which
  // places the keypad.
  explicit DateKeypad(int clientWidth, int clientHeight, QWidget* parent = nullptr, Clock now = {});

  // The date prefix entered; 0 when nothing is entered.
  int DateValue = 0;
  // YYYYMMDD of today (index 0) and of the nine days before it.
  std::array<int, kPresetCount> presetDates{};
  // The preset last taken with the arrow keys, 1 to 10; 0 none.
  int presetCursor = 0;

  // The control that shows preset `index`.
  static int PresetControl(int index);

 protected:
  void OnInitDialog() override;
  void OnControl(int controlId) override;
  bool TakesKeys() const override { return true; }
  void OnKeypadKey(const KeypadKey& key) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void SetDateValue(int value);
  int EditedValue() const override { return DateValue; }
  void SetEditedValue(int value) override { SetDateValue(value); }
  void MovePresetCursor(int step);
  // Recomputes the recent dates from the clock and redraws them when the day
  // has changed since they were drawn.
  void RefreshPresets();
  std::array<int, kPresetCount> ComputePresets() const;

  int clientWidth_;
  int clientHeight_;
  Clock now_;
  bool presetRefreshQueued_ = false;
};

}  // namespace tovira::keypads
