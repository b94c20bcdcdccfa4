#pragma once

// The station deletes a stored medium only by moving it to the user's trash,
// so that a wrong delete can be undone from the desktop.

#include <string>

#include "platform/Prompts.h"

namespace tovira::platform {

class Trash {
 public:
  virtual ~Trash() = default;
  // Moves the file at `path` to the trash. False when it could not be moved
  // (missing, no rights, no trash on that file system); the file then stays.
  virtual bool MoveToTrash(const std::string& path) = 0;
};

// The freedesktop.org trash of the user (what the desktop's file manager and
// `trash-list` show).
class FreedesktopTrash final : public Trash {
 public:
  bool MoveToTrash(const std::string& path) override;
};

// Moves `path` to the trash and tells the user "<path> can't be deleted."
// when that fails (a trash that throws fails too). Returns whether it was
// moved. GUI thread only.
bool MoveToRecycleBin(const std::string& path, Trash& trash, Prompts& prompts);

}  // namespace tovira::platform
