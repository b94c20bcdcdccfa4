#pragma once

// A foot switch played in software, for tests: USB digital I/O devices that
// speak the station's report protocols and can be pressed, unplugged, made
// to lose, delay or garble their replies.
//
// Variant 0 (vendor 0x1352, product 0x0100) takes 9-byte reports: a Set
// report (byte 1 = 0x01) and a Query (byte 1 = 0x03, the tag in byte 7); it
// answers a Query with the input state in byte 2 and the tag in byte 7, and,
// when asked to, a Set report with a reply of its own. Variants 1 and 2
// (products 0x0120 and 0x0121) take 65-byte reports: a Command (byte 1 =
// 0x20, the tag in byte 64) is answered with the input state in byte 3 and
// the tag in byte 64. Bit 0 of the input state is the switch: 1 released,
// 0 pressed. Replies wait in a queue; a read of an empty queue times out at
// once, so nothing ever waits on the clock. Thread-safe.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/HidTransport.h"

namespace tovira::platform {

class SimulatedFootSwitch final : public HidTransport {
 public:
  SimulatedFootSwitch();
  ~SimulatedFootSwitch() override;
  SimulatedFootSwitch(const SimulatedFootSwitch&) = delete;
  SimulatedFootSwitch& operator=(const SimulatedFootSwitch&) = delete;

  // Plugs in a device of `variant` (0, 1 or 2, or -1 for a device of the
  // maker that is no foot switch); returns its path. Devices enumerate in
  // the order they were plugged in.
  std::string PlugIn(int variant);
  // Unplugs the device at `path`: it no longer enumerates, and an open
  // handle to it fails every read and write.
  void Unplug(const std::string& path);
  // Unplugs every device.
  void UnplugAll();

  // The switch as the devices report it.
  void SetPressed(bool pressed);

  // Faults of the next replies (of every device).
  struct Faults {
    int lostReplies = 0;           // queries answered by nothing
    int staleReplies = 0;          // each query answered first by this many replies
                                   // with another tag and the opposite switch state
    int shortReplies = 0;          // replies cut after 4 bytes
    int garbageReplies = 0;        // each query answered first by this many reports
                                   // of random bytes
    bool wrongTagForever = false;  // every reply carries another tag
    bool replyToSet = false;       // variant 0 answers the Set report too
    bool noAccess = false;         // opens fail for want of rights
    bool unusable = false;         // the transport says it cannot be used
    bool unknownLengths = false;   // opened devices do not tell their report lengths
  };
  void SetFaults(const Faults& faults);

  // What the devices were sent, oldest first (the last 4096 reports).
  std::vector<std::vector<std::uint8_t>> WrittenReports() const;
  int QueriesAnswered() const;
  // Reads of an open handle, answered or not.
  int ReadsServed() const;
  int OpenHandles() const;

  std::optional<std::string> Unusable() override;
  std::vector<HidDeviceInfo> Enumerate(std::uint16_t vendorId, std::uint16_t productId) override;
  std::unique_ptr<HidDevice> Open(const std::string& path, HidOpenError& error) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tovira::platform
