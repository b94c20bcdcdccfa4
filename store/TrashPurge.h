#pragma once

// Every recording that is not kept goes to the desktop's trash, which never
// empties itself: at 60 MB a minute it would fill the disk within weeks. So
// at start the station removes from the trash its own movies (a "*.wmv"
// whose trash entry says it came from the picture store) once they are older
// than a limit, and its temporary recordings — the oldest first — beyond a
// size budget. Nothing else in the trash is touched: not the files of other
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

// The trashes a file of `storeRoot` can have gone to: the home trash and,
// where they exist, the trashes at the top of the store's disk
// ("$topdir/.Trash/$uid", "$topdir/.Trash-$uid").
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
// goes with its information file. GUI thread, at start.
TrashPurgeResult PurgeTrashedRecordings(const std::vector<TrashFolder>& trashes,
                                        const std::string& storeRoot, std::time_t now,
                                        const TrashPurgeLimits& limits);

}  // namespace tovira::store
