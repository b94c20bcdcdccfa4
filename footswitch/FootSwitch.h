#pragma once

// The foot switch: a USB digital I/O device of the HID class whose input 0 is
// wired to a pedal. While capture runs for an ID, FootSwitchPoll asks the
// device for its input state at a fixed period; when the switch input changes
// to 0 (pressed) it hands one press to the station, which takes it as the
// still command of Enter.
//
// Who does what:
// - The GUI thread runs Start (discovery, then a new poll run) and Stop
//   (FootSwitchVariant = -1, then it waits until the run has returned). Every
//   wait inside a run is bounded: reads time out, pauses end at a stop.
// - The poll run reads FootSwitchVariant at every check and ends when it is
//   negative, whoever set it. While no device is open it looks for one again
//   (a switch unplugged and plugged in again is found again).
// - The device, its report lengths and the discovery are under one mutex:
//   the GUI thread's discovery and the run's exchanges never overlap.
// - A press is handed to `press` on the poll thread; the station posts it to
//   the GUI thread. Nothing here touches a widget.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "platform/HidTransport.h"
#include "store/ConfigTable.h"
#include "window/WorkerThread.h"

namespace tovira::footswitch {

// One accepted device: its USB ids and the report protocol (the variant).
struct FootSwitchModel {
  std::uint16_t vendorId;
  std::uint16_t productId;
  int variant;
};
inline constexpr FootSwitchModel kFootSwitchModels[] = {
    {0x1352, 0x0100, 0},  // 8-byte reports
    {0x1352, 0x0120, 1},  // 64-byte reports
    {0x1352, 0x0121, 2},  // 64-byte reports
};

// OpenFootSwitch's answers besides a variant.
inline constexpr int kFootSwitchUnusable = -1;  // also the stop request
inline constexpr int kFootSwitchAbsent = -2;

// How long one read waits for a report, and how many reports an exchange
// reads at most before it gives up for this cycle.
inline constexpr int kFootSwitchReadTimeoutMs = 100;
inline constexpr int kFootSwitchMaxReplies = 100;
// While no device is open, discovery runs at most this often.
inline constexpr int kFootSwitchRediscoveryMs = 1000;

// The poll's pauses. The station's runs on the steady clock; tests move
// their own time. Wait and Wake may be called from any thread.
class FootSwitchTiming {
 public:
  virtual ~FootSwitchTiming() = default;
  virtual std::int64_t NowMs() = 0;
  // Waits `ms` milliseconds, or less once `stopped` holds (checked at the
  // start and at every Wake).
  virtual void Wait(int ms, const std::function<bool()>& stopped) = 0;
  // Ends the waits under way so that they check `stopped` again.
  virtual void Wake() = 0;
};

class SteadyFootSwitchTiming final : public FootSwitchTiming {
 public:
  std::int64_t NowMs() override;
  void Wait(int ms, const std::function<bool()>& stopped) override;
  void Wake() override;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
};

// A pause setting of the poll in milliseconds: its leading decimal number,
// clamped to 1 … 2000; text that does not begin with a number counts as 1.
int ReadPauseSetting(const store::ConfigTable& settings, std::size_t entry);

class FootSwitch final {
 public:
  // Poll thread: one press of the switch.
  using Press = std::function<void()>;
  // Any thread: a message for the user (shown once per process).
  using Report = std::function<void(const std::string& message)>;

  FootSwitch(platform::HidTransport& transport, const store::ConfigTable& settings,
             FootSwitchTiming& timing, Press press, Report report);
  // Stops the poll and waits for it.
  ~FootSwitch();
  FootSwitch(const FootSwitch&) = delete;
  FootSwitch& operator=(const FootSwitch&) = delete;

  // Looks for the switch and opens it: its variant (0, 1 or 2),
  // kFootSwitchUnusable when the HID library cannot be used, kFootSwitchAbsent
  // when no accepted device can be opened. Any thread while no poll runs, and
  // the poll run itself.
  int OpenFootSwitch();
  // Discovery: closes the open device, lists the accepted devices and opens
  // the first one that opens. 0 when none was opened, else its variant plus
  // 10 times the number of accepted devices found.
  int FindFootSwitch();
  // Writes `command` as an output report and reads input reports until one
  // carries the command's tag (byte 63) in its byte 64; that report's bytes 1
  // to 64 go to `reply`. False, `reply` unchanged, when the write failed, no
  // report came in time, or none of kFootSwitchMaxReplies carried the tag.
  bool ExchangeReport(std::span<const std::uint8_t, 64> command, std::span<std::uint8_t, 64> reply);

  // The poll: returns when FootSwitchVariant is negative or `stopRequested`
  // holds. Runs on the poll thread (tests call it directly).
  void FootSwitchPoll(const std::function<bool()>& stopRequested);

  // GUI thread: stops a poll left running, opens the switch into
  // FootSwitchVariant and starts a new poll run. A poll that does not return
  // in time leaves the switch off (the user is told once).
  void Start();
  // Any part may ask the poll to end: FootSwitchVariant = -1. Stop also waits
  // until the run has returned, at most a second (a device can hold a read
  // far longer): false when it has not. GUI thread only.
  void RequestStop();
  bool Stop();
  bool PollRunning() const { return !poll_.IsNone(); }
  bool PollUnderWay() const { return poll_.AnyRunUnderWay(); }

  bool DeviceOpen() const;
  // Presses handed over since the start of the process. Any thread.
  int pressCount() const { return pressCount_.load(); }

  // The variant of the open switch; negative when there is none, which also
  // tells a running poll to end. -1 at start.
  std::atomic<int> FootSwitchVariant{kFootSwitchUnusable};

 private:
  int FindLocked();
  bool ExchangeLocked(std::span<const std::uint8_t, 64> command, std::span<std::uint8_t, 64> reply);
  // The switch input of one cycle of each protocol; nothing when the cycle
  // learned nothing.
  std::optional<int> QueryVariant0();
  std::optional<int> QueryVariant1();
  // While no device is open: discovery, at most once per
  // kFootSwitchRediscoveryMs. A device found gives its own variant.
  void RediscoverLocked();
  void DropDeviceLocked();
  void ReportOnce(const std::string& message);

  platform::HidTransport& transport_;
  const store::ConfigTable& settings_;
  FootSwitchTiming& timing_;
  Press press_;
  Report report_;

  mutable std::mutex deviceMutex_;
  std::unique_ptr<platform::HidDevice> device_;
  int openVariant_ = -1;  // the protocol of the open device
  platform::HidReportLengths lengths_;
  std::optional<std::int64_t> lastDiscoveryMs_;

  // Poll state that outlives one run (runs follow one another).
  std::uint32_t queryTag_ = 0;
  int lastSwitchState_ = 0;

  std::atomic<bool> messageShown_{false};
  std::atomic<int> pressCount_{0};
  std::atomic<bool> pollRunning_{false};
  window::WorkerThread poll_{pollRunning_};
};

}  // namespace tovira::footswitch
