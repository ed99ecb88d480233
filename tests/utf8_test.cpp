// Strict UTF-8 reading and percent-decoding, which the bridge, the file
// commands, the scope and link opening share.
#include "framework/base/utf8.hpp"

#include <gtest/gtest.h>

#include "framework/base/percent.hpp"

namespace dn {
namespace {
// Each row gives what decode_at reads at offset 0 and how many bytes it takes; bad input gives
// U+FFFD with the length of the bad part, and is_valid over the whole text must match the row.
TEST(Utf8, DecodesWellFormedCharactersAndMarksTheRest) {
  struct Case {
    const char* text;
    char32_t code_point;
    std::size_t length;
    bool valid;
  } cases[] = {
      {"a", U'a', 1, true},
      {"\xC3\xA9", U'\u00E9', 2, true},
      {"\xE2\x80\xA8", U'\u2028', 3, true},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"\xFF", 0xFFFD, 1, false},
      {"\x80", 0xFFFD, 1, false},
      {"\xC0\xAF", 0xFFFD, 1, false},          // over-long lead
      {"\xE0\x80\xAF", 0xFFFD, 1, false},      // over-long
      {"\xED\xA0\x80", 0xFFFD, 1, false},      // a surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // past U+10FFFF
      {"\xE2\x80", 0xFFFD, 2, false},          // cut short: the good start is taken
      {"\xF0\x9F\x98"
       "a",
       0xFFFD, 3, false},
  };
  for (const Case& c : cases) {
    const auto got = utf8::decode_at(c.text, 0);
    EXPECT_EQ(got.code_point, c.code_point) << c.text;
    EXPECT_EQ(got.length, c.length) << c.text;
    EXPECT_EQ(got.valid, c.valid) << c.text;
    EXPECT_EQ(utf8::is_valid(c.text), c.valid) << c.text;
  }
}

// A bad part is the longest good start of a sequence, or else one byte: "\xE2\x80" becomes one
// replacement, while the surrogate's three bytes become three.
TEST(Utf8, LossyReplacesEachBadPartOnce) {
  EXPECT_EQ(utf8::lossy("h\xC3\xA9"), "h\xC3\xA9");
  EXPECT_EQ(utf8::lossy("a\xE2\x80z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(utf8::lossy("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8::lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Only % followed by two hex digits, of either case, decodes; %zz, a trailing %4 and a lone % stay
// as written, and %00 gives one NUL byte rather than nothing.
TEST(PercentDecode, DecodesPairsOfHexDigitsOnly) {
  EXPECT_EQ(percent_decode("%2Fa%20b%zz%4"), "/a b%zz%4");
  EXPECT_EQ(percent_decode("%41%6a%"), "Aj%");
  EXPECT_EQ(percent_decode("%00").size(), 1u);
}
}  // namespace
}  // namespace dn
