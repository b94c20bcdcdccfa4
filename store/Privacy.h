#pragma once

// Patient data stay with the station's user. What the station creates is
// private: folders 0700, files 0600. Folders that exist keep their modes (the
// practice may have set them on purpose); the station says at start when
// other users of the computer can get into its store.

#include <sys/types.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tovira::store {

inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateFolderMode = 0700;

// Creates the folder `path` and every missing folder above it, each 0700.
// Existing folders are left as they are; a file in the way is an error.
std::error_code MakePrivateFolders(const std::string& path);

// The folders holding patient data below `workDir` that another user can
// enter: the working folder itself, each of `dataFolders` (names inside it,
// such as "gazou") and the folders directly inside those (the years). A
// folder is open when every folder from "/" down to it lets others pass, or
// lets a group pass that is not the user's own. A user's private group (named
// as the user, as Debian makes them) counts as the user's own.
std::vector<std::string> FoldersOpenToOthers(const std::string& workDir,
                                             const std::vector<std::string>& dataFolders);

// The message for the user when FoldersOpenToOthers finds any; nothing else.
std::optional<std::string> StoreOpenToOthersMessage(const std::string& workDir,
                                                    const std::vector<std::string>& dataFolders);

}  // namespace tovira::store
