#pragma once

// The file operations of backup and restore, behind an interface so that a
// test can put a target that fails midway (a full or pulled disk) under the
// real copy logic. Paths are UTF-8. Any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tovira::platform {

class FileCopier {
 public:
  // Asked between the pieces of a copy; false stops it.
  using KeepGoing = std::function<bool()>;

  virtual ~FileCopier() = default;

  // Writes the whole of `source` to `target`, a new file with the source's
  // permissions (a file already there, or a link, is removed first and never
  // written through); PutOnDisk makes it durable. Stops with std::errc::operation_canceled when
  // `keepGoing` answers false. On any error `target` may hold part of the data.
  virtual std::error_code CopyData(const std::string& source, const std::string& target,
                                   const KeepGoing& keepGoing) = 0;
  // Puts the data of the files `paths` on disk, so that a power cut after a
  // rename cannot leave a name over missing data. Many files cost one sync
  // of their file system, not one each.
  virtual std::error_code PutOnDisk(const std::vector<std::string>& paths) = 0;
  // Puts the file `from` under the name `to` in one step, replacing a file
  // there: a reader sees the old file or the new one, never a mix.
  virtual std::error_code Replace(const std::string& from, const std::string& to) = 0;
  // Removes a file; a missing file is no error.
  virtual void Remove(const std::string& path) = 0;
  // The size of a regular file; nothing when it is missing or no regular file.
  virtual std::optional<std::uintmax_t> FileSize(const std::string& path) = 0;
  // Creates a folder only the user may enter; an existing folder is no error
  // and keeps its mode.
  virtual std::error_code CreateFolder(const std::string& path) = 0;
  // The names of the regular files in `folder`, in listing order. A missing
  // folder gives std::errc::no_such_file_or_directory and no names.
  virtual std::error_code ListFiles(const std::string& folder, std::vector<std::string>& names) = 0;
  // True when `folder` is a folder in which this process may create files
  // (false for a missing folder, an unmounted share, a read-only disk).
  virtual bool IsWritableFolder(const std::string& folder) = 0;
};

// The local file system through std::filesystem and POSIX calls.
class LocalFileCopier final : public FileCopier {
 public:
  std::error_code CopyData(const std::string& source, const std::string& target,
                           const KeepGoing& keepGoing) override;
  std::error_code PutOnDisk(const std::vector<std::string>& paths) override;
  std::error_code Replace(const std::string& from, const std::string& to) override;
  void Remove(const std::string& path) override;
  std::optional<std::uintmax_t> FileSize(const std::string& path) override;
  std::error_code CreateFolder(const std::string& path) override;
  std::error_code ListFiles(const std::string& folder, std::vector<std::string>& names) override;
  bool IsWritableFolder(const std::string& folder) override;
};

// Copies `source` to `target` so that no partial file ever stands under
// `target`: the data go to `temporary` (a name beside the target that no
// reader takes for the file), which replaces `target` once it is complete
// and on disk. On any error, a cancel included, the temporary file is
// removed and `target` is as it was.
std::error_code CopyThroughTemporary(FileCopier& files, const std::string& source,
                                     const std::string& temporary, const std::string& target,
                                     const FileCopier::KeepGoing& keepGoing);

}  // namespace tovira::platform
