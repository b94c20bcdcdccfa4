/*
 * Links the foot switch to the capture control and carries presses and messages from the poll
 * thread to the GUI thread through inbox_. Each press takes along the value of pollEpoch_ at its
 * hand-over. StopFootSwitch raises that value, so a press still waiting in the inbox no longer
 * matches and does nothing; messages are shown whatever the epoch.
 */
#include "footswitch/FootSwitchStation.h"

#include <QApplication>

namespace tovira::footswitch {

FootSwitchStation::FootSwitchStation(window::MainWindow& mainWindow,
                                     examination::CaptureControl& control,
                                     platform::HidTransport& transport, FootSwitchTiming& timing)
    : mainWindow_(mainWindow),
      control_(control),
      footSwitch_(
          transport, mainWindow.state().ConfigTable, timing,
          [this] {
            // Read on the poll thread and compared on the GUI thread: a press posted at epoch 4 is
            // ignored once a stop has made it 5.
            const std::uint64_t epoch = pollEpoch_.load();
            inbox_.Post([this, epoch] {
              if (epoch == pollEpoch_.load()) {
                PressStillKey(mainWindow_);
              }
            });
          },
          [this](const std::string& message) {
            inbox_.Post([this, message] { mainWindow_.prompts().ShowMessage(message); });
          }) {
  control_.SetFootSwitch(this);
}

FootSwitchStation::~FootSwitchStation() {
  // Unhooked first, so that the control no longer points at a station being torn down.
  control_.SetFootSwitch(nullptr);
  StopFootSwitch();
}

void FootSwitchStation::StartFootSwitch() {
  StopFootSwitch();
  footSwitch_.Start();
}

void FootSwitchStation::StopFootSwitch() {
  footSwitch_.Stop();
  // After the run has returned: every press it handed over carries the old epoch.
  pollEpoch_.fetch_add(1);
}

void PressStillKey(window::MainWindow& mainWindow) {
  const QWidget* modal = QApplication::activeModalWidget();
  if (modal != nullptr && modal != &mainWindow) {
    return;
  }
  mainWindow.PreTranslateKey(Qt::Key_Return);
}

}  // namespace tovira::footswitch
