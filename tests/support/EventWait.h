#pragma once

// Waiting in a widget test for work that ends on another thread or in the
// event loop: events are processed until the condition holds, within a bound.

#include <QApplication>

#include <chrono>

namespace tovira::test {

// Processes events until `done` holds, at most `bound`; false when it did not.
template <typename Condition>
bool WaitUntil(Condition done, std::chrono::milliseconds bound = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace tovira::test
