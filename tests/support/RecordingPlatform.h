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
  bool AskYesNo(const std::string& text, const std::string& /*caption*/) override {
    questions.push_back(text);
    return answerYes;
  }
  std::optional<std::string> AskSaveFileName(const std::string& proposedName,
                                             const std::string& defaultExtension,
                                             const std::string& filter) override {
    saveDialogs.push_back({proposedName, defaultExtension, filter});
    return savePath;
  }
  struct SaveDialog {
    std::string proposedName;
    std::string defaultExtension;
    std::string filter;
  };
  std::vector<std::string> messages;
  std::vector<std::string> captions;
  std::vector<std::string> questions;
  bool answerYes = false;
  std::vector<SaveDialog> saveDialogs;
  std::optional<std::string> savePath;  // the save dialog's answer; nothing: cancelled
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
