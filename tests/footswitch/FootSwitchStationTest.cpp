// The foot switch in the station: "record" starts its poll and "stop" ends
// it, a press files a still of the current ID whatever window has the focus,
// and a press never confirms an ID half typed into the keypad.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "examination/CaptureControl.h"
#include "footswitch/FootSwitchStation.h"
#include "keypads/IdKeypad.h"
#include "platform/SimulatedFootSwitch.h"
#include "tests/capture/CaptureFakes.h"
#include "tests/store/TempDir.h"
#include "tests/support/EventWait.h"
#include "tests/support/RecordingPlatform.h"
#include "window/MainWindow.h"

namespace tovira::footswitch {
namespace {

using namespace std::chrono_literals;

class FootSwitchStationTest : public testing::Test {
 protected:
  FootSwitchStationTest()
      : state(dir.path()),
        mainWindow(state, prompts, trash),
        control(mainWindow, cameras,
                [this](int typedId, int code) { return keypad ? keypad(typedId, code) : answer; }),
        station(mainWindow, control, device, timing) {
    cameras.script.onFrame = [](int) { std::this_thread::sleep_for(5ms); };
    cameras.script.width = 160;
    cameras.script.height = 120;
    state.ConfigTable.Set(store::kVideoCaptureSize, "160,120");
    // Short pauses, so that the poll gets going at once.
    state.ConfigTable.Set(store::kUsbIoLoop, "1");
    state.ConfigTable.Set(store::kUsbIoLatency, "1");
    state.ConfigTable.Set(store::kUsbIoSleep, "1");
    std::filesystem::create_directories(dir.path() + "/gazou/2024");
    mainWindow.resize(1280, 800);
    mainWindow.Relayout();
  }

  ~FootSwitchStationTest() override { control.OnCancel(); }

  // The stills in the store whose names begin with `id`.
  std::vector<std::string> Stills(const std::string& id) const {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(dir.path() + "/gazou", error)) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() == ".jpg" && name.rfind(id, 0) == 0) {
        found.push_back(name);
      }
    }
    return found;
  }

  // Waits until the poll has seen the switch released for a few cycles.
  bool PollSettled() {
    const int from = device.QueriesAnswered();
    return test::WaitUntil([&] { return device.QueriesAnswered() > from + 10; }, 20s);
  }

  // One press and release; waits until the poll has handed the press over
  // and the GUI thread has taken it.
  bool PressAndRelease() {
    const int before = station.footSwitch().pressCount();
    device.SetPressed(true);
    const bool handed =
        test::WaitUntil([&] { return station.footSwitch().pressCount() > before; }, 20s);
    device.SetPressed(false);
    QApplication::processEvents();
    return handed;
  }

  test::TempDir dir;
  window::MainWindowState state;
  test::RecordingPrompts prompts;
  test::RecordingTrash trash;
  window::MainWindow mainWindow;
  test::FakeCameraFactory cameras;
  examination::KeypadOutcome answer;
  std::function<examination::KeypadOutcome(int, int)> keypad;
  examination::CaptureControl control;
  platform::SimulatedFootSwitch device;
  SteadyFootSwitchTiming timing;
  FootSwitchStation station;
};

TEST_F(FootSwitchStationTest, APressFilesAStillOfTheIdWhileAnotherWindowHasTheFocus) {
  device.PlugIn(0);
  answer = {true, 1234, 1};
  control.OnRecord();
  ASSERT_EQ(state.ScreenMode.load(), window::kLiveMode);
  EXPECT_EQ(station.footSwitch().FootSwitchVariant.load(), 0);
  EXPECT_TRUE(station.footSwitch().PollRunning());

  QWidget other;
  other.resize(200, 100);
  other.show();
  other.activateWindow();
  QApplication::setActiveWindow(&other);
  ASSERT_TRUE(test::WaitUntil([&] { return QApplication::activeWindow() == &other; }, 5s));

  // The capture run takes a still once it has run a second.
  ASSERT_TRUE(test::WaitUntil([&] { return state.captureElapsedMs.load() > 1200; }));
  ASSERT_TRUE(PollSettled());
  ASSERT_TRUE(PressAndRelease());
  ASSERT_TRUE(test::WaitUntil([&] { return Stills("00001234").size() == 1; }, 20s));
  EXPECT_EQ(QApplication::activeWindow(), &other);

  // "stop" ends the poll with the recording.
  control.OnStop();
  EXPECT_FALSE(station.footSwitch().PollRunning());
  EXPECT_EQ(station.footSwitch().FootSwitchVariant.load(), -1);
  EXPECT_EQ(Stills("00001234").size(), 1u);
}

TEST_F(FootSwitchStationTest, APressWithTheIdKeypadOpenConfirmsNothing) {
  device.PlugIn(1);
  answer = {true, 1234, 1};
  control.OnRecord();
  // "stopDisp" leaves the poll running; "setid" then opens the keypad over
  // the four view.
  control.OnStopDisp();
  ASSERT_EQ(state.ScreenMode.load(), window::kFourViewMode);
  ASSERT_TRUE(station.footSwitch().PollRunning());
  ASSERT_TRUE(PollSettled());

  bool pressed = false;
  bool stillOpen = false;
  int shown = -1;
  keypad = [&](int typedId, int code) {
    keypads::IdKeypad real(state.clientWidth, state.clientHeight, state.ConfigTable, &mainWindow);
    real.typedId = typedId;
    real.resultCode = code;
    QTimer::singleShot(0, &real, [&] {
      for (const auto& [key, text] : {std::pair{Qt::Key_5, "5"}, std::pair{Qt::Key_6, "6"}}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString::fromLatin1(text));
        QApplication::sendEvent(real.focusWidget() != nullptr ? real.focusWidget() : &real, &press);
      }
      pressed = PressAndRelease();
      // Give a wrongly delivered Enter every chance to arrive.
      test::WaitUntil([] { return false; }, 100ms);
      stillOpen = real.isVisible();
      shown = real.typedId;
      real.reject();
    });
    examination::KeypadOutcome outcome;
    outcome.accepted = real.exec() == QDialog::Accepted;
    outcome.typedId = real.typedId;
    outcome.resultCode = real.resultCode;
    return outcome;
  };
  control.OnSetId();

  EXPECT_TRUE(pressed);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(shown, 56);
  EXPECT_EQ(state.currentId.load(), 1234);
  EXPECT_FALSE(state.stillRequested.load());
}

TEST_F(FootSwitchStationTest, APressWhileADialogOfTheStationIsOpenFilesNothing) {
  device.PlugIn(0);
  answer = {true, 4321, 1};
  control.OnRecord();
  ASSERT_TRUE(test::WaitUntil([&] { return state.captureElapsedMs.load() > 1200; }));
  ASSERT_TRUE(PollSettled());

  // A message of the station over the live picture.
  bool pressed = false;
  QDialog message(&mainWindow);
  QTimer::singleShot(0, &message, [&] {
    pressed = PressAndRelease();
    // Frames go on meanwhile: a still asked for would be filed now.
    test::WaitUntil([] { return false; }, 300ms);
    message.reject();
  });
  message.exec();
  ASSERT_TRUE(pressed);
  EXPECT_TRUE(Stills("00004321").empty());

  // Closed again, the next press files the still.
  ASSERT_TRUE(PressAndRelease());
  EXPECT_TRUE(test::WaitUntil([&] { return Stills("00004321").size() == 1; }, 20s));
}

TEST_F(FootSwitchStationTest, WithoutASwitchRecordStartsNoPollAndSaysNothing) {
  answer = {true, 77, 1};
  control.OnRecord();
  EXPECT_EQ(station.footSwitch().FootSwitchVariant.load(), kFootSwitchAbsent);
  EXPECT_TRUE(test::WaitUntil([&] { return !station.footSwitch().PollRunning(); }, 20s));
  EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(FootSwitchStationTest, RecordEndsTheOldPollBeforeTheKeypadAndStartsANewOne) {
  device.PlugIn(2);
  answer = {true, 5, 1};
  control.OnRecord();
  control.OnStopDisp();
  ASSERT_TRUE(station.footSwitch().PollRunning());
  bool pollRanDuringKeypad = true;
  keypad = [&](int, int) {
    pollRanDuringKeypad = station.footSwitch().PollRunning();
    return examination::KeypadOutcome{true, 6, 1};
  };
  control.OnRecord();
  EXPECT_FALSE(pollRanDuringKeypad);
  EXPECT_TRUE(station.footSwitch().PollRunning());
  EXPECT_EQ(station.footSwitch().FootSwitchVariant.load(), 2);
}

}  // namespace
}  // namespace tovira::footswitch
