#pragma once

// Every way out of the station is the exit button's way. SIGTERM, SIGHUP and
// SIGINT (log-out, shutdown, a terminal closed, Ctrl-C) and the desktop
// session's end reach the event loop through a self-pipe and run the exit
// button's command: the recording is completed and handled as at exit, the
// workers are stopped and the settings saved. Nobody may be there to answer
// a question then: the prompts go unattended and the dialogs open over the
// window are closed. A display that goes away ends the process from inside
// the window system's library; what can still be saved then is saved by the
// emergency end, run on the way out of the process. GUI thread only.

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>

#include "platform/Prompts.h"

namespace tovira::window {
class MainWindow;
}

namespace tovira::app {

class StationEnding final : public QObject {
 public:
  // `emergencyEnd` saves what can be saved when the process ends without the
  // event loop (the display went away); it must touch no widget.
  StationEnding(window::MainWindow& mainWindow, platform::QtPrompts& prompts,
                std::function<void()> emergencyEnd);
  // Puts the signals back as they were; the emergency end is no longer run.
  ~StationEnding() override;
  StationEnding(const StationEnding&) = delete;
  StationEnding& operator=(const StationEnding&) = delete;

  // Ends the station as the exit button does; `why` goes to the log. The
  // second and later calls do nothing.
  void Begin(const char* why);
  // True once the end was begun by a signal or the session's end.
  bool begun() const { return begun_; }

  // The signal the end was begun by, 0 for none.
  int signalNumber() const { return signal_; }

 private:
  void OnSignalPipe();
  // Closes what is open over the window; presses the exit button once only
  // the window is left.
  void CloseDialogs();

  window::MainWindow& mainWindow_;
  platform::QtPrompts& prompts_;
  std::function<void()> emergencyEnd_;
  QSocketNotifier* notifier_ = nullptr;
  QTimer closer_;
  bool begun_ = false;
  bool exitPressed_ = false;
  int signal_ = 0;
};

}  // namespace tovira::app
