#pragma once

// The HID transport of the foot switch: finding devices by vendor and product
// id, opening one by its path and exchanging plain reports with it.
//
// Reports are handed over whole, with the report id in byte 0 (0 for a device
// without numbered reports), and the report lengths count that byte, so an
// 8-byte report of the device is 9 bytes here. HidapiTransport is the real one
// (hidapi over hidraw); SimulatedFootSwitch plays a device for tests.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tovira::platform {

struct HidDeviceInfo {
  std::string path;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
};

// The output and input report lengths in bytes, report id included; 0 when
// the device does not say.
struct HidReportLengths {
  int output = 9;
  int input = 9;
};

// One opened device; closed when it goes. One thread at a time.
class HidDevice {
 public:
  virtual ~HidDevice() = default;
  virtual HidReportLengths ReportLengths() const = 0;
  // Writes one output report. False when the device did not take it (it was
  // unplugged, an I/O error).
  virtual bool WriteReport(std::span<const std::uint8_t> report) = 0;
  // Reads one input report into `report`, waiting at most `timeoutMs`: the
  // number of bytes read (at most the span's size), 0 when none came in
  // time, -1 when the device failed (it was unplugged, an I/O error).
  virtual int ReadReport(std::span<std::uint8_t> report, int timeoutMs) = 0;
};

enum class HidOpenError {
  kNone,
  kNoAccess,  // the node is there but this user may not open it
  kFailed,    // gone or unusable
};

// Any thread, one at a time.
class HidTransport {
 public:
  virtual ~HidTransport() = default;
  // Nothing when the transport can be used; otherwise why not (the HID
  // library could not start).
  virtual std::optional<std::string> Unusable() = 0;
  // The present devices of `vendorId`, and of `productId` unless it is 0, in
  // the system's order.
  virtual std::vector<HidDeviceInfo> Enumerate(std::uint16_t vendorId, std::uint16_t productId) = 0;
  // Opens the device at `path`; null on failure, and `error` says why.
  virtual std::unique_ptr<HidDevice> Open(const std::string& path, HidOpenError& error) = 0;
};

}  // namespace tovira::platform
