/*
 * Checks LookUpKey, which turns a mode number and a Qt key into a KeyAction, with one table row
 * per key and one column per mode. The columns stand for modes 0 to 3 in the order live, playback,
 * four view, single view. The lookup needs no window or state, so the rows alone say what is
 * expected.
 */
#include "window/KeyTable.h"

#include <gtest/gtest.h>

namespace tovira::window {
namespace {

TEST(KeyTable, WhatEachKeyDoesInEachMode) {
  using A = KeyAction;
  // kNothing and kPass differ for the caller: in the window tests PreTranslateKey consumes Escape
  // (kNothing) but returns false for A (kPass).
  struct Case {
    int key;
    A live, playback, fourView, singleView;
  };
  const Case cases[] = {
      {Qt::Key_Return, A::kStill, A::kStill, A::kNothing, A::kNothing},
      {Qt::Key_Enter, A::kStill, A::kStill, A::kNothing, A::kNothing},
      {Qt::Key_Space, A::kToggleFilter, A::kTogglePlayback, A::kNothing, A::kNothing},
      {Qt::Key_Escape, A::kNothing, A::kNothing, A::kNothing, A::kNothing},
      {Qt::Key_Backspace, A::kNothing, A::kNothing, A::kNothing, A::kNothing},
      {Qt::Key_F1, A::kRecord, A::kRecord, A::kRecord, A::kRecord},
      {Qt::Key_F2, A::kStop, A::kNothing, A::kOpenRecording, A::kOpenRecording},
      {Qt::Key_F3, A::kStopDisp, A::kLeavePlayback, A::kNothing, A::kLeavePlayback},
      {Qt::Key_Left, A::kNothing, A::kStepBack, A::kNothing, A::kNothing},
      {Qt::Key_Right, A::kNothing, A::kStepForward, A::kNothing, A::kNothing},
      {Qt::Key_Up, A::kNothing, A::kJumpForward, A::kNothing, A::kNothing},
      {Qt::Key_Down, A::kNothing, A::kJumpBack, A::kNothing, A::kNothing},
      {Qt::Key_A, A::kPass, A::kPass, A::kPass, A::kPass},
      {Qt::Key_F4, A::kPass, A::kPass, A::kPass, A::kPass},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LookUpKey(0, c.key), c.live) << c.key;
    EXPECT_EQ(LookUpKey(1, c.key), c.playback) << c.key;
    EXPECT_EQ(LookUpKey(2, c.key), c.fourView) << c.key;
    EXPECT_EQ(LookUpKey(3, c.key), c.singleView) << c.key;
  }
  // A mode outside 0 to 3 passes even F1, which records in all four modes.
  EXPECT_EQ(LookUpKey(7, Qt::Key_F1), A::kPass);
}

}  // namespace
}  // namespace tovira::window
