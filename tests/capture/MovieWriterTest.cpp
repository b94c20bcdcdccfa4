// The movie writer on FFmpeg's libraries: the format and bitrate that land on
// disk, the time each frame carries, and what a disk that stalls, refuses or
// fills does to a movie and to the live picture.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/MovieReader.h"
#include "capture/MovieWriter.h"
#include "tests/capture/MovieFixtures.h"
#include "tests/store/TempDir.h"

namespace tovira::capture {
namespace {

using test::DurationSeconds;
using test::Ffprobe;
using test::HaveFfprobe;
using test::PacketTimesMs;

int CountFrames(const std::string& path) {
  MovieReader reader(path);
  cv::Mat frame;
  int count = 0;
  while (reader.Read(frame)) {
    ++count;
  }
  return count;
}

// The frames of a pattern movie, each checked to be the next one written.
int ReadPatternCount(const std::string& path) {
  const std::vector<int> indices = test::ReadPatternIndices(path);
  for (std::size_t i = 0; i < indices.size(); ++i) {
    EXPECT_EQ(indices[i], static_cast<int>(i)) << path;
  }
  return static_cast<int>(indices.size());
}

// The container and the encoder follow the name: WMV2 in ASF, or H.264 (High
// profile, a key frame a second) in MP4 fragmented from its start.
TEST(MovieWriter, WritesWmv2InAsfOrH264InMp4AtTheAskedBitrate) {
  if (!HaveFfprobe()) {
    GTEST_SKIP() << "ffprobe is not installed";
  }
  struct Case {
    const char* name;
    store::FrameRate rate;
    const char* container;
    const char* stream;
  };
  const Case cases[] = {
      {"movie.wmv", {30, 1}, "asf", "wmv2,640,480"},
      {"movie.mp4", {30, 1}, "\"mov,mp4,m4a,3gp,3g2,mj2\"", "h264,High,640,480"},
      {"movie60.mp4", {60000, 1001}, "\"mov,mp4,m4a,3gp,3g2,mj2\"", "h264,High,640,480"},
  };
  test::TempDir dir;
  const cv::Size size(640, 480);
  const test::MovingScene scene(size.width, size.height);
  constexpr int kFrames = 300;
  constexpr std::int64_t kBitrate = 2'000'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/" + c.name;
    {
      MovieWriter writer(path, c.rate, size, kBitrate);
      ASSERT_TRUE(writer.isOpened()) << writer.error();
      for (int n = 0; n < kFrames; ++n) {
        cv::Mat frame = scene.Frame(n);
        ASSERT_TRUE(writer.Write(frame));
      }
      writer.Close();
      EXPECT_FALSE(writer.failed()) << writer.error();
    }
    EXPECT_EQ(Ffprobe(path, "format=format_name"), c.container);
    EXPECT_EQ(Ffprobe(path, c.container[0] == 'a' ? "stream=codec_name,width,height"
                                                  : "stream=codec_name,profile,width,height"),
              c.stream);
    const double bits = static_cast<double>(std::filesystem::file_size(path)) * 8.0;
    const double seconds = kFrames / c.rate.PerSecond();
    EXPECT_NEAR(bits / seconds, static_cast<double>(kBitrate), 0.2 * static_cast<double>(kBitrate));
    EXPECT_NEAR(DurationSeconds(path), seconds, 1.5 / c.rate.PerSecond());
    EXPECT_EQ(CountFrames(path), kFrames);
    if (c.container[0] != 'a') {
      // A key frame a second: a movie cut off loses at most its last second.
      const std::string keys = Ffprobe(path, "packet=flags");
      int keyFrames = 0;
      for (std::size_t at = keys.find('K'); at != std::string::npos; at = keys.find('K', at + 1)) {
        ++keyFrames;
      }
      EXPECT_GE(keyFrames, static_cast<int>(seconds));
    }
  }
}

TEST(MovieWriter, DefaultBitrateScalesWithThePixelCount) {
  struct Case {
    cv::Size size;
    std::int64_t setting;
    std::int64_t bitrate;
  };
  const Case cases[] = {
      {{1920, 1080}, 0, 8'000'000},
      {{1280, 720}, 0, 3'555'555},
      {{1920, 1080}, 4'000'000, 4'000'000},
      {{960, 540}, 4'000'000, 1'000'000},
      {{16, 16}, 0, 100'000},  // never below a picture's worth
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BitrateForSize(c.setting, c.size), c.bitrate) << c.size;
  }
}

TEST(MovieWriter, ATargetThatCannotBeWrittenIsReportedAndLeftAlone) {
  test::TempDir dir;
  // /dev/full is a name in use; a missing folder refuses the open.
  for (const std::string& path : {std::string("/dev/full"), dir.path() + "/no/such/movie.wmv"}) {
    MovieWriter writer(path, 30, {160, 120});
    EXPECT_FALSE(writer.isOpened()) << path;
    EXPECT_NE(writer.error().find(path), std::string::npos) << writer.error();
    cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(1, 2, 3));
    EXPECT_FALSE(writer.Write(frame));
    EXPECT_FALSE(frame.empty());  // a frame not taken stays the caller's
  }
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

// Packet times of the movie's video, in milliseconds (ASF's own unit).
// A new name: the movie is created, private to its owner; a name in use is
// never opened, whatever is under it, and the caller is told so.
TEST(MovieWriter, AMovieIsCreatedPrivateAndNeverOverAnExistingName) {
  test::TempDir dir;
  const std::string path = dir.path() + "/0000123421240310090507.wmv";
  const std::string other = dir.path() + "/other.wmv";
  test::WritePatternMovie(other, 30, 10);
  {
    MovieWriter writer(path, 30, {test::kPatternWidth, test::kPatternHeight});
    ASSERT_TRUE(writer.isOpened()) << writer.error();
    EXPECT_FALSE(writer.nameTaken());
  }
  struct stat status {};
  ASSERT_EQ(::lstat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"an earlier movie of the same ID and second",
       [](const std::string& at) { test::WritePatternMovie(at, 30, 20); }},
      {"a link to another movie",
       [&](const std::string& at) { std::filesystem::create_symlink(other, at); }},
      {"a link to nothing",
       [&](const std::string& at) { std::filesystem::create_symlink(dir.path() + "/none", at); }},
  };
  const std::string otherBefore = dir.ReadFile("other.wmv");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path);
    c.make(path);
    const std::string before = dir.ReadFile(std::filesystem::path(path).filename().string());
    {
      MovieWriter second(path, 30, {test::kPatternWidth, test::kPatternHeight});
      EXPECT_FALSE(second.isOpened());
      EXPECT_TRUE(second.nameTaken());
      EXPECT_NE(second.error().find(path), std::string::npos) << second.error();
      cv::Mat frame = test::PatternFrame(1);
      EXPECT_FALSE(second.Write(frame, 1000));
    }
    EXPECT_EQ(dir.ReadFile(std::filesystem::path(path).filename().string()), before);
    EXPECT_EQ(dir.ReadFile("other.wmv"), otherBefore);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/none"));
  }
  EXPECT_EQ(ReadPatternCount(other), 10);
}

// The colours of the frames come back from the movie: the conversion to the
// encoder's planes, in one pass where they lie in a row (a full HD frame) and
// through FFmpeg's converter otherwise (a width whose half is odd), for both
// formats.
TEST(MovieWriter, ColoursComeBackFromTheMovie) {
  const cv::Scalar colours[] = {{40, 90, 200}, {200, 60, 30}, {128, 128, 128}, {20, 220, 120}};
  test::TempDir dir;
  for (const cv::Size size : {cv::Size(1920, 1080), cv::Size(322, 240)}) {
    for (const char* extension : {".wmv", ".mp4"}) {
      SCOPED_TRACE(std::to_string(size.width) + " " + extension);
      const std::string path = dir.path() + "/colours" + extension;
      std::filesystem::remove(path);
      {
        MovieWriter writer(path, 30, size);
        ASSERT_TRUE(writer.isOpened()) << writer.error();
        for (const cv::Scalar& colour : colours) {
          for (int i = 0; i < 5; ++i) {
            cv::Mat frame(size, CV_8UC3, colour);
            ASSERT_TRUE(writer.Write(frame));
          }
        }
      }
      const std::vector<cv::Mat> frames = test::ReadMovieFrames(path);
      ASSERT_EQ(frames.size(), 20u);
      for (std::size_t i = 0; i < frames.size(); i += 5) {
        const cv::Scalar mean = cv::mean(frames[i + 4]);
        const cv::Scalar& want = colours[i / 5];
        for (int c = 0; c < 3; ++c) {
          EXPECT_NEAR(mean[c], want[c], 6) << "colour " << i / 5 << " channel " << c;
        }
      }
    }
  }
}

// Frames stamped with the time they were captured: the movie's packets carry
// those times and its length is the time the recording took, whatever the
// loop's speed against the frame rate setting (30).
TEST(MovieWriter, EachFrameKeepsTheTimeItWasCaptured) {
  if (!HaveFfprobe()) {
    GTEST_SKIP() << "ffprobe is not installed";
  }
  std::vector<std::int64_t> withStall = test::EvenlySpaced(30, 33);
  for (const std::int64_t t : test::EvenlySpaced(30, 33)) {
    withStall.push_back(t + 30 * 33 + 500);
  }
  std::vector<std::int64_t> atTheSetting;
  std::vector<std::int64_t> slowUnderLoad;
  for (int i = 0; i < 90; ++i) {
    atTheSetting.push_back(40'000 + (i * 1000 + 15) / 30);
  }
  for (int i = 0; i < 81; ++i) {
    slowUnderLoad.push_back(40'000 + static_cast<std::int64_t>(i * 1000 / 26.95));
  }
  struct Case {
    const char* what;
    std::vector<std::int64_t> captured;
    double seconds;  // the recording's length
  };
  const Case cases[] = {
      {"a loop at the frame rate", atTheSetting, 3.0},
      {"a loop at 20 frames/s", test::EvenlySpaced(60, 50), 3.0},
      {"a loop at 26.95 frames/s", slowUnderLoad, 81 / 26.95},
      {"half a second in which no frame was taken", withStall, 60 * 0.033 + 0.5},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    for (const char* extension : {".wmv", ".mp4"}) {
      SCOPED_TRACE(std::string(c.what) + " in " + extension);
      const std::string path = dir.path() + "/movie" + extension;
      std::filesystem::remove(path);
      test::WriteTimedPatternMovie(path, 30, c.captured);
      EXPECT_NEAR(DurationSeconds(path), c.seconds, 0.04);
      const std::vector<std::int64_t> packets = PacketTimesMs(path);
      ASSERT_EQ(packets.size(), c.captured.size());
      for (std::size_t i = 0; i < packets.size(); ++i) {
        ASSERT_EQ(packets[i], c.captured[i] - c.captured[0]) << "frame " << i;
      }
      const MovieReader reader(path, 30);
      EXPECT_NEAR(static_cast<double>(reader.lengthMs()), c.seconds * 1000, 40);
      EXPECT_EQ(ReadPatternCount(path), static_cast<int>(c.captured.size()));
    }
  }
}

// A copy of a recording whose loop ran slow (a cut): written as fast as the
// source is read, it keeps every frame and each frame's time in the source.
TEST(MovieWriter, ACopyKeepsEveryFrameAtItsSourceTime) {
  if (!HaveFfprobe()) {
    GTEST_SKIP() << "ffprobe is not installed";
  }
  test::TempDir dir;
  const std::string path = dir.path() + "/clip.wmv";
  const std::vector<std::int64_t> source = test::EvenlySpaced(60, 50);
  {
    MovieWriter writer(path, 30, {test::kPatternWidth, test::kPatternHeight});
    ASSERT_TRUE(writer.isOpened()) << writer.error();
    for (std::size_t i = 0; i < source.size(); ++i) {
      cv::Mat frame = test::PatternFrame(static_cast<int>(i));
      ASSERT_TRUE(writer.WriteAt(frame, source[i] - source[0]));
    }
    writer.Close();
    EXPECT_FALSE(writer.failed()) << writer.error();
    EXPECT_EQ(writer.droppedFrames(), 0);
  }
  const std::vector<std::int64_t> packets = PacketTimesMs(path);
  ASSERT_EQ(packets.size(), source.size());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    ASSERT_EQ(packets[i], source[i] - source[0]) << "frame " << i;
  }
  EXPECT_NEAR(DurationSeconds(path), 3.0, 0.02);
  EXPECT_EQ(ReadPatternCount(path), 60);
}

// A disk that stops answering: every write after the movie has begun waits
// until the test lets the disk go.
class StallingDisk final {
 public:
  MovieFileWrite Write() {
    return [this](int fd, const void* data, std::size_t size, off_t offset) -> ssize_t {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !stalled_; });
      }
      return ::pwrite(fd, data, size, offset);
    };
  }
  void Stall() {
    std::lock_guard lock(mutex_);
    stalled_ = true;
  }
  void Answer() {
    {
      std::lock_guard lock(mutex_);
      stalled_ = false;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stalled_ = false;
};

// The live picture goes on while the disk stalls: a frame the writer cannot
// take is left with the caller and counted, and the movie holds exactly the
// frames it took.
TEST(MovieWriter, AStalledDiskNeverHoldsTheLivePicture) {
  test::TempDir dir;
  const std::string path = dir.path() + "/movie.wmv";
  const cv::Size size(640, 480);
  const test::MovingScene scene(size.width, size.height);
  StallingDisk disk;
  MovieWriter writer(path, 30, size, 40'000'000, disk.Write());
  ASSERT_TRUE(writer.isOpened()) << writer.error();
  disk.Stall();

  constexpr int kFrames = 100;
  std::mutex mutex;
  std::condition_variable changed;
  int handed = 0;
  int leftWithTheCaller = 0;
  bool refused = false;
  std::thread capture([&] {
    for (int i = 0; i < kFrames; ++i) {
      cv::Mat frame = scene.Frame(i);
      const uchar* pixels = frame.data;
      const bool taken = writer.Write(frame, 10'000 + 33 * i);
      std::lock_guard lock(mutex);
      refused = refused || !taken;
      leftWithTheCaller += frame.data == pixels ? 1 : 0;
      ++handed;
      changed.notify_all();
    }
  });
  bool allHanded = false;
  {
    std::unique_lock lock(mutex);
    allHanded = changed.wait_for(lock, std::chrono::seconds(30), [&] { return handed == kFrames; });
  }
  // The disk answers only now: a hand-over that waited for it has not ended.
  disk.Answer();
  capture.join();
  EXPECT_TRUE(allHanded) << "the capture loop waited for a stalled disk";
  EXPECT_FALSE(refused);
  EXPECT_GE(writer.droppedFrames(), kFrames / 2);
  EXPECT_EQ(leftWithTheCaller, writer.droppedFrames());

  writer.Close();
  EXPECT_FALSE(writer.failed()) << writer.error();
  EXPECT_EQ(CountFrames(path), kFrames - writer.droppedFrames());
}

// A disk that refuses writes: the end of the file is still written when the
// disk takes it again, and the message says "kept" only then; otherwise it
// says the recording could not be completed and will be repaired.
TEST(MovieWriter, AfterAWriteErrorTheMovieIsCompletedOrTheMessageSaysItWasNot) {
  struct Case {
    const char* what;
    int error;
    bool lasting;  // else the disk takes the next write again
    bool partial;  // the refused write first takes half of the bytes
    bool kept;
    const char* says;
  };
  const Case cases[] = {
      {"a write error once", EIO, false, false, true, "cannot be written"},
      {"a full disk that makes room", ENOSPC, false, true, true, "disk is full"},
      {"a device that has gone", EIO, true, false, false, "could not be completed"},
      {"a disk full for good", ENOSPC, true, true, false, "disk is full"},
  };
  const cv::Size size(640, 480);
  const test::MovingScene scene(size.width, size.height);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string path = dir.path() + "/movie.wmv";
    std::atomic<bool> armed{false};
    std::atomic<int> writes{0};
    std::atomic<bool> refusing{false};
    const auto refuse = [&](int fd, const void* data, std::size_t count, off_t offset) -> ssize_t {
      if (armed.load() && writes.fetch_add(1) == 5) {
        refusing.store(true);
        if (c.partial) {
          return ::pwrite(fd, data, count / 2, offset);
        }
      }
      if (refusing.load()) {
        refusing.store(c.lasting);
        errno = c.error;
        return -1;
      }
      return ::pwrite(fd, data, count, offset);
    };
    MovieWriter writer(path, 30, size, 40'000'000, refuse);
    ASSERT_TRUE(writer.isOpened()) << writer.error();
    armed.store(true);
    int handed = 0;
    for (; handed < 300; ++handed) {
      cv::Mat frame = scene.Frame(handed);
      if (!writer.Write(frame)) {
        break;
      }
    }
    writer.Close();
    ASSERT_TRUE(writer.failed()) << "the disk never refused";
    const std::string message = writer.error();
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    EXPECT_NE(message.find(path), std::string::npos) << message;
    if (c.kept) {
      EXPECT_NE(message.find("is kept"), std::string::npos) << message;
      EXPECT_EQ(message.find("repaired"), std::string::npos) << message;
      EXPECT_GT(DurationSeconds(path), 0.0);
      EXPECT_EQ(CountFrames(path), handed - writer.droppedFrames());
    } else {
      EXPECT_EQ(message.find("kept"), std::string::npos) << message;
      EXPECT_NE(message.find("repaired the next time the station starts"), std::string::npos)
          << message;
      EXPECT_TRUE(std::filesystem::exists(path)) << "what was written is left for the repair";
    }
  }
}

// A disk that fills during a recording: run inside a user and mount namespace
// on a small tmpfs (the test runs itself again there); skipped where such a
// namespace cannot be made.
constexpr const char* kSmallDiskVariable = "TOVIRA_SMALL_DISK";

TEST(MovieWriterSmallDisk, AFullDiskEndsTheMovieCompleteAndPlayable) {
  const char* smallDisk = std::getenv(kSmallDiskVariable);
  if (smallDisk == nullptr) {
    if (std::system("unshare -rm true >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "no user namespaces here to mount a small disk";
    }
    test::TempDir mountPoint;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = "unshare -rm sh -c 'mount -t tmpfs -o size=12m tovira " +
                                mountPoint.path() + " && " + kSmallDiskVariable + "=" +
                                mountPoint.path() + " exec " + self +
                                " --gtest_filter=MovieWriterSmallDisk.*'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    return;
  }
  const std::string path = std::string(smallDisk) + "/movie.wmv";
  const cv::Size size(640, 480);
  const test::MovingScene scene(size.width, size.height);
  MovieWriter writer(path, 30, size, 40'000'000);
  ASSERT_TRUE(writer.isOpened()) << writer.error();
  int handed = 0;
  for (; handed < 3000; ++handed) {
    cv::Mat frame = scene.Frame(handed);
    if (!writer.Write(frame)) {
      break;
    }
  }
  writer.Close();
  ASSERT_TRUE(writer.failed()) << "the disk never filled after " << handed << " frames";
  EXPECT_NE(writer.error().find("disk is full"), std::string::npos) << writer.error();
  // Every frame taken before the disk filled is in the movie, and it plays.
  EXPECT_EQ(Ffprobe(path, "stream=codec_name"), "wmv2");
  const int frames = CountFrames(path);
  EXPECT_GT(frames, 10);
  EXPECT_EQ(frames, handed);
  EXPECT_EQ(std::atoi(Ffprobe(path, "stream=nb_read_frames", "-count_frames").c_str()), handed);
}

// A small ext3 file system of the test's own, loop-mounted from an image
// file: ext3 reserves no blocks ahead (fallocate is refused), as some network
// file systems do not. Unmounted at the end, whatever the test does.
class Ext3Disk final {
 public:
  explicit Ext3Disk(int megabytes) {
    image_ = dir_.path() + "/disk.img";
    mountPoint_ = dir_.path() + "/mnt";
    std::filesystem::create_directories(mountPoint_);
    if (::geteuid() != 0) {
      why_ = "mounting a file system needs root";
    } else if (!Run("truncate -s " + std::to_string(megabytes) + "M '" + image_ + "'") ||
               !Run("mkfs.ext3 -q -F '" + image_ + "'")) {
      why_ = "no ext3 file system can be made here (mkfs.ext3)";
    } else if (!Run("mount -t ext3 -o loop '" + image_ + "' '" + mountPoint_ + "'")) {
      why_ = "the ext3 image cannot be loop-mounted here";
    } else {
      mounted_ = true;
    }
  }
  ~Ext3Disk() {
    if (mounted_ && !Run("umount '" + mountPoint_ + "'")) {
      Run("umount -l '" + mountPoint_ + "'");
    }
  }
  Ext3Disk(const Ext3Disk&) = delete;
  Ext3Disk& operator=(const Ext3Disk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& whyNot() const { return why_; }
  const std::string& path() const { return mountPoint_; }

 private:
  static bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  }

  test::TempDir dir_;
  std::string image_;
  std::string mountPoint_;
  std::string why_;
  bool mounted_ = false;
};

// A disk that cannot reserve blocks fills during a recording: the movie ends
// before the disk is full, complete with its index, and the message says so.
TEST(MovieWriterExt3, AFullDiskWithoutReservedBlocksEndsTheMovieCompleteAndPlayable) {
  if (!HaveFfprobe()) {
    GTEST_SKIP() << "ffprobe is not installed";
  }
  Ext3Disk disk(32);
  if (!disk.mounted()) {
    GTEST_SKIP() << disk.whyNot();
  }
  {
    // The case this test is for: no blocks can be reserved ahead.
    const std::string probe = disk.path() + "/probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    const bool reserves = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, 1 << 20) == 0;
    ::close(fd);
    std::filesystem::remove(probe);
    if (reserves) {
      GTEST_SKIP() << "this kernel reserves blocks on ext3";
    }
  }
  const std::string path = disk.path() + "/movie.wmv";
  const cv::Size size(640, 480);
  const test::MovingScene scene(size.width, size.height);
  int handed = 0;
  std::int64_t dropped = 0;
  std::string message;
  {
    MovieWriter writer(path, 30, size, 40'000'000);
    ASSERT_TRUE(writer.isOpened()) << writer.error();
    for (; handed < 3000; ++handed) {
      cv::Mat frame = scene.Frame(handed);
      if (!writer.Write(frame)) {
        break;
      }
    }
    writer.Close();
    ASSERT_TRUE(writer.failed()) << "the disk never filled after " << handed << " frames";
    message = writer.error();
    dropped = writer.droppedFrames();
  }
  EXPECT_NE(message.find("disk is full"), std::string::npos) << message;
  EXPECT_NE(message.find("is kept"), std::string::npos) << message;
  // Complete: the container tells its length, and every frame taken plays.
  const int frames = CountFrames(path);
  EXPECT_GT(frames, 10);
  EXPECT_EQ(frames, handed - dropped);
  EXPECT_NEAR(DurationSeconds(path), frames / 30.0, 0.05);
  EXPECT_EQ(std::atoi(Ffprobe(path, "stream=nb_read_frames", "-count_frames").c_str()), frames);
  EXPECT_EQ(MovieReader(path, 30).frameCount(), frames);
}

}  // namespace
}  // namespace tovira::capture
