/*
 * Drives backup and restore from the main window's commands down to the files. A command checks
 * the backup folder, asks the keypad for a date and shows the progress pop-up, which starts a
 * worker in the background; the pop-up's timer then carries the shared counters into its labels.
 * The fixture replaces the keypad and lets each test decide how the pop-up is run, so no user is
 * needed. Because the worker runs beside the test, tests wait for Running() to turn false before
 * they rely on its end.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "platform/TextEncoding.h"
#include "store/MediaNames.h"
#include "tests/store/TempDir.h"
#include "tests/support/EventWait.h"
#include "tests/support/RecordingPlatform.h"
#include "tests/transfers/FakeCopier.h"
#include "transfers/Transfers.h"
#include "window/ControlIds.h"

namespace tovira::transfers {
namespace {

namespace fs = std::filesystem;
using test::WaitUntil;

std::string Text(const TransferProgressDialog& dialog, int id) {
  return dialog.label(id)->text().toStdString();
}

// The local date as one number. tm_year counts from 1900 and tm_mon from 0, so 10 March 2022 is
// (122 + 1900) * 10000 + (2 + 1) * 100 + 10 = 20220310.
int Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

// The main window with its transfers over a store in a temporary folder.
class TransfersTest : public testing::Test {
 protected:
  TransfersTest() : state(dir.path()), mainWindow(state, prompts, trash) {
    // The transfers take over the copier, and the raw pointer is kept only so that tests can steer
    // it and read its counts. It does not own anything.
    auto owned = std::make_unique<test::FakeCopier>();
    files = owned.get();
    transfers = &InstallTransfers(mainWindow, std::move(owned));
    mainWindow.resize(1024, 700);
    mainWindow.Relayout();
    fs::create_directories(Backup());
    transfers->setDateRunner([this] {
      ++keypadRuns;
      return date;
    });
  }

  std::string Backup() const { return dir.path() + "/backup"; }
  void SetBackupFolder(const std::string& folder) {
    // The settings hold their text in Shift-JIS while the tests write UTF-8, so a path has to be
    // converted on its way in.
    state.ConfigTable.Set(store::kBackupFolder, platform::Utf8ToShiftJis(folder));
  }
  void AddStored(const std::string& line) {
    dir.WriteFile("gazou/" + line, "picture " + line);
    std::ofstream(state.index.indexPath(), std::ios::app) << line << '\n';
  }

  // The order of these members matters: the state needs the folder's path, and the window is built
  // on the state, the prompts and the trash. Destruction runs backwards, so the window goes before
  // the things it was built on.
  test::TempDir dir;
  window::MainWindowState state;
  test::RecordingPrompts prompts;
  test::RecordingTrash trash;
  window::MainWindow mainWindow;
  test::FakeCopier* files = nullptr;
  Transfers* transfers = nullptr;
  // What the replaced keypad returns. Without a value it stands for a keypad that was cancelled.
  std::optional<int> date = 2022;
  int keypadRuns = 0;
};

TEST_F(TransfersTest, BackupAndRestoreAreReachableFromTheButtonAndTheMenu) {
  SetBackupFolder(Backup());
  AddStored("2022/0000000120220310090507.jpg");
  AddStored("2021/0000000120210310090507.jpg");
  std::vector<std::string> seen;
  transfers->setDialogRunner([&seen](TransferProgressDialog& dialog) {
    dialog.show();
    // No event loop drives the pop-up here, so the loop calls OnTimer itself until the end is
    // shown. If the wait fails, ASSERT_TRUE leaves only this lambda; `seen` then stays short and
    // the comparison after the command fails too.
    ASSERT_TRUE(WaitUntil([&dialog] {
      dialog.OnTimer();
      return dialog.label(TransferProgressDialog::kStatusText)->text() == QStringLiteral("done !");
    }));
    for (const int id :
         {TransferProgressDialog::kTitleText, TransferProgressDialog::kDateText,
          TransferProgressDialog::kAllLabel, TransferProgressDialog::kAllCounter,
          TransferProgressDialog::kCopiedLabel, TransferProgressDialog::kCopiedCounter}) {
      seen.push_back(Text(dialog, id));
    }
    seen.push_back(dialog.button()->text().toStdString());
    dialog.button()->click();
  });

  mainWindow.OnCommand(window::kBackup);
  EXPECT_EQ(seen, (std::vector<std::string>{"<BackUp> from local to remote", "2022????",
                                            "local(all):", "1", "to remote:", "1", "OK"}));
  EXPECT_EQ(dir.ReadFile("backup/2022/0000000120220310090507.jpg"),
            "picture 2022/0000000120220310090507.jpg");
  // The pop-up can show its end a moment before the worker has returned. Without this wait the
  // next command could still be refused as a second transfer.
  EXPECT_TRUE(WaitUntil([this] { return !transfers->Running(); }));

  // The menu item runs the same backup: nothing left to copy.
  seen.clear();
  mainWindow.OnCommand(window::kBackupItem);
  // The list holds six labels and then the button, so index 3 is the counter of all lines and
  // index 5 that of the copies. The line is counted again, but its file is already in the backup.
  EXPECT_EQ(seen[3], "1");
  EXPECT_EQ(seen[5], "0");
  EXPECT_TRUE(WaitUntil([this] { return !transfers->Running(); }));

  // The restore brings back a still removed from the store and its index.
  fs::remove(dir.path() + "/gazou/2022/0000000120220310090507.jpg");
  // Rewrites the index with the other year's line alone. The still is now missing from both the
  // store and the index, and the latter is what makes a restore bring it back.
  std::ofstream(state.index.indexPath(), std::ios::trunc) << "2021/0000000120210310090507.jpg\n";
  seen.clear();
  date = 20220310;
  mainWindow.OnCommand(window::kRestoreItem);
  EXPECT_EQ(seen, (std::vector<std::string>{"<Restore> from remote to local", "20220310",
                                            "remote(all):", "1", "to local:", "1", "OK"}));
  EXPECT_TRUE(fs::exists(dir.path() + "/gazou/2022/0000000120220310090507.jpg"));
  EXPECT_EQ(dir.ReadFile("Tovira2data.txt"),
            "2021/0000000120210310090507.jpg\n2022/0000000120220310090507.jpg\n");
  EXPECT_TRUE(prompts.messages.empty());
}

// The order of the checks shows in keypadRuns: a folder that is unset or absent is reported before
// the keypad opens, and only a valid folder leads to a question for the date. A date of three
// digits, such as 202, covers more than a year and is refused for both directions.
TEST_F(TransfersTest, WhatStopsATransferIsToldBeforeAnyWorkStarts) {
  struct Case {
    std::string folder;
    std::optional<int> date;
    bool restore;
    std::string message;  // "" : the text starts with "The backup folder"
    int keypadRuns;
  } cases[] = {
      {"", 2022, false, "BackupFolderが未設定です", 0},
      {"/tmp", 2022, true, "BackupFolderが未設定です", 0},  // four characters do not count
      {Backup() + "/unmounted", 2022, false, "", 0},
      {Backup() + "/unmounted", 2022, true, "", 0},
      {Backup(), 202, false, "年単位のバックアップが限度です", 1},
      {Backup(), 202, true, "年単位のリストアが限度です", 1},
  };
  bool dialogShown = false;
  transfers->setDialogRunner([&dialogShown](TransferProgressDialog&) { dialogShown = true; });
  for (const Case& c : cases) {
    SetBackupFolder(c.folder);
    date = c.date;
    keypadRuns = 0;
    prompts.messages.clear();
    mainWindow.OnCommand(c.restore ? int{window::kRestoreItem} : int{window::kBackup});
    ASSERT_EQ(prompts.messages.size(), 1u) << c.folder;
    if (c.message.empty()) {
      EXPECT_TRUE(prompts.messages[0].starts_with("The backup folder " + c.folder))
          << prompts.messages[0];
    } else {
      EXPECT_EQ(prompts.messages[0], c.message);
    }
    EXPECT_EQ(keypadRuns, c.keypadRuns) << c.folder;
  }
  EXPECT_FALSE(dialogShown);
  // The folder must not be created on the way. If it belonged to a disk that is not mounted, the
  // copies would land on the local disk instead.
  EXPECT_FALSE(fs::exists(Backup() + "/unmounted"));

  // A keypad closed with Cancel ends the command quietly.
  SetBackupFolder(Backup());
  date = std::nullopt;
  prompts.messages.clear();
  mainWindow.OnCommand(window::kBackup);
  EXPECT_TRUE(prompts.messages.empty());
  EXPECT_FALSE(dialogShown);
}

TEST_F(TransfersTest, ATransferStillRunningAfterEscapeRefusesTheNextAndTheEndWaitsForIt) {
  SetBackupFolder(Backup());
  AddStored("2022/0000000120220310090507.jpg");
  // The copier holds its first copy until it is told to stop, which keeps the worker busy for as
  // long as the test needs.
  files->blockUntilStopped = true;
  // Escape: the pop-up closes without a cancel request.
  transfers->setDialogRunner([](TransferProgressDialog& dialog) {
    dialog.show();
    dialog.reject();
  });

  mainWindow.OnCommand(window::kBackup);
  // The worker is on its own thread, so the test first waits until it is really inside the copy.
  // Only then is it certain that the commands below meet a running transfer.
  ASSERT_TRUE(WaitUntil([this] { return files->blocked.load(); }));
  EXPECT_TRUE(transfers->Running());
  EXPECT_FALSE(transfers->state().cancelRequested.load());

  for (const int command :
       {int{window::kBackup}, int{window::kBackupItem}, int{window::kRestoreItem}}) {
    mainWindow.OnCommand(command);
  }
  // Each of the three commands gives one message, and the copy count stays at 1, so none of them
  // started a second worker.
  EXPECT_EQ(prompts.messages, std::vector<std::string>(3, kTransferRunningMessage));
  EXPECT_EQ(files->copies.load(), 1);

  // The station's end asks the worker to stop and waits until it has returned.
  transfers->Stop();
  // No wait is needed after Stop(), since it returns only when the worker has. The year folder
  // remains, but it holds neither the medium nor a temporary file.
  EXPECT_FALSE(transfers->Running());
  EXPECT_TRUE(transfers->state().done.load());
  EXPECT_FALSE(fs::exists(Backup() + "/2022/0000000120220310090507.jpg"));
  EXPECT_TRUE(fs::is_empty(Backup() + "/2022"));
}

TEST_F(TransfersTest, TheButtonCancelsAndClosesAtOnce) {
  SetBackupFolder(Backup());
  AddStored("2022/0000000120220310090507.jpg");
  files->blockUntilStopped = true;
  bool closed = false;
  transfers->setDialogRunner([this, &closed](TransferProgressDialog& dialog) {
    // Queued before exec(), which blocks, so it runs inside the pop-up's own event loop. There it
    // waits for the copy to hang and then presses the button, which still reads Cancel.
    QTimer::singleShot(0, &dialog, [this, &dialog] {
      ASSERT_TRUE(WaitUntil([this] { return files->blocked.load(); }));
      EXPECT_EQ(dialog.button()->text(), QStringLiteral("Cancel"));
      dialog.button()->click();
    });
    closed = dialog.exec() == QDialog::Accepted;
  });

  mainWindow.OnCommand(window::kBackup);

  EXPECT_TRUE(closed);
  EXPECT_TRUE(transfers->state().cancelRequested.load());
  // The click closes the pop-up without waiting for the worker, so the worker may still be
  // clearing up when the command returns.
  EXPECT_TRUE(WaitUntil([this] { return !transfers->Running(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(fs::is_empty(Backup() + "/2022"));
}

TEST_F(TransfersTest, TheKeypadOfABackupOpensAtToday) {
  SetBackupFolder(Backup());
  // Transfers with the real date keypad take over the commands; OK at once.
  transfers = &InstallTransfers(mainWindow, std::make_unique<test::FakeCopier>());
  std::string shownDate;
  transfers->setDialogRunner([&shownDate](TransferProgressDialog& dialog) {
    shownDate = dialog.dateDigits;
    dialog.show();
    dialog.button()->click();
  });
  // The keypad is modal and blocks OnCommand, so its confirmation has to be queued beforehand. The
  // lambda runs in the keypad's event loop and accepts the window that is modal at that moment,
  // leaving the date as it was offered.
  QTimer::singleShot(0, [] {
    ASSERT_TRUE(WaitUntil([] { return QApplication::activeModalWidget() != nullptr; }));
    static_cast<QDialog*>(QApplication::activeModalWidget())->accept();
  });

  mainWindow.OnCommand(window::kBackup);

  EXPECT_EQ(shownDate, std::to_string(Today()));
  // Dividing by 10000 drops month and day: 20220310 gives 2022. The year folder is made even
  // though the store has no media to copy.
  EXPECT_TRUE(fs::is_directory(Backup() + "/" + std::to_string(Today() / 10000)));
}

TEST_F(TransfersTest, TheProgressPopUpBlinksAndShowsDone) {
  TransferState shared;
  int started = 0;
  // The pop-up is tested without a main window or worker. Showing it calls this function once with
  // the kind and the digits, and the test changes `shared` in the worker's place.
  TransferProgressDialog dialog(shared, [&started](TransferKind kind, const std::string& digits) {
    EXPECT_EQ(kind, TransferKind::kRestore);
    EXPECT_EQ(digits, "20221");
    ++started;
  });
  dialog.title = kRestoreTitle;
  dialog.dateDigits = "20221";
  shared.done.store(true);  // left from an earlier transfer
  dialog.show();
  EXPECT_EQ(started, 1);
  // Showing the pop-up clears the old flag. Otherwise the first tick would report the end of a
  // transfer that has only begun.
  EXPECT_FALSE(shared.done.load());
  EXPECT_TRUE(dialog.Timer1Active());
  EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(Text(dialog, TransferProgressDialog::kDateText), "20221???");

  std::vector<std::string> statuses;
  // Eleven ticks cover one full blink: five without the star, five with it, and the eleventh
  // without it again. No event loop runs here, so the pop-up's own timer adds no ticks to the
  // count. The last value stored is 10, which the counter shows afterwards.
  for (int tick = 0; tick < 11; ++tick) {
    shared.allCount.store(tick);
    dialog.OnTimer();
    statuses.push_back(Text(dialog, TransferProgressDialog::kStatusText));
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"  ", "  ", "  ", "  ", "  ", "*  ", "*  ", "*  ",
                                                "*  ", "*  ", "  "}));
  EXPECT_EQ(Text(dialog, TransferProgressDialog::kAllCounter), "10");
  EXPECT_EQ(dialog.button()->text(), QStringLiteral("Cancel"));

  shared.copiedCount.store(4);
  shared.done.store(true);
  // The tick that notices the end also takes over the final counts. Later ticks leave the labels
  // alone, so a count changed after that must not appear.
  dialog.OnTimer();
  EXPECT_EQ(Text(dialog, TransferProgressDialog::kStatusText), "done !");
  EXPECT_EQ(Text(dialog, TransferProgressDialog::kCopiedCounter), "4");
  EXPECT_EQ(dialog.button()->text(), QStringLiteral("OK"));
  // Nothing changes after "done !" has been shown.
  shared.copiedCount.store(5);
  dialog.OnTimer();
  EXPECT_EQ(Text(dialog, TransferProgressDialog::kCopiedCounter), "4");
}

// A path may take at most 199 bytes in the settings' code page. The long ASCII path has 1 + 199 =
// 200 and is refused; the Japanese one has 1 + 99 * 2 = 199 and fits, though it takes 1 + 99 * 3 =
// 298 bytes in UTF-8. A refusal keeps the old setting and gives one message, while a cancelled
// chooser keeps it silently.
TEST_F(TransfersTest, TheFolderChooserKeepsOnlyAPathTheSettingHolds) {
  SetBackupFolder("/media/usb");
  const std::string longAscii = "/" + std::string(199, 'a');  // 200 bytes
  std::string japanese = "/";
  for (int i = 0; i < 99; ++i) {
    japanese += "写";  // two bytes each in the settings' code page
  }
  struct Case {
    std::optional<std::string> answer;
    std::string kept;  // the setting afterwards (UTF-8)
    bool refused;
  } cases[] = {
      {std::nullopt, "/media/usb", false},
      {longAscii, "/media/usb", true},
      {japanese + "x", "/media/usb", true},  // 199 + 1 bytes
      {"/mnt/€uro", "/media/usb", true},     // no Shift-JIS for it
      {japanese, japanese, false},           // 199 bytes fit
      {"/mnt/バックアップ", "/mnt/バックアップ", false},
  };
  for (const Case& c : cases) {
    prompts.messages.clear();
    prompts.folderTitles.clear();
    prompts.folderAnswers = {c.answer};
    const std::string before =
        platform::ShiftJisToUtf8(state.ConfigTable.Get(store::kBackupFolder));
    mainWindow.OnCommand(window::kBackupFolderItem);
    ASSERT_EQ(prompts.folderTitles.size(), 1u);
    // The chooser's title shows the folder set so far, converted back from Shift-JIS.
    EXPECT_EQ(prompts.folderTitles[0], "Backupフォルダ " + before);
    EXPECT_EQ(platform::ShiftJisToUtf8(state.ConfigTable.Get(store::kBackupFolder)), c.kept);
    EXPECT_EQ(prompts.messages.size(), c.refused ? 1u : 0u);
    // Puts the first folder back, so that a path accepted in one case does not become the starting
    // value of the next.
    SetBackupFolder("/media/usb");
  }
}

}  // namespace
}  // namespace tovira::transfers
