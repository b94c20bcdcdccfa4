#pragma once

// The pure pieces of the capture loop's per-frame work: the stamps written
// into every frame, the deinterlace filter and the still timing rule.

#include <cstdint>
#include <ctime>
#include <opencv2/core.hpp>

namespace tovira::capture {

// What the stamps write; the capture size comes from the settings.
struct StampOptions {
  int width = 0;   // W of the capture size setting
  int height = 0;  // H of the capture size setting
  bool writeId = false;
  bool writeDate = false;
  int id = 0;
};

// Writes the date box (top right) and the time box (bottom right) when
// `writeDate`, and the ID box (top left) when `writeId`: black text on filled
// white boxes. The boxes are placed from the capture size setting, not from
// the frame, so parts that fall outside a smaller frame are clipped.
void StampFrame(cv::Mat& frame, const StampOptions& options, const std::tm& localTime);

// Replaces the odd rows of three bands by the average of their neighbours,
// in place, sparing the stamp boxes: the middle band (rows 21, 23, …) over
// the whole width, then the top band (rows 1–17) between the ID and date
// boxes, then the bottom band (the 9 odd rows above the last two) left of the
// time box. A band the frame is too small for is skipped. Only 8-bit
// three-channel frames are filtered.
void Deinterlace(cv::Mat& frame);

// Writes into `destination` (already of `source`'s size and type) what
// copying `source` and then deinterlacing the copy gives, in one pass over
// the picture instead of two.
void DeinterlacedCopy(const cv::Mat& source, cv::Mat& destination);

// A still asked for at `elapsedMs` into the run is taken when more than a
// second has passed since the last one (`lastStillMs`, 0 at the start of a
// run, so a request in the first second is dropped).
bool StillDue(std::int64_t elapsedMs, std::int64_t lastStillMs);

}  // namespace tovira::capture
