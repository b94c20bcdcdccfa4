#pragma once

// A spreadsheet application that only records what it was asked, for
// tests. The spreadsheet is called on the print worker.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Office.h"

namespace tovira::test {

class RecordingSpreadsheet final : public platform::SpreadsheetAutomation {
 public:
  struct Call {
    std::string templatePath;
    std::string picturePath;
    platform::PictureFrame frame;
  };

  std::string InsertPicture(const std::string& templatePath, const std::string& picturePath,
                            const platform::PictureFrame& frame) override {
    std::unique_lock lock(mutex_);
    calls_.push_back({templatePath, picturePath, frame});
    changed_.notify_all();
    changed_.wait(lock, [this] { return !hold_; });
    return answer_;
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The message the next hand-overs end with ("" for success).
  void setAnswer(const std::string& answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
  }
  // While held, a hand-over waits inside the call.
  void Hold() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  void Cancel() override { Release(); }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
  std::string answer_;
  bool hold_ = false;
};

}  // namespace tovira::test
