#pragma once

// Prompts and a trash that only record what they were asked, for tests.

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Prompts.h"
#include "platform/Trash.h"

namespace tovira::test {

class RecordingPrompts final : public platform::Prompts {
 public:
  void ShowMessage(const std::string& text, const std::string& caption) override {
    messages.push_back(text);
    captions.push_back(caption);
  }
  // Answers with the next of `folderAnswers` (nothing: the user cancelled).
  std::optional<std::string> ChooseFolder(const std::string& title,
                                          const std::string& /*startFolder*/) override {
    folderTitles.push_back(title);
    if (folderAnswers.empty()) {
      return std::nullopt;
    }
    std::optional<std::string> answer = folderAnswers.front();
    folderAnswers.pop_front();
    return answer;
  }
  std::vector<std::string> messages;
  std::vector<std::string> captions;
  std::deque<std::optional<std::string>> folderAnswers;
  std::vector<std::string> folderTitles;
};

// Answers `succeed`; removes the file only when `removeFiles` is set.
class RecordingTrash final : public platform::Trash {
 public:
  bool MoveToTrash(const std::string& path) override {
    moved.push_back(path);
    if (removeFiles) {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
    return succeed;
  }
  std::vector<std::string> moved;
  bool succeed = true;
  bool removeFiles = false;
};

}  // namespace tovira::test
