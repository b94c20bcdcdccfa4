#pragma once

// A camera whose reads return within a bound. A camera read can block for
// as long as the driver likes (a grabber that stops streaming, a device that
// hangs); the capture run must still see a stop within a frame or two, so
// that the window never waits on a driver. The reads run on a thread of the
// wrapper's own; a read that has not finished within the bound reports
// failure, and its frame is taken by a later read.

#include <chrono>
#include <memory>

#include "platform/Camera.h"

namespace tovira::platform {

// Wraps `camera` (which must be open to be read). The size and open state
// are taken once, here; the wrapped camera is then only read on the wrapper's
// thread. When the wrapper goes while a read hangs, that thread keeps the
// camera and lets it go once the read returns.
std::unique_ptr<Camera> WithBoundedReads(std::unique_ptr<Camera> camera,
                                         std::chrono::milliseconds bound);

}  // namespace tovira::platform
