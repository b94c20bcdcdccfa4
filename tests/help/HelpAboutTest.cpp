#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "help/AboutDialog.h"
#include "help/Help.h"
#include "tests/store/TempDir.h"
#include "tests/support/RecordingPlatform.h"
#include "tests/support/RecordingShellOpen.h"
#include "window/ControlIds.h"
#include "window/MenuCommands.h"
#include "window/PopupMenus.h"

namespace tovira::help {
namespace {

class HelpTest : public testing::Test {
 protected:
  HelpTest() : state(dir.path()), mainWindow(state, prompts, trash) {
    InstallHelp(mainWindow, shell);
  }

  // Order matters: members are built downwards and destroyed upwards, so the window, which is
  // given state, prompts and trash, and the shell passed to InstallHelp all outlive their use by
  // it.
  test::TempDir dir;
  window::MainWindowState state;
  test::RecordingPrompts prompts;
  test::RecordingTrash trash;
  test::RecordingShellOpen shell;
  window::MainWindow mainWindow;
};

TEST_F(HelpTest, OpensThePageOfTheWorkingFolderThroughTheDesktop) {
  dir.WriteFile("Tovira2_Help/tovira.html", "<html></html>");
  // Chosen from the menu button's menu, as the operator does.
  mainWindow.menuCommands().SetMenuRunner(
      [](QMenu& menu, QPoint) { return window::FindMenuItem(menu, window::kHelpItem); });
  state.ScreenMode.store(window::kLiveMode);
  mainWindow.OnCommand(window::kMenu);

  // Comparing the whole list also proves that one menu choice opens the page once.
  EXPECT_EQ(shell.opened, std::vector<std::string>{dir.path() + "/Tovira2_Help/tovira.html"});
  EXPECT_TRUE(prompts.messages.empty());

  // A desktop without a browser is said, not passed over.
  shell.succeed = false;
  mainWindow.OnCommand(window::kHelpItem);
  // ASSERT, because the next line indexes the list and must not run when it is empty.
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_NE(prompts.messages[0].find("could not be opened"), std::string::npos);
}

TEST_F(HelpTest, WithoutThePageSaysNoHelpFileAndOpensNothing) {
  mainWindow.OnCommand(window::kHelpItem);
  // A folder where the page should be is no page either.
  std::filesystem::create_directories(dir.path() + "/Tovira2_Help/tovira.html");
  mainWindow.OnCommand(window::kHelpItem);

  EXPECT_TRUE(shell.opened.empty());
  // One message per command: the first with nothing at the path, the second with a folder there.
  EXPECT_EQ(prompts.messages, (std::vector<std::string>{"no help-file.", "no help-file."}));
  EXPECT_EQ(prompts.captions[0], "Tovira2");
}

TEST(HelpLongPath, AHelpPathTooLongForItsBufferIsRefusedNotCut) {
  test::TempDir base;
  std::string work = base.path();
  // Stops once the page path has at least kHelpPathBuffer characters, which leaves no room for a
  // terminating null. The page's tail is 25 characters long and each added folder 23.
  while (work.size() + std::string("/Tovira2_Help/tovira.html").size() < kHelpPathBuffer) {
    work += "/folder-of-the-practice";
  }
  const std::string page = work + "/Tovira2_Help/tovira.html";
  // Both the page and the file that the path cut to its buffer would name exist.
  const std::string cut = page.substr(0, kHelpPathBuffer - 1);
  // With both files present, a refusal can only come from the length, and opening the cut name
  // would show up in shell.opened.
  for (const std::string& file : {page, cut}) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file) << "<html></html>";
  }
  window::MainWindowState state(work);
  test::RecordingPrompts prompts;
  test::RecordingTrash trash;
  test::RecordingShellOpen shell;
  window::MainWindow mainWindow(state, prompts, trash);
  InstallHelp(mainWindow, shell);

  mainWindow.OnCommand(window::kHelpItem);

  EXPECT_TRUE(shell.opened.empty());
  EXPECT_EQ(prompts.messages, std::vector<std::string>{"no help-file."});
}

TEST(HelpPagePath, FitsItsBufferOrIsNothing) {
  // The tail takes 25 characters, so 275 of 'w' give a path of exactly 300, the longest accepted;
  // one more makes 301 and yields nothing.
  const std::string fits(300 - std::string("/Tovira2_Help/tovira.html").size(), 'w');
  EXPECT_EQ(HelpPagePath(fits)->size(), 300u);
  EXPECT_FALSE(HelpPagePath(fits + "w"));
}

class AboutTest : public testing::Test {
 protected:
  AboutTest() : state(dir.path()), mainWindow(state, prompts, trash) {}

  test::TempDir dir;
  window::MainWindowState state;
  test::RecordingPrompts prompts;
  test::RecordingTrash trash;
  window::MainWindow mainWindow;
};

TEST_F(AboutTest, TheMenusLastItemShowsTheTitleIconAndMaker) {
  struct Shown {
    QString caption;
    bool icon = false;
    QString maker;
  };
  std::vector<Shown> shown;
  // Receives the dialog in place of showing it. The values are copied out, since the reference is
  // only good during the call.
  InstallAbout(mainWindow, [&](AboutDialog& about) {
    const auto* icon = about.findChild<QLabel*>(QStringLiteral("icon"));
    const auto* maker = about.findChild<QLabel*>(QStringLiteral("maker"));
    shown.push_back({about.windowTitle(), icon != nullptr && !icon->pixmap().isNull(),
                     maker != nullptr ? maker->text() : QString()});
  });
  QString itemText;
  // Returning the last action stands for the operator's click on it, so the window goes on to
  // carry out that item.
  mainWindow.menuCommands().SetMenuRunner([&](QMenu& menu, QPoint) {
    QAction* last = menu.actions().back();
    itemText = last->text();
    return last;
  });
  for (const int mode : {window::kLiveMode, window::kFourViewMode}) {
    state.ScreenMode.store(mode);
    mainWindow.OnCommand(window::kMenu);
  }

  EXPECT_EQ(itemText.toStdString(), "バージョン情報 Tovira2(&A)...");
  // One showing for each of the two screen modes.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].caption.toStdString(), "Tovira2　：　 静止画・動画キャプチャーソフト");
  EXPECT_TRUE(shown[0].icon);
  EXPECT_TRUE(shown[0].maker.contains(QStringLiteral("Tovira2")));
}

TEST_F(AboutTest, OkAndEscapeCloseIt) {
  struct Case {
    const char* how;
    QDialog::DialogCode result;
  };
  const Case cases[] = {{"ok", QDialog::Accepted}, {"escape", QDialog::Rejected}};
  for (const Case& c : cases) {
    // A new dialog per case, so no result carries over from the one before.
    AboutDialog about(&mainWindow);
    about.show();
    ASSERT_TRUE(about.isVisible());
    if (std::string(c.how) == "ok") {
      auto* ok = about.findChild<QPushButton*>(QStringLiteral("1"));
      ASSERT_NE(ok, nullptr);
      EXPECT_EQ(ok->text(), "OK");
      ok->click();
    } else {
      // sendEvent delivers the key before it returns, so the checks below need no event loop.
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(&about, &escape);
    }
    // Needed beside the result: Rejected is also what an untouched dialog reports, so only the
    // closing shows that Escape worked.
    EXPECT_FALSE(about.isVisible()) << c.how;
    EXPECT_EQ(about.result(), c.result) << c.how;
  }
}

}  // namespace
}  // namespace tovira::help
