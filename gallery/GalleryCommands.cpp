/*
 * Turns picks from the picture menus, the date button and the reference-set items into index
 * queries and file copies. A search puts the query's result into the match list with ApplyQuery,
 * sets stripStart back to 0 and only then has the gallery redraw the strip; the counters are drawn
 * directly or left to the repaint that Invalidate requests. The picture commands take their medium
 * from state.menuMedia, so that has to be set before they run. RegisterGalleryCommands ties the
 * handlers to command ids.
 */
#include "gallery/GalleryCommands.h"

#include <QDialog>
#include <QGuiApplication>
#include <charconv>
#include <filesystem>

#include "gallery/Gallery.h"
#include "keypads/DateKeypad.h"
#include "platform/TextEncoding.h"
#include "store/MediaNames.h"
#include "window/ControlIds.h"

namespace tovira::gallery {
namespace {

// 14 digits, a dot and a three-letter extension make 18. The tail is counted from the end of the
// name, so what precedes it may have any length.
constexpr std::size_t kDateTimeTailLength = 18;  // yyyymmddhhmmss.ext
constexpr std::size_t kDateLength = 8;
// The date keypad opens on the last searched date only when it is one.
constexpr int kFirstSearchDate = 2001;
constexpr int kLastSearchDate = 21171230;

// The result points into `path`, so the caller's string must outlive it. "a/b.jpg" gives "b.jpg";
// a path without a slash comes back whole.
std::string_view FileNameOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Relies on the ten set texts standing one after another from kRef0Text; `set` must be 0 to 9.
std::string ReferenceSetName(const store::ConfigTable& settings, int set) {
  return platform::ShiftJisToUtf8(settings.Get(store::kRef0Text + static_cast<std::size_t>(set)));
}

}  // namespace

GalleryCommands::GalleryCommands(window::MainWindow& mainWindow, Gallery& gallery)
    : QObject(&mainWindow),
      mainWindow_(mainWindow),
      state_(mainWindow.state()),
      gallery_(gallery),
      runDialog_([](QDialog& dialog) { return dialog.exec(); }),
      shiftHeld_(
          [] { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier); }) {}

std::string GalleryCommands::SelectedMedium() const {
  return state_.menuMedia;
}

void GalleryCommands::OnSearchByPictureId() {
  const std::string path = SelectedMedium();
  if (path.empty() || !store::IsMedia(path)) {
    return;
  }
  const std::optional<int> id = IdOfMediaName(FileNameOf(path));
  if (!id) {
    mainWindow_.prompts().ShowMessage(path + " carries no ID in its name: nothing was searched.");
    return;
  }
  // Set only once the name has yielded an ID, so a name without one leaves the current ID and the
  // match list as they were.
  state_.currentId.store(*id);
  store::ApplyQuery(state_.match, state_.index.QueryId(*id, false));
  state_.match.stripStart = 0;
  gallery_.ShowStrip(0);
  mainWindow_.DrawCounters(state_.match.dateMatchCount);
  mainWindow_.DrawIdDisplay(*id);
}

// Leaves the counters to the callers, which draw them after it returns.
void GalleryCommands::RunDateSearch(const std::string& dateText) {
  store::ApplyQuery(state_.match, state_.index.QueryDate(dateText));
  state_.match.stripStart = 0;
  gallery_.ShowStrip(0);
}

// Searches at once by the date in the name; with Shift held, the keypad opens on that date first
// so that it can be altered. Cancelling the keypad leaves the match list as it was.
void GalleryCommands::OnSearchByPictureDate() {
  const std::string path = SelectedMedium();
  if (path.empty()) {
    return;
  }
  const std::string_view name = FileNameOf(path);
  // Without this check the unsigned subtraction below would wrap around for a short name and
  // substr would throw.
  if (name.size() < kDateTimeTailLength) {
    mainWindow_.prompts().ShowMessage("nothing?");
    return;
  }
  // The date of the name, with the real century also for a recording (year + 100).
  std::string date(name.substr(name.size() - kDateTimeTailLength, kDateLength));
  // A name ending in 21240315101530.jpg gives 21240315, which becomes 20240315 here; a date that
  // already reads 20240315 is unchanged.
  date[1] = '0';
  if (shiftHeld_ && shiftHeld_()) {
    keypads::DateKeypad keypad(state_.clientWidth, state_.clientHeight, &mainWindow_);
    int value = 0;
    std::from_chars(date.data(), date.data() + date.size(), value);
    keypad.DateValue = value;
    if (runDialog_(keypad) == QDialog::Accepted) {
      RunDateSearch(std::to_string(keypad.DateValue));
    }
  } else {
    RunDateSearch(date);
  }
  mainWindow_.DrawCounters(state_.match.dateMatchCount);
}

void GalleryCommands::OnDateButton() {
  keypads::DateKeypad keypad(state_.clientWidth, state_.clientHeight, &mainWindow_);
  const int last = state_.lastSearchDate;
  // 20240315 lies within the bounds and is offered again; a value outside them, such as 0, opens
  // the keypad on 0.
  keypad.DateValue = last >= kFirstSearchDate && last <= kLastSearchDate ? last : 0;
  if (runDialog_(keypad) != QDialog::Accepted) {
    return;
  }
  RunDateSearch(std::to_string(keypad.DateValue));
  mainWindow_.DrawCounters(state_.match.dateMatchCount);
  // Reached only after an accepted search, so a cancelled keypad keeps the earlier date. The
  // search by a picture's date does not touch this value.
  state_.lastSearchDate = keypad.DateValue;
}

// A reference set is looked up through an ID of its own, with the same query as a picture's ID,
// and that ID becomes the current one.
void GalleryCommands::OnShowReferenceSet(int set) {
  const int id = store::ReferenceId(set);
  state_.currentId.store(id);
  store::ApplyQuery(state_.match, state_.index.QueryId(id, false));
  state_.match.stripStart = 0;
  gallery_.ShowStrip(0);
  // The counters and the ID display show the set at the next paint.
  mainWindow_.Invalidate();
}

// Spans the sets, so unlike the display of a single set it leaves the current ID alone.
void GalleryCommands::OnShowAllReferenceFiles() {
  store::ApplyQuery(state_.match, state_.index.QueryReference());
  state_.match.stripStart = 0;
  gallery_.ShowStrip(0);
  mainWindow_.Invalidate();
}

// The copy comes first: when it fails, neither the audit trail nor the index has been touched.
void GalleryCommands::OnFileIntoReferenceSet(int set) {
  const std::string path = SelectedMedium();
  if (path.empty() || !store::IsMedia(path)) {
    return;
  }
  const std::string target = store::ReferenceCopyName(path, set);
  const std::string setName = ReferenceSetName(state_.ConfigTable, set);
  if (target == path) {
    mainWindow_.prompts().ShowMessage(path + " is already filed in the reference set \"" + setName +
                                      "\".");
    return;
  }
  std::error_code lookError;
  // Has to be asked before the copy, since afterwards the target exists in either case. A failed
  // look counts as not filed before.
  const bool filedBefore = std::filesystem::exists(target, lookError);
  if (const std::error_code error = CopyComplete(path, target, /*replace=*/true)) {
    mainWindow_.prompts().ShowMessage(path + " could not be filed into the reference set \"" +
                                      setName + "\": " + error.message() + ". Nothing was filed.");
    return;
  }
  // A picture filed again keeps its one index line.
  if (filedBefore) {
    state_.index.Remove(target);
  }
  // Recorded before the index is written, so a filing whose index line fails is still passed to
  // the audit trail.
  Audit({store::AuditKind::kReferenceFiling, MediumId(path), path, -1, -1, target});
  if (!state_.index.Append(target)) {
    mainWindow_.prompts().ShowMessage(
        target +
        " was filed, but the index could not be written: the reference "
        "set lists it after the next start.");
  }
}

// A failing trail is only reported; the operation it describes is not undone.
void GalleryCommands::Audit(store::AuditEvent event) {
  if (const auto failure = window::RecordAudit(state_, std::move(event))) {
    mainWindow_.prompts().ShowMessage(*failure);
  }
}

void GalleryCommands::WithdrawFromArchive(const std::string& medium, const std::string& reason) {
  if (mainWindow_.hooks().WithdrawFromArchive) {
    mainWindow_.hooks().WithdrawFromArchive(medium, reason);
  }
}

void RegisterGalleryCommands(window::MainWindow& mainWindow, GalleryCommands& commands) {
  // The lambdas keep this bare address, so `commands` must live as long as the window can run
  // them.
  GalleryCommands* c = &commands;
  mainWindow.RegisterCommand(kSearchByPictureId, [c] { c->OnSearchByPictureId(); });
  mainWindow.RegisterCommand(kSearchByPictureDate, [c] { c->OnSearchByPictureDate(); });
  mainWindow.RegisterCommand(window::kDate, [c] { c->OnDateButton(); });
  mainWindow.RegisterCommand(window::kAllReferenceFilesItem, [c] { c->OnShowAllReferenceFiles(); });
  // The ids are looked up by position because they are not consecutive: sets 0, 1 and 2 are filed
  // by 32847, 32849 and 32858.
  for (int set = 0; set < 10; ++set) {
    mainWindow.RegisterCommand(window::kShowReferenceSetItems[set],
                               [c, set] { c->OnShowReferenceSet(set); });
    mainWindow.RegisterCommand(kSetReferenceIds[set], [c, set] { c->OnFileIntoReferenceSet(set); });
  }
  mainWindow.RegisterCommand(kDeleteToTrash, [c] { c->DeleteSelected(); });
  mainWindow.RegisterCommand(kChangePictureId, [c] { c->OnChangePictureId(); });
  mainWindow.RegisterCommand(kSaveUnderOtherName, [c] { c->OnSaveUnderOtherName(); });
}

}  // namespace tovira::gallery
