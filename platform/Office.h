#pragma once

// The office side of printing: a spreadsheet application that takes a
// picture into a copy of a template, and the desktop's default application
// for a document. Behind interfaces so that tests can record what the
// station asked for.

#include <string>

namespace tovira::platform {

// Where the picture goes on the sheet, in points from the sheet's top-left.
struct PictureFrame {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
};

class SpreadsheetAutomation {
 public:
  virtual ~SpreadsheetAutomation() = default;
  // Shows the spreadsheet application, opens a new document from
  // `templatePath` (the template itself is never written) and inserts the
  // picture file `picturePath` into its active sheet at `frame`, embedded in
  // the document, not linked. Returns "" on success, else a message for the
  // user that names the step that failed. Blocks until done or until a step
  // has overrun its deadline; never called on the GUI thread.
  virtual std::string InsertPicture(const std::string& templatePath, const std::string& picturePath,
                                    const PictureFrame& frame) = 0;
  // Asks a hand-over under way, and every later one, to give up at once
  // (the station is ending). Any thread.
  virtual void Cancel() {}
};

class DocumentOpener {
 public:
  virtual ~DocumentOpener() = default;
  // Opens `path` with the desktop's default application; false when the
  // desktop refused. GUI thread only.
  virtual bool Open(const std::string& path) = 0;
};

// QDesktopServices on a local file.
class DesktopDocumentOpener final : public DocumentOpener {
 public:
  bool Open(const std::string& path) override;
};

}  // namespace tovira::platform
