#include "app/StationEnding.h"

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QSessionManager>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "window/ControlIds.h"
#include "window/MainWindow.h"

namespace tovira::app {
namespace {

// The signals that end the station the orderly way.
constexpr std::array<int, 3> kEndingSignals = {SIGTERM, SIGHUP, SIGINT};
// How often the dialogs over the window are closed while it ends: a dialog
// may open as the one before closes.
constexpr int kCloseDialogsEveryMs = 50;

// The self-pipe: the handler may only write to it. Process-wide because a
// signal handler has no other way to reach the event loop.
std::array<int, 2> signalPipe = {-1, -1};
std::array<struct sigaction, kEndingSignals.size()> previousActions{};

// The end that runs when the process leaves without the event loop.
std::atomic<StationEnding*> atExitEnding{nullptr};
std::function<void()>* atExitSave = nullptr;

void OnEndingSignal(int signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  // A full pipe already holds a byte that ends the station.
  [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
  errno = saved;
}

void AtExit() {
  if (atExitEnding.exchange(nullptr) == nullptr || atExitSave == nullptr) {
    return;
  }
  std::fprintf(stderr, "tovira2: the display went away; saving what can be saved\n");
  (*atExitSave)();
  std::fflush(nullptr);
  // The window and its workers are still there; the process must not run
  // the destructors of the libraries under them.
  std::_Exit(1);
}

}  // namespace

StationEnding::StationEnding(window::MainWindow& mainWindow, platform::QtPrompts& prompts,
                             std::function<void()> emergencyEnd)
    : mainWindow_(mainWindow), prompts_(prompts), emergencyEnd_(std::move(emergencyEnd)) {
  if (::pipe2(signalPipe.data(), O_CLOEXEC | O_NONBLOCK) == 0) {
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { OnSignalPipe(); });
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      struct sigaction action {};
      action.sa_handler = OnEndingSignal;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      sigaction(kEndingSignals[i], &action, &previousActions[i]);
    }
  } else {
    std::perror("tovira2: signals cannot end the station orderly");
  }
  // The desktop's session manager asks before it ends the session.
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(application, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { Begin("the desktop session ends"); });
  }
  closer_.setInterval(kCloseDialogsEveryMs);
  connect(&closer_, &QTimer::timeout, this, [this] { CloseDialogs(); });
  static bool registered = false;
  if (!registered) {
    registered = std::atexit(AtExit) == 0;
  }
  atExitSave = &emergencyEnd_;
  atExitEnding.store(this);
}

StationEnding::~StationEnding() {
  atExitEnding.store(nullptr);
  atExitSave = nullptr;
  if (notifier_ != nullptr) {
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      sigaction(kEndingSignals[i], &previousActions[i], nullptr);
    }
    delete notifier_;
    notifier_ = nullptr;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe = {-1, -1};
  }
}

void StationEnding::OnSignalPipe() {
  unsigned char byte = 0;
  int signal = 0;
  while (::read(signalPipe[0], &byte, 1) == 1) {
    signal = byte;
  }
  if (signal == 0) {
    return;
  }
  if (signal_ == 0) {
    signal_ = signal;
  }
  char why[32];
  std::snprintf(why, sizeof why, "signal %d", signal);
  Begin(why);
}

void StationEnding::Begin(const char* why) {
  if (begun_) {
    return;
  }
  begun_ = true;
  std::fprintf(stderr, "tovira2: ending (%s)\n", why);
  prompts_.setUnattended(true);
  CloseDialogs();
  closer_.start();
}

void StationEnding::CloseDialogs() {
  QWidget* modal = QApplication::activeModalWidget();
  if (QWidget* popup = QApplication::activePopupWidget()) {
    popup->close();
    return;
  }
  if (modal != nullptr && modal != &mainWindow_) {
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
    return;
  }
  // Only the window is left: its nested runs have returned.
  if (!exitPressed_) {
    exitPressed_ = true;
    mainWindow_.OnCommand(window::kCancel);
  }
}

}  // namespace tovira::app
