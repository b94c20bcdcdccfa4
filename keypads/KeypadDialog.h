#pragma once

// The common ground of the three keypads: controls made from a table of
// (control id, kind, text, geometry), one handler for every control, the
// keyboard seen before any child, and initialisation each time the keypad
// opens. GUI thread only.

#include <QDialog>
#include <QRect>
#include <map>
#include <span>

#include "platform/CanvasWidget.h"

class QKeyEvent;
class QPushButton;

#include "keypads/KeypadRules.h"

namespace tovira::keypads {

enum class ControlKind {
  kButton,
  kDigitButton,      // a key of the digit block, in the large font
  kDefaultButton,    // pressed by Enter when nothing else takes it
  kDisplay,          // a framed number display that ignores clicks
  kClickableStatic,  // a framed picture that reports a left press
};

struct ControlRow {
  int id = 0;
  ControlKind kind = ControlKind::kButton;
  const char* text = "";  // UTF-8
  QRect geometry;         // client pixels
};

// The base of IdKeypad, ChangeIdKeypad and DateKeypad. GUI thread only.
class KeypadDialog : public QDialog {
  Q_OBJECT

 public:
  // The control of that number, or null.
  QWidget* control(int controlId) const;
  QPushButton* button(int controlId) const;
  platform::CanvasWidget* canvas(int controlId) const;

 protected:
  // `outerSize` is the keypad's window with its frame; the client area is
  // what a dialog frame leaves of it.
  explicit KeypadDialog(const char* caption, QSize outerSize, QWidget* parent);

  void CreateControls(std::span<const ControlRow> rows);

  // Runs each time the keypad opens (not on a later re-show by the window
  // system): lays it out and draws it from the fields the caller set.
  virtual void OnInitDialog() = 0;
  // A button was clicked or a clickable static pressed.
  virtual void OnControl(int controlId) = 0;
  // True for a keypad that takes the keyboard's keypad keys (digits, J K L U
  // I O, Backspace/Clear, Delete, Enter, the arrows). They reach it before
  // the child that has the focus and before any shortcut elsewhere: the
  // digit and clearing keys go to the edit rules below, the others to
  // OnKeypadKey.
  virtual bool TakesKeys() const { return false; }
  // Enter, Up or Down on a keypad that takes keys.
  virtual void OnKeypadKey(const KeypadKey& /*key*/) {}

  // The number the keypad edits, and showing a new value of it. The digit,
  // "C" and "AC" rules are the same on every keypad and live here.
  virtual int EditedValue() const = 0;
  virtual void SetEditedValue(int value) = 0;
  // Applies a digit, "C" or "AC" button; false for any other control.
  bool ApplyEditControl(int controlId);
  // Applies a digit, Backspace/Clear or Delete key; false for any other key.
  bool ApplyEditKey(const KeypadKey& key);

  // Moves the keypad to (clientWidth / 2 − 137, clientHeight / 2 − 255) of
  // the screen: slightly right of the middle of the maximised main window.
  void MoveBesideMiddle(int clientWidth, int clientHeight);

  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Applies a key press; true when the key was used and must go no further.
  bool PreTranslateKey(const QKeyEvent& key);

  std::map<int, QWidget*> controls_;
};

// The client size of a dialog whose window, frame included, has `outerSize`.
QSize ClientSizeOf(QSize outerSize);

// The digit block of IdKeypad and DateKeypad: keys of 71 × 71 in columns
// x = 20, 92, 164; "7 8 9" at y = 92, "4 5 6" at 164, "1 2 3" at 236 and
// "0 C AC" at 308.
std::span<const ControlRow> LargeDigitBlock();

}  // namespace tovira::keypads
