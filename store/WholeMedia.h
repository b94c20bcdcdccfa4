#pragma once

// Whether a medium of the store is whole: written to its end, not cut short
// by a full disk, a pulled cable or a crash. Read from the file's own
// structure, without decoding pictures: a still must run from its start
// marker through its segments and coded data to its end marker; a movie's
// top-level objects (ASF), chunks (AVI) or boxes (MP4) must each be complete
// and together fill the file exactly, an ASF header must state that very
// size, and an MP4 must end with the index its writer adds when the movie is
// completed. Any thread; reads the file once.

#include <string>

namespace tovira::store {

// True when the still (".jpg") reaches its end marker.
bool IsWholeJpeg(const std::string& path);
// True when the movie's container (".wmv" as ASF, ".avi" as RIFF, ".mp4" as
// fragmented MP4) is complete.
bool IsWholeMovieContainer(const std::string& path);

}  // namespace tovira::store
