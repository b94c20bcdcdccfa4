#pragma once

// What the benchmarks of the station's window share: prompts that only keep
// the last message, a trash that takes nothing, the event loop run until a
// condition holds, and a main on Qt's offscreen platform.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <string>
#include <thread>

#include "platform/Prompts.h"
#include "platform/Trash.h"

namespace tovira::bench {

class SilentPrompts final : public platform::Prompts {
 public:
  void ShowMessage(const std::string& text, const std::string& /*caption*/) override {
    last = text;
  }
  std::string last;
};

class NoTrash final : public platform::Trash {
 public:
  bool MoveToTrash(const std::string& /*path*/) override { return false; }
};

// Runs the event loop until `done` holds or `bound` has passed.
template <typename Done>
bool Pump(Done done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    QApplication::processEvents(QEventLoop::AllEvents, 1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

inline int RunOffscreenBenchmarks(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace tovira::bench
