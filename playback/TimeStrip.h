#pragma once

// The time strip above the video (control 1030): in live capture the time
// recorded so far with a dot that blinks once a second and, once the
// recording has lost frames (the computer or the disk could not keep up),
// their number after a minus ("01:23 -12"); in playback the position and the
// length of the movie. Draws into the strip's canvas; any
// thread may run it on a canvas no other thread touches meanwhile.

#include <QColor>
#include <QImage>
#include <cstdint>
#include <string>

namespace tovira::playback {

struct TimeStripInput {
  int screenMode = 0;
  int videoWidth = 0;  // W of videoRect; the dot sits left of its middle
  int captureElapsedMs = 0;
  std::int64_t droppedFrames = 0;  // of the recording under way
  // Frame times of 1 / fps s (the playback worker's positions), so that they
  // read as real time even in a movie whose capture loop ran slow.
  int playbackFrame = 0;
  int shownFrameCount = 0;
  int fps = 30;  // positive
  QColor faceColour = QColor(240, 240, 240);
};

// The text the strip shows: "mm:ss" recorded (mode 0; "mm:ss -n" when n
// frames were lost), "mm:ss/mm:ss" (mode 1), empty in the other modes.
std::string TimeStripText(const TimeStripInput& input);

// Draws the strip: its (0, 0, W, 21) filled with the face colour, then the
// text in the middle glyphs at x = 18·i and in mode 0 the dot (red on odd
// seconds, light grey on even ones).
void DrawTimeStrip(QImage& canvas, const TimeStripInput& input);

}  // namespace tovira::playback
