/*
 * Cleans up the store and the archive queue after a run that broke off. ClearLeftovers lists the
 * year folders once and makes two passes: the first deletes files whose names mark them as
 * unfinished, the second checks the temporary recordings and hands those not complete to
 * RepairAndTrash. Files are picked by name alone, and only movies that pass the name test are
 * opened for a check. Both passes fill one LeftoversReport, from which the single message to the
 * user is built. File system errors in listing or deleting are passed over, so one bad folder or
 * file does not stop the rest.
 */
#include "app/Leftovers.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "capture/MovieRepair.h"
#include "dicom/DicomSender.h"
#include "store/MediaNames.h"

namespace tovira::app {
namespace {

namespace fs = std::filesystem;

// The test for empty is needed because all_of is true for an empty range.
bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsExtension(std::string_view text) {
  return !text.empty() && text.size() <= 5 && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

// "IIIIIIIIYYYYMMDDhhmmss.wmv" (or ".mp4") with the year plus 100: a
// recording not kept.
bool IsTemporaryRecordingName(std::string_view name) {
  // The length is fixed, so a name in the old form with a six-digit ID does not match here, though
  // IsStoreInProgressName accepts that form.
  return name.size() == store::kNameLength && (name.ends_with(".wmv") || name.ends_with(".mp4")) &&
         AllDigits(name.substr(0, store::kNameLength - 4)) && store::IsTemporary(name);
}

// The regular files of `folder` (never what a link points to), sorted.
std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  // A missing or unreadable folder gives an empty list, and an error midway ends the list early.
  // The list is complete before a caller deletes or repairs anything, so the iteration never meets
  // those changes.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code statError;
    if (it->symlink_status(statError).type() == fs::file_type::regular) {
      files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The year folders of the store ("gazou/2024"), sorted.
std::vector<fs::path> YearFolders(const std::string& workDir) {
  std::vector<fs::path> folders;
  std::error_code error;
  for (fs::directory_iterator it(store::StoreRoot(workDir), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    std::error_code statError;
    if (name.size() == 4 && AllDigits(name) && it->is_directory(statError)) {
      folders.push_back(it->path());
    }
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

void RemoveInProgress(const fs::path& folder, bool (*isInProgress)(std::string_view),
                      LeftoversReport& report) {
  for (const fs::path& file : FilesIn(folder)) {
    if (!isInProgress(file.filename().string())) {
      continue;
    }
    std::error_code error;
    // Only a file really deleted enters the report; a failure is logged and the loop goes on.
    if (fs::remove(file, error)) {
      report.removed.push_back(file.string());
    } else {
      // It stays under a name that is no medium: nothing takes it for one.
      std::fprintf(stderr, "tovira2: %s could not be removed: %s\n", file.c_str(),
                   error.message().c_str());
    }
  }
}

// Nothing for a recording that turns out complete after all.
std::optional<CutOffRecording> RepairAndTrash(const std::string& path, platform::Trash& trash,
                                              platform::Prompts& prompts) {
  const capture::RepairOutcome outcome = capture::RepairMovie(path);
  // The file stays where it is and, with no entry returned, is missing from the report and the
  // message.
  if (outcome.result == capture::RepairResult::kNotNeeded) {
    return std::nullopt;
  }
  CutOffRecording recording;
  recording.path = path;
  // Every other outcome counts as not repaired, and `why` then tells the user the reason.
  recording.repaired = outcome.result == capture::RepairResult::kRepaired;
  recording.why = outcome.why;
  // As at the end of the station: a recording that was not kept goes to the
  // trash, repaired or not, where it can still be restored.
  recording.inTrash = platform::MoveToRecycleBin(path, trash, prompts);
  return recording;
}

void AppendList(std::string& text, const std::string& heading,
                const std::vector<std::string>& lines) {
  // Without this an empty group would still show its heading.
  if (lines.empty()) {
    return;
  }
  text += "\n\n" + heading;
  for (const std::string& line : lines) {
    text += "\n  " + line;
  }
}

}  // namespace

bool IsStoreInProgressName(std::string_view name) {
  if (!name.starts_with('~')) {
    return false;
  }
  name.remove_prefix(1);
  // No ending is the tail of another, so at most one matches and their order does not matter.
  constexpr std::array<std::string_view, 5> kEndings = {".part", ".part.asf", ".part.new.asf",
                                                        ".part.mp4", ".part.new.mp4"};
  const auto ending = std::find_if(kEndings.begin(), kEndings.end(),
                                   [&](std::string_view end) { return name.ends_with(end); });
  if (ending == kEndings.end()) {
    return false;
  }
  name.remove_suffix(ending->size());
  // What is left is a media name with its dot made "-": the ID (eight
  // digits, six in the old form), date and time, and the extension.
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos) {
    return false;
  }
  // For "~0000123420240310090507-wmv.part.asf" the stem is the 22 digits before the dash (8 of ID,
  // 14 of date and time) and the rest is "wmv". A second dash would fall into the extension and
  // fail there.
  const std::string_view stem = name.substr(0, dash);
  return (stem.size() == store::kNameLength - 4 || stem.size() == store::kOldNameLength - 4) &&
         AllDigits(stem) && IsExtension(name.substr(dash + 1));
}

bool IsQueueInProgressName(std::string_view name) {
  constexpr std::array<std::string_view, 3> kEndings = {".dcm.part", ".dcm.info.part",
                                                        ".dcm.stream.part"};
  return std::any_of(kEndings.begin(), kEndings.end(), [&](std::string_view end) {
    // Strictly longer, so a bare ".dcm.part" with no name before it does not match.
    return name.size() > end.size() && name.ends_with(end);
  });
}

std::string CutOffRecordingsMessage(const std::vector<CutOffRecording>& recordings) {
  std::vector<std::string> repairedInTrash;
  std::vector<std::string> brokenInTrash;
  std::vector<std::string> leftInPlace;
  for (const CutOffRecording& recording : recordings) {
    const std::string state =
        recording.repaired ? std::string("repaired") : "not repaired: " + recording.why;
    // Tested first, so each recording lands in exactly one list; this one mixes repaired and
    // unrepaired files and therefore carries the state.
    if (!recording.inTrash) {
      leftInPlace.push_back(recording.path + " (" + state + ")");
    } else if (recording.repaired) {
      repairedInTrash.push_back(recording.path);
    } else {
      brokenInTrash.push_back(recording.path + " (" + recording.why + ")");
    }
  }
  std::string text =
      "The station was not ended properly last time: recordings it was making were cut off. "
      "Like every recording that was not kept, they go to the trash, where they can be "
      "restored from the desktop.";
  AppendList(text, "Repaired and moved to the trash:", repairedInTrash);
  AppendList(text, "Could not be repaired; moved to the trash as they were:", brokenInTrash);
  AppendList(text, "Left where they are (the trash did not take them):", leftInPlace);
  return text;
}

LeftoversReport ClearLeftovers(const std::string& workDir, platform::Trash& trash,
                               platform::Prompts& prompts) {
  LeftoversReport report;
  const std::vector<fs::path> years = YearFolders(workDir);
  // In-progress files go first: a repair is written under such a name.
  for (const fs::path& folder : years) {
    RemoveInProgress(folder, &IsStoreInProgressName, report);
  }
  RemoveInProgress(fs::path(workDir) / dicom::kQueueFolderName, &IsQueueInProgressName, report);

  for (const fs::path& folder : years) {
    // Listed afresh after the deletions and fixed before the first repair, so files a repair
    // writes here are not visited.
    for (const fs::path& file : FilesIn(folder)) {
      if (!IsTemporaryRecordingName(file.filename().string())) {
        continue;
      }
      const capture::MovieCheck check = capture::CheckMovie(file.string());
      if (check.condition == capture::MovieCondition::kComplete) {
        continue;  // a recording stopped before the end: it is indexed as ever
      }
      // Empty when the repair finds that nothing was needed, even though the check above did not
      // call the movie complete.
      if (auto recording = RepairAndTrash(file.string(), trash, prompts)) {
        report.recordings.push_back(std::move(*recording));
      }
    }
  }
  if (!report.removed.empty()) {
    std::fprintf(stderr, "tovira2: %zu unfinished files of the last run removed\n",
                 report.removed.size());
  }
  // Deleted in-progress files alone bring up no message; they are only logged.
  if (!report.recordings.empty()) {
    prompts.ShowMessage(CutOffRecordingsMessage(report.recordings));
  }
  return report;
}

}  // namespace tovira::app
