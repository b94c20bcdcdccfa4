/*
 * Turns left-button presses, moves and releases, and the playback keys, into hook calls and
 * changes to the shared window state. A press stores the area under the pointer in hitIndex; the
 * release looks the area up again, and the handler for the current screen mode compares the two,
 * equal meaning a click and different meaning a drag. Clicks open media or change the view, while
 * drags scroll the strip, fill a pane or swap two panes. A hook that is not set is skipped.
 */
#include "window/InputRouting.h"

#include <algorithm>

#include "store/MediaNames.h"
#include "window/AreaHit.h"
#include "window/MainWindow.h"

namespace tovira::window {
namespace {

// Stepping below the first frame lands on frame 1, past the end five frames
// before the end (never below frame 0 for a movie shorter than five frames).
int ClampBelow(int frame) {
  return frame < 0 ? 1 : frame;
}
// The count itself passes through: with 100 frames, 100 stays 100 and 101 becomes 95.
int ClampAbove(int frame, int frameCount) {
  return frame > frameCount ? std::max(frameCount - 5, 0) : frame;
}

int StepBackTarget(int frame, int /*frameCount*/) {
  return ClampBelow(frame - 1);
}
int StepForwardTarget(int frame, int frameCount) {
  return ClampAbove(frame + 1, frameCount);
}
int JumpForwardTarget(int frame, int frameCount) {
  return ClampAbove(frame + frameCount / 10, frameCount);
}
// The tenth is an integer division, so a movie of fewer than ten frames does not move. With 300
// frames, jumping back from frame 20 gives -10, which lands on frame 1.
int JumpBackTarget(int frame, int frameCount) {
  return ClampBelow(frame - frameCount / 10);
}

}  // namespace

// The bound lambdas capture this, so the object has to live as long as the window can still call
// them. Hooks are tested when the key is pressed, not here, so they may be set after construction.
InputRouting::InputRouting(MainWindow& mainWindow)
    : mainWindow_(mainWindow), state_(mainWindow.state()), hooks_(mainWindow.hooks()) {
  mainWindow_.BindKeyAction(KeyAction::kLeavePlayback, [this] { OnLeavePlayback(); });
  mainWindow_.BindKeyAction(KeyAction::kOpenRecording, [this] { OnOpenRecording(); });
  mainWindow_.BindKeyAction(KeyAction::kTogglePlayback, [this] {
    if (hooks_.TogglePlayback) hooks_.TogglePlayback();
  });
  mainWindow_.BindKeyAction(KeyAction::kStepBack, [this] { HoldAfterToggle(StepBackTarget); });
  mainWindow_.BindKeyAction(KeyAction::kStepForward,
                            [this] { HoldAfterToggle(StepForwardTarget); });
  mainWindow_.BindKeyAction(KeyAction::kJumpForward,
                            [this] { HoldAfterToggle(JumpForwardTarget); });
  mainWindow_.BindKeyAction(KeyAction::kJumpBack, [this] { HoldAfterToggle(JumpBackTarget); });
}

void InputRouting::OnLeavePlayback() {
  // The worker has returned before the views take the window.
  state_.playbackThread.Stop();
  ShowFourView();
}

// recordPath is a full path while OpenMedia takes relative names, hence the conversion. If the
// path is not a media name the key does nothing.
void InputRouting::OnOpenRecording() {
  const std::string recording = state_.recordPath.get();
  if (store::IsMedia(recording)) {
    OpenMedia(store::RelativeName(recording));
  }
}

void InputRouting::HoldAfterToggle(int (*target)(int frame, int frameCount)) {
  // The toggle starts a playback when none runs; the key then holds it itself.
  if (hooks_.TogglePlayback) hooks_.TogglePlayback();
  // The target frame is stored before playbackHeld is raised, so whoever sees the flag finds the
  // new frame and not an older one.
  state_.holdFrame.store(target(state_.playbackFrame.load(), state_.shownFrameCount.load()));
  state_.playbackHeld.store(true);
}

// hitIndex is written on each left press, also when nothing is hit, because the release relies on
// it to tell a click from a drag. dragActive_ affects the cursor here; the release handlers do not
// consult it.
void InputRouting::OnLeftButtonDown(QPoint client) {
  const int mode = state_.ScreenMode.load();
  state_.hitIndex = AreaHit(state_.ControlRects, mode, client.x(), client.y());
  const int position = hooks_.SeekBarHit ? hooks_.SeekBarHit(client) : -1;
  // Tested before the areas count, so a press on the bar replaces whatever AreaHit found there
  // with kSeekBarArea and starts no media drag.
  if (mode == kPlaybackMode && position >= 0) {
    state_.hitIndex = kSeekBarArea;
    if (hooks_.SeekBarPress) hooks_.SeekBarPress(client, position);
    return;
  }
  const int area = state_.hitIndex;
  bool draggable = false;
  if (mode == kPlaybackMode || mode == kSingleViewMode) {
    draggable = IsStripCell(area) || area == kViewArea;
  } else if (mode == kFourViewMode) {
    draggable = area >= 0 && area < kViewArea;
  }
  if (draggable && hooks_.AreaHasMedia && hooks_.AreaHasMedia(area)) {
    dragActive_ = true;
    mainWindow_.setCursor(Qt::PointingHandCursor);
  }
}

void InputRouting::OnMouseMove(QPoint client) {
  if (dragActive_ && hooks_.AreaHasMedia && hooks_.AreaHasMedia(state_.hitIndex)) {
    mainWindow_.setCursor(Qt::PointingHandCursor);
  }
  // Runs without a pressed button too. A position of -1 tells the hook that the pointer is off the
  // bar.
  if (state_.ScreenMode.load() == kPlaybackMode && hooks_.SeekBarMove) {
    hooks_.SeekBarMove(client, hooks_.SeekBarHit ? hooks_.SeekBarHit(client) : -1);
  }
}

void InputRouting::OnLeftButtonUp(QPoint client) {
  const int pressed = state_.hitIndex;
  const int position = hooks_.SeekBarHit ? hooks_.SeekBarHit(client) : -1;
  dragActive_ = false;
  mainWindow_.setCursor(Qt::ArrowCursor);
  if (position == -1 && pressed == kNoArea) {
    return;
  }
  switch (state_.ScreenMode.load()) {
    case kPlaybackMode:
      ReleaseInPlayback(pressed, client, position);
      break;
    case kFourViewMode:
      ReleaseInFourView(pressed, client);
      break;
    case kSingleViewMode:
      ReleaseInSingleView(pressed, client);
      break;
    default:
      break;
  }
}

void InputRouting::ReleaseInPlayback(int pressed, QPoint client, int seekPosition) {
  // The buttons beside the video handle their own clicks.
  if (pressed == 21 || pressed == 22 || pressed == 23 || pressed == kNoArea) {
    return;
  }
  // While seekDrag is 1 to 3 the release belongs to the bar wherever the pointer has gone, so this
  // comes before any comparison of areas.
  if (state_.seekDrag >= 1 && state_.seekDrag <= 3) {
    if (hooks_.SeekBarRelease) hooks_.SeekBarRelease(client, seekPosition);
    return;
  }
  if (hooks_.SelectedAreaEmpty && hooks_.SelectedAreaEmpty(pressed)) {
    return;
  }
  const int released = AreaHit(state_.ControlRects, kPlaybackMode, client.x(), client.y());
  if (released == pressed && IsPane(released)) {
    // A click beside the video where a hidden pane lies leaves playback.
    OnLeavePlayback();
    return;
  }
  if (released == kViewArea && pressed == kViewArea) {
    if (hooks_.TogglePlayback) hooks_.TogglePlayback();
    return;
  }
  if (IsStripCell(released)) {
    if (released == pressed) {
      OpenStripEntry(released);
      return;
    }
    // A cell, or the seek bar left by the pointer (-2).
    if (pressed < 10) {
      DragScrollStrip(pressed, released);
      return;
    }
  }
  if (IsStripCell(pressed)) {
    // The panes are hidden under the video in playback, where the view area would win. Looking the
    // point up again as in the four view finds the pane below it.
    const int pane = AreaHit(state_.ControlRects, kFourViewMode, client.x(), client.y());
    if (IsPane(pane)) {
      // The worker has to be gone before DropOnPane shows the four view in its place.
      state_.playbackThread.Stop();
      DropOnPane(pressed, pane);
    }
  }
}

void InputRouting::ReleaseInFourView(int pressed, QPoint client) {
  if (hooks_.SelectedAreaEmpty && hooks_.SelectedAreaEmpty(pressed)) {
    return;
  }
  const int released = AreaHit(state_.ControlRects, kFourViewMode, client.x(), client.y());
  auto& panes = state_.match.fourViewSlots;
  if (released == pressed) {
    if (IsStripCell(released)) {
      OpenStripEntry(released);
    } else if (IsPane(released)) {
      // singleViewName is set before the kind is tested, so it also holds the name when the pane
      // contains a movie. An empty pane fails the .jpg test and is then ignored by OpenMedia.
      state_.match.singleViewName = panes[static_cast<std::size_t>(released - 10)];
      const std::string& name = state_.match.singleViewName;
      if (name.find(".jpg") != std::string::npos) {
        if (hooks_.ShowSingleView) hooks_.ShowSingleView(name);
      } else {
        OpenMedia(name);  // a movie: playback
      }
    }
    return;
  }
  if (IsPane(released)) {
    if (IsStripCell(pressed)) {
      DropOnPane(pressed, released);
    } else if (pressed >= 10 && pressed <= kViewArea) {
      // Exchange through slot 4, which keeps the copy.
      const auto k = static_cast<std::size_t>(released - 10);
      // Dragging pane 10 onto pane 12 gives from 0 and k 2: slot 4 takes the old slot 2, slot 2
      // takes slot 0, and slot 0 takes the copy.
      const auto from = static_cast<std::size_t>(pressed - 10);
      panes[4] = panes[k];
      panes[k] = panes[from];
      panes[from] = panes[4];
      ShowFourView();
    }
    return;
  }
  if (IsStripCell(released)) {
    DragScrollStrip(pressed, released);
  }
}

void InputRouting::ReleaseInSingleView(int pressed, QPoint client) {
  const int released = AreaHit(state_.ControlRects, kSingleViewMode, client.x(), client.y());
  if (released == pressed) {
    if (IsStripCell(released)) {
      OpenStripEntry(released);
    } else if (released >= 10 && released <= kViewArea) {
      ShowFourView();
    }
    return;
  }
  if (released == kViewArea && IsStripCell(pressed)) {
    // The thumbnail dropped on the view opens there.
    OpenStripEntry(pressed);
    return;
  }
  if (IsStripCell(released)) {
    DragScrollStrip(pressed, released);
    return;
  }
  if (IsStripCell(pressed)) {
    // A release on the picture has returned above, so a pane is reached here just where it sticks
    // out beside the picture.
    const int pane = AreaHit(state_.ControlRects, kFourViewMode, client.x(), client.y());
    if (IsPane(pane)) {
      DropOnPane(pressed, pane);
    }
  }
}

void InputRouting::DragScrollStrip(int from, int to) {
  store::MatchState& match = state_.match;
  // Dragging upwards moves on in the list: from cell 7 to cell 2 with a start of 20 gives 45.
  // Dragging from cell 1 to cell 4 with a start of 10 gives -5, which becomes 0.
  int n = std::max(match.stripStart + 5 * (from - to), 0);
  // A target past the end steps back in fives to the last group that starts on an entry.
  while (match.MatchEntry(static_cast<std::size_t>(n)).empty()) {
    n -= 5;
    if (n < 0) {
      n = 0;
      break;
    }
  }
  match.stripStart = n;
  if (hooks_.ShowStrip) hooks_.ShowStrip(n);
}

void InputRouting::DropOnPane(int cell, int pane) {
  store::MatchState& match = state_.match;
  match.fourViewSlots[static_cast<std::size_t>(pane - 10)] =
      match.MatchEntry(static_cast<std::size_t>(match.stripStart + cell));
  ShowFourView();
}

void InputRouting::OpenStripEntry(int cell) {
  const store::MatchState& match = state_.match;
  OpenMedia(match.MatchEntry(static_cast<std::size_t>(match.stripStart + cell)));
}

void InputRouting::OpenMedia(const std::string& relativeName) {
  // An empty cell or pane names nothing to open.
  if (!relativeName.empty() && hooks_.OpenMedia) hooks_.OpenMedia(relativeName);
}

void InputRouting::ShowFourView() {
  if (hooks_.ShowFourView) hooks_.ShowFourView();
}

}  // namespace tovira::window
