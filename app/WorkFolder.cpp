#include "app/WorkFolder.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "store/Privacy.h"

namespace fs = std::filesystem;

namespace tovira::app {
namespace {

std::string Reason(const std::error_code& error) {
  return error.message();
}

// Removes the folders created by PrepareWorkDir, deepest first; they are empty.
void RemoveCreated(const std::vector<fs::path>& created) {
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    std::error_code ignored;
    fs::remove(*it, ignored);
  }
}

// Creates a file in `folder` and removes it again; the error when that fails.
std::optional<std::string> WriteProbe(const fs::path& folder) {
  std::string name = (folder / ".tovira2-write-test-XXXXXX").string();
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    return std::string(std::strerror(errno));
  }
  close(fd);
  unlink(name.c_str());
  return std::nullopt;
}

// Copies one file under a temporary name beside `to` and renames it into place.
std::optional<std::string> CopyFileWhole(const fs::path& from, const fs::path& to) {
  const fs::path partial = to.string() + ".tovira2-partial";
  std::error_code error;
  fs::copy_file(from, partial, fs::copy_options::overwrite_existing, error);
  if (!error) {
    // The working folder is the user's alone, what it is supplied with too
    // (the copy took the installation's mode).
    fs::permissions(partial, fs::perms::owner_read | fs::perms::owner_write, error);
  }
  if (!error) {
    fs::rename(partial, to, error);
  }
  if (error) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return to.string() + ": " + Reason(error);
  }
  return std::nullopt;
}

}  // namespace

std::string UserWorkDir() {
  std::string home;
  if (const char* variable = std::getenv("HOME"); variable != nullptr && *variable != '\0') {
    home = variable;
  } else if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr) {
    home = user->pw_dir;
  }
  if (home.empty()) {
    return {};
  }
  return (fs::path(home) / kUserWorkFolderName).lexically_normal().string();
}

std::string InstalledDataDir(const std::string& binaryDir) {
  return (fs::path(binaryDir) / ".." / "share" / "tovira2").lexically_normal().string();
}

std::string AbsoluteFolder(const std::string& folder) {
  std::error_code error;
  std::string text = fs::absolute(fs::path(folder), error).lexically_normal().string();
  if (error) {
    return folder;
  }
  while (text.size() > 1 && text.back() == '/') {
    text.pop_back();
  }
  return text;
}

WorkDirResult PrepareWorkDir(const std::string& folder) {
  WorkDirResult result;
  if (folder.empty()) {
    result.refusal = "No working folder was given.";
    return result;
  }
  const std::string text = AbsoluteFolder(folder);
  const fs::path path = text;
  result.path = text;
  std::error_code error;

  // Create the missing levels one by one, remembering them to undo.
  std::vector<fs::path> created;
  fs::path level;
  for (const fs::path& part : path) {
    level /= part;
    const fs::file_status status = fs::status(level, error);
    if (fs::is_directory(status)) {
      continue;
    }
    if (fs::exists(status)) {
      RemoveCreated(created);
      result.refusal = "The working folder " + text + " cannot be made: " + level.string() +
                       " is a file, not a folder.";
      return result;
    }
    // Private: the working folder holds the patients' pictures and names.
    if (::mkdir(level.c_str(), store::kPrivateFolderMode) != 0 && errno != EEXIST) {
      error.assign(errno, std::generic_category());
      RemoveCreated(created);
      result.refusal = "The working folder " + text + " cannot be made: " + level.string() + ": " +
                       Reason(error);
      return result;
    }
    created.push_back(level);
  }
  if (const auto probe = WriteProbe(path)) {
    RemoveCreated(created);
    result.refusal = "The working folder " + text + " cannot be written: " + *probe +
                     ". Choose a folder of your own with --workdir.";
  }
  return result;
}

std::vector<std::string> CopyMissingSupplies(const std::string& dataDir,
                                             const std::string& workDir) {
  std::vector<std::string> failures;
  std::error_code error;
  if (!fs::is_directory(dataDir, error)) {
    return failures;
  }
  fs::recursive_directory_iterator it(dataDir, fs::directory_options::skip_permission_denied,
                                      error);
  if (error) {
    failures.push_back(dataDir + ": " + Reason(error));
    return failures;
  }
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) {
      failures.push_back(dataDir + ": " + Reason(error));
      break;
    }
    const fs::path relative = fs::relative(it->path(), dataDir, error);
    if (error) {
      continue;
    }
    const fs::path target = fs::path(workDir) / relative;
    if (it->is_directory(error)) {
      const fs::file_status status = fs::symlink_status(target, error);
      if (fs::is_directory(status)) {
        continue;
      }
      if (fs::exists(status)) {
        // Something of the practice's own stands there: leave it and what is below.
        it.disable_recursion_pending();
        continue;
      }
      if (::mkdir(target.c_str(), store::kPrivateFolderMode) != 0 && errno != EEXIST) {
        error.assign(errno, std::generic_category());
        failures.push_back(target.string() + ": " + Reason(error));
        it.disable_recursion_pending();
      }
      continue;
    }
    if (!it->is_regular_file(error)) {
      continue;
    }
    // A link counts as present: it may point at the practice's own file.
    if (fs::exists(fs::symlink_status(target, error))) {
      continue;
    }
    if (const auto failure = CopyFileWhole(it->path(), target)) {
      failures.push_back(*failure);
    }
  }
  return failures;
}

}  // namespace tovira::app
