// The shutdown ends the foot switch's poll and waits for it.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "app/Shutdown.h"
#include "examination/CaptureControl.h"
#include "footswitch/FootSwitchStation.h"
#include "platform/SimulatedFootSwitch.h"
#include "tests/capture/CaptureFakes.h"
#include "tests/store/TempDir.h"
#include "tests/support/RecordingPlatform.h"
#include "window/MainWindow.h"

namespace tovira::app {
namespace {

// Pauses that last until the poll is stopped: a shutdown that did not wake
// the poll would wait for ever.
class UntilStopped final : public footswitch::FootSwitchTiming {
 public:
  std::int64_t NowMs() override { return 0; }
  void Wait(int, const std::function<bool()>& stopped) override {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, stopped);
  }
  void Wake() override {
    { std::lock_guard lock(mutex_); }
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
};

TEST(FootSwitchShutdownTest, TheShutdownEndsThePollAndWaitsForIt) {
  test::TempDir dir;
  window::MainWindowState state(dir.path());
  test::RecordingPrompts prompts;
  test::RecordingTrash trash;
  window::MainWindow mainWindow(state, prompts, trash);
  test::FakeCameraFactory cameras;
  examination::CaptureControl control(mainWindow, cameras,
                                      [](int, int) { return examination::KeypadOutcome{}; });
  platform::SimulatedFootSwitch device;
  device.PlugIn(0);
  UntilStopped timing;
  footswitch::FootSwitchStation station(mainWindow, control, device, timing);

  station.StartFootSwitch();
  ASSERT_TRUE(station.footSwitch().PollRunning());
  OnDestroy(mainWindow, store::ConfigFileResult{}, &station);
  EXPECT_FALSE(station.footSwitch().PollRunning());
  EXPECT_EQ(station.footSwitch().FootSwitchVariant.load(), -1);
}

}  // namespace
}  // namespace tovira::app
