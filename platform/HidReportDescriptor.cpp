/*
 * Walks a HID report descriptor item by item and adds up the bits of the input and output fields
 * for each report id. Global items change a running state that later main items read, so the byte
 * order decides which size, count and id a field gets. Damage ends the walk, and the sums gathered
 * up to there still give the result.
 */
#include "platform/HidReportDescriptor.h"

#include <algorithm>
#include <map>
#include <vector>

namespace tovira::platform {
namespace {

struct Globals {
  std::int64_t reportSize = 0;   // bits per field
  std::int64_t reportCount = 0;  // fields
  std::uint32_t reportId = 0;
};

// Item types and tags of the short items read here.
constexpr int kMainType = 0;
constexpr int kGlobalType = 1;
constexpr int kInputTag = 8;
constexpr int kOutputTag = 9;
constexpr int kReportSizeTag = 7;
constexpr int kReportIdTag = 8;
constexpr int kReportCountTag = 9;
constexpr int kPushTag = 10;
constexpr int kPopTag = 11;
constexpr std::uint8_t kLongItem = 0xFE;
// Bits a report may reach before the descriptor is taken for garbage.
constexpr std::int64_t kMaxReportBits = 8 * 4096;

// Rounds up to whole bytes: 9 bits take 2.
int BitsToBytes(std::int64_t bits) {
  return static_cast<int>((bits + 7) / 8);
}

}  // namespace

HidDescriptorSizes ParseReportDescriptor(std::span<const std::uint8_t> descriptor) {
  HidDescriptorSizes sizes;
  Globals globals;
  std::vector<Globals> stack;
  std::map<std::uint32_t, std::int64_t> inputBits;
  std::map<std::uint32_t, std::int64_t> outputBits;
  std::size_t at = 0;
  while (at < descriptor.size()) {
    const std::uint8_t prefix = descriptor[at];
    if (prefix == kLongItem) {
      if (at + 1 >= descriptor.size()) {
        break;
      }
      // A long item is the prefix, a size byte, a tag byte and the data: a size of 5 moves on 8
      // bytes.
      at += 3 + std::size_t{descriptor[at + 1]};
      continue;
    }
    // The two low bits give 0, 1 or 2 data bytes, and 3 stands for 4.
    const std::size_t dataSize = (prefix & 3) == 3 ? 4 : (prefix & 3);
    if (at + 1 + dataSize > descriptor.size()) {
      break;
    }
    std::uint32_t data = 0;
    for (std::size_t i = 0; i < dataSize; ++i) {
      data |= std::uint32_t{descriptor[at + 1 + i]} << (8 * i);
    }
    const int type = (prefix >> 2) & 3;
    const int tag = prefix >> 4;
    if (type == kGlobalType) {
      if (tag == kReportSizeTag) {
        // With both factors capped at 32768 their product is at most 2^30, so the 64-bit sum below
        // cannot overflow.
        globals.reportSize = std::min<std::int64_t>(data, kMaxReportBits);
      } else if (tag == kReportCountTag) {
        globals.reportCount = std::min<std::int64_t>(data, kMaxReportBits);
      } else if (tag == kReportIdTag) {
        globals.reportId = data;
        sizes.numbered = true;
      } else if (tag == kPushTag) {
        stack.push_back(globals);
      } else if (tag == kPopTag && !stack.empty()) {
        // Brings back size, count and report id together; a pop without a push is ignored.
        globals = stack.back();
        stack.pop_back();
      }
    } else if (type == kMainType && (tag == kInputTag || tag == kOutputTag)) {
      // Fields of one id add up over separate items: 8 fields of 1 bit, then 1 field of 8 bits,
      // make 16 bits.
      auto& bits = tag == kInputTag ? inputBits[globals.reportId] : outputBits[globals.reportId];
      bits = std::min(kMaxReportBits, bits + globals.reportSize * globals.reportCount);
    }
    at += 1 + dataSize;
  }
  for (const auto& [id, bits] : inputBits) {
    sizes.inputBytes = std::max(sizes.inputBytes, BitsToBytes(bits));
  }
  for (const auto& [id, bits] : outputBits) {
    sizes.outputBytes = std::max(sizes.outputBytes, BitsToBytes(bits));
  }
  return sizes;
}

}  // namespace tovira::platform
