#include "platform/Prompts.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QString>

namespace tovira::platform {

void QtPrompts::ShowMessage(const std::string& text, const std::string& caption) {
  QMessageBox::information(parent_, QString::fromStdString(caption), QString::fromStdString(text),
                           QMessageBox::Ok);
}

std::optional<std::string> QtPrompts::ChooseFolder(const std::string& title,
                                                   const std::string& startFolder) {
  const QString chosen = QFileDialog::getExistingDirectory(
      parent_, QString::fromStdString(title), QString::fromStdString(startFolder),
      QFileDialog::ShowDirsOnly);
  if (chosen.isEmpty()) {
    return std::nullopt;
  }
  return chosen.toStdString();
}

}  // namespace tovira::platform
