#include "store/Privacy.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

namespace tovira::store {
namespace {

namespace fs = std::filesystem;

// How far the folders down to one let other users pass.
struct Passage {
  bool others = true;  // every folder so far lets everyone else pass
  bool group = true;   // every folder so far lets a group of other users pass
};

// True when `gid` is the user's private group: the user's primary group,
// named as the user. Such a group holds nobody else.
bool IsPrivateGroup(gid_t gid) {
  const uid_t uid = ::getuid();
  const passwd* user = ::getpwuid(uid);
  if (user == nullptr || user->pw_gid != gid) {
    return false;
  }
  const std::string userName = user->pw_name != nullptr ? user->pw_name : "";
  const group* entry = ::getgrgid(gid);
  return entry != nullptr && entry->gr_name != nullptr && userName == entry->gr_name;
}

// The passage after `folder`; nothing when it is no folder.
std::optional<Passage> Through(const fs::path& folder, Passage passage) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return std::nullopt;
  }
  passage.others = passage.others && (status.st_mode & S_IXOTH) != 0;
  passage.group =
      passage.group && (status.st_mode & S_IXGRP) != 0 && !IsPrivateGroup(status.st_gid);
  return passage;
}

bool Open(const Passage& passage) {
  return passage.others || passage.group;
}

}  // namespace

std::error_code MakePrivateFolders(const std::string& path) {
  fs::path level;
  for (const fs::path& part : fs::path(path).lexically_normal()) {
    if (part.empty()) {
      continue;  // the empty name after a trailing "/"
    }
    level /= part;
    if (::mkdir(level.c_str(), kPrivateFolderMode) == 0) {
      continue;
    }
    const int error = errno;
    struct stat status {};
    if (error != EEXIST || ::stat(level.c_str(), &status) != 0) {
      return {error, std::generic_category()};
    }
    if (!S_ISDIR(status.st_mode)) {
      return std::make_error_code(std::errc::not_a_directory);
    }
  }
  return {};
}

std::vector<std::string> FoldersOpenToOthers(const std::string& workDir,
                                             const std::vector<std::string>& dataFolders) {
  std::vector<std::string> found;
  std::error_code error;
  const fs::path root = fs::absolute(workDir, error).lexically_normal();
  if (error) {
    return found;
  }
  std::optional<Passage> passage = Passage{};
  fs::path level;
  for (const fs::path& part : root) {
    if (part.empty()) {
      continue;
    }
    level /= part;
    passage = Through(level, *passage);
    if (!passage) {
      return found;
    }
  }
  if (!Open(*passage)) {
    return found;  // nobody else gets into the working folder, nor below it
  }
  found.push_back(root.string());
  for (const std::string& name : dataFolders) {
    const fs::path folder = root / name;
    const std::optional<Passage> inside = Through(folder, *passage);
    if (!inside || !Open(*inside)) {
      continue;
    }
    found.push_back(folder.string());
    for (const auto& item : fs::directory_iterator(folder, error)) {
      if (const auto below = Through(item.path(), *inside); below && Open(*below)) {
        found.push_back(item.path().string());
      }
    }
  }
  return found;
}

std::optional<std::string> StoreOpenToOthersMessage(const std::string& workDir,
                                                    const std::vector<std::string>& dataFolders) {
  const std::vector<std::string> open = FoldersOpenToOthers(workDir, dataFolders);
  if (open.empty()) {
    return std::nullopt;
  }
  constexpr std::size_t kListed = 6;
  std::string message =
      "Other users of this computer can open the patient data in these folders:";
  for (std::size_t i = 0; i < open.size() && i < kListed; ++i) {
    message += '\n';
    message += open[i];
  }
  if (open.size() > kListed) {
    message += "\n… and ";
    message += std::to_string(open.size() - kListed);
    message += " more";
  }
  message +=
      "\nOnly the station's user should. To close them: chmod -R go-rwx " + open.front();
  return message;
}

}  // namespace tovira::store
