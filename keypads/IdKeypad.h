#pragma once

// The ID keypad of the ID flow ("Input ID"): edits one examination ID, shows
// the ten most recent IDs as slots that recall them, and closes with Start
// capture, Set ID, Find or Cancel. Keys work too: digits, J K L U I O,
// Backspace, Delete, Up and Down over the history, Enter.
//
// The caller constructs it, sets `resultCode` (0 start layout, otherwise the
// set layout), runs exec() and reads `typedId` and `resultCode`. exec()
// returns Accepted for Start capture, Set ID, Find and Enter, Rejected for
// Cancel, Escape and closing the window.
// GUI thread only.

#include <functional>
#include <optional>

#include "keypads/KeypadDialog.h"
#include "keypads/KeypadRules.h"
#include "store/ConfigTable.h"

namespace tovira::keypads {

class IdKeypad final : public KeypadDialog {
  Q_OBJECT

 public:
  enum ControlId : int {
    kSetIdButton = 1,
    kFindButton = 4,
    kStartCaptureButton = 1010,
    kNumberDisplay = 1026,
    kHistorySlot0 = 1027,    // slots 0 to 9 are 1027 to 1036, newest first
    kWorklistButton = 1040,  // only when a worklist is configured
  };
  enum ResultCode : int { kStartCapture = 1, kSetId = 2, kFind = 3 };

  // `clientWidth` and `clientHeight` are the main window's client size, which
  // places the keypad; the ID history is read from `config` when it opens.
  // `worklistPicker`, when given, adds the "Worklist" button below the keys:
  // it shows the day's worklist and returns the chosen entry's ID, which the
  // keypad then shows as if typed.
  using WorklistPicker = std::function<std::optional<int>(QWidget* parent)>;
  explicit IdKeypad(int clientWidth, int clientHeight, const store::ConfigTable& config,
                    QWidget* parent = nullptr, WorklistPicker worklistPicker = {});

  // The number shown; cleared when the keypad opens, so it always opens blank.
  int typedId = 0;
  // The history entry last recalled with the arrow keys, 1 to 10; 0 none.
  int historyCursor = 0;
  // In: 0 for the start layout, any other value for the set layout.
  // Out: 1 Start capture or Enter, 2 Set ID, 3 Find; Cancel leaves it.
  int resultCode = 0;

 protected:
  void OnInitDialog() override;
  void OnControl(int controlId) override;
  bool TakesKeys() const override { return true; }
  void OnKeypadKey(const KeypadKey& key) override;

 private:
  void ApplyLayout();
  int EditedValue() const override { return typedId; }
  void SetEditedValue(int value) override { SetTypedId(value); }
  void SetTypedId(int value);
  // Recalls history entry `entry`; an entry that holds no ID changes nothing.
  void RecallHistory(int entry);
  void MoveHistoryCursor(int step);
  void Confirm(int code);

  int clientWidth_;
  int clientHeight_;
  const store::ConfigTable& config_;
  IdHistory history_{};
  WorklistPicker worklistPicker_;
};

}  // namespace tovira::keypads
