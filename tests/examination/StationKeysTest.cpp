// What the station's keys do in each screen mode, pressed on the real window
// with the owners of the key actions installed: the capture commands and the
// window's own playback and view keys. Each case starts from a fresh window.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <tuple>

#include "examination/CaptureControl.h"
#include "tests/capture/CaptureFakes.h"
#include "tests/store/TempDir.h"
#include "tests/support/RecordingPlatform.h"

namespace tovira::examination {
namespace {

using Effects = std::set<std::string>;

// Notes every key press that reaches the window's ordinary handling, i.e.
// that the station's own key handling let through.
class KeyWitness final : public QObject {
 public:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      passed = true;
    }
    return false;
  }
  bool passed = false;
};

// A key and what it does in live, playback, four view and single view. An
// empty set: the key is consumed and nothing happens.
struct KeyRow {
  const char* name;
  int key;
  Effects byMode[4];
};

// The playback stands at frame 50 of 300 when a key is pressed: the steps
// hold one frame on or back, the jumps a tenth (30 frames).
const KeyRow kRows[] = {
    {"Return", Qt::Key_Return, {{"still"}, {"still"}, {}, {}}},
    {"Enter", Qt::Key_Enter, {{"still"}, {"still"}, {}, {}}},
    {"Space", Qt::Key_Space, {{"deinterlace on"}, {"play or hold"}, {}, {}}},
    {"Escape", Qt::Key_Escape, {{}, {}, {}, {}}},
    {"Backspace", Qt::Key_Backspace, {{}, {}, {}, {}}},
    // During live capture the record action itself does nothing.
    {"F1", Qt::Key_F1, {{}, {"ID keypad"}, {"ID keypad"}, {"ID keypad"}}},
    // Ending live capture files the recording; leaving playback files nothing.
    {"F2",
     Qt::Key_F2,
     {{"recording filed", "playback"},
      {},
      {"open 2124/0000123421240310090507.wmv"},
      {"open 2124/0000123421240310090507.wmv"}}},
    {"F3", Qt::Key_F3, {{"recording filed", "four view"}, {"four view"}, {}, {"four view"}}},
    {"Left", Qt::Key_Left, {{}, {"play or hold", "hold at 49"}, {}, {}}},
    {"Right", Qt::Key_Right, {{}, {"play or hold", "hold at 51"}, {}, {}}},
    {"Up", Qt::Key_Up, {{}, {"play or hold", "hold at 80"}, {}, {}}},
    {"Down", Qt::Key_Down, {{}, {"play or hold", "hold at 20"}, {}, {}}},
    {"A", Qt::Key_A, {{"passed on"}, {"passed on"}, {"passed on"}, {"passed on"}}},
    {"Digit7", Qt::Key_7, {{"passed on"}, {"passed on"}, {"passed on"}, {"passed on"}}},
    {"F4", Qt::Key_F4, {{"passed on"}, {"passed on"}, {"passed on"}, {"passed on"}}},
};

void PrintTo(const KeyRow& row, std::ostream* os) {
  *os << row.name;
}

const char* const kModeNames[] = {"Live", "Playback", "FourView", "SingleView"};

// A shown station window over a temporary store, in the mode under test, with
// the capture commands (a fake camera, an ID keypad that is cancelled) and
// logging gallery and playback hooks. The last recording is on disk.
class StationKeysTest : public testing::TestWithParam<std::tuple<KeyRow, int>> {
 protected:
  StationKeysTest()
      : state(dir.path()),
        mainWindow(state, prompts, trash),
        control(mainWindow, cameras, [this](int, int) {
          effects.insert("ID keypad");
          return KeypadOutcome{};
        }) {
    mainWindow.resize(1280, 800);
    mainWindow.Relayout();
    window::WindowHooks& hooks = mainWindow.hooks();
    hooks.TogglePlayback = [this] { effects.insert("play or hold"); };
    hooks.ShowFourView = [this] { effects.insert("four view"); };
    hooks.OpenMedia = [this](const std::string& name) { effects.insert("open " + name); };
    dir.WriteFile(kRecording, "movie");
    state.recordPath.set(dir.path() + "/" + kRecording);
    state.ConfigTable.Set(store::kInterlaceFilter, "0");
    state.playbackFrame.store(50);
    state.shownFrameCount.store(300);
    state.holdFrame.store(-1);
    state.playbackHeld.store(false);
    state.ScreenMode.store(Mode());
    mainWindow.SwitchMode(Mode());
    mainWindow.show();
    mainWindow.installEventFilter(&witness);
  }

  const KeyRow& Row() const { return std::get<0>(GetParam()); }
  int Mode() const { return std::get<1>(GetParam()); }

  // Presses and releases the key on the window, as the keyboard would.
  void Press(int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(&mainWindow, &press);
    QApplication::sendEvent(&mainWindow, &release);
  }

  // Everything the key changed that the operator or the store would notice.
  Effects Seen() {
    if (witness.passed) effects.insert("passed on");
    if (state.stillRequested.load()) effects.insert("still");
    if (state.ConfigTable.IsOn(store::kInterlaceFilter)) effects.insert("deinterlace on");
    if (state.playbackHeld.load() || state.holdFrame.load() != -1) {
      effects.insert("hold at " + std::to_string(state.holdFrame.load()));
    }
    if (state.ScreenMode.load() != Mode()) {
      effects.insert(state.ScreenMode.load() == window::kPlaybackMode
                         ? "playback"
                         : "mode " + std::to_string(state.ScreenMode.load()));
    }
    if (!mainWindow.isVisible()) effects.insert("window closed");
    if (std::filesystem::exists(dir.path() + "/Tovira2data.txt") &&
        dir.ReadFile("Tovira2data.txt").find("2124/0000123421240310090507.wmv") !=
            std::string::npos) {
      effects.insert("recording filed");
    }
    return effects;
  }

  static constexpr const char* kRecording = "gazou/2124/0000123421240310090507.wmv";

  test::TempDir dir;
  window::MainWindowState state;
  test::RecordingPrompts prompts;
  test::RecordingTrash trash;
  window::MainWindow mainWindow;
  test::FakeCameraFactory cameras;
  CaptureControl control;
  KeyWitness witness;
  Effects effects;
};

TEST_P(StationKeysTest, DoesWhatTheModeAsks) {
  Press(Row().key);
  EXPECT_EQ(Seen(), Row().byMode[Mode()]);
}

INSTANTIATE_TEST_SUITE_P(Keys, StationKeysTest,
                         testing::Combine(testing::ValuesIn(kRows),
                                          testing::Values(window::kLiveMode, window::kPlaybackMode,
                                                          window::kFourViewMode,
                                                          window::kSingleViewMode)),
                         [](const testing::TestParamInfo<std::tuple<KeyRow, int>>& param) {
                           return std::string(std::get<0>(param.param).name) + "_" +
                                  kModeNames[std::get<1>(param.param)];
                         });

}  // namespace
}  // namespace tovira::examination
