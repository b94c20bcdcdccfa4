#pragma once

// Writing a whole buffer to a descriptor, for the files the store appends to
// or rewrites (the index, the audit trail, the examinations).

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace tovira::store {

// Writes all of `bytes`, again after an interrupted call. False with errno
// set when less than all was written; a write of nothing counts as a full disk.
inline bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      if (n == 0) {
        errno = ENOSPC;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace tovira::store
