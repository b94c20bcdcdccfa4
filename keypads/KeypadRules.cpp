/*
 * Holds the keypads' rules as plain functions without widgets or stored state. Button ids and key
 * codes are translated into digits or actions, AppendDigit decides whether a digit still fits, and
 * ParseIdHistory turns the settings text into slots. Input that does not qualify gives an empty
 * optional or false.
 */
#include "keypads/KeypadRules.h"

namespace tovira::keypads {
namespace {

constexpr int kMaxIdDigits = 8;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::optional<int> IdOfEntry(std::string_view entry) {
  entry = Trimmed(entry);
  // The length limit also keeps the sum below within an int, at most 99999999. Leading zeros count
  // towards it: "00000012" is 12, but nine characters are refused.
  if (entry.empty() || entry.size() > kMaxIdDigits) {
    return std::nullopt;
  }
  int value = 0;
  for (const char c : entry) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::optional<int> DigitOfControl(int controlId) {
  if (controlId == kDigit0Button) {
    return 0;
  }
  if (controlId == kDigit1Button) {
    return 1;
  }
  if (controlId >= kDigit2Button && controlId <= kDigit9Button) {
    // Control 1015 gives 1015 − 1012 + 2 = 5; "1" and "0" lie outside this run and are tested
    // above.
    return controlId - kDigit2Button + 2;
  }
  return std::nullopt;
}

bool AppendDigit(int& value, int digit) {
  // 1234567 still takes an 8 and becomes 12345678, which then refuses any further digit.
  if (value < 0 || value > kMaxValueBeforeLastDigit || digit < 0 || digit > 9) {
    return false;
  }
  if (digit == 0 && value == 0) {
    return false;
  }
  value = value * 10 + digit;
  return true;
}

std::optional<KeypadKey> KeypadKeyOf(int key, Qt::KeyboardModifiers modifiers) {
  // Alt alone is tested, so digits from the numeric pad, which carry a keypad modifier, still
  // match.
  if (modifiers.testFlag(Qt::AltModifier)) {
    return std::nullopt;
  }
  if (key >= Qt::Key_0 && key <= Qt::Key_9) {
    return KeypadKey{KeyAction::kDigit, key - Qt::Key_0};
  }
  switch (key) {
    case Qt::Key_J:
      return KeypadKey{KeyAction::kDigit, 1};
    case Qt::Key_K:
      return KeypadKey{KeyAction::kDigit, 2};
    case Qt::Key_L:
      return KeypadKey{KeyAction::kDigit, 3};
    case Qt::Key_U:
      return KeypadKey{KeyAction::kDigit, 4};
    case Qt::Key_I:
      return KeypadKey{KeyAction::kDigit, 5};
    case Qt::Key_O:
      return KeypadKey{KeyAction::kDigit, 6};
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return KeypadKey{KeyAction::kEnter};
    case Qt::Key_Backspace:
    case Qt::Key_Clear:
      return KeypadKey{KeyAction::kRemoveDigit};
    case Qt::Key_Delete:
      return KeypadKey{KeyAction::kClearAll};
    case Qt::Key_Down:
      return KeypadKey{KeyAction::kDown};
    case Qt::Key_Up:
      return KeypadKey{KeyAction::kUp};
    default:
      return std::nullopt;
  }
}

IdHistory ParseIdHistory(std::string_view history) {
  IdHistory ids;
  std::size_t slot = 0;
  while (slot < ids.size()) {
    const std::size_t comma = history.find(',');
    // An entry that is no ID still uses up its slot: "12,,56" fills slots 0 and 2 and leaves slot
    // 1 empty. Without a comma, substr takes the rest of the text.
    ids[slot++] = IdOfEntry(history.substr(0, comma));
    if (comma == std::string_view::npos) {
      break;
    }
    history.remove_prefix(comma + 1);
  }
  return ids;
}

}  // namespace tovira::keypads
