#pragma once

// The print commands of the menu: "印刷:全４(Excel)" (32807), "印刷:左２(Excel)"
// (32808) and "印刷:上２(Excel)" (32811). Each composes its sheet from the
// four view and hands it to the spreadsheet template, or opens the macro
// document, or says that neither exists.
//
// The sheet is composed and handed over on a worker, because a cold start of
// the office application takes seconds and the live picture must go on. The
// worker gets the panes and the working folder when it starts and touches no
// widget; what it ends with (a message, a document to open) is carried out on
// the GUI thread. One print at a time: a second command while one runs is
// refused with a message.

#include <QObject>
#include <array>
#include <atomic>
#include <memory>
#include <string>

#include "platform/GuiInbox.h"
#include "platform/Office.h"
#include "platform/ShellOpen.h"
#include "printing/PrintSheets.h"
#include "window/MainWindow.h"
#include "window/WorkerThread.h"

namespace tovira::printing {

inline constexpr const char* kNoDocumentsMessage = "no documents!( excel, word)";
inline constexpr const char* kPrintRunningMessage =
    "The last print is still being handed to LibreOffice Calc. Try again when it has ended.";

// What a print ends with, carried out on the GUI thread.
struct PrintOutcome {
  std::string message;       // shown to the user when not empty
  std::string openDocument;  // opened with the desktop's application when not empty
  std::string sheet;         // the sheet written, when one was
  std::string handedTo;      // the template it went into, or the document opened
};

struct PrintJob {
  SheetKind kind = SheetKind::kFour;
  std::string workDir;
  std::array<std::string, kPaneCount> panes;
};

// Where the picture goes on the sheet, in points: the upright left-two sheet
// ("2pics.jpg") is 236 x 358, the others 322.5 x 242.5; 10 pt from the corner.
platform::PictureFrame FrameFor(const std::string& sheetPath);

// Composes and writes the sheet, then hands it to the spreadsheet template
// when it exists, else names the macro document to open, else says there is
// neither. Never on the GUI thread when `spreadsheet` is the real one.
PrintOutcome RunPrintJob(const PrintJob& job, platform::SpreadsheetAutomation& spreadsheet);

class Printing final : public QObject {
 public:
  Printing(window::MainWindow& mainWindow,
           std::unique_ptr<platform::SpreadsheetAutomation> spreadsheet,
           std::unique_ptr<platform::ShellOpen> opener);
  ~Printing() override;

  // GUI thread.
  void OnPrint(SheetKind kind);
  // True while a print is between its start and its return.
  bool Running() const { return !worker_.IsNone(); }
  // Asks a running hand-over to give up and waits until it has returned, at
  // most a second: false when it has not (the office application is left to
  // finish it).
  bool Stop();

 private:
  void Finish(const PrintOutcome& outcome);

  window::MainWindow& mainWindow_;
  std::unique_ptr<platform::SpreadsheetAutomation> spreadsheet_;
  std::unique_ptr<platform::ShellOpen> opener_;
  platform::GuiInbox inbox_;
  std::atomic<bool> printRunning_{false};
  // Last, so that a run is joined before anything it uses goes.
  window::WorkerThread worker_{printRunning_};
};

// Creates the window's printing (owned by `mainWindow`) and registers the three
// print commands. Null arguments mean LibreOffice Calc through the bridge
// beside the station's binary and the desktop's default application.
Printing& InstallPrinting(window::MainWindow& mainWindow,
                          std::unique_ptr<platform::SpreadsheetAutomation> spreadsheet = nullptr,
                          std::unique_ptr<platform::ShellOpen> opener = nullptr);

}  // namespace tovira::printing
