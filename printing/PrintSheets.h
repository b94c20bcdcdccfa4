#pragma once

// The composite print sheets: two or four pictures of the four view scaled to
// one cell size and set on a white canvas with 10-pixel bands between them.
// Pictures only (OpenCV), no widget: any thread.

#include <array>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace tovira::printing {

// The panes of the four view: slots 0 to 3.
inline constexpr std::size_t kPaneCount = 4;

enum class SheetKind { kLeftTwo = 0, kUpperTwo = 1, kFour = 2 };

// One print command: the panes it uses and its files in the working folder.
struct PrintCommand {
  SheetKind kind;
  std::vector<int> usedSlots;
  const char* sheetName;
  const char* spreadsheetTemplate;
  const char* macroDocument;
};

const PrintCommand& SheetFor(SheetKind kind);

// Scales `picture` to width x height (bilinear) and copies it into `canvas`
// with its top-left corner at (x, y), clipped to the canvas.
void PastePicture(cv::Mat& canvas, const cv::Mat& picture, int x, int y, int width, int height);

// The sheet of `kind` from the pictures of the four view's panes (an empty
// picture leaves its cell white). The cell size is that of the first
// picture the sheet uses that is not empty, slot 0 first; empty when the
// sheet uses no picture at all.
cv::Mat ComposeSheet(SheetKind kind, const std::array<cv::Mat, kPaneCount>& pictures);
// The same into `canvas`, whose buffer is used again when it has the size;
// false (and `canvas` unchanged in meaning) when no slot the sheet uses holds a picture.
bool ComposeSheetInto(SheetKind kind, const std::array<cv::Mat, kPaneCount>& pictures,
                      cv::Mat& canvas);

struct SheetFile {
  std::string path;   // the sheet's path in the working folder
  std::string error;  // "" when the sheet was written
};

// Reads the panes' pictures from the store below `workDir`, composes the
// sheet and writes it as a JPEG under its name in `workDir`, replacing the
// earlier one only once the new one is complete.
SheetFile WriteSheet(SheetKind kind, const std::string& workDir,
                     const std::array<std::string, kPaneCount>& panes);

}  // namespace tovira::printing
