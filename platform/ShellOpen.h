#pragma once

// Opening a document or page with the program the desktop has for it (the
// default browser for a page), behind an interface so that tests can see
// what would be opened. GUI thread only.

#include <string>

namespace tovira::platform {

class ShellOpen {
 public:
  virtual ~ShellOpen() = default;
  // Hands the local file `path` to the desktop. False when the desktop
  // reports that no program could take it.
  virtual bool Open(const std::string& path) = 0;
};

// QDesktopServices: xdg-open and the desktop's choice of program.
class DesktopShellOpen final : public ShellOpen {
 public:
  bool Open(const std::string& path) override;
};

}  // namespace tovira::platform
