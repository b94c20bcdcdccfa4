#include "platform/Prompts.h"

#include <QMessageBox>
#include <QString>

namespace tovira::platform {

void QtPrompts::ShowMessage(const std::string& text, const std::string& caption) {
  QMessageBox::information(parent_, QString::fromStdString(caption), QString::fromStdString(text),
                           QMessageBox::Ok);
}

}  // namespace tovira::platform
