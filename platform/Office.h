#pragma once

// The office side of printing: a spreadsheet application that takes a
// picture into a copy of a template. Behind an interface so that tests can
// record what the station asked for. (A macro document goes to the desktop's
// default application through platform/ShellOpen.)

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

}  // namespace tovira::platform
