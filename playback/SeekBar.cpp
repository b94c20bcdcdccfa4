#include "playback/SeekBar.h"

#include <algorithm>

#include "playback/PlaybackWorker.h"

namespace tovira::playback {
namespace {

enum SeekDrag : int { kNoDrag = 0, kStartMark = 1, kPosition = 2, kEndMark = 3 };

// The band around the bar in which the pointer keeps a drag.
constexpr int kBandAbove = 20;
constexpr int kBandBelow = 20;
constexpr int kBandBeside = 15;

int FrameAt(const window::MainWindowState& state, int p) {
  return PixelToFrame(p, state.shownFrameCount.load(), state.seekBarWidth);
}

}  // namespace

int SeekBarHit(const window::MainWindowState& state, int x, int y) {
  const int left = state.seekBarLeft;
  const int width = state.seekBarWidth;
  if (y >= state.seekBarTop - kBandAbove &&
      y < state.seekBarTop + state.seekBarHeight + kBandBelow) {
    if (x >= left - kBandBeside && x <= left + width + kBandBeside) {
      return std::clamp(x - left, 0, std::max(width, 0));
    }
    return -1;
  }
  const window::Rect& video = state.videoRect;
  if (x > video.left && x < video.left + video.width && y > video.top &&
      y < video.top + video.height) {
    return -2;
  }
  return -1;
}

void PressSeekBar(window::MainWindowState& state, int p) {
  const int trimStart = state.trimStart.load();
  const int trimEnd = state.trimEnd.load();
  // The start mark wins when both are in reach.
  if (trimStart - kMarkGrabReach < p && p < trimStart + kMarkGrabReach) {
    state.seekDrag = kStartMark;
    state.seekGrabOffset = trimStart - p;
  } else if (trimEnd - kMarkGrabReach < p && p < trimEnd + kMarkGrabReach) {
    state.seekDrag = kEndMark;
    state.seekGrabOffset = trimEnd - p;
  } else {
    state.seekDrag = kPosition;
  }
  state.holdFrame.store(FrameAt(state, p));
  state.playbackHeld.store(true);
}

void DragSeekBar(window::MainWindowState& state, int p) {
  if (state.seekDrag == kNoDrag) {
    return;
  }
  if (p < 0) {
    state.seekDrag = kNoDrag;
    return;
  }
  if (state.seekDrag == kStartMark) {
    const int limit = state.trimEnd.load() - kMinimumMarkGap;
    state.trimStart.store(std::max(std::min(p + state.seekGrabOffset, limit), 0));
  } else if (state.seekDrag == kEndMark) {
    // No upper limit: the painter clamps the end mark to the bar.
    state.trimEnd.store(
        std::max(p + state.seekGrabOffset, state.trimStart.load() + kMinimumMarkGap));
  }
  // The frame under the pointer is shown, also while a mark is dragged.
  state.holdFrame.store(std::max(std::min(FrameAt(state, p), state.shownFrameCount.load() - 1), 0));
}

void ReleaseSeekBar(window::MainWindowState& state, int p) {
  if (state.seekDrag == kNoDrag) {
    return;
  }
  if (p >= 0) {
    state.holdFrame.store(FrameAt(state, p));
  }
  state.seekDrag = kNoDrag;
}

}  // namespace tovira::playback
