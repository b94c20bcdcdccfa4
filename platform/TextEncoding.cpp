#include "platform/TextEncoding.h"

#include <iconv.h>

#include <cerrno>
#include <optional>

namespace tovira::platform {
namespace {

// Code page 932 rather than plain Shift-JIS: files written on Windows use its
// extensions (NEC and IBM characters, the Windows mapping of the wave dash).
constexpr const char* kShiftJisName = "CP932";

bool IsLeadByte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// Nothing when iconv does not know one of the character sets.
std::optional<std::string> Convert(std::string_view in, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(in.size() * 2 + 4);
  char* inPtr = const_cast<char*>(in.data());
  std::size_t inLeft = in.size();
  char buffer[512];
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // An unconvertible or cut sequence: show it as one '?' and go on.
      out.push_back('?');
      ++inPtr;
      --inLeft;
    }
  }
  // A character set with shifts (ISO 2022) may owe a final sequence.
  char* outPtr = buffer;
  std::size_t outLeft = sizeof buffer;
  iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
  out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
  iconv_close(cd);
  return out;
}

}  // namespace

std::string ShiftJisToUtf8(std::string_view shiftJis) {
  return Convert(shiftJis, kShiftJisName, "UTF-8").value_or(std::string(shiftJis));
}

std::string Utf8ToShiftJis(std::string_view utf8) {
  iconv_t cd = iconv_open(kShiftJisName, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return std::string(utf8);
  }
  std::string out;
  // One UTF-8 character at a time, so that an unmappable one becomes a single
  // '?' instead of taking its trail bytes with it.
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t expected = (lead & 0xE0) == 0xC0   ? 2
                                 : (lead & 0xF0) == 0xE0 ? 3
                                 : (lead & 0xF8) == 0xF0 ? 4
                                                         : 1;
    // The character ends early where a continuation byte is missing.
    std::size_t len = 1;
    while (len < expected && i + len < utf8.size() &&
           (static_cast<unsigned char>(utf8[i + len]) & 0xC0) == 0x80) {
      ++len;
    }
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
    } else {
      char* inPtr = const_cast<char*>(utf8.data() + i);
      std::size_t inLeft = len;
      char buffer[8];
      char* outPtr = buffer;
      std::size_t outLeft = sizeof buffer;
      if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) ||
          inLeft != 0) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        out.push_back('?');
      } else {
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
      }
    }
    i += len;
  }
  iconv_close(cd);
  return out;
}

std::size_t ShiftJisPrefixLength(std::string_view shiftJis, std::size_t maxBytes) {
  std::size_t i = 0;
  while (i < shiftJis.size()) {
    const std::size_t step = IsLeadByte(static_cast<unsigned char>(shiftJis[i])) ? 2 : 1;
    if (i + step > maxBytes || i + step > shiftJis.size()) {
      break;
    }
    i += step;
  }
  return i;
}

std::string ToUtf8(std::string_view text, const char* charset) {
  if (std::optional<std::string> converted = Convert(text, charset, "UTF-8")) {
    return *converted;
  }
  std::string ascii(text);
  for (char& c : ascii) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      c = '?';
    }
  }
  return ascii;
}

}  // namespace tovira::platform
