#pragma once

// The seek bar's pointer rules in playback: which position a client point
// is, what a press grabs (a trim mark or the position) and how a drag moves
// it. They change only the seek state; starting the worker is the caller's.
// GUI thread only.

#include "window/MainWindowState.h"

namespace tovira::playback {

// A press this close (exclusive) to a trim mark grabs the mark.
inline constexpr int kMarkGrabReach = 14;
// The trim marks stay at least this far apart after a drag.
inline constexpr int kMinimumMarkGap = 20;

// The seek-bar position under client point (x, y): 0..seekBarWidth within a
// band from 20 pixels above to 20 below the bar and 15 beyond either end;
// −2 strictly inside the video rectangle; −1 elsewhere.
int SeekBarHit(const window::MainWindowState& state, int x, int y);

// A press at position p ≥ 0: the drag grabs the start mark, the end mark or
// the position, and the movie holds at the frame under the pointer.
void PressSeekBar(window::MainWindowState& state, int p);
// The pointer moved to p with the button down (p < 0: it left the band,
// which ends the drag where it is).
void DragSeekBar(window::MainWindowState& state, int p);
// The button released at p; the movie stays held.
void ReleaseSeekBar(window::MainWindowState& state, int p);

}  // namespace tovira::playback
