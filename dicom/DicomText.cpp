#include "dicom/DicomText.h"

#include "platform/TextEncoding.h"

namespace tovira::dicom {
namespace {

void AppendUtf8(std::string& out, unsigned int code) {
  out += static_cast<char>(0xe0 | (code >> 12));
  out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
  out += static_cast<char>(0x80 | (code & 0x3f));
}

// ISO 2022 as Japanese DICOM uses it: escape sequences switch G0 between
// ASCII, JIS X 0201 roman and JIS X 0208; bytes A1–DF are JIS X 0201
// katakana in G1. Runs below 0x80 go through iconv's ISO-2022-JP, each
// started in the designation the text was in.
std::string Iso2022JapaneseToUtf8(std::string_view text) {
  std::string out;
  std::string run;
  std::string designation;  // the escape sequence in force, empty for ASCII
  const auto flush = [&] {
    if (!run.empty()) {
      out += platform::ToUtf8(designation + run, "ISO-2022-JP");
      run.clear();
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0x1b && i + 2 < text.size()) {
      const std::string_view sequence = text.substr(i, 3);
      if (sequence == "\x1b$B" || sequence == "\x1b$@") {
        run += sequence;
        designation = std::string(sequence);
        i += 2;
        continue;
      }
      if (sequence == "\x1b(B" || sequence == "\x1b(J") {
        run += "\x1b(B";
        designation.clear();
        i += 2;
        continue;
      }
      if (sequence == "\x1b)I") {  // katakana into G1: the bytes say so themselves
        i += 2;
        continue;
      }
    }
    if (c >= 0xa1 && c <= 0xdf) {
      flush();
      AppendUtf8(out, 0xff61 + (c - 0xa1));
      continue;
    }
    run += static_cast<char>(c);
  }
  flush();
  return out;
}

}  // namespace

std::string DicomTextToUtf8(std::string_view value, std::string_view characterSet) {
  const auto has = [&](std::string_view term) {
    return characterSet.find(term) != std::string_view::npos;
  };
  if (has("ISO_IR 192")) {
    return std::string(value);
  }
  if (has("ISO 2022 IR 87") || has("ISO 2022 IR 13") || has("ISO 2022 IR 159")) {
    return Iso2022JapaneseToUtf8(value);
  }
  if (has("ISO_IR 13")) {
    return platform::ToUtf8(value, "SHIFT_JIS");  // JIS X 0201: one byte a character
  }
  if (has("ISO_IR 100")) {
    return platform::ToUtf8(value, "ISO-8859-1");
  }
  return platform::ToUtf8(value, "ASCII");
}

}  // namespace tovira::dicom
