#pragma once

// All state of a running station: the main window's fields and the
// process-wide values, under their own names. The main dialog owns the one
// instance. Plain fields are GUI-thread only; what workers poll or publish is
// atomic or behind a mutex.

#include <QColor>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/AuditLog.h"
#include "store/ConfigTable.h"
#include "store/Examinations.h"
#include "store/MediaIndex.h"
#include "store/PatientRecord.h"
#include "window/WorkerThread.h"

namespace tovira::window {

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool Contains(int x, int y) const {
    return x >= left && x < left + width && y >= top && y < top + height;
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A text one thread writes and another reads.
class SharedString final {
 public:
  std::string get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(std::string value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  std::string value_;
};

enum ScreenModeValue : int {
  kLiveMode = 0,
  kPlaybackMode = 1,
  kFourViewMode = 2,
  kSingleViewMode = 3
};

inline constexpr std::size_t kControlRectCount = 27;

// What a capture run is waiting on where no bound can be put on the wait; the
// window names it when the run does not answer a stop in time.
enum class RunWait : int { kNothing = 0, kCamera = 1, kDisk = 2 };

struct MainWindowState {
  explicit MainWindowState(std::string workDirectory)
      : workDir(std::move(workDirectory)), index(workDir) {}

  // Process-wide.
  const std::string workDir;
  store::ConfigTable ConfigTable;
  store::MediaIndex index;
  store::AuditLog audit{workDir};  // "audit.log": who made, moved or sent which medium
  std::atomic<int> ScreenMode{kFourViewMode};
  int cameraCount = 0;
  std::vector<std::string> cameraNames;  // the camera menu shows them after "Camera n"
  QColor faceColour;
  SharedString recordPath;
  SharedString playPath;
  SharedString trimPath;
  store::MatchState match;  // MatchList, the counters, fourViewSlots, singleViewName, stripStart
  int hitIndex = -1;
  // The medium (full path) a picture menu was opened on: its command acts on
  // this one, whatever the area shows once the menu has closed.
  std::string menuMedia;

  // Layout results (GUI thread).
  int clientWidth = 0;
  int clientHeight = 0;
  Rect videoRect;
  int seekBarLeft = 0;
  int seekBarTop = 0;
  std::atomic<int> seekBarWidth{0};  // also read by the playback worker
  int seekBarHeight = 29;
  std::array<Rect, kControlRectCount> ControlRects{};

  // Main-window fields.
  std::atomic<int> currentId{0};
  std::atomic<bool> captureRunning{false};
  std::atomic<bool> playbackRunning{false};
  std::atomic<bool> stillRequested{false};
  std::atomic<bool> refreshPending{false};
  int cameraRestartTicks = 0;
  std::atomic<int> captureElapsedMs{0};
  // Frames of the recording under way that its movie lost (the time strip
  // shows them); set by the capture run.
  std::atomic<std::int64_t> captureDroppedFrames{0};
  std::atomic<RunWait> captureWaitingOn{RunWait::kNothing};
  std::atomic<int> playbackFrame{0};
  std::atomic<int> shownFrameCount{0};
  std::atomic<int> trimStart{0};
  std::atomic<int> trimEnd{0};
  std::atomic<bool> playbackHeld{false};
  std::atomic<int> holdFrame{0};
  int seekDrag = 0;  // 0 none, 1 start mark, 2 position, 3 end mark
  int seekGrabOffset = 0;
  int lastSearchDate = -1;
  std::string chosenMoviePath;
  int lastNewId = 0;
  // The worklist entry chosen on the ID keypad now open, with the ID it gave;
  // it becomes the examination's patient only if the keypad closes on that ID.
  std::optional<std::pair<int, store::PatientRecord>> pickedPatient;
  // "examinations.txt": every examination begun, with the worklist's patient
  // when it was picked; the archive sends each medium under its own.
  store::ExaminationBook examinations{workDir};

  // Last, so that they are joined before any field a run uses goes.
  WorkerThread captureThread{captureRunning};
  WorkerThread playbackThread{playbackRunning};

  // Resets the seek state: both marks at the ends, the position at the start.
  void ResetSeekState() {
    seekDrag = 0;
    trimStart.store(0);
    trimEnd.store(seekBarWidth);
    playbackFrame.store(0);
  }
};

// Records `event` in the audit trail. When the trail cannot be written, the
// message for the user, given once until it can be written again.
inline std::optional<std::string> RecordAudit(MainWindowState& state, store::AuditEvent event) {
  state.audit.Record(std::move(event));
  return state.audit.TakeFailure();
}

}  // namespace tovira::window
