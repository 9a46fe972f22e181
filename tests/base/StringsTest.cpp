/*
 * Checks the text helpers in base/Strings.h: trimming by a given character set, ASCII-only case
 * changes and comparison, and form encoding paired with the percent decoder.
 */
#include "base/Strings.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

TEST(Strings, TrimTakesOnlyTheNamedCharactersFromTheEnds) {
  struct Case {
    std::string_view text;
    std::string_view chars;
    std::string_view expected;
  };
  // The third row comes back whole because trimming stops at the first character outside the set.
  // The "/" row shows that any set can be passed, not only white space.
  const Case cases[] = {
      {" \t\r\n\v\f a b \f\v\n\r\t ", kWhiteSpace, "a b"},
      {" \tvalue\t ", kHttpWhiteSpace, "value"},
      {"\r\nvalue\r\n", kHttpWhiteSpace, "\r\nvalue\r\n"},  // line ends are no header white space
      {"   ", kWhiteSpace, ""},
      {"", kWhiteSpace, ""},
      {"//a/b//", "/", "a/b"},
      {" \xE3\x80\x80中\xE3\x80\x80 ", kWhiteSpace, "\xE3\x80\x80中\xE3\x80\x80"},  // ideographic spaces are text
  };
  // Each row is checked in turn, and the text is streamed into the failure message so a failing
  // row names itself.
  for (const auto& c : cases) EXPECT_EQ(trim(c.text, c.chars), c.expected) << c.text;
}

TEST(Strings, CaseRulesTouchAsciiLettersOnly) {
  EXPECT_EQ(asciiLower("Content-TYPE: Ä中"), "content-type: Ä中");
  EXPECT_EQ(asciiUpper("abc-ß"), "ABC-ß");
  EXPECT_TRUE(equalsIgnoreCase("Set-Cookie", "set-cookie"));
  EXPECT_TRUE(equalsIgnoreCase("", ""));
  EXPECT_FALSE(equalsIgnoreCase("Set-Cookie", "Set-Cookie2"));
  EXPECT_FALSE(equalsIgnoreCase("\xC3\x84", "\xC3\xA4"));  // Ä and ä are different bytes
  EXPECT_FALSE(equalsIgnoreCase("[", "{"));                // 0x5B and 0x7B differ by the case bit only
}

TEST(Strings, FormEncodingRoundTripsThroughTheLenientDecoder) {
  EXPECT_EQ(formEncode("a b&c=d/中~._-"), "a+b%26c%3Dd%2F%E4%B8%AD~._-");
  EXPECT_EQ(formEncode("a b", false), "a%20b");
  // The inputs hold a literal plus, a stray percent sign, a NUL and a 0xFF byte. The two-argument
  // string constructor keeps the NUL, which a plain literal would end at.
  for (std::string text : {std::string("userId=demo user&x=1+2"), std::string("中文 %zz"), std::string("\0\xFF", 2)}) {
    // The default formEncode writes spaces as +, so decoding must turn + into a space. With false,
    // spaces become %20 and the plain decoder restores them.
    EXPECT_EQ(percentDecode(formEncode(text), true), text);
    EXPECT_EQ(percentDecode(formEncode(text, false)), text);
  }
}

}  // namespace
}  // namespace norva
