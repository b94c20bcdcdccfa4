/*
 * Plays foot switches in memory behind the HidTransport interface. The transport and the handles
 * it opens share one state block, guarded by the single mutex inside it. A written report is
 * recorded and, if it fits the device's variant, answered at once into that device's queue, shaped
 * by the faults set at that moment; a later read takes the oldest reply. The switch state in a
 * reply is therefore the one at the time of the write, so SetPressed must come before the query
 * that should see it.
 */
#include "platform/SimulatedFootSwitch.h"

#include <algorithm>
#include <random>

namespace tovira::platform {

namespace {

constexpr std::uint16_t kVendorId = 0x1352;
constexpr std::uint16_t kProductIds[] = {0x0100, 0x0120, 0x0121};
// A product of the maker that is no foot switch.
constexpr std::uint16_t kOtherProductId = 0x0200;
constexpr std::size_t kWrittenKept = 4096;
// A reply that finds this many already waiting for its device is dropped, so writing without
// reading cannot grow the queue without end.
constexpr std::size_t kQueueLimit = 256;

}  // namespace

// Owned jointly by the transport and its open handles, so a handle may outlive the
// SimulatedFootSwitch it came from. Write and Read lock the mutex themselves; the other methods
// expect the caller to hold it, and since it is not recursive they must not lock it again.
struct SimulatedFootSwitch::Shared {
  struct Device {
    std::string path;
    int variant = 0;
    // Unplugging clears this and keeps the entry, so a handle that is still open finds its device
    // and sees it gone.
    bool plugged = true;
    std::deque<std::vector<std::uint8_t>> replies;
  };

  mutable std::mutex mutex;
  std::vector<Device> devices;
  int nextNumber = 0;
  bool pressed = false;
  Faults faults;
  std::deque<std::vector<std::uint8_t>> written;
  int answered = 0;
  int reads = 0;
  int openHandles = 0;
  std::minstd_rand random{7};

  // The pointer goes into the vector, which PlugIn may reallocate, so it must not be kept after
  // the mutex is released.
  Device* Find(const std::string& path) {
    for (Device& device : devices) {
      if (device.path == path) {
        return &device;
      }
    }
    return nullptr;
  }

  // The bit is active low: pressed gives 0. A stale reply shows the opposite, so pressed with
  // `stale` gives 1.
  std::uint8_t SwitchBit(bool stale) const { return (pressed != stale) ? 0 : 1; }

  void Queue(Device& device, std::vector<std::uint8_t> reply) {
    if (faults.shortReplies > 0) {
      --faults.shortReplies;
      // Four bytes keep the switch state (byte 2 or 3) but lose the tag (byte 7 or 64). Garbage
      // and stale replies use up this count too, as they also pass through here.
      reply.resize(4);
    }
    if (device.replies.size() < kQueueLimit) {
      device.replies.push_back(std::move(reply));
    }
  }

  // A query or command reached `device`: queue what it answers.
  void Answer(Device& device, std::size_t length, std::size_t stateByte, std::size_t tagByte,
              std::uint8_t tag) {
    // Garbage goes first, then stale replies, then the real one, so a reader has to skip the
    // others to reach its answer. Unlike the lost and short counts, these two are not used up:
    // they apply to each query until SetFaults changes them.
    for (int i = 0; i < faults.garbageReplies; ++i) {
      std::vector<std::uint8_t> garbage(length);
      for (auto& byte : garbage) {
        byte = static_cast<std::uint8_t>(random());
      }
      // Garbage that happens to carry the tag would be a real reply.
      garbage[tagByte] = static_cast<std::uint8_t>(tag + 1);
      Queue(device, std::move(garbage));
    }
    for (int i = 0; i < faults.staleReplies; ++i) {
      std::vector<std::uint8_t> stale(length);
      stale[stateByte] = SwitchBit(true);
      // Tags count back from the one asked for and wrap at a byte: for tag 1, two stale replies
      // carry 0 and 255.
      stale[tagByte] = static_cast<std::uint8_t>(tag - 1 - i);
      Queue(device, std::move(stale));
    }
    // A lost reply leaves before `answered` is raised, so QueriesAnswered leaves it out, but the
    // garbage and stale replies above are already queued.
    if (faults.lostReplies > 0) {
      --faults.lostReplies;
      return;
    }
    std::vector<std::uint8_t> reply(length);
    reply[stateByte] = SwitchBit(false);
    reply[tagByte] = faults.wrongTagForever ? static_cast<std::uint8_t>(tag + 1) : tag;
    ++answered;
    Queue(device, std::move(reply));
  }

  bool Write(const std::string& path, std::span<const std::uint8_t> report) {
    std::lock_guard lock(mutex);
    Device* device = Find(path);
    if (device == nullptr || !device->plugged) {
      return false;
    }
    written.emplace_back(report.begin(), report.end());
    if (written.size() > kWrittenKept) {
      written.pop_front();
    }
    // The length is tested first because the tag is read from the far end of the report. A report
    // that matches no branch is still recorded and still counts as written; it just gets no
    // answer.
    if (device->variant == 0 && report.size() >= 9 && report[0] == 0) {
      if (report[1] == 0x03) {
        Answer(*device, 9, 2, 7, report[7]);
      } else if (report[1] == 0x01 && faults.replyToSet) {
        // This reply bypasses Answer: its tag byte stays 0, it is not counted as an answered
        // query, and of the reply faults only the short one touches it.
        std::vector<std::uint8_t> reply(9);
        reply[2] = SwitchBit(false);
        Queue(*device, std::move(reply));
      }
    } else if ((device->variant == 1 || device->variant == 2) && report.size() >= 65 &&
               report[0] == 0 && report[1] == 0x20) {
      Answer(*device, 65, 3, 64, report[64]);
    }
    return true;
  }

  int Read(const std::string& path, std::span<std::uint8_t> out) {
    std::lock_guard lock(mutex);
    Device* device = Find(path);
    if (device == nullptr || !device->plugged) {
      return -1;
    }
    // Counted before the queue is looked at, so empty reads count too, while reads of an unplugged
    // device do not.
    ++reads;
    if (device->replies.empty()) {
      return 0;
    }
    const std::vector<std::uint8_t> reply = std::move(device->replies.front());
    device->replies.pop_front();
    // A buffer shorter than the reply gets its beginning; the rest is lost, as the reply has
    // already left the queue.
    const std::size_t n = std::min(out.size(), reply.size());
    std::copy_n(reply.begin(), n, out.begin());
    return static_cast<int>(n);
  }
};

namespace {

// Holds the path rather than a device pointer and looks it up on each call, so unplugging takes
// effect on handles already open.
class SimulatedDevice final : public HidDevice {
 public:
  SimulatedDevice(std::shared_ptr<SimulatedFootSwitch::Shared> shared, std::string path,
                  HidReportLengths lengths)
      : shared_(std::move(shared)), path_(std::move(path)), lengths_(lengths) {}
  ~SimulatedDevice() override {
    std::lock_guard lock(shared_->mutex);
    // Pairs with the increment in Open, which is made there because the constructor runs while
    // Open holds the mutex.
    --shared_->openHandles;
  }
  SimulatedDevice(const SimulatedDevice&) = delete;
  SimulatedDevice& operator=(const SimulatedDevice&) = delete;

  HidReportLengths ReportLengths() const override { return lengths_; }
  bool WriteReport(std::span<const std::uint8_t> report) override {
    return shared_->Write(path_, report);
  }
  int ReadReport(std::span<std::uint8_t> report, int /*timeoutMs*/) override {
    return shared_->Read(path_, report);
  }

 private:
  std::shared_ptr<SimulatedFootSwitch::Shared> shared_;
  std::string path_;
  HidReportLengths lengths_;
};

}  // namespace

SimulatedFootSwitch::SimulatedFootSwitch() : shared_(std::make_shared<Shared>()) {}
SimulatedFootSwitch::~SimulatedFootSwitch() = default;

std::string SimulatedFootSwitch::PlugIn(int variant) {
  std::lock_guard lock(shared_->mutex);
  Shared::Device device;
  // The number only grows, so a device plugged in again gets a new path and old handles stay dead.
  device.path = "/dev/simulated-hidraw" + std::to_string(shared_->nextNumber++);
  device.variant = variant;
  shared_->devices.push_back(device);
  return device.path;
}

void SimulatedFootSwitch::Unplug(const std::string& path) {
  std::lock_guard lock(shared_->mutex);
  if (Shared::Device* device = shared_->Find(path)) {
    device->plugged = false;
    device->replies.clear();
  }
}

void SimulatedFootSwitch::UnplugAll() {
  std::lock_guard lock(shared_->mutex);
  for (Shared::Device& device : shared_->devices) {
    device.plugged = false;
    device.replies.clear();
  }
}

void SimulatedFootSwitch::SetPressed(bool pressed) {
  std::lock_guard lock(shared_->mutex);
  shared_->pressed = pressed;
}

void SimulatedFootSwitch::SetFaults(const Faults& faults) {
  std::lock_guard lock(shared_->mutex);
  // Replaces the whole set, so counts partly used up start again from the given values.
  shared_->faults = faults;
}

std::vector<std::vector<std::uint8_t>> SimulatedFootSwitch::WrittenReports() const {
  std::lock_guard lock(shared_->mutex);
  return {shared_->written.begin(), shared_->written.end()};
}

int SimulatedFootSwitch::QueriesAnswered() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->answered;
}

int SimulatedFootSwitch::ReadsServed() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->reads;
}

int SimulatedFootSwitch::OpenHandles() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->openHandles;
}

std::optional<std::string> SimulatedFootSwitch::Unusable() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->faults.unusable) {
    return "the simulated HID library is switched off";
  }
  return std::nullopt;
}

std::vector<HidDeviceInfo> SimulatedFootSwitch::Enumerate(std::uint16_t vendorId,
                                                          std::uint16_t productId) {
  std::lock_guard lock(shared_->mutex);
  std::vector<HidDeviceInfo> found;
  for (const Shared::Device& device : shared_->devices) {
    if (!device.plugged) {
      continue;
    }
    // The range test keeps a variant such as -1 from indexing outside kProductIds.
    const std::uint16_t product =
        device.variant >= 0 && device.variant <= 2 ? kProductIds[device.variant] : kOtherProductId;
    // Zero matches any id, for the vendor here and the product below: (0x1352, 0) finds each
    // plugged device, foot switch or not.
    if (vendorId != 0 && vendorId != kVendorId) {
      continue;
    }
    if (productId != 0 && productId != product) {
      continue;
    }
    found.push_back({device.path, kVendorId, product});
  }
  return found;
}

std::unique_ptr<HidDevice> SimulatedFootSwitch::Open(const std::string& path, HidOpenError& error) {
  std::lock_guard lock(shared_->mutex);
  const Shared::Device* device = shared_->Find(path);
  // Tested before the access fault, so a missing device reports kFailed even while noAccess is
  // set.
  if (device == nullptr || !device->plugged) {
    error = HidOpenError::kFailed;
    return nullptr;
  }
  if (shared_->faults.noAccess) {
    error = HidOpenError::kNoAccess;
    return nullptr;
  }
  error = HidOpenError::kNone;
  ++shared_->openHandles;
  HidReportLengths lengths =
      device->variant == 0 ? HidReportLengths{9, 9} : HidReportLengths{65, 65};
  if (shared_->faults.unknownLengths) {
    lengths = {0, 0};
  }
  return std::make_unique<SimulatedDevice>(shared_, path, lengths);
}

}  // namespace tovira::platform
