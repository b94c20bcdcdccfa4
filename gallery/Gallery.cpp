/*
 * Draws pictures and movies into the window's canvases as a strip of ten cells, four panes or one
 * large view, and sends an opened movie to playback. What each area shows is held as a relative
 * name in the shared match state; a name becomes a full path just before the cache loads it, and
 * the result is fitted, drawn and presented. The drawing methods do not record what they show, so
 * callers update the match state themselves, normally before drawing. Mouse input is turned into
 * an area number, and that number into a medium. InstallGallery connects all this to the window
 * through hooks and commands.
 */
#include "gallery/Gallery.h"

#include <QPainter>
#include <algorithm>
#include <array>
#include <chrono>

#include "gallery/Drawing.h"
#include "gallery/GalleryCommands.h"
#include "playback/PlaybackControl.h"
#include "store/MediaIndex.h"
#include "store/MediaNames.h"
#include "window/AreaHit.h"
#include "window/ControlIds.h"

namespace tovira::gallery {
namespace {

using window::kFourViewMode;
using window::kPlaybackMode;
using window::kSingleViewMode;

// Area numbers run on from one group to the next: 0 to 9 are the strip cells, 10 to 13 the four
// panes and 14 the view. A pane's slot is therefore its area minus 10, so area 12 is slot 2.
constexpr int kViewArea = 14;
constexpr int kFirstPaneArea = 10;

// The file name of a path or relative name: what the type tests look at, so
// that a working folder named like "x.jpg" changes nothing.
std::string_view FileName(std::string_view path) {
  // The result points into the caller's characters, so the string behind path must outlive it.
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Looks for part anywhere in the file name, not just at its end, and minds upper and lower case:
// "a.JPG" does not hold ".jpg". An empty part counts as held.
bool Holds(std::string_view path, std::string_view part) {
  return FileName(path).find(part) != std::string_view::npos;
}

bool IsMovieName(std::string_view name) {
  return Holds(name, ".wmv") || Holds(name, ".avi") || Holds(name, ".mp4");
}

bool IsThumbnailCell(int area) {
  return area >= 0 && area < 10;
}
bool IsPane(int area) {
  return area >= kFirstPaneArea && area < kViewArea;
}

int AreaUnder(const window::MainWindowState& state, int mode, QPoint client) {
  return window::AreaHit(state.ControlRects, mode, client.x(), client.y());
}

}  // namespace

// The window becomes the QObject parent and so deletes the gallery. That keeps the references to
// the window and its state, and the one captured by the menu runner, valid for the gallery's life.
Gallery::Gallery(window::MainWindow& mainWindow)
    : QObject(&mainWindow),
      mainWindow_(mainWindow),
      state_(mainWindow.state()),
      menuRunner_([&mainWindow](const PopupMenu& menu, QPoint global) {
        return TrackPopupMenu(menu, global, &mainWindow);
      }) {}

// The mode is stored before the window is told, so whatever SwitchMode runs already reads the new
// one.
void Gallery::SwitchTo(int mode) {
  state_.ScreenMode.store(mode);
  mainWindow_.SwitchMode(mode);
}

// Takes a full path, or an empty one for a cell past the end of the list, which ends in the last
// branch and is cleared to grey. A cell number outside 0 to 9 is ignored.
void Gallery::DrawThumbnail(int cell, const std::string& path) {
  if (cell < 0 || cell >= 10) {
    return;
  }
  platform::CanvasWidget* control = mainWindow_.canvas(window::kThumbnailIds[cell]);
  QImage& canvas = control->canvas();
  const int W = canvas.width();
  const int H = canvas.height();
  if (Holds(path, ".jpg")) {
    // A still fills the whole inner rectangle without keeping its proportions, unlike in the
    // panes: a cell of 162 × 122 gets a picture of 160 × 120 at (1, 1), inside the one-pixel
    // border.
    if (const auto picture = cache_.Stretched(path, QSize(W - 2, H - 2))) {
      StretchOnto(canvas, *picture, 1, 1, W - 2, H - 2);
    } else {
      // A cell that kept its old picture would show another entry's picture
      // beside this one: show it as one without a picture.
      FillInner(canvas, kLightGrey);
    }
  } else if (IsMovieName(path)) {
    // A movie cell gets a mark in place of a frame, so drawing the strip decodes no movie.
    FillInner(canvas, kLightGrey);
    DrawSmallPlayMark(canvas, store::IsTemporary(path));
  } else {
    FillInner(canvas, kLightGrey);
  }
  control->present();
}

// Works in three passes: resolve the ten paths, prefetch the stills among them together, then draw
// every cell. It does not change stripStart; the caller keeps that in step with from.
void Gallery::ShowStrip(int from) {
  std::array<std::string, 10> paths;
  std::vector<std::string> pictures;
  for (int i = 0; i < 10; ++i) {
    const int position = from + i;
    // The range is tested before the cast, since a negative position would turn into a huge index.
    // With from = -2, cells 0 and 1 stay empty and cell 2 shows entry 0.
    if (position >= 0 && position < static_cast<int>(store::kMatchListSize)) {
      const std::string& entry = state_.match.MatchEntry(static_cast<std::size_t>(position));
      if (!entry.empty()) {
        paths[static_cast<std::size_t>(i)] = store::FullPath(state_.workDir, entry);
      }
    }
    if (Holds(paths[static_cast<std::size_t>(i)], ".jpg")) {
      pictures.push_back(paths[static_cast<std::size_t>(i)]);
    }
  }
  // Cell 0 stands for all ten: the prefetched size matches what DrawThumbnail asks for as long as
  // the cells are equally large.
  const QImage& cell = mainWindow_.canvas(window::kThumbnailIds[0])->canvas();
  cache_.PrefetchStretched(pictures, QSize(cell.width() - 2, cell.height() - 2));
  for (int i = 0; i < 10; ++i) {
    DrawThumbnail(i, paths[static_cast<std::size_t>(i)]);
  }
}

// Returns whether a frame was drawn. The canvas is presented and marked as a movie either way, so
// a caller need not draw anything after a false.
bool Gallery::DrawFirstFrame(int canvasId, const std::string& fullPath) {
  platform::CanvasWidget* control = mainWindow_.canvas(canvasId);
  QImage& canvas = control->canvas();
  const int W = canvas.width();
  const int H = canvas.height();
  const FirstFrame first = cache_.MovieFirstFrame(fullPath);
  // Stored for every movie drawn, even one without a frame. When several panes hold movies, the
  // count of the last one drawn remains.
  state_.shownFrameCount.store(first.frameCount);
  bool drawn = false;
  // Without a frame the whole inner rectangle stands in for the fitted picture, so the mark below
  // still has a centre to go by.
  FittedRect fit{1, 1, W - 2, H - 2};
  if (!first.frame.isNull()) {
    fit = FitRect(first.frame.width(), first.frame.height(), W, H);
    StretchOnto(canvas, first.frame, fit.x, fit.y, fit.dw, fit.dh);
    FillMargins(canvas, fit.x, fit.y, fit.dw, fit.dh, W, H, state_.faceColour);
    drawn = true;
  } else {
    // No frame to show: the light grey of a failed decode, still marked as a movie.
    FillInner(canvas, kLightGrey);
  }
  // Drawn last, so neither the picture nor the margins cover it. The point is ten pixels left of
  // and above the centre: a canvas of 322 × 242 without a frame gives x = 1 + 160 - 10 = 151 and y
  // = 1 + 120 - 10 = 111.
  DrawPlayMark(canvas, fit.x + fit.dw / 2 - 10, fit.y + fit.dh / 2 - 10);
  control->present();
  return drawn;
}

// Draws one still, movie or empty slot into a pane, without switching the mode. An id that has no
// canvas is ignored.
void Gallery::DrawFitted(int paneId, const std::string& relativeName) {
  platform::CanvasWidget* control = mainWindow_.canvas(paneId);
  if (control == nullptr) {
    return;
  }
  const std::string path = store::FullPath(state_.workDir, relativeName);
  if (IsMovieName(relativeName)) {
    DrawFirstFrame(paneId, path);
    return;
  }
  QImage& canvas = control->canvas();
  const int W = canvas.width();
  const int H = canvas.height();
  // An empty name never reaches the cache; it takes the same grey branch as a picture that cannot
  // be loaded.
  const auto picture = relativeName.empty() ? std::nullopt : cache_.Fitted(path, QSize(W, H));
  if (!picture) {
    FillInner(canvas, kLightGrey);
  } else {
    // The fit is worked out from the original size, not from the cached image, whose sides may
    // already be scaled and rounded.
    const FittedRect fit = FitRect(picture->original.width(), picture->original.height(), W, H);
    StretchOnto(canvas, picture->image, fit.x, fit.y, fit.dw, fit.dh);
    FillMargins(canvas, fit.x, fit.y, fit.dw, fit.dh, W, H, state_.faceColour);
  }
  control->present();
}

void Gallery::ShowFourView() {
  SwitchTo(kFourViewMode);
  for (int k = 0; k < 4; ++k) {
    DrawFitted(window::kPaneIds[k], state_.match.fourViewSlots[static_cast<std::size_t>(k)]);
  }
}

// Bits 0 to 2 of mask select the first three panes and any value from 8 up adds the fourth: 5
// redraws panes 0 and 2, 8 just pane 3. The other panes are not drawn again.
void Gallery::RedrawPanes(int mask) {
  SwitchTo(kFourViewMode);
  for (int k = 0; k < 3; ++k) {
    if ((mask & (1 << k)) != 0) {
      DrawFitted(window::kPaneIds[k], state_.match.fourViewSlots[static_cast<std::size_t>(k)]);
    }
  }
  if (mask >= 8) {
    DrawFitted(window::kPaneIds[3], state_.match.fourViewSlots[3]);
  }
}

void Gallery::ShowSingleView(const std::string& relativeName) {
  ShowSingleViewChecked(relativeName);
}

// Returns false when the medium could not be decoded; an empty name clears the view and counts as
// success. It leaves match.singleViewName alone, so callers that change the medium set that too.
bool Gallery::ShowSingleViewChecked(const std::string& relativeName) {
  SwitchTo(kSingleViewMode);
  platform::CanvasWidget* view = mainWindow_.canvas(window::kSinglePicture);
  platform::CanvasWidget* large = mainWindow_.canvas(window::kLargeArea);
  // The view lies inside the large area: whichever was drawn last is seen.
  const auto showView = [&] {
    view->raise();
    view->present();
  };
  QImage& viewCanvas = view->canvas();
  const int Wv = viewCanvas.width();
  const int Hv = viewCanvas.height();
  if (relativeName.empty()) {
    FillInner(viewCanvas, kLightGrey);
    showView();
    return true;
  }
  const std::string path = store::FullPath(state_.workDir, relativeName);
  if (IsMovieName(relativeName)) {
    // DrawFirstFrame has already presented the canvas, so raising the view is all that is left. A
    // movie goes into the view whatever its frame size.
    const bool drawn = DrawFirstFrame(window::kSinglePicture, path);
    view->raise();
    return drawn;
  }
  const auto size = PictureCache::PictureSize(path);
  // Up to 5 pixels over the view's size is still scaled down into the view. With a view 640 wide,
  // a picture 645 wide stays in it and one 646 wide goes to the large area.
  if (size && (size->width() > Wv + 5 || size->height() > Hv + 5)) {
    QImage& largeCanvas = large->canvas();
    const int Wl = largeCanvas.width();
    const int Hl = largeCanvas.height();
    // If decoding fails here although the size could be read, control falls through to the grey
    // view at the end.
    if (const auto picture = cache_.Fitted(path, QSize(Wl, Hl))) {
      const FittedRect fit = FitRect(size->width(), size->height(), Wl, Hl);
      StretchOnto(largeCanvas, picture->image, fit.x, fit.y, fit.dw, fit.dh);
      FillMargins(largeCanvas, fit.x, fit.y, fit.dw, fit.dh, Wl, Hl, state_.faceColour);
      largeViewUsed_ = true;
      large->raise();
      large->present();
      return true;
    }
  } else if (size) {
    if (const auto picture = cache_.Fitted(path, QSize(Wv, Hv))) {
      const FittedRect fit = FitRect(size->width(), size->height(), Wv, Hv);
      // The view covers just part of the large area, so a large picture shown earlier would remain
      // visible around the smaller one. It is wiped once, and the flag then spares later small
      // pictures the work.
      if (largeViewUsed_) {
        large->canvas().fill(state_.faceColour);
        large->present();
      }
      largeViewUsed_ = false;
      StretchOnto(viewCanvas, picture->image, fit.x, fit.y, fit.dw, fit.dh);
      FillMargins(viewCanvas, fit.x, fit.y, fit.dw, fit.dh, Wv, Hv, state_.faceColour);
      showView();
      return true;
    }
  }
  // A picture that cannot be decoded: the view must not go on showing the
  // previous picture under this name.
  FillInner(viewCanvas, kLightGrey);
  showView();
  return false;
}

// Stills go to the single view and movies to playback; the file name alone decides. Both ways stop
// the running playback before anything new is drawn.
void Gallery::OpenMedia(const std::string& relativeName) {
  const std::string_view name = FileName(relativeName);
  if (name.find("wmv") == std::string_view::npos && name.find(".avi") == std::string_view::npos &&
      name.find(".mp4") == std::string_view::npos) {
    // Kept as the relative name because OnWheel looks for exactly this text in the match list to
    // find the neighbours.
    state_.match.singleViewName = relativeName;
    state_.playbackThread.Stop();
    if (!ShowSingleViewChecked(relativeName) && !relativeName.empty()) {
      mainWindow_.prompts().ShowMessage(
          store::FullPath(state_.workDir, relativeName) +
          " cannot be shown: the file is missing or not a readable picture.");
    }
    return;
  }
  // The movie on screen stops before another takes its place: its worker
  // has returned before playPath changes.
  state_.playbackThread.Stop();
  // Also in playback: the time strip and the seek bar start empty for the
  // next movie.
  SwitchTo(kPlaybackMode);
  const std::string path = store::FullPath(state_.workDir, relativeName);
  // Playback keeps the full path, where the single view keeps a relative name; AreaMediaPath
  // relies on this difference. The paths, the seek state and the held flag are all set before the
  // first frame is shown.
  state_.playPath.set(path);
  state_.chosenMoviePath = path;
  state_.ResetSeekState();
  state_.playbackHeld.store(false);
  playback::ShowFirstFrame(mainWindow_);
  mainWindow_.DrawSeekBar(1);
  // A movie without a readable first frame is not started. The window stays in playback mode with
  // this path set, so the view area still names the file.
  if (cache_.MovieFirstFrame(path).frame.isNull()) {
    mainWindow_.prompts().ShowMessage(
        path + " cannot be played: the file is missing or not a readable movie.");
    return;
  }
  if (mainWindow_.hooks().StartPlayback) {
    mainWindow_.hooks().StartPlayback();
  }
}

// Compares whole relative names and stops at the first empty entry, which ends the list. A name
// listed twice gives its first position; -1 means it is not listed.
int Gallery::FindInMatchList(const std::string& name) const {
  const auto& list = state_.match.MatchList;
  for (std::size_t i = 0; i < list.size() && !list[i].empty(); ++i) {
    if (list[i] == name) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Gives a relative name for the cells, the panes and the single view, but a full path for the view
// area in playback. The panes answer from their slots in every mode, even while hidden. The result
// is empty where the area shows nothing.
std::string Gallery::AreaMedia(int area) const {
  const store::MatchState& match = state_.match;
  if (IsThumbnailCell(area)) {
    // With stripStart at 20, cell 3 stands for entry 23.
    const int position = match.stripStart + area;
    return position < 0 ? std::string() : match.MatchEntry(static_cast<std::size_t>(position));
  }
  if (IsPane(area)) {
    return match.fourViewSlots[static_cast<std::size_t>(area - kFirstPaneArea)];
  }
  if (area == kViewArea) {
    switch (state_.ScreenMode.load()) {
      case kSingleViewMode:
        return match.singleViewName;
      case kPlaybackMode:
        return state_.playPath.get();
      default:
        break;
    }
  }
  return {};
}

bool Gallery::AreaHasMedia(int area) const {
  const int mode = state_.ScreenMode.load();
  const bool mediaArea = (area >= 0 && area < kViewArea) ||
                         (area == kViewArea && (mode == kPlaybackMode || mode == kSingleViewMode));
  // Any other number names no media area and counts as having media.
  return !mediaArea || !AreaMedia(area).empty();
}

std::string Gallery::AreaMediaPath(int area) const {
  const std::string media = AreaMedia(area);
  if (media.empty()) {
    return {};
  }
  // The view area in playback already holds a full path.
  if (area == kViewArea && state_.ScreenMode.load() == kPlaybackMode) {
    return media;
  }
  return store::FullPath(state_.workDir, media);
}

// Not the plain opposite of AreaHasMedia: in the four-view, area 14 is empty here but counts as
// having media there. Numbers outside 0 to 14 are never empty here.
bool Gallery::AreaEmpty(int area) const {
  return area >= 0 && area <= kViewArea && AreaMedia(area).empty();
}

// Each wheel event moves by one entry, however large delta is. Over the strip it scrolls the list;
// over a pane or the single view it replaces the medium with its neighbour in the list.
void Gallery::OnWheel(QPoint client, int delta) {
  const int mode = state_.ScreenMode.load();
  const int area = AreaUnder(state_, mode, client);
  store::MatchState& match = state_.match;
  // The next entry along the list: toward older media for a delta that is not
  // positive; -1 at either end.
  const auto step = [&](int d) {
    // A medium that is not in the match list has no neighbours, so the wheel leaves it as it is.
    if (d < 0) return -1;
    if (delta > 0) return d == 0 ? -1 : d - 1;
    return match.MatchEntry(static_cast<std::size_t>(d + 1)).empty() ? -1 : d + 1;
  };
  if (IsThumbnailCell(area)) {
    match.stripStart = std::max(0, match.stripStart + (delta < 0 ? 1 : -1));
    // Stepping past the last entry is undone, so the last one can still stand alone in the first
    // cell. With five entries, 4 becomes 5, finds nothing and returns to 4; with an empty list, 1
    // goes back to 0.
    if (match.MatchEntry(static_cast<std::size_t>(match.stripStart)).empty()) {
      match.stripStart = std::max(0, match.stripStart - 1);
    }
    ShowStrip(match.stripStart);
  } else if (IsPane(area) && mode == kFourViewMode) {
    const int k = area - kFirstPaneArea;
    auto& slot = match.fourViewSlots[static_cast<std::size_t>(k)];
    const int next = step(FindInMatchList(slot));
    if (next >= 0) {
      slot = match.MatchEntry(static_cast<std::size_t>(next));
      // Redraws the one pane that changed; for the fourth, 1 << 3 gives the 8 that RedrawPanes
      // tests for.
      RedrawPanes(1 << k);
    }
  } else if (area == kViewArea && mode == kSingleViewMode) {
    const int next = step(FindInMatchList(match.singleViewName));
    if (next >= 0) {
      match.singleViewName = match.MatchEntry(static_cast<std::size_t>(next));
      ShowSingleView(match.singleViewName);
    }
  }
}

void Gallery::OnRightButtonUp(QPoint client) {
  const int mode = state_.ScreenMode.load();
  const int area = AreaUnder(state_, mode, client);
  const auto chooseMenu = [&]() -> int {
    if (area < 0) return 0;
    // Any area found under the pointer is remembered, even if it then gets no menu.
    state_.hitIndex = area;
    // The panes are hidden in playback and the single view.
    if ((mode == kPlaybackMode || mode == kSingleViewMode) && IsPane(area)) return 0;
    if (area > kViewArea || SelectedAreaEmpty()) return 0;
    // A recording that is not kept gets no menu.
    if (store::IsTemporary(AreaMediaPath(area))) return 0;
    if (IsThumbnailCell(area)) return kThumbnailMenu;
    if (IsPane(area) && mode == kFourViewMode) return kPaneMenu;
    if (area == kViewArea && (mode == kPlaybackMode || mode == kSingleViewMode)) return kViewMenu;
    return 0;
  };
  if (const int menuId = chooseMenu(); menuId != 0) {
    // The medium is resolved as the menu opens: work handed to the window
    // while the menu is up (a new picture filed, a search) can change what the
    // area shows, and the command must not act on another file.
    const std::string media = AreaMedia(area);
    const PopupMenu menu = LoadPictureMenu(menuId, state_.ConfigTable);
    const int command = menuRunner_(menu, mainWindow_.mapToGlobal(client));
    if (command != 0) {
      // Both are compared with their values from before the menu opened: the mode, because it
      // decides what area 14 means, and the name, because a scrolled or refilled area keeps its
      // number.
      if (state_.ScreenMode.load() != mode || AreaMedia(area) != media) {
        mainWindow_.prompts().ShowMessage(
            "The picture under the menu has changed while the menu was open: nothing was done.\n"
            "Open the menu again on the picture you mean.");
      } else {
        // OnCommand receives just the command number, so the area and the full path are put into
        // the state first. The area is set again because it may have changed while the menu was
        // up.
        state_.hitIndex = area;
        state_.menuMedia = AreaMediaPath(area);
        mainWindow_.OnCommand(command);
      }
    }
  }
  // A seek-bar drag in progress ends with any right click.
  state_.seekDrag = 0;
}

// Empties the pane that was last hit and redraws all four. The file and its entry in the match
// list stay.
void Gallery::OnCancelImageDisplay() {
  if (!IsPane(state_.hitIndex)) {
    return;
  }
  state_.match.fourViewSlots[static_cast<std::size_t>(state_.hitIndex - kFirstPaneArea)].clear();
  ShowFourView();
}

// Call once the window exists. The hooks and commands hold plain pointers to the gallery, which
// stay valid as long as the window, its parent, keeps it.
Gallery& InstallGallery(window::MainWindow& mainWindow) {
  auto* gallery = new Gallery(mainWindow);  // owned by mainWindow as its child
  window::WindowHooks& hooks = mainWindow.hooks();
  hooks.ShowStrip = [gallery](int from) { gallery->ShowStrip(from); };
  hooks.DrawFitted = [gallery](int paneId, const std::string& name) {
    gallery->DrawFitted(paneId, name);
  };
  hooks.ShowSingleView = [gallery](const std::string& name) { gallery->ShowSingleView(name); };
  hooks.ShowFourView = [gallery] { gallery->ShowFourView(); };
  hooks.OpenMedia = [gallery](const std::string& name) { gallery->OpenMedia(name); };
  hooks.AreaHasMedia = [gallery](int area) { return gallery->AreaHasMedia(area); };
  hooks.SelectedAreaEmpty = [gallery](int area) { return gallery->AreaEmpty(area); };
  hooks.OnRightButtonUp = [gallery](QPoint client) { gallery->OnRightButtonUp(client); };
  hooks.OnWheel = [gallery](QPoint client, int delta) { gallery->OnWheel(client, delta); };
  mainWindow.RegisterCommand(kCancelImageDisplay, [gallery] { gallery->OnCancelImageDisplay(); });
  // The id of the single view's canvas also serves as a command, which leads back to the
  // four-view.
  mainWindow.RegisterCommand(window::kSinglePicture, [gallery] { gallery->ShowFourView(); });
  // Built after the gallery because it takes a reference to it; setCommands then gives the gallery
  // its way back to the commands.
  auto* commands = new GalleryCommands(mainWindow, *gallery);  // owned by mainWindow as its child
  gallery->setCommands(commands);
  RegisterGalleryCommands(mainWindow, *commands);
  return *gallery;
}

}  // namespace tovira::gallery
