/*
 * Hands a local file to the desktop's default application and returns whether the request was
 * accepted.
 */
#include "platform/Office.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace tovira::platform {

bool DesktopDocumentOpener::Open(const std::string& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

}  // namespace tovira::platform
