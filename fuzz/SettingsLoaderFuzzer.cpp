// Feeds arbitrary bytes to the settings loader and exercises every parser on
// what it loaded.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "store/ConfigTable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tovira::store::ConfigTable table;
  // The length is passed along, so a zero byte in the input does not cut the text short.
  tovira::store::LoadSettingsText(
      table, std::string_view(reinterpret_cast<const char*>(data), size));
  for (std::size_t i = 0; i < tovira::store::kConfigEntryCount; ++i) {
    if (table.Get(i).size() > tovira::store::kMaxEntryBytes) {
      __builtin_trap();
    }
    (void)table.ParseValue(i);
    (void)table.IsOn(i);
  }
  (void)table.ParseSecondCaptureNumber();
  // The rate must come out positive even if its setting is missing or nonsense.
  if (table.CaptureFps() <= 0) {
    __builtin_trap();
  }
  // The history may already hold arbitrary loaded text; adding an ID must still keep it within its
  // limit.
  table.UpdateIdHistory("00001234");
  if (table.Get(tovira::store::kIdHistory).size() > tovira::store::kMaxIdHistoryLength) {
    __builtin_trap();
  }
  return 0;
}
