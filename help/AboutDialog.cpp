/*
 * Builds a small dialog, an icon beside a centred line of text with OK below, and opens it from a
 * menu command. Each command makes a new dialog on the stack and hands it to the runner, so no
 * dialog state carries over to the next opening.
 */
#include "help/AboutDialog.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "resources/Resources.h"
#include "window/PopupMenus.h"

namespace tovira::help {

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromUtf8(kAboutCaption));
  setFont(QFont(QStringLiteral("Noto Sans CJK JP"), 9));
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("icon"));
  icon->setPixmap(resources::AppIcon().pixmap(32, 32));
  auto* maker = new QLabel(QString::fromUtf8(kAboutMakerLine), this);
  maker->setObjectName(QStringLiteral("maker"));
  maker->setAlignment(Qt::AlignCenter);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &AboutDialog::accept);

  auto* line = new QHBoxLayout;
  line->addWidget(icon);
  line->addSpacing(12);
  line->addWidget(maker, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(line);
  layout->addLayout(buttons);
  setWindowIcon(resources::AppIcon());
}

void InstallAbout(window::MainWindow& mainWindow, AboutDialogRunner runner) {
  // Calling an empty std::function throws, so the default goes in before the handler captures its
  // copy.
  if (!runner) {
    runner = [](AboutDialog& dialog) { dialog.exec(); };
  }
  window::MainWindow* window = &mainWindow;
  mainWindow.RegisterCommand(window::kAboutItem, [window, runner] {
    AboutDialog dialog(window);
    runner(dialog);
  });
}

}  // namespace tovira::help
