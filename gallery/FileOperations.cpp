// Delete to the trash, file under another ID, save a copy under another name.

#include <fcntl.h>
#include <unistd.h>

#include <QDialog>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "capture/FrameStamps.h"
#include "capture/MovieReader.h"
#include "gallery/Gallery.h"
#include "gallery/GalleryCommands.h"
#include "keypads/ChangeIdKeypad.h"
#include "playback/CutProgressDialog.h"
#include "playback/PlaybackControl.h"
#include "store/MediaNames.h"
#include "store/Privacy.h"

namespace tovira::gallery {
namespace {

namespace fs = std::filesystem;

using window::kFourViewMode;
using window::kPlaybackMode;
using window::kSingleViewMode;

constexpr int kViewArea = 14;
constexpr int kFirstPaneArea = 10;

std::string_view FileNameOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool Holds(std::string_view text, std::string_view part) {
  return !part.empty() && text.find(part) != std::string_view::npos;
}

// A recording the station made: WMV2 in ASF or H.264 in MP4.
bool IsRecordingName(std::string_view name) {
  return Holds(name, ".wmv") || Holds(name, ".mp4");
}

std::error_code LastError() {
  return {errno, std::generic_category()};
}

// Puts the data of `path` on disk before it is renamed into place.
std::error_code SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return LastError();
  }
  const std::error_code error = ::fsync(fd) == 0 ? std::error_code() : LastError();
  ::close(fd);
  return error;
}

// Gives the complete file `writing` the name `target`; removes it on failure.
std::error_code FileUnderName(const std::string& writing, const std::string& target, bool replace) {
  std::error_code error;
  if (replace) {
    error = SyncFile(writing);
    if (!error) {
      fs::rename(writing, target, error);
    }
  } else {
    error = store::CompleteMedium(writing, target);
  }
  if (error) {
    std::error_code ignored;
    fs::remove(writing, ignored);
  }
  return error;
}

}  // namespace

std::error_code CopyComplete(const std::string& source, const std::string& target, bool replace) {
  const std::string writing = store::InProgressPath(target);
  std::error_code error;
  fs::copy_file(source, writing, fs::copy_options::overwrite_existing, error);
  if (error) {
    std::error_code ignored;
    fs::remove(writing, ignored);
    return error;
  }
  return FileUnderName(writing, target, replace);
}

RestampResult RestampPicture(const std::string& source, const std::string& target, int id,
                             bool writeId) {
  cv::Mat picture;
  try {
    picture = cv::imread(source, cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    picture.release();
  }
  if (picture.empty() || picture.total() == 0) {
    return RestampResult::kUnreadable;
  }
  if (writeId) {
    // The ID box of the live stamp, drawn over the old one.
    capture::StampFrame(picture, {picture.cols, picture.rows, true, false, id}, std::tm{});
  }
  std::vector<uchar> bytes;
  try {
    if (!cv::imencode(".jpg", picture, bytes)) {
      return RestampResult::kWriteFailed;
    }
  } catch (const cv::Exception&) {
    return RestampResult::kWriteFailed;
  }
  const std::string writing = store::InProgressPath(target);
  const int fd = ::open(writing.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, store::kPrivateFileMode);
  if (fd < 0) {
    return RestampResult::kWriteFailed;
  }
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(written);
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    std::error_code ignored;
    fs::remove(writing, ignored);
    return RestampResult::kWriteFailed;
  }
  return FileUnderName(writing, target, /*replace=*/true) ? RestampResult::kWriteFailed
                                                          : RestampResult::kWritten;
}

void GalleryCommands::DeleteSelected() {
  const std::string path = SelectedMedium();
  if (path.empty()) {
    return;
  }
  const int area = state_.hitIndex;
  const int mode = state_.ScreenMode.load();
  const bool fromStrip = area >= 0 && area < kFirstPaneArea;
  const bool fromPane = area >= kFirstPaneArea && area < kViewArea;
  const bool fromView = area == kViewArea && (mode == kSingleViewMode || mode == kPlaybackMode);
  if (!fromStrip && !fromPane && !fromView) {
    return;
  }
  const std::string relative = store::RelativeName(path);
  // A recording that was never kept goes to the trash when the station ends.
  if (store::IsTemporary(relative)) {
    mainWindow_.prompts().ShowMessage(
        "一時ファイルです。\nプログラムを終了すると、自動的に削除されます。");
    return;
  }
  // The movie on screen ends before its file goes: the worker has returned.
  const bool playingIt = IsRecordingName(FileNameOf(path)) && Holds(state_.playPath.get(), path);
  if ((fromStrip && playingIt) || (fromView && mode == kPlaybackMode)) {
    state_.playbackThread.Stop();
    if (state_.ScreenMode.load() == kPlaybackMode) {
      state_.ScreenMode.store(kSingleViewMode);
    }
  }
  if (store::IsMedia(path) &&
      !platform::MoveToRecycleBin(path, mainWindow_.trash(), mainWindow_.prompts())) {
    // The file is still there: it keeps its index line and its place in the lists.
    return;
  }
  Audit({store::AuditKind::kDelete, MediumId(path), path, -1, -1, "trash"});
  WithdrawFromArchive(path, "deleted");
  if (!state_.index.Remove(path)) {
    mainWindow_.prompts().ShowMessage(
        path +
        " was moved to the trash, but the index could not be rewritten: "
        "it is listed until the next start.");
  }

  store::MatchState& match = state_.match;
  auto& list = match.MatchList;
  const auto end = std::find(list.begin(), list.end(), std::string());
  const auto first = std::find_if(list.begin(), end,
                                  [&](const std::string& entry) { return Holds(relative, entry); });
  if (first == end) {
    mainWindow_.prompts().ShowMessage("DelfnCurPics error");
  } else {
    const int i = static_cast<int>(first - list.begin());
    // Every entry of it goes: a date search lists a line filed twice twice.
    list.erase(std::remove_if(first, end,
                              [&](const std::string& entry) { return Holds(relative, entry); }),
               end);
    if (match.stripStart == i) {
      match.stripStart = std::max(0, i - 1);
    }
  }
  for (std::size_t k = 0; k < 4; ++k) {
    if (Holds(path, match.fourViewSlots[k])) {
      match.fourViewSlots[k].clear();
    }
  }
  if (Holds(path, match.singleViewName)) {
    match.singleViewName.clear();
  }

  gallery_.ShowStrip(match.stripStart);
  const int shownMode = state_.ScreenMode.load();
  if (shownMode == kFourViewMode) {
    gallery_.ShowFourView();
  } else if (shownMode == kSingleViewMode) {
    gallery_.ShowSingleView(std::string());
  }

  const std::string_view name = FileNameOf(path);
  if (Holds(name.substr(0, 8), store::FormatId(state_.currentId.load()))) {
    --match.matchCount;
  }
  --match.totalCount;
  mainWindow_.DrawCounters(match.dateMatchCount);
}

void GalleryCommands::OnChangePictureId() {
  const int area = state_.hitIndex;
  const std::string source = SelectedMedium();
  if (area < kFirstPaneArea || area > kViewArea || source.empty()) {
    return;
  }
  if (!store::IsMedia(source)) {
    mainWindow_.prompts().ShowMessage("?");
    return;
  }
  const std::optional<int> presentId = IdOfMediaName(FileNameOf(source));
  if (!presentId) {
    mainWindow_.prompts().ShowMessage("?");
    return;
  }
  keypads::ChangeIdKeypad keypad(&mainWindow_);
  keypad.oldId = *presentId;
  keypad.typedId = state_.lastNewId != 0 ? state_.lastNewId : *presentId;
  if (runDialog_(keypad) != QDialog::Accepted) {
    return;
  }
  const int newId = keypad.typedId;
  if (newId < 0 || newId >= store::kIdLimit) {
    mainWindow_.prompts().ShowMessage("The ID " + std::to_string(newId) +
                                      " cannot be filed under.");
    return;
  }
  const std::string target = store::NameUnderId(source, newId);
  state_.lastNewId = newId;

  if (!Holds(FileNameOf(target), ".jpg")) {
    ChangeMovieId(source, target, newId);
    return;
  }
  const bool replacing = store::IsMedia(target);
  if (replacing && !mainWindow_.prompts().AskYesNo("overwrite OK?")) {
    return;
  }
  switch (RestampPicture(source, target, newId, state_.ConfigTable.IsOn(store::kWriteId))) {
    case RestampResult::kWritten:
      break;
    case RestampResult::kUnreadable:
      mainWindow_.prompts().ShowMessage("file?");
      return;
    case RestampResult::kWriteFailed:
      mainWindow_.prompts().ShowMessage(target +
                                        " could not be written (is the disk full or the folder "
                                        "read-only?). Nothing was changed.");
      return;
  }
  // A picture written over keeps its one index line.
  if (replacing) {
    state_.index.Remove(target);
  }
  Audit({store::AuditKind::kChangeId, newId, target, *presentId, newId, "", source});
  // The still stays under its old ID too, but it is no longer that
  // examination's: what of it waits for the archive is taken back.
  WithdrawFromArchive(source, "given the ID " + store::FormatId(newId));
  if (!state_.index.Append(target)) {
    mainWindow_.prompts().ShowMessage(
        target +
        " was written, but the index could not be written: it is listed "
        "after the next start.");
  }
  const std::string filed = store::RelativeName(target);
  store::MatchState& match = state_.match;
  const int mode = state_.ScreenMode.load();
  if (mode == kFourViewMode) {
    if (area >= kFirstPaneArea && area < kViewArea) {
      match.fourViewSlots[static_cast<std::size_t>(area - kFirstPaneArea)] = filed;
    }
    gallery_.ShowFourView();
  } else if (mode == kSingleViewMode) {
    match.singleViewName = filed;
    gallery_.ShowSingleView(filed);
    for (std::size_t k = 0; k < 4; ++k) {
      if (Holds(source, match.fourViewSlots[k])) {
        match.fourViewSlots[k] = filed;
      }
    }
  }
}

void GalleryCommands::ChangeMovieId(const std::string& source, const std::string& target,
                                    int newId) {
  if (target == source) {
    mainWindow_.prompts().ShowMessage(source + " is already filed under this ID.");
    return;
  }
  const bool replacing = store::IsMedia(target);
  if (replacing && !mainWindow_.prompts().AskYesNo("overwrite OK?")) {
    return;
  }
  // A movie that is replaced stays where it is until its successor is
  // complete: the copy is written beside it under a name that is no medium,
  // ending as the movie library needs it for the target's format.
  const std::string container = FileNameOf(target).ends_with(".mp4") ? ".new.mp4" : ".new.asf";
  const std::string written = replacing ? store::InProgressPath(target) + container : target;
  if (replacing) {
    // What an earlier attempt left under that name is no medium.
    std::error_code ignored;
    fs::remove(written, ignored);
  }
  // The movie is read by the copy and then removed: playback of it ends first.
  state_.playbackThread.Stop();

  playback::CutProgressDialog copy(&mainWindow_);
  copy.job.sourcePath = source;
  copy.job.targetPath = written;
  copy.job.markStart = 0;
  copy.job.markEnd = 0;
  copy.job.seekBarWidth = state_.seekBarWidth.load();
  copy.job.fps = state_.ConfigTable.CaptureFps();
  copy.job.stampId = newId;
  copy.job.writeId = state_.ConfigTable.IsOn(store::kWriteId);
  copy.job.bitrateFullHd = state_.ConfigTable.MovieBitrateFullHd();
  const int result = runDialog_(copy);
  const capture::TrimOutcome& outcome = copy.outcome();
  if (result != QDialog::Accepted || outcome.result != capture::TrimResult::kDone) {
    // A cancelled or failed copy has left nothing under the new name; a
    // cancel that came as the copy was completing takes its movie back.
    if (outcome.result == capture::TrimResult::kDone) {
      std::error_code ignored;
      fs::remove(written, ignored);
    }
    if (outcome.result == capture::TrimResult::kFailed && !outcome.message.empty()) {
      mainWindow_.prompts().ShowMessage(outcome.message);
    }
    return;
  }
  // The source goes only for a new movie that plays and is as long as it.
  // (Counts are of frame times: a recording with gaps has fewer frames than
  // its length holds, and its copy keeps the same times.)
  const int sourceFrames = capture::MovieReader(source).frameCount();
  const int copiedFrames = capture::MovieReader(written).frameCount();
  if (sourceFrames <= 0 || copiedFrames != sourceFrames ||
      copy.progress().framesWritten.load() <= 0) {
    std::error_code ignored;
    fs::remove(written, ignored);
    mainWindow_.prompts().ShowMessage(
        "The movie under the new ID came out with " + std::to_string(copiedFrames) +
        " frames instead of " + std::to_string(sourceFrames) + " (the movie " + source +
        " may be damaged). It was not kept; " + source + " stays as it was.");
    return;
  }
  if (replacing) {
    // The movie it replaces goes to the trash, where it can be taken back.
    if (!platform::MoveToRecycleBin(target, mainWindow_.trash(), mainWindow_.prompts())) {
      std::error_code ignored;
      fs::remove(written, ignored);
      return;
    }
    state_.index.Remove(target);
    WithdrawFromArchive(target, "replaced by a movie given its ID");
    if (const std::error_code error = FileUnderName(written, target, /*replace=*/false)) {
      mainWindow_.prompts().ShowMessage(
          "The movie under the new ID could not be filed as " + target + " (" + error.message() +
          "). The movie " + source + " keeps its ID; the one it was to replace is in the trash.");
      return;
    }
  }
  if (!state_.index.Append(target)) {
    mainWindow_.prompts().ShowMessage(
        target +
        " was written, but the index could not be written: it is listed "
        "after the next start. The movie under the old ID was kept.");
    return;
  }
  Audit({store::AuditKind::kChangeId, newId, target, MediumId(source), newId, "", source});
  WithdrawFromArchive(source, "given the ID " + store::FormatId(newId));
  // Into the trash rather than removed: a wrong change of ID can be undone.
  if (!platform::MoveToRecycleBin(source, mainWindow_.trash(), mainWindow_.prompts())) {
    return;  // both stay, each with its index line
  }
  state_.index.Remove(source);

  const std::string oldName = store::RelativeName(source);
  const std::string newName = store::RelativeName(target);
  store::MatchState& match = state_.match;
  for (std::size_t k = 0; k < 4; ++k) {
    if (Holds(oldName, match.fourViewSlots[k])) {
      match.fourViewSlots[k] = newName;
    }
  }
  for (std::string& entry : match.MatchList) {
    if (entry.empty()) {
      break;
    }
    if (Holds(oldName, entry)) {
      entry = newName;
      break;
    }
  }
  if (Holds(oldName, match.singleViewName)) {
    match.singleViewName = newName;
  }
  gallery_.ShowStrip(match.stripStart);
  const int mode = state_.ScreenMode.load();
  if (mode == kPlaybackMode) {
    state_.playPath.set(target);
    state_.chosenMoviePath = target;
    state_.ResetSeekState();
    mainWindow_.DrawSeekBar(1);
    playback::ShowFirstFrame(mainWindow_);
  } else if (mode == kFourViewMode) {
    gallery_.ShowFourView();
  } else if (mode == kSingleViewMode) {
    gallery_.ShowSingleView(match.singleViewName);
  }
}

void GalleryCommands::OnSaveUnderOtherName() {
  const std::string source = SelectedMedium();
  if (source.empty()) {
    return;
  }
  const std::string name(FileNameOf(source));
  std::string extension = "jpg";
  std::string filter = "movie(*.jpg)|*.jpg||";
  if (Holds(name, ".wmv") || Holds(name, ".WMV")) {
    extension = "wmv";
    filter = "movie(*.wmv)|*.wmv||";
  } else if (Holds(name, ".mp4") || Holds(name, ".MP4")) {
    extension = "mp4";
    filter = "movie(*.mp4)|*.mp4||";
  } else if (Holds(name, ".avi") || Holds(name, ".AVI")) {
    extension = "avi";
    filter = "movie(*.avi)|*.avi||";
  }
  const std::optional<std::string> chosen =
      mainWindow_.prompts().AskSaveFileName(name, extension, filter);
  if (!chosen || chosen->empty()) {
    return;
  }
  std::error_code same;
  if (fs::equivalent(source, *chosen, same)) {
    mainWindow_.prompts().ShowMessage(*chosen + " is the file itself: nothing was copied.");
    return;
  }
  // The dialog has asked before a file is written over.
  if (const std::error_code error = CopyComplete(source, *chosen, /*replace=*/true)) {
    mainWindow_.prompts().ShowMessage(source + " could not be saved as " + *chosen + ": " +
                                      error.message() + ".");
    return;
  }
  Audit({store::AuditKind::kSaveAs, MediumId(source), source, -1, -1, *chosen});
}

}  // namespace tovira::gallery
