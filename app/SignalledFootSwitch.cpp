#include "app/SignalledFootSwitch.h"

#include <atomic>
#include <csignal>

namespace tovira::app {
namespace {

// Presses asked for by the signal and not yet made; the signal handler can
// only count (a lock-free atomic is safe there).
std::atomic<int> pendingPresses{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnSignal(int) {
  pendingPresses.fetch_add(1);
}

// A press is held this long: longer than the poll's default period.
constexpr int kHoldMs = 50;

}  // namespace

SignalledFootSwitch::SignalledFootSwitch() {
  device_.PlugIn(0);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &action, nullptr);
  timer_.setInterval(kHoldMs);
  QObject::connect(&timer_, &QTimer::timeout, [this] { OnTick(); });
  timer_.start();
}

SignalledFootSwitch::~SignalledFootSwitch() {
  std::signal(SIGUSR1, SIG_IGN);
}

void SignalledFootSwitch::OnTick() {
  if (pressed_) {
    pressed_ = false;
    device_.SetPressed(false);
    return;
  }
  int pending = pendingPresses.load();
  while (pending > 0 && !pendingPresses.compare_exchange_weak(pending, pending - 1)) {
  }
  if (pending > 0) {
    pressed_ = true;
    device_.SetPressed(true);
  }
}

}  // namespace tovira::app
