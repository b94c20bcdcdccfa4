// The gallery's commands on an index of 100,000 media (the names of the
// index benchmark: 20,000 IDs over twelve years, one busy year of 10,000),
// its lines shuffled as in an index grown by appends:
//   - the search of one year through the "date" button, including the
//     redraw of the strip of ten 1920 × 1080 pictures (cold and warm);
//   - deleting one medium: the command as a whole, its trash move and index
//     rewrite alone, and beside them `grep -v` of its line into a new file
//     plus `mv` over the index, in the same run.
// Goals: the year search ≤ 100 ms; the trash move and index rewrite ≤ 2 ×
// grep -v + mv. The trash is the real freedesktop.org trash, below the
// benchmark's own folder (XDG_DATA_HOME), so the user's trash stays clean.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "BenchDir.h"
#include "gallery/Gallery.h"
#include "gallery/GalleryCommands.h"
#include "keypads/DateKeypad.h"
#include "store/MediaNames.h"
#include "window/ControlIds.h"
#include "window/MainWindow.h"

namespace {

namespace fs = std::filesystem;
using namespace tovira;

constexpr int kMediaCount = 100000;
constexpr int kIdCount = 20000;
constexpr int kFirstYear = 2013;
constexpr int kYearCount = 12;
constexpr int kBusyYear = 2020;
constexpr int kBusyYearMedia = 10000;

class NoPrompts final : public platform::Prompts {
 public:
  void ShowMessage(const std::string& text, const std::string&) override {
    std::fprintf(stderr, "message: %s\n", text.c_str());
  }
};

// The index lines, as the index benchmark names its media.
std::vector<std::string> IndexNames() {
  std::mt19937 random(20220310);
  std::vector<int> ids;
  std::unordered_set<int> taken;
  std::uniform_int_distribution<int> idDistribution(1, 999999);
  while (static_cast<int>(ids.size()) < kIdCount) {
    const int id = idDistribution(random);
    if (taken.insert(id).second) ids.push_back(id);
  }
  std::uniform_int_distribution<int> pickId(0, kIdCount - 1);
  std::uniform_int_distribution<int> pickOtherYear(0, kYearCount - 2);
  std::uniform_int_distribution<int> month(1, 12), day(1, 28), hour(8, 18), minuteOrSecond(0, 59);
  std::uniform_int_distribution<int> kind(0, 99);
  std::unordered_set<std::string> names;
  std::vector<std::string> lines;
  while (static_cast<int>(lines.size()) < kMediaCount) {
    int year = kBusyYear;
    if (lines.size() >= static_cast<std::size_t>(kBusyYearMedia)) {
      year = kFirstYear + pickOtherYear(random);
      if (year >= kBusyYear) ++year;
    }
    char name[64];
    std::snprintf(name, sizeof name, "%d/%08d%d%02d%02d%02d%02d%02d%s", year,
                  ids[static_cast<std::size_t>(pickId(random))], year, month(random), day(random),
                  hour(random), minuteOrSecond(random), minuteOrSecond(random),
                  kind(random) < 15 ? ".wmv" : ".jpg");
    if (names.insert(name).second) lines.emplace_back(name);
  }
  std::shuffle(lines.begin(), lines.end(), std::mt19937(7));
  return lines;
}

struct Station {
  Station() : state(dir.path()), mainWindow(state, prompts, trash) {
    mainWindow.resize(1920, 1080);
    mainWindow.Relayout();
    gallery = &gallery::InstallGallery(mainWindow);
    gallery->commands().setDialogRunner([](QDialog& dialog) {
      if (auto* keypad = dynamic_cast<keypads::DateKeypad*>(&dialog)) keypad->DateValue = kBusyYear;
      return static_cast<int>(QDialog::Accepted);
    });
    std::vector<std::string> lines = IndexNames();
    std::string text;
    for (const std::string& line : lines) text += line + '\n';
    std::ofstream(state.index.indexPath(), std::ios::binary) << text;
    // The ten newest of the busy year are pictures the strip shows.
    std::vector<std::string> busy;
    for (const std::string& line : lines) {
      if (line.compare(0, 4, std::to_string(kBusyYear)) == 0) busy.push_back(line);
    }
    std::sort(busy.begin(), busy.end(), [](const std::string& a, const std::string& b) {
      return a.substr(a.size() - 18) > b.substr(b.size() - 18);
    });
    cv::RNG rng(7);
    for (std::size_t i = 0; i < 10; ++i) {
      cv::Mat picture(1080, 1920, CV_8UC3);
      rng.fill(picture, cv::RNG::UNIFORM, 0, 255);
      cv::GaussianBlur(picture, picture, cv::Size(31, 31), 0);
      const std::string path = store::FullPath(dir.path(), busy[i]);
      fs::create_directories(fs::path(path).parent_path());
      // A movie's cell shows its mark without reading the file.
      if (busy[i].ends_with(".jpg")) {
        cv::imwrite(path, picture);
      } else {
        std::ofstream(path) << "movie";
      }
    }
    state.ScreenMode.store(window::kFourViewMode);
    mainWindow.SwitchMode(window::kFourViewMode);
  }

  bench::BenchDir dir;
  window::MainWindowState state;
  NoPrompts prompts;
  platform::FreedesktopTrash trash;
  window::MainWindow mainWindow;
  gallery::Gallery* gallery = nullptr;
};

Station* station = nullptr;

void BM_DateSearchOfAYearWithStripCold(benchmark::State& s) {
  for (auto _ : s) {
    s.PauseTiming();
    station->gallery->cache().Clear();
    s.ResumeTiming();
    station->mainWindow.OnCommand(window::kDate);
  }
  s.counters["matched"] = station->state.match.dateMatchCount;
  s.counters["totalCount"] = station->state.match.totalCount;
}

void BM_DateSearchOfAYearWithStripWarm(benchmark::State& s) {
  station->mainWindow.OnCommand(window::kDate);
  for (auto _ : s) {
    station->mainWindow.OnCommand(window::kDate);
  }
  s.counters["matched"] = station->state.match.dateMatchCount;
}

// A medium to delete: a file in the store and its line in the index.
std::string NewMedium(int serial) {
  char name[40];
  std::snprintf(name, sizeof name, "2024/%08d20240101%02d%02d%02d.jpg", 4321, serial / 3600 % 24,
                serial / 60 % 60, serial % 60);
  const std::string path = store::FullPath(station->dir.path(), name);
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "x";
  station->state.index.Append(path);
  return path;
}

void BM_DeleteSelectedWholeCommand(benchmark::State& s) {
  int serial = 0;
  for (auto _ : s) {
    s.PauseTiming();
    const std::string path = NewMedium(serial++);
    station->state.match.fourViewSlots[0] = store::RelativeName(path);
    station->state.match.MatchList.insert(station->state.match.MatchList.begin(),
                                          store::RelativeName(path));
    station->state.hitIndex = 10;
    station->state.menuMedia = path;
    s.ResumeTiming();
    station->mainWindow.OnCommand(gallery::kDeleteToTrash);
  }
}

void BM_DeleteTrashMoveAndIndexRewrite(benchmark::State& s) {
  int serial = 10000;
  for (auto _ : s) {
    s.PauseTiming();
    const std::string path = NewMedium(serial++);
    s.ResumeTiming();
    platform::MoveToRecycleBin(path, station->trash, station->prompts);
    station->state.index.Remove(path);
  }
}

void BM_GrepVAndMvOfTheIndex(benchmark::State& s) {
  int serial = 20000;
  const std::string index = station->state.index.indexPath();
  for (auto _ : s) {
    s.PauseTiming();
    const std::string path = NewMedium(serial++);
    const std::string command = "grep -v -F '" + store::RelativeName(path) + "' '" + index +
                                "' > '" + index + ".new' && mv '" + index + ".new' '" + index +
                                "'";
    s.ResumeTiming();
    if (std::system(command.c_str()) != 0) {
      s.SkipWithError("grep -v or mv failed");
      break;
    }
  }
}

BENCHMARK(BM_DateSearchOfAYearWithStripCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DateSearchOfAYearWithStripWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeleteSelectedWholeCommand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeleteTrashMoveAndIndexRewrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepVAndMvOfTheIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  {
    Station s;
    // The trash of this run lives in the benchmark's folder.
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(s.dir.path() + "/data"));
    station = &s;
    benchmark::RunSpecifiedBenchmarks();
    station = nullptr;
  }
  benchmark::Shutdown();
  return 0;
}
