#pragma once

// Questions and messages for the user, behind an interface so that tests can
// answer them. Texts are UTF-8.

#include <optional>
#include <string>

class QWidget;

namespace tovira::platform {

inline constexpr const char* kAppName = "Tovira2";

class Prompts {
 public:
  virtual ~Prompts() = default;
  // Shows `text` with an OK button and returns when the user has closed it.
  // GUI thread only.
  virtual void ShowMessage(const std::string& text, const std::string& caption = kAppName) = 0;
  // Asks `text` with Yes and No; true only for Yes. A prompts without
  // questions answers No, which leaves things as they are.
  virtual bool AskYesNo(const std::string& text, const std::string& caption = kAppName);
  // The save-file dialog: proposes `proposedName`, offers `filter` (the
  // station's "name(*.ext)|*.ext||" form) and adds `defaultExtension` to a
  // name typed without one; asks before overwriting. The chosen path, or
  // nothing when cancelled.
  virtual std::optional<std::string> AskSaveFileName(const std::string& proposedName,
                                                     const std::string& defaultExtension,
                                                     const std::string& filter);
  // Lets the user choose a folder, starting at `startFolder`; the chosen
  // folder's path, or nothing when the user cancelled. Prompts that cannot
  // show a chooser answer nothing. GUI thread only.
  virtual std::optional<std::string> ChooseFolder(const std::string& /*title*/,
                                                  const std::string& /*startFolder*/) {
    return std::nullopt;
  }
};

// Message boxes over `parent` (may be null).
class QtPrompts final : public Prompts {
 public:
  explicit QtPrompts(QWidget* parent = nullptr) : parent_(parent) {}
  void ShowMessage(const std::string& text, const std::string& caption = kAppName) override;
  bool AskYesNo(const std::string& text, const std::string& caption = kAppName) override;
  std::optional<std::string> AskSaveFileName(const std::string& proposedName,
                                             const std::string& defaultExtension,
                                             const std::string& filter) override;
  std::optional<std::string> ChooseFolder(const std::string& title,
                                          const std::string& startFolder) override;
  void setParent(QWidget* parent) { parent_ = parent; }
  // While the station ends on its own (a signal, the session's end, a lost
  // display) nobody may be there to answer: messages go to the standard
  // error stream, questions are answered No and choosers are cancelled.
  void setUnattended(bool unattended) { unattended_ = unattended; }
  bool unattended() const { return unattended_; }

 private:
  QWidget* parent_;
  bool unattended_ = false;
};

}  // namespace tovira::platform
