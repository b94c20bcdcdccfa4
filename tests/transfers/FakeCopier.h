#pragma once

// The local file system with faults put in on request: a target that fails
// midway (a full or pulled disk), a copy that blocks until the run is asked
// to stop, a hook after each copy.

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "platform/FileCopier.h"

namespace tovira::test {

class FakeCopier final : public platform::FileCopier {
 public:
  std::error_code CopyData(const std::string& source, const std::string& target,
                           const KeepGoing& keepGoing) override {
    const int number = ++copies;
    if (blockUntilStopped) {
      blocked.store(true);
      // Bounded, so that a test that fails does not hang.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (keepGoing() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::ofstream(target) << "part";
      return std::make_error_code(std::errc::operation_canceled);
    }
    if (number == failingCopy || failEveryCopy) {
      // Half the data reach the target, then the disk is full.
      std::ifstream in(source, std::ios::binary);
      const std::string data((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      std::ofstream(target, std::ios::binary) << data.substr(0, data.size() / 2);
      return std::make_error_code(std::errc::no_space_on_device);
    }
    const std::error_code error = real.CopyData(source, target, keepGoing);
    if (afterCopy) {
      afterCopy(number);
    }
    return error;
  }
  std::error_code PutOnDisk(const std::vector<std::string>& paths) override {
    if (failPutOnDisk) {
      return std::make_error_code(std::errc::io_error);
    }
    return real.PutOnDisk(paths);
  }
  std::error_code Replace(const std::string& from, const std::string& to) override {
    return real.Replace(from, to);
  }
  void Remove(const std::string& path) override { real.Remove(path); }
  std::optional<std::uintmax_t> FileSize(const std::string& path) override {
    return real.FileSize(path);
  }
  std::error_code CreateFolder(const std::string& path) override { return real.CreateFolder(path); }
  std::error_code ListFiles(const std::string& folder, std::vector<std::string>& names) override {
    return real.ListFiles(folder, names);
  }
  bool IsWritableFolder(const std::string& folder) override {
    return real.IsWritableFolder(folder);
  }

  platform::LocalFileCopier real;
  std::atomic<int> copies{0};
  int failingCopy = 0;  // the copy (1, 2, …) that fails midway; 0 none
  bool failEveryCopy = false;
  bool failPutOnDisk = false;  // the disk is pulled before its data are on it
  bool blockUntilStopped = false;
  std::atomic<bool> blocked{false};
  std::function<void(int copyNumber)> afterCopy;
};

}  // namespace tovira::test
