#pragma once

// The gallery's commands on stored media and its searches: search by the ID
// or the date of a picture or by a date from the keypad, show and fill the
// ten reference sets, delete to the trash, file under another ID and save a
// copy under another name. The picture-menu commands act on the medium the
// menu was opened on (state.menuMedia). Each keeps the index, the match list,
// the four-view slots and the counters in step with what it did on disk.
// GUI thread only.

#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "store/MediaNames.h"
#include "window/MainWindow.h"

class QDialog;

namespace tovira::gallery {

class Gallery;

enum class RestampResult {
  kWritten,
  kUnreadable,   // the source is no readable picture: nothing was written
  kWriteFailed,  // the target could not be written: it is as it was
};

// Writes picture `source` to `target` (replacing it) as a new JPEG whose ID
// box shows "ID:%08d" of `id` when `writeId`; without it a plain re-encoding.
// The picture is written under an in-progress name and renamed when
// complete, so `target` never holds half a picture.
RestampResult RestampPicture(const std::string& source, const std::string& target, int id,
                             bool writeId);

// Copies the file `source` to `target` through an in-progress name; the copy
// takes the target's name only when complete (replacing a file there when
// `replace`, else failing with std::errc::file_exists). On failure nothing
// under the target's name has changed.
std::error_code CopyComplete(const std::string& source, const std::string& target, bool replace);

using store::IdOfMediaName;
using store::MediumId;

class GalleryCommands final : public QObject {
 public:
  // Runs a modal dialog (a keypad, the copy progress) and returns its result;
  // the default is exec().
  using DialogRunner = std::function<int(QDialog& dialog)>;

  GalleryCommands(window::MainWindow& mainWindow, Gallery& gallery);

  // Searches and reference sets.
  void OnSearchByPictureId();
  void OnSearchByPictureDate();
  void OnDateButton();
  void OnShowReferenceSet(int set);
  void OnShowAllReferenceFiles();
  void OnFileIntoReferenceSet(int set);

  // File operations.
  void DeleteSelected();
  void OnChangePictureId();
  void OnSaveUnderOtherName();

  void setDialogRunner(DialogRunner runner) { runDialog_ = std::move(runner); }
  // Whether Shift is held; the keyboard's state by default.
  void setShiftHeld(std::function<bool()> shiftHeld) { shiftHeld_ = std::move(shiftHeld); }

 private:
  // The medium the picture menu was opened on, "" when there is none.
  std::string SelectedMedium() const;
  void RunDateSearch(const std::string& dateText);
  void ChangeMovieId(const std::string& source, const std::string& target, int newId);
  // Records `event` in the audit trail and tells the user when the trail fails.
  void Audit(store::AuditEvent event);
  // The medium (full path) was deleted or filed under another ID: the
  // archive's queue takes back what of it waits.
  void WithdrawFromArchive(const std::string& medium, const std::string& reason);

  window::MainWindow& mainWindow_;
  window::MainWindowState& state_;
  Gallery& gallery_;
  DialogRunner runDialog_;
  std::function<bool()> shiftHeld_;
};

// Registers the commands above on the window.
void RegisterGalleryCommands(window::MainWindow& mainWindow, GalleryCommands& commands);

}  // namespace tovira::gallery
