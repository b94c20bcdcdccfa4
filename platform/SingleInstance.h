#pragma once

// One station per user: a lock file named from the window title in the
// user's runtime folder. The lock is released when the object goes, and a
// lock left by a crashed station is taken over.

#include <QLockFile>

#include <memory>
#include <string>

namespace tovira::platform {

class SingleInstance final {
 public:
  explicit SingleInstance(const std::string& title);
  // False when another copy holds the lock.
  bool acquired() const { return acquired_; }

 private:
  std::unique_ptr<QLockFile> lock_;
  bool acquired_ = false;
};

}  // namespace tovira::platform
