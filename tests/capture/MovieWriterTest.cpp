// The movie writer on FFmpeg's libraries: the format and bitrate that land on
// disk, and what a disk that refuses does to a movie.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>

#include "capture/MovieReader.h"
#include "capture/MovieWriter.h"
#include "tests/capture/MovieFixtures.h"
#include "tests/store/TempDir.h"

namespace tovira::capture {
namespace {

bool HaveFfprobe() {
  return std::system("command -v ffprobe >/dev/null 2>&1") == 0;
}

// One line of ffprobe's answer for `entries` ("format=format_name").
std::string Ffprobe(const std::string& path, const std::string& entries,
                    const std::string& extra = {}) {
  const std::string command = "ffprobe -v error " + extra + " -select_streams v:0 -show_entries " +
                              entries + " -of csv=p=0 '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return {};
  }
  std::string out;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    out += line;
  }
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) {
    out.pop_back();
  }
  return out;
}

int CountFrames(const std::string& path) {
  MovieReader reader(path);
  cv::Mat frame;
  int count = 0;
  while (reader.Read(frame)) {
    ++count;
  }
  return count;
}

TEST(MovieWriter, WritesWmv2InAsfAtTheAskedBitrate) {
  if (!HaveFfprobe()) {
    GTEST_SKIP() << "ffprobe is not installed";
  }
  test::TempDir dir;
  const std::string path = dir.path() + "/movie.wmv";
  const cv::Size size(640, 480);
  const test::MovingScene scene(size.width, size.height);
  constexpr int kFrames = 300;  // ten seconds
  constexpr std::int64_t kBitrate = 2'000'000;
  {
    MovieWriter writer(path, 30, size, kBitrate);
    ASSERT_TRUE(writer.isOpened()) << writer.error();
    for (int n = 0; n < kFrames; ++n) {
      cv::Mat frame = scene.Frame(n);
      ASSERT_TRUE(writer.Write(frame));
    }
    writer.Close();
    EXPECT_FALSE(writer.failed()) << writer.error();
  }
  EXPECT_EQ(Ffprobe(path, "format=format_name"), "asf");
  EXPECT_EQ(Ffprobe(path, "stream=codec_name,width,height"), "wmv2,640,480");
  const double bits = static_cast<double>(std::filesystem::file_size(path)) * 8.0;
  const double seconds = kFrames / 30.0;
  EXPECT_NEAR(bits / seconds, static_cast<double>(kBitrate), 0.2 * static_cast<double>(kBitrate));
  EXPECT_EQ(CountFrames(path), kFrames);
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
  // /dev/full takes the open and refuses every byte; a missing folder refuses the open.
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

}  // namespace
}  // namespace tovira::capture
