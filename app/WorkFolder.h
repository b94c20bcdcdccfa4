#pragma once

// The working folder: where the station keeps its store, index, settings,
// help page and print templates. It is the current folder unless the
// command line names one; the desktop's menu entry uses the user's own.
// Runs on the GUI thread before the window exists.

#include <optional>
#include <string>
#include <vector>

namespace tovira::app {

// The name of the user's own working folder in the home folder.
inline constexpr const char* kUserWorkFolderName = "Tovira2";

// The user's own working folder: "Tovira2" in the home folder; "" when the
// home folder is unknown.
std::string UserWorkDir();

// The data folder of an installation whose binary lies in `binaryDir`:
// ../share/tovira2, so that a staged install (DESTDIR) finds its own.
std::string InstalledDataDir(const std::string& binaryDir);

// `folder` made absolute and normal, without a trailing slash.
std::string AbsoluteFolder(const std::string& folder);

struct WorkDirResult {
  std::string path;                    // absolute, without a trailing slash
  std::optional<std::string> refusal;  // set when the folder cannot serve
};

// Makes `folder` usable as the working folder: creates it with its missing
// parents and checks that files can be created in it. On a refusal every
// folder created here is removed again, so nothing half-made stays behind.
WorkDirResult PrepareWorkDir(const std::string& folder);

// Copies into `workDir` every file of `dataDir` (the help folder with its
// pictures, the print templates) that `workDir` lacks. A file that is there
// is never replaced: the practice may have changed it. Each file is copied
// under a temporary name and renamed, so an interrupted copy leaves no
// half file behind. Returns one line per file that could not be copied;
// a missing `dataDir` (a build that is not installed) copies nothing.
std::vector<std::string> CopyMissingSupplies(const std::string& dataDir,
                                             const std::string& workDir);

}  // namespace tovira::app
