// The media index on a store of 100,000 media: rebuild (beside `find` on the
// same tree), an ID query, a date query matching 10,000 lines, and the index
// part of an append with the guard.
//
// The store is generated once in a temporary folder and removed at the end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "store/MediaIndex.h"
#include "store/MediaNames.h"

namespace {

namespace fs = std::filesystem;
using tovira::store::MediaIndex;
using tovira::store::QueryOutcome;

constexpr int kMediaCount = 100000;
constexpr int kIdCount = 20000;
constexpr int kFirstYear = 2013;
constexpr int kYearCount = 12;
// One busy year holds exactly this many media, so a query for that year
// matches a full match list.
constexpr int kBusyYear = 2020;
constexpr int kBusyYearMedia = 10000;

struct Store {
  std::string workDir;
  // A working folder holding only the index, its lines shuffled: the lines
  // of a query lie all over the file, as in an index grown by appends, so a
  // query reads (nearly) all of it before its last match.
  std::string shuffledDir;
  int sampleId = 0;  // an ID with media, for the ID query and the appends
};

Store& TheStore() {
  static Store store;
  return store;
}

// Realistic names: patient IDs below one million written with eight digits,
// local times of a working day, mostly stills and some movies.
void GenerateStore(Store& store) {
  std::string pattern = (fs::temp_directory_path() / "tovira-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  store.workDir = pattern;
  for (int y = 0; y < kYearCount; ++y) {
    fs::create_directories(tovira::store::YearFolder(store.workDir, kFirstYear + y));
  }

  std::mt19937 random(20220310);
  std::vector<int> ids;
  std::unordered_set<int> taken;
  std::uniform_int_distribution<int> idDistribution(1, 999999);
  while (static_cast<int>(ids.size()) < kIdCount) {
    const int id = idDistribution(random);
    if (taken.insert(id).second) {
      ids.push_back(id);
    }
  }
  store.sampleId = ids[17];

  std::uniform_int_distribution<int> pickId(0, kIdCount - 1);
  std::uniform_int_distribution<int> pickOtherYear(0, kYearCount - 2);
  std::uniform_int_distribution<int> month(1, 12), day(1, 28), hour(8, 18), minuteOrSecond(0, 59);
  std::uniform_int_distribution<int> kind(0, 99);
  std::unordered_set<std::string> names;
  names.reserve(kMediaCount);
  for (int i = 0; i < kMediaCount; ++i) {
    int year = kBusyYear;
    if (i >= kBusyYearMedia) {
      year = kFirstYear + pickOtherYear(random);
      if (year >= kBusyYear) {
        ++year;
      }
    }
    const int id = i < 20 ? store.sampleId : ids[pickId(random)];
    const bool movie = kind(random) < 15;
    char name[64];
    std::snprintf(name, sizeof name, "%d/%08d%d%02d%02d%02d%02d%02d%s", year, id, year,
                  month(random), day(random), hour(random), minuteOrSecond(random),
                  minuteOrSecond(random), movie ? ".wmv" : ".jpg");
    if (!names.insert(name).second) {
      --i;  // the same ID in the same second: draw again
      continue;
    }
    const std::string path = tovira::store::FullPath(store.workDir, name);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      std::perror(path.c_str());
      std::exit(1);
    }
    ::close(fd);
  }
}

void WriteShuffledIndex(Store& store) {
  std::ifstream in(MediaIndex(store.workDir).indexPath());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  std::shuffle(lines.begin(), lines.end(), std::mt19937(7));
  store.shuffledDir = store.workDir + "/shuffled";
  fs::create_directories(store.shuffledDir);
  std::ofstream out(MediaIndex(store.shuffledDir).indexPath(), std::ios::binary);
  for (const auto& line : lines) {
    out << line << '\n';
  }
}

void BM_Rebuild(benchmark::State& state) {
  MediaIndex index(TheStore().workDir);
  int lines = 0;
  for (auto _ : state) {
    lines = index.Rebuild().value_or(-1);
  }
  state.counters["lines"] = lines;
}

// The same tree walked by find(1), for comparison with the rebuild.
void BM_FindOnSameTree(benchmark::State& state) {
  const std::string command = "cd '" + TheStore().workDir + "' && find gazou -type f > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("find failed");
      break;
    }
  }
}

void BM_IdQuery(benchmark::State& state) {
  MediaIndex index(TheStore().shuffledDir);
  QueryOutcome outcome;
  for (auto _ : state) {
    outcome = index.QueryId(TheStore().sampleId, true);
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["totalCount"] = outcome.totalCount;
  state.counters["matched"] = outcome.matched;
}

void BM_DateQueryMatchingTenThousand(benchmark::State& state) {
  MediaIndex index(TheStore().shuffledDir);
  QueryOutcome outcome;
  for (auto _ : state) {
    outcome = index.QueryDate(std::to_string(kBusyYear));
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["totalCount"] = outcome.totalCount;
  state.counters["matched"] = outcome.matched;
}

// The index part of a still's append: the append and the re-run ID query with
// the four-view fill. Each round appends a new name, as the capture loop does.
void BM_AppendWithGuard(benchmark::State& state) {
  MediaIndex index(TheStore().workDir);
  const int id = TheStore().sampleId;
  int second = 0;
  int matched = 0;
  for (auto _ : state) {
    char name[40];
    std::snprintf(name, sizeof name, "2024/%08d20240101%02d%02d%02d.jpg", id, second / 3600 % 24,
                  second / 60 % 60, second % 60);
    ++second;
    index.AppendWithGuard(tovira::store::FullPath(TheStore().workDir, name), id,
                          [&matched](QueryOutcome outcome) { matched = outcome.matched; });
  }
  state.counters["matched"] = matched;
}

BENCHMARK(BM_Rebuild)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindOnSameTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdQuery)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DateQueryMatchingTenThousand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AppendWithGuard)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  Store& store = TheStore();
  GenerateStore(store);
  // The queries read the index the first rebuild writes.
  if (!MediaIndex(store.workDir).Rebuild()) {
    std::fprintf(stderr, "cannot write the index in %s\n", store.workDir.c_str());
  } else {
    WriteShuffledIndex(store);
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  std::error_code ignored;
  fs::remove_all(store.workDir, ignored);
  return 0;
}
