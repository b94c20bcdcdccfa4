/*
 * Runs a print command in two halves, one on a worker and one on the GUI thread. OnPrint copies
 * what the print needs into a PrintJob and starts the worker, where RunPrintJob writes the sheet
 * and tries the spreadsheet template. Its PrintOutcome comes back through inbox_ to Finish, which
 * opens a document, records the audit entry and shows messages. The worker uses the spreadsheet
 * object that Stop cancels, so the destructor waits for the runs before the members go.
 */
#include "printing/Printing.h"

#include <filesystem>

#include "platform/CalcBridge.h"
#include "window/ControlIds.h"
#include "window/MainWindowState.h"

namespace tovira::printing {
namespace {

bool IsFile(const std::filesystem::path& path) {
  // With an error code a failed lookup counts as "no file" instead of throwing on the worker.
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

}  // namespace

platform::PictureFrame FrameFor(const std::string& sheetPath) {
  // The rule looks at the sheet's own name: "2pics_upper.jpg" does not hold "2pics.jpg".
  const std::string name = std::filesystem::path(sheetPath).filename().string();
  if (name.find("2pics.jpg") != std::string::npos) {
    return {10.0, 10.0, 236.0, 358.0};
  }
  return {10.0, 10.0, 322.5, 242.5};
}

PrintOutcome RunPrintJob(const PrintJob& job, platform::SpreadsheetAutomation& spreadsheet) {
  const SheetFile sheet = WriteSheet(job.kind, job.workDir, job.panes);
  if (!sheet.error.empty()) {
    // No stale sheet of an earlier print is handed over.
    return {sheet.error, {}, {}, {}};
  }
  const PrintCommand& command = SheetFor(job.kind);
  const std::filesystem::path folder(job.workDir);
  const std::filesystem::path spreadsheetTemplate = folder / command.spreadsheetTemplate;
  if (IsFile(spreadsheetTemplate)) {
    // An empty string means success. A failure is reported as it is; the macro document is not
    // tried after it.
    std::string failure =
        spreadsheet.InsertPicture(spreadsheetTemplate.string(), sheet.path, FrameFor(sheet.path));
    // Read before the return moves `failure` away, as the braces are evaluated from left to right.
    const bool handed = failure.empty();
    return {std::move(failure), {}, sheet.path, handed ? spreadsheetTemplate.string() : ""};
  }
  const std::filesystem::path macroDocument = folder / command.macroDocument;
  if (IsFile(macroDocument)) {
    // handedTo is filled in ahead of the opening; Finish drops it again when the desktop cannot
    // open the document.
    return {{}, macroDocument.string(), sheet.path, macroDocument.string()};
  }
  return {kNoDocumentsMessage, {}, sheet.path, {}};
}

Printing::Printing(window::MainWindow& mainWindow,
                   std::unique_ptr<platform::SpreadsheetAutomation> spreadsheet,
                   std::unique_ptr<platform::ShellOpen> opener)
    : QObject(&mainWindow),
      mainWindow_(mainWindow),
      spreadsheet_(std::move(spreadsheet)),
      opener_(std::move(opener)) {}

Printing::~Printing() {
  Stop();
  // What the run uses goes with this object: a run left behind is waited for.
  worker_.WaitForAllRuns();
}

bool Printing::Stop() {
  // Cancel comes first, so that a run inside InsertPicture can return while the worker's Stop
  // waits for it.
  spreadsheet_->Cancel();
  return worker_.Stop();
}

void Printing::OnPrint(SheetKind kind) {
  if (Running()) {
    mainWindow_.prompts().ShowMessage(kPrintRunningMessage);
    return;
  }
  // The job holds copies, so the worker reads nothing of the window's state, which may change
  // during the run.
  PrintJob job;
  job.kind = kind;
  job.workDir = mainWindow_.state().workDir;
  for (std::size_t slot = 0; slot < kPaneCount; ++slot) {
    job.panes[slot] = mainWindow_.state().match.fourViewSlots[slot];
  }
  // The run borrows this pointer; it stays valid because the destructor waits for the runs before
  // spreadsheet_ is destroyed.
  platform::SpreadsheetAutomation* spreadsheet = spreadsheet_.get();
  worker_.Start([this, job, spreadsheet](const window::RunToken& /*token*/) {
    PrintOutcome outcome = RunPrintJob(job, *spreadsheet);
    inbox_.Post([this, outcome = std::move(outcome)] { Finish(outcome); });
  });
}

void Printing::Finish(const PrintOutcome& outcome) {
  bool handed = !outcome.handedTo.empty();
  if (!outcome.openDocument.empty() && !opener_->Open(outcome.openDocument)) {
    handed = false;
    mainWindow_.prompts().ShowMessage("The document " + outcome.openDocument +
                                      " cannot be opened: the desktop has no application for it.");
  }
  // Only a sheet that reached a template or an opened document is audited, hence after the attempt
  // to open.
  if (handed) {
    if (const auto failure = window::RecordAudit(
            mainWindow_.state(),
            {store::AuditKind::kPrint, -1, outcome.sheet, -1, -1, outcome.handedTo})) {
      mainWindow_.prompts().ShowMessage(*failure);
    }
  }
  if (!outcome.message.empty()) {
    mainWindow_.prompts().ShowMessage(outcome.message);
  }
}

Printing& InstallPrinting(window::MainWindow& mainWindow,
                          std::unique_ptr<platform::SpreadsheetAutomation> spreadsheet,
                          std::unique_ptr<platform::ShellOpen> opener) {
  if (!spreadsheet) {
    spreadsheet = std::make_unique<platform::LibreOfficeCalc>(platform::StationCalcBridgeOptions());
  }
  if (!opener) {
    opener = std::make_unique<platform::DesktopShellOpen>();
  }
  // The window deletes it as its QObject parent. The three commands keep the bare pointer, so they
  // must not run after that.
  auto* printing = new Printing(mainWindow, std::move(spreadsheet), std::move(opener));
  mainWindow.RegisterCommand(window::kPrintFourItem,
                             [printing] { printing->OnPrint(SheetKind::kFour); });
  mainWindow.RegisterCommand(window::kPrintLeftTwoItem,
                             [printing] { printing->OnPrint(SheetKind::kLeftTwo); });
  mainWindow.RegisterCommand(window::kPrintUpperTwoItem,
                             [printing] { printing->OnPrint(SheetKind::kUpperTwo); });
  return *printing;
}

}  // namespace tovira::printing
