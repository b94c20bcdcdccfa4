#pragma once

#include <string>
#include <string_view>

namespace tovira::platform {

// The station keeps its texts in the Japanese Windows code page (Shift-JIS,
// code page 932) as the settings file holds them; the user interface works in
// UTF-8. Both directions replace what cannot be converted by '?', never fail.
std::string ShiftJisToUtf8(std::string_view shiftJis);
std::string Utf8ToShiftJis(std::string_view utf8);

// Length of the longest prefix of `shiftJis` of at most `maxBytes` bytes that
// does not end inside a double-byte character.
std::size_t ShiftJisPrefixLength(std::string_view shiftJis, std::size_t maxBytes);

// `text` in the character set `charset` (an iconv name) as UTF-8: '?' for
// what cannot be converted, and for every byte above ASCII when the
// character set is unknown.
std::string ToUtf8(std::string_view text, const char* charset);

}  // namespace tovira::platform
