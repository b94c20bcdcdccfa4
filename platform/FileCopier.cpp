#include "platform/FileCopier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>

namespace tovira::platform {
namespace {

namespace fs = std::filesystem;

// Pieces of a copy: small enough that a cancel or a stop is seen soon on a
// slow USB disk, large enough that a still goes in one piece.
constexpr std::size_t kPieceBytes = 4 << 20;

std::error_code LastError() {
  return {errno, std::generic_category()};
}

class FileDescriptor final {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports what the close says (a network share may report
  // a failed write only here).
  std::error_code Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code{} : LastError();
  }

 private:
  int fd_;
};

// Copies up to `count` bytes by read and write; returns the bytes copied,
// 0 at the end of the source, -1 on an error (errno set).
ssize_t CopyByReadWrite(int in, int out, std::size_t count) {
  static thread_local std::array<char, 1 << 16> buffer;
  std::size_t copied = 0;
  while (copied < count) {
    const ssize_t got = ::read(in, buffer.data(), std::min(buffer.size(), count - copied));
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -1;
    }
    if (got == 0) {
      break;
    }
    ssize_t written = 0;
    while (written < got) {
      const ssize_t put =
          ::write(out, buffer.data() + written, static_cast<std::size_t>(got - written));
      if (put < 0) {
        if (errno == EINTR) {
          continue;
        }
        return -1;
      }
      written += put;
    }
    copied += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(copied);
}

}  // namespace

std::error_code LocalFileCopier::CopyData(const std::string& source, const std::string& target,
                                          const KeepGoing& keepGoing) {
  FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    return LastError();
  }
  struct stat status {};
  if (::fstat(in.get(), &status) != 0) {
    return LastError();
  }
  if (!S_ISREG(status.st_mode)) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  // Always a new file of our own: never through a link planted under the
  // name, never into a file someone else holds open. A file left there by a
  // copy that was cut off goes first (unlink removes a link, not its target).
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int created = ::open(target.c_str(), kCreate, 0600);
  if (created < 0 && errno == EEXIST && ::unlink(target.c_str()) == 0) {
    created = ::open(target.c_str(), kCreate, 0600);
  }
  FileDescriptor out(created);
  if (out.get() < 0) {
    return LastError();
  }
  // The copy is as private as its source (a backup of a private store stays
  // private). A file system without such modes (a FAT stick, a Windows
  // share) refuses the change and keeps its own: the copy goes on.
  (void)::fchmod(out.get(), status.st_mode & 0777);
  bool kernelCopy = true;
  for (;;) {
    if (keepGoing && !keepGoing()) {
      return std::make_error_code(std::errc::operation_canceled);
    }
    ssize_t copied = -1;
    if (kernelCopy) {
      copied = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, kPieceBytes, 0);
      // Across file systems on older kernels, or on a file system that does
      // not offer it: copy through memory instead.
      if (copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                         errno == EOPNOTSUPP || errno == EBADF)) {
        kernelCopy = false;
        continue;
      }
    } else {
      copied = CopyByReadWrite(in.get(), out.get(), kPieceBytes);
    }
    if (copied < 0) {
      if (errno == EINTR) {
        continue;
      }
      return LastError();
    }
    if (copied == 0) {
      break;
    }
  }
  // The disk starts writing the copy now, while the next one is made: the
  // sync that comes before the copies are filed then finds little to wait for.
  ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  return out.Close();
}

std::error_code LocalFileCopier::PutOnDisk(const std::vector<std::string>& paths) {
  std::vector<dev_t> synced;
  for (const std::string& path : paths) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
      return LastError();
    }
    if (paths.size() == 1) {
      return ::fdatasync(file.get()) == 0 ? std::error_code{} : LastError();
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
      return LastError();
    }
    if (std::find(synced.begin(), synced.end(), status.st_dev) != synced.end()) {
      continue;
    }
    if (::syncfs(file.get()) != 0) {
      return LastError();
    }
    synced.push_back(status.st_dev);
  }
  return {};
}

std::error_code LocalFileCopier::Replace(const std::string& from, const std::string& to) {
  std::error_code error;
  fs::rename(from, to, error);
  return error;
}

void LocalFileCopier::Remove(const std::string& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

std::optional<std::uintmax_t> LocalFileCopier::FileSize(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::is_regular_file(status)) {
    return std::nullopt;
  }
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) {
    return std::nullopt;
  }
  return size;
}

std::error_code LocalFileCopier::CreateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return LastError();
  }
  std::error_code error;
  if (!fs::is_directory(path, error)) {
    return error ? error : std::make_error_code(std::errc::not_a_directory);
  }
  return {};
}

std::error_code LocalFileCopier::ListFiles(const std::string& folder,
                                           std::vector<std::string>& names) {
  names.clear();
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) {
    return error;
  }
  for (const fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) {
      return error;
    }
    std::error_code typeError;
    if (it->is_regular_file(typeError)) {
      names.push_back(it->path().filename().string());
    }
  }
  return error;
}

bool LocalFileCopier::IsWritableFolder(const std::string& folder) {
  std::error_code error;
  return fs::is_directory(folder, error) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::error_code CopyThroughTemporary(FileCopier& files, const std::string& source,
                                     const std::string& temporary, const std::string& target,
                                     const FileCopier::KeepGoing& keepGoing) {
  std::error_code error = files.CopyData(source, temporary, keepGoing);
  if (!error) {
    error = files.PutOnDisk({temporary});
  }
  if (!error) {
    error = files.Replace(temporary, target);
  }
  if (error) {
    files.Remove(temporary);
  }
  return error;
}

}  // namespace tovira::platform
