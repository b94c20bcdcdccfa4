#include "platform/Trash.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QString>

namespace tovira::platform {

bool FreedesktopTrash::MoveToTrash(const std::string& path) {
  // The home trash lives in the user's data folder, which a fresh account
  // may not have yet; the trash itself is made on first use.
  QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
  return QFile::moveToTrash(QString::fromStdString(path));
}

bool MoveToRecycleBin(const std::string& path, Trash& trash, Prompts& prompts) {
  // A trash that throws has not moved the file: the caller goes on (the end
  // of the station still saves the settings after it).
  bool moved = false;
  try {
    moved = trash.MoveToTrash(path);
  } catch (...) {
    moved = false;
  }
  if (moved) {
    return true;
  }
  prompts.ShowMessage(path + " can't be deleted.");
  return false;
}

}  // namespace tovira::platform
