#pragma once

// Recordings cut off by a crash. The movie writer completes a movie's header
// (its length, its packet count) and adds its index only when the movie is
// closed; a station that is killed or loses power while recording leaves a
// movie whose frames are all on disk but whose header still says "nothing
// yet", so readers find no length and no frames in it. The repair copies
// those frames as they are (no new encoding) into a complete movie, which
// then takes the broken one's place.
//
// Both run on the calling thread; the check reads the header only, the repair
// reads and writes the whole file once.

#include <string>

namespace tovira::capture {

enum class MovieCondition {
  kComplete,    // the movie tells its length: nothing to do
  kCutOff,      // the movie's header was never completed: its length cannot be read
  kUnreadable,  // no movie that can be read (not a movie, or damaged in its header)
};

struct MovieCheck {
  MovieCondition condition = MovieCondition::kUnreadable;
  std::string why;  // for kUnreadable: what is wrong, for the user
};

// Looks at the header of the movie at `path` (WMV2 in ASF, or for a name
// that ends with ".mp4" H.264 in fragmented MP4, as the station records; an
// MP4 is complete when it ends with the fragments' index that closing it
// writes): cheap enough to run over every temporary recording at start.
MovieCheck CheckMovie(const std::string& path);

enum class RepairResult {
  kRepaired,   // `path` is now a complete movie holding the frames found
  kNotNeeded,  // the movie was complete; it is left as it was
  kFailed,     // `path` is left as it was
};

struct RepairOutcome {
  RepairResult result = RepairResult::kFailed;
  int frames = 0;   // the frames the repaired movie holds
  std::string why;  // for kFailed: what stood in the way, for the user
};

// Repairs the cut-off movie at `path`: its frames, in order and with times
// that rise by a frame each where the file lost them, are copied into a new
// movie under store::InProgressPath(path) (created 0600, never over an
// existing file), which is put on disk and then renamed over `path`. Frames
// damaged at the end (the last one cut short) or in the middle are left out.
// A repair that fails removes its own in-progress file and leaves `path` as it
// was; so does a movie that holds no frame to keep.
RepairOutcome RepairMovie(const std::string& path);

}  // namespace tovira::capture
