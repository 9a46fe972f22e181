/*
 * Pins percentEncode and percentDecode, which take only UTF-8 text and fail on anything else,
 * along with the UTF-8 validator, the UTF-16 unit count and the CP949 conversion. Encoding leaves
 * letters, digits and -._~' unchanged and escapes every other byte in upper-case hex. Decoding
 * accepts hex in either case, demands complete escapes and a UTF-8 result, and keeps "+" as it is.
 */
#include "pms/secure/PercentEncoding.h"
#include "pms/secure/TextEncoding.h"

#include <gtest/gtest.h>

namespace norva::pms {
namespace {

TEST(PercentEncoding, EncodesReservedAndUnsafeCharactersInUpperCaseUtf8) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"AZaz09-._~'", "AZaz09-._~'"},
      {"ab+/cd==", "ab%2B%2Fcd%3D%3D"},
      {":/?#[]@!$&()*+,;=", "%3A%2F%3F%23%5B%5D%40%21%24%26%28%29%2A%2B%2C%3B%3D"},
      {" \"<>\\^`{|}%", "%20%22%3C%3E%5C%5E%60%7B%7C%7D%25"},
      {"한", "%ED%95%9C"},
      {std::string_view("\0\n", 2), "%00%0A"},
  };
  // Each pair runs both ways, so decoding must restore the original text exactly.
  for (auto [plain, encoded] : cases) {
    EXPECT_EQ(percentEncode(plain), encoded) << plain;
    EXPECT_EQ(percentDecode(encoded), plain) << encoded;
  }
  EXPECT_FALSE(percentEncode("\xff"));  // not UTF-8
}

TEST(PercentEncoding, DecodesEveryEscapeOrFails) {
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"a+b", "a+b"},  // "+" is not a space here
      {"%7b%7D", "{}"},
      {"%2", std::nullopt},
      {"%", std::nullopt},
      {"abc%", std::nullopt},
      {"%zz", std::nullopt},
      {"%G0", std::nullopt},
      {"%C3", std::nullopt},     // half a character
      {"%FF%FE", std::nullopt},  // never UTF-8
      {"%25zz", "%zz"},          // decoded once only
  };
  // Every case is compared to its exact expected value, so failures must really return no value.
  for (auto [text, decoded] : cases) EXPECT_EQ(percentDecode(text), decoded) << text;
}

TEST(TextEncoding, ValidatesUtf8AndCountsUtf16Units) {
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8("plain ascii text that is longer than eight bytes"));
  EXPECT_TRUE(isValidUtf8("한글 中文 😀"));
  // Each sample breaks UTF-8 in a different way, one of them a cut-off sequence after valid ASCII.
  for (std::string_view bad : {"\x80", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                               "\xf8\x88\x80\x80\x80", "abc\xe4\xb8", "\xc3\x28"})
    EXPECT_FALSE(isValidUtf8(bad)) << ::testing::PrintToString(bad);
  EXPECT_EQ(utf16Length("abc"), 3u);
  EXPECT_EQ(utf16Length("한글"), 2u);
  // A character outside the Basic Multilingual Plane counts as two UTF-16 units, so "a" plus one
  // emoji gives 3.
  EXPECT_EQ(utf16Length("a😀"), 3u);
}

TEST(TextEncoding, ConvertsToCp949OnlyWhatItCanRepresent) {
  // ASCII passes through unchanged.
  EXPECT_EQ(toCp949("ABC+/="), "ABC+/=");
  EXPECT_EQ(toCp949("한글"), "\xc7\xd1\xb1\xdb");
  EXPECT_EQ(toCp949("똠"), "\x8c\x63");  // beyond EUC-KR: CP949's extension
  EXPECT_EQ(toCp949(""), "");
  EXPECT_FALSE(toCp949("😀"));        // no substitution character
  EXPECT_FALSE(toCp949("\xe0\xb8\x81"));  // Thai
  EXPECT_FALSE(toCp949("\xff"));
}

}  // namespace
}  // namespace norva::pms
