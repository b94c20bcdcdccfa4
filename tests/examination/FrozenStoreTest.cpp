// A store whose disk stops answering (a file system frozen with fsfreeze, as
// a network store that has gone away): the live picture, the stills request
// and "stop" go on; the recording is completed and filed once the disk
// answers again.

#include <gtest/gtest.h>

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "capture/MovieReader.h"
#include "examination/CaptureControl.h"
#include "store/MediaNames.h"
#include "tests/capture/CaptureFakes.h"
#include "tests/store/TempDir.h"
#include "tests/support/EventWait.h"
#include "tests/support/RecordingPlatform.h"

namespace tovira::examination {
namespace {

using namespace std::chrono_literals;

bool Run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A small ext4 file system of the test's own, mounted from an image file. It
// is thawed at the latest after a minute, whatever the test does, and
// thawed and unmounted at its end.
class LoopStore final {
 public:
  LoopStore() {
    image_ = dir_.path() + "/store.img";
    mountPoint_ = dir_.path() + "/mnt";
    std::filesystem::create_directories(mountPoint_);
    mounted_ = Run("truncate -s 64M '" + image_ + "'") && Run("mkfs.ext4 -q -F '" + image_ + "'") &&
               Run("mount -o loop '" + image_ + "' '" + mountPoint_ + "'");
  }
  ~LoopStore() {
    Thaw();
    if (watchdog_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        ending_ = true;
      }
      changed_.notify_all();
      watchdog_.join();
    }
    if (mounted_) {
      Run("umount '" + mountPoint_ + "'");
    }
  }

  bool mounted() const { return mounted_; }
  const std::string& path() const { return mountPoint_; }

  bool Freeze() {
    if (!Run("fsfreeze -f '" + mountPoint_ + "'")) {
      return false;
    }
    frozen_ = true;
    watchdog_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, 60s, [this] { return ending_; });
      lock.unlock();
      Run("fsfreeze -u '" + mountPoint_ + "'");
    });
    return true;
  }
  void Thaw() {
    if (frozen_) {
      Run("fsfreeze -u '" + mountPoint_ + "'");
      frozen_ = false;
    }
  }

 private:
  test::TempDir dir_;
  std::string image_;
  std::string mountPoint_;
  bool mounted_ = false;
  bool frozen_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ending_ = false;
  std::thread watchdog_;
};

bool AnyMessageHolds(const test::RecordingPrompts& prompts, const std::string& text) {
  return std::any_of(
      prompts.messages.begin(), prompts.messages.end(),
      [&](const std::string& message) { return message.find(text) != std::string::npos; });
}

TEST(FrozenStoreTest, TheLivePictureAndStopGoOnAndTheRecordingIsFiledWhenTheDiskAnswers) {
  LoopStore disk;
  if (!disk.mounted()) {
    GTEST_SKIP() << "a loop-mounted file system is needed (root, a loop device)";
  }
  window::MainWindowState state(disk.path());
  test::RecordingPrompts prompts;
  test::RecordingTrash trash;
  window::MainWindow mainWindow(state, prompts, trash);
  test::FakeCameraFactory cameras;
  std::atomic<int> framesRead{0};
  cameras.script.onFrame = [&framesRead](int) {
    framesRead.fetch_add(1);
    std::this_thread::sleep_for(5ms);
  };
  state.ConfigTable.Set(store::kVideoCaptureSize, "160,120");
  // The small disk is all for the recording.
  state.ConfigTable.Set(store::kFreeSpaceFloorMb, "1");
  state.ConfigTable.Set(store::kFreeSpaceWarnMb, "2");
  mainWindow.resize(1280, 800);
  mainWindow.Relayout();
  {
    CaptureControl control(mainWindow, cameras, [](int, int) {
      return KeypadOutcome{true, 1234, 1};
    });
    control.OnRecord();
    ASSERT_TRUE(test::WaitUntil([&] { return state.captureElapsedMs.load() > 1200; }));
    const std::string recording = state.recordPath.get();

    ASSERT_TRUE(disk.Freeze());
    // The picture moves on while nothing reaches the disk; a still asked
    // for now waits for the disk without holding the picture.
    state.stillRequested.store(true);
    const int before = framesRead.load();
    const QImage shownBefore = mainWindow.videoView()->CurrentFrame();
    ASSERT_TRUE(test::WaitUntil([&] { return framesRead.load() > before + 100; }, 30s))
        << "the live picture stood still while the disk was frozen";
    EXPECT_NE(mainWindow.videoView()->CurrentFrame(), shownBefore);

    // "stop" answers: the user is told the disk does not answer, and the
    // window leaves live mode without a recording to play.
    control.OnStop();
    EXPECT_TRUE(AnyMessageHolds(prompts, "does not answer")) << "no word of the frozen disk";
    EXPECT_EQ(state.ScreenMode.load(), window::kFourViewMode);
    EXPECT_EQ(state.index.QueryId(1234, false).matches.size(), 0u);

    disk.Thaw();
    ASSERT_TRUE(
        test::WaitUntil([&] { return AnyMessageHolds(prompts, "The disk answers again"); }, 30s));
    const capture::MovieReader movie(recording);
    EXPECT_TRUE(movie.isOpened());
    EXPECT_GT(movie.frameCount(), 0);
    const std::string relative = store::RelativeName(recording);
    const std::vector<std::string> listed = state.index.QueryId(1234, false).matches;
    EXPECT_NE(std::find(listed.begin(), listed.end(), relative), listed.end())
        << "the recording was not filed once the disk answered";
  }
}

}  // namespace
}  // namespace tovira::examination
