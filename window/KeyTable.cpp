#include "window/KeyTable.h"

namespace tovira::window {
namespace {

struct KeyRow {
  int key;
  KeyAction byMode[4];  // live, playback, four view, single view
};

using A = KeyAction;
constexpr KeyRow kKeyRows[] = {
    // Enter in the views goes on to ordinary handling, which does nothing there.
    {Qt::Key_Return, {A::kStill, A::kStill, A::kNothing, A::kNothing}},
    {Qt::Key_Enter, {A::kStill, A::kStill, A::kNothing, A::kNothing}},
    {Qt::Key_Space, {A::kToggleFilter, A::kTogglePlayback, A::kNothing, A::kNothing}},
    {Qt::Key_Backspace, {A::kNothing, A::kNothing, A::kNothing, A::kNothing}},
    // Escape must not close the window.
    {Qt::Key_Escape, {A::kNothing, A::kNothing, A::kNothing, A::kNothing}},
    {Qt::Key_F1, {A::kRecord, A::kRecord, A::kRecord, A::kRecord}},
    {Qt::Key_F2, {A::kStop, A::kNothing, A::kOpenRecording, A::kOpenRecording}},
    {Qt::Key_F3, {A::kStopDisp, A::kLeavePlayback, A::kNothing, A::kLeavePlayback}},
    {Qt::Key_Left, {A::kNothing, A::kStepBack, A::kNothing, A::kNothing}},
    {Qt::Key_Right, {A::kNothing, A::kStepForward, A::kNothing, A::kNothing}},
    {Qt::Key_Up, {A::kNothing, A::kJumpForward, A::kNothing, A::kNothing}},
    {Qt::Key_Down, {A::kNothing, A::kJumpBack, A::kNothing, A::kNothing}},
};

}  // namespace

KeyAction LookUpKey(int mode, int key) {
  if (mode < 0 || mode > 3) {
    return KeyAction::kPass;
  }
  for (const KeyRow& row : kKeyRows) {
    if (row.key == key) {
      return row.byMode[mode];
    }
  }
  return KeyAction::kPass;
}

}  // namespace tovira::window
