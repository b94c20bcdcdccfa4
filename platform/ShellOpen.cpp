/*
 * Opens a local file through Qt's desktop services, as a file URL so that '#' or '%' in its name
 * survives.
 */
#include "platform/ShellOpen.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace tovira::platform {

bool DesktopShellOpen::Open(const std::string& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

}  // namespace tovira::platform
