// The movie reader on real movies: positions, lengths and seeks in a movie
// recorded at the frame rate, in one whose capture loop ran slower than the
// rate, and in one cut short.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capture/MovieReader.h"
#include "tests/capture/MovieFixtures.h"
#include "tests/store/TempDir.h"

namespace tovira::capture {
namespace {

using test::PatternIndex;

// What a seek to `position` shows: the frame's index, -1 for none.
struct SeekCase {
  int position;
  int frame;
};

void ExpectSeeks(const std::string& path, int fps, const std::vector<SeekCase>& seeks) {
  MovieReader reader(path, fps);
  ASSERT_TRUE(reader.isOpened());
  cv::Mat frame;
  for (const SeekCase& seek : seeks) {
    reader.Seek(seek.position);
    EXPECT_EQ(reader.Position(), seek.position);
    const bool read = reader.Read(frame);
    EXPECT_EQ(read ? PatternIndex(frame) : -1, seek.frame) << "seek to " << seek.position;
  }
}

class MovieReaderTest : public testing::Test {
 protected:
  test::TempDir dir;
  const std::string path = dir.path() + "/movie.wmv";
};

// A movie recorded at the rate it is read at: positions are frame indices,
// exactly as the frames were written.
TEST_F(MovieReaderTest, InAMovieAtTheRatePositionsAreFrames) {
  test::WritePatternMovie(path, 30, 90);
  MovieReader reader(path, 30);
  EXPECT_EQ(reader.frameCount(), 90);
  EXPECT_EQ(reader.frameSize(), cv::Size(test::kPatternWidth, test::kPatternHeight));
  EXPECT_NEAR(static_cast<double>(reader.lengthMs()), 3000, 2);
  EXPECT_EQ(reader.Position(), 0);
  EXPECT_EQ(reader.PositionMs(), -1);
  cv::Mat frame;
  for (int k = 0; k < 90; ++k) {
    ASSERT_TRUE(reader.Read(frame)) << k;
    ASSERT_EQ(PatternIndex(frame), k);
    ASSERT_EQ(reader.Position(), k + 1);
    ASSERT_NEAR(static_cast<double>(reader.PositionMs()), k * 1000.0 / 30, 1);
  }
  EXPECT_FALSE(reader.Read(frame));
  EXPECT_EQ(MovieReader(path).frameCount(), 90) << "the movie's own rate";

  ExpectSeeks(path, 30,
              {{45, 45}, {46, 46}, {50, 50}, {3, 3}, {89, 89}, {90, -1}, {0, 0}, {1, 1}, {60, 60}});
}

// A capture loop at 20 frames/s for a setting of 30: three seconds, 60 frames.
// Read at 30, the movie is 90 frame times long and a position is its time: a
// seek shows the frame that was on screen then.
TEST_F(MovieReaderTest, InASlowLoopMoviePositionsAreItsRealTime) {
  test::WriteTimedPatternMovie(path, 30, test::EvenlySpaced(60, 50));
  MovieReader reader(path, 30);
  EXPECT_EQ(reader.frameCount(), 90);
  EXPECT_NEAR(static_cast<double>(reader.lengthMs()), 3000, 2);
  cv::Mat frame;
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(reader.Read(frame)) << i;
    ASSERT_EQ(PatternIndex(frame), i);
    ASSERT_EQ(reader.PositionMs(), 50 * i);
    ASSERT_EQ(reader.Position(), (3 * i + 1) / 2 + 1);  // frame time 1.5 · i, rounded, + 1
  }
  EXPECT_FALSE(reader.Read(frame));
  // Without a rate the movie's own counts: its 60 frames.
  EXPECT_EQ(MovieReader(path).frameCount(), 60);

  // Frame i is on screen from frame time 1.5 · i (rounded) on.
  ExpectSeeks(path, 30,
              {{60, 40},
               {61, 40},
               {62, 41},
               {63, 42},
               {1, 0},
               {2, 1},
               {89, 59},
               {90, -1},
               {0, 0},
               {30, 20},
               {29, 19},
               {75, 50}});

  // A seek, then reading on: the frames after the one shown.
  reader.Seek(60);
  ASSERT_TRUE(reader.Read(frame));
  EXPECT_EQ(PatternIndex(frame), 40);
  EXPECT_EQ(reader.PositionMs(), 2000);
  ASSERT_TRUE(reader.Read(frame));
  EXPECT_EQ(PatternIndex(frame), 41);
}

// A recording cut short (the station stopped before its end was written) has
// no index and tells no length: frames read before are reached again.
TEST_F(MovieReaderTest, InAMovieCutShortEarlierFramesAreReachedAgain) {
  test::WritePatternMovie(path, 30, 90);
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
  MovieReader reader(path, 30);
  ASSERT_TRUE(reader.isOpened());
  cv::Mat frame;
  int read = 0;
  while (read < 30 && reader.Read(frame)) {
    ++read;
  }
  ASSERT_EQ(read, 30);
  ExpectSeeks(path, 30, {{10, 10}, {25, 25}, {3, 3}});
  reader.Seek(10);
  ASSERT_TRUE(reader.Read(frame));
  EXPECT_EQ(PatternIndex(frame), 10);
}

TEST_F(MovieReaderTest, WhatIsNoMovieReadsAsAMovieWithoutFrames) {
  dir.WriteFile("movie.wmv", "not a movie");
  for (const std::string& name : {path, dir.path() + "/missing.wmv"}) {
    MovieReader reader(name, 30);
    EXPECT_FALSE(reader.isOpened());
    EXPECT_EQ(reader.frameCount(), 0);
    EXPECT_EQ(reader.frameSize(), cv::Size());
    cv::Mat frame(2, 2, CV_8UC3);
    reader.Seek(3);
    EXPECT_FALSE(reader.Read(frame));
    EXPECT_TRUE(frame.empty());
    EXPECT_EQ(reader.Position(), 0);
  }
}

}  // namespace
}  // namespace tovira::capture
