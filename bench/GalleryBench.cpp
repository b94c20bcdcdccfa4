// The gallery at 1920 × 1080 pictures, in the main window laid out at
// 1920 × 1080 on Qt's offscreen platform:
//   - the strip of ten pictures drawn cold (nothing decoded yet) and warm
//     (every thumbnail already decoded), beside a plain full-size decode of
//     the same ten files in the same run;
//   - the four view of four pictures, cold.
// Goals: cold strip ≤ 40 ms, warm strip ≤ 5 ms, four view ≤ 80 ms.
// The pictures are camera-like (smooth gradients with noise), written once
// into a temporary store. Cold strips decode on every core for a moment
// (PrefetchStretched); compare against the machine's load when reading.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImageReader>
#include <filesystem>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench/BenchWindow.h"
#include "gallery/Gallery.h"
#include "store/MediaNames.h"
#include "window/MainWindow.h"

namespace {

namespace fs = std::filesystem;
using namespace tovira;

using bench::NoTrash;
using NoPrompts = bench::SilentPrompts;

// One window with a store of ten pictures for all benchmarks.
struct Station {
  Station() : folder(MakeFolder()), state(folder), mainWindow(state, prompts, trash) {
    mainWindow.resize(1920, 1080);
    mainWindow.Relayout();
    gallery = &gallery::InstallGallery(mainWindow);
    cv::RNG rng(7);
    for (int i = 0; i < 10; ++i) {
      cv::Mat picture(1080, 1920, CV_8UC3);
      for (int y = 0; y < picture.rows; ++y) {
        auto* row = picture.ptr<cv::Vec3b>(y);
        for (int x = 0; x < picture.cols; ++x) {
          row[x] =
              cv::Vec3b(static_cast<uchar>((x / 8 + i * 20) & 255),
                        static_cast<uchar>((y / 5) & 255), static_cast<uchar>((x + y) / 12 & 255));
        }
      }
      cv::Mat noise(picture.size(), picture.type());
      rng.fill(noise, cv::RNG::NORMAL, 0, 6);
      picture += noise;
      const std::string name = "2022/00001234202203100905" + std::to_string(10 + i) + ".jpg";
      fs::create_directories(fs::path(store::FullPath(folder, name)).parent_path());
      cv::imwrite(store::FullPath(folder, name), picture);
      state.match.MatchList.push_back(name);
      paths.push_back(store::FullPath(folder, name));
    }
    for (std::size_t k = 0; k < 4; ++k) state.match.fourViewSlots[k] = state.match.MatchList[k];
  }
  ~Station() { fs::remove_all(folder); }

  static std::string MakeFolder() {
    const fs::path path = fs::temp_directory_path() / "tovira_gallery_bench";
    fs::remove_all(path);
    fs::create_directories(path);
    return path.string();
  }

  std::string folder;
  window::MainWindowState state;
  NoPrompts prompts;
  NoTrash trash;
  window::MainWindow mainWindow;
  gallery::Gallery* gallery = nullptr;
  std::vector<std::string> paths;
};

Station* station = nullptr;

void BM_FullSizeDecodeOfTen(benchmark::State& s) {
  for (auto _ : s) {
    for (const std::string& path : station->paths) {
      QImageReader reader(QString::fromStdString(path));
      QImage image = reader.read();
      benchmark::DoNotOptimize(image.constBits());
    }
  }
  s.counters["kB_per_file"] = static_cast<double>(fs::file_size(station->paths[0])) / 1024.0;
}

void BM_StripCold(benchmark::State& s) {
  for (auto _ : s) {
    s.PauseTiming();
    station->gallery->cache().Clear();
    s.ResumeTiming();
    station->gallery->ShowStrip(0);
  }
}

void BM_StripWarm(benchmark::State& s) {
  station->gallery->ShowStrip(0);
  for (auto _ : s) {
    station->gallery->ShowStrip(0);
  }
}

void BM_FourViewCold(benchmark::State& s) {
  for (auto _ : s) {
    s.PauseTiming();
    station->gallery->cache().Clear();
    s.ResumeTiming();
    station->gallery->ShowFourView();
  }
}

BENCHMARK(BM_FullSizeDecodeOfTen)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StripCold)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StripWarm)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FourViewCold)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  Station shared;
  station = &shared;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
