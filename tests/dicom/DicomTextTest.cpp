#include <gtest/gtest.h>

#include "dicom/DicomText.h"

namespace tovira::dicom {
namespace {

TEST(DicomTextTest, JapaneseWorklistTextsBecomeUtf8) {
  struct Case {
    const char* value;
    const char* characterSet;
    const char* utf8;
  };
  const Case cases[] = {
      {"Yamada^Taro", "", "Yamada^Taro"},
      {"山田^太郎", "ISO_IR 192", "山田^太郎"},
      // Kanji in JIS X 0208 between escape sequences, ASCII around them.
      {"Yamada^Taro=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B", "\\ISO 2022 IR 87",
       "Yamada^Taro=山田^太郎"},
      // Half-width katakana in G1 beside kanji.
      {"\xd4\xcf\xc0\xde^\xc0\xdb\xb3=\x1b$B;3ED\x1b(B", "ISO 2022 IR 13\\ISO 2022 IR 87",
       "ﾔﾏﾀﾞ^ﾀﾛｳ=山田"},
      {"\xd4\xcf\xc0\xde", "ISO_IR 13", "ﾔﾏﾀﾞ"},
      {"M\xfcller", "ISO_IR 100", "Müller"},
      // Bytes no declared set explains are shown as '?', never as broken UTF-8.
      {"M\xfcller", "", "M?ller"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DicomTextToUtf8(c.value, c.characterSet), c.utf8) << c.characterSet;
  }
}

}  // namespace
}  // namespace tovira::dicom
