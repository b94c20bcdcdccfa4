/*
 * Finds and opens hidraw nodes through hidapi and exchanges reports that carry the report id in
 * byte 0. The library starts on the first call that needs it; enumerating and opening both go
 * through that check. Opening also reads the node's report descriptor once, and the device keeps
 * the result to tell its report lengths and whether its reads arrive with an id. A device closes
 * its own handle, so it has to go before the transport, whose destructor shuts hidapi down.
 */
#include "platform/HidapiTransport.h"

#include <hidapi.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/HidReportDescriptor.h"

namespace tovira::platform {
namespace {

// The descriptor of a hidraw node, as the kernel shows it in sysfs; empty
// when it cannot be read.
std::vector<std::uint8_t> ReadDescriptor(const std::string& path) {
  // The sysfs folder is named after the node: /dev/hidraw3 gives hidraw3.
  const std::string node = std::filesystem::path(path).filename().string();
  std::ifstream file("/sys/class/hidraw/" + node + "/device/report_descriptor", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class HidapiDevice final : public HidDevice {
 public:
  HidapiDevice(hid_device* device, HidDescriptorSizes sizes) : device_(device), sizes_(sizes) {}
  ~HidapiDevice() override { hid_close(device_); }
  // The destructor closes the handle, so a copy would close it twice.
  HidapiDevice(const HidapiDevice&) = delete;
  HidapiDevice& operator=(const HidapiDevice&) = delete;

  // Adds the id byte that the descriptor's lengths leave out: 8 data bytes are told as 9.
  HidReportLengths ReportLengths() const override {
    // A descriptor that could not be read leaves the lengths to the caller.
    return {sizes_.outputBytes > 0 ? sizes_.outputBytes + 1 : 0,
            sizes_.inputBytes > 0 ? sizes_.inputBytes + 1 : 0};
  }

  bool WriteReport(std::span<const std::uint8_t> report) override {
    return !report.empty() && hid_write(device_, report.data(), report.size()) >= 0;
  }

  int ReadReport(std::span<std::uint8_t> report, int timeoutMs) override {
    if (report.empty()) {
      return 0;
    }
    // hidraw hands reports of a device without numbered reports over without
    // their report id: put the 0 in front.
    const std::size_t skip = sizes_.numbered ? 0 : 1;
    // Without numbered reports one byte goes to the id, so a buffer of 1 has no room for data.
    if (report.size() <= skip) {
      return 0;
    }
    // hidapi takes a negative timeout as waiting without end; 0 only polls.
    const int read = hid_read_timeout(device_, report.data() + skip, report.size() - skip,
                                      std::max(0, timeoutMs));
    if (read <= 0) {
      return read < 0 ? -1 : 0;
    }
    if (skip == 1) {
      report[0] = 0;
    }
    // Counts the id put in front: 8 bytes read are returned as 9.
    return read + static_cast<int>(skip);
  }

 private:
  hid_device* device_;
  HidDescriptorSizes sizes_;
};

}  // namespace

HidapiTransport::~HidapiTransport() {
  if (initialised_) {
    hid_exit();
  }
}

std::optional<std::string> HidapiTransport::Unusable() {
  if (!initialised_) {
    if (hid_init() != 0) {
      return "the HID library (hidapi) could not start";
    }
    // Set only on success, so a failed start is tried again at the next call and hid_exit is not
    // called for it.
    initialised_ = true;
  }
  return std::nullopt;
}

std::vector<HidDeviceInfo> HidapiTransport::Enumerate(std::uint16_t vendorId,
                                                      std::uint16_t productId) {
  std::vector<HidDeviceInfo> found;
  if (Unusable()) {
    return found;
  }
  hid_device_info* list = hid_enumerate(vendorId, productId);
  for (const hid_device_info* info = list; info != nullptr; info = info->next) {
    if (info->path != nullptr) {
      // The path is copied into a string here because the list is freed below.
      found.push_back({info->path, info->vendor_id, info->product_id});
    }
  }
  hid_free_enumeration(list);
  return found;
}

std::unique_ptr<HidDevice> HidapiTransport::Open(const std::string& path, HidOpenError& error) {
  error = HidOpenError::kNone;
  if (Unusable()) {
    error = HidOpenError::kFailed;
    return nullptr;
  }
  // hidapi does not say why an open failed: ask the node first.
  if (::access(path.c_str(), R_OK | W_OK) != 0) {
    // errno is read before any other call can change it.
    error = errno == EACCES || errno == EPERM ? HidOpenError::kNoAccess : HidOpenError::kFailed;
    return nullptr;
  }
  hid_device* device = hid_open_path(path.c_str());
  if (device == nullptr) {
    error = HidOpenError::kFailed;
    return nullptr;
  }
  return std::make_unique<HidapiDevice>(device, ParseReportDescriptor(ReadDescriptor(path)));
}

}  // namespace tovira::platform
