#pragma once

// What a station that did not end properly (killed, a power cut) left in its
// working folder, taken care of at the next start before the index is
// rebuilt. Files it was writing under in-progress names are incomplete by
// their names and go. A recording it was making lacks the end the writer
// adds when the recording stops: it is repaired, so that it plays with its
// length, and then goes to the trash as every recording that was not kept
// goes at the end of the station; the user is told once, by name, where to
// find it. GUI thread only, before the window takes input.

#include <string>
#include <string_view>
#include <vector>

#include "platform/Prompts.h"
#include "platform/Trash.h"

namespace tovira::app {

// True for the name of a file the station writes in a year folder of the
// store until it is complete: "~" and a media name with its dots made "-",
// then ".part", and for movies written through the movie library their
// container's extension, with ".new" before it for a copy that replaces a
// movie ("~0000123420240310090507-wmv.part.asf",
// "~0000123420240310090507-mp4.part.new.mp4").
bool IsStoreInProgressName(std::string_view fileName);

// True for the name of an archive object (or its record, or its encoded
// stream) that the archive queue writes until it is complete:
// "<name>.dcm.part", "<name>.dcm.info.part", "<name>.dcm.stream.part".
bool IsQueueInProgressName(std::string_view fileName);

// A temporary recording the start found cut off.
struct CutOffRecording {
  std::string path;
  bool repaired = false;
  std::string why;  // why it could not be repaired
  bool inTrash = false;
};

struct LeftoversReport {
  std::vector<std::string> removed;  // in-progress files removed
  std::vector<CutOffRecording> recordings;
};

// Removes the in-progress files from the year folders of the store below
// `workDir` and from its archive queue (nothing else, and nothing outside
// those folders), then repairs every temporary recording there that was cut
// off and moves it to `trash` (a recording that cannot be repaired goes
// there as it is). Says in one message through `prompts` which recordings
// were cut off, what became of them and that they can be restored from the
// trash; says nothing when nothing was cut off.
LeftoversReport ClearLeftovers(const std::string& workDir, platform::Trash& trash,
                               platform::Prompts& prompts);

// The message of ClearLeftovers for `recordings` (not empty).
std::string CutOffRecordingsMessage(const std::vector<CutOffRecording>& recordings);

}  // namespace tovira::app
