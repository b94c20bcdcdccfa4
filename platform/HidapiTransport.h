#pragma once

// The HID transport on hidapi's hidraw back end: devices are the hidraw nodes
// of the kernel, opened by their path (/dev/hidrawN). A node needs read and
// write rights for the user (the station's udev rule gives them).

#include "platform/HidTransport.h"

namespace tovira::platform {

class HidapiTransport final : public HidTransport {
 public:
  HidapiTransport() = default;
  ~HidapiTransport() override;
  HidapiTransport(const HidapiTransport&) = delete;
  HidapiTransport& operator=(const HidapiTransport&) = delete;

  std::optional<std::string> Unusable() override;
  std::vector<HidDeviceInfo> Enumerate(std::uint16_t vendorId, std::uint16_t productId) override;
  std::unique_ptr<HidDevice> Open(const std::string& path, HidOpenError& error) override;

 private:
  bool initialised_ = false;
};

}  // namespace tovira::platform
