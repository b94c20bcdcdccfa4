#include "platform/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QStandardPaths>

namespace tovira::platform {

SingleInstance::SingleInstance(const std::string& title) {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) {
    folder = QDir::tempPath();
  }
  // The title holds spaces and slashes; its hash names the lock.
  const QByteArray key =
      QCryptographicHash::hash(QByteArray::fromStdString(title), QCryptographicHash::Sha1).toHex();
  lock_ = std::make_unique<QLockFile>(folder + "/tovira2-" + QString::fromLatin1(key) + ".lock");
  lock_->setStaleLockTime(0);  // only a lock whose process is gone counts as stale
  acquired_ = lock_->tryLock(0);
}

}  // namespace tovira::platform
