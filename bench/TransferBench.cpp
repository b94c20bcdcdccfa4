// Backup and restore beside the system's own tools on the same trees:
// - a backup of 2,000 stills of 500 kB into an empty folder, beside `cp -r`;
// - a backup where everything is already there, on an index of 100,000
//   lines (10,000 of the year), beside `rsync -a --ignore-existing --dry-run`;
// - the list work of a restore of a year with 20,000 backup files of which
//   10,000 are missing from the store (the copies themselves left out).
//
// The trees are generated in a temporary folder and removed at the end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/BenchDir.h"
#include "store/MediaIndex.h"
#include "store/MediaNames.h"
#include "transfers/TransferWorkers.h"

namespace {

namespace fs = std::filesystem;
using tovira::transfers::BackupWorker;
using tovira::transfers::RestoreWorker;
using tovira::transfers::TransferJob;
using tovira::transfers::TransferKind;
using tovira::transfers::TransferState;

constexpr int kStillCount = 2000;
constexpr std::size_t kStillBytes = 500 * 1000;

std::string Name(int id, int year, int serial) {
  char name[64];
  std::snprintf(name, sizeof name, "%08d%d%02d%02d%02d%02d%02d.jpg", id, year, 1 + serial % 12,
                1 + serial % 28, 8 + serial / 3600 % 10, serial / 60 % 60, serial % 60);
  return name;
}

void Touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// 2,000 stills of 500 kB of noise in one year folder, all in the index.
struct StillStore {
  tovira::bench::BenchDir dir;
  StillStore() {
    fs::create_directories(tovira::store::YearFolder(dir.path(), 2022));
    std::mt19937 random(7);
    std::string data(kStillBytes, '\0');
    std::ofstream index(tovira::store::MediaIndex(dir.path()).indexPath());
    for (int i = 0; i < kStillCount; ++i) {
      for (char& c : data) {
        c = static_cast<char>(random());
      }
      const std::string line = "2022/" + Name(1000 + i, 2022, i);
      std::ofstream(tovira::store::FullPath(dir.path(), line), std::ios::binary) << data;
      index << line << '\n';
    }
    index.close();
    // The store is on disk before anything is timed: its own writeback
    // would otherwise fall into the first copy's sync.
    Run("sync -f '" + dir.path() + "'");
  }
};

StillStore& Stills() {
  static StillStore store;
  return store;
}

void BM_BackupIntoEmptyFolder(benchmark::State& state) {
  StillStore& store = Stills();
  const std::string backup = store.dir.path() + "/backup";
  tovira::platform::LocalFileCopier files;
  TransferState shared;
  TransferJob job{TransferKind::kBackup, store.dir.path(), backup, "2022"};
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(backup);
    fs::create_directories(backup);
    Run("sync -f '" + backup + "'");
    state.ResumeTiming();
    BackupWorker(job, shared, files, [] { return true; });
  }
  if (shared.copiedCount.load() != kStillCount) {
    state.SkipWithError("not every still was copied");
  }
  state.SetBytesProcessed(state.iterations() * kStillCount * static_cast<int64_t>(kStillBytes));
}

void BM_CpIntoEmptyFolder(benchmark::State& state) {
  StillStore& store = Stills();
  const std::string backup = store.dir.path() + "/backup";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(backup);
    fs::create_directories(backup);
    Run("sync -f '" + backup + "'");
    state.ResumeTiming();
    Run("cp -r '" + store.dir.path() + "/gazou/2022' '" + backup + "/'");
  }
  state.SetBytesProcessed(state.iterations() * kStillCount * static_cast<int64_t>(kStillBytes));
}

// cp -r and then the backup folder's file system put on disk: what the
// backup does (it renames no copy before its data are on disk).
void BM_CpAndSyncIntoEmptyFolder(benchmark::State& state) {
  StillStore& store = Stills();
  const std::string backup = store.dir.path() + "/backup";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(backup);
    fs::create_directories(backup);
    Run("sync -f '" + backup + "'");
    state.ResumeTiming();
    Run("cp -r '" + store.dir.path() + "/gazou/2022' '" + backup + "/' && sync -f '" + backup + "'");
  }
  state.SetBytesProcessed(state.iterations() * kStillCount * static_cast<int64_t>(kStillBytes));
}

// 100,000 empty media over ten years, 10,000 of them in 2020, all in the
// index; the backup folder holds 2020 already.
constexpr int kIndexLines = 100000;
constexpr int kYearMedia = 10000;

struct LargeStore {
  tovira::bench::BenchDir dir;
  std::string backup;
  LargeStore() : backup(dir.path() + "/backup") {
    std::ofstream index(tovira::store::MediaIndex(dir.path()).indexPath());
    fs::create_directories(backup + "/2020");
    for (int y = 2011; y <= 2020; ++y) {
      fs::create_directories(tovira::store::YearFolder(dir.path(), y));
    }
    for (int i = 0; i < kIndexLines; ++i) {
      const int year = i < kYearMedia ? 2020 : 2011 + i % 9;
      const std::string line = std::to_string(year) + "/" + Name(i, year, i % 86400);
      Touch(tovira::store::FullPath(dir.path(), line));
      if (year == 2020) {
        Touch(backup + "/" + line);
      }
      index << line << '\n';
    }
  }
};

LargeStore& Large() {
  static LargeStore store;
  return store;
}

void BM_BackupAllPresent(benchmark::State& state) {
  LargeStore& store = Large();
  tovira::platform::LocalFileCopier files;
  TransferState shared;
  TransferJob job{TransferKind::kBackup, store.dir.path(), store.backup, "2020"};
  for (auto _ : state) {
    BackupWorker(job, shared, files, [] { return true; });
  }
  if (shared.allCount.load() != kYearMedia || shared.copiedCount.load() != 0) {
    state.SkipWithError("the backup did not find everything there");
  }
}

void BM_RsyncDryRunAllPresent(benchmark::State& state) {
  LargeStore& store = Large();
  const std::string command = "rsync -a --ignore-existing --dry-run '" + store.dir.path() +
                              "/gazou/2020' '" + store.backup + "/'";
  for (auto _ : state) {
    Run(command);
  }
}

// 20,000 backup files of 2022; the index holds 10,000 of them among 100,000
// lines. The copier copies nothing, so what is measured is the list work.
struct RestoreStore {
  tovira::bench::BenchDir dir;
  std::string backup;
  RestoreStore() : backup(dir.path() + "/backup") {
    fs::create_directories(backup + "/2022");
    std::ofstream index(tovira::store::MediaIndex(dir.path()).indexPath());
    for (int i = 0; i < 2 * kYearMedia; ++i) {
      const std::string line = "2022/" + Name(i, 2022, i);
      Touch(backup + "/" + line);
      if (i % 2 == 0) {
        index << line << '\n';
      }
    }
    for (int i = 0; i < kIndexLines - kYearMedia; ++i) {
      index << "2019/" << Name(i, 2019, i % 86400) << '\n';
    }
  }
};

class NoCopies final : public tovira::platform::FileCopier {
 public:
  std::error_code CopyData(const std::string&, const std::string&, const KeepGoing&) override {
    return std::make_error_code(std::errc::io_error);
  }
  std::error_code PutOnDisk(const std::vector<std::string>& paths) override {
    return real.PutOnDisk(paths);
  }
  std::error_code Replace(const std::string& from, const std::string& to) override {
    return real.Replace(from, to);
  }
  void Remove(const std::string&) override {}
  std::optional<std::uintmax_t> FileSize(const std::string& path) override {
    return real.FileSize(path);
  }
  std::error_code CreateFolder(const std::string& path) override { return real.CreateFolder(path); }
  std::error_code ListFiles(const std::string& folder, std::vector<std::string>& names) override {
    return real.ListFiles(folder, names);
  }
  bool IsWritableFolder(const std::string& folder) override { return real.IsWritableFolder(folder); }
  tovira::platform::LocalFileCopier real;
};

void BM_RestoreListWork(benchmark::State& state) {
  static RestoreStore store;
  NoCopies files;
  TransferState shared;
  tovira::store::MediaIndex index(store.dir.path());
  TransferJob job{TransferKind::kRestore, store.dir.path(), store.backup, "2022"};
  for (auto _ : state) {
    RestoreWorker(job, shared, index, files, [] { return true; });
  }
  // Every missing file was tried once and none was indexed.
  if (shared.allCount.load() != 2 * kYearMedia || shared.failedCount.load() != kYearMedia) {
    state.SkipWithError("the restore did not find the 10,000 missing files");
  }
}

}  // namespace

BENCHMARK(BM_BackupIntoEmptyFolder)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CpIntoEmptyFolder)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CpAndSyncIntoEmptyFolder)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BackupAllPresent)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RsyncDryRunAllPresent)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RestoreListWork)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
