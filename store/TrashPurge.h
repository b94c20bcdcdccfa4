#pragma once

// Every recording that is not kept goes to the desktop's trash, which never
// empties itself: at 60 MB a minute it would fill the disk within weeks. So
// at start the station removes from the trash its own movies (a "*.wmv" or
// "*.mp4" whose trash entry says it came from the picture store) once they
// are older than a limit, and its temporary recordings — the oldest first —
// beyond a size budget. Nothing else in the trash is touched: not the files of other
// programs, not the store's stills, not entries whose information cannot be
// read. The trash folders searched are the desktop's usual ones: the home
// trash and the ".Trash" folders at the top of the store's disk.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace tovira::store {

// One trash: `path` holds "files/" and "info/". Its entries name their
// original path absolutely, or (a trash at the top of a disk) relative to
// `topDir`.
struct TrashFolder {
  std::string path;
  std::string topDir;  // empty for the home trash
};

// The trashes at the top of a disk that the user may use, by the
// freedesktop.org rules: "$topdir/.Trash/$uid" when ".Trash" is a real folder
// (not a link) with the sticky bit and "$uid" a real folder of the user's
// own; "$topdir/.Trash-$uid" when it is a real folder of the user's own. A
// trash another user could have made or swapped is not one.
std::vector<TrashFolder> TopDirTrashFolders(const std::string& topDir);

// The trashes a file of `storeRoot` can have gone to: the home trash and the
// trashes at the top of the store's disk (TopDirTrashFolders).
std::vector<TrashFolder> StoreTrashFolders(const std::string& storeRoot);

struct TrashPurgeLimits {
  std::int64_t maxAgeSeconds = 7 * 24 * 3600;
  std::int64_t budgetBytes = 20LL * 1024 * 1024 * 1024;
};

struct TrashPurgeResult {
  int removed = 0;
  std::int64_t bytesFreed = 0;
  std::vector<std::string> failures;  // paths that could not be removed
};

// Removes from `trashes` the movies that came from `storeRoot` (the "gazou"
// folder) and were trashed more than maxAgeSeconds before `now`, then the
// oldest temporary recordings while those left exceed budgetBytes. An entry
// goes with its information file. Only regular files inside a trash's own
// "files" folder are removed: "files" and "info" are opened without
// following a link (a trash at the top of a disk is not taken through a link
// either), and entries are looked at and removed relative to them. GUI
// thread, at start.
TrashPurgeResult PurgeTrashedRecordings(const std::vector<TrashFolder>& trashes,
                                        const std::string& storeRoot, std::time_t now,
                                        const TrashPurgeLimits& limits);

}  // namespace tovira::store
