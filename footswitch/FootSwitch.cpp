/*
 * Polls an HID pedal and turns a change of its input to 0 into one call of the press callback.
 * Start ends a former run, opens a device and hands FootSwitchPoll to the worker thread; each
 * cycle then reads the pauses, asks the device in the protocol of the current variant and compares
 * the answer with the last state. The atomic FootSwitchVariant both selects the protocol and, when
 * negative, ends the run. deviceMutex_ covers the device, its lengths and the discovery, and the
 * methods whose names end in Locked need it held by their caller.
 */
#include "footswitch/FootSwitch.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <vector>

namespace tovira::footswitch {
namespace {

constexpr std::uint16_t kFootSwitchVendorId = 0x1352;
constexpr int kFirstPauseMs = 1000;
constexpr int kMinPauseMs = 1;
constexpr int kMaxPauseMs = 2000;
// A press counts only after this many cycles: a switch held down at start
// must be released and pressed again.
constexpr int kSettleCycles = 5;
constexpr std::size_t kMaxRecordedDevices = 64;

// Variant 0: 9-byte reports.
constexpr std::size_t kV0Length = 9;
constexpr std::size_t kV0StateByte = 2;
constexpr std::size_t kV0TagByte = 7;
// Variants 1 and 2: 65-byte reports.
constexpr std::size_t kV1Length = 65;
// Index in the raw report. ExchangeLocked hands a reply over from byte 1 on, so QueryVariant1
// finds this byte at reply[2].
constexpr std::size_t kV1StateByte = 3;
// The last of the 65 bytes, so only a reply of full length can be matched by its tag.
constexpr std::size_t kV1TagByte = 64;

std::string NoAccessMessage(const std::string& path) {
  return "The foot switch " + path +
         " cannot be opened: this user has no rights on it. Install the station's udev rule "
         "(packaging/udev/60-tovira2-foot-switch.rules, see the README) and plug the switch in "
         "again. The station goes on without the foot switch.";
}

}  // namespace

// The steady clock does not jump when the wall clock is set; only differences between two readings
// mean anything.
std::int64_t SteadyFootSwitchTiming::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The predicate is checked before the first sleep and after each wake, so a stop that is already
// set ends the wait at once. It runs with mutex_ held and must not call Wait or Wake on this
// object.
void SteadyFootSwitchTiming::Wait(int ms, const std::function<bool()>& stopped) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(std::max(0, ms)), stopped);
}

// Callers set their stop flag before this call. Without the lock, a flag set between a waiter's
// check and its sleep would go unseen until the pause ran out.
void SteadyFootSwitchTiming::Wake() {
  // Taking the mutex orders the waker's stop flag before the waiter's check.
  { std::lock_guard lock(mutex_); }
  wake_.notify_all();
}

// Skips white space and one plus sign by hand, because from_chars accepts neither. "  +250 ms"
// gives 250, "-5" gives 1, "9999" gives 2000, and an empty text gives 1.
int ReadPauseSetting(const store::ConfigTable& settings, std::size_t entry) {
  const std::string text = settings.Get(entry);
  std::size_t at = 0;
  // isspace is undefined for negative values, which a plain char above 127 can have; hence the
  // cast.
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
    ++at;
  }
  if (at < text.size() && text[at] == '+') {
    ++at;
  }
  long long value = 0;
  const char* begin = text.data() + at;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(begin, end, value);
  if (stop == begin) {
    return kMinPauseMs;
  }
  // On overflow from_chars leaves value at 0, so the sign has to choose the limit. Reading *begin
  // is valid here because at least one character was consumed.
  if (error == std::errc::result_out_of_range) {
    return *begin == '-' ? kMinPauseMs : kMaxPauseMs;
  }
  return static_cast<int>(std::clamp<long long>(value, kMinPauseMs, kMaxPauseMs));
}

FootSwitch::FootSwitch(platform::HidTransport& transport, const store::ConfigTable& settings,
                       FootSwitchTiming& timing, Press press, Report report)
    : transport_(transport),
      settings_(settings),
      timing_(timing),
      press_(std::move(press)),
      report_(std::move(report)) {}

// The poll's lambda holds this, so the members must outlive each run. Stop would not do here: it
// can return false while a run is still inside a device call.
FootSwitch::~FootSwitch() {
  RequestStop();
  poll_.WaitForAllRuns();
}

void FootSwitch::ReportOnce(const std::string& message) {
  // exchange returns the former value, so of two threads reporting together only one gets through.
  // The flag is shared by all texts: after one message the others stay silent.
  if (!messageShown_.exchange(true) && report_) {
    report_(message);
  }
}

int FootSwitch::OpenFootSwitch() {
  int found = 0;
  {
    std::lock_guard lock(deviceMutex_);
    if (const auto why = transport_.Unusable()) {
      ReportOnce("The foot switch cannot be used: " + *why +
                 ". The station goes on without the foot switch.");
      return kFootSwitchUnusable;
    }
    found = FindLocked();
  }
  // FindLocked puts the device count in the tens: 21 means two devices and variant 1. A single
  // device of variant 0 gives 10, which keeps it apart from 0 for nothing opened.
  return found == 0 ? kFootSwitchAbsent : found % 10;
}

int FootSwitch::FindFootSwitch() {
  std::lock_guard lock(deviceMutex_);
  return FindLocked();
}

int FootSwitch::FindLocked() {
  // Taken before the search, so the rediscovery interval runs from the start of the last
  // discovery, whether or not it found a device.
  lastDiscoveryMs_ = timing_.NowMs();
  // The loop below takes a set device_ as "already opened", so the old device must go first or no
  // new one would be opened.
  device_.reset();
  openVariant_ = -1;
  lengths_ = {};
  int accepted = 0;
  int openedVariant = 0;
  std::string deniedPath;
  for (const platform::HidDeviceInfo& info : transport_.Enumerate(kFootSwitchVendorId, 0)) {
    const auto model = std::find_if(
        std::begin(kFootSwitchModels), std::end(kFootSwitchModels), [&](const FootSwitchModel& m) {
          return m.vendorId == info.vendorId && m.productId == info.productId;
        });
    if (model == std::end(kFootSwitchModels) ||
        static_cast<std::size_t>(accepted) >= kMaxRecordedDevices) {
      continue;
    }
    // Counted before the check for an open device, so switches that are not used, or could not be
    // opened, are part of the total too.
    ++accepted;
    // With several switches the first one that opens is used, with its own protocol.
    if (device_) {
      continue;
    }
    platform::HidOpenError error = platform::HidOpenError::kNone;
    device_ = transport_.Open(info.path, error);
    if (device_) {
      openedVariant = model->variant;
      openVariant_ = model->variant;
      lengths_ = device_->ReportLengths();
      // Lengths the device does not tell are those of its protocol.
      const int protocolLength = static_cast<int>(model->variant == 0 ? kV0Length : kV1Length);
      if (lengths_.output <= 0) {
        lengths_.output = protocolLength;
      }
      if (lengths_.input <= 0) {
        lengths_.input = protocolLength;
      }
    } else if (error == platform::HidOpenError::kNoAccess && deniedPath.empty()) {
      // Only the first refused path is kept, and it is reported only if no other switch opens.
      deniedPath = info.path;
    }
  }
  if (!device_) {
    if (!deniedPath.empty()) {
      ReportOnce(NoAccessMessage(deniedPath));
    }
    return 0;
  }
  return openedVariant + 10 * accepted;
}

bool FootSwitch::DeviceOpen() const {
  std::lock_guard lock(deviceMutex_);
  return device_ != nullptr;
}

void FootSwitch::DropDeviceLocked() {
  // A device that fails is taken for unplugged: discovery looks for it again.
  device_.reset();
  // FootSwitchVariant keeps its value, so the poll goes on cycling and its next query can look for
  // the device again.
  openVariant_ = -1;
}

void FootSwitch::RediscoverLocked() {
  if (device_) {
    return;
  }
  const std::int64_t now = timing_.NowMs();
  // After a discovery at 5000 ms, a call at 5999 returns here and one at 6000 searches. Cycles can
  // be a few milliseconds apart, and without this limit each would list the devices.
  if (lastDiscoveryMs_ && now - *lastDiscoveryMs_ < kFootSwitchRediscoveryMs) {
    return;
  }
  if (transport_.Unusable()) {
    lastDiscoveryMs_ = now;
    return;
  }
  const int found = FindLocked();
  if (found == 0) {
    return;
  }
  // The poll speaks the protocol of the device it found, unless it was
  // asked to stop meanwhile.
  int current = FootSwitchVariant.load();
  // A failed exchange reloads current, so a stop that stores -1 in between ends the loop. A plain
  // store could write a variant over that -1.
  while (current >= 0 && !FootSwitchVariant.compare_exchange_weak(current, found % 10)) {
  }
}

bool FootSwitch::ExchangeReport(std::span<const std::uint8_t, 64> command,
                                std::span<std::uint8_t, 64> reply) {
  std::lock_guard lock(deviceMutex_);
  return ExchangeLocked(command, reply);
}

bool FootSwitch::ExchangeLocked(std::span<const std::uint8_t, 64> command,
                                std::span<std::uint8_t, 64> reply) {
  if (!device_) {
    return false;
  }
  // Byte 0 stays 0 and the command starts at byte 1, which is why its byte 63 is compared with
  // byte 64 of a reply. The minimum of 1 keeps out.size() - 1 from wrapping; a length of 33 would
  // carry only the first 32 command bytes.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(std::max(lengths_.output, 1)));
  std::copy_n(command.begin(), std::min<std::size_t>(64, out.size() - 1), out.begin() + 1);
  if (!device_->WriteReport(out)) {
    DropDeviceLocked();
    return false;
  }
  // At least 65 bytes, so the tag index exists even if the device tells a shorter length.
  // FindLocked has made lengths_.input positive; a negative value would become a huge size here.
  std::vector<std::uint8_t> in(std::max<std::size_t>(lengths_.input, kV1Length));
  // A quiet device ends the loop at its first timeout; the limit ends it when reports with other
  // tags keep coming.
  for (int i = 0; i < kFootSwitchMaxReplies; ++i) {
    const int read = device_->ReadReport(in, kFootSwitchReadTimeoutMs);
    if (read < 0) {
      DropDeviceLocked();
      return false;
    }
    if (read == 0) {
      return false;  // lost: the next cycle asks again
    }
    // A reply too short to carry the tag is passed over.
    if (static_cast<std::size_t>(read) > kV1TagByte && in[kV1TagByte] == command[63]) {
      std::copy_n(in.begin() + 1, 64, reply.begin());
      return true;
    }
  }
  return false;
}

// One cycle writes a Set report, then a query with a fresh tag, and reads until a reply carries
// that tag. Any failure gives nothing, which the poll treats as no news.
std::optional<int> FootSwitch::QueryVariant0() {
  std::lock_guard lock(deviceMutex_);
  RediscoverLocked();
  // A device of another protocol found meanwhile is asked in the next cycle.
  if (device_ && openVariant_ == 0) {
    std::vector<std::uint8_t> set(
        static_cast<std::size_t>(std::max<int>(lengths_.output, kV0Length)));
    set[1] = 0x01;
    set[2] = 0xFF;
    if (!device_->WriteReport(set)) {
      DropDeviceLocked();
    }
  }
  // If the Set write has just dropped the device, this may find a replacement within the same
  // cycle. It can speak another protocol, so the variant is tested again below.
  RediscoverLocked();
  ++queryTag_;
  // The low byte of the counter: 255 is followed by 0. Neighbouring queries therefore differ, and
  // a late reply to the previous one does not match.
  const auto tag = static_cast<std::uint8_t>(queryTag_ & 0xFF);
  if (!device_ || openVariant_ != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> query(
      static_cast<std::size_t>(std::max<int>(lengths_.output, kV0Length)));
  query[1] = 0x03;
  query[kV0TagByte] = tag;
  if (!device_->WriteReport(query)) {
    DropDeviceLocked();
    return std::nullopt;
  }
  std::vector<std::uint8_t> in(std::max<std::size_t>(lengths_.input, kV0Length));
  for (int i = 0; i < kFootSwitchMaxReplies; ++i) {
    const int read = device_->ReadReport(in, kFootSwitchReadTimeoutMs);
    if (read < 0) {
      DropDeviceLocked();
      return std::nullopt;
    }
    if (read == 0) {
      return std::nullopt;
    }
    // A reply to the Set report, an old reply or a short one is passed over.
    if (static_cast<std::size_t>(read) > kV0TagByte && in[kV0TagByte] == tag) {
      // Only bit 0 counts: 0 is pressed, 1 is released.
      return in[kV0StateByte] & 1;
    }
  }
  return std::nullopt;
}

// Serves variants 1 and 2. Rediscovery and exchange share one lock, so the device that was checked
// is the one that is asked.
std::optional<int> FootSwitch::QueryVariant1() {
  std::array<std::uint8_t, 64> command{};
  command[0] = 0x20;
  command[1] = 0x01;
  command[2] = 0xFF;
  command[3] = 0x02;
  command[4] = 0xFF;
  command[63] = 0;  // the tag
  std::array<std::uint8_t, 64> reply{};
  std::lock_guard lock(deviceMutex_);
  RediscoverLocked();
  if ((openVariant_ != 1 && openVariant_ != 2) || !ExchangeLocked(command, reply)) {
    return std::nullopt;
  }
  // The reply holds the report from its byte 1 on.
  return reply[kV1StateByte - 1] & 1;
}

void FootSwitch::FootSwitchPoll(const std::function<bool()>& stopRequested) {
  const auto stopped = [&] { return FootSwitchVariant.load() < 0 || stopRequested(); };
  timing_.Wait(kFirstPauseMs, stopped);
  if (stopped()) {
    return;
  }
  int cycle = 0;
  while (true) {
    ++cycle;
    // The pauses are read anew in each cycle, not once per run.
    const int loopMs = ReadPauseSetting(settings_, store::kUsbIoLoop);
    const int latencyMs = ReadPauseSetting(settings_, store::kUsbIoLatency);
    const int sleepMs = ReadPauseSetting(settings_, store::kUsbIoSleep);
    std::optional<int> state;
    // Loaded once, so that all branches judge the same value. If a query rediscovers a device of
    // another variant, the next cycle uses its protocol.
    const int variant = FootSwitchVariant.load();
    if (variant == 0) {
      state = QueryVariant0();
    } else if (variant == 1 || variant == 2) {
      state = QueryVariant1();
    } else {
      return;
    }
    // A cycle without an answer leaves the last state alone: 1, nothing, 1, 0, 0 makes one press,
    // at the first 0.
    if (state && *state != lastSwitchState_) {
      // Stored before the cycle check, so a change to 0 in cycles 1 to 5 is used up without a
      // press and does not fire later.
      lastSwitchState_ = *state;
      // Only a press counts, and only once the poll has settled.
      if (*state == 0 && cycle > kSettleCycles) {
        // The input is not asked again after this pause: a short tap still counts, but a stop
        // during the pause drops the press.
        timing_.Wait(latencyMs, stopped);
        if (stopped()) {
          return;
        }
        if (press_) {
          press_();
        }
        pressCount_.fetch_add(1);
        // The switch is not asked during this pause, so a bounce of the contact within it goes
        // unseen.
        timing_.Wait(sleepMs, stopped);
      }
    }
    timing_.Wait(loopMs, stopped);
    if (stopped()) {
      return;
    }
  }
}

void FootSwitch::Start() {
  if (!Stop()) {
    // The device holds the poll in a call that has not come back: opening
    // it again would wait for that call on this thread.
    ReportOnce(
        "The foot switch does not answer: it is left off for now. Unplug it and plug it in "
        "again; the keyboard and the buttons work as always.");
    return;
  }
  // Stop has left the variant at -1; a run started before this store could end at its first check.
  FootSwitchVariant.store(OpenFootSwitch());
  poll_.Start([this](const window::RunToken& token) {
    FootSwitchPoll([&token] { return !token.KeepRunning(); });
  });
}

void FootSwitch::RequestStop() {
  // Both stop signals must be set before Wake, since a woken wait checks them once and otherwise
  // sleeps on.
  FootSwitchVariant.store(kFootSwitchUnusable);
  poll_.RequestStop();
  timing_.Wake();
}

bool FootSwitch::Stop() {
  RequestStop();
  return poll_.Join();
}

}  // namespace tovira::footswitch
