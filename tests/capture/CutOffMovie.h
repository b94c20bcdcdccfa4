#pragma once

// Recordings as a crash leaves them: written by the station's own movie
// writer in a process that is killed (SIGKILL) before the movie is closed.
// Each frame carries its index in the pattern of MovieFixtures.h in its top
// left corner, over a moving scene that gives the encoder work, so that a
// frame holds kilobytes and little of the movie waits in the writer's
// buffers when the process dies.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "capture/MovieWriter.h"
#include "tests/capture/MovieFixtures.h"

namespace tovira::test {

inline constexpr int kCutOffFps = 30;
inline constexpr int kCutOffWidth = 640;
inline constexpr int kCutOffHeight = 480;
inline const cv::Size kCutOffSize(kCutOffWidth, kCutOffHeight);

inline cv::Mat CutOffFrame(const MovingScene& scene, int index) {
  cv::Mat frame = scene.Frame(index);
  PatternFrame(index).copyTo(frame(cv::Rect(0, 0, kPatternWidth, kPatternHeight)));
  return frame;
}

// The index a frame of such a movie carries; -1 for a frame of another size.
inline int CutOffIndex(const cv::Mat& frame) {
  if (frame.size() != kCutOffSize) {
    return -1;
  }
  return PatternIndex(frame(cv::Rect(0, 0, kPatternWidth, kPatternHeight)).clone());
}

// The indices of every frame of the movie at `path`, read through the
// station's reader.
inline std::vector<int> CutOffIndices(const std::string& path) {
  std::vector<int> indices;
  for (const cv::Mat& frame : ReadMovieFrames(path)) {
    indices.push_back(CutOffIndex(frame));
  }
  return indices;
}

inline constexpr const char* kCutOffPathVariable = "TOVIRA_CUT_OFF_RECORDING";
inline constexpr const char* kCutOffFramesVariable = "TOVIRA_CUT_OFF_FRAMES";

// In a test program started again by RecordAndKill (the variables above
// set), before its main: records and is killed. Elsewhere returns false.
// Runs while the program's globals are made: it uses none of its own.
inline bool RecordThenDieWhenAsked() {
  const char* path = std::getenv(kCutOffPathVariable);
  const char* frames = std::getenv(kCutOffFramesVariable);
  if (path == nullptr || frames == nullptr) {
    return false;
  }
  const MovingScene scene(kCutOffWidth, kCutOffHeight);
  capture::MovieWriter writer(path, kCutOffFps, {kCutOffWidth, kCutOffHeight}, 2'000'000);
  for (int i = 0; i < std::atoi(frames) && writer.isOpened(); ++i) {
    cv::Mat frame = CutOffFrame(scene, i);
    writer.Write(frame);
  }
  // Killed with the movie open: its end is never written.
  ::kill(::getpid(), SIGKILL);
  for (;;) {
    ::pause();
  }
}
[[maybe_unused]] static const bool kRecordedWhenAsked = RecordThenDieWhenAsked();

// Records `frames` frames into `path` in a process of its own, the test
// program started again, which is killed before the movie is closed. (A new
// program, not a fork: a fork of a process that runs threads may not start
// the writer's.) True when the process died by the kill.
inline bool RecordAndKill(const std::string& path, int frames) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    variables.emplace_back(*entry);
  }
  variables.push_back(std::string(kCutOffPathVariable) + "=" + path);
  variables.push_back(std::string(kCutOffFramesVariable) + "=" + std::to_string(frames));
  std::vector<char*> environment;
  for (std::string& variable : variables) {
    environment.push_back(variable.data());
  }
  environment.push_back(nullptr);
  char program[] = "/proc/self/exe";
  char* arguments[] = {program, nullptr};
  pid_t child = 0;
  if (::posix_spawn(&child, program, nullptr, nullptr, arguments, environment.data()) != 0) {
    return false;
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Records `frames` frames into `path` and closes the movie as the station does.
inline void RecordComplete(const std::string& path, int frames) {
  const MovingScene scene(kCutOffSize.width, kCutOffSize.height);
  capture::MovieWriter writer(path, kCutOffFps, kCutOffSize, 2'000'000);
  for (int i = 0; i < frames; ++i) {
    cv::Mat frame = CutOffFrame(scene, i);
    writer.Write(frame);
  }
  writer.Close();
}

}  // namespace tovira::test
