/*
 * Exercises the dialog for the ten reference names by sending its menu command to a real main
 * window, with a callback that fills in the fields and closes the dialog in place of a user. The
 * results are read back from the configuration table, from menus built afterwards and from
 * recorded prompts. Each test must set the callback before sending the command.
 */
#include <gtest/gtest.h>

#include <QLineEdit>

#include "gallery/PictureMenus.h"
#include "gallery/ReferenceNamesDialog.h"
#include "platform/TextEncoding.h"
#include "tests/store/TempDir.h"
#include "tests/support/RecordingPlatform.h"
#include "window/ControlIds.h"
#include "window/PopupMenus.h"

namespace tovira::gallery {
namespace {

class ReferenceNamesDialogTest : public testing::Test {
 protected:
  ReferenceNamesDialogTest() : state(dir.path()), mainWindow(state, prompts, trash) {
    // The lambda looks up run when the dialog opens, so a test can assign it after the fixture is
    // built. An unset std::function would throw when called.
    InstallReferenceNames(mainWindow, [this](ReferenceNamesDialog& dialog) { return run(dialog); });
  }

  // Converts from the table's Shift-JIS to UTF-8, so results compare directly with the literals in
  // the tests.
  std::string Name(int set) const {
    return platform::ShiftJisToUtf8(
        state.ConfigTable.Get(store::kRef0Text + static_cast<std::size_t>(set)));
  }

  test::TempDir dir;
  window::MainWindowState state;
  test::RecordingPrompts prompts;
  test::RecordingTrash trash;
  window::MainWindow mainWindow;
  std::function<int(ReferenceNamesDialog&)> run;
};

TEST_F(ReferenceNamesDialogTest, CancelKeepsTheNamesEvenWhenFieldsWereEdited) {
  std::vector<std::string> shown;
  run = [&](ReferenceNamesDialog& dialog) {
    // Takes the text before overwriting it, so shown holds the names from before the edit and can
    // be compared with the table after the cancel.
    for (int set = 0; set < 10; ++set) {
      shown.push_back(dialog.field(set)->text().toStdString());
      EXPECT_EQ(dialog.field(set)->objectName().toInt(), kReferenceNameFields[set]);
      dialog.field(set)->setText(QStringLiteral("changed"));
    }
    // reject sets the result without an event loop, and the callback returns it as the dialog's
    // outcome.
    dialog.reject();
    return dialog.result();
  };
  mainWindow.OnCommand(window::kReferenceNamesItem);
  ASSERT_EQ(shown.size(), 10u);
  EXPECT_EQ(shown[0], "耳：正常");
  EXPECT_EQ(shown[9], "その他２");
  for (int set = 0; set < 10; ++set) EXPECT_EQ(Name(set), shown[static_cast<std::size_t>(set)]);
}

TEST_F(ReferenceNamesDialogTest, OkWritesTheTenNamesAndTheMenusShowThemAtTheirNextOpening) {
  run = [](ReferenceNamesDialog& dialog) {
    for (int set = 0; set < 10; ++set) {
      dialog.field(set)->setText(QString::fromUtf8("所見%1").arg(set));
    }
    dialog.field(4)->setText(QString());  // an empty field gives an empty name
    dialog.accept();
    return dialog.result();
  };
  mainWindow.OnCommand(window::kReferenceNamesItem);
  EXPECT_EQ(Name(0), "所見0");
  EXPECT_EQ(Name(4), "");
  EXPECT_EQ(Name(9), "所見9");
  EXPECT_TRUE(prompts.messages.empty());
  const auto menu = window::BuildReferenceMenu(state.ConfigTable);
  EXPECT_EQ(menu->actions()[3]->text().toStdString(), "所見3");
  const gallery::PopupMenu pictureMenu =
      gallery::LoadPictureMenu(gallery::kViewMenu, state.ConfigTable);
  // The view menu has no cancel item, so its last entry is the submenu of reference names.
  EXPECT_EQ(pictureMenu.items.back().items[9].text, "所見9");
}

TEST_F(ReferenceNamesDialogTest, ANameLongerThanASettingIsCutOnACharacterAndTheUserIsTold) {
  const std::string kana = "あ";  // two bytes in Shift-JIS
  std::string longName;
  // 150 characters make 300 bytes in Shift-JIS, well over what a setting holds. The
  // eighteen-character name takes 36 and must come through whole.
  for (int i = 0; i < 150; ++i) longName += kana;
  const std::string eighteen = "咽頭、口腔、舌：正常の所見その他１２";
  run = [&](ReferenceNamesDialog& dialog) {
    dialog.field(2)->setText(QString::fromStdString(longName));
    dialog.field(3)->setText(QString::fromStdString(eighteen));
    dialog.accept();
    EXPECT_EQ(prompts.messages.size(), 1u);  // told before the dialog has closed
    return dialog.result();
  };
  mainWindow.OnCommand(window::kReferenceNamesItem);
  std::string cut;
  // 99 characters are 198 bytes; a hundredth would need 200. The cut falls between characters,
  // never inside a two-byte one.
  for (int i = 0; i < 99; ++i) cut += kana;
  EXPECT_EQ(Name(2), cut);
  EXPECT_EQ(state.ConfigTable.Get(store::kRef0Text + 2).size(), 198u);
  EXPECT_EQ(Name(3), eighteen);
  ASSERT_EQ(prompts.messages.size(), 1u);
  // One message covers the save and names the shortened entry, but not the one that fitted.
  EXPECT_NE(prompts.messages[0].find("ref2"), std::string::npos);
  EXPECT_EQ(prompts.messages[0].find("ref3"), std::string::npos);
}

}  // namespace
}  // namespace tovira::gallery
