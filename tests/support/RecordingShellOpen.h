#pragma once

// A shell that only records what it was asked to open, for tests.

#include <string>
#include <vector>

#include "platform/ShellOpen.h"

namespace tovira::test {

class RecordingShellOpen final : public platform::ShellOpen {
 public:
  bool Open(const std::string& path) override {
    opened.push_back(path);
    return succeed;
  }
  std::vector<std::string> opened;
  bool succeed = true;
};

}  // namespace tovira::test
