#pragma once

// The ID keypad for filing a stored picture or movie under another ID
// ("Input new ID"): shows the old ID above the new one and closes with OK or
// キャンセル. It has no keyboard table of its own: Enter presses OK and
// Escape cancels.
//
// The caller sets `oldId` and `typedId` (the proposed new ID), runs exec()
// and, when it returns Accepted, reads `typedId`.
// GUI thread only.

#include "keypads/KeypadDialog.h"

namespace tovira::keypads {

class ChangeIdKeypad final : public KeypadDialog {
  Q_OBJECT

 public:
  enum ControlId : int {
    kNewIdDisplay = 1026,
    kOldIdDisplay = 1042,
  };

  explicit ChangeIdKeypad(QWidget* parent = nullptr);

  // The ID of the medium whose ID is changed, shown in the upper display.
  int oldId = 0;
  // The new ID: proposed by the caller, edited here, read after OK.
  int typedId = 0;

 protected:
  void OnInitDialog() override;
  void OnControl(int controlId) override;

 private:
  void SetTypedId(int value);
  int EditedValue() const override { return typedId; }
  void SetEditedValue(int value) override { SetTypedId(value); }
};

}  // namespace tovira::keypads
