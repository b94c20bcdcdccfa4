// The end of the station: what goes to the trash, and the settings written
// back unless they could not be read at start.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Shutdown.h"
#include "platform/Trash.h"
#include "store/ConfigTable.h"
#include "tests/store/TempDir.h"
#include "tests/support/RecordingPlatform.h"
#include "window/MainWindow.h"

namespace tovira::app {
namespace {

namespace fs = std::filesystem;

// Records what it is asked to move and, when `throws`, throws instead of
// answering, as a trash that breaks down would.
class BrokenTrash final : public platform::Trash {
 public:
  bool MoveToTrash(const std::string& path) override {
    moved.push_back(path);
    if (throws) {
      throw std::runtime_error("the trash broke down");
    }
    return true;
  }
  std::vector<std::string> moved;
  bool throws = false;
};

// The station's window over a working folder of its own, as it is when the
// window has closed.
class StationEnd final {
 public:
  StationEnd() : state(dir.path()), mainWindow(state, prompts, trash) {}

  std::string SettingsPath() const { return dir.path() + "/Tovira2config.ini"; }

  test::TempDir dir;
  window::MainWindowState state;
  test::RecordingPrompts prompts;
  BrokenTrash trash;
  window::MainWindow mainWindow;
};

bool HasMessageWith(const std::vector<std::string>& messages, const std::string& part) {
  for (const std::string& message : messages) {
    if (message.find(part) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(ShutdownTest, SettingsThatCouldNotBeReadAtStartAreNotWrittenOverAndTheUserIsTold) {
  struct Case {
    const char* name;
    // Puts the unreadable settings in place; false when it cannot be made here.
    std::function<bool(StationEnd&)> make;
    // True when the settings are still what `make` put there.
    std::function<bool(StationEnd&)> unchanged;
  };
  const Case cases[] = {
      {"a folder in the file's place",
       [](StationEnd& s) {
         s.dir.WriteFile("Tovira2config.ini/notes", "kept");
         return true;
       },
       [](StationEnd& s) { return s.dir.ReadFile("Tovira2config.ini/notes") == "kept"; }},
      {"a read error",
       [](StationEnd& s) {
         // Reading a process's memory at address 0 fails with EIO.
         fs::create_symlink("/proc/self/mem", s.SettingsPath());
         return true;
       },
       [](StationEnd& s) {
         return fs::is_symlink(s.SettingsPath()) &&
                fs::read_symlink(s.SettingsPath()) == "/proc/self/mem";
       }},
      {"no right to read the file",
       [](StationEnd& s) {
         s.dir.WriteFile("Tovira2config.ini", "Camera Number:3\n");
         fs::permissions(s.SettingsPath(), fs::perms::none);
         // The superuser reads it all the same: nothing to show then.
         return ::access(s.SettingsPath().c_str(), R_OK) != 0;
       },
       [](StationEnd& s) {
         fs::permissions(s.SettingsPath(), fs::perms::owner_read);
         return s.dir.ReadFile("Tovira2config.ini") == "Camera Number:3\n";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StationEnd station;
    if (!c.make(station)) {
      continue;
    }
    const store::ConfigFileResult loaded =
        store::LoadSettings(station.state.ConfigTable, station.dir.path());
    ASSERT_TRUE(loaded.error);
    station.state.ConfigTable.Set(store::kCameraNumber, "2");

    OnDestroy(station.mainWindow, loaded);

    EXPECT_TRUE(c.unchanged(station));
    ASSERT_EQ(station.prompts.messages.size(), 1u);
    const std::string& told = station.prompts.messages[0];
    EXPECT_NE(told.find("not saved"), std::string::npos) << told;
    EXPECT_NE(told.find(station.SettingsPath()), std::string::npos) << told;
    EXPECT_NE(told.find("could not be read"), std::string::npos) << told;
  }
}

TEST(ShutdownTest, AMissingSettingsFileIsCreatedAtStartAndSavedAtTheEnd) {
  StationEnd station;
  const store::ConfigFileResult loaded =
      store::LoadSettings(station.state.ConfigTable, station.dir.path());
  ASSERT_TRUE(loaded.created);
  station.state.ConfigTable.Set(store::kCameraNumber, "2");

  OnDestroy(station.mainWindow, loaded);

  EXPECT_TRUE(station.prompts.messages.empty());
  EXPECT_EQ(station.dir.ReadFile("Tovira2config.ini").rfind("Camera Number:2\n", 0), 0u);
}

TEST(ShutdownTest, NothingOnTheWayToTheTrashKeepsTheSettingsFromBeingSaved) {
  struct Case {
    const char* name;
    std::function<void(StationEnd&)> make;
    const char* toldPart;  // of a message the user is shown
  };
  const Case cases[] = {
      {"a trash that throws on a temporary recording",
       [](StationEnd& s) {
         s.dir.WriteFile("gazou/2024/0000123421240310090507.wmv", "movie");
         s.dir.WriteFile("Tovira2data.txt", "2024/0000123421240310090507.wmv\n");
         s.trash.throws = true;
       },
       "0000123421240310090507.wmv can't be deleted."},
      {"a trash that throws on a recording never stopped",
       [](StationEnd& s) {
         s.dir.WriteFile("gazou/2024/0000123421240310090507.wmv", "movie");
         s.state.recordPath.set(s.dir.path() + "/gazou/2024/0000123421240310090507.wmv");
         s.state.ScreenMode.store(window::kLiveMode);
         s.trash.throws = true;
       },
       "0000123421240310090507.wmv can't be deleted."},
      {"an index line too long to name a file",
       [](StationEnd& s) {
         // A temporary name at its end, after more than a path may hold.
         s.dir.WriteFile("Tovira2data.txt",
                         "2024/" + std::string(5000, 'x') + "0000123421240310090507.wmv\n");
       },
       "? at del21xx_datafile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StationEnd station;
    const store::ConfigFileResult loaded =
        store::LoadSettings(station.state.ConfigTable, station.dir.path());
    station.state.ConfigTable.Set(store::kCameraNumber, "2");
    c.make(station);

    OnDestroy(station.mainWindow, loaded);

    EXPECT_EQ(station.dir.ReadFile("Tovira2config.ini").rfind("Camera Number:2\n", 0), 0u);
    EXPECT_TRUE(HasMessageWith(station.prompts.messages, c.toldPart));
  }
}

TEST(ShutdownTest, OnlyTemporaryRecordingsInsideTheStoreGoToTheTrash) {
  StationEnd station;
  const store::ConfigFileResult loaded =
      store::LoadSettings(station.state.ConfigTable, station.dir.path());
  station.dir.WriteFile("gazou/2024/0000123421240310090507.wmv", "movie");
  station.dir.WriteFile("outside/0000123421240310090508.wmv", "the user's own");
  station.dir.WriteFile("Tovira2data.txt",
                        "2024/0000123421240310090507.wmv\n"
                        "2024/../../outside/0000123421240310090508.wmv\n"
                        "..///../outside/0000123421240310090508.wmv\n");

  OnDestroy(station.mainWindow, loaded);

  EXPECT_EQ(station.trash.moved,
            std::vector<std::string>{station.dir.path() + "/gazou/2024/0000123421240310090507.wmv"});
}

}  // namespace
}  // namespace tovira::app
