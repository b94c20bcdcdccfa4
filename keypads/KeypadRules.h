#pragma once

// What the keypads share besides their widgets: the control numbers of the
// digit block, the digit rules, the keyboard table and the ID history.

#include <Qt>
#include <array>
#include <optional>
#include <string_view>

namespace tovira::keypads {

// The digit block, numbered alike in all three keypads.
enum KeypadControlId : int {
  kOkButton = 1,
  kCancelButton = 2,
  kDigit1Button = 1000,
  kDigit2Button = 1012,  // "2" to "9" are 1012 to 1019
  kDigit9Button = 1019,
  kDigit0Button = 1020,
  kAllClearButton = 1021,  // "AC"
  kClearButton = 1022,     // "C": removes the last digit
};

// The digit of a digit button, or nothing for any other control.
std::optional<int> DigitOfControl(int controlId);

// The largest value that still takes another digit: a number has at most
// eight digits.
inline constexpr int kMaxValueBeforeLastDigit = 9999999;

// Appends `digit` to `value`. Refused (false, `value` unchanged) when the
// value already has eight digits, when a 0 would be a leading zero, and for a
// negative value, which no keypad produces.
bool AppendDigit(int& value, int digit);

// What a key does on the ID keypad of the ID flow and on the date keypad.
enum class KeyAction { kDigit, kRemoveDigit, kClearAll, kEnter, kDown, kUp };
struct KeypadKey {
  KeyAction action = KeyAction::kDigit;
  int digit = 0;  // for kDigit
};

// The keyboard table: digits of the main block and of the numeric pad, the
// letters J K L U I O as 1 to 6 (the numeric overlay of a compact keyboard),
// Enter, Backspace and Clear, Delete, Down and Up. Nothing for any other key,
// and for keys held with Alt, which belong to the window's menus.
std::optional<KeypadKey> KeypadKeyOf(int key, Qt::KeyboardModifiers modifiers);

// The ID history: up to ten IDs separated by commas, newest first.
inline constexpr std::size_t kIdHistorySlots = 10;
using IdHistory = std::array<std::optional<int>, kIdHistorySlots>;

// Reads the history value of the settings. An entry is a number when it is
// one to eight decimal digits (blanks around it allowed); a missing entry or
// one that is not a number (only a hand-edited settings file has those) is
// nothing, so its slot stays blank and recalls nothing.
IdHistory ParseIdHistory(std::string_view history);

}  // namespace tovira::keypads
