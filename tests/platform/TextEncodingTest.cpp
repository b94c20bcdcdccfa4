#include "platform/TextEncoding.h"

#include <gtest/gtest.h>

namespace tovira::platform {
namespace {

TEST(TextEncoding, JapaneseRoundTrip) {
  const std::string utf8 = "咽頭、口腔、舌：正常";
  const std::string shiftJis = Utf8ToShiftJis(utf8);
  EXPECT_EQ(shiftJis.size(), 20u);
  EXPECT_EQ(ShiftJisToUtf8(shiftJis), utf8);
  EXPECT_EQ(Utf8ToShiftJis("耳：正常"), "\x8e\xa8\x81\x46\x90\xb3\x8f\xed");
  // Code page 932 extensions written on Windows: circled one, the wave dash.
  EXPECT_EQ(ShiftJisToUtf8("\x87\x40"), "①");
  EXPECT_EQ(ShiftJisToUtf8(Utf8ToShiftJis("～")), "～");
}

TEST(TextEncoding, WhatCannotBeConvertedBecomesAQuestionMark) {
  EXPECT_EQ(Utf8ToShiftJis("a😀b"), "a?b");
  EXPECT_EQ(Utf8ToShiftJis("a\xffz"), "a?z");
  EXPECT_EQ(ShiftJisToUtf8("a\x81"), "a?");       // a cut double-byte character
  EXPECT_EQ(ShiftJisToUtf8("a\xa0z"), "a?z");     // a byte of no character
}

TEST(TextEncoding, PrefixNeverEndsInsideACharacter) {
  const std::string text = "a\x8e\xa8\x81\x46";  // "a耳："
  EXPECT_EQ(ShiftJisPrefixLength(text, 5), 5u);
  EXPECT_EQ(ShiftJisPrefixLength(text, 4), 3u);
  EXPECT_EQ(ShiftJisPrefixLength(text, 2), 1u);
  EXPECT_EQ(ShiftJisPrefixLength("a\x8e", 10), 1u);
}

}  // namespace
}  // namespace tovira::platform
