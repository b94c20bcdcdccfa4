#pragma once

// What the station needs from a HID report descriptor: whether the device
// numbers its reports and the longest input and output report. The capability
// query of other systems gives the same lengths.

#include <cstdint>
#include <span>

namespace tovira::platform {

struct HidDescriptorSizes {
  bool numbered = false;  // the descriptor names report ids
  // The longest report of each direction in bytes, report id excluded; 0
  // when the descriptor has none (or could not be read).
  int inputBytes = 0;
  int outputBytes = 0;
};

// Reads the main and global items of `descriptor`; a damaged or cut-off
// descriptor gives what was read up to the damage.
HidDescriptorSizes ParseReportDescriptor(std::span<const std::uint8_t> descriptor);

}  // namespace tovira::platform
