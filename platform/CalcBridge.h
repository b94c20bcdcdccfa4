#pragma once

// The spreadsheet hand-over on LibreOffice Calc. The UNO work runs in the
// program tovira2-calc (beside the station's binary in a build, in
// /usr/lib/tovira2 when installed); this side starts it, with LibreOffice's
// program folder on its library path (the office's libraries are private to
// it, so the bridge carries no search path of its own), then
// follows the steps it reports and kills it when a step overruns its
// deadline, so that an office application that hangs or dies can neither
// block nor crash the station. LibreOffice itself stays running for the user.

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "platform/Office.h"

namespace tovira::platform {

struct CalcBridgeOptions {
  // The tovira2-calc program.
  std::string bridgePath;
  // LibreOffice's program, only looked for: without it the hand-over is
  // refused at once. The bridge starts the office from its own fixed path.
  std::string officeProgram = "/usr/lib/libreoffice/program/soffice";
  // The pipe LibreOffice listens on; one that already listens is used.
  std::string pipeName;
  // Given to the bridge after the usual arguments (tests: --headless ...).
  std::vector<std::string> extraArguments;
  // Connecting includes a cold start of the office application.
  std::chrono::milliseconds connectDeadline{std::chrono::seconds(90)};
  std::chrono::milliseconds stepDeadline{std::chrono::seconds(60)};
};

// The bridge of the running station (beside its binary, else in
// ../lib/tovira2 from it) and the user's own pipe.
CalcBridgeOptions StationCalcBridgeOptions();

class LibreOfficeCalc final : public SpreadsheetAutomation {
 public:
  explicit LibreOfficeCalc(CalcBridgeOptions options) : options_(std::move(options)) {}
  // Any thread but the GUI thread: it blocks for the whole hand-over.
  std::string InsertPicture(const std::string& templatePath, const std::string& picturePath,
                            const PictureFrame& frame) override;
  void Cancel() override { cancelled_.store(true); }

  // The process group of the office application the last hand-over started,
  // or 0 when it found one running (tests stop it with this).
  int startedOffice() const { return startedOffice_; }

 private:
  CalcBridgeOptions options_;
  int startedOffice_ = 0;
  std::atomic<bool> cancelled_{false};
};

}  // namespace tovira::platform
