/*
 * Puts the station's messages and questions to the user through Qt's modal dialogs, or settles
 * them without a window while the unattended flag is set. Each QtPrompts method tests that flag
 * before it builds a dialog, so an unattended call returns at once with what a user who declines
 * would have given. The base class bodies decline in the same way, which leaves ShowMessage as the
 * one method a subclass must supply.
 */
#include "platform/Prompts.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <cstdio>

namespace tovira::platform {

bool Prompts::AskYesNo(const std::string& /*text*/, const std::string& /*caption*/) {
  return false;
}

std::optional<std::string> Prompts::AskSaveFileName(const std::string& /*proposedName*/,
                                                    const std::string& /*defaultExtension*/,
                                                    const std::string& /*filter*/) {
  return std::nullopt;
}

void QtPrompts::ShowMessage(const std::string& text, const std::string& caption) {
  if (unattended_) {
    std::fprintf(stderr, "tovira2: %s\n", text.c_str());
    return;
  }
  QMessageBox::information(parent_, QString::fromStdString(caption), QString::fromStdString(text),
                           QMessageBox::Ok);
}

bool QtPrompts::AskYesNo(const std::string& text, const std::string& caption) {
  if (unattended_) {
    std::fprintf(stderr, "tovira2: not asked, answered No: %s\n", text.c_str());
    return false;
  }
  // The last argument makes No the default button, so a stray Enter declines. Comparing with Yes
  // turns every other way of closing the box into false.
  return QMessageBox::question(parent_, QString::fromStdString(caption),
                               QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

std::optional<std::string> QtPrompts::AskSaveFileName(const std::string& proposedName,
                                                      const std::string& defaultExtension,
                                                      const std::string& filter) {
  if (unattended_) {
    return std::nullopt;
  }
  QFileDialog dialog(parent_);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QString::fromStdString(defaultExtension));
  // "movie(*.wmv)|*.wmv||": the part before the first bar names the files.
  const QString text = QString::fromStdString(filter);
  // Skipping empty parts drops what the closing bars leave: the example gives "movie(*.wmv)" and
  // "*.wmv". A filter made only of bars gives no parts at all, hence the test before front().
  const QStringList parts = text.split(QLatin1Char('|'), Qt::SkipEmptyParts);
  dialog.setNameFilter(parts.isEmpty() ? text : parts.front());
  dialog.selectFile(QString::fromStdString(proposedName));
  // Qt's own dialog asks before overwriting an existing file.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
    return std::nullopt;
  }
  return dialog.selectedFiles().front().toStdString();
}

std::optional<std::string> QtPrompts::ChooseFolder(const std::string& title,
                                                   const std::string& startFolder) {
  if (unattended_) {
    return std::nullopt;
  }
  // Qt reports a cancelled chooser as an empty string, which becomes nullopt below.
  const QString chosen = QFileDialog::getExistingDirectory(parent_, QString::fromStdString(title),
                                                           QString::fromStdString(startFolder),
                                                           QFileDialog::ShowDirsOnly);
  if (chosen.isEmpty()) {
    return std::nullopt;
  }
  return chosen.toStdString();
}

}  // namespace tovira::platform
