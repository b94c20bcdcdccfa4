#pragma once

// Questions and messages for the user, behind an interface so that tests can
// answer them. Texts are UTF-8.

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
};

// Message boxes over `parent` (may be null).
class QtPrompts final : public Prompts {
 public:
  explicit QtPrompts(QWidget* parent = nullptr) : parent_(parent) {}
  void ShowMessage(const std::string& text, const std::string& caption = kAppName) override;
  void setParent(QWidget* parent) { parent_ = parent; }

 private:
  QWidget* parent_;
};

}  // namespace tovira::platform
