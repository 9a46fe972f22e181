#include "base/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace norva {
namespace {

TEST(Utf8, AcceptsOnlyShortestFormsOfScalarValues) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii text that is longer than eight bytes", true},
      {"中文 한글 😀", true},
      {"\x7f", true},
      {"\xc2\x80", true},                 // U+0080, the first two-byte value
      {"\xdf\xbf", true},                 // U+07FF
      {"\xe0\xa0\x80", true},             // U+0800
      {"\xed\x9f\xbf", true},             // U+D7FF, just below the surrogates
      {"\xee\x80\x80", true},             // U+E000, just above them
      {"\xef\xbf\xbf", true},             // U+FFFF
      {"\xf0\x90\x80\x80", true},         // U+10000
      {"\xf4\x8f\xbf\xbf", true},         // U+10FFFF, the last value
      {"\xc0\xaf", false},                // "/" overlong in two bytes
      {"\xc1\xbf", false},                // overlong
      {"\xe0\x80\xaf", false},            // "/" overlong in three bytes
      {"\xe0\x9f\xbf", false},            // U+07FF overlong
      {"\xf0\x80\x80\xaf", false},        // "/" overlong in four bytes
      {"\xf0\x8f\xbf\xbf", false},        // U+FFFF overlong
      {"\xed\xa0\x80", false},            // U+D800, a surrogate
      {"\xed\xbf\xbf", false},            // U+DFFF
      {"\xf4\x90\x80\x80", false},        // U+110000
      {"\xf5\x80\x80\x80", false},        // lead byte past U+10FFFF
      {"\xf8\x88\x80\x80\x80", false},    // five-byte form
      {"\xfc\x84\x80\x80\x80\x80", false},// six-byte form
      {"\xfe", false},
      {"\xff", false},
      {"\x80", false},                    // continuation without a lead
      {"abcdefgh\xbf", false},            // after the eight-byte fast path
      {"\xc3", false},                    // cut short
      {"abc\xe4\xb8", false},
      {"\xf0\x9f\x98", false},
      {"\xc3\x28", false},                // lead followed by ASCII
      {"\xe4\x28\xad", false},
      {std::string("a\0b", 3), true},     // NUL is a character like any other
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace norva
