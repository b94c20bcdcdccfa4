#pragma once

// A main window laid out at 1920 × 1080 over a temporary working folder, with
// prompts and trash that only record, and hooks that log what they were asked.

#include <gtest/gtest.h>

#include <QPoint>
#include <string>
#include <vector>

#include "tests/store/TempDir.h"
#include "tests/support/RecordingPlatform.h"
#include "window/MainWindow.h"

namespace tovira::window::test {

using ::tovira::test::RecordingPrompts;
using ::tovira::test::RecordingTrash;

class WindowFixture : public testing::Test {
 protected:
  WindowFixture() : state(dir.path()), mainWindow(state, prompts, trash) {
    mainWindow.resize(1920, 1080);
    mainWindow.Relayout();
  }

  // The middle of screen area `area`.
  QPoint Centre(int area) const {
    const Rect& r = state.ControlRects[static_cast<std::size_t>(area)];
    return {r.left + r.width / 2, r.top + r.height / 2};
  }

  // Fills the match list with `count` stills named after their position.
  void FillMatchList(int count) {
    state.match.MatchList.clear();
    for (int i = 0; i < count; ++i) {
      state.match.MatchList.push_back(EntryName(i));
    }
  }
  static std::string EntryName(int i) { return "2024/entry" + std::to_string(i) + ".jpg"; }

  ::tovira::test::TempDir dir;
  MainWindowState state;
  RecordingPrompts prompts;
  RecordingTrash trash;
  MainWindow mainWindow;
};

}  // namespace tovira::window::test
